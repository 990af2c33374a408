/*
 * Keeps alarm and reminder records in one SQLite table, with their clock and media parts as JSON
 * text. Open comes first, since the other methods share its connection in _db. Calls with
 * parameters prepare a statement, bind by position and leave its release to a local Statement;
 * fixed SQL goes through Exec. All turns rows back into records, so a changed column has to be
 * changed in the table, Put and All together.
 */
#include "store.h"

#include <sqlite3.h>

#include <string>

namespace alarmd {

namespace {

struct StatementFinalizer {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

}  // namespace

// sqlite3_close refuses a connection with unfinalized statements, so the methods keep theirs in
// locals that are gone before _db is.
void Store::Closer::operator()(sqlite3* db) const {
    sqlite3_close(db);
}

Store::Store() = default;
Store::~Store() = default;

// Reads the code and text of the latest call on the connection, so it has to run straight after
// the failing one. In a return statement it is evaluated before the local Statement is finalized.
engine::Error Store::Failure(const char* what) {
    return engine::Error{sqlite3_errcode(_db.get()),
                         std::string(what) + ": " + sqlite3_errmsg(_db.get())};
}

engine::ErrorOr<void> Store::Exec(const char* sql) {
    char* message = nullptr;
    if (sqlite3_exec(_db.get(), sql, nullptr, nullptr, &message) != SQLITE_OK) {
        std::string text = message ? message : "unknown error";
        sqlite3_free(message);
        return engine::Error{text};
    }
    return {};
}

engine::ErrorOr<void> Store::Open(const std::filesystem::path& file) {
    sqlite3* raw = nullptr;
    const int rc =
        sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    // SQLite can hand back a handle even when opening fails. Owning it before the check gets it
    // closed and still lets sqlite3_errmsg read it.
    _db.reset(raw);
    if (rc != SQLITE_OK) {
        return engine::Error{rc, "cannot open " + file.string() + ": " +
                                     (raw ? sqlite3_errmsg(raw) : "out of memory")};
    }
    sqlite3_busy_timeout(_db.get(), 2000);
    // FULL in WAL mode syncs the log at every commit, so an acknowledged save
    // survives a kill or a power cut.
    TRY(Exec("PRAGMA journal_mode=WAL"));
    TRY(Exec("PRAGMA synchronous=FULL"));
    TRY(
        Exec("CREATE TABLE IF NOT EXISTS records ("
             " kind INTEGER NOT NULL,"
             " create_date INTEGER NOT NULL,"
             " info TEXT NOT NULL,"
             " media TEXT NOT NULL,"
             " reference INTEGER NOT NULL,"
             " fired INTEGER NOT NULL DEFAULT 0,"
             " PRIMARY KEY (kind, create_date))"));
    return {};
}

// Commits on its own when called alone and joins the open transaction when ReplaceAlarm calls it.
// Replacing a row overwrites its reference and fired as well.
engine::ErrorOr<void> Store::Put(Kind kind, const ScheduledRecord& record) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(_db.get(),
                           "INSERT OR REPLACE INTO records"
                           " (kind, create_date, info, media, reference, fired)"
                           " VALUES (?, ?, ?, ?, ?, ?)",
                           -1, &raw, nullptr) != SQLITE_OK) {
        return Failure("cannot prepare the save");
    }
    Statement statement(raw);
    const std::string info = ToJson(record.info);
    const std::string media = ToJson(record.media);
    sqlite3_bind_int(raw, 1, static_cast<int>(kind));
    sqlite3_bind_int64(raw, 2, record.info.createDate);
    sqlite3_bind_text(raw, 3, info.c_str(), static_cast<int>(info.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(raw, 4, media.c_str(), static_cast<int>(media.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int64(raw, 5, record.reference);
    sqlite3_bind_int(raw, 6, record.fired ? 1 : 0);
    if (sqlite3_step(raw) != SQLITE_DONE) {
        return Failure("cannot save the record");
    }
    return {};
}

engine::ErrorOr<void> Store::ReplaceAlarm(const ScheduledRecord& record) {
    // Takes the write lock up front, so a busy database fails here, before the old alarm is
    // deleted.
    TRY(Exec("BEGIN IMMEDIATE"));
    auto cleared = Exec("DELETE FROM records WHERE kind = 1");
    // Put alone would leave an alarm with another create_date standing: with 100 stored and 200
    // saved, both keys would exist. A failed delete skips Put and carries its error to the
    // rollback.
    auto put = cleared ? Put(Kind::kAlarm, record) : cleared;
    if (!put) {
        (void)Exec("ROLLBACK");
        return put;
    }
    return Exec("COMMIT");
}

engine::ErrorOr<bool> Store::Remove(Kind kind, int64_t createDate) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(_db.get(), "DELETE FROM records WHERE kind = ? AND create_date = ?", -1,
                           &raw, nullptr) != SQLITE_OK) {
        return Failure("cannot prepare the delete");
    }
    Statement statement(raw);
    sqlite3_bind_int(raw, 1, static_cast<int>(kind));
    sqlite3_bind_int64(raw, 2, createDate);
    if (sqlite3_step(raw) != SQLITE_DONE) {
        return Failure("cannot delete the record");
    }
    // The WHERE names the full primary key, so the count is 0 or 1; a missing row gives false, not
    // an error.
    return sqlite3_changes(_db.get()) > 0;
}

engine::ErrorOr<void> Store::SetRingState(Kind kind, int64_t createDate, int64_t reference,
                                          bool fired) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(_db.get(),
                           "UPDATE records SET reference = ?, fired = ?"
                           " WHERE kind = ? AND create_date = ?",
                           -1, &raw, nullptr) != SQLITE_OK) {
        return Failure("cannot prepare the ring update");
    }
    Statement statement(raw);
    // The placeholders follow the SQL, not the parameter list: new values first, then the key.
    sqlite3_bind_int64(raw, 1, reference);
    sqlite3_bind_int(raw, 2, fired ? 1 : 0);
    sqlite3_bind_int(raw, 3, static_cast<int>(kind));
    sqlite3_bind_int64(raw, 4, createDate);
    if (sqlite3_step(raw) != SQLITE_DONE) {
        return Failure("cannot keep the ring");
    }
    return {};
}

