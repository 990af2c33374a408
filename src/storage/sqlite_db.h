#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "engine/error.h"

struct sqlite3;
struct sqlite3_stmt;

namespace oru {

// Receives the text of every error the database layer reports. Empty unless
// someone installs a callback; errors always reach the engine log as well.
class SQLiteEventListener {
  public:
    using OnError = std::function<void(const std::string& err)>;
    inline static OnError onErrorInvoker;
};

enum class DB_DataType : int { DB_INT = 1, DB_STRING = 2, DB_TEXT = 3, DB_VARCHAR = 4 };
enum class DB_Condition : int { LESS_THAN = 1, GREATER_THAN = 2, EQUAL_TO = 3 };

struct DB_Field {
    std::string name;
    DB_DataType type = DB_DataType::DB_INT;
    int size = 0;
    bool isPrimaryKey = false;
    bool isNotNull = false;
    bool isUnique = false;
};

// One column assignment.
struct DB_DataPair {
    std::string fieldName;
    std::string value;
};

// One comparison of a column with a value.
struct DB_ConditionPair {
    std::string fieldName;
    std::string value;
    DB_Condition condition = DB_Condition::EQUAL_TO;
};

// A column value as SQLite handed it out: NULL, integer, real, text or blob.
using DBValue = std::variant<std::monostate, int64_t, double, std::string, std::vector<uint8_t>>;

// The text form of a value: decimal for numbers (reals in their shortest
// exact form, "3" for 3.0), the bytes for text and blobs, empty for NULL.
std::string DBValueText(const DBValue& value);

// A result read completely when the statement ran, so it never holds the
// connection. Rows are walked with Read(); getters take the current row.
class DBReader {
  public:
    DBReader() = default;
    DBReader(std::vector<std::string> columns, std::vector<std::vector<DBValue>> rows);

    // Moves to the next row; false past the last one, after which the reader
    // holds no rows.
    bool Read();

    // Before the first Read, past the end, or on a column the row does not
    // have: the error is reported and the empty text / 0 returned. Numbers
    // are parsed from the value's text form; one that does not parse reads 0.
    std::string GetStringValue(std::string_view column) const;
    int32_t GetIntValue(std::string_view column) const;
    int64_t GetLongValue(std::string_view column) const;
    int16_t GetShortValue(std::string_view column) const;
    double GetDoubleValue(std::string_view column) const;
    float GetFloatValue(std::string_view column) const;
    // The value as stored; NULL (monostate) when there is no current row.
    DBValue GetValue(std::string_view column) const;

    bool HasColumn(std::string_view column) const;
    const std::vector<std::string>& Columns() const { return _columns; }
    size_t RowCount() const { return dataTable.size(); }

    void Dispose();

  private:
    const DBValue* Current(std::string_view column) const;

    std::vector<std::string> _columns;
    std::vector<std::vector<DBValue>> dataTable;
    int64_t rowCounter = -1;
};

// A table description for CreateTable.
class DBSchema {
  public:
    explicit DBSchema(std::string name);
    const std::string& TableName() const { return _name; }
    void AddField(std::string fieldName, DB_DataType fieldType, int size, bool isNotNull,
                  bool isPrimaryKey, bool isUnique);
    const std::vector<DB_Field>& GetTableFields() const { return fieldList; }

  private:
    std::string _name;
    std::vector<DB_Field> fieldList;
};

// The one connection manager: finds, seeds and opens the database file and
// runs statements on it. Values always travel as bound text parameters;
// table and column names are pasted in and must come from code.
//
// Every statement is its own transaction (autocommit) on a WAL journal with
// synchronous=FULL, so a statement that returned has reached the disk.
// Whether the connection stays open between statements is ConnectionMode;
// results are read completely before a call returns either way.
//
// Failures come back as -1, false or no reader, and are reported: to the engine log,
// and to SQLiteEventListener::onErrorInvoker when one is installed.
class SQLiteDB {
  public:
    enum class ConnectionMode {
        KeepOpen,           // one connection, prepared statements reused
        ClosePerStatement,  // open and close around every statement
    };

    // The shared instance, created when absent (again after Dispose).
    static std::shared_ptr<SQLiteDB> Instance();
    // Applies from the next statement on, to every instance.
    static void SetConnectionMode(ConnectionMode mode);
    static ConnectionMode GetConnectionMode();

    SQLiteDB();
    ~SQLiteDB();
    SQLiteDB(const SQLiteDB&) = delete;
    SQLiteDB& operator=(const SQLiteDB&) = delete;

