/*
 * Opens one named SQLite file at a wanted schema version and passes table calls on to the
 * connection. The open call does the main work: it sets a damaged file aside, connects, then
 * creates, upgrades or downgrades the tables, and stores the version last. That version lives in
 * the preferences rather than in the file, so the two are compared on each real open. The table
 * calls do not open anything themselves; BaseDao calls open before each of them.
 */
#include "storage/database.h"

#include "engine/log.h"
#include "engine/resources.h"
#include "storage/prefs.h"

namespace oru {

namespace {
constexpr std::string_view kTag = "Database";

std::vector<DB_DataPair> ToConnectionPairs(const std::vector<DB::DataPair>& dataList) {
    std::vector<DB_DataPair> pairs;
    pairs.reserve(dataList.size());
    for (const auto& pair : dataList) {
        pairs.push_back(pair.Pair());
    }
    return pairs;
}

// No reader stays no cursor, which differs from a cursor whose first Next finds no row.
std::optional<DBCursor> Wrap(std::optional<DBReader> reader) {
    if (!reader) {
        return std::nullopt;
    }
    return DBCursor(std::move(*reader));
}
}  // namespace

DB::ConditionPair::ConditionPair(std::string fieldName, std::string value, Condition condition)
    : _pair{std::move(fieldName), std::move(value), convert(condition)} {}

DB_DataType DB::convert(DataType type) {
    switch (type) {
        case DataType::DB_INT:
            return DB_DataType::DB_INT;
        case DataType::DB_STRING:
            return DB_DataType::DB_STRING;
        case DataType::DB_TEXT:
            return DB_DataType::DB_TEXT;
        default:
            return DB_DataType::DB_VARCHAR;
    }
}

DB_Condition DB::convert(Condition condition) {
    switch (condition) {
        case Condition::LESS_THAN:
            return DB_Condition::LESS_THAN;
        case Condition::GREATER_THAN:
            return DB_Condition::GREATER_THAN;
        // Whatever is neither less-than nor greater-than compares for equality.
        default:
            return DB_Condition::EQUAL_TO;
    }
}

// The version key is built from the _name member, because the parameter has already been moved
// from. Members are initialised in declaration order, so _name has to be declared before
// _versionKey.
Database::Database(std::string name, int version)
    : _database(SQLiteDB::Instance()),
      _path(engine::Resources::Instance().DataDir().string()),
      _name(std::move(name)),
      _newVersion(version),
      _versionKey(PrefsKeys::SqliteDbVersionKey(_name)) {}

// 0 stands for no stored version, which open takes as a database still to be created.
int Database::GetCurrentVersion() const {
    return Prefs::GetInt(_versionKey, 0);
}

void Database::SaveCurrentVersion() {
    Prefs::SetInt(_versionKey, _newVersion);
}

// Accepts the newer file without touching its tables. Open then stores the lower version, so a
// later build with the higher one runs its upgrade on this file again.
bool Database::onDowngrade(int /*oldVersion*/, int /*newVersion*/) {
    return true;
}

// The table calls below check this pointer and answer false, 0 or no cursor when it is null.
SQLiteDB* Database::Manager() {
    return _database.get();
}

bool Database::connectDatabase(bool loadFresh) {
    _database->SetDBName(_name);
    _database->SetDBLocation(_path);
    // Asked before connecting, because connecting can bring the file into being. A file that
    // already exists is never seeded over.
    const bool seed = loadFresh && !_database->Exists();
    return _database->ConnectToDefaultDatabase(_name, seed);
}

// Needs the name and location set on the connection first, since the check goes by its file path.
// True means open may go on, either with a sound file or with the name free for a new one; false
// stops the open.
bool Database::setAsideIfDamaged() {
    const SQLiteDB::FileCheck check = SQLiteDB::CheckDatabaseFile(_database->FilePath());
    if (!check.damaged) {
        return true;
    }
    auto moved = _database->MoveFileAside();
    if (!moved) {
        engine::Log::Error(kTag, _name + " is damaged (" + check.reason +
                                     ") and cannot be moved aside: " + moved.error().message);
        return false;
    }
    engine::Log::Error(kTag, _name + " is damaged (" + check.reason + "); kept it as " +
                                 moved.value() + " and making it anew");
    // A file that an earlier failed open left damaged again holds nothing
    // of the user's: the first damaged one is the one to read.
    if (_aside.empty()) {
        _aside = moved.value();
    }
    // The user had a database whose rows may not all come back.
    if (GetCurrentVersion() > 0) {
        PrefsUtils::SetNeedShowRecoveryNotice(true);
    }
    // Until the new file is made whole, no version is stored: an open that
    // fails half-way leaves the next one to create it, not to trust it.
    Prefs::SetInt(_versionKey, 0);
    return true;
}

// Copies the user tables from the file set aside into the new one. A negative count is only left
// out of the log, and the remaining tables still get their turn. The path is cleared in either
// case, so the copy is tried once.
void Database::carryOver() {
    for (const auto& table : userTables()) {
        const int copied = _database->CarryOver(_aside, table);
        if (copied >= 0) {
            engine::Log::Info(kTag, _name + ": carried " + std::to_string(copied) + " rows of " +
                                        table + " over from " + _aside);
        }
    }
    _aside.clear();
}

// Cheap when already connected, so it can run before every DAO call. _isConnected is set only on
// the two successful ways out, which makes a call after a failure go through all the steps again.
bool Database::open(bool loadFresh) {
    if (_database && !_database->IsDisposed() && _isConnected) {
        if (_database->DBName() == _name) {
            return true;
        }
        // The connection now carries another database's name, so it is closed and fetched anew;
        // otherwise statements would run against the wrong file.
        _database->Dispose();
        _isConnected = false;
    }
    if (!_database || _database->IsDisposed()) {
        _database = SQLiteDB::Instance();
        _isConnected = false;
    }
    // Version 0 already means "not created", so it cannot be a target.
    if (_newVersion <= 0) {
        return false;
    }
    // A file that is not there yet has no tables, whatever the preferences
    // remember (the data folder may have been cleared without them).
    _database->SetDBName(_name);
    _database->SetDBLocation(_path);
    if (!setAsideIfDamaged()) {
        return false;
    }
    // Has to be read after the damage check, which may move the file away, and before connecting,
    // which may create it. With 2 in the preferences but no file, stored becomes 0 and onCreate
    // runs.
    const bool hadFile = _database->Exists();
    const int stored = hadFile ? GetCurrentVersion() : 0;
    if (!connectDatabase(loadFresh)) {
        return false;
    }
    bool done = true;
    // For a wanted version of 2: stored 0 creates, 1 calls onUpgrade(1, 2), 3 calls onDowngrade(3,
    // 2), and 2 returns at once with nothing to save.
    if (stored == 0) {
        done = onCreate();
    } else if (stored == _newVersion) {
        _isConnected = true;
        return true;
    } else if (stored < _newVersion) {
        done = onUpgrade(stored, _newVersion);
    } else {
        done = onDowngrade(stored, _newVersion);
    }
    if (!done) {
        engine::Log::Error(kTag, _name + " was not brought to version " +
                                     std::to_string(_newVersion) + "; the stored version stays " +
                                     std::to_string(GetCurrentVersion()));
        return false;
    }
    // Only into a file made anew: rows carried into a file that kept its
    // own would mix two histories.
    if (!_aside.empty() && stored == 0) {
        carryOver();
    }
    // Stored only after the tables are ready and the rows carried over. If the app stops earlier,
    // the next open repeats the create or upgrade step, so those steps may meet tables they have
    // already made.
    SaveCurrentVersion();
    _isConnected = true;
    return true;
}

// Does not look at _isConnected, so it also works from onCreate and onUpgrade, which run before
// open sets that flag.
bool Database::CreateTable(const DBTable& table) {
    SQLiteDB* db = Manager();
    return db && db->CreateTable(table.Schema());
}

bool Database::DeleteTable(const std::string& tableName) {
    SQLiteDB* db = Manager();
    return db && db->DeleteTable(tableName);
}

int Database::ClearTable(const std::string& tableName) {
    SQLiteDB* db = Manager();
    return db ? db->ClearTable(tableName) : 0;
}

bool Database::IsTableExists(const std::string& tableName) {
    SQLiteDB* db = Manager();
    return db && db->IsTableExists(tableName);
}

int Database::Insert(const std::string& tableName, const std::vector<DB::DataPair>& dataList) {
    SQLiteDB* db = Manager();
    return db ? db->Insert(tableName, ToConnectionPairs(dataList)) : 0;
}

int Database::Insert(const std::string& sql, const std::vector<std::string>& params) {
    SQLiteDB* db = Manager();
    return db ? db->Insert(sql, params) : 0;
}

int Database::Update(const std::string& sql, const std::vector<std::string>& params) {
    SQLiteDB* db = Manager();
    return db ? db->Update(sql, params) : 0;
}

int Database::Execute(const std::string& sql, const std::vector<std::string>& params) {
    SQLiteDB* db = Manager();
    return db ? db->ExecuteNonQuery(sql, params) : 0;
}

int Database::Update(const std::string& tableName, const std::vector<DB::DataPair>& dataList,
                     const DB::ConditionPair& condition) {
    SQLiteDB* db = Manager();
    return db ? db->Update(tableName, ToConnectionPairs(dataList), condition.Pair()) : 0;
}

int Database::Delete(const std::string& tableName, const DB::ConditionPair& condition) {
    SQLiteDB* db = Manager();
    return db ? db->DeleteRow(tableName, condition.Pair()) : 0;
}

std::optional<DBCursor> Database::Query(const std::string& sql,
                                        const std::vector<std::string>& params) {
    SQLiteDB* db = Manager();
    return db ? Wrap(db->ExecuteReader(sql, params)) : std::nullopt;
}

std::optional<DBCursor> Database::Query(const std::string& tableName,
                                        const std::vector<std::string>& fields,
                                        const DB::ConditionPair& condition) {
    SQLiteDB* db = Manager();
    return db ? Wrap(db->Select(tableName, fields, condition.Pair())) : std::nullopt;
}

std::optional<DBCursor> Database::GetAllData(const std::string& tableName) {
    SQLiteDB* db = Manager();
    return db ? Wrap(db->GetAllData(tableName)) : std::nullopt;
}

// The object stays usable: the next open sees the disposed connection and asks SQLiteDB for its
// instance again.
void Database::Dispose() {
    if (_database) {
        _database->Dispose();
    }
    _isConnected = false;
}

}  // namespace oru
