#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "engine/error.h"
#include "schedule.h"

struct sqlite3;

namespace alarmd {

// Which of the app's calls saved a record: the one alarm or a reminder.
enum class Kind : int { kAlarm = 1, kRemind = 2 };

struct StoredRecord {
    Kind kind = Kind::kRemind;
    ScheduledRecord record;
};

// The records in SQLite, keyed by kind and create_date. Write-ahead log with
// full sync: a call that returned has its change on disk.
class Store {
  public:
    Store();
    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    engine::ErrorOr<void> Open(const std::filesystem::path& file);

    // Inserts or replaces the record of that kind and create_date.
    engine::ErrorOr<void> Put(Kind kind, const ScheduledRecord& record);
    // Drops every alarm and stores this one, in one transaction.
    engine::ErrorOr<void> ReplaceAlarm(const ScheduledRecord& record);
    // Whether a row went.
    engine::ErrorOr<bool> Remove(Kind kind, int64_t createDate);
    // Keeps a ring's outcome: where the next search starts, a one-off done.
    engine::ErrorOr<void> SetRingState(Kind kind, int64_t createDate, int64_t reference,
                                       bool fired);
    // Every record, alarm first, then reminders by create_date. Rows that no
    // longer parse are skipped.
    engine::ErrorOr<std::vector<StoredRecord>> All();

  private:
    engine::ErrorOr<void> Exec(const char* sql);
    engine::Error Failure(const char* what);

    struct Closer {
        void operator()(sqlite3* db) const;
    };
    std::unique_ptr<sqlite3, Closer> _db;
};

}  // namespace alarmd
