#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace oru {

// Local clock operations shared by the screens. Times are milliseconds
// since 1970-01-01 00:00 UTC; dates are the local calendar's.
class TimeUtils {
  public:
    static constexpr std::array<int, 7> BIG_MONTH = {1, 3, 5, 7, 8, 10, 12};
    static constexpr std::array<int, 4> SMALL_MONTH = {4, 6, 9, 11};
    static constexpr int MONTH_MIN = 1;
    static constexpr int MONTH_MAX = 12;
    static constexpr int DAY_MIN = 1;
    static constexpr int HOUR_MIN = 0;
    static constexpr int HOUR_MAX = 23;
    static constexpr int MINUTE_MIN = 0;
    static constexpr int MINUTE_MAX = 59;

    // Now, in whole milliseconds (truncated).
    static int64_t getCurrentTime();
    // The local midnight that begins the day holding `time`, in milliseconds.
    static int64_t getCurrentDayZeroHourTime(int64_t time);
    // The local calendar day holding `time`, counted in days since 1970-01-01.
    static int64_t LocalDayNumber(int64_t time);
    // Now as local "HH:mm".
    static std::string getHHmmString();
    static bool IsLeapYear(int year);

    // Where "now" comes from (tests); null for the system clock.
    static void SetNowSource(std::function<std::chrono::system_clock::time_point()> source);
    static std::chrono::system_clock::time_point Now();
};

}  // namespace oru
