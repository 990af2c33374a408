/*
 * Turns the engine's wall clock into a rounded epoch count and sorts local hours into sections of
 * the day.
 */
#include "business/utils/time_utils.h"

#include <chrono>
#include <cmath>
#include <ctime>

#include "engine/wall_clock.h"

namespace oru::business {

int64_t TimeUtils::CurrentTimeMillis(bool bflag) {
    using namespace std::chrono;
    // Holding the milliseconds as a double keeps the fraction for llround: 1500 ms is 1.5 s and
    // gives 2, where integer division would give 1.
    const auto sinceEpoch =
        duration<double, std::milli>(engine::WallClock::Now().time_since_epoch());
    const double value = bflag ? sinceEpoch.count() / 1000.0 : sinceEpoch.count();
    return std::llround(value);
}

TimeUtils::TimeSection TimeUtils::GeCurrentTimeSection() {
    return SectionOfHour(engine::WallClock::LocalHour());
}

TimeUtils::TimeSection TimeUtils::SectionOfHour(int hour) {
    // Both ends of each range belong to it, so 10 is Morning and 11 is Noon. EarlyMorning is not
    // returned for any hour.
    if (hour >= 6 && hour <= 10) {
        return TimeSection::Morning;
    }
    if (hour >= 11 && hour <= 15) {
        return TimeSection::Noon;
    }
    if (hour >= 19 && hour <= 23) {
        return TimeSection::Night;
    }
    return TimeSection::AfterNoon;  // 0..5 and 16..18
}

}  // namespace oru::business
