// What the screens report reaches the services: the app and the services run
// as processes of the test, the app's hosts pointed at the services on
// loopback, and the test reads what the services stored in their file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "app_run.h"
#include "platform/deployment.h"
#include "process.h"

namespace {

namespace fs = std::filesystem;

const char kClock[] = "2026-06-15T09:30";

// One analytics row as the services stored it.
struct StoredRow {
    int64_t id = 0;
    std::string table;
    std::string data;
    bool force = false;
    int64_t time = 0;
};

// Rows compare by what was reported; the id and the time say where and when.
bool operator==(const StoredRow& a, const StoredRow& b) {
    return a.table == b.table && a.data == b.data && a.force == b.force;
}

void PrintTo(const StoredRow& row, std::ostream* out) {
    *out << "#" << row.id << " " << row.table << " \"" << row.data << "\""
         << (row.force ? " force" : "");
}

std::string Describe(const std::vector<StoredRow>& rows) {
    std::ostringstream out;
    for (const auto& row : rows) {
        PrintTo(row, &out);
        out << "\n";
    }
    return out.str();
}

// The key=value pairs of a row text.
std::map<std::string, std::string> Pairs(const std::string& data) {
    std::map<std::string, std::string> pairs;
    std::istringstream in(data);
    std::string pair;
    while (std::getline(in, pair, '&')) {
        const auto eq = pair.find('=');
        pairs[pair.substr(0, eq)] = eq == std::string::npos ? "" : pair.substr(eq + 1);
    }
    return pairs;
}

std::string Program(const char* name) {
    return std::string(ORU_BIN_DIR) + "/" + name;
}

// The lines of a script, without its comments and without the commands that
// print (the sessions below print only to know where the app is).
std::vector<std::string> ScriptSteps(const char* name) {
    std::ifstream in(Script(name));
    std::vector<std::string> steps;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line.front() == '#' || line == "dump" || line == "prefs" ||
            line == "quit") {
            continue;
        }
        steps.push_back(line);
    }
    return steps;
}

std::string Join(std::vector<std::string>::const_iterator from,
                 std::vector<std::string>::const_iterator to) {
    std::string text;
    for (auto it = from; it != to; ++it) {
        text += *it + "\n";
    }
    return text;
}

// The reference services as a process of the test, on loopback, with their
// database in a folder of the test. Stopped and started again on the same
// port and file, they are the same services come back.
class ServicesProcess {
  public:
    ServicesProcess(fs::path dataDir, fs::path config, fs::path log)
        : _dataDir(std::move(dataDir)), _config(std::move(config)), _log(std::move(log)) {}
    ~ServicesProcess() { Stop(); }
    ServicesProcess(const ServicesProcess&) = delete;
    ServicesProcess& operator=(const ServicesProcess&) = delete;

