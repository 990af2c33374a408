/*
 * Runs SQL against one SQLite file and returns results as values held in memory. A database name
 * must be set first, as CreateDatabase and ConnectToDefaultDatabase do. A statement then takes one
 * path: CheckFile confirms that the file is there, Run opens the connection if needed, binds,
 * steps and copies the rows, and AfterStatement closes the connection again in ClosePerStatement
 * mode. Since the rows are copied out, a DBReader stays usable after that. Failures go through
 * Report to the log and the error listener, and the caller gets -1, false or an empty optional.
 */
#include "storage/sqlite_db.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <stdexcept>
#include <system_error>

#include "engine/log.h"
#include "engine/resources.h"
#include "engine/salvage.h"
#include "engine/stack_trace.h"
#include "engine/text.h"

namespace oru {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTag = "SQLiteDB";

// Semicolons count as space, so what follows the statement in "DELETE FROM t;" reads as the end of
// the text. SQL comments do not count; Run meets them as a null statement.
bool OnlySpace(const char* begin, const char* end) {
    for (const char* c = begin; c < end; ++c) {
        if (*c != ' ' && *c != '\t' && *c != '\r' && *c != '\n' && *c != ';') {
            return false;
        }
    }
    return true;
}

// Takes the whole text or nothing: "42" gives 42, while "42x", " 42", "+42", an empty text and a
// number too large for N give zero. from_chars does not depend on the locale.
template <typename N>
N ParseNumber(const std::string& text) {
    N value{};
    const char* begin = text.data();
    const char* end = begin + text.size();
    auto [ptr, ec] = std::from_chars(begin, end, value);
    if (ec != std::errc() || ptr != end || text.empty()) {
        return N{};
    }
    return value;
}

// Integers straight from the stored integer when it has one: its decimal
// text would parse to the same number, or not at all when out of range.
template <typename N>
N IntegerOf(const DBValue& value) {
    if (const auto* i = std::get_if<int64_t>(&value)) {
        // Out of range gives zero, not a wrapped number: 70000 read as int16_t is 0, where a plain
        // cast would give 4464.
        if (*i < std::numeric_limits<N>::min() || *i > std::numeric_limits<N>::max()) {
            return N{};
        }
        return static_cast<N>(*i);
    }
    // A stored double goes through its text: 3.0 is written as "3" and reads as 3, while 3.5 does
    // not parse to the end and gives 0.
    return ParseNumber<N>(DBValueText(value));
}

// Throws on failure, which takes ConnectToDefaultDatabase to its catch block and the clean-up
// there. The flags let the same code sync a folder.
void SyncPath(const fs::path& path, int flags) {
    const int fd = ::open(path.c_str(), flags);
    if (fd < 0) {
        throw std::runtime_error("cannot open " + path.string() + ": " + std::strerror(errno));
    }
    const int rc = ::fsync(fd);
    ::close(fd);
    if (rc != 0) {
        throw std::runtime_error("cannot sync " + path.string() + ": " + std::strerror(errno));
    }
}

// The journal files SQLite keeps beside a database; stale ones must not be
// replayed onto a different file of the same name.
void RemoveSideFiles(const fs::path& file) {
    // A side file that does not exist is the normal case; other failures to remove one are dropped
    // as well.
    std::error_code ignored;
    for (const char* suffix : {"-wal", "-shm", "-journal"}) {
        fs::remove(fs::path(file.string() + suffix), ignored);
    }
}

}  // namespace

// Null and an empty text both come out as an empty string, so this form cannot tell them apart.
// Blob bytes are copied unchanged, zero bytes included.
std::string DBValueText(const DBValue& value) {
    struct Visitor {
        std::string operator()(std::monostate) const { return {}; }
        std::string operator()(int64_t v) const { return std::to_string(v); }
        std::string operator()(double v) const {
            char buffer[32];
            // Writes the shortest text that reads back as the same double, such as 0.1; at most 24
            // characters are needed, so the buffer is large enough.
            auto [ptr, ec] = std::to_chars(buffer, buffer + sizeof(buffer), v);
            return ec == std::errc() ? std::string(buffer, ptr) : std::string();
        }
        std::string operator()(const std::string& v) const { return v; }
        std::string operator()(const std::vector<uint8_t>& v) const {
            return std::string(v.begin(), v.end());
        }
    };
    return std::visit(Visitor{}, value);
}

// ---- DBReader ----

DBReader::DBReader(std::vector<std::string> columns, std::vector<std::vector<DBValue>> rows)
    : _columns(std::move(columns)), dataTable(std::move(rows)) {}

// With two rows and the counter at -1, the calls give true, true, false. The last one also frees
// the rows, so a reader runs through once and every later call gives false again.
bool DBReader::Read() {
    ++rowCounter;
    if (rowCounter >= 0 && static_cast<size_t>(rowCounter) < dataTable.size()) {
        return true;
    }
    Dispose();
    return false;
}

// The column names stay, so HasColumn still answers when the rows are gone.
void DBReader::Dispose() {
    dataTable.clear();
    rowCounter = -1;
}

bool DBReader::HasColumn(std::string_view column) const {
    for (const auto& name : _columns) {
        if (name == column) {
            return true;
        }
    }
    return false;
}

