#include "platform/desktop_report_helper.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>

#include <nlohmann/json.hpp>

#include "engine/bridge.h"
#include "engine/engine.h"
#include "engine/resources.h"
#include "engine/run_log.h"
#include "engine/settings_store.h"
#include "engine/wall_clock.h"
#include "engine/web.h"
#include "platform/deployment.h"
#include "platform/device_id.h"
#include "platform/klog.h"

#ifndef ORU_VERSION
#define ORU_VERSION "0.0.0"
#endif

namespace oru {

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

constexpr KLog::Tag kTag{"ReportHelper"};

struct DbCloser {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using Db = std::unique_ptr<sqlite3, DbCloser>;

struct StatementFinalizer {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

// AUTOINCREMENT: an id is never handed out again, not even once every row is
// acknowledged and deleted. The services keep one row per device and id, so a
// reused id would be taken for a row they already hold and silently lost.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS queue (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    table_name TEXT NOT NULL,
    data TEXT NOT NULL,
    force INTEGER NOT NULL,
    time INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY, value INTEGER NOT NULL);
INSERT OR IGNORE INTO meta (key, value) VALUES ('dropped', 0);
INSERT INTO sqlite_sequence (name, seq)
    SELECT 'queue', 0 WHERE NOT EXISTS (SELECT 1 FROM sqlite_sequence WHERE name = 'queue');
)sql";

bool Exec(sqlite3* db, const char* sql, std::string& error) {
    char* message = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &message) == SQLITE_OK) {
        return true;
    }
    error = message ? message : sqlite3_errmsg(db);
    sqlite3_free(message);
    return false;
}

Statement Prepare(sqlite3* db, const char* sql, std::string& error) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &raw, nullptr) != SQLITE_OK) {
        error = sqlite3_errmsg(db);
        return nullptr;
    }
    return Statement(raw);
}

void BindText(sqlite3_stmt* statement, int index, const std::string& text) {
    sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()),
                      SQLITE_TRANSIENT);
}

std::string ColumnText(sqlite3_stmt* statement, int column) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
    return text ? std::string(text, static_cast<size_t>(sqlite3_column_bytes(statement, column)))
                : std::string();
}

// Runs a statement that gives at most one integer; none when it gave no row
// or failed (then `error` says why).
std::optional<int64_t> QueryInt(sqlite3* db, const char* sql, std::string& error,
                                std::optional<int64_t> parameter = std::nullopt) {
    Statement statement = Prepare(db, sql, error);
    if (!statement) {
        return std::nullopt;
    }
    if (parameter) {
        sqlite3_bind_int64(statement.get(), 1, *parameter);
    }
    const int rc = sqlite3_step(statement.get());
    if (rc == SQLITE_ROW) {
        return sqlite3_column_int64(statement.get(), 0);
    }
    if (rc != SQLITE_DONE) {
        error = sqlite3_errmsg(db);
    }
    return std::nullopt;
}

// Changes one statement with one integer parameter; the rows changed or -1.
int64_t ChangeInt(sqlite3* db, const char* sql, int64_t parameter, std::string& error) {
    Statement statement = Prepare(db, sql, error);
    if (!statement) {
        return -1;
    }
    sqlite3_bind_int64(statement.get(), 1, parameter);
    if (sqlite3_step(statement.get()) != SQLITE_DONE) {
        error = sqlite3_errmsg(db);
        return -1;
    }
    return sqlite3_changes64(db);
}

// Ids never start below the Unix time of the start in microseconds' worth of
// milliseconds (ms × 1000). A queue made anew, because its file was lost,
// damaged or unusable, therefore still hands out ids above every id an
// earlier queue of this data folder sent, as long as it sent fewer than a
// thousand rows per millisecond it lived. The app's wall clock, not the
// system's: a replayed run gets the recorded time back, so its ids, and with
// them the ids the recorded answers acknowledge, are the recorded ones.
int64_t IdFloor() {
    return engine::WallClock::NowMillis() * 1000;
}

