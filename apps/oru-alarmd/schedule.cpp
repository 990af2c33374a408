/*
 * Computes ring times from a record, its reference moment and the local time zone, keeping no
 * state of its own. NextRing picks the rule for the record and leaves calendar work to
 * NextWeekdayMoment, which tries one local date after another. IsLate then judges a due moment
 * against the same reference.
 */
#include "schedule.h"

#include <time.h>

#include <cstdio>

namespace alarmd {

namespace {

// Rounds down where C++ division rounds toward zero: -1500 ms becomes second -2, not -1. The
// divisor must not be 0.
int64_t FloorDiv(int64_t a, int64_t b) {
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

}  // namespace

std::optional<int64_t> NextWeekdayMoment(unsigned days, int hour, int minute, int64_t afterMs) {
    // Bits 1 to 7 are the days; bit 0 alone counts as none.
    if ((days & 0xFEu) == 0) {
        return std::nullopt;
    }
    const time_t after = static_cast<time_t>(FloorDiv(afterMs, 1000));
    struct tm today {};
    localtime_r(&after, &today);
    // Eight days reach the same week day a week on, which covers a moment
    // earlier today on a day listed once.
    for (int offset = 0; offset <= 8; ++offset) {
        struct tm candidate {};
        candidate.tm_year = today.tm_year;
        candidate.tm_mon = today.tm_mon;
        // The day may run past the month's end; mktime carries it over, so January 31 plus 1
        // becomes February 1.
        candidate.tm_mday = today.tm_mday + offset;
        candidate.tm_hour = hour;
        candidate.tm_min = minute;
        candidate.tm_isdst = -1;
        // Taken from the calendar date alone: a skipped hour that mktime
        // moves on must not change the day it belongs to.
        struct tm date {};
        date.tm_year = today.tm_year;
        date.tm_mon = today.tm_mon;
        date.tm_mday = today.tm_mday + offset;
        date.tm_hour = 12;
        date.tm_isdst = -1;
        if (mktime(&date) == -1) {
            continue;
        }
        // The C library counts Sunday as 0, the repeat bits as 7.
        const int weekDay = date.tm_wday == 0 ? 7 : date.tm_wday;
        if ((days & (1u << weekDay)) == 0) {
            continue;
        }
        const time_t moment = mktime(&candidate);
        if (moment == -1) {
            continue;
        }
        const int64_t ms = static_cast<int64_t>(moment) * 1000;
        // Strictly later: with only Monday listed and a reference of Monday 07:00 exactly, offset
        // 0 is rejected and offset 7 gives next week's ring.
        if (ms > afterMs) {
            return ms;
        }
    }
    return std::nullopt;
}

std::optional<int64_t> NextRing(const ScheduledRecord& record) {
    const auto& info = record.info;
    // The switch matters for the alarm only; a reminder is scheduled whatever isOn says.
    if (record.media.type == AlarmClockMediaInfo::kTypeAlarm && !info.isOn) {
        return std::nullopt;
    }
    const unsigned days = RepeatDays(info.repeat.value_or(""));
    if (days != 0) {
        return NextWeekdayMoment(days, info.triggerHour, info.triggerMinutes, record.reference);
    }
    if (record.fired) {
        return std::nullopt;
    }
    // Zero stands for no set time, so the search below takes the next hour:minute on any day.
    if (info.triggerTime != 0) {
        return info.triggerTime;
    }
    return NextWeekdayMoment(0xFEu, info.triggerHour, info.triggerMinutes, record.reference);
}

bool IsLate(const ScheduledRecord& record, int64_t dueMs, int64_t nowMs) {
    // Exactly 60 seconds is still on time; 61 seconds is late, provided the due moment lies after
    // the reference.
    return nowMs - dueMs > kLateAfterMs && dueMs > record.reference;
}

std::string LocalText(int64_t ms) {
    const time_t t = static_cast<time_t>(FloorDiv(ms, 1000));
    struct tm local {};
    localtime_r(&t, &local);
    char text[64];
    strftime(text, sizeof text, "%Y-%m-%d %H:%M %z %a", &local);
    return text;
}

}  // namespace alarmd
