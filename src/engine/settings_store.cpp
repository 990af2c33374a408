#include "engine/settings_store.h"

#include <sqlite3.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>
#include <variant>

#include "engine/log.h"
#include "engine/salvage.h"

namespace engine {

namespace {

constexpr std::string_view kTag = "SettingsStore";
constexpr const char* kMemoryPath = ":memory:";

struct DbCloser {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct StmtFinalizer {
    void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};
using DbPtr = std::unique_ptr<sqlite3, DbCloser>;
using StmtPtr = std::unique_ptr<sqlite3_stmt, StmtFinalizer>;

// Index order matches SettingsStore::Kind.
using Value = std::variant<int32_t, float, std::string>;

// Why a connection attempt failed. `badFile` means the file itself is not a
// usable store (as opposed to the environment: missing folder, permissions,
// another process holding a lock), so moving it aside and starting over helps.
struct OpenFailure {
    std::string message;
    bool badFile = false;
    int code = SQLITE_OK;
};

bool IsBadFileCode(int rc) {
    const int primary = rc & 0xff;
    return primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT;
}

OpenFailure Failure(sqlite3* db, int rc, const std::string& what) {
    const char* detail = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    return OpenFailure{what + ": " + detail, IsBadFileCode(rc), rc};
}

// SQLite turns NaN into NULL and -0.0 into 0.0. The cache holds the value as
// it will read back after a reopen, so both paths agree.
float Normalize(float value) {
    if (std::isnan(value)) {
        return std::numeric_limits<float>::quiet_NaN();
    }
    if (value == 0.0f) {
        return 0.0f;
    }
    return value;
}

void BindKey(sqlite3_stmt* stmt, int index, const std::string& key) {
    sqlite3_bind_text(stmt, index, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
}

std::string ColumnText(sqlite3_stmt* stmt, int column) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
    const int bytes = sqlite3_column_bytes(stmt, column);
    return text ? std::string(text, static_cast<size_t>(bytes)) : std::string();
}

bool Exec(sqlite3* db, const char* sql, OpenFailure& failure) {
    char* message = nullptr;
    const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &message);
    if (rc == SQLITE_OK) {
        return true;
    }
    failure = OpenFailure{std::string(sql) + ": " + (message ? message : sqlite3_errstr(rc)),
                          IsBadFileCode(rc), rc};
    sqlite3_free(message);
    return false;
}

StmtPtr Prepare(sqlite3* db, const char* sql, OpenFailure& failure) {
    sqlite3_stmt* raw = nullptr;
    const int rc = sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &raw, nullptr);
    StmtPtr stmt(raw);
    if (rc != SQLITE_OK) {
        failure = Failure(db, rc, std::string("preparing '") + sql + "'");
        return nullptr;
    }
    return stmt;
}

// Runs a pragma that answers with one text row and returns that text.
bool QueryText(sqlite3* db, const char* sql, std::string& out, OpenFailure& failure) {
    StmtPtr stmt = Prepare(db, sql, failure);
    if (!stmt) {
        return false;
    }
    const int rc = sqlite3_step(stmt.get());
    if (rc != SQLITE_ROW) {
        failure = Failure(db, rc, sql);
        return false;
    }
    out = ColumnText(stmt.get(), 0);
    return true;
}

// One row of the settings table, its columns from `first` on in the order
// key, kind, ivalue, fvalue, svalue; nullopt (logged) for a row this code
// cannot read back as one value.
std::optional<std::pair<std::string, Value>> DecodeRow(sqlite3_stmt* row, int first) {
    std::string key = ColumnText(row, first);
    const int64_t kind = sqlite3_column_int64(row, first + 1);
    switch (kind) {
        case static_cast<int64_t>(SettingsStore::Kind::Int): {
            const int64_t v = sqlite3_column_int64(row, first + 2);
            if (v < std::numeric_limits<int32_t>::min() ||
                v > std::numeric_limits<int32_t>::max()) {
                Log::Warning(kTag, "skipping '" + key + "': integer out of range");
                return std::nullopt;
            }
            return std::pair<std::string, Value>(std::move(key), static_cast<int32_t>(v));
        }
        case static_cast<int64_t>(SettingsStore::Kind::Float): {
            // NaN was stored as NULL (SQLite has no NaN).
            const float f = sqlite3_column_type(row, first + 3) == SQLITE_NULL
                                ? std::numeric_limits<float>::quiet_NaN()
                                : static_cast<float>(sqlite3_column_double(row, first + 3));
            return std::pair<std::string, Value>(std::move(key), f);
        }
        case static_cast<int64_t>(SettingsStore::Kind::Text):
            return std::pair<std::string, Value>(std::move(key), ColumnText(row, first + 4));
        default:
            Log::Warning(kTag, "skipping '" + key + "': unknown kind " + std::to_string(kind));
            return std::nullopt;
    }
}

}  // namespace

