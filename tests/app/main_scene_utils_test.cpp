/*
 * Checks the days-met count, the clock text, the light-or-dark verdicts, the drawn days-met block,
 * the background lookup and the leap-year rule. The time tests pin the clock that TimeUtils reads
 * and compare against results worked out by hand. The brightness tests start from hand-filled
 * pictures and go on to frames drawn offscreen, where a frame must have run before a verdict is
 * asked for. The layout test draws one block of the main scene in two pure colours and measures
 * the gaps between them in pixels.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <string>
#include <vector>

#include "app/main_scene_utils.h"
#include "engine/render.h"
#include "engine/settings_store.h"
#include "engine/templates.h"
#include "engine/widgets.h"
#include "engine_fixture.h"
#include "platform/time_utils.h"
#include "storage/prefs.h"

namespace oru {
namespace {

// A local wall-clock time.
std::chrono::system_clock::time_point Local(int year, int month, int day, int hour, int minute) {
    // Years in tm count from 1900 and months from 0, so 23 December 2026 is stored as 126, 11, 23.
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    // A negative value makes mktime work out whether summer time applies on that date, so the hour
    // stays as given in whatever zone the test runs.
    t.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&t));
}

int64_t Millis(std::chrono::system_clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

// Gives each test a newly opened settings store and a clock it can set. A test calls At before it
// asks for a day count or a clock text, as both depend on the pinned time.
class MeetDaysTest : public EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        engine::SettingsStore::Install(engine::SettingsStore::Open(":memory:").value());
    }
    void TearDown() override {
        // Takes out the source that At put in; left in place, it would keep the clock stopped for
        // the tests that follow.
        TimeUtils::SetNowSource(nullptr);
        EngineTest::TearDown();
    }
    void At(std::chrono::system_clock::time_point t) {
        // Captured by value, since the source is called after At has returned. It gives the same
        // instant on each call.
        TimeUtils::SetNowSource([t] { return t; });
    }
};

TEST_F(MeetDaysTest, CountsLocalCalendarDaysFromTheFirstStart) {
    // A first start at 23:59: day 1, and day 2 a minute later.
    PrefsUtils::SetFirstOpenMainSceneTime(Millis(Local(2026, 12, 23, 23, 59)));
    // The count is the difference in calendar days plus one. 31 December is 8 days after the 23rd,
    // so day 9. For 1 March 2027 it is 8 days to the end of December, 31 in January, 28 in
    // February and 1 more, which is 68, so day 69.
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
    // With the first start two calendar days ahead, a plain difference plus one would give -2 + 1
    // = -1; the count must stay at 1.
    PrefsUtils::SetFirstOpenMainSceneTime(Millis(Local(2026, 12, 25, 12, 0)));
    EXPECT_EQ(MeetDaysUtils::GetMeetDays(), 1);
}

TEST_F(MeetDaysTest, ClockText) {
    At(Local(2026, 12, 23, 7, 5));
    EXPECT_EQ(TimeUtils::getHHmmString(), "07:05");
    EXPECT_EQ(TimeUtils::getCurrentDayZeroHourTime(TimeUtils::getCurrentTime()),
              Millis(Local(2026, 12, 23, 0, 0)));
}

// Builds a square, opaque RGBA picture, top row first, with one grey above and another below. The
// split is size / 2 in whole numbers: at size 10, rows 0 to 4 take the first value and rows 5 to 9
// the second. An odd size gives its extra row to the lower part.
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
    // 127 / 255 is about 0.498 and 128 / 255 about 0.502, so these neighbouring greys fall on
    // either side of the threshold.
    EXPECT_FALSE(ColorUtils::IsAreaLight(Halves(127, 127), 0, 0, 10, 10));
    // y counts from the bottom: the lower half is the dark one here.
    EXPECT_FALSE(ColorUtils::IsAreaLight(Halves(255, 0), 0, 0, 10, 5));
    // An area from y 5 with height 5 reaches the top edge, so in the picture's own top-first order
    // it covers rows 0 to 4, the light ones.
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

// The title block and the clock, read from a drawn frame: the days-met block
// at the top left, the clock at the top right, each over its own half.
class DrawnFrameBrightnessTest : public EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        E().SetScreenSize(108, 192);
        ASSERT_TRUE(engine::Graphics::Start(engine::DisplayMode::Offscreen));
    }
    void TearDown() override {
        engine::Graphics::Stop();
        EngineTest::TearDown();
    }
    engine::GameObject* Make(const std::string& json) {
        auto made = engine::Instantiate(nlohmann::json::parse(json));
        // The ASSERT macros need a function that returns void, so a failure is noted here and
        // handed on as a null pointer.
        EXPECT_TRUE(made);
        return made ? made.value() : nullptr;
    }
    // Halves of the screen in two colours, and the two title elements.
    void Screen(const std::string& left, const std::string& right) {
        Make(R"({"name": "Bg", "rect": {"anchorMin": [0, 0], "anchorMax": [1, 1], "size": [0, 0]},
          "components": [{"kind": "Canvas", "depth": 0}], "children": [
          {"name": "L", "rect": {"anchorMin": [0, 0], "anchorMax": [0.5, 1], "size": [0, 0]},
           "components": [{"kind": "Image", "color": ")" +
             left + R"("}]},
          {"name": "R", "rect": {"anchorMin": [0.5, 0], "anchorMax": [1, 1], "size": [0, 0]},
           "components": [{"kind": "Image", "color": ")" +
             right + R"("}]}]})");
        // These two objects have a rect but no components, so they add no ink of their own and the
        // verdict rests on the halves behind them.
        meet = Make(R"({"name": "Meet", "rect": {"pos": [40, -60], "size": [300, 120]}})");
        clock = Make(R"({"name": "Clock", "rect": {"pos": [-40, -60], "size": [300, 120]}})");
        E().RunFrame();
    }
    // Needs Screen to have run first, as meet is null until then. The same holds for ClockLight
    // and clock.
    bool MeetLight() const {
        return ColorUtils::GetMeetDaysBgLight(*meet->GetComponent<engine::RectTransform>());
    }
    bool ClockLight() const {
        return ColorUtils::GetTimeBgLight(*clock->GetComponent<engine::RectTransform>());
    }
    engine::GameObject* meet = nullptr;
    engine::GameObject* clock = nullptr;
};

TEST_F(DrawnFrameBrightnessTest, LightAndDarkHalvesGiveTheirOwnAnswers) {
    Screen("#FFFFFF", "#101010");
    EXPECT_TRUE(MeetLight());
    EXPECT_FALSE(ClockLight());
}

TEST_F(DrawnFrameBrightnessTest, SwappedHalvesSwapTheAnswers) {
    Screen("#000000", "#E0E0E0");
    EXPECT_FALSE(MeetLight());
    EXPECT_TRUE(ClockLight());
}

// Reading an area must give the very pixels of that area of the whole frame.
TEST_F(DrawnFrameBrightnessTest, AnAreaReadsTheSamePixelsAsTheWholeFrame) {
    Screen("#FFFFFF", "#203040");
    // Covers columns 40 to 69 and rows 5 to 24, and so straddles the seam at column 54. A wrong
    // horizontal offset would move the colour change.
    const engine::Picture area = engine::Graphics::Get()->ReadArea(40, 5, 30, 20);
    const engine::Picture& whole = engine::Graphics::Get()->Frame();
    ASSERT_EQ(area.width, 30);
    ASSERT_EQ(area.height, 20);
    for (int row = 0; row < area.height; ++row) {
        for (int col = 0; col < area.width; ++col) {
            const size_t a = (static_cast<size_t>(row) * area.width + col) * 4;
            // Area pixel (0, 0) is frame pixel (40, 5), which starts at byte (5 * 108 + 40) * 4 =
            // 2320.
            const size_t w = (static_cast<size_t>(row + 5) * whole.width + col + 40) * 4;
            ASSERT_TRUE(std::equal(area.rgba.begin() + a, area.rgba.begin() + a + 4,
                                   whole.rgba.begin() + w))
                << row << "," << col;
        }
    }
    // Clipped to the screen; nothing of an area wholly outside it.
    EXPECT_EQ(engine::Graphics::Get()->ReadArea(100, 180, 30, 30).width, 8);
    EXPECT_EQ(engine::Graphics::Get()->ReadArea(200, 0, 5, 5).width, 0);
}

// The days-met block of the shipped main scene, drawn at the reference
// size: the frame in red and the texts in blue, so each can be told apart.
class DaysMetBlockTest : public EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        engine::Resources::Configure(ORU_ASSETS_DIR, testing::TempDir());
        E().SetScreenSize(1080, 1920);
        ASSERT_TRUE(engine::Graphics::Start(engine::DisplayMode::Offscreen));
    }
    void TearDown() override {
        engine::Graphics::Stop();
        EngineTest::TearDown();
    }
    // Searches depth first, a node before its children, and gives the first match or null. The
    // pointer leads into the JSON passed in, so that document has to outlive it.
    static const nlohmann::json* Named(const nlohmann::json& node, const std::string& name) {
        if (node.value("name", "") == name) {
            return &node;
        }
        if (!node.contains("children")) {
            return nullptr;
        }
        for (const auto& child : node["children"]) {
            if (const auto* found = Named(child, name)) {
                return found;
            }
        }
        return nullptr;
    }
};

TEST_F(DaysMetBlockTest, TheTextsKeepClearOfTheFramesDotAndInsideTheFrame) {
    auto scene = engine::Resources::Instance().LoadJson("Scenes/MainScene");
    ASSERT_TRUE(scene);
    const nlohmann::json& doc = scene.value();
    const nlohmann::json* block = nullptr;
    for (const auto& object : doc["objects"]) {
        block = block ? block : Named(object, "MeetDayContainer");
    }
    ASSERT_NE(block, nullptr);
    auto made = engine::Instantiate(*block);
    ASSERT_TRUE(made) << made.error().message;
    made.value()->SetActive(true);  // the scene shows it once set up
    made.value()->GetComponent<engine::Image>()->color = engine::Color::FromHex("#FF0000");
    const std::vector<std::pair<const char*, const char*>> texts = {
        {"MeetText", "遇见第"}, {"MeetDays", "365"}, {"DayText", "天"}};
    for (const auto& [name, value] : texts) {
        auto* text = made.value()->Find(name)->GetComponent<engine::Text>();
        text->text = value;
        text->color = engine::Color::FromHex("#0000FF");
    }
    E().RunFrame();

    const engine::Picture& f = engine::Graphics::Get()->Frame();
    auto px = [&](int x, int y) {
        return f.rgba.data() + (static_cast<size_t>(y) * f.width + x) * 4;
    };
    // No pixel can pass both tests, and a mix such as (128, 0, 128), where blue text blends into
    // red, passes neither.
    auto isText = [&](int x, int y) { return px(x, y)[2] > 90 && px(x, y)[0] < 60; };
    auto isFrame = [&](int x, int y) { return px(x, y)[0] > 90 && px(x, y)[2] < 60; };
    // On every row the text reaches, the frame ink nearest left of the
    // text (the dot, or the outline) and right of it stays a margin away.
    int textRows = 0;
    // Larger than any gap the 500 scanned columns can hold, this start value means that no frame
    // ink has been met yet.
    int nearestGap = 1 << 20;
    int rightGap = 1 << 20;
    for (int y = 0; y < 200; ++y) {
        int first = -1;
        int last = -1;
        for (int x = 0; x < 500; ++x) {
            if (isText(x, y)) {
                first = first < 0 ? x : first;
                last = x;
            }
        }
        if (first < 0) {
            continue;
        }
        ++textRows;
        for (int x = first - 1; x >= 0; --x) {
            if (isFrame(x, y)) {
                // Counts the columns strictly between the two inks: text from column 120 with
                // frame ink at 109 gives 120 - 109 - 1 = 10, just enough below.
                nearestGap = std::min(nearestGap, first - x - 1);
                break;
            }
        }
        for (int x = last + 1; x < 500; ++x) {
            if (isFrame(x, y)) {
                rightGap = std::min(rightGap, x - last - 1);
                break;
            }
        }
    }
    // If no text were drawn, both gaps would keep their start value and pass the lower bounds, so
    // a fair number of text rows is required first.
    ASSERT_GT(textRows, 20);
    EXPECT_GE(nearestGap, 10) << "遇见第 against the frame's dot";
    EXPECT_GE(rightGap, 6) << "天 against the frame's right edge";
    EXPECT_LT(rightGap, 1 << 20) << "天 inside the frame";
}

// An id without a picture of its own, such as bg_style_007, falls back to the default picture
// instead of failing.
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

// 1900 divides by 100 but not by 400, so it is no leap year, while 2000 is one. Year 0 counts as
// leap. -4 divides by 4 and is still refused, so the rule does not extend to negative years.
TEST(TimeUtilsTest, LeapYears) {
    const std::vector<std::pair<int, bool>> cases = {{2024, true}, {2026, false}, {1900, false},
                                                     {2000, true}, {0, true},     {-4, false}};
    for (auto [year, leap] : cases) {
        EXPECT_EQ(TimeUtils::IsLeapYear(year), leap) << year;
    }
}

}  // namespace
}  // namespace oru
