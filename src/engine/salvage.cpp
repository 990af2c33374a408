#include "engine/salvage.h"

#include <sqlite3.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <limits>
#include <system_error>

namespace engine {

namespace fs = std::filesystem;

namespace {

std::string UtcStamp() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[32];
    const size_t size = std::strftime(text, sizeof(text), "%Y%m%dT%H%M%SZ", &utc);
    return std::string(text, size);
}

bool Taken(const std::string& candidate, const std::vector<std::string>& sideSuffixes) {
    std::error_code ec;
    if (fs::exists(fs::symlink_status(candidate, ec))) {
        return true;
    }
    for (const auto& suffix : sideSuffixes) {
        if (fs::exists(fs::symlink_status(candidate + suffix, ec))) {
            return true;
        }
    }
    return false;
}

std::string Quote(const std::string& name) {
    std::string quoted = "\"";
    for (char c : name) {
        quoted += c;
        if (c == '"') {
            quoted += '"';
        }
    }
    return quoted + "\"";
}

}  // namespace

ErrorOr<std::string> MoveAside(const std::string& path, std::string_view label,
                               const std::vector<std::string>& sideSuffixes) {
    const std::string base = path + "." + std::string(label) + "-" + UtcStamp();
    std::string target = base;
    for (int n = 2; Taken(target, sideSuffixes); ++n) {
        target = base + "-" + std::to_string(n);
    }
    std::error_code ec;
    fs::rename(path, target, ec);
    if (ec) {
        return Error{"cannot move '" + path + "' to '" + target + "': " + ec.message()};
    }
    for (const auto& suffix : sideSuffixes) {
        if (!fs::exists(fs::symlink_status(path + suffix, ec))) {
            continue;
        }
        fs::rename(path + suffix, target + suffix, ec);
        if (ec) {
            // The main file is already out of the way; a journal left behind
            // would be replayed onto the fresh file, so this is a failure too.
            return Error{"cannot move '" + path + suffix + "' to '" + target + suffix +
                         "': " + ec.message()};
        }
    }
    return target;
}

sqlite3* OpenForSalvage(const std::string& path, std::string& error) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        error = db ? sqlite3_errmsg(db) : "out of memory";
        sqlite3_close_v2(db);
        return nullptr;
    }
    sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    sqlite3_exec(db, "PRAGMA writable_schema=ON", nullptr, nullptr, nullptr);
    return db;
}

ScanResult ScanRows(sqlite3* db, const std::string& table, const std::vector<std::string>& columns,
                    const std::function<void(sqlite3_stmt*)>& row) {
    ScanResult result;
    // SQLite reads a double-quoted name that is no column as a text literal:
    // a table of another shape would hand out made-up rows.
    const std::vector<std::string> present = TableColumns(db, table);
    for (const auto& column : columns) {
        if (std::find(present.begin(), present.end(), column) == present.end()) {
            ++result.failures;
            result.lastError = "no column " + column + " in " + table;
            return result;
        }
    }
    std::string sql = "SELECT rowid";
    for (const auto& column : columns) {
        sql += ", " + Quote(column);
    }
    sql += " FROM " + Quote(table) + " WHERE rowid > ?1 ORDER BY rowid";

    constexpr int64_t kLowest = std::numeric_limits<int64_t>::min();
    constexpr int64_t kHighest = std::numeric_limits<int64_t>::max();
    // Enough doublings to cross any range of rowids.
    constexpr int kMaxRetries = 64;
    int64_t after = kLowest;
    int64_t stride = 1;
    bool gotAny = false;
    for (int attempt = 0; attempt <= kMaxRetries; ++attempt) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
            // The schema itself does not read: nothing to walk.
            ++result.failures;
            result.lastError = sqlite3_errmsg(db);
            sqlite3_finalize(stmt);
            return result;
        }
        sqlite3_bind_int64(stmt, 1, after);
        int rc;
        while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
            after = sqlite3_column_int64(stmt, 0);
            gotAny = true;
            stride = 1;
            row(stmt);
            ++result.rows;
        }
        if (rc == SQLITE_DONE) {
            sqlite3_finalize(stmt);
            return result;
        }
        ++result.failures;
        result.lastError = sqlite3_errmsg(db);
        sqlite3_finalize(stmt);
        if (!gotAny && after == kLowest) {
            after = 0;  // rowids the app makes start at 1
        } else if (after > kHighest - stride) {
            return result;
        } else {
            after += stride;
            stride = stride > kHighest / 2 ? kHighest : stride * 2;
        }
    }
    return result;
}

std::vector<std::string> TableColumns(sqlite3* db, const std::string& table) {
    std::vector<std::string> columns;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT name FROM pragma_table_info(?1)", -1, &stmt, nullptr) !=
        SQLITE_OK) {
        sqlite3_finalize(stmt);
        return columns;
    }
    sqlite3_bind_text(stmt, 1, table.data(), static_cast<int>(table.size()), SQLITE_TRANSIENT);
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
        columns.emplace_back(name ? name : "");
    }
    sqlite3_finalize(stmt);
    return columns;
}

}  // namespace engine