// Opens and prepares a queue; "" for one in memory. Null with `error` set
// when the file cannot serve.
Db OpenQueue(const std::string& path, std::string& error) {
    sqlite3* raw = nullptr;
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE |
                      (path.empty() ? SQLITE_OPEN_MEMORY : 0) | SQLITE_OPEN_NOMUTEX;
    const int rc = sqlite3_open_v2(path.empty() ? ":memory:" : path.c_str(), &raw, flags, nullptr);
    Db db(raw);
    if (rc != SQLITE_OK) {
        error = raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc);
        return nullptr;
    }
    sqlite3_extended_result_codes(raw, 1);
    sqlite3_busy_timeout(raw, 1000);
    if (!path.empty()) {
        // A commit in WAL mode has written its frames to the journal file
        // before it returns; with synchronous=NORMAL they are not yet synced
        // to the disk, but they are in the kernel's page cache, which a killed
        // process does not take with it. Only a power cut or a crash of the
        // whole system can lose the last rows, and that costs a sync per row
        // on the frame thread to prevent, which the rows are not worth.
        Statement mode = Prepare(raw, "PRAGMA journal_mode=WAL", error);
        if (!mode || sqlite3_step(mode.get()) != SQLITE_ROW) {
            if (mode) {
                error = sqlite3_errmsg(raw);
            }
            return nullptr;
        }
        if (ColumnText(mode.get(), 0) != "wal") {
            error = "the file cannot keep a write-ahead journal";
            return nullptr;
        }
        mode.reset();
        if (!Exec(raw, "PRAGMA synchronous=NORMAL", error)) {
            return nullptr;
        }
    }
    if (!Exec(raw, kSchema, error) ||
        ChangeInt(raw, "UPDATE sqlite_sequence SET seq = MAX(seq, ?) WHERE name = 'queue'",
                  IdFloor(), error) < 0) {
        return nullptr;
    }
    // Reads every column once, so a table of another shape fails here.
    if (!Prepare(raw, "SELECT id, table_name, data, force, time FROM queue LIMIT 1", error)) {
        return nullptr;
    }
    return db;
}

bool ValidTableName(const std::string& name) {
    return !name.empty() && name.size() <= 64 && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    });
}

std::string Dump(const json& value) {
    // Text that is no UTF-8 cannot travel in JSON; its bad bytes become U+FFFD
    // rather than costing the whole batch.
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

int64_t QueueLimit() {
    int64_t limit = DesktopReportLimits::kQueueLimit;
    const int32_t lower =
        engine::SettingsStore::Instance().GetInt(DesktopReportKeys::kQueueLimitSetting, 0);
    if (lower > 0) {
        limit = std::min<int64_t>(limit, lower);
    }
    return limit;
}

// The ids an answer of 200 acknowledges; none when the answer is not one.
std::optional<std::vector<int64_t>> StoredIds(const std::string& body) {
    const json doc = json::parse(body, nullptr, false);
    if (!doc.is_object()) {
        return std::nullopt;
    }
    const auto ret = doc.find("ret");
    const auto data = doc.find("data");
    if (ret == doc.end() || !ret->is_number_integer() || ret->get<int64_t>() != 0 ||
        data == doc.end() || !data->is_object()) {
        return std::nullopt;
    }
    const auto stored = data->find("stored");
    if (stored == data->end() || !stored->is_array()) {
        return std::nullopt;
    }
    std::vector<int64_t> ids;
    for (const auto& id : *stored) {
        if (!id.is_number_integer()) {
            return std::nullopt;
        }
        ids.push_back(id.get<int64_t>());
    }
    return ids;
}

}  // namespace

struct DesktopReportHelper::Impl : std::enable_shared_from_this<Impl> {
    mutable std::mutex mutex;
    Db db;
    bool inMemory = false;
    int64_t count = 0;

