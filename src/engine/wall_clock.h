#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

namespace engine {

// The date and the time of day the app sees: the calendar, the greeting of
// the hour, the clock on screen, event times. The frame loop owns the time
// that moves the game; this is the time that tells the day, and it is the
// system's unless a test sets another, so that nothing depends on the hour
// a test happens to run at.
class WallClock {
  public:
    using TimePoint = std::chrono::system_clock::time_point;

    static TimePoint Now();
    // Milliseconds since 1970-01-01 00:00 UTC.
    static int64_t NowMillis();
    // The local hour of now, 0 to 23.
    static int LocalHour();

    // Where "now" comes from; null for the system clock. Callable from any
    // thread.
    static void SetSource(std::function<TimePoint()> source);
    // A fixed local date and time, for tests: "now" stays there until moved.
    static void SetLocal(int year, int month, int day, int hour, int minute, int second = 0);
    // The instant of a local date and time; none when the calendar or the
    // local time zone has no such time (February 30th, a skipped hour).
    static std::optional<TimePoint> Local(int year, int month, int day, int hour, int minute,
                                          int second = 0);
    // Back to the system clock.
    static void ResetForTests();
};

}  // namespace engine