// Finds a column in the current row for all the getters. The pointer leads into dataTable, so it
// is stale once Dispose has run, also when Read calls it at the end. Both failures, no current row
// and no such column, are reported and give null, which the getters turn into an empty or zero
// value.
const DBValue* DBReader::Current(std::string_view column) const {
    if (rowCounter < 0 || static_cast<size_t>(rowCounter) >= dataTable.size()) {
        engine::Log::Error(kTag, "No record found");
        if (SQLiteEventListener::onErrorInvoker) {
            SQLiteEventListener::onErrorInvoker("No record found");
        }
        return nullptr;
    }
    const auto& row = dataTable[static_cast<size_t>(rowCounter)];
    for (size_t i = 0; i < _columns.size() && i < row.size(); ++i) {
        // The comparison is case-sensitive, though SQLite itself ignores case in column names, so
        // ask with the spelling the result carries. If two columns share a name, the first one
        // wins.
        if (_columns[i] == column) {
            return &row[i];
        }
    }
    const std::string message = "No column " + std::string(column) + " in the result";
    engine::Log::Error(kTag, message);
    if (SQLiteEventListener::onErrorInvoker) {
        SQLiteEventListener::onErrorInvoker(message);
    }
    return nullptr;
}

std::string DBReader::GetStringValue(std::string_view column) const {
    const DBValue* value = Current(column);
    return value ? DBValueText(*value) : std::string();
}

// Zero can mean a missing column, a null, a text that is no number, or a number out of range.
// Where that matters, GetValue shows what was stored.
int32_t DBReader::GetIntValue(std::string_view column) const {
    const DBValue* value = Current(column);
    return value ? IntegerOf<int32_t>(*value) : 0;
}

int64_t DBReader::GetLongValue(std::string_view column) const {
    const DBValue* value = Current(column);
    return value ? IntegerOf<int64_t>(*value) : 0;
}

int16_t DBReader::GetShortValue(std::string_view column) const {
    const DBValue* value = Current(column);
    return value ? IntegerOf<int16_t>(*value) : 0;
}

double DBReader::GetDoubleValue(std::string_view column) const {
    const DBValue* value = Current(column);
    if (!value) {
        return 0.0;
    }
    // A stored double is returned as it is, with no detour through text; an integer 7 goes through
    // "7" and gives 7.0.
    if (const auto* d = std::get_if<double>(value)) {
        return *d;
    }
    return ParseNumber<double>(DBValueText(*value));
}

// Parses the text straight into a float, so a stored 1e300, beyond the range of a float, gives 0
// and not infinity.
float DBReader::GetFloatValue(std::string_view column) const {
    const DBValue* value = Current(column);
    return value ? ParseNumber<float>(DBValueText(*value)) : 0.0f;
}

// Returns a copy that keeps the stored type and outlives the reader.
DBValue DBReader::GetValue(std::string_view column) const {
    const DBValue* value = Current(column);
    return value ? *value : DBValue{};
}

// ---- DBSchema ----

DBSchema::DBSchema(std::string name) : _name(engine::Trim(name)) {}

// Nothing is checked here. The order of the calls becomes the order of the columns in the SQL that
// CreateTable builds.
void DBSchema::AddField(std::string fieldName, DB_DataType fieldType, int size, bool isNotNull,
                        bool isPrimaryKey, bool isUnique) {
    DB_Field field;
    field.name = std::move(fieldName);
    field.type = fieldType;
    field.size = size;
    field.isNotNull = isNotNull;
    field.isPrimaryKey = isPrimaryKey;
    field.isUnique = isUnique;
    fieldList.push_back(std::move(field));
}

// ---- SQLiteDB ----

std::shared_ptr<SQLiteDB> SQLiteDB::Instance() {
    // Made on first use, and made anew after Dispose has dropped it. Whoever still holds the old
    // shared pointer keeps the old object, not the new one.
    if (!_instance) {
        _instance = std::make_shared<SQLiteDB>();
    }
    return _instance;
}

// Closes nothing by itself: an open connection stays until the next AfterStatement sees the new
// mode.
void SQLiteDB::SetConnectionMode(ConnectionMode mode) {
    _mode = mode;
}

SQLiteDB::ConnectionMode SQLiteDB::GetConnectionMode() {
    return _mode;
}

SQLiteDB::SQLiteDB() = default;

SQLiteDB::~SQLiteDB() {
    Close();
}

// A blank location stands for the data folder, so a name alone is enough to find the file.
fs::path SQLiteDB::FilePath() const {
    const std::string dir(engine::Trim(_dbPath));
    const fs::path base = dir.empty() ? engine::Resources::Instance().DataDir() : fs::path(dir);
    return base / _dbName;
}

// Only the path changes here. A connection that is open still belongs to the former file and must
// be closed by the caller, as CreateDatabase does.
void SQLiteDB::SetDBName(const std::string& name) {
    _dbName = name;
    Locate();
}

void SQLiteDB::SetDBLocation(const std::string& path) {
    _dbPath = path;
    Locate();
}

// Keeps the joined path ready for Exists and Connection. It is empty while there is no name, which
// Exists takes as no database. Both setters must call this, or the path goes stale.
void SQLiteDB::Locate() {
    _filePath = _dbName.empty() ? std::string() : FilePath().string();
}