struct SettingsStore::Impl {
    std::string path;
    DbPtr db;
    // Declared after `db` so they are finalized before the connection closes.
    StmtPtr upsert;
    StmtPtr remove;
    StmtPtr removeAll;
    // Every row of the table; changed only after the matching write succeeded.
    std::map<std::string, Value> cache;

    // Runs a prepared write to completion and leaves the statement reusable.
    bool Step(sqlite3_stmt* stmt, const std::string& what) {
        const int rc = sqlite3_step(stmt);
        const bool ok = rc == SQLITE_DONE;
        if (!ok) {
            Log::Error(kTag, what + " failed in '" + path + "': " + sqlite3_errmsg(db.get()));
        }
        sqlite3_reset(stmt);
        sqlite3_clear_bindings(stmt);
        return ok;
    }

    bool Write(const std::string& key, Value value) {
        sqlite3_stmt* stmt = upsert.get();
        BindKey(stmt, 1, key);
        sqlite3_bind_int(stmt, 2, static_cast<int>(value.index()));
        if (const auto* i = std::get_if<int32_t>(&value)) {
            sqlite3_bind_int(stmt, 3, *i);
        } else if (const auto* f = std::get_if<float>(&value)) {
            if (std::isnan(*f)) {
                sqlite3_bind_null(stmt, 4);
            } else {
                sqlite3_bind_double(stmt, 4, static_cast<double>(*f));
            }
        } else {
            const auto& s = std::get<std::string>(value);
            sqlite3_bind_text(stmt, 5, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
        }
        if (!Step(stmt, "writing '" + key + "'")) {
            return false;
        }
        cache.insert_or_assign(key, std::move(value));
        return true;
    }

    template <typename T>
    const T* Find(const std::string& key) const {
        auto it = cache.find(key);
        return it == cache.end() ? nullptr : std::get_if<T>(&it->second);
    }

    static std::unique_ptr<Impl> Connect(const std::string& path, OpenFailure& failure);
    bool Load(OpenFailure& failure);
    // Copies every value the damaged store at `aside` still gives back into
    // this (fresh) store, then marks the store as rebuilt for the app to tell.
    void Salvage(const std::string& aside);
};

bool SettingsStore::Impl::Load(OpenFailure& failure) {
    StmtPtr select =
        Prepare(db.get(), "SELECT key, kind, ivalue, fvalue, svalue FROM settings", failure);
    if (!select) {
        // A plain error here means a table of our name with other columns: not
        // a store this code wrote.
        failure.badFile = failure.badFile || (failure.code & 0xff) == SQLITE_ERROR;
        return false;
    }
    int rc;
    while ((rc = sqlite3_step(select.get())) == SQLITE_ROW) {
        if (auto entry = DecodeRow(select.get(), 0)) {
            cache.insert_or_assign(std::move(entry->first), std::move(entry->second));
        }
    }
    if (rc != SQLITE_DONE) {
        failure = Failure(db.get(), rc, "reading settings");
        return false;
    }
    return true;
}

void SettingsStore::Impl::Salvage(const std::string& aside) {
    std::vector<std::pair<std::string, Value>> found;
    ScanResult scan;
    if (auto damaged = OpenForSalvage(aside)) {
        scan = ScanRows(damaged.value().get(), "settings",
                        {"key", "kind", "ivalue", "fvalue", "svalue"}, [&found](sqlite3_stmt* row) {
                            if (auto entry = DecodeRow(row, 1)) {
                                found.push_back(std::move(*entry));
                            }
                        });
    } else {
        scan.lastError = damaged.error().message;
        scan.failures = 1;
    }

    // One transaction: a few hundred keys must not cost a few hundred syncs.
    OpenFailure failure;
    bool ok = Exec(db.get(), "BEGIN IMMEDIATE", failure);
    for (auto& [key, value] : found) {
        if (!ok) {
            break;
        }
        ok = Write(key, value);
    }
    ok = ok && Write(RECOVERED_NOTICE_KEY, int32_t{1});
    ok = ok && Exec(db.get(), "COMMIT", failure);
    if (!ok) {
        Exec(db.get(), "ROLLBACK", failure);
        // The cache went ahead of a transaction that did not stay.
        cache.clear();
        OpenFailure reload;
        Load(reload);
        Log::Error(kTag, "could not keep the values read from '" + aside + "' in '" + path + "'");
        return;
    }
    std::string summary =
        "carried " + std::to_string(found.size()) + " values over from '" + aside + "'";
    if (scan.failures > 0) {
        summary += "; some could not be read (" + scan.lastError + ")";
    }
    Log::Warning(kTag, summary);
}

std::unique_ptr<SettingsStore::Impl> SettingsStore::Impl::Connect(const std::string& path,
                                                                  OpenFailure& failure) {
    auto impl = std::make_unique<Impl>();
    impl->path = path;

    sqlite3* raw = nullptr;
    const int rc =
        sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    impl->db.reset(raw);
    if (rc != SQLITE_OK) {
        failure = Failure(raw, rc, "opening");
        return nullptr;
    }
    sqlite3* db = impl->db.get();
    sqlite3_extended_result_codes(db, 1);
    if (sqlite3_db_readonly(db, "main") == 1) {
        failure = OpenFailure{"the file is read-only", false};
        return nullptr;
    }
    // Another instance of the app may be mid-write; wait briefly rather than fail.
    sqlite3_busy_timeout(db, 1000);

    // Everything that can find the file unusable runs before anything writes
    // to it, so a bad file is moved aside exactly as it was found. The full
    // check, not the quick one: an index that no longer matches its table
    // passes the quick check and then refuses the writes that touch it.
    std::string check;
    if (!QueryText(db, "PRAGMA integrity_check", check, failure)) {
        return nullptr;
    }
    if (check != "ok") {
        failure = OpenFailure{"integrity check failed: " + check, true};
        return nullptr;
    }
    std::string tables;
    if (!QueryText(db,
                   "SELECT count(*) FROM sqlite_schema WHERE type = 'table' AND name = 'settings'",
                   tables, failure)) {
        return nullptr;
    }
    const bool hasTable = tables != "0";
    if (hasTable && !impl->Load(failure)) {
        return nullptr;
    }

    std::string mode;
    if (!QueryText(db, "PRAGMA journal_mode=WAL", mode, failure)) {
        return nullptr;
    }
    if (path != kMemoryPath && mode != "wal") {
        Log::Warning(kTag, "'" + path + "' could not use WAL (journal mode " + mode + ")");
    }
    if (!Exec(db, "PRAGMA synchronous=FULL", failure)) {
        return nullptr;
    }
    if (!hasTable && !Exec(db,
                           "CREATE TABLE settings("
                           "key TEXT PRIMARY KEY, kind INTEGER NOT NULL, "
                           "ivalue INTEGER, fvalue REAL, svalue TEXT)",
                           failure)) {
        return nullptr;
    }
    impl->upsert = Prepare(db,
                           "INSERT OR REPLACE INTO settings(key, kind, ivalue, fvalue, svalue) "
                           "VALUES(?1, ?2, ?3, ?4, ?5)",
                           failure);
    impl->remove = Prepare(db, "DELETE FROM settings WHERE key = ?1", failure);
    impl->removeAll = Prepare(db, "DELETE FROM settings", failure);
    if (!impl->upsert || !impl->remove || !impl->removeAll) {
        return nullptr;
    }
    return impl;
}

namespace {

struct Holder {
    std::mutex mutex;
    std::unique_ptr<SettingsStore> store;
};

Holder& TheHolder() {
    static Holder holder;
    return holder;
}

}  // namespace

SettingsStore::SettingsStore(std::unique_ptr<Impl> impl) : _impl(std::move(impl)) {}

SettingsStore::~SettingsStore() = default;

ErrorOr<std::unique_ptr<SettingsStore>> SettingsStore::Open(const std::string& path) {
    OpenFailure failure;
    auto impl = Impl::Connect(path, failure);
    std::string aside;
    if (!impl && failure.badFile && path != kMemoryPath) {
        // The journal files go along: a fresh store must not replay them, and
        // the damaged set stays whole for reading what it still holds.
        auto moved = MoveAside(path, "corrupt", {"-wal", "-shm"});
        if (!moved) {
            Log::Error(kTag, moved.error().message);
            return Error{moved.error().message};
        }
        aside = moved.value();
        Log::Error(kTag, "'" + path + "' is not a readable store (" + failure.message +
                             "); moved it to '" + aside + "' and starting over with what it holds");
        failure = OpenFailure{};
        impl = Impl::Connect(path, failure);
    }
    if (!impl) {
        std::string message = "cannot open '" + path + "': " + failure.message;
        Log::Error(kTag, message);
        return Error{std::move(message)};
    }
    if (!aside.empty()) {
        impl->Salvage(aside);
    }
    return std::unique_ptr<SettingsStore>(new SettingsStore(std::move(impl)));
}

SettingsStore& SettingsStore::Instance() {
    Holder& holder = TheHolder();
    bool created = false;
    SettingsStore* store = nullptr;
    {
        std::lock_guard lock(holder.mutex);
        if (!holder.store) {
            auto opened = Open(kMemoryPath);
            if (!opened) {
                // Only an out-of-memory condition gets here; nothing sensible remains.
                Log::Error(kTag, "no in-memory store: " + opened.error().message);
                std::abort();
            }
            holder.store = std::move(opened).value();
            created = true;
        }
        store = holder.store.get();
    }
    // Logged outside the lock so a sink that reads settings cannot deadlock.
    if (created) {
        Log::Warning(kTag, "no store installed; settings live in memory and will be lost");
    }
    return *store;
}

void SettingsStore::Install(std::unique_ptr<SettingsStore> store) {
    Holder& holder = TheHolder();
    std::unique_ptr<SettingsStore> previous;
    {
        std::lock_guard lock(holder.mutex);
        previous = std::exchange(holder.store, std::move(store));
    }
}

void SettingsStore::ResetForTests() {
    Install(nullptr);
}

int32_t SettingsStore::GetInt(const std::string& key, int32_t defaultValue) const {
    const auto* v = _impl->Find<int32_t>(key);
    return v ? *v : defaultValue;
}

float SettingsStore::GetFloat(const std::string& key, float defaultValue) const {
    const auto* v = _impl->Find<float>(key);
    return v ? *v : defaultValue;
}

std::string SettingsStore::GetString(const std::string& key,
                                     const std::string& defaultValue) const {
    const auto* v = _impl->Find<std::string>(key);
    return v ? *v : defaultValue;
}

bool SettingsStore::SetInt(const std::string& key, int32_t value) {
    return _impl->Write(key, value);
}

bool SettingsStore::SetFloat(const std::string& key, float value) {
    return _impl->Write(key, Normalize(value));
}

bool SettingsStore::SetString(const std::string& key, const std::string& value) {
    return _impl->Write(key, value);
}

bool SettingsStore::HasKey(const std::string& key) const {
    return _impl->cache.contains(key);
}

bool SettingsStore::DeleteKey(const std::string& key) {
    sqlite3_stmt* stmt = _impl->remove.get();
    BindKey(stmt, 1, key);
    if (!_impl->Step(stmt, "deleting '" + key + "'")) {
        return false;
    }
    _impl->cache.erase(key);
    return true;
}

bool SettingsStore::DeleteAll() {
    if (!_impl->Step(_impl->removeAll.get(), "deleting all keys")) {
        return false;
    }
    _impl->cache.clear();
    return true;
}

std::vector<std::string> SettingsStore::Keys() const {
    std::vector<std::string> keys;
    keys.reserve(_impl->cache.size());
    for (const auto& [key, value] : _impl->cache) {
        keys.push_back(key);
    }
    return keys;
}

nlohmann::json SettingsStore::ToJson() const {
    nlohmann::json out = nlohmann::json::object();
    for (const auto& [key, value] : _impl->cache) {
        // Captured by name: clang before 16 cannot capture a structured binding.
        std::visit([&out, &name = key](const auto& v) { out[name] = v; }, value);
    }
    return out;
}

const std::string& SettingsStore::Path() const {
    return _impl->path;
}

}  // namespace engine
