#pragma once

// What the parts of the Store share: its connections, their statements and
// transactions. Only the Store's own sources include this.

#include <sqlite3.h>

#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "store.h"

namespace services {

void LogDbError(sqlite3* db, const char* what);
// Runs `sql` without results; false (logged) when it fails.
bool Exec(sqlite3* db, const char* sql);
// The tables of the analytics rows and the ad reports, when missing.
bool CreateAnalyticsTables(sqlite3* db);

class StoreConnection {
  public:
    struct CloseDb {
        void operator()(sqlite3* db) const { sqlite3_close(db); }
    };
    struct Finalize {
        void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
    };
    using StatementPtr = std::unique_ptr<sqlite3_stmt, Finalize>;

    explicit StoreConnection(std::unique_ptr<sqlite3, CloseDb> db) : _db(std::move(db)) {}
    StoreConnection(const StoreConnection&) = delete;
    StoreConnection& operator=(const StoreConnection&) = delete;

    sqlite3* db() const { return _db.get(); }

    // The statement of `sql`, prepared once per connection: every request
    // runs the same few, and preparing them anew would cost more than most
    // of them take to run. A statement still in use on this connection is
    // prepared apart and handed to the caller to finalise. Null (logged)
    // when `sql` does not prepare.
    sqlite3_stmt* Take(std::string_view sql, StatementPtr* apart) {
        auto it = _statements.find(sql);
        if (it != _statements.end() && !it->second.inUse) {
            it->second.inUse = true;
            return it->second.stmt.get();
        }
        sqlite3_stmt* raw = nullptr;
        if (sqlite3_prepare_v3(_db.get(), sql.data(), static_cast<int>(sql.size()),
                               SQLITE_PREPARE_PERSISTENT, &raw, nullptr) != SQLITE_OK) {
            LogDbError(_db.get(), "prepare");
            sqlite3_finalize(raw);
            return nullptr;
        }
        StatementPtr stmt(raw);
        if (it != _statements.end()) {
            *apart = std::move(stmt);
            return raw;
        }
        _statements.emplace(std::string(sql), Cached{std::move(stmt), true});
        return raw;
    }
    void Give(std::string_view sql) {
        if (auto it = _statements.find(sql); it != _statements.end()) {
            it->second.inUse = false;
        }
    }

  private:
    struct TextHash {
        using is_transparent = void;
        size_t operator()(std::string_view text) const {
            return std::hash<std::string_view>{}(text);
        }
    };
    struct Cached {
        StatementPtr stmt;
        bool inUse = false;
    };

    // Declared first so that it is closed after its statements are finalised.
    std::unique_ptr<sqlite3, CloseDb> _db;
    std::unordered_map<std::string, Cached, TextHash, std::equal_to<>> _statements;
};

// A statement of a connection with bound parameters; reset, and its
// bindings cleared, on every path, so that no read stays open on the
// connection once the call is done.
class Statement {
  public:
    Statement(StoreConnection& connection, std::string_view sql)
        : _connection(connection), _sql(sql), _stmt(connection.Take(sql, &_apart)) {}
    ~Statement() {
        if (_stmt == nullptr) {
            return;
        }
        sqlite3_reset(_stmt);
        sqlite3_clear_bindings(_stmt);
        if (!_apart) {
            _connection.Give(_sql);
        }
    }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool ok() const { return _stmt != nullptr; }

    Statement& Bind(int index, int64_t value) {
        if (_stmt != nullptr && sqlite3_bind_int64(_stmt, index, value) != SQLITE_OK) {
            _bindFailed = true;
        }
        return *this;
    }
    Statement& Bind(int index, const std::string& value) {
        if (_stmt != nullptr &&
            sqlite3_bind_text(_stmt, index, value.data(), static_cast<int>(value.size()),
                              SQLITE_TRANSIENT) != SQLITE_OK) {
            _bindFailed = true;
        }
        return *this;
    }

    // SQLITE_ROW, SQLITE_DONE, or an error code (logged).
    int Step() {
        if (_stmt == nullptr || _bindFailed) {
            return SQLITE_ERROR;
        }
        const int rc = sqlite3_step(_stmt);
        if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
            LogDbError(_connection.db(), "step");
        }
        return rc;
    }
    bool Run() { return Step() == SQLITE_DONE; }

    int64_t Int(int column) const { return sqlite3_column_int64(_stmt, column); }
    std::string Text(int column) const {
        const auto* text = sqlite3_column_text(_stmt, column);
        return text == nullptr
                   ? std::string()
                   : std::string(reinterpret_cast<const char*>(text),
                                 static_cast<size_t>(sqlite3_column_bytes(_stmt, column)));
    }

  private:
    StoreConnection& _connection;
    std::string_view _sql;
    StoreConnection::StatementPtr _apart;
    sqlite3_stmt* _stmt = nullptr;
    bool _bindFailed = false;
};

// BEGIN IMMEDIATE ... COMMIT, rolled back unless committed. IMMEDIATE takes
// the file's write lock before the first read, so what a call checks is
// still true when it writes.
class Transaction {
  public:
    explicit Transaction(sqlite3* db) : _db(db) {
        _open = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
        if (!_open) {
            LogDbError(db, "begin");
        }
    }
    ~Transaction() {
        if (_open) {
            sqlite3_exec(_db, "ROLLBACK", nullptr, nullptr, nullptr);
        }
    }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    bool ok() const { return _open; }
    bool Commit() {
        if (!_open) {
            return false;
        }
        _open = false;
        if (sqlite3_exec(_db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
            LogDbError(_db, "commit");
            sqlite3_exec(_db, "ROLLBACK", nullptr, nullptr, nullptr);
            return false;
        }
        return true;
    }

  private:
    sqlite3* _db;
    bool _open = false;
};

// A connection of the store's for one call, taken from the idle ones or
// opened; given back unless the call left it inside a transaction.
class Store::Lease {
  public:
    explicit Lease(Store& store) : _store(store) {
        {
            std::lock_guard lock(store._idleLock);
            if (!store._idle.empty()) {
                _connection = std::move(store._idle.back());
                store._idle.pop_back();
            }
        }
        if (!_connection) {
            std::string error;
            _connection = store.Connect(&error);
            if (!_connection) {
                std::cerr << "oru-services: database: " << error << "\n";
            }
        }
    }
    ~Lease() {
        if (!_connection || sqlite3_get_autocommit(_connection->db()) == 0) {
            return;
        }
        std::lock_guard lock(_store._idleLock);
        _store._idle.push_back(std::move(_connection));
    }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;

    explicit operator bool() const { return _connection != nullptr; }
    StoreConnection& operator*() const { return *_connection; }
    sqlite3* db() const { return _connection->db(); }

  private:
    Store& _store;
    std::unique_ptr<StoreConnection> _connection;
};

}  // namespace services