// Asked before every statement, so kept to one stat of a ready path.
bool SQLiteDB::Exists() const {
    struct stat info {};
    return !_filePath.empty() && ::stat(_filePath.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// The listener runs inside the failing call, before that call returns to its own caller.
void SQLiteDB::Report(const std::string& message) {
    engine::Log::Error(kTag, message);
    if (SQLiteEventListener::onErrorInvoker) {
        SQLiteEventListener::onErrorInvoker(message);
    }
}

// Settles the folder, puts the packaged copy in place if loadFresh asks for it, and leaves the
// rest to CreateDatabase. With loadFresh an existing database is replaced only when a packaged
// file is found; without one the present file stays, and a new empty one is made only if there is
// none.
bool SQLiteDB::ConnectToDefaultDatabase(const std::string& dbName, bool loadFresh) {
    // Set only while a temporary copy may exist: filled before the write and cleared after the
    // rename, so the catch block knows whether there is something to remove.
    fs::path staged;
    try {
        if (engine::Trim(_dbPath).empty()) {
            SetDBLocation(engine::Resources::Instance().DataDir().string());
        }
        fs::create_directories(engine::Trim(_dbPath));
        if (loadFresh) {
            // The file is about to be replaced: no statement may still point at it.
            Close();
            const fs::path packaged =
                engine::Resources::Instance().AssetsDir() / engine::Trim(dbName);
            const fs::path target = fs::path(engine::Trim(_dbPath)) / engine::Trim(dbName);
            std::error_code ec;
            if (fs::is_regular_file(packaged, ec)) {
                auto bytes = engine::Resources::ReadFile(packaged);
                if (!bytes) {
                    Report("Database not created, please check the default database file. ");
                    return false;
                }
                // Written beside the target and renamed over it, so a crash
                // mid-copy never leaves a half file that looks seeded.
                staged = target.string() + ".seed";
                {
                    std::ofstream out(staged, std::ios::binary | std::ios::trunc);
                    out.write(bytes.value().data(),
                              static_cast<std::streamsize>(bytes.value().size()));
                    out.flush();
                    if (!out) {
                        throw std::runtime_error("cannot write " + staged.string());
                    }
                }
                // The order matters: the copy reaches the disk, the old journal files go, the copy
                // takes the final name, and the folder sync makes the rename last. Renaming before
                // the removal would leave a moment in which an old -wal file lies beside the new
                // database.
                SyncPath(staged, O_RDONLY);
                RemoveSideFiles(target);
                fs::rename(staged, target);
                staged.clear();
                SyncPath(target.parent_path(), O_RDONLY | O_DIRECTORY);
            } else {
                engine::Log::Warning(kTag, "no packaged " + std::string(engine::Trim(dbName)) +
                                               "; the database starts empty");
            }
        }
        return CreateDatabase(dbName, false);
    } catch (const std::exception& error) {
        if (!staged.empty()) {
            std::error_code ignored;
            fs::remove(staged, ignored);
        }
        Report(std::string("Database error, ") + error.what());
        return false;
    }
}

// Tells a damaged file from one that is only unavailable just now. Damage comes back as true with
// a reason; a file that is sound, missing or could not be judged gives the default result, so a
// passing lock does not condemn good data.
SQLiteDB::FileCheck SQLiteDB::CheckDatabaseFile(const fs::path& path) {
    struct stat info {};
    // lstat looks at the name itself, so a symbolic link is reported as not a regular file, even
    // when it leads to a database.
    if (::lstat(path.c_str(), &info) != 0) {
        // Missing is the first run; anything else the open itself reports.
        return {};
    }
    if (!S_ISREG(info.st_mode)) {
        return {true, "not a regular file"};
    }
    if (info.st_size == 0) {
        // SQLite takes an empty file for an empty database, but no file the
        // layer made is empty once created: its tables are gone.
        return {true, "empty file"};
    }
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    FileCheck check;
    auto damagedBy = [&check, &db, &path](int code) {
        // The low byte of an extended code is its primary code: SQLITE_CORRUPT_INDEX is 779, and
        // 779 & 0xff is 11, SQLITE_CORRUPT.
        const int primary = code & 0xff;
        if (primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT) {
            check = {true, db ? sqlite3_errmsg(db) : sqlite3_errstr(code)};
        } else {
            // Busy, locked, no permission: the file may be fine; the
            // statements report what goes wrong.
            engine::Log::Warning(kTag, "could not check " + path.string() + ": " +
                                           (db ? sqlite3_errmsg(db) : sqlite3_errstr(code)));
        }
    };
    // A failed open usually still returns a handle that holds the error text, so the message is
    // read first and the handle closed after.
    if (rc != SQLITE_OK) {
        damagedBy(rc);
        sqlite3_close_v2(db);
        return check;
    }
    // A damaged file is kept as found: closing must not write the journal into it.
    sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    sqlite3_busy_timeout(db, 1000);
    sqlite3_stmt* stmt = nullptr;
    rc = sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &stmt, nullptr);
    if (rc == SQLITE_OK) {
        std::string problems;
        while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
            const std::string line = text ? text : "";
            if (line != "ok") {
                problems += (problems.empty() ? "" : "; ") + line;
            }
        }
        // The rows count as a verdict only when the check ran to its end; one that broke off is
        // judged by its result code below.
        if (rc == SQLITE_DONE && !problems.empty()) {
            check = {true, "integrity check failed: " + problems};
        }
    }
    // Reached by a failed prepare as well as by a failed step. It must come before the finalize
    // and the close, because the message is read from the handle.
    if (rc != SQLITE_OK && rc != SQLITE_DONE) {
        damagedBy(rc);
    }
    sqlite3_finalize(stmt);
    sqlite3_close_v2(db);
    return check;
}

