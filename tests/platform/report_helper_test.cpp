/*
 * Drives the desktop report queue end to end: rows go in through the engine's bridge, wait in a
 * SQLite file in a temporary data folder, and leave by HTTP for a server running in the same
 * process. That server checks each batch and can be told to fail, so the tests compare what it
 * stored with what the helper still holds in memory and on disk. A test picks the host, calls
 * Start, reports rows, then runs frames until a condition holds. Waits are measured in engine
 * time, which moves on by a fixed step per frame. Handlers run on the server's threads, so what
 * they share with the test is atomic or behind a mutex.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/bridge.h"
#include "engine/dispatcher.h"
#include "engine/engine.h"
#include "engine/log.h"
#include "engine/resources.h"
#include "engine/settings_store.h"
#include "engine/wall_clock.h"
#include "engine/web.h"
#include "loopback_server.h"
#include "platform/deployment.h"
#include "platform/desktop_report_helper.h"

namespace oru {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using Limits = DesktopReportLimits;

// The wall clock stands still at this value, so the time stored with a row can be compared
// exactly.
constexpr int64_t kNowMillis = 1798106400123;
// Engine seconds per frame, 20 frames to the second. An event is noticed only at a frame's edge,
// hence the tolerances of one or two frames in the timing checks.
constexpr double kFrame = 0.05;

// A row as the stand-in services keep it.
struct StoredRow {
    std::string device;
    // Unique only together with the device.
    int64_t id = 0;
    std::string table;
    std::string data;
    bool force = false;
    int64_t time = 0;
};

// What one request carried.
struct Batch {
    // In the order the request carried them.
    std::vector<int64_t> ids;
    int64_t dropped = 0;
    std::string device;
    std::string version;
};

// The analytics endpoint on loopback, speaking the upload protocol: it checks
// every field and limit, keeps one row per (device, id), and answers with the
// ids stored. Its mode makes it fail the ways a real host does.
class RowsServer {
  public:
    // Refuse answers before the batch is recorded. Unavailable and Unreadable record the batch but
    // store no row. CutAnswer records and stores both, so the client alone is left not knowing.
    enum class Mode {
        Store,
        Unavailable,  // 503
        Unreadable,   // 200 with an answer that is no JSON
        CutAnswer,    // stores, then the connection drops before the answer
        Refuse,       // 400: the batch is malformed
    };

    RowsServer() {
        // One request per connection: a kept-alive one holds up the stop.
        _server.set_keep_alive_max_count(1);
        _server.Post(
            DesktopReportKeys::kUploadPath,
            [this](const httplib::Request& req, httplib::Response& res) { Handle(req, res); });
        // Comes after the route is registered, so that no request can meet a server without its
        // handler.
        _running.emplace(_server);
    }
    ~RowsServer() {
        // A handler still waiting on the hold would not return, so it is let go before the server
        // is stopped.
        Release();
        _running.reset();
    }

    std::string Base() const { return _running->Url(""); }
    void SetMode(Mode mode) { _mode = mode; }
    // Requests wait, unanswered, until Release.
    void Hold() {
        std::lock_guard lock(_holdMutex);
        _held = true;
    }
    void Release() {
        {
            std::lock_guard lock(_holdMutex);
            _held = false;
        }
        // The flag is changed under the lock and the waiters are woken after it, so a woken
        // handler finds the mutex free.
        _holdChanged.notify_all();
    }
    // Counts a request when it arrives, so held and refused ones are included.
    int Requests() const { return _requests; }
    int MostAtOnce() const { return _mostAtOnce; }
    // Returns a copy made under the lock, since a handler may be adding rows meanwhile.
    std::vector<StoredRow> Rows() const {
        std::lock_guard lock(_mutex);
        return _rows;
    }
    // Includes batches answered with 503 or with unreadable text, so one that is tried again
    // appears again. Refused and malformed ones are left out.
    std::vector<Batch> Batches() const {
        std::lock_guard lock(_mutex);
        return _batches;
    }
    std::vector<std::string> Malformed() const {
        std::lock_guard lock(_mutex);
        return _malformed;
    }

  private:
    // Gives the reason for the first rule broken, or nullopt for a well-formed batch.
    static std::optional<std::string> Check(const httplib::Request& req, const json& doc) {
        if (req.get_header_value("Content-Type") != "application/json") {
            return "content type";
        }
        if (req.body.size() > Limits::kBatchBytes) {
            return "body too large";
        }
        // A body that could not be parsed is no object and ends here. Each contains comes before
        // its lookup, because indexing a const json with a missing key is undefined.
        if (!doc.is_object() || !doc.contains("device_id") || !doc["device_id"].is_string() ||
            !doc.contains("app_version") || !doc["app_version"].is_string() ||
            !doc.contains("dropped") || !doc["dropped"].is_number_integer() ||
            !doc.contains("rows") || !doc["rows"].is_array()) {
            return "envelope";
        }
        const auto device = doc["device_id"].get<std::string>();
        // Accepts 1 to 128 characters from 33 to 126: printable ASCII without the space.
        if (device.empty() || device.size() > 128 ||
            !std::all_of(device.begin(), device.end(), [](char c) { return c > 32 && c < 127; })) {
            return "device_id";
        }
        if (doc["rows"].size() > static_cast<size_t>(Limits::kBatchRows)) {
            return "too many rows";
        }
        // Built once and reused. regex_match has to cover the whole name, so "Bad-Table" fails for
        // its capitals and its hyphen.
        static const std::regex table("[a-z0-9_]{1,64}");
        for (const auto& row : doc["rows"]) {
            if (!row.is_object() || !row.contains("id") || !row["id"].is_number_integer() ||
                !row.contains("table") || !row["table"].is_string() ||
                !std::regex_match(row["table"].get<std::string>(), table) ||
                !row.contains("data") || !row["data"].is_string() ||
                row["data"].get<std::string>().size() > Limits::kDataBytes ||
                !row.contains("force") || !row["force"].is_boolean() || !row.contains("time") ||
                !row["time"].is_number_integer()) {
                // The row goes into the reason, so a failed expectation can show which one was
                // wrong.
                return "row " + row.dump();
            }
        }
        return std::nullopt;
    }

    void Handle(const httplib::Request& req, httplib::Response& res) {
        // Counted before the hold, so a test can see that a request has arrived while it still
        // waits for its answer.
        const int atOnce = ++_inHandler;
        _mostAtOnce = std::max(_mostAtOnce.load(), atOnce);
        ++_requests;
        {
            // _mutex is not taken until this wait is over, so Rows and Batches stay readable while
            // a request is held.
            std::unique_lock hold(_holdMutex);
            _holdChanged.wait(hold, [this] { return !_held; });
        }
        // With exceptions off, a bad body gives a discarded value instead of a throw, and Check
        // then rejects it.
        const json doc = json::parse(req.body, nullptr, false);
        std::lock_guard lock(_mutex);
        // Read once and after the hold: a request keeps one mode to its end, and a change made
        // while it was held still applies to it.
        const Mode mode = _mode;
        // The check runs in every mode, so a malformed batch gets 400 even where a failure of
        // another kind was asked for.
        if (auto bad = Check(req, doc); bad || mode == Mode::Refuse) {
            _malformed.push_back(bad.value_or("refused"));
            res.status = 400;
            res.set_content(json{{"ret", 1}, {"msg", bad.value_or("refused")}}.dump(),
                            "application/json");
            --_inHandler;
            return;
        }
        Batch batch;
        batch.device = doc["device_id"];
        batch.version = doc["app_version"];
        batch.dropped = doc["dropped"];
        for (const auto& row : doc["rows"]) {
            batch.ids.push_back(row["id"]);
        }
        // Recorded before the failing modes branch off, so that a try which stores nothing still
        // leaves a trace.
        _batches.push_back(batch);
        if (mode == Mode::Unavailable) {
            res.status = 503;
            --_inHandler;
            return;
        }
        if (mode == Mode::Unreadable) {
            res.set_content("<html>maintenance</html>", "text/html");
            --_inHandler;
            return;
        }
        json stored = json::array();
        for (const auto& row : doc["rows"]) {
            const int64_t id = row["id"];
            // The insert fails for a pair seen before, so a repeated row is kept once. After
            // CutAnswer the client sends the same ids again: _rows stays as it is, and the ids are
            // still acknowledged below.
            if (_keys.insert({batch.device, id}).second) {
                _rows.push_back(
                    {batch.device, id, row["table"], row["data"], row["force"], row["time"]});
            }
            // Outside the test above on purpose: a client that missed the first answer needs the
            // id of a row already stored in order to let go of it.
            stored.push_back(id);
        }
        if (mode == Mode::CutAnswer) {
            // The length is announced and nothing follows: the client sees
            // the connection end mid-answer.
            res.set_content_provider(64, "application/json",
                                     [](size_t, size_t, httplib::DataSink&) { return false; });
        } else {
            // For ids 1 and 2 the answer reads {"ret":0,"data":{"stored":[1,2]}}; the doubled
            // braces make "data" an object and not a pair.
            res.set_content(json{{"ret", 0}, {"data", {{"stored", stored}}}}.dump(),
                            "application/json");
        }
        --_inHandler;
    }

    // Guards _keys, _rows, _batches and _malformed. It is mutable so that the const getters can
    // lock it.
    mutable std::mutex _mutex;
    std::mutex _holdMutex;
    std::condition_variable _holdChanged;
    bool _held = false;
    // Set by the test's thread and read by handlers, so it is atomic.
    std::atomic<Mode> _mode{Mode::Store};
    std::atomic<int> _requests{0};
    std::atomic<int> _inHandler{0};
    std::atomic<int> _mostAtOnce{0};
    std::set<std::pair<std::string, int64_t>> _keys;
    std::vector<StoredRow> _rows;
    std::vector<Batch> _batches;
    std::vector<std::string> _malformed;
    httplib::Server _server;
    // Built on _server and therefore declared after it: members are destroyed in reverse order, so
    // this one goes first.
    std::optional<RunningServer> _running;
};

// A loopback address nobody listens on: a port bound once, then let go.
std::string DeadHost() {
    return "http://127.0.0.1:" + std::to_string(UnusedLoopbackPort());
}

// Reads the file through a connection of its own, so it shows what is on disk and not what the
// helper has in memory. Gives -1 when the file or its table cannot be read, which keeps that apart
// from an empty queue, 0.
int64_t FileRowCount(const fs::path& path) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        // A failed open can still hand back a handle that has to be closed; closing a null one
        // does nothing.
        sqlite3_close(db);
        return -1;
    }
    sqlite3_stmt* statement = nullptr;
    int64_t count = -1;
    if (sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM queue", -1, &statement, nullptr) ==
            SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
        count = sqlite3_column_int64(statement, 0);
    }
    // Comes before the close, which refuses while a statement is open. A null statement, left by a
    // failed prepare, is accepted.
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return count;
}

// An unreadable file and an empty queue both give an empty list here, so compare against rows that
// are expected to exist.
std::vector<std::string> FileRowData(const fs::path& path) {
    std::vector<std::string> rows;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT data FROM queue ORDER BY id", -1, &statement, nullptr) ==
            SQLITE_OK) {
            while (sqlite3_step(statement) == SQLITE_ROW) {
                // SQLite's text pointer lasts only until the next step, so the string is copied at
                // once.
                rows.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
            }
        }
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return rows;
}

std::vector<std::string> DataOf(const std::vector<StoredRow>& rows) {
    std::vector<std::string> data;
    for (const auto& row : rows) {
        data.push_back(row.data);
    }
    return data;
}

// Both ends are included: Numbered(1, 3) gives "n=1", "n=2", "n=3".
std::vector<std::string> Numbered(int from, int to) {
    std::vector<std::string> data;
    for (int i = from; i <= to; ++i) {
        data.push_back("n=" + std::to_string(i));
    }
    return data;
}

// A data folder of the test's own, a fresh engine on the virtual clock whose
// frames wait for the loopback answers, and the component registered.
class ReportHelperTest : public ::testing::Test {
  protected:
    // Does not call Start, so that a test can first choose the host, lower the queue limit or
    // spoil the data folder.
    void SetUp() override {
        // mkdtemp writes the final name over the X's, so it needs a buffer it may change.
        std::string pattern = (fs::temp_directory_path() / "report-helper-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        _dir = pattern;
        StartEngine();
        engine::Resources::Configure(ORU_ASSETS_DIR, _dir);
        // Settings live in memory, so a queue limit set by one test does not reach the next.
        engine::SettingsStore::Install(engine::SettingsStore::Open(":memory:").value());
        engine::WallClock::SetSource(
            [] { return engine::WallClock::TimePoint(std::chrono::milliseconds(kNowMillis)); });
        Deployment::ResetForTests();
        DesktopReportHelper::ResetForTests();
    }
    void TearDown() override {
        // The helper goes first, while the engine, the settings and the folder are still there.
        DesktopReportHelper::ResetForTests();
        engine::Engine::Shutdown();
        engine::Bridge::ResetForTests();
        engine::SettingsStore::ResetForTests();
        engine::Resources::ResetForTests();
        engine::WallClock::ResetForTests();
        Deployment::ResetForTests();
        std::error_code ec;
        // Gives the owner access again so the folder can be emptied. Errors go to ec, as a failed
        // cleanup should not throw out of the teardown.
        fs::permissions(_dir, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(_dir, ec);
    }

    void StartEngine() {
        engine::EngineConfig config;
        config.frameSeconds = kFrame;
        config.ioWaitMilliseconds = 2000;
        engine::Engine::Reset(config);
        engine::Dispatcher::Instance().RecordMainThread();
    }
    // The app's start: the bridge class, the queue opened, the frame step.
    void Start() { RegisterDesktopReportHelper(); }
    // The app ends and starts again on the same data folder.
    void Restart() {
        // The settings store, the deployment and the folder are left alone, so the helper comes
        // back with the same host until PointAt changes it.
        DesktopReportHelper::ResetForTests();
        StartEngine();
        engine::Bridge::ResetForTests();
        Start();
    }

    // Changes the host and keeps the other deployment settings. Tests also call it after Start, to
    // move waiting rows from a dead host to a live one.
    void PointAt(const std::string& host) {
        auto settings = Deployment::Get();
        settings.report_host = host;
        Deployment::Set(settings);
    }
    // Takes the way through the bridge, by class and method name, so the registration is tested
    // along with the queue.
    void Report(const std::string& table, const std::string& data, bool force) {
        engine::Bridge::Instance().CallStatic(DesktopReportKeys::kClassName, "report",
                                              {table, data, force});
    }
    DesktopReportHelper& Helper() { return DesktopReportHelper::Get(); }
    double Now() const { return engine::Engine::Get().Time(); }

    // Frames until `done` holds or `seconds` of engine time have passed.
    bool StepUntil(const std::function<bool()>& done, double seconds) {
        const double end = Now() + seconds;
        // The condition is looked at before the clock: one that holds already costs no frame, and
        // one met by the last frame still counts. A false result also serves as proof that nothing
        // happened for that long; one second is about 20 frames.
        while (!done()) {
            if (Now() >= end) {
                return false;
            }
            engine::Engine::Get().RunFrame();
        }
        return true;
    }
    // Frames until no batch is in flight.
    bool Settle(double seconds = 5) {
        // True at once when nothing is in flight, so wait for Sending or for a request first, or
        // it says nothing about the batch.
        return StepUntil([this] { return !Helper().Sending(); }, seconds);
    }
    fs::path QueueFile() const { return _dir / DesktopReportKeys::kQueueFile; }
    // Empty when the file is missing. Reading stops at the first whitespace.
    std::string DeviceId() const {
        std::ifstream in(_dir / "device_id");
        std::string id;
        in >> id;
        return id;
    }

    fs::path _dir;
};

TEST_F(ReportHelperTest, RowsArriveInOrderWithTheirExactFields) {
    RowsServer server;
    PointAt(server.Base());
    Start();
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"vela_cn_reminder_edit", "action=4&item=2&item_txt=喝水提醒&day_repeat=2"},
        // Nothing is escaped: "&", "=", quotes and backslashes travel as they are.
        {"vela_cn_chat", "text=a&b=c==&q=\"x\\y\""},
        {"vela_cn_mainpage", ""},
    };
    for (const auto& [table, data] : rows) {
        Report(table, data, false);
    }
    // The forced row sends the three before it along, so the test need not wait for the interval.
    Report("vela_cn_toolbox", "action=1", true);
    // Taken before a frame has run, while the rows are still queued, to compare their ids with
    // those that arrive.
    const auto queued = Helper().QueuedRows();
    ASSERT_EQ(queued.size(), 4u);

    ASSERT_TRUE(StepUntil([&] { return server.Rows().size() == 4; }, 1));
    // The server stores rows before its answer reaches the helper, so the queue is checked for
    // emptiness only after the batch has settled.
    ASSERT_TRUE(Settle());
    const auto stored = server.Rows();
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(stored[i].table, rows[i].first);
        EXPECT_EQ(stored[i].data, rows[i].second);
        EXPECT_FALSE(stored[i].force);
    }
    EXPECT_EQ(stored[3].table, "vela_cn_toolbox");
    EXPECT_TRUE(stored[3].force);
    for (size_t i = 0; i < stored.size(); ++i) {
        EXPECT_EQ(stored[i].id, queued[i].id);
        EXPECT_EQ(stored[i].time, kNowMillis);
        EXPECT_EQ(stored[i].device, DeviceId());
        if (i > 0) {
            EXPECT_LT(stored[i - 1].id, stored[i].id);
        }
    }
    ASSERT_EQ(server.Batches().size(), 1u);
    EXPECT_EQ(server.Batches()[0].version, ORU_VERSION);
    EXPECT_EQ(server.Batches()[0].dropped, 0);
    EXPECT_FALSE(DeviceId().empty());
    EXPECT_EQ(Helper().QueuedCount(), 0);
    EXPECT_EQ(FileRowCount(QueueFile()), 0);
}

TEST_F(ReportHelperTest, ForcedRowsGoAtOnceOthersWaitForTheInterval) {
    RowsServer server;
    PointAt(server.Base());
    Start();
    engine::Engine::Get().RunFrame();
    const double start = Now();
    Report("vela_cn_mainpage", "click=1", false);
    ASSERT_TRUE(StepUntil([&] { return server.Requests() > 0; }, 11));
    // The early side allows one frame, the late side half a second for the request to reach the
    // server.
    EXPECT_GE(Now() - start, Limits::kSendInterval - kFrame);
    EXPECT_LE(Now() - start, Limits::kSendInterval + 0.5);
    ASSERT_TRUE(Settle());
    const double sent = Now();

    // The interval counts from the last batch, not from the row.
    Report("vela_cn_mainpage", "click=2", false);
    EXPECT_FALSE(StepUntil([&] { return server.Requests() > 1; }, 4));
    // A forced row takes the waiting one along, in the next frames.
    Report("vela_cn_toolbox", "action=3", true);
    const double forced = Now();
    ASSERT_TRUE(StepUntil([&] { return server.Requests() > 1; }, 1));
    EXPECT_LT(Now() - forced, 0.5);
    // Less than an interval since the last batch, so it was the forced row that caused this one.
    EXPECT_LT(Now() - sent, Limits::kSendInterval);
    ASSERT_TRUE(Settle());
    EXPECT_EQ(DataOf(server.Rows()), (std::vector<std::string>{"click=1", "click=2", "action=3"}));
    EXPECT_EQ(server.Batches()[1].ids.size(), 2u);
}

TEST_F(ReportHelperTest, ALongQueueGoesInBatchesOfAtMostFiveHundredOneAtATime) {
    RowsServer server;
    PointAt(server.Base());
    Start();
    // Two full batches and a rest, 1203 rows with the batch size of 500 expected below.
    constexpr int kRows = 2 * Limits::kBatchRows + 203;
    for (int i = 1; i <= kRows; ++i) {
        // Only the last row is forced and no frame runs in this loop, so the whole queue stands
        // before the first batch is made up.
        Report("vela_cn_chat", "n=" + std::to_string(i), i == kRows);
    }
    // The later batches follow the first at once, without the interval.
    ASSERT_TRUE(StepUntil([&] { return server.Rows().size() == kRows; }, 3));
    EXPECT_EQ(DataOf(server.Rows()), Numbered(1, kRows));
    std::vector<size_t> sizes;
    for (const auto& batch : server.Batches()) {
        sizes.push_back(batch.ids.size());
    }
    EXPECT_EQ(sizes, (std::vector<size_t>{500, 500, 203}));
    // The next batch did not leave before the last one was answered.
    EXPECT_EQ(server.MostAtOnce(), 1);
    EXPECT_TRUE(server.Malformed().empty());
}

TEST_F(ReportHelperTest, BigRowsSplitBatchesBelowTheRequestLimit) {
    RowsServer server;
    PointAt(server.Base());
    Start();
    // 40 rows of 60 KiB: about 2.4 MiB, so at least three requests.
    const std::string big(60 << 10, 'x');
    for (int i = 0; i < 40; ++i) {
        Report("vela_cn_chat", "n=" + std::to_string(i) + "&" + big, i == 39);
    }
    ASSERT_TRUE(StepUntil([&] { return server.Rows().size() == 40; }, 5));
    ASSERT_TRUE(Settle());
    EXPECT_TRUE(server.Malformed().empty());
    EXPECT_GE(server.Batches().size(), 3u);
    // A row past the limits is refused at once rather than spoiling a batch.
    Report("Bad-Table", "x=1", true);
    // One byte over the limit. Both rows are forced, which does not spare them from being refused
    // and counted.
    Report("vela_cn_chat", std::string(Limits::kDataBytes + 1, 'y'), true);
    EXPECT_EQ(Helper().QueuedCount(), 0);
    EXPECT_EQ(Helper().DroppedCount(), 2);
}

struct FailureCase {
    const char* name;
    std::optional<RowsServer::Mode> mode;  // none: nobody listens
};

class ReportFailureTest : public ReportHelperTest,
                          public ::testing::WithParamInterface<FailureCase> {};

TEST_P(ReportFailureTest, RowsStayAndArriveOnceWhenTheHostIsBack) {
    RowsServer server;
    // Picked while the server already holds its port, so the two addresses differ.
    const std::string dead = DeadHost();
    if (GetParam().mode) {
        server.SetMode(*GetParam().mode);
        PointAt(server.Base());
    } else {
        PointAt(dead);
    }
    Start();
    Report("vela_cn_clock", "action=3&clock_time=705&clock_repeat=135", true);
    Report("vela_cn_chat", "n=2", false);
    // The try must be seen to begin before Settle can tell that it has ended.
    ASSERT_TRUE(StepUntil([&] { return Helper().Sending(); }, 1));
    ASSERT_TRUE(Settle());
    EXPECT_EQ(Helper().QueuedCount(), 2);
    const double failed = Now();

    server.SetMode(RowsServer::Mode::Store);
    PointAt(server.Base());
    // Some modes record the failed try as a batch, so the new one is recognised by growth and not
    // by a count of one.
    const size_t before = server.Batches().size();
    ASSERT_TRUE(StepUntil([&] { return server.Batches().size() > before; }, 6));
    EXPECT_GE(Now() - failed, Limits::kFirstRetry - kFrame);
    ASSERT_TRUE(Settle());
    // In the AnswerLost case these rows were stored at the first try; the second adds none, as the
    // server knows their ids.
    EXPECT_EQ(DataOf(server.Rows()),
              (std::vector<std::string>{"action=3&clock_time=705&clock_repeat=135", "n=2"}));
    EXPECT_EQ(Helper().QueuedCount(), 0);
    // Nothing is sent again once acknowledged.
    const int requests = server.Requests();
    EXPECT_FALSE(StepUntil([&] { return server.Requests() > requests; }, 30));
}

INSTANTIATE_TEST_SUITE_P(Failures, ReportFailureTest,
                         ::testing::Values(FailureCase{"Refused", std::nullopt},
                                           FailureCase{"Unavailable",
                                                       RowsServer::Mode::Unavailable},
                                           FailureCase{"Unreadable", RowsServer::Mode::Unreadable},
                                           // Stored at the first try, but the answer was lost.
                                           FailureCase{"AnswerLost", RowsServer::Mode::CutAnswer}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ReportHelperTest, RetriesBackOffDoublingToFiveMinutesAndASuccessResetsThem) {
    RowsServer server;
    server.SetMode(RowsServer::Mode::Unavailable);
    PointAt(server.Base());
    Start();
    Report("vela_double_coin", "action=1", true);

    // The waits between a failed answer and the next try.
    auto nextWait = [&]() -> std::optional<double> {
        if (!StepUntil([&] { return Helper().Sending(); }, 400)) {
            return std::nullopt;
        }
        if (!Settle()) {
            return std::nullopt;
        }
        const double ended = Now();
        if (!StepUntil([&] { return Helper().Sending(); }, 400)) {
            return std::nullopt;
        }
        return Now() - ended;
    };
    ASSERT_TRUE(StepUntil([&] { return Helper().Sending(); }, 1));
    ASSERT_TRUE(Settle());
    double ended = Now();
    // Each wait doubles the last: 5, 10, 20, 40, 80, 160. The next would be 320 and is cut to 300,
    // where it stays; the second 300 shows that.
    for (double expected : {5.0, 10.0, 20.0, 40.0, 80.0, 160.0, 300.0, 300.0}) {
        SCOPED_TRACE(expected);
        // Forced rows meanwhile do not cut the wait short.
        Report("vela_double_coin", "action=2", true);
        ASSERT_TRUE(StepUntil([&] { return Helper().Sending(); }, 400));
        // The end of one try and the start of the next are each seen up to a frame late, hence two
        // frames.
        EXPECT_NEAR(Now() - ended, expected, 2 * kFrame);
        ASSERT_TRUE(Settle());
        ended = Now();
    }

    server.SetMode(RowsServer::Mode::Store);
    // The success may have to sit out a full wait of 300 seconds first.
    ASSERT_TRUE(StepUntil([&] { return Helper().QueuedCount() == 0; }, 301));
    server.SetMode(RowsServer::Mode::Unavailable);
    Report("vela_double_coin", "action=3", true);
    const auto wait = nextWait();
    ASSERT_TRUE(wait);
    EXPECT_NEAR(*wait, Limits::kFirstRetry, 2 * kFrame);
}

TEST_F(ReportHelperTest, AMalformedBatchIsDroppedOnceAndCounted) {
    RowsServer server;
    server.SetMode(RowsServer::Mode::Refuse);
    PointAt(server.Base());
    Start();
    for (int i = 1; i <= 3; ++i) {
        Report("vela_cn_chat", "n=" + std::to_string(i), i == 3);
    }
    ASSERT_TRUE(StepUntil([&] { return server.Requests() == 1; }, 1));
    ASSERT_TRUE(Settle());
    // A refused batch is not tried again, unlike the failures that keep their rows.
    EXPECT_FALSE(StepUntil([&] { return server.Requests() > 1; }, 60));
    EXPECT_EQ(Helper().QueuedCount(), 0);
    EXPECT_EQ(Helper().DroppedCount(), 3);

    server.SetMode(RowsServer::Mode::Store);
    Report("vela_cn_chat", "n=4", true);
    ASSERT_TRUE(StepUntil([&] { return server.Rows().size() == 1; }, 1));
    // Takes in the answer first, so that the next batch is made up after the three lost rows were
    // reported.
    ASSERT_TRUE(Settle());
    Report("vela_cn_chat", "n=5", true);
    ASSERT_TRUE(StepUntil([&] { return server.Rows().size() == 2; }, 1));
    const auto batches = server.Batches();
    // Two, because the refused batch is not among those recorded.
    ASSERT_EQ(batches.size(), 2u);
    EXPECT_EQ(batches[0].dropped, 3);
    EXPECT_EQ(batches[1].dropped, 0);
    EXPECT_EQ(DataOf(server.Rows()), (std::vector<std::string>{"n=4", "n=5"}));
}

struct BoundCase {
    int setting;  // 0: none
    // The number of rows expected to stay.
    int64_t bound;
};

class ReportBoundTest : public ReportHelperTest, public ::testing::WithParamInterface<BoundCase> {};

// With a bound of 5, rows n=1 to n=8 go in: three are dropped and n=4 is the oldest left. The
// forced n=9 then pushes out n=4, so the host gets n=5 to n=9 and a dropped count of 4.
TEST_P(ReportBoundTest, TheOldestRowsGoFirstAndTheCountTravels) {
    const auto [setting, bound] = GetParam();
    if (setting > 0) {
        engine::SettingsStore::Instance().SetInt(DesktopReportKeys::kQueueLimitSetting, setting);
    }
    PointAt(DeadHost());
    Start();
    const int64_t total = bound + 3;
    for (int64_t i = 1; i <= total; ++i) {
        Report("vela_cn_chat", "n=" + std::to_string(i), false);
        // Checked after each row, so the queue may not pass its bound even for a moment between
        // two reports.
        ASSERT_LE(Helper().QueuedCount(), bound);
    }
    EXPECT_EQ(Helper().QueuedCount(), bound);
    EXPECT_EQ(FileRowCount(QueueFile()), bound);
    EXPECT_EQ(Helper().DroppedCount(), 3);
    EXPECT_EQ(Helper().QueuedRows().front().data, "n=4");

    RowsServer server;
    PointAt(server.Base());
    Report("vela_cn_chat", "n=" + std::to_string(total + 1), true);
    ASSERT_TRUE(StepUntil([&] { return Helper().QueuedCount() == 0; }, 20));
    const auto rows = server.Rows();
    ASSERT_EQ(static_cast<int64_t>(rows.size()), bound);
    EXPECT_EQ(rows.front().data, "n=5");
    EXPECT_EQ(rows.back().data, "n=" + std::to_string(total + 1));
    // The count goes with the first batch, however many the queue needs.
    EXPECT_EQ(server.Batches().front().dropped, 4);
    EXPECT_EQ(Helper().DroppedCount(), 0);
    Report("vela_cn_chat", "after", true);
    ASSERT_TRUE(StepUntil([&] { return Helper().QueuedCount() == 0; }, 2));
    EXPECT_EQ(server.Batches().back().dropped, 0);
}

INSTANTIATE_TEST_SUITE_P(Bounds, ReportBoundTest,
                         ::testing::Values(BoundCase{5, 5}, BoundCase{0, Limits::kQueueLimit},
                                           // The setting only ever lowers it.
                                           BoundCase{20000, Limits::kQueueLimit}),
                         [](const auto& info) {
                             return "Setting" + std::to_string(info.param.setting);
                         });

TEST_F(ReportHelperTest, RowsPushedOutWhileTheirBatchIsInFlightAreNotCountedAsLost) {
    engine::SettingsStore::Instance().SetInt(DesktopReportKeys::kQueueLimitSetting, 3);
    RowsServer server;
    server.Hold();
    PointAt(server.Base());
    Start();
    for (int i = 1; i <= 3; ++i) {
        Report("vela_cn_chat", "n=" + std::to_string(i), i == 3);
    }
    // The request has arrived but is held, so rows 1 to 3 are in flight and unanswered.
    ASSERT_TRUE(StepUntil([&] { return server.Requests() == 1; }, 2));
    // The bound pushes out two rows of the batch the host is still taking.
    Report("vela_cn_chat", "n=4", false);
    Report("vela_cn_chat", "n=5", false);
    // n=4 pushed out n=1 and n=5 pushed out n=2. The queue now holds 3, 4 and 5.
    EXPECT_EQ(Helper().DroppedCount(), 2);
    server.Release();
    ASSERT_TRUE(Settle());
    // They reached the host after all.
    EXPECT_EQ(Helper().DroppedCount(), 0);
    // The answer acknowledged ids of rows 1 to 3, so the two drops are taken back and rows 4 and 5
    // remain. Adding n=6 reaches the bound of 3 without pushing anything out.
    EXPECT_EQ(Helper().QueuedCount(), 2);
    Report("vela_cn_chat", "n=6", true);
    ASSERT_TRUE(StepUntil([&] { return Helper().QueuedCount() == 0; }, 2));
    EXPECT_EQ(DataOf(server.Rows()), Numbered(1, 6));
    EXPECT_EQ(server.Batches().back().dropped, 0);
}

TEST_F(ReportHelperTest, RowsOutliveARestartAndIdsAreNeverHandedOutAgain) {
    RowsServer server;
    PointAt(server.Base());
    Start();
    Report("vela_cn_chat", "n=1", true);
    ASSERT_TRUE(StepUntil([&] { return Helper().QueuedCount() == 0; }, 2));
    // The queue is empty now; the next id still comes after the last one.
    Report("vela_cn_chat", "n=2", true);
    ASSERT_TRUE(StepUntil([&] { return Helper().QueuedCount() == 0; }, 2));

    PointAt(DeadHost());
    Report("vela_cn_chat", "n=3", true);
    ASSERT_TRUE(StepUntil([&] { return Helper().Sending(); }, 1));
    ASSERT_TRUE(Settle());
    Restart();
    // One second is less than the first retry wait, so the failure before the restart must not
    // delay the row either.
    PointAt(server.Base());
    // A forced row left by the last run still goes at once.
    ASSERT_TRUE(StepUntil([&] { return server.Rows().size() == 3; }, 1));
    Report("vela_cn_chat", "n=4", true);
    ASSERT_TRUE(StepUntil([&] { return server.Rows().size() == 4; }, 1));

    const auto rows = server.Rows();
    EXPECT_EQ(DataOf(rows), Numbered(1, 4));
    // The server knows a row by device and id, so an id handed out twice would make it take a new
    // row for an old one and not store it.
    for (size_t i = 1; i < rows.size(); ++i) {
        EXPECT_LT(rows[i - 1].id, rows[i].id) << i;
    }
}

TEST_F(ReportHelperTest, AKillRightAfterReportLosesNothing) {
    constexpr int kRows = 20;
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    // The parent has not called Start yet. A SQLite connection must not be carried across a fork,
    // so the child opens the queue itself.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(ready[0]);
        RegisterDesktopReportHelper();
        for (int i = 1; i <= kRows; ++i) {
            DesktopReportHelper::Get().report("vela_cn_chat", "n=" + std::to_string(i), false);
        }
        const char byte = 'r';
        // Written after the last report has returned, so the kill falls right behind it.
        if (::write(ready[1], &byte, 1) != 1) {
            ::_exit(2);
        }
        // The child must not return into the test runner; it waits here to be killed.
        for (;;) {
            ::pause();
        }
    }
    ::close(ready[1]);
    char byte = 0;
    // Blocks until the child has written. If the child ends early, the read gives 0, as the parent
    // has closed its own write end.
    const ssize_t got = ::read(ready[0], &byte, 1);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(ready[0]);
    // Checked after the child is killed and reaped, so a failure here leaves no process behind.
    ASSERT_EQ(got, 1);
    // Shows that the signal ended the child and not an exit of its own.
    ASSERT_TRUE(WIFSIGNALED(status));

    // The child ran no frame, so the rows were on disk by the time each report had returned.
    EXPECT_EQ(FileRowData(QueueFile()), Numbered(1, kRows));
    // And the next start sends them.
    RowsServer server;
    PointAt(server.Base());
    Start();
    Report("vela_cn_toolbox", "action=1", true);
    ASSERT_TRUE(StepUntil([&] { return server.Rows().size() == kRows + 1; }, 2));
    EXPECT_EQ(server.Rows().front().data, "n=1");
}

struct UnusableCase {
    const char* name;
    std::function<fs::path(const fs::path& dir)> spoil;  // gives the data folder to use
};

class ReportUnusableFileTest : public ReportHelperTest,
                               public ::testing::WithParamInterface<UnusableCase> {};

TEST_P(ReportUnusableFileTest, RowsLiveInMemoryAndStillGo) {
    const fs::path dataDir = GetParam().spoil(_dir);
    // Replaces the folder given in SetUp, and comes before Start because the queue is opened
    // there.
    engine::Resources::Configure(ORU_ASSETS_DIR, dataDir);
    RowsServer server;
    PointAt(server.Base());
    // In place before Start, so that an error logged while the queue is opened is caught.
    engine::LogCapture log;
    Start();
    EXPECT_TRUE(Helper().InMemory());
    for (int i = 1; i <= 3; ++i) {
        Report("vela_cn_chat", "n=" + std::to_string(i), i == 3);
    }
    EXPECT_EQ(Helper().QueuedCount(), 3);
    ASSERT_TRUE(StepUntil([&] { return server.Rows().size() == 3; }, 2));
    EXPECT_EQ(DataOf(server.Rows()), Numbered(1, 3));
    int said = 0;
    for (const auto& line : log.Lines()) {
        // The comparison adds 1 or 0. Just one error may be logged for the whole run, not one for
        // each row.
        said += line.tag == "ReportHelper" && line.level == engine::LogLevel::Error;
    }
    EXPECT_EQ(said, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Files, ReportUnusableFileTest,
    ::testing::Values(UnusableCase{"NotADatabase",
                                   [](const fs::path& dir) {
                                       // A SQLite file begins with a fixed header, which this text
                                       // lacks, so SQLite rejects it.
                                       std::ofstream(dir / DesktopReportKeys::kQueueFile)
                                           << std::string(8192, 'z');
                                       return dir;
                                   }},
                      UnusableCase{"AFolderInItsPlace",
                                   [](const fs::path& dir) {
                                       fs::create_directories(dir / DesktopReportKeys::kQueueFile);
                                       return dir;
                                   }},
                      // No folder can be made where a file stands, for root neither.
                      UnusableCase{"NoFolder",
                                   [](const fs::path& dir) {
                                       std::ofstream(dir / "plain") << "x";
                                       return dir / "plain" / "data";
                                   }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ReportHelperTest, AGarbageFileIsLeftAsItWas) {
    const std::string garbage(8192, 'z');
    // The temporary stream closes at the end of the statement, so the bytes are in the file before
    // Start looks at it.
    std::ofstream(QueueFile()) << garbage;
    Start();
    Report("vela_cn_chat", "n=1", false);
    std::ifstream in(QueueFile());
    // Compares the whole content: the helper may neither cut the file short nor put a new database
    // in its place.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), garbage);
}

TEST_F(ReportHelperTest, TheCloseSendsWhatWaitsAfterTheEngineIsGone) {
    RowsServer server;
    PointAt(server.Base());
    Start();
    engine::Engine::Get().RunFrame();
    for (int i = 1; i <= 3; ++i) {
        // None is forced, so the rows are still waiting for the interval when the app closes.
        Report("vela_cn_chat", "n=" + std::to_string(i), false);
    }
    // The app's teardown comes first, as when the window closes.
    engine::Engine::Shutdown();
    // No frame can run any more, so the flush has to send by itself. The checks follow at once, so
    // it must not return before the host's answer is dealt with.
    FlushDesktopReports();
    EXPECT_EQ(DataOf(server.Rows()), Numbered(1, 3));
    EXPECT_EQ(FileRowCount(QueueFile()), 0);
}

TEST_F(ReportHelperTest, TheCloseGivesUpOnAHostThatDoesNotAnswerAndKeepsTheRows) {
    StalledServer stalled;
    PointAt(stalled.Url(""));
    Start();
    Report("vela_cn_chat", "n=1", true);
    ASSERT_TRUE(StepUntil([&] { return Helper().Sending(); }, 1));
    FlushDesktopReports();
    // Released only after the flush has come back, so the flush cannot have waited for an answer.
    stalled.Release();
    EXPECT_FALSE(Helper().Sending());
    // The row was in flight when the flush gave up, and it stays in the file because no answer
    // acknowledged it.
    EXPECT_EQ(FileRowData(QueueFile()), Numbered(1, 1));

    RowsServer server;
    Restart();
    PointAt(server.Base());
    // The row was forced, so after the restart it goes without waiting for the interval.
    ASSERT_TRUE(StepUntil([&] { return server.Rows().size() == 1; }, 1));
}

}  // namespace
}  // namespace oru
