#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <string>
#include <vector>

#include "app/main_scene_utils.h"
#include "engine/settings_store.h"
#include "engine_fixture.h"
#include "platform/time_utils.h"
#include "storage/prefs.h"

namespace oru {
namespace {

// A local wall-clock time.
std::chrono::system_clock::time_point Local(int year, int month, int day, int hour, int minute) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&t));
}

int64_t Millis(std::chrono::system_clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

class MeetDaysTest : public EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        engine::SettingsStore::Install(engine::SettingsStore::Open(":memory:").value());
    }
    void TearDown() override {
        TimeUtils::SetNowSource(nullptr);
        EngineTest::TearDown();
    }
    void At(std::chrono::system_clock::time_point t) {
        TimeUtils::SetNowSource([t] { return t; });
    }
};

TEST_F(MeetDaysTest, CountsLocalCalendarDaysFromTheFirstStart) {
    // A first start at 23:59: day 1, and day 2 a minute later.
    PrefsUtils::SetFirstOpenMainSceneTime(Millis(Local(2026, 12, 23, 23, 59)));
    const std::vector<std::pair<std::chrono::system_clock::time_point, int>> cases = {
        {Local(2026, 12, 23, 23, 59), 1}, {Local(2026, 12, 24, 0, 0), 2},
        {Local(2026, 12, 24, 23, 59), 2}, {Local(2026, 12, 31, 12, 0), 9},
        {Local(2027, 1, 1, 0, 1), 10},    {Local(2027, 3, 1, 8, 0), 69},
    };
    for (const auto& [now, days] : cases) {
        At(now);
        EXPECT_EQ(MeetDaysUtils::GetMeetDays(), days) << Millis(now);
    }
}

TEST_F(MeetDaysTest, NoFirstStartOrOneInTheFutureIsDayOne) {
    At(Local(2026, 12, 23, 12, 0));
    EXPECT_EQ(MeetDaysUtils::GetMeetDays(), 1);
    PrefsUtils::SetFirstOpenMainSceneTime(Millis(Local(2026, 12, 25, 12, 0)));
    EXPECT_EQ(MeetDaysUtils::GetMeetDays(), 1);
}

TEST_F(MeetDaysTest, ClockText) {
    At(Local(2026, 12, 23, 7, 5));
    EXPECT_EQ(TimeUtils::getHHmmString(), "07:05");
    EXPECT_EQ(TimeUtils::getCurrentDayZeroHourTime(TimeUtils::getCurrentTime()),
              Millis(Local(2026, 12, 23, 0, 0)));
}

engine::Picture Halves(uint8_t top, uint8_t bottom, int size = 10) {
    engine::Picture picture{size, size, std::vector<uint8_t>(static_cast<size_t>(size * size * 4))};
    for (int row = 0; row < size; ++row) {
        const uint8_t value = row < size / 2 ? top : bottom;
        for (int col = 0; col < size; ++col) {
            uint8_t* p = picture.rgba.data() + (static_cast<size_t>(row) * size + col) * 4;
            p[0] = p[1] = p[2] = value;
            p[3] = 255;
        }
    }
    return picture;
}

TEST(ColorUtilsTest, BrightnessRuleOnLightAndDarkFrames) {
    EXPECT_TRUE(ColorUtils::IsAreaLight(Halves(255, 255), 0, 0, 10, 10));
    EXPECT_FALSE(ColorUtils::IsAreaLight(Halves(0, 0), 0, 0, 10, 10));
    // The threshold is one half of full brightness.
    EXPECT_TRUE(ColorUtils::IsAreaLight(Halves(128, 128), 0, 0, 10, 10));
    EXPECT_FALSE(ColorUtils::IsAreaLight(Halves(127, 127), 0, 0, 10, 10));
    // y counts from the bottom: the lower half is the dark one here.
    EXPECT_FALSE(ColorUtils::IsAreaLight(Halves(255, 0), 0, 0, 10, 5));
    EXPECT_TRUE(ColorUtils::IsAreaLight(Halves(255, 0), 0, 5, 10, 5));
    // Green weighs most: pure green is light, pure red and blue are dark.
    engine::Picture green = Halves(0, 0);
    for (size_t i = 1; i < green.rgba.size(); i += 4) {
        green.rgba[i] = 255;
    }
    EXPECT_TRUE(ColorUtils::IsAreaLight(green, 0, 0, 10, 10));
    // An area outside the frame is not light.
    EXPECT_FALSE(ColorUtils::IsAreaLight(Halves(255, 255), 20, 20, 5, 5));
}

TEST(BgHelperTest, IdsMapToPictures) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"bg_style_default", "resource://Drawable/Bg/BgDefault"},
        {"bg_style_001", "resource://Drawable/Bg/Bg1"},
        {"bg_style_006", "resource://Drawable/Bg/Bg6"},
        {"bg_style_007", "resource://Drawable/Bg/BgDefault"},
        {"", "resource://Drawable/Bg/BgDefault"},
    };
    for (const auto& [id, uri] : cases) {
        EXPECT_EQ(BgHelper::GetBgUriFromId(id), uri) << id;
    }
}

TEST(TimeUtilsTest, LeapYears) {
    const std::vector<std::pair<int, bool>> cases = {{2024, true}, {2026, false}, {1900, false},
                                                     {2000, true}, {0, true},     {-4, false}};
    for (auto [year, leap] : cases) {
        EXPECT_EQ(TimeUtils::IsLeapYear(year), leap) << year;
    }
}

}  // namespace
}  // namespace oru
