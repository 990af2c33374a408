/*
 * Turns a replaceable "now" and millisecond times into local calendar values. Every calendar
 * result goes through LocalOf, so it follows the time zone localtime_r uses.
 */
#include "platform/time_utils.h"

#include <ctime>

#include "engine/wall_clock.h"

namespace oru {

namespace {

std::tm LocalOf(int64_t time) {
    // Division truncates toward zero, so negative times with a remainder go one second lower:
    // -1500 gives -1 - 1 = -2, the second that holds it.
    std::time_t seconds = static_cast<std::time_t>(time / 1000 - (time % 1000 < 0 ? 1 : 0));
    std::tm local{};
    localtime_r(&seconds, &local);
    return local;
}

}  // namespace

void TimeUtils::SetNowSource(std::function<std::chrono::system_clock::time_point()> source) {
    engine::WallClock::SetSource(std::move(source));
}

std::chrono::system_clock::time_point TimeUtils::Now() {
    return engine::WallClock::Now();
}

int64_t TimeUtils::getCurrentTime() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Now().time_since_epoch()).count();
}

int64_t TimeUtils::LocalDayNumber(int64_t time) {
    const std::tm local = LocalOf(time);
    const std::chrono::year_month_day date{
        std::chrono::year{local.tm_year + 1900},
        std::chrono::month{static_cast<unsigned>(local.tm_mon + 1)},
        std::chrono::day{static_cast<unsigned>(local.tm_mday)}};
    // The local date is counted as if it were a UTC date, so neighbouring days differ by exactly 1
    // even when a clock change makes one 23 or 25 hours long.
    return std::chrono::sys_days{date}.time_since_epoch().count();
}

int64_t TimeUtils::getCurrentDayZeroHourTime(int64_t time) {
    std::tm local = LocalOf(time);
    local.tm_hour = 0;
    local.tm_min = 0;
    local.tm_sec = 0;
    // -1 lets mktime work out whether summer time applies at midnight, which may differ from
    // `time` itself.
    local.tm_isdst = -1;
    return static_cast<int64_t>(std::mktime(&local)) * 1000;
}

std::string TimeUtils::getHHmmString() {
    const std::tm local = LocalOf(getCurrentTime());
    char text[8];
    std::snprintf(text, sizeof text, "%02d:%02d", local.tm_hour, local.tm_min);
    return text;
}

bool TimeUtils::IsLeapYear(int year) {
    if (year < 0) {
        return false;
    }
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

}  // namespace oru
