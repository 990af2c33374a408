#include "engine/wall_clock.h"

#include <ctime>
#include <mutex>

namespace engine {

namespace {

std::mutex& Lock() {
    static std::mutex lock;
    return lock;
}

std::function<WallClock::TimePoint()>& Source() {
    static std::function<WallClock::TimePoint()> source;
    return source;
}

}  // namespace

WallClock::TimePoint WallClock::Now() {
    std::function<TimePoint()> source;
    {
        std::lock_guard lock(Lock());
        source = Source();
    }
    // Called outside the lock: a source may read other clocks of its own.
    return source ? source() : std::chrono::system_clock::now();
}

int64_t WallClock::NowMillis() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Now().time_since_epoch()).count();
}

int WallClock::LocalHour() {
    const std::time_t now = std::chrono::system_clock::to_time_t(Now());
    std::tm local{};
    localtime_r(&now, &local);
    return local.tm_hour;
}

void WallClock::SetSource(std::function<TimePoint()> source) {
    std::lock_guard lock(Lock());
    Source() = std::move(source);
}

namespace {

// The fields of a local date and time, the zone's daylight saving left to
// mktime.
std::tm LocalFields(int year, int month, int day, int hour, int minute, int second) {
    std::tm local{};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    local.tm_isdst = -1;
    return local;
}

}  // namespace

std::optional<WallClock::TimePoint> WallClock::Local(int year, int month, int day, int hour,
                                                     int minute, int second) {
    std::tm local = LocalFields(year, month, day, hour, minute, second);
    const std::time_t at = std::mktime(&local);
    // mktime rolls what is out of range over into the next field; a time
    // that does not exist comes back as another one.
    if (at == static_cast<std::time_t>(-1) || local.tm_year != year - 1900 ||
        local.tm_mon != month - 1 || local.tm_mday != day || local.tm_hour != hour ||
        local.tm_min != minute || local.tm_sec != second) {
        return std::nullopt;
    }
    return std::chrono::system_clock::from_time_t(at);
}

void WallClock::SetLocal(int year, int month, int day, int hour, int minute, int second) {
    std::tm local = LocalFields(year, month, day, hour, minute, second);
    const TimePoint at = std::chrono::system_clock::from_time_t(std::mktime(&local));
    SetSource([at] { return at; });
}

void WallClock::ResetForTests() {
    SetSource(nullptr);
}

}  // namespace engine