    // When to send.
    bool started = false;
    double now = 0;
    double lastSend = 0;
    bool forcePending = false;
    bool moreWaiting = false;  // the last acknowledged batch was full
    int failures = 0;
    double retryAt = 0;
    bool warnedNoHost = false;

    // The batch in flight.
    std::shared_ptr<engine::WebRequest> request;
    uint64_t generation = 0;
    std::set<int64_t> sentIds;
    int64_t sentDropped = 0;
    bool sentFull = false;
    // Rows of the batch in flight the bound dropped meanwhile: counted as
    // dropped, yet the services may still acknowledge them.
    std::set<int64_t> trimmedInFlight;
    bool lastAcknowledged = false;

    // Called with the lock held.
    void Open() {
        const fs::path path =
            engine::Resources::Instance().DataDir() / DesktopReportKeys::kQueueFile;
        std::error_code ec;
        fs::create_directories(path.parent_path(), ec);
        std::string error;
        db = OpenQueue(path.string(), error);
        if (!db) {
            GoToMemory(path.string() + ": " + error);
            return;
        }
        std::string ignored;
        count = QueryInt(db.get(), "SELECT COUNT(*) FROM queue", ignored).value_or(0);
        // Rows of an earlier run that asked to go at once still do.
        forcePending =
            QueryInt(db.get(), "SELECT EXISTS (SELECT 1 FROM queue WHERE force != 0)", ignored)
                .value_or(0) != 0;
    }

    // The file cannot serve: this run keeps its rows in memory, and says so
    // once. Rows already in the file stay there for a later start.
    void GoToMemory(const std::string& why) {
        KLog::Error(kTag, "the analytics queue cannot use {0}; rows stay in memory for this run",
                    why);
        std::string error;
        db = OpenQueue("", error);
        inMemory = true;
        count = 0;
        if (!db) {
            KLog::Error(kTag, "no analytics queue at all: {0}", error);
        }
    }

    // One row in one transaction, with the oldest rows past the bound gone.
    bool Insert(const std::string& table, const std::string& data, bool force, int64_t time,
                int64_t limit, std::string& error) {
        sqlite3* d = db.get();
        if (!Exec(d, "BEGIN IMMEDIATE", error)) {
            return false;
        }
        auto fail = [&] {
            std::string ignored;
            Exec(d, "ROLLBACK", ignored);
            return false;
        };
        Statement insert = Prepare(
            d, "INSERT INTO queue (table_name, data, force, time) VALUES (?, ?, ?, ?)", error);
        if (!insert) {
            return fail();
        }
        BindText(insert.get(), 1, table);
        BindText(insert.get(), 2, data);
        sqlite3_bind_int(insert.get(), 3, force ? 1 : 0);
        sqlite3_bind_int64(insert.get(), 4, time);
        if (sqlite3_step(insert.get()) != SQLITE_DONE) {
            error = sqlite3_errmsg(d);
            return fail();
        }
        int64_t trimmed = 0;
        const int64_t over = count + 1 - limit;
        std::optional<int64_t> cutoff;
        if (over > 0) {
            cutoff =
                QueryInt(d, "SELECT id FROM queue ORDER BY id LIMIT 1 OFFSET ?", error, over - 1);
            if (!cutoff) {
                return fail();
            }
            trimmed = ChangeInt(d, "DELETE FROM queue WHERE id <= ?", *cutoff, error);
            if (trimmed < 0 ||
                ChangeInt(d, "UPDATE meta SET value = value + ? WHERE key = 'dropped'", trimmed,
                          error) < 0) {
                return fail();
            }
        }
        if (!Exec(d, "COMMIT", error)) {
            return fail();
        }
        count += 1 - trimmed;
        if (cutoff) {
            for (int64_t id : sentIds) {
                if (id <= *cutoff) {
                    trimmedInFlight.insert(id);
                }
            }
        }
        return true;
    }

