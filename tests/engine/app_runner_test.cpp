#include "engine/app_runner.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <sstream>
#include <string>
#include <vector>

#include "engine_fixture.h"

namespace {

struct Local {
    int year, month, day, hour, minute, second;
    bool operator==(const Local&) const = default;
};

Local LocalOf(engine::WallClock::TimePoint at) {
    const std::time_t t = std::chrono::system_clock::to_time_t(at);
    std::tm tm{};
    localtime_r(&t, &tm);
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

engine::ErrorOr<engine::RunOptions> ParseClock(const std::string& value) {
    return engine::ParseCommandLine({"oru", "--headless", "--clock", value});
}

class WallClockStartTest : public EngineTest {
  protected:
    void TearDown() override {
        engine::WallClock::ResetForTests();
        EngineTest::TearDown();
    }
};

}  // namespace

// --clock takes a local date and a time of day, with or without seconds,
// and refuses anything that is not one, naming the form it wants.
TEST(CommandLineTest, TheClockTakesALocalDateAndTimeThatExists) {
    struct Good {
        const char* text;
        Local local;
    };
    for (const Good& c : {Good{"2026-06-15T05:58", {2026, 6, 15, 5, 58, 0}},
                          Good{"2026-06-15T23:58:30", {2026, 6, 15, 23, 58, 30}},
                          Good{"2028-02-29T00:00:00", {2028, 2, 29, 0, 0, 0}}}) {
        auto options = ParseClock(c.text);
        ASSERT_TRUE(options) << c.text << ": " << options.error().message;
        ASSERT_TRUE(options->clockStart) << c.text;
        EXPECT_EQ(LocalOf(*options->clockStart), c.local) << c.text;
    }
    for (const char* bad :
         {"", "2026-06-15", "2026-06-15 05:58", "2026-6-15T05:58", "2026-06-15T5:58",
          "2026-06-15T05:58:", "2026-06-15T05:58:30Z", "2026-13-01T00:00", "2026-00-10T00:00",
          "2026-02-29T00:00", "2026-04-31T12:00", "2026-06-15T24:00", "2026-06-15T12:60",
          "2026-06-15T12:00:60", "junk"}) {
        auto options = ParseClock(bad);
        ASSERT_FALSE(options) << "'" << bad << "' was taken";
        EXPECT_NE(options.error().message.find("--clock takes"), std::string::npos)
            << options.error().message;
    }
    EXPECT_FALSE(engine::ParseCommandLine({"oru", "--clock"}));
    EXPECT_FALSE(engine::ParseCommandLine({"oru"})->clockStart) << "the system clock by default";
    EXPECT_NE(engine::UsageText("oru").find("--clock YYYY-MM-DDTHH:MM[:SS]"), std::string::npos);
}

// A started wall clock moves with the engine's frames, not with the time
// the process takes, and carries the hour over midnight.
TEST_F(WallClockStartTest, AStartedWallClockMovesWithTheEnginesTime) {
    E().AdvanceFrames(30);  // an engine already running: its half second does not count
    auto start = engine::WallClock::Local(2026, 6, 15, 23, 59, 58);
    ASSERT_TRUE(start);
    engine::StartWallClockAt(*start);
    EXPECT_EQ(engine::WallClock::Now(), *start);
    EXPECT_EQ(engine::WallClock::LocalHour(), 23);

    int hourSeenByTheFrame = -1;
    E().AddHook(engine::FramePhase::Update,
                [&] { hourSeenByTheFrame = engine::WallClock::LocalHour(); });
    E().AdvanceFrames(119);
    EXPECT_EQ(LocalOf(engine::WallClock::Now()), (Local{2026, 6, 15, 23, 59, 59}));
    EXPECT_EQ(hourSeenByTheFrame, 23);
    // The frame that reaches midnight sees the new day from its start.
    E().RunFrame();
    EXPECT_EQ(hourSeenByTheFrame, 0);
    EXPECT_EQ(LocalOf(engine::WallClock::Now()), (Local{2026, 6, 16, 0, 0, 0}));
    E().Advance(90);
    EXPECT_EQ(LocalOf(engine::WallClock::Now()), (Local{2026, 6, 16, 0, 1, 30}));
}

// The screen is an upright phone's: a wide --size is refused with a message
// that says why, an upright one is taken and marked as given.
TEST(CommandLineTest, TheSizeIsAnUprightScreen) {
    for (const char* wide : {"1920x1080", "961x960"}) {
        auto options = engine::ParseCommandLine({"oru", "--size", wide});
        ASSERT_FALSE(options) << wide;
        EXPECT_NE(options.error().message.find("wider than tall"), std::string::npos)
            << options.error().message;
    }
    for (const char* upright : {"540x960", "720x1600", "960x960"}) {
        auto options = engine::ParseCommandLine({"oru", "--size", upright});
        ASSERT_TRUE(options) << upright;
        EXPECT_TRUE(options->sizeGiven);
    }
    EXPECT_FALSE(engine::ParseCommandLine({"oru"})->sizeGiven) << "a window fits the display";
}

// Every option the usage line names has a line of its own that says what
// it does, not only its name and value.
TEST(CommandLineTest, TheHelpSaysWhatEveryOptionDoes) {
    const std::string help = engine::UsageText("oru");
    const std::string synopsis = help.substr(0, help.find("\n  --"));
    std::vector<std::string> options;
    for (size_t at = synopsis.find("--"); at != std::string::npos; at = synopsis.find("--", at)) {
        const size_t end = synopsis.find_first_of(" ]|\n", at);
        options.push_back(synopsis.substr(at, end - at));
        at = end;
    }
    ASSERT_GE(options.size(), 14u) << synopsis;
    for (const std::string& option : options) {
        const size_t line = help.find("\n  " + option + " ");
        ASSERT_NE(line, std::string::npos) << option << " has no line of its own";
        // The option's entry runs to the next option's line; past the option
        // and its value's name (FILE, WxH...) come the words that explain it.
        const size_t next = help.find("\n  --", line + 1);
        std::istringstream entry(help.substr(line, next - line));
        std::string word;
        entry >> word;
        int words = 0;
        while (entry >> word) {
            words += word.find_first_of("abcdefghijklmnopqrstuvwxyz") != std::string::npos &&
                     word.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ") == std::string::npos;
        }
        EXPECT_GE(words, 3) << option << " is named but not explained";
    }
    EXPECT_NE(help.find("--size WxH        the phone's screen in pixels"), std::string::npos);
    EXPECT_NE(help.find("--font NAME       draw all text in NAME"), std::string::npos);
}
