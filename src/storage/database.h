#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/sqlite_db.h"

namespace oru {

// The value types of the app-level database calls; each mirrors one of the
// connection level's.
class DB {
  public:
    enum class DataType : int { DB_INT = 1, DB_STRING = 2, DB_TEXT = 3, DB_VARCHAR = 4 };
    enum class Condition : int { LESS_THAN = 1, GREATER_THAN = 2, EQUAL_TO = 3 };

    struct Field {
        std::string name;
        DataType type = DataType::DB_INT;
        int size = 0;
        bool isPrimaryKey = false;
        bool isNotNull = false;
        bool isUnique = false;
    };

    class DataPair {
      public:
        DataPair(std::string fieldName, std::string value)
            : _pair{std::move(fieldName), std::move(value)} {}
        const std::string& FieldName() const { return _pair.fieldName; }
        const std::string& Value() const { return _pair.value; }
        const DB_DataPair& Pair() const { return _pair; }

      private:
        DB_DataPair _pair;
    };

    // The condition is settled at construction: anything but "less than" and
    // "greater than" compares for equality.
    class ConditionPair {
      public:
        ConditionPair(std::string fieldName, std::string value,
                      Condition condition = Condition::EQUAL_TO);
        const std::string& FieldName() const { return _pair.fieldName; }
        const std::string& Value() const { return _pair.value; }
        Condition GetCondition() const { return static_cast<Condition>(_pair.condition); }
        const DB_ConditionPair& Pair() const { return _pair; }
        std::string GetSymbol() const { return SQLiteDB::GetConditionSymbol(_pair.condition); }

      private:
        DB_ConditionPair _pair;
    };

    // 1 to 3 keep their meaning; every other value is VARCHAR.
    static DB_DataType convert(DataType type);
    // 1 and 2 keep their meaning; every other value is EQUAL_TO.
    static DB_Condition convert(Condition condition);
};

// Rows of one result, walked with Next().
class DBCursor {
  public:
    explicit DBCursor(DBReader reader) : _reader(std::move(reader)) {}

    bool Next() { return _reader.Read(); }
    std::string GetString(std::string_view column) const { return _reader.GetStringValue(column); }
    int32_t GetInt(std::string_view column) const { return _reader.GetIntValue(column); }
    int64_t GetLong(std::string_view column) const { return _reader.GetLongValue(column); }
    int16_t GetShort(std::string_view column) const { return _reader.GetShortValue(column); }
    double GetDouble(std::string_view column) const { return _reader.GetDoubleValue(column); }
    float GetFloat(std::string_view column) const { return _reader.GetFloatValue(column); }
    DBValue GetValue(std::string_view column) const { return _reader.GetValue(column); }
    bool HasColumn(std::string_view column) const { return _reader.HasColumn(column); }

  private:
    DBReader _reader;
};

// A table description built field by field.
class DBTable {
  public:
    explicit DBTable(std::string name) : _schema(std::move(name)) {}
    const DBSchema& Schema() const { return _schema; }
    const std::string& Name() const { return _schema.TableName(); }
    void AddField(std::string fieldName, DB::DataType fieldType, int size, bool isNotNull,
                  bool isPrimaryKey, bool isUnique) {
        _schema.AddField(std::move(fieldName), DB::convert(fieldType), size, isNotNull,
                         isPrimaryKey, isUnique);
    }

  private:
    DBSchema _schema;
};

// A versioned database file in the data folder. The first open() seeds the
// file from the packaged database of the same name when it does not exist
// yet, then brings its tables to the expected version through the hooks;
// the stored version lives in the preferences under
// "key_sqlite_db_version_" + file name. Later open() calls return at once.
//
// A hook that fails leaves the stored version as it was and open() returns
// false, so the next open tries again instead of trusting missing tables.
//
// The first open() also checks the whole file (see
// SQLiteDB::CheckDatabaseFile). A damaged file is moved aside, kept beside
// the new one; the packaged database is seeded again and created anew
// (onCreate), then the rows of the tables named by userTables() that the
// damaged file still gives back are carried over. Only the first open pays
// for the check; the statements after it do not.
class Database {
  public:
    Database(std::string name, int version);
    virtual ~Database() = default;
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    const std::string& Path() const { return _path; }
    void SetPath(std::string path) { _path = std::move(path); }
    const std::string& Name() const { return _name; }
    bool IsConnected() const { return _isConnected; }

    int GetCurrentVersion() const;
    void SaveCurrentVersion();

    bool open(bool loadFresh);

    bool CreateTable(const DBTable& table);
    bool DeleteTable(const std::string& tableName);
    int ClearTable(const std::string& tableName);
    bool IsTableExists(const std::string& tableName);

    int Insert(const std::string& tableName, const std::vector<DB::DataPair>& dataList);
    // SQL from code; `params` fill its "?" placeholders as text.
    int Insert(const std::string& sql, const std::vector<std::string>& params = {});
    int Update(const std::string& sql, const std::vector<std::string>& params = {});
    int Execute(const std::string& sql, const std::vector<std::string>& params = {});
    int Update(const std::string& tableName, const std::vector<DB::DataPair>& dataList,
               const DB::ConditionPair& condition);
    int Delete(const std::string& tableName, const DB::ConditionPair& condition);

    std::optional<DBCursor> Query(const std::string& sql,
                                  const std::vector<std::string>& params = {});
    std::optional<DBCursor> Query(const std::string& tableName,
                                  const std::vector<std::string>& fields,
                                  const DB::ConditionPair& condition);
    std::optional<DBCursor> GetAllData(const std::string& tableName);

    // Closes the shared connection; a later open() connects afresh.
    virtual void Dispose();

  protected:
    // Run by open() on a database without a stored version (or whose file
    // was missing); false keeps the version unstored.
    virtual bool onCreate() = 0;
    virtual bool onUpgrade(int oldVersion, int newVersion) = 0;
    virtual bool onDowngrade(int oldVersion, int newVersion);
    // The tables whose rows the user made and the package cannot give back:
    // carried over from a damaged file into the new one. None by default.
    virtual std::vector<std::string> userTables() const { return {}; }

  private:
    bool connectDatabase(bool loadFresh);
    // Moves a damaged file aside before the first connection; false when it
    // is damaged and cannot be moved.
    bool setAsideIfDamaged();
    void carryOver();
    // The manager for the next statement, or null (reported) when none.
    SQLiteDB* Manager();

    std::shared_ptr<SQLiteDB> _database;
    std::string _path;
    std::string _name;
    int _newVersion;
    std::string _versionKey;
    bool _isConnected = false;
    // A damaged file moved aside whose rows are still to be carried over;
    // kept across a failed open so the next one still carries them.
    std::string _aside;
};

}  // namespace oru