    // Port 0 picks a free one. False when the services did not come up.
    bool Start(int port = 0) {
        int out[2];
        if (pipe(out) != 0) {
            return false;
        }
        const std::string program = Program("oru-services");
        const std::string portText = std::to_string(port);
        const pid_t pid = fork();
        if (pid == 0) {
            dup2(out[1], 1);
            const int log = open(_log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            if (log >= 0) {
                dup2(log, 2);
            }
            close(out[0]);
            close(out[1]);
            execl(program.c_str(), program.c_str(), "--port", portText.c_str(), "--data-dir",
                  _dataDir.c_str(), "--config", _config.c_str(), nullptr);
            _exit(127);
        }
        close(out[1]);
        _pid = pid;
        _out = out[0];
        // Up once it names the address it listens on.
        std::string line;
        char c;
        while (read(_out, &c, 1) == 1 && c != '\n') {
            line.push_back(c);
        }
        const auto colon = line.rfind(':');
        if (colon == std::string::npos) {
            Stop();
            return false;
        }
        _port = std::stoi(line.substr(colon + 1));
        return true;
    }

    // SIGTERM, and waits until the process is gone.
    void Stop() {
        if (_pid > 0) {
            kill(_pid, SIGTERM);
            int status = 0;
            waitpid(_pid, &status, 0);
            _pid = -1;
        }
        if (_out >= 0) {
            close(_out);
            _out = -1;
        }
    }

    int Port() const { return _port; }
    std::string BaseUrl() const { return "http://127.0.0.1:" + std::to_string(_port); }
    fs::path Database() const { return _dataDir / "services.db"; }

  private:
    fs::path _dataDir;
    fs::path _config;
    fs::path _log;
    pid_t _pid = -1;
    int _out = -1;
    int _port = 0;
};

// The app driven a few commands at a time on its standard input; each batch
// ends with "prefs", whose one line says the app has run the batch.
class AppSession {
  public:
    AppSession(const std::vector<std::string>& argv, const fs::path& log) {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0) {
            return;
        }
        const pid_t pid = fork();
        if (pid == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            const int err = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            if (err >= 0) {
                dup2(err, 2);
            }
            for (int fd : {in[0], in[1], out[0], out[1]}) {
                close(fd);
            }
            std::vector<char*> args;
            for (const auto& a : argv) {
                args.push_back(const_cast<char*>(a.c_str()));
            }
            args.push_back(nullptr);
            execv(args[0], args.data());
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        _pid = pid;
        _in = in[1];
        _out = out[0];
    }
    ~AppSession() {
        if (_pid > 0) {
            Kill();
        }
        for (int fd : {_in, _out}) {
            if (fd >= 0) {
                close(fd);
            }
        }
    }
    AppSession(const AppSession&) = delete;
    AppSession& operator=(const AppSession&) = delete;

