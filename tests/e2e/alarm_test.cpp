/*
 * Runs the app headless twice on one data folder and checks the alarm screen through the JSON
 * lines each run prints. The first run follows a script that changes and saves the alarm, and the
 * record is then read back from the alarm clock itself. The clock is stopped before the second
 * run, so what that run shows cannot come from a process still holding the state. The fixture
 * gives both runs the same folder and clears it before and after.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app_run.h"
#include "process.h"

namespace {

// A user of the alarm, with an alarm clock of the test's own.
class AlarmVisitTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A killed earlier run may have left a folder under the same process id, so it is cleared
        // before the alarm clock is set up on it.
        std::filesystem::remove_all(root);
        alarmClock.emplace(root);
    }
    void TearDown() override {
        // The alarm clock is let go before its folder is deleted.
        alarmClock.reset();
        std::filesystem::remove_all(root);
    }
    // The process id keeps test processes running at once apart. Declared before dataDir, which is
    // initialised from it.
    const std::filesystem::path root =
        std::filesystem::path(testing::TempDir()) / ("oru-e2e-alarm-" + std::to_string(getpid()));
    const std::filesystem::path dataDir = root / "app";
    std::optional<TestAlarmClock> alarmClock;
};

std::string Shown(const nlohmann::json& dump, const std::string& suffix, const char* field) {
    const auto object = DumpedObject(dump, suffix);
    if (!object || !(*object)[field].is_string()) {
        return "<none>";
    }
    return (*object)[field].get<std::string>();
}

std::vector<std::string> ToastTexts(const nlohmann::json& dump) {
    std::vector<std::string> shown;
    for (const auto& o : dump["objects"]) {
        if (o["path"].get<std::string>().find("Toast") != std::string::npos &&
            o["text"].is_string()) {
            shown.push_back(o["text"].get<std::string>());
        }
    }
    return shown;
}

TEST_F(AlarmVisitTest, TheToolboxTileOpensTheAlarmAtEightOnMondaysAndWhatIsSavedStays) {
    auto run = RunProcess({Oru(), "--headless", "--data-dir", dataDir.string(), "--script",
                           Script("alarm_visit.oru")});
    ASSERT_EQ(run.status, 0) << run.err;
    auto lines = JsonLines(run.out);
    ASSERT_EQ(lines.size(), 5u) << run.out;

    const auto& opened = lines[0];
    EXPECT_EQ(opened["scene"], "AlarmScene");
    EXPECT_EQ(Shown(opened, "Time/HourText", "text"), "08");
    EXPECT_EQ(Shown(opened, "Time/MinuteText", "text"), "00");
    EXPECT_EQ(Shown(opened, "Panel/SwitchImage", "picture"), "Drawable/Common/toggle_on");
    EXPECT_EQ(Shown(opened, "Panel/TimeBackground", "picture"), "Drawable/Alarm/bg_on");
    const char* names[] = {"周一", "周二", "周三", "周四", "周五", "周六", "周日"};
    // Days count from 1 and the names from 0: day 7 reads names[6].
    for (int day = 1; day <= 7; ++day) {
        const std::string path = "WeekDays/Day" + std::to_string(day);
        EXPECT_EQ(Shown(opened, path + "/Name", "text"), names[day - 1]);
        EXPECT_EQ(Shown(opened, path, "picture"),
                  day == 1 ? "Drawable/Alarm/bg_selected" : "Drawable/Alarm/bg_normal")
            << day;
    }

    const auto& changed = lines[1];
    EXPECT_EQ(Shown(changed, "Time/HourText", "text"), "07");
    EXPECT_EQ(Shown(changed, "Time/MinuteText", "text"), "05");
    EXPECT_EQ(Shown(changed, "WeekDays/Day7", "picture"), "Drawable/Alarm/bg_selected");

    // Saved: the screen says so and leaves for the toolbox after 3 s; a
    // back in between is not heeded.
    EXPECT_EQ(lines[2]["scene"], "AlarmScene");
    // Comparing the whole list also fails on a second toast text.
    EXPECT_EQ(ToastTexts(lines[2]), std::vector<std::string>{"保存成功"});
    EXPECT_EQ(lines[3]["scene"], "AlarmScene");
    EXPECT_EQ(lines[4]["scene"], "ToolBoxScene");
    EXPECT_EQ(lines[4]["pages"], nlohmann::json::array({"NormalToolbox"}));

    // The alarm clock keeps the record: 07:05 on days 1 and 7, on.
    auto scheduled = TestAlarmClock::Scheduled();
    ASSERT_EQ(scheduled.size(), 1u) << scheduled;
    EXPECT_EQ(scheduled[0]["kind"], "alarm");
    EXPECT_EQ(scheduled[0]["repeat"], "1,7");
    EXPECT_EQ(scheduled[0]["desc"], "");
    // The record holds numbers where the screen pads text: 7 here, "07" there.
    EXPECT_EQ(scheduled[0]["trigger_hour"], 7);
    EXPECT_EQ(scheduled[0]["trigger_minutes"], 5);
    EXPECT_EQ(scheduled[0]["isOn"], true);

    // After the app and the alarm clock both ended, the screen shows it.
    ASSERT_EQ(TestAlarmClock::Stop(), 0);
    auto again = RunProcess({Oru(), "--headless", "--data-dir", dataDir.string(), "--script",
                             Script("alarm_again.oru")});
    ASSERT_EQ(again.status, 0) << again.err;
    auto later = JsonLines(again.out);
    ASSERT_EQ(later.size(), 1u) << again.out;
    EXPECT_EQ(Shown(later[0], "Time/HourText", "text"), "07");
    EXPECT_EQ(Shown(later[0], "Time/MinuteText", "text"), "05");
    EXPECT_EQ(Shown(later[0], "Panel/SwitchImage", "picture"), "Drawable/Common/toggle_on");
    for (int day = 1; day <= 7; ++day) {
        // Only days 1 and 7 expect the selected picture; 2 to 6 expect the normal one.
        EXPECT_EQ(Shown(later[0], "WeekDays/Day" + std::to_string(day), "picture"),
                  day == 1 || day == 7 ? "Drawable/Alarm/bg_selected" : "Drawable/Alarm/bg_normal")
            << day;
    }
}

}  // namespace