    void AddDropped(int64_t rows) {
        std::string error;
        if (ChangeInt(db.get(), "UPDATE meta SET value = value + ? WHERE key = 'dropped'", rows,
                      error) < 0) {
            KLog::Warning(kTag, "cannot count dropped rows: {0}", error);
        }
    }

    int64_t Dropped() const {
        if (!db) {
            return 0;
        }
        std::string ignored;
        return QueryInt(db.get(), "SELECT value FROM meta WHERE key = 'dropped'", ignored)
            .value_or(0);
    }

    // Called with the lock held. False when nothing could be sent.
    bool StartSend() {
        if (!db || count == 0) {
            return false;
        }
        const std::string host = Deployment::Get().report_host;
        if (host.empty()) {
            if (!warnedNoHost) {
                KLog::Warning(kTag, "no report host is set; analytics rows wait in the queue");
                warnedNoHost = true;
            }
            lastSend = now;
            return false;
        }
        std::string error;
        Statement select = Prepare(
            db.get(), "SELECT id, table_name, data, force, time FROM queue ORDER BY id LIMIT ?",
            error);
        if (!select) {
            KLog::Warning(kTag, "cannot read the analytics queue: {0}", error);
            return false;
        }
        sqlite3_bind_int(select.get(), 1, DesktopReportLimits::kBatchRows);
        const int64_t dropped = Dropped();
        const std::string head = "{\"device_id\":" + Dump(DesktopDeviceId()) +
                                 ",\"app_version\":" + Dump(ORU_VERSION) +
                                 ",\"dropped\":" + std::to_string(dropped) + ",\"rows\":[";
        const std::string tail = "]}";
        std::string body = head;
        std::set<int64_t> ids;
        bool full = false;
        int rc = SQLITE_ROW;
        while ((rc = sqlite3_step(select.get())) == SQLITE_ROW) {
            const json row = {{"id", sqlite3_column_int64(select.get(), 0)},
                              {"table", ColumnText(select.get(), 1)},
                              {"data", ColumnText(select.get(), 2)},
                              {"force", sqlite3_column_int(select.get(), 3) != 0},
                              {"time", sqlite3_column_int64(select.get(), 4)}};
            const std::string text = Dump(row);
            if (!ids.empty() &&
                body.size() + 1 + text.size() + tail.size() > DesktopReportLimits::kBatchBytes) {
                full = true;
                break;
            }
            if (!ids.empty()) {
                body += ',';
            }
            body += text;
            ids.insert(row["id"].get<int64_t>());
        }
        if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
            KLog::Warning(kTag, "cannot read the analytics queue: {0}", sqlite3_errmsg(db.get()));
            return false;
        }
        if (ids.empty()) {
            return false;
        }
        body += tail;
        full = full || static_cast<int>(ids.size()) == DesktopReportLimits::kBatchRows;

