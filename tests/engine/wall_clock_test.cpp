#include "engine/wall_clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

namespace {

class WallClockTest : public testing::Test {
  protected:
    void TearDown() override { engine::WallClock::ResetForTests(); }
};

}  // namespace

// A set local time is what every reader sees, to the millisecond, until it
// is moved; reset, the clock is the system's again.
TEST_F(WallClockTest, ASetLocalTimeIsWhatEveryReaderSees) {
    struct Case {
        int hour, minute, second;
    };
    for (const Case& c : {Case{5, 59, 59}, Case{6, 0, 0}, Case{23, 59, 59}, Case{0, 0, 0}}) {
        engine::WallClock::SetLocal(2026, 12, 24, c.hour, c.minute, c.second);
        EXPECT_EQ(engine::WallClock::LocalHour(), c.hour);
        const auto now = engine::WallClock::Now();
        EXPECT_EQ(
            engine::WallClock::NowMillis(),
            std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count());
        EXPECT_EQ(engine::WallClock::Now(), now) << "a set clock stands still";
    }
    engine::WallClock::ResetForTests();
    const auto system = std::chrono::system_clock::now();
    const auto drift = engine::WallClock::Now() - system;
    EXPECT_LT(std::abs(std::chrono::duration_cast<std::chrono::seconds>(drift).count()), 5);
}
