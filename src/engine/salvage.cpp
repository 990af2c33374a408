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

void SalvageDbCloser::operator()(sqlite3* db) const {
    sqlite3_close_v2(db);
}

ErrorOr<SalvageDb> OpenForSalvage(const std::string& path) {
    sqlite3* raw = nullptr;
    const int code = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
    // Even a failed open may hand back a handle, which carries the message.
    SalvageDb db(raw);
    if (code != SQLITE_OK) {
        return Error{code, db ? sqlite3_errmsg(db.get()) : "out of memory"};
    }
    sqlite3_db_config(db.get(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    sqlite3_exec(db.get(), "PRAGMA writable_schema=ON", nullptr, nullptr, nullptr);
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
    sql += " FROM " + Quote(table) + " WHERE rowid >= ?1 ORDER BY rowid";

    // From a given rowid on, not after it: a seek past the last key of a
    // damaged page would still go down into that page.
    auto start = [&](int64_t from) -> sqlite3_stmt* {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
            sqlite3_finalize(stmt);
            return nullptr;
        }
        sqlite3_bind_int64(stmt, 1, from);
        return stmt;
    };
    // Whether a scan from `from` gets past its first step.
    auto reads = [&](int64_t from) {
        sqlite3_stmt* stmt = start(from);
        const int rc = stmt ? sqlite3_step(stmt) : SQLITE_ERROR;
        sqlite3_finalize(stmt);
        return rc == SQLITE_ROW || rc == SQLITE_DONE;
    };

    constexpr int64_t kHighest = std::numeric_limits<int64_t>::max();
    int64_t from = std::numeric_limits<int64_t>::min();
    // Each round ends at one damaged stretch and starts beyond it, so the
    // rounds are bounded by the pages of the table; the cap is a backstop.
    for (int round = 0; round < 100000; ++round) {
        sqlite3_stmt* stmt = start(from);
        if (!stmt) {
            // The schema itself does not read: nothing to walk.
            ++result.failures;
            result.lastError = sqlite3_errmsg(db);
            return result;
        }
        int rc;
        bool last = false;
        while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
            const int64_t rowid = sqlite3_column_int64(stmt, 0);
            row(stmt);
            ++result.rows;
            last = rowid == kHighest;
            from = last ? rowid : rowid + 1;
        }
        if (last) {
            rc = SQLITE_DONE;  // nothing can follow the highest rowid
        }
        sqlite3_finalize(stmt);
        if (rc == SQLITE_DONE) {
            return result;
        }
        ++result.failures;
        result.lastError = sqlite3_errmsg(db);
        // A start that reads lies beyond the damage: found by growing strides,
        // then narrowed down so the good rows just past the damage are kept.
        int64_t bad = from;
        int64_t good = 0;
        for (int64_t stride = 1;; stride = stride > kHighest / 2 ? kHighest : stride * 2) {
            if (bad > kHighest - stride) {
                return result;
            }
            if (reads(bad + stride)) {
                good = bad + stride;
                break;
            }
            bad += stride;
        }
        // Unsigned: the distance from a negative start may pass the int64 range.
        for (uint64_t gap = static_cast<uint64_t>(good) - static_cast<uint64_t>(bad); gap > 1;
             gap = static_cast<uint64_t>(good) - static_cast<uint64_t>(bad)) {
            const int64_t middle = bad + static_cast<int64_t>(gap / 2);
            (reads(middle) ? good : bad) = middle;
        }
        from = good;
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