engine::ErrorOr<std::vector<StoredRecord>> Store::All() {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(_db.get(),
                           "SELECT kind, info, media, reference, fired FROM records"
                           " ORDER BY kind, create_date",
                           -1, &raw, nullptr) != SQLITE_OK) {
        return Failure("cannot prepare the listing");
    }
    Statement statement(raw);
    std::vector<StoredRecord> records;
    int rc;
    while ((rc = sqlite3_step(raw)) == SQLITE_ROW) {
        // The bytes belong to SQLite and last until the next step at most, so they are copied; a
        // NULL column becomes an empty text.
        auto text = [raw](int column) {
            const auto* bytes = sqlite3_column_text(raw, column);
            return std::string(bytes ? reinterpret_cast<const char*>(bytes) : "");
        };
        auto info = ParseClockInfo(text(1));
        auto media = ParseMediaInfo(text(2));
        if (!info || !media) {
            continue;
        }
        StoredRecord stored;
        stored.kind = sqlite3_column_int(raw, 0) == 1 ? Kind::kAlarm : Kind::kRemind;
        stored.record.info = std::move(info.value());
        stored.record.media = std::move(media.value());
        stored.record.reference = sqlite3_column_int64(raw, 3);
        stored.record.fired = sqlite3_column_int(raw, 4) != 0;
        records.push_back(std::move(stored));
    }
    // The loop also ends on an error, and then the rows gathered so far are dropped instead of
    // passing for the full list.
    if (rc != SQLITE_DONE) {
        return Failure("cannot list the records");
    }
    return records;
}

}  // namespace alarmd
