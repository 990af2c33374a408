#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <vector>

#include "app_run.h"
#include "process.h"

namespace {

class AlarmVisitTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dataDir = std::filesystem::path(testing::TempDir()) /
                  ("oru-e2e-alarm-" + std::to_string(getpid()));
        std::filesystem::remove_all(dataDir);
    }
    void TearDown() override { std::filesystem::remove_all(dataDir); }
    std::filesystem::path dataDir;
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

TEST_F(AlarmVisitTest, TheToolboxTileOpensTheAlarmAtEightOnMondaysSwitchedOn) {
    auto run = RunProcess({Oru(), "--headless", "--data-dir", dataDir.string(), "--script",
                           Script("alarm_visit.oru")});
    ASSERT_EQ(run.status, 0) << run.err;
    auto lines = JsonLines(run.out);
    ASSERT_EQ(lines.size(), 4u) << run.out;

    const auto& opened = lines[0];
    EXPECT_EQ(opened["scene"], "AlarmScene");
    EXPECT_EQ(Shown(opened, "Time/HourText", "text"), "08");
    EXPECT_EQ(Shown(opened, "Time/MinuteText", "text"), "00");
    EXPECT_EQ(Shown(opened, "Panel/SwitchImage", "picture"), "Drawable/Common/toggle_on");
    EXPECT_EQ(Shown(opened, "Panel/TimeBackground", "picture"), "Drawable/Alarm/bg_on");
    const char* names[] = {"周一", "周二", "周三", "周四", "周五", "周六", "周日"};
    for (int day = 1; day <= 7; ++day) {
        const std::string path = "WeekDays/Day" + std::to_string(day);
        EXPECT_EQ(Shown(opened, path + "/Name", "text"), names[day - 1]);
        EXPECT_EQ(Shown(opened, path, "picture"),
                  day == 1 ? "Drawable/Alarm/bg_selected" : "Drawable/Alarm/bg_normal")
            << day;
    }

    const auto& changed = lines[1];
    EXPECT_EQ(Shown(changed, "Time/MinuteText", "text"), "01");
    EXPECT_EQ(Shown(changed, "WeekDays/Day3", "picture"), "Drawable/Alarm/bg_selected");
    EXPECT_EQ(Shown(changed, "Panel/SwitchImage", "picture"), "Drawable/Common/toggle_off");
    EXPECT_EQ(Shown(changed, "Panel/TimeBackground", "picture"), "Drawable/Alarm/bg_off");

    // No alarm clock runs beside the app here: the save fails and the
    // screen stays.
    EXPECT_EQ(lines[2]["scene"], "AlarmScene");
    EXPECT_EQ(ToastTexts(lines[2]), std::vector<std::string>{"保存失败"});

    EXPECT_EQ(lines[3]["scene"], "ToolBoxScene");
    EXPECT_EQ(lines[3]["pages"], nlohmann::json::array({"NormalToolbox"}));
}

}  // namespace
