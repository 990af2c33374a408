#pragma once

#include <cstdint>

namespace oru::business {

// The clock operations of the business package.
class TimeUtils {
  public:
    enum class TimeSection { Morning = 0, Noon = 1, AfterNoon = 2, Night = 3, EarlyMorning = 4 };

    // Since 1970-01-01 00:00 UTC, rounded to whole seconds when `bflag` is
    // true and to whole milliseconds otherwise.
    static int64_t CurrentTimeMillis(bool bflag);
    // The section of the current local hour.
    static TimeSection GeCurrentTimeSection();
    // The section of a local hour 0..23. The small hours count as afternoon:
    // the stories have no early-morning sections.
    static TimeSection SectionOfHour(int hour);
};

}  // namespace oru::business