        request = engine::WebRequest::Post(host + DesktopReportKeys::kUploadPath, std::move(body),
                                           "application/json");
        request->SetTimeout(DesktopReportLimits::kRequestTimeout);
        const uint64_t mine = ++generation;
        request->OnComplete([weak = weak_from_this(), mine](engine::WebRequest& done) {
            if (auto self = weak.lock()) {
                self->Complete(mine, done);
            }
        });
        sentIds = std::move(ids);
        sentDropped = dropped;
        sentFull = full;
        trimmedInFlight.clear();
        lastSend = now;
        forcePending = false;
        moreWaiting = false;
        engine::WebClient::Instance().Send(request);
        return true;
    }

    void ClearInFlight() {
        request.reset();
        sentIds.clear();
        trimmedInFlight.clear();
        sentDropped = 0;
    }

    // The batch's answer, on the main thread.
    void Complete(uint64_t mine, engine::WebRequest& done) {
        std::lock_guard lock(mutex);
        if (mine != generation || !request) {
            return;
        }
        if (engine::Engine::Exists()) {
            now = engine::Engine::Get().Time();
        }
        lastAcknowledged = false;
        const long status = done.Status();
        std::optional<std::vector<int64_t>> stored;
        if (done.Result() == engine::WebResult::Success && status == 200) {
            stored = StoredIds(done.Body());
        }
        if (stored) {
            Acknowledge(*stored);
        } else if (status == 400 && done.Result() == engine::WebResult::ProtocolError) {
            Refused(done.Body());
        } else {
            ++failures;
            const double wait = std::min(
                DesktopReportLimits::kFirstRetry * std::pow(2.0, std::min(failures - 1, 16)),
                DesktopReportLimits::kLongestRetry);
            retryAt = now + wait;
            KLog::Info(kTag, "a batch of {0} analytics rows was not taken ({1}); next try in {2} s",
                       sentIds.size(),
                       status > 0 ? "status " + std::to_string(status) : done.ErrorMessage(), wait);
        }
        ClearInFlight();
    }

    void Acknowledge(const std::vector<int64_t>& stored) {
        failures = 0;
        lastAcknowledged = true;
        sqlite3* d = db.get();
        std::string error;
        if (!Exec(d, "BEGIN IMMEDIATE", error)) {
            KLog::Warning(kTag, "cannot remove acknowledged rows: {0}", error);
            return;
        }
        int64_t removed = 0;
        int64_t reachedAfterAll = 0;
        bool ok = true;
        for (int64_t id : stored) {
            // Only what this batch carried: an id the answer adds on its own
            // could be a row that has not gone out yet.
            if (!sentIds.contains(id)) {
                continue;
            }
            if (trimmedInFlight.contains(id)) {
                ++reachedAfterAll;
                continue;
            }
            const int64_t changed = ChangeInt(d, "DELETE FROM queue WHERE id = ?", id, error);
            if (changed < 0) {
                ok = false;
                break;
            }
            removed += changed;
        }
        // The count that went with the batch has arrived; what was dropped
        // meanwhile goes with the next one.
        ok = ok && ChangeInt(d, "UPDATE meta SET value = MAX(0, value - ?) WHERE key = 'dropped'",
                             sentDropped + reachedAfterAll, error) >= 0;
        if (!ok || !Exec(d, "COMMIT", error)) {
            std::string ignored;
            Exec(d, "ROLLBACK", ignored);
            KLog::Warning(kTag, "cannot remove acknowledged rows: {0}", error);
            return;
        }
        count -= removed;
        moreWaiting = sentFull && count > 0;
    }

    // A 400 says the batch itself is wrong, so sending it again can only be
    // refused again, and every later row would queue behind it for ever. The
    // rows go, counted as dropped so that the loss shows at the services.
    void Refused(const std::string& body) {
        failures = 0;
        const json doc = json::parse(body, nullptr, false);
        const std::string why = doc.is_object() && doc.contains("msg") && doc["msg"].is_string()
                                    ? doc["msg"].get<std::string>()
                                    : body.substr(0, 200);
        KLog::Error(kTag, "the report host refused a batch of {0} analytics rows: {1}",
                    sentIds.size(), why);
        int64_t removed = 0;
        std::string error;
        for (int64_t id : sentIds) {
            if (trimmedInFlight.contains(id)) {
                continue;
            }
            const int64_t changed =
                ChangeInt(db.get(), "DELETE FROM queue WHERE id = ?", id, error);
            removed += std::max<int64_t>(changed, 0);
        }
        count -= removed;
        AddDropped(removed);
        moreWaiting = count > 0 && sentFull;
    }

    // Called with the lock held: a batch the web client ended without its
    // answer (its client went with its engine) is no longer in flight.
    void ForgetEndedRequest() {
        if (request && request->IsDone()) {
            ++generation;
            ClearInFlight();
        }
    }
};

DesktopReportHelper::DesktopReportHelper() : _impl(std::make_shared<Impl>()) {
    std::lock_guard lock(_impl->mutex);
    _impl->Open();
}