// Closes first, since an open connection would follow the file to its new name and go on writing
// there. The journal files are named too, because a -wal file can hold commits that are not in the
// main file yet.
engine::ErrorOr<std::string> SQLiteDB::MoveFileAside() {
    Close();
    return engine::MoveAside(FilePath().string(), "damaged", {"-wal", "-shm", "-journal"});
}

// Copies the readable rows of one table from a damaged database into the present one, in a single
// transaction. Returns the number of rows added, or -1 with none of them kept. The table must
// already exist in the present database, because its columns decide what is copied.
int SQLiteDB::CarryOver(const std::string& damagedPath, const std::string& table) {
    if (!CheckFile()) {
        return -1;
    }
    auto opened = Connection();
    if (!opened) {
        Report("Unable to insert.\n" + opened.error().message);
        AfterStatement();
        return -1;
    }
    sqlite3* target = opened.value();
    std::string error;
    auto damaged = engine::OpenForSalvage(damagedPath);
    if (!damaged) {
        Report("Unable to select data from table.\n" + damaged.error().message);
        AfterStatement();
        return -1;
    }
    sqlite3* source = damaged.value().get();

    const std::vector<std::string> have = engine::TableColumns(source, table);
    std::vector<std::string> columns;
    // Keeps the columns both tables have, in the order of the new one: old id, name, colour and
    // new id, name, note give id, name. The column note then gets its default.
    for (const auto& column : engine::TableColumns(target, table)) {
        for (const auto& old : have) {
            if (old == column) {
                columns.push_back(column);
                break;
            }
        }
    }
    int copied = 0;
    bool ok = !columns.empty();
    if (!ok) {
        error = "no readable columns of " + table;
    }
    sqlite3_stmt* insert = nullptr;
    if (ok) {
        std::string names;
        std::string marks;
        for (const auto& column : columns) {
            names += (names.empty() ? "" : ",") + column;
            marks += marks.empty() ? "?" : ",?";
        }
        // OR IGNORE skips a row that breaks a uniqueness or NOT NULL rule, so a row that is
        // already there does not end the copy.
        const std::string sql =
            "INSERT OR IGNORE INTO " + table + " (" + names + ") VALUES (" + marks + ")";
        // IMMEDIATE takes the write lock at once, so a database locked by someone else fails here
        // and not in the middle of the rows.
        ok = sqlite3_exec(target, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK &&
             sqlite3_prepare_v2(target, sql.c_str(), -1, &insert, nullptr) == SQLITE_OK;
        if (!ok) {
            error = sqlite3_errmsg(target);
        }
    }
    engine::ScanResult scan;
    if (ok) {
        scan = engine::ScanRows(source, table, columns, [&](sqlite3_stmt* row) {
            // The callback returns nothing to the scan, so after the first failed insert the
            // remaining rows are simply passed over.
            if (!ok) {
                return;
            }
            // SQLite numbers parameters from 1. The scanned row is also read from 1, which skips
            // its column 0.
            for (size_t i = 0; i < columns.size(); ++i) {
                sqlite3_bind_value(insert, static_cast<int>(i + 1),
                                   sqlite3_column_value(row, static_cast<int>(i + 1)));
            }
            if (sqlite3_step(insert) != SQLITE_DONE) {
                error = sqlite3_errmsg(target);
                ok = false;
            } else {
                // An ignored row adds 0, so copied counts the rows that were really stored.
                copied += sqlite3_changes(target);
            }
            // A statement must be reset before it can be bound and stepped again for the next row.
            sqlite3_reset(insert);
            sqlite3_clear_bindings(insert);
        });
    }
    sqlite3_finalize(insert);
    if (ok) {
        ok = sqlite3_exec(target, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
        if (!ok) {
            error = sqlite3_errmsg(target);
        }
    }
    // Autocommit is off only inside a transaction. The test skips the rollback when BEGIN failed
    // or SQLite has already rolled back by itself.
    if (!ok && !sqlite3_get_autocommit(target)) {
        sqlite3_exec(target, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    damaged.value().reset();
    AfterStatement();
    if (!ok) {
        Report("Unable to insert.\n" + error);
        return -1;
    }
    // Unreadable parts of the old file do not fail the call: what could be read is committed and
    // counted, and the loss is only logged.
    if (scan.failures > 0) {
        engine::Log::Warning(kTag, table + ": " + std::to_string(copied) + " rows read from " +
                                       damagedPath + ", the rest is unreadable (" + scan.lastError +
                                       ")");
    }
    return copied;
}

// Opens no connection: it fixes the path and sees to it that a file exists, and the first
// statement connects. A present file is kept unless isOverWrite is set. A new file is left empty,
// which SQLite takes as a database without tables.
bool SQLiteDB::CreateDatabase(const std::string& dbName, bool isOverWrite) {
    SetDBName(std::string(engine::Trim(dbName)));
    _isOverWrite = isOverWrite;
    if (_dbName.empty()) {
        Report("Database name invalid!");
        return false;
    }
    try {
        // Must come before the file is touched, since an open connection would hold on to the
        // removed one.
        Close();
        const fs::path file = FilePath();
        if (_isOverWrite && fs::exists(file)) {
            fs::remove(file);
            RemoveSideFiles(file);
        }
        if (!fs::exists(file)) {
            RemoveSideFiles(file);
            std::ofstream created(file, std::ios::binary);
            if (!created) {
                throw std::runtime_error("cannot create " + file.string());
            }
        }
        _disposed = false;
        return true;
    } catch (const std::exception& error) {
        std::string cause;
        if (const auto* fsError = dynamic_cast<const fs::filesystem_error*>(&error)) {
            cause = fsError->code().message();
        }
        Report(std::string("Unable to create database. \n") + error.what() + "\n" + cause + "\n" +
               engine::CaptureStackTrace());
        return false;
    }
}

// The gate in front of the statements. With a connection open, one fstat on the watch descriptor
// is enough; otherwise the path is looked up. When it returns true, Connection either has a live
// handle or can open the file.
bool SQLiteDB::CheckFile() {
    if (connection && _watchFd >= 0) {
        struct stat info {};
        // A deleted or replaced file lives on while it is open, but its link count falls to 0. A
        // file that was only renamed keeps its link and passes, which is why MoveFileAside closes
        // the connection itself.
        if (::fstat(_watchFd, &info) == 0 && info.st_nlink > 0) {
            return true;
        }
        // Removed or replaced: a statement must not go to the old file.
        Close();
    }
    if (!Exists()) {
        // A connection to a file that is gone would write into nothing.
        Close();
        Report("Database does not exists!");
        return false;
    }
    return true;
}

// A blank value is refused like a blank field name, so the calls that take a condition cannot look
// for an empty text; the calls that take SQL can.
bool SQLiteDB::ValidCondition(const DB_ConditionPair& condition) {
    if (engine::Trim(condition.fieldName).empty() || engine::Trim(condition.value).empty()) {
        Report("Wrong condition!");
        return false;
    }
    return true;
}

engine::ErrorOr<sqlite3*> SQLiteDB::Connection() {
    if (connection) {
        return connection;
    }
    sqlite3* db = nullptr;
    if (const int code = sqlite3_open_v2(_filePath.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
        code != SQLITE_OK) {
        engine::Error error{code, db ? sqlite3_errmsg(db) : "out of memory"};
        sqlite3_close_v2(db);
        return error;
    }
    sqlite3_busy_timeout(db, 1000);
    char* message = nullptr;
    // WAL lets others read during a write. FULL syncs the log at each commit, so a finished commit
    // outlasts a power cut.
    if (const int code = sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;",
                                      nullptr, nullptr, &message);
        code != SQLITE_OK) {
        engine::Error error{code, message ? message : sqlite3_errmsg(db)};
        sqlite3_free(message);
        sqlite3_close_v2(db);
        return error;
    }
    connection = db;
    // A second descriptor for the same file, used by CheckFile to notice its removal. If this open
    // fails, the value is -1 and CheckFile goes by the path instead.
    _watchFd = ::open(_filePath.c_str(), O_RDONLY | O_CLOEXEC);
    return connection;
}

// Compiles the first statement in sql, or takes it from the cache when the very same text ran
// before. cached tells who owns the result: if true, the map does and the caller only resets it;
// if false, the caller must finalize it. Null with an empty error means the text began with a
// comment or an empty statement.
sqlite3_stmt* SQLiteDB::Prepared(sqlite3* db, const std::string& sql, const char** tail,
                                 std::string& error, bool& cached) {
    cached = false;
    if (auto it = _statements.find(sql); it != _statements.end()) {
        cached = true;
        *tail = sql.c_str() + sql.size();
        return it->second;
    }
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &stmt, tail) !=
        SQLITE_OK) {
        error = sqlite3_errmsg(db);
        return nullptr;
    }
    // Only whole single statements are kept; a kept connection reuses them.
    if (stmt && _mode == ConnectionMode::KeepOpen && OnlySpace(*tail, sql.c_str() + sql.size())) {
        _statements.emplace(sql, stmt);
        cached = true;
    }
    return stmt;
}

// Runs the statements in sql one after another and stops at the first error. Earlier ones keep
// their effect unless the text itself opens a transaction. If rows is given, it receives the
// result of the last statement that has columns, and it is left untouched on failure.
SQLiteDB::RunResult SQLiteDB::Run(const std::string& sql, const std::vector<std::string>& params,
                                  DBReader* rows) {
    RunResult result;
    auto opened = Connection();
    if (!opened) {
        result.error = opened.error().message;
        AfterStatement();
        return result;
    }
    sqlite3* db = opened.value();
    // The difference in this running total covers all the statements of the text: deletes of 3 and
    // 2 rows give 5. SQLite also counts rows changed by triggers.
    const int64_t before = sqlite3_total_changes64(db);
    std::vector<std::string> columns;
    std::vector<std::vector<DBValue>> data;
    const char* end = sql.c_str() + sql.size();
    const char* next = sql.c_str();
    bool first = true;
    bool ok = true;
    // For "DELETE FROM a; DELETE FROM b;" the first turn leaves next at the second statement, and
    // the second turn leaves only space, which ends the loop.
    while (ok && !OnlySpace(next, end)) {
        const char* tail = nullptr;
        bool cached = false;
        sqlite3_stmt* stmt = nullptr;
        if (first) {
            stmt = Prepared(db, sql, &tail, result.error, cached);
        } else {
            if (sqlite3_prepare_v2(db, next, static_cast<int>(end - next), &stmt, &tail) !=
                SQLITE_OK) {
                result.error = sqlite3_errmsg(db);
            }
        }
        // The error text is the sign of failure here, since a null statement alone may be just a
        // comment.
        if (!result.error.empty()) {
            ok = false;
            break;
        }
        next = tail;
        if (!stmt) {
            first = false;
            continue;  // a comment or an empty statement
        }
        if (first && !params.empty()) {
            // Values could only go to the first statement, so several statements are refused. A
            // wrong number is refused too, because SQLite treats a placeholder without a value as
            // NULL.
            if (!OnlySpace(next, end)) {
                result.error = "parameters given for more than one statement";
                ok = false;
            } else if (sqlite3_bind_parameter_count(stmt) != static_cast<int>(params.size())) {
                result.error = "the statement takes " +
                               std::to_string(sqlite3_bind_parameter_count(stmt)) + " values, " +
                               std::to_string(params.size()) + " given";
                ok = false;
            }
            for (size_t i = 0; ok && i < params.size(); ++i) {
                // SQLITE_STATIC means SQLite does not copy the text, so params must stay unchanged
                // until the statement is done. Every value is bound as text; a column of type INT
                // stores "42" as the integer 42.
                sqlite3_bind_text(stmt, static_cast<int>(i + 1), params[i].data(),
                                  static_cast<int>(params[i].size()), SQLITE_STATIC);
            }
        }
        first = false;
        const int columnCount = sqlite3_column_count(stmt);
        // The names are taken before the first step, so HasColumn also works on a result without
        // rows. Clearing drops what an earlier statement of the same text returned.
        if (ok && rows && columnCount > 0) {
            columns.clear();
            data.clear();
            columns.reserve(static_cast<size_t>(columnCount));
            for (int c = 0; c < columnCount; ++c) {
                const char* name = sqlite3_column_name(stmt, c);
                columns.emplace_back(name ? name : "");
            }
        }
        while (ok) {
            const int rc = sqlite3_step(stmt);
            if (rc == SQLITE_DONE) {
                break;
            }
            if (rc != SQLITE_ROW) {
                result.error = sqlite3_errmsg(db);
                ok = false;
                break;
            }
            // Rows nobody asked for are still stepped through, since the statement is complete
            // only at SQLITE_DONE.
            if (!rows || columnCount == 0) {
                continue;
            }
            std::vector<DBValue> row;
            row.reserve(static_cast<size_t>(columnCount));
            for (int c = 0; c < columnCount; ++c) {
                switch (sqlite3_column_type(stmt, c)) {
                    case SQLITE_INTEGER:
                        row.emplace_back(static_cast<int64_t>(sqlite3_column_int64(stmt, c)));
                        break;
                    case SQLITE_FLOAT:
                        row.emplace_back(sqlite3_column_double(stmt, c));
                        break;
                    case SQLITE_TEXT: {
                        const auto* text =
                            reinterpret_cast<const char*>(sqlite3_column_text(stmt, c));
                        // The length comes from SQLite and not from a closing zero, so a text with
                        // zero bytes inside is kept whole. The bytes are copied because the next
                        // step invalidates the pointer.
                        row.emplace_back(
                            std::string(text, static_cast<size_t>(sqlite3_column_bytes(stmt, c))));
                        break;
                    }
                    case SQLITE_BLOB: {
                        const auto* blob =
                            static_cast<const uint8_t*>(sqlite3_column_blob(stmt, c));
                        const auto size = static_cast<size_t>(sqlite3_column_bytes(stmt, c));
                        // An empty blob comes as a null pointer with size 0, which makes an empty
                        // vector.
                        row.emplace_back(std::vector<uint8_t>(blob, blob + size));
                        break;
                    }
                    default:
                        row.emplace_back(std::monostate{});
                        break;
                }
            }
            data.push_back(std::move(row));
        }
        // Done after a failure as well: the reset ends the statement and its locks, and the
        // clearing lets go of the pointers into params.
        if (cached) {
            sqlite3_reset(stmt);
            sqlite3_clear_bindings(stmt);
        } else {
            sqlite3_finalize(stmt);
        }
    }
    result.ok = ok;
    result.changes = static_cast<int>(sqlite3_total_changes64(db) - before);
    if (ok && rows) {
        *rows = DBReader(std::move(columns), std::move(data));
    }
    // Must come last, because the error text and the change count are read from the connection
    // this may close.
    AfterStatement();
    return result;
}

// Every way out of Run and CarryOver after the call to Connection passes here, so
// ClosePerStatement leaves no file open between calls.
void SQLiteDB::AfterStatement() {
    if (_mode == ConnectionMode::ClosePerStatement) {
        Close();
    }
}

// Finalizes the statements first, because sqlite3_close_v2 would otherwise keep the file open
// until the last of them is gone. May be called again at any time, as each handle is cleared once
// released.
void SQLiteDB::Close() {
    for (auto& [sql, stmt] : _statements) {
        sqlite3_finalize(stmt);
    }
    _statements.clear();
    if (connection) {
        sqlite3_close_v2(connection);
        connection = nullptr;
    }
    // Comes after the connection: closing any descriptor of a file drops the process's POSIX locks
    // on it, SQLite's own included.
    if (_watchFd >= 0) {
        ::close(_watchFd);
        _watchFd = -1;
    }
}

void SQLiteDB::Dispose() {
    Close();
    _disposed = true;
    if (_instance.get() == this) {
        _instance.reset();  // may destroy this object: nothing after it
    }
}

// A value outside the enum gives an empty text, and the SQL built from it is rejected by SQLite.
std::string SQLiteDB::GetConditionSymbol(DB_Condition condition) {
    switch (condition) {
        case DB_Condition::LESS_THAN:
            return "<";
        case DB_Condition::GREATER_THAN:
            return ">";
        case DB_Condition::EQUAL_TO:
            return "=";
    }
    return "";
}

// SQLite derives a column's affinity from this name. INT gives integer, TEXT and VARCHAR give
// text, and STRING matches no text rule and gives numeric, so "007" stored there becomes 7.
std::string SQLiteDB::GetDataType(DB_DataType type) {
    switch (type) {
        case DB_DataType::DB_INT:
            return "INT";
        case DB_DataType::DB_STRING:
            return "STRING";
        case DB_DataType::DB_TEXT:
            return "TEXT";
        case DB_DataType::DB_VARCHAR:
            return "VARCHAR";
    }
    return "";
}

// False can also mean that the file is gone or the query failed, both of which are reported. The
// name is compared case-sensitively, and views do not count.
bool SQLiteDB::IsTableExists(const std::string& tableName) {
    if (!CheckFile()) {
        return false;
    }
    DBReader reader;
    auto run =
        Run("SELECT name FROM sqlite_master WHERE type='table' AND name=?", {tableName}, &reader);
    if (!run.ok) {
        Report("Unable to select data from table.\n" + run.error);
        return false;
    }
    return reader.RowCount() > 0;
}

// Builds one statement from the schema. Field id of type DB_INT, size 11, primary key, and field
// name of type DB_TEXT, size 50, not null, give: create table t(id INT(11) UNIQUE,name TEXT(50)
// NOT NULL,PRIMARY KEY(id)). SQLite does not enforce the sizes.
bool SQLiteDB::CreateTable(const DBSchema& schema) {
    if (!CheckFile()) {
        return false;
    }
    const std::string& name = schema.TableName();
    if (IsTableExists(name)) {
        Report("Table " + name + " already exists.");
        return false;
    }
    if (name.empty()) {
        Report("No schema name!");
        return false;
    }
    const auto& fields = schema.GetTableFields();
    if (fields.empty()) {
        Report("Empty schema!");
        return false;
    }
    std::string sql = "create table " + name + "(";
    std::string primaryKey;
    for (size_t i = 0; i < fields.size(); ++i) {
        const DB_Field& field = fields[i];
        sql += field.name + " " + GetDataType(field.type) + "(" + std::to_string(field.size) + ") ";
        std::string markers;
        if (field.isNotNull) {
            markers = "NOT NULL";
        }
        if (field.isUnique || field.isPrimaryKey) {
            markers += markers.empty() ? "UNIQUE" : " UNIQUE";
        }
        sql += markers;
        if (i + 1 < fields.size()) {
            sql += ",";
        }
        // Only one column becomes the key: if several are marked, the last one wins and the others
        // are left with UNIQUE.
        if (field.isPrimaryKey) {
            primaryKey = field.name;
        }
    }
    if (!primaryKey.empty()) {
        sql += ",PRIMARY KEY(" + primaryKey + ")";
    }
    sql += ")";
    auto run = Run(sql, {}, nullptr);
    if (!run.ok) {
        Report("Unable to create table.\n" + run.error);
        return false;
    }
    return true;
}

// A missing table is reported and gives false, so a second call for the same name fails.
bool SQLiteDB::DeleteTable(const std::string& tableName) {
    if (!CheckFile()) {
        return false;
    }
    if (!IsTableExists(tableName)) {
        Report("Table does not exists.");
        return false;
    }
    auto run = Run("DROP TABLE " + tableName, {}, nullptr);
    if (!run.ok) {
        Report("Unable to delete table.\n" + run.error);
        return false;
    }
    return true;
}

// Returns the number of rows removed; 0 from an empty table is a success, -1 a failure. The table
// itself stays.
int SQLiteDB::ClearTable(const std::string& tableName) {
    if (!CheckFile()) {
        return -1;
    }
    if (!IsTableExists(tableName)) {
        Report("Table does not exists.");
        return -1;
    }
    auto run = Run("DELETE FROM " + tableName, {}, nullptr);
    if (!run.ok) {
        Report("Unable to clear table.\n" + run.error);
        return -1;
    }
    return run.changes;
}

int SQLiteDB::Insert(const std::string& tableName, const std::vector<DB_DataPair>& dataList) {
    if (!CheckFile()) {
        return -1;
    }
    // The check is a statement of its own, so in ClosePerStatement mode the connection is opened
    // and closed once here and again for the insert.
    if (!IsTableExists(tableName)) {
        Report("Table does not exists!");
        return -1;
    }
    // SQL placeholders can stand for values only, so table and column names are joined into the
    // text as given. For the fields a and b the result is INSERT INTO t (a,b) VALUES (?,?).
    std::string sql = "INSERT INTO " + tableName;
    std::vector<std::string> params;
    // SQL has no form with an empty column list; DEFAULT VALUES adds a row in which every column
    // takes its default.
    if (dataList.empty()) {
        sql += " DEFAULT VALUES";
    } else {
        std::string names;
        std::string marks;
        for (const auto& pair : dataList) {
            if (!params.empty()) {
                names += ",";
                marks += ",";
            }
            names += pair.fieldName;
            marks += "?";
            params.push_back(pair.value);
        }
        sql += " (" + names + ") VALUES (" + marks + ")";
    }
    auto run = Run(sql, params, nullptr);
    if (!run.ok) {
        Report("Unable to insert.\n" + run.error);
        return -1;
    }
    return run.changes;
}

// Shared by the calls that take ready SQL; they differ only in the words put before the error. No
// table check is made, so a missing table shows up as SQLite's own message. A return of 0 means
// that the statement ran and changed nothing.
int SQLiteDB::Change(const std::string& query, const std::vector<std::string>& params,
                     const char* failure) {
    if (!CheckFile()) {
        return -1;
    }
    auto run = Run(query, params, nullptr);
    if (!run.ok) {
        Report(failure + run.error);
        return -1;
    }
    return run.changes;
}

int SQLiteDB::Insert(const std::string& query, const std::vector<std::string>& params) {
    return Change(query, params, "Unable to insert.\n");
}

int SQLiteDB::Update(const std::string& query, const std::vector<std::string>& params) {
    return Change(query, params, "Unable to update.\n");
}

int SQLiteDB::ExecuteNonQuery(const std::string& query, const std::vector<std::string>& params) {
    return Change(query, params, "Unable to execute query.\n");
}

// Changes every row that meets the condition and returns their number. An empty dataList leaves
// nothing after SET, which SQLite rejects, so the call gives -1.
int SQLiteDB::Update(const std::string& tableName, const std::vector<DB_DataPair>& dataList,
                     const DB_ConditionPair& condition) {
    if (!CheckFile()) {
        return -1;
    }
    if (!IsTableExists(tableName)) {
        Report("Table does not exists!");
        return -1;
    }
    if (!ValidCondition(condition)) {
        return -1;
    }
    std::string sql = "UPDATE " + tableName + " SET ";
    std::vector<std::string> params;
    for (const auto& pair : dataList) {
        if (!params.empty()) {
            sql += ",";
        }
        sql += pair.fieldName + "=?";
        params.push_back(pair.value);
    }
    sql += " WHERE " + condition.fieldName + GetConditionSymbol(condition.condition) + "?";
    // Added last because its placeholder stands last: UPDATE t SET a=?,b=? WHERE id=? takes a, b,
    // then the condition. The value is bound as text, but SQLite converts it for a numeric column,
    // so 9 is less than "10" there.
    params.push_back(condition.value);
    auto run = Run(sql, params, nullptr);
    if (!run.ok) {
        Report("Unable to update.\n" + run.error);
        return -1;
    }
    return run.changes;
}

// Removes every row that meets the condition, not just the first. A return of 0 means that none
// did.
int SQLiteDB::DeleteRow(const std::string& tableName, const DB_ConditionPair& condition) {
    if (!CheckFile()) {
        return -1;
    }
    if (!IsTableExists(tableName)) {
        Report("Table does not exists!");
        return -1;
    }
    if (!ValidCondition(condition)) {
        return -1;
    }
    auto run = Run("DELETE FROM " + tableName + " WHERE " + condition.fieldName +
                       GetConditionSymbol(condition.condition) + "?",
                   {condition.value}, nullptr);
    if (!run.ok) {
        Report("Unable to delete row.\n" + run.error);
        return -1;
    }
    return run.changes;
}

// An empty optional means failure. A query that finds nothing gives a reader whose first Read
// returns false, so callers must tell the two apart.
std::optional<DBReader> SQLiteDB::ExecuteReader(const std::string& query,
                                                const std::vector<std::string>& params) {
    if (!CheckFile()) {
        return std::nullopt;
    }
    DBReader reader;
    auto run = Run(query, params, &reader);
    if (!run.ok) {
        Report("Unable to select data from table.\n" + run.error);
        return std::nullopt;
    }
    return reader;
}

std::optional<DBReader> SQLiteDB::Select(const std::string& query,
                                         const std::vector<std::string>& params) {
    return ExecuteReader(query, params);
}

std::optional<DBReader> SQLiteDB::Select(const std::string& tableName,
                                         const std::vector<std::string>& fields,
                                         const DB_ConditionPair& condition) {
    if (!CheckFile()) {
        return std::nullopt;
    }
    if (!IsTableExists(tableName)) {
        Report("Table does not exists!");
        return std::nullopt;
    }
    if (!ValidCondition(condition)) {
        return std::nullopt;
    }
    std::string columns;
    for (const auto& field : fields) {
        columns += (columns.empty() ? "" : ",") + field;
    }
    // An empty field list selects every column.
    if (columns.empty()) {
        columns = "*";
    }
    DBReader reader;
    auto run = Run("SELECT " + columns + " FROM " + tableName + " WHERE " + condition.fieldName +
                       GetConditionSymbol(condition.condition) + "?",
                   {condition.value}, &reader);
    if (!run.ok) {
        Report("Unable to select data.\n" + run.error);
        return std::nullopt;
    }
    return reader;
}

// Loads the whole table into memory before it returns, so a large table is better read through
// Select with a condition.
std::optional<DBReader> SQLiteDB::GetAllData(const std::string& tableName) {
    if (!CheckFile()) {
        return std::nullopt;
    }
    if (!IsTableExists(tableName)) {
        Report("Table does not exists!");
        return std::nullopt;
    }
    DBReader reader;
    auto run = Run("SELECT * FROM " + tableName, {}, &reader);
    if (!run.ok) {
        Report("Unable to select data from table.\n" + run.error);
        return std::nullopt;
    }
    return reader;
}

}  // namespace oru