    // Runs the commands; false when the app ended before it ran them all.
    bool Run(const std::string& commands) {
        const std::string text = commands + "prefs\n";
        if (write(_in, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
            return false;
        }
        std::string line;
        char c;
        while (read(_out, &c, 1) == 1) {
            if (c == '\n') {
                return true;
            }
            line.push_back(c);
        }
        return false;
    }

    // The app's own close; its exit status.
    int Quit() {
        (void)!write(_in, "quit\n", 5);
        close(_in);
        _in = -1;
        ReadAll(_out);
        return Wait();
    }

    // No close at all: the process is gone at once.
    void Kill() {
        kill(_pid, SIGKILL);
        Wait();
    }

  private:
    int Wait() {
        int status = 0;
        waitpid(_pid, &status, 0);
        _pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    pid_t _pid = -1;
    int _in = -1;
    int _out = -1;
};

class SqliteFile {
  public:
    explicit SqliteFile(const fs::path& file) {
        if (sqlite3_open_v2(file.c_str(), &_db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
            sqlite3_close(_db);
            _db = nullptr;
        }
    }
    ~SqliteFile() { sqlite3_close(_db); }
    SqliteFile(const SqliteFile&) = delete;
    SqliteFile& operator=(const SqliteFile&) = delete;

    // Each result row's columns as text (NULL as "").
    std::vector<std::vector<std::string>> Query(const std::string& sql,
                                                const std::vector<std::string>& binds = {}) {
        std::vector<std::vector<std::string>> rows;
        sqlite3_stmt* stmt = nullptr;
        if (_db == nullptr ||
            sqlite3_prepare_v2(_db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
            ADD_FAILURE() << "cannot read the services' file: " << sql;
            return rows;
        }
        for (size_t i = 0; i < binds.size(); ++i) {
            sqlite3_bind_text(stmt, static_cast<int>(i + 1), binds[i].c_str(), -1,
                              SQLITE_TRANSIENT);
        }
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            std::vector<std::string> row;
            for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
                const auto* text = sqlite3_column_text(stmt, c);
                row.emplace_back(text != nullptr ? reinterpret_cast<const char*>(text) : "");
            }
            rows.push_back(std::move(row));
        }
        sqlite3_finalize(stmt);
        return rows;
    }

  private:
    sqlite3* _db = nullptr;
};

class AnalyticsRunTest : public ::testing::Test {
  protected:
    void SetUp() override {
        root = fs::path(testing::TempDir()) /
               ("oru-e2e-analytics-" + std::to_string(getpid()) + "-" +
                testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        fs::create_directories(root / "services");
        alarmClock.emplace(root);
        // The services need the secrets only; the app gets their address.
        servicesConfig = root / "services.json";
        std::ofstream(servicesConfig) << oru::DeploymentSettings::Development().ToJson().dump();
        services.emplace(root / "services", servicesConfig, root / "services.log");
        ASSERT_TRUE(services->Start()) << Log("services.log");
        auto settings = oru::DeploymentSettings::Development();
        settings.FillEmptyHosts(services->BaseUrl());
        appConfig = root / "app.json";
        std::ofstream(appConfig) << settings.ToJson().dump();
    }
    void TearDown() override {
        services.reset();
        alarmClock.reset();
        if (!HasFailure()) {
            fs::remove_all(root);
        }
    }

    fs::path DataDir(const std::string& name) const { return root / name; }

    std::vector<std::string> AppArgs(const std::string& dataDirName) const {
        return {Oru(),
                "--headless",
                "--log",
                "--clock",
                kClock,
                "--config",
                appConfig.string(),
                "--data-dir",
                DataDir(dataDirName).string()};
    }

    // A whole script from start to close.
    ProcessResult RunScript(const std::string& dataDirName, const char* script) {
        auto args = AppArgs(dataDirName);
        args.insert(args.end(), {"--script", Script(script)});
        return RunProcess(args);
    }
    ProcessResult RunCommands(const std::string& dataDirName, const std::string& commands) {
        return RunProcess(AppArgs(dataDirName), commands);
    }
    std::unique_ptr<AppSession> StartSession(const std::string& dataDirName) {
        return std::make_unique<AppSession>(AppArgs(dataDirName), root / (dataDirName + ".log"));
    }

    std::string Log(const std::string& name) const {
        std::ifstream in(root / name);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // The data folder's device, as the app named it to the services.
    std::string DeviceOf(const std::string& dataDirName) const {
        std::ifstream in(DataDir(dataDirName) / "device_id");
        std::string id;
        in >> id;
        return id;
    }

    // What the services stored for the data folder's device, by queue id.
    std::vector<StoredRow> RowsOf(const std::string& dataDirName) {
        SqliteFile db(services->Database());
        std::vector<StoredRow> rows;
        for (const auto& r : db.Query("SELECT id, tbl, data, force, time FROM analytics_rows "
                                      "WHERE device_id = ? ORDER BY id",
                                      {DeviceOf(dataDirName)})) {
            rows.push_back({std::stoll(r[0]), r[1], r[2], r[3] == "1", std::stoll(r[4])});
        }
        return rows;
    }

    std::vector<std::string> AdReportBodies() {
        SqliteFile db(services->Database());
        std::vector<std::string> bodies;
        for (const auto& r : db.Query("SELECT body FROM ad_reports ORDER BY id")) {
            bodies.push_back(r[0]);
        }
        return bodies;
    }

    // A queue's ids follow each other (where they start is its own affair)
    // and skip none but dropped rows; this queue drops none, so a gap is a
    // row that never arrived.
    static void ExpectNoneMissing(const std::vector<StoredRow>& rows) {
        for (size_t i = 1; i < rows.size(); ++i) {
            ASSERT_EQ(rows[i].id, rows[0].id + static_cast<int64_t>(i)) << Describe(rows);
            EXPECT_GE(rows[i].time, rows[i - 1].time) << "reported out of order\n"
                                                      << Describe(rows);
        }
    }

    fs::path root;
    fs::path servicesConfig;
    fs::path appConfig;
    std::optional<TestAlarmClock> alarmClock;
    std::optional<ServicesProcess> services;
};

// Where `row` first appears in `rows`, or rows.size().
size_t IndexOf(const std::vector<StoredRow>& rows, const std::string& table,
               const std::string& data) {
    const auto it = std::find_if(rows.begin(), rows.end(), [&](const StoredRow& r) {
        return r.table == table && r.data == data;
    });
    return static_cast<size_t>(it - rows.begin());
}

// The rows with the chat rows' two ids left out: which of the tour's
// opening lines shows first depends on whether the story package asked for
// at the start has arrived, on which two runs need not agree.
std::vector<StoredRow> WithoutChatIds(std::vector<StoredRow> rows) {
    for (auto& row : rows) {
        const size_t click = row.data.find("&click=");
        if (row.table == "vela_cn_chat" && click != std::string::npos) {
            row.data = row.data.substr(click);
        }
    }
    return rows;
}

std::vector<StoredRow> OfTable(const std::vector<StoredRow>& rows, const std::string& table) {
    std::vector<StoredRow> of;
    std::copy_if(rows.begin(), rows.end(), std::back_inserter(of),
                 [&](const StoredRow& r) { return r.table == table; });
    return of;
}

TEST_F(AnalyticsRunTest, AFirstDayArrivesAtTheServicesRowByRowInOrder) {
    auto run = RunScript("app", "toolbox_guide.oru");
    ASSERT_EQ(run.status, 0) << run.err;
    const auto rows = RowsOf("app");
    ASSERT_GE(rows.size(), 3u) << run.err;
    ExpectNoneMissing(rows);

    // The reward video the app loads at its start reports first (asked
    // for, then loaded); then the main scene's show and the tour's first
    // line of chat.
    ASSERT_GE(rows.size(), 4u) << Describe(rows);
    EXPECT_EQ(rows[0].table, "vela_cn_adsdk_view_video") << Describe(rows);
    EXPECT_EQ(rows[0].data.rfind("network=2&action=1&posid=", 0), 0u) << Describe(rows);
    EXPECT_EQ(rows[1].data.rfind("network=2&action=2&posid=", 0), 0u) << Describe(rows);
    EXPECT_EQ(rows[2], (StoredRow{0, "vela_cn_mainpage", "click=1", true})) << Describe(rows);
    // Which of the tour's opening lines is shown first depends on whether
    // the story package downloaded at the start has arrived yet; either is
    // a guide line, shown.
    EXPECT_EQ(rows[3].table, "vela_cn_chat") << Describe(rows);
    EXPECT_TRUE(rows[3].data.ends_with("&click=1&para_type=2&value=1000")) << Describe(rows);
    EXPECT_TRUE(rows[3].force);

    // The tour: the alarm shown and left unsaved, the wardrobe shown and an
    // outfit saved.
    std::vector<std::string> guide;
    for (const auto& row : OfTable(rows, "vela_guide_flow")) {
        guide.push_back(row.data);
    }
    EXPECT_EQ(guide, (std::vector<std::string>{"guide_type=2&value=1", "guide_type=2&value=3",
                                               "guide_type=3&value=1", "guide_type=3&value=2"}))
        << Describe(rows);

    // Each screen's rows come in the order the user went through them.
    const std::vector<std::pair<std::string, std::string>> path{
        {"vela_cn_clock", "action=1&clock_time=9999&clock_repeat=9999"},
        {"vela_cn_clock", "action=2&clock_time=9999&clock_repeat=9999"},
        {"vela_cn_toolbox", "action=1"},
        {"vela_cn_toolbox", "action=3"},
        {"vela_cn_wardrobe", "action=1&clothes_id=&clothes_price=-1"},
        {"vela_cn_wardrobe",
         "action=3&clothes_id=suit_doggy;hair_style_default;bg_style_default;&clothes_price=0;0;"
         "0;"},
    };
    size_t last = 0;
    for (const auto& [table, data] : path) {
        const size_t at = IndexOf(rows, table, data);
        ASSERT_LT(at, rows.size()) << table << " " << data << " missing\n" << Describe(rows);
        EXPECT_GE(at, last) << table << " " << data << " out of order\n" << Describe(rows);
        last = at;
    }
}

TEST_F(AnalyticsRunTest, ASavedReminderAndACoolingVideoReportExactly) {
    auto remind = RunScript("remind", "remind_first.oru");
    ASSERT_EQ(remind.status, 0) << remind.err;
    const auto rows = RowsOf("remind");
    ExpectNoneMissing(rows);
    const auto edits = OfTable(rows, "vela_cn_reminder_edit");
    const StoredRow saved{0, "vela_cn_reminder_edit",
                          "action=4&item=2&item_txt=喝水提醒&day_repeat=2", true};
    EXPECT_TRUE(std::find(edits.begin(), edits.end(), saved) != edits.end()) << Describe(rows);
    // The list was opened from the toolbox.
    EXPECT_LT(IndexOf(rows, "vela_cn_reminder_list", "action=1&pagefrom=1"),
              IndexOf(rows, saved.table, saved.data))
        << Describe(rows);

    auto freeze = RunScript("freeze", "freeze_cycle.oru");
    ASSERT_EQ(freeze.status, 0) << freeze.err;
    const auto bodies = AdReportBodies();
    std::vector<std::string> shows;
    std::copy_if(bodies.begin(), bodies.end(), std::back_inserter(shows),
                 [](const std::string& body) { return Pairs(body)["ac"] == "50"; });
    ASSERT_EQ(shows.size(), 1u) << freeze.err;
    const std::string& show = shows[0];
    EXPECT_TRUE(show.starts_with("v=26&ac=50&pos=3785100&fbpos=927342289&mid=3785&lan=")) << show;
    EXPECT_TRUE(show.ends_with(
        "&download_type=tovka&attach=[{\"pkg\":null,\"sug\":-1,\"res\":8009,\"des\":\"\"}]"))
        << show;
    EXPECT_NE(show.find("&apk_iid=0&imei1="), std::string::npos) << show;
    // The video's own table rows went the queue's way.
    const auto video = OfTable(RowsOf("freeze"), "vela_cn_adsdk_view_video");
    EXPECT_TRUE(std::any_of(video.begin(), video.end(), [](const StoredRow& r) {
        return Pairs(r.data)["action"] == "3";
    })) << Describe(RowsOf("freeze"));
}

// The first day cut where the alarm screen is open: before its back button,
// the way back to the toolbox, and the rest. While the alarm screen is open
// the app asks the services for nothing but to take its rows.
struct FirstDayParts {
    std::string toAlarm;
    std::string backToToolbox;
    std::string rest;
};

FirstDayParts CutFirstDay() {
    const auto steps = ScriptSteps("toolbox_guide.oru");
    const auto back = std::find(steps.begin(), steps.end(), "tap BackButton");
    const auto toolbox = std::find(back, steps.end(), "wait-scene ToolBoxScene");
    EXPECT_NE(toolbox, steps.end()) << "the first day's script changed its way";
    return {Join(steps.begin(), back), Join(back, toolbox), Join(toolbox, steps.end())};
}

TEST_F(AnalyticsRunTest, RowsReportedWhileTheServicesAreDownArriveOnceWhenTheyReturn) {
    const FirstDayParts day = CutFirstDay();
    // While down, the rows' next try waits for a backoff; the same pause in
    // the same day with the services up throughout gives what must arrive.
    const std::string pause = "wait 40\nsettle\n";
    auto reference =
        RunCommands("reference", day.toAlarm + day.backToToolbox + pause + day.rest + "quit\n");
    ASSERT_EQ(reference.status, 0) << reference.err;
    const auto expected = RowsOf("reference");
    ASSERT_FALSE(expected.empty()) << reference.err;

    auto app = StartSession("app");
    ASSERT_TRUE(app->Run(day.toAlarm)) << Log("app.log");
    services->Stop();
    const size_t beforeDown = RowsOf("app").size();
    ASSERT_TRUE(app->Run(day.backToToolbox)) << Log("app.log");
    ASSERT_TRUE(services->Start(services->Port())) << Log("services.log");
    EXPECT_EQ(RowsOf("app").size(), beforeDown) << "the services were down";
    // The app goes on; the queue's next try finds the services back.
    ASSERT_TRUE(app->Run(pause)) << Log("app.log");
    const auto back = RowsOf("app");
    ASSERT_GT(back.size(), beforeDown) << Log("app.log");
    ExpectNoneMissing(back);
    ASSERT_LE(back.size(), expected.size());
    const auto sameDay = WithoutChatIds(expected);
    const auto arrived = WithoutChatIds(back);
    EXPECT_TRUE(std::equal(arrived.begin(), arrived.end(), sameDay.begin()))
        << "arrived:\n"
        << Describe(back) << "reported:\n"
        << Describe(expected);
    ASSERT_TRUE(app->Run(day.rest)) << Log("app.log");
    EXPECT_EQ(app->Quit(), 0) << Log("app.log");

    const auto rows = RowsOf("app");
    ExpectNoneMissing(rows);
    EXPECT_EQ(WithoutChatIds(rows), sameDay) << "arrived:\n"
                                             << Describe(rows) << "reported:\n"
                                             << Describe(expected);
}

TEST_F(AnalyticsRunTest, AKilledAppSendsItsQueuedRowsAtTheNextStart) {
    const FirstDayParts day = CutFirstDay();
    auto reference = RunCommands("reference", day.toAlarm + "tap BackButton\nwait 1\nquit\n");
    ASSERT_EQ(reference.status, 0) << reference.err;
    const auto expected = RowsOf("reference");
    const auto guide = OfTable(expected, "vela_guide_flow");
    ASSERT_FALSE(guide.empty()) << reference.err;
    ASSERT_EQ(guide.back().data, "guide_type=2&value=3")
        << "the back button's rows are the last ones\n"
        << Describe(expected);

    // The services go away, the back button reports, and the app is killed
    // as soon as the step is done: its rows are only in its queue file.
    auto app = StartSession("app");
    ASSERT_TRUE(app->Run(day.toAlarm)) << Log("app.log");
    services->Stop();
    ASSERT_TRUE(app->Run("tap BackButton\nwait 1\n")) << Log("app.log");
    app->Kill();
    ASSERT_TRUE(services->Start(services->Port())) << Log("services.log");

    auto again = RunCommands("app", "quit\n");
    ASSERT_EQ(again.status, 0) << again.err;
    // The killed run's rows first, all of them; after them come the new
    // start's own (its reward video loading), on a clock started afresh.
    const auto rows = RowsOf("app");
    ASSERT_GE(rows.size(), expected.size()) << Describe(rows);
    const std::vector<StoredRow> killed(
        rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(expected.size()));
    ExpectNoneMissing(killed);
    EXPECT_EQ(WithoutChatIds(killed), WithoutChatIds(expected)) << "arrived:\n"
                                                                << Describe(rows) << "reported:\n"
                                                                << Describe(expected);
    for (size_t i = expected.size(); i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].id, rows[i - 1].id + 1) << Describe(rows);
    }
}

// The figures the report page names with data-figure, as Chromium read them.
std::map<std::string, std::string> PageFigures(const std::string& dom) {
    std::map<std::string, std::string> figures;
    static const std::regex figure(R"re(data-figure="([^"]+)"[^>]*>([^<]*)<)re");
    for (auto it = std::sregex_iterator(dom.begin(), dom.end(), figure);
         it != std::sregex_iterator(); ++it) {
        figures.emplace((*it)[1].str(), (*it)[2].str());
    }
    return figures;
}

TEST_F(AnalyticsRunTest, TheReportPageInABrowserShowsTheRunsFunnel) {
    const std::string chromium = "/usr/bin/chromium";
    if (access(chromium.c_str(), X_OK) != 0) {
        GTEST_SKIP() << chromium << " is not installed: the report page is not looked at";
    }
    auto run = RunScript("app", "toolbox_guide.oru");
    ASSERT_EQ(run.status, 0) << run.err;
    const auto rows = RowsOf("app");
    ASSERT_FALSE(rows.empty()) << run.err;

    const std::string url = services->BaseUrl() + "/dashboard";
    const std::vector<std::string> browser{chromium,
                                           "--headless",
                                           "--no-sandbox",
                                           "--disable-gpu",
                                           "--no-proxy-server",
                                           "--hide-scrollbars",
                                           "--user-data-dir=" + (root / "chromium").string(),
                                           "--window-size=1280,900"};
    auto withArgs = [&](std::vector<std::string> extra) {
        auto argv = browser;
        argv.insert(argv.end(), extra.begin(), extra.end());
        argv.push_back(url);
        return argv;
    };
    const fs::path shot = root / "dashboard_run.png";
    auto drawn = RunProcess(withArgs({"--screenshot=" + shot.string()}));
    ASSERT_TRUE(fs::exists(shot) && fs::file_size(shot) > 0) << drawn.err;
    if (const char* keep = std::getenv("ORU_E2E_SHOTS"); keep != nullptr && keep[0] != '\0') {
        fs::create_directories(keep);
        fs::copy_file(shot, fs::path(keep) / shot.filename(), fs::copy_options::overwrite_existing);
    }
    auto read = RunProcess(withArgs({"--dump-dom"}));
    const auto figures = PageFigures(read.out);
    ASSERT_FALSE(figures.empty()) << read.out << read.err;

    // The run is the only device: the page's figures are its rows counted.
    auto figure = [&](const std::string& name) {
        const auto it = figures.find(name);
        return it == figures.end() ? std::string("<none>") : it->second;
    };
    EXPECT_EQ(figure("devices"), "1");
    EXPECT_EQ(figure("rows"), std::to_string(rows.size()));
    std::set<std::string> guide;
    std::map<std::string, int> taps;
    for (const auto& row : rows) {
        auto pairs = Pairs(row.data);
        if (row.table == "vela_guide_flow") {
            guide.insert(pairs["guide_type"] + "/" + pairs["value"]);
        } else if (row.table == "vela_cn_mainpage") {
            ++taps[pairs["click"]];
        }
    }
    // The tour of this day: the alarm shown and not saved, the wardrobe
    // shown and saved; the user-information step never came.
    const std::vector<std::tuple<int, std::string, std::string>> funnel{
        {1, "0", "0"}, {2, "1", "0"}, {3, "1", "1"}};
    for (const auto& [type, shown, successful] : funnel) {
        const std::string key = "funnel-" + std::to_string(type);
        const std::string t = std::to_string(type);
        EXPECT_EQ(figure(key + "-shown"), shown) << key;
        EXPECT_EQ(figure(key + "-shown"), guide.contains(t + "/1") ? "1" : "0") << key;
        EXPECT_EQ(figure(key + "-successful"), successful) << key;
        EXPECT_EQ(figure(key + "-successful"), guide.contains(t + "/2") ? "1" : "0") << key;
    }
    for (int code = 1; code <= 8; ++code) {
        const std::string c = std::to_string(code);
        EXPECT_EQ(figure("taps-" + c), std::to_string(taps[c])) << "taps of " << c;
    }
    EXPECT_NE(taps["1"], 0) << "the main scene was shown";
}

}  // namespace