DesktopReportHelper::~DesktopReportHelper() {
    std::lock_guard lock(_impl->mutex);
    if (_impl->request && !_impl->request->IsDone()) {
        _impl->request->Abort();
    }
    ++_impl->generation;
}

namespace {

std::mutex& HolderMutex() {
    static std::mutex mutex;
    return mutex;
}

std::unique_ptr<DesktopReportHelper>& Holder() {
    static std::unique_ptr<DesktopReportHelper> helper;
    return helper;
}

}  // namespace

DesktopReportHelper& DesktopReportHelper::Get() {
    std::lock_guard lock(HolderMutex());
    auto& helper = Holder();
    if (!helper) {
        helper = std::make_unique<DesktopReportHelper>();
    }
    return *helper;
}

void DesktopReportHelper::ResetForTests() {
    std::lock_guard lock(HolderMutex());
    Holder().reset();
}

bool DesktopReportHelper::report(const std::string& tableName, const std::string& data,
                                 bool isForce) {
    const int64_t time = engine::WallClock::NowMillis();
    const int64_t limit = QueueLimit();
    std::lock_guard lock(_impl->mutex);
    Impl& d = *_impl;
    if (!ValidTableName(tableName) || data.size() > DesktopReportLimits::kDataBytes) {
        KLog::Error(kTag, "an analytics row of table \"{0}\" ({1} bytes) cannot be sent; dropped",
                    tableName.substr(0, 80), data.size());
        if (d.db) {
            d.AddDropped(1);
        }
        return false;
    }
    if (!d.db) {
        return false;
    }
    std::string error;
    if (!d.Insert(tableName, data, isForce, time, limit, error)) {
        if (d.inMemory) {
            KLog::Error(kTag, "cannot queue an analytics row: {0}", error);
            return false;
        }
        // The request in flight belongs to the file's rows; their answer
        // must not touch the new queue.
        ++d.generation;
        d.ClearInFlight();
        d.GoToMemory(DesktopReportKeys::kQueueFile + std::string(": ") + error);
        if (!d.db || !d.Insert(tableName, data, isForce, time, limit, error)) {
            return false;
        }
    }
    d.forcePending = d.forcePending || isForce;
    return true;
}

void DesktopReportHelper::Step(double now) {
    // A recorded run's requests are answered by their order when replayed,
    // and when a batch goes depends on answers a replay cannot reproduce
    // (the host's, its timing): such runs keep their rows queued, as their
    // close does.
    if (engine::RunLog::Instance().Mode() != engine::RunLogMode::Off) {
        return;
    }
    std::lock_guard lock(_impl->mutex);
    Impl& d = *_impl;
    d.now = now;
    if (!d.started) {
        d.started = true;
        d.lastSend = now;
    }
    d.ForgetEndedRequest();
    if (d.request || d.count == 0) {
        return;
    }
    // A failure's wait holds for forced rows too: they would otherwise knock
    // on a host that is down at every report.
    const bool due = d.failures > 0 ? now >= d.retryAt
                                    : d.forcePending || d.moreWaiting ||
                                          now - d.lastSend >= DesktopReportLimits::kSendInterval;
    if (due) {
        d.StartSend();
    }
}

