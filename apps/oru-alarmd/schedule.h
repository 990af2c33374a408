#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "records.h"

namespace alarmd {

// A stored record with what the scheduler keeps beside it. `reference` is
// the moment from which the next ring is sought: the save, then each ring
// (so a repeating record never rings twice for one moment, and a run of
// moments missed together rings once). A one-off is `fired` after its ring.
struct ScheduledRecord {
    AlarmClockInfo info;
    AlarmClockMediaInfo media;
    int64_t reference = 0;
    bool fired = false;
};

// The first local wall-clock moment after `afterMs` (Unix ms) at hour:minute
// on one of `days` (RepeatDays bits), in the zone of the process (TZ). A
// time that a daylight-saving change skips rings at the same distance past
// the change, as mktime places it. None when `days` is 0.
std::optional<int64_t> NextWeekdayMoment(unsigned days, int hour, int minute, int64_t afterMs);

// When the record rings next, computed afresh from the wall clock and the
// zone: a switched-off alarm never; a repeating record at its next listed day
// after `reference`; a one-off (empty repeat) at trigger_time, past or not,
// until it has fired (an alarm with no day and no trigger_time rings once
// at the next hour:minute after its save).
std::optional<int64_t> NextRing(const ScheduledRecord& record);

// A ring found this much after its moment happened while the machine slept
// or the clock was set past it.
inline constexpr int64_t kLateAfterMs = 60 * 1000;

// Whether a ring at `nowMs` of a moment `dueMs` comes late: the moment lay
// ahead when the record was saved or last rang, and passed unnoticed. A
// one-off already past when it was saved rings at once, not late.
bool IsLate(const ScheduledRecord& record, int64_t dueMs, int64_t nowMs);

// The local wall-clock text of a moment, "2026-12-25 07:00 +0100 Fri".
std::string LocalText(int64_t ms);

}  // namespace alarmd