    const std::string& DBName() const { return _dbName; }
    void SetDBName(const std::string& name);
    void SetDBLocation(const std::string& path);
    // A file named DBName in the location (the data folder when none is set).
    bool Exists() const;
    std::filesystem::path FilePath() const;
    bool IsDisposed() const { return _disposed; }

    // What the check before the first connection found in a file.
    struct FileCheck {
        bool damaged = false;
        std::string reason;  // why it is damaged
    };
    // A missing file is not damaged; anything else at the path that is not
    // a regular file, an empty file, a file that is not a database at all
    // and one that fails the full integrity check are. Reads the whole file:
    // meant for the first open, not for every statement.
    static FileCheck CheckDatabaseFile(const std::filesystem::path& path);
    // Closes the connection and moves the file, with its journal files, out
    // of the way under a new name beside it (kept, never deleted); that name.
    engine::ErrorOr<std::string> MoveFileAside();
    // Copies the rows of `table` that the damaged file at `damagedPath`
    // still gives back into the same table here, column by column of the
    // same name, values as they were stored; a row whose key is already
    // taken is left out. The rows copied, or -1 (reported) on failure.
    int CarryOver(const std::string& damagedPath, const std::string& table);

    // Seeds the file from the packaged database of that name when `loadFresh`
    // is set, then prepares the connection.
    bool ConnectToDefaultDatabase(const std::string& dbName, bool loadFresh);
    // Creates the file empty when missing (replacing it when `isOverWrite`).
    bool CreateDatabase(const std::string& dbName, bool isOverWrite);

    bool CreateTable(const DBSchema& schema);
    bool IsTableExists(const std::string& tableName);
    bool DeleteTable(const std::string& tableName);
    int ClearTable(const std::string& tableName);

    int Insert(const std::string& tableName, const std::vector<DB_DataPair>& dataList);
    // SQL text from code; `params` fill its "?" placeholders as text.
    int Insert(const std::string& query, const std::vector<std::string>& params = {});
    int Update(const std::string& query, const std::vector<std::string>& params = {});
    int ExecuteNonQuery(const std::string& query, const std::vector<std::string>& params = {});
    int Update(const std::string& tableName, const std::vector<DB_DataPair>& dataList,
               const DB_ConditionPair& condition);
    int DeleteRow(const std::string& tableName, const DB_ConditionPair& condition);

    std::optional<DBReader> ExecuteReader(const std::string& query,
                                          const std::vector<std::string>& params = {});
    std::optional<DBReader> Select(const std::string& query,
                                   const std::vector<std::string>& params = {});
    // An empty field list selects every column.
    std::optional<DBReader> Select(const std::string& tableName,
                                   const std::vector<std::string>& fields,
                                   const DB_ConditionPair& condition);
    std::optional<DBReader> GetAllData(const std::string& tableName);

    static std::string GetConditionSymbol(DB_Condition condition);
    static std::string GetDataType(DB_DataType type);

    // Closes the connection and forgets the shared instance.
    void Dispose();

  private:
    struct RunResult {
        bool ok = false;
        int changes = 0;
        std::string error;
    };

    // Runs every statement of `sql`; rows of the last one that has columns
    // go to `rows` when given.
    RunResult Run(const std::string& sql, const std::vector<std::string>& params, DBReader* rows);
    // The open connection, opened on first use.
    engine::ErrorOr<sqlite3*> Connection();
    sqlite3_stmt* Prepared(sqlite3* db, const std::string& sql, const char** tail,
                           std::string& error, bool& cached);
    void AfterStatement();
    void Close();
    bool CheckFile();
    // Runs a statement that changes rows: their count, or -1 with `failure`
    // and the engine's message reported.
    int Change(const std::string& query, const std::vector<std::string>& params,
               const char* failure);
    bool ValidCondition(const DB_ConditionPair& condition);
    static void Report(const std::string& message);
    void Locate();

    std::string _dbName;
    std::string _dbPath;
    std::string _filePath;  // FilePath() as of the last name or location change
    bool _isOverWrite = false;
    bool _disposed = false;
    sqlite3* connection = nullptr;
    int _watchFd = -1;  // the open file, to notice cheaply when it is unlinked
    std::unordered_map<std::string, sqlite3_stmt*> _statements;

    inline static std::shared_ptr<SQLiteDB> _instance;
    inline static ConnectionMode _mode = ConnectionMode::KeepOpen;
};

}  // namespace oru