void DesktopReportHelper::Flush(std::chrono::milliseconds deadline) {
    using Clock = std::chrono::steady_clock;
    const auto end = Clock::now() + deadline;
    bool sendMore = true;
    while (Clock::now() < end) {
        {
            std::lock_guard lock(_impl->mutex);
            _impl->ForgetEndedRequest();
            if (!_impl->request) {
                if (!sendMore || !_impl->StartSend()) {
                    return;
                }
                sendMore = false;
            }
        }
        engine::WebClient::Instance().Pump();
        {
            std::lock_guard lock(_impl->mutex);
            _impl->ForgetEndedRequest();
            if (!_impl->request) {
                // The next batch only after an acknowledged one: a host that
                // failed once will not do better in the time that is left.
                sendMore = _impl->lastAcknowledged && _impl->count > 0;
                continue;
            }
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
        engine::WebClient::Instance().WaitForActivity(
            static_cast<int>(std::clamp<int64_t>(left.count(), 1, 50)));
    }
    std::shared_ptr<engine::WebRequest> late;
    {
        std::lock_guard lock(_impl->mutex);
        late = _impl->request;
        ++_impl->generation;
        _impl->ClearInFlight();
    }
    if (late && !late->IsDone()) {
        late->Abort();
        engine::WebClient::Instance().Pump();
    }
}

void DesktopReportHelper::AbandonInFlight() {
    std::shared_ptr<engine::WebRequest> late;
    {
        std::lock_guard lock(_impl->mutex);
        late = _impl->request;
        ++_impl->generation;
        _impl->ClearInFlight();
    }
    if (late && !late->IsDone()) {
        late->Abort();
    }
}

std::vector<QueuedReportRow> DesktopReportHelper::QueuedRows() const {
    std::lock_guard lock(_impl->mutex);
    std::vector<QueuedReportRow> rows;
    if (!_impl->db) {
        return rows;
    }
    std::string error;
    Statement select = Prepare(
        _impl->db.get(), "SELECT id, table_name, data, force, time FROM queue ORDER BY id", error);
    while (select && sqlite3_step(select.get()) == SQLITE_ROW) {
        rows.push_back({sqlite3_column_int64(select.get(), 0), ColumnText(select.get(), 1),
                        ColumnText(select.get(), 2), sqlite3_column_int(select.get(), 3) != 0,
                        sqlite3_column_int64(select.get(), 4)});
    }
    return rows;
}

int64_t DesktopReportHelper::QueuedCount() const {
    std::lock_guard lock(_impl->mutex);
    return _impl->count;
}

int64_t DesktopReportHelper::DroppedCount() const {
    std::lock_guard lock(_impl->mutex);
    return _impl->Dropped();
}

bool DesktopReportHelper::InMemory() const {
    std::lock_guard lock(_impl->mutex);
    return _impl->inMemory;
}

bool DesktopReportHelper::Sending() const {
    std::lock_guard lock(_impl->mutex);
    return _impl->request != nullptr;
}

namespace {

// Which registration's frame hook is the live one: a hook left in an engine
// by an earlier registration does nothing.
std::atomic<uint64_t>& HookGeneration() {
    static std::atomic<uint64_t> generation{0};
    return generation;
}

}  // namespace

void RegisterDesktopReportHelper() {
    engine::Bridge::Instance()
        .Define(DesktopReportKeys::kClassName)
        .StaticMethod("report", [](const engine::JArgs& args) -> engine::JValue {
            auto arg = [&args](size_t i) { return i < args.size() ? args[i] : engine::JValue{}; };
            DesktopReportHelper::Get().report(engine::JAs<std::string>(arg(0)),
                                              engine::JAs<std::string>(arg(1)),
                                              engine::JAs<bool>(arg(2)));
            return {};
        });
    // Opened now, so that rows an earlier run left are sent without waiting
    // for this run's first report.
    DesktopReportHelper::Get().AbandonInFlight();
    const uint64_t mine = ++HookGeneration();
    engine::Engine::Get().AddHook(engine::FramePhase::Update, [mine] {
        if (HookGeneration() == mine) {
            DesktopReportHelper::Get().Step(engine::Engine::Get().Time());
        }
    });
}

void FlushDesktopReports() {
    if (engine::RunLog::Instance().Mode() != engine::RunLogMode::Off) {
        return;
    }
    {
        // Only a queue this run opened: a start that never got that far (a
        // second copy on a data folder in use) leaves the file alone.
        std::lock_guard lock(HolderMutex());
        if (!Holder()) {
            return;
        }
    }
    DesktopReportHelper::Get().Flush(DesktopReportLimits::kCloseDeadline);
}

}  // namespace oru
