#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/error.h"

struct sqlite3;
struct sqlite3_stmt;

namespace engine {

// Moves a file (or whatever else stands at `path`) that the app cannot use
// out of its way without losing it: it becomes "<path>.<label>-<UTC time>",
// with "-2", "-3" ... added when that name is taken, so every damaged copy
// is kept. Each `path + suffix` that exists (journal files) moves along to
// the new name + the same suffix, so the set still opens together. Returns
// the new path.
ErrorOr<std::string> MoveAside(const std::string& path, std::string_view label,
                               const std::vector<std::string>& sideSuffixes = {});

struct SalvageDbCloser {
    void operator()(sqlite3* db) const;
};
using SalvageDb = std::unique_ptr<sqlite3, SalvageDbCloser>;

// Opens a damaged database to read what it still holds: read-only, never
// writing its journal into it on close, and tolerant of a schema that does
// not add up (a truncated file is otherwise refused whole). The error, with
// SQLite's result code, when even that fails.
ErrorOr<SalvageDb> OpenForSalvage(const std::string& path);

// Reads what a damaged table still gives back: its rows in rowid order,
// through `columns`. When a read fails part way (a damaged page), the scan
// seeks again past the last row it got, by strides that grow until the
// reads succeed, so rows beyond the damage are still found. `row` sees each
// row's statement with columns[i] at column i + 1 (column 0 is the rowid).
// A table without every one of `columns` gives nothing.
struct ScanResult {
    int64_t rows = 0;
    int failures = 0;       // reads that stopped on damage
    std::string lastError;  // the engine's message of the last one
};
ScanResult ScanRows(sqlite3* db, const std::string& table, const std::vector<std::string>& columns,
                    const std::function<void(sqlite3_stmt*)>& row);

// The column names of `table` in their order; empty when the schema does
// not read or there is no such table.
std::vector<std::string> TableColumns(sqlite3* db, const std::string& table);

}  // namespace engine
