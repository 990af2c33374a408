/*
 * Follows a reminder through its life in the app: created, listed after a restart, edited and
 * deleted. After each change it compares two places, the app's list as dumped by a script and the
 * entries the alarm clock holds. Every step is a separate run of the app on the same data folder,
 * so what a later step sees must have been stored by an earlier one. A second test takes the alarm
 * clock away and checks how a save then reports failure.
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

// Gathers the texts of all objects with "Toast" in their path, in dump order. Comparing the result
// with a one-element vector thus also shows that no other toast text is present.
std::vector<std::string> Toasts(const nlohmann::json& dump) {
    std::vector<std::string> shown;
    for (const auto& o : dump["objects"]) {
        if (o["path"].get<std::string>().find("Toast") != std::string::npos &&
            o["text"].is_string()) {
            shown.push_back(o["text"].get<std::string>());
        }
    }
    return shown;
}

std::string TextOf(const nlohmann::json& dump, const std::string& suffix) {
    auto object = DumpedObject(dump, suffix);
    return object && object->at("text").is_string() ? object->at("text").get<std::string>()
                                                    : "<none>";
}

// A user of the reminders, with an alarm clock of the test's own.
class RemindTourTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::filesystem::remove_all(root);
        // The folder is cleared before the alarm clock is set up on it; the other way round would
        // delete files from under it.
        alarmClock.emplace(root);
    }
    void TearDown() override {
        // Taken down in reverse order: the alarm clock goes first, then the folder it was given.
        alarmClock.reset();
        std::filesystem::remove_all(root);
    }
    static nlohmann::json Scheduled() { return TestAlarmClock::Scheduled(); }
    // The exit status is left to the caller, which asserts it before parsing the output.
    ProcessResult Run(const char* clock, const char* script) {
        return RunProcess({Oru(), "--headless", "--clock", clock, "--data-dir", dataDir.string(),
                           "--script", Script(script)});
    }
    // Members are initialised in the order they are declared, so root has to stay above dataDir,
    // which is built from it.
    const std::filesystem::path root =
        std::filesystem::path(testing::TempDir()) / ("oru-e2e-remind-" + std::to_string(getpid()));
    const std::filesystem::path dataDir = root / "app";
    // Optional so that SetUp and TearDown, not the fixture's constructor and destructor, decide
    // when it lives.
    std::optional<TestAlarmClock> alarmClock;
};

TEST_F(RemindTourTest, AFirstReminderFromTheToolboxIsListedAndKept) {
    auto run = Run("2026-06-15T07:05", "remind_first.oru");
    ASSERT_EQ(run.status, 0) << run.err;
    auto lines = JsonLines(run.out);
    ASSERT_EQ(lines.size(), 3u) << run.out;

    EXPECT_EQ(lines[0]["scene"], "RemindScene");
    EXPECT_EQ(lines[0]["pages"], nlohmann::json::array({"UiRemindManager", "UiNoRemindDialog"}));

    EXPECT_EQ(lines[1]["pages"], nlohmann::json::array({"UiRemindManager", "UiRemindDetail"}));
    EXPECT_EQ(TextOf(lines[1], "UiRemindDetail/Panel/DescInput/Text"), "喝水提醒");
    EXPECT_EQ(TextOf(lines[1], "RepeatButton/RepeatText"), "每天");
    // The hour and minute offered are those of the --clock value, 07:05.
    EXPECT_EQ(TextOf(lines[1], "Time/Hour/Text"), "07");
    EXPECT_EQ(TextOf(lines[1], "Time/Minute/Text"), "05");

    // Saved in the list and in the alarm clock, which rings it every day.
    EXPECT_EQ(lines[2]["pages"], nlohmann::json::array({"UiRemindManager"}));
    EXPECT_EQ(Toasts(lines[2]), std::vector<std::string>{"保存成功"});
    EXPECT_EQ(TextOf(lines[2], "Content/RemindItem1/Title"), "喝水提醒");
    EXPECT_EQ(TextOf(lines[2], "Content/RemindItem1/Frequency"), "每天");
    EXPECT_EQ(TextOf(lines[2], "Content/RemindItem1/Time"), "07:05");

    auto scheduled = Scheduled();
    ASSERT_EQ(scheduled.size(), 1u) << scheduled;
    EXPECT_EQ(scheduled[0]["desc"], "喝水提醒");
    EXPECT_EQ(scheduled[0]["title"], "喝水");
    // "每天" (every day) in the list corresponds to all seven day numbers in the alarm clock.
    EXPECT_EQ(scheduled[0]["repeat"], "1,2,3,4,5,6,7");
    EXPECT_EQ(scheduled[0]["trigger_hour"], 7);
    EXPECT_EQ(scheduled[0]["trigger_minutes"], 5);

    auto again = Run("2026-06-15T08:00", "remind_again.oru");
    ASSERT_EQ(again.status, 0) << again.err;
    auto later = JsonLines(again.out);
    ASSERT_EQ(later.size(), 1u) << again.out;
    EXPECT_EQ(later[0]["pages"], nlohmann::json::array({"UiRemindManager"}));
    EXPECT_EQ(TextOf(later[0], "Content/RemindItem1/Title"), "喝水提醒");
    // The clock now says 08:00, so 07:05 can only come from the stored reminder.
    EXPECT_EQ(TextOf(later[0], "Content/RemindItem1/Time"), "07:05");

    // Edited: both copies take the new tag and text.
    auto edit = Run("2026-06-15T08:05", "remind_edit.oru");
    ASSERT_EQ(edit.status, 0) << edit.err;
    auto edited = JsonLines(edit.out);
    ASSERT_EQ(edited.size(), 1u) << edit.out;
    EXPECT_EQ(Toasts(edited[0]), std::vector<std::string>{"保存成功"});
    EXPECT_EQ(TextOf(edited[0], "Content/RemindItem1/Title"), "运动提醒");
    // Scheduled() has to be asked again, as the earlier value is a snapshot. One entry after the
    // edit means the old one was replaced, not joined by a second.
    scheduled = Scheduled();
    ASSERT_EQ(scheduled.size(), 1u) << scheduled;
    EXPECT_EQ(scheduled[0]["desc"], "运动提醒");
    EXPECT_EQ(scheduled[0]["title"], "运动");

    // Deleted: asked first, then gone from both.
    auto remove = Run("2026-06-15T08:10", "remind_delete.oru");
    ASSERT_EQ(remove.status, 0) << remove.err;
    auto removed = JsonLines(remove.out);
    ASSERT_EQ(removed.size(), 2u) << remove.out;
    // The question quotes the edited title, not the one the reminder was created with.
    EXPECT_EQ(TextOf(removed[0], "UiDeleteRemindDialog/Panel/Content"),
              "主人，确定要删除\n「运动提醒」吗？");
    EXPECT_EQ(removed[1]["pages"], nlohmann::json::array({"UiRemindManager", "UiNoRemindDialog"}));
    EXPECT_EQ(Scheduled().size(), 0u);
}

TEST_F(RemindTourTest, WithNoAlarmClockToBeHadASaveSaysItFailedAndThePageCloses) {
    // A running alarm clock has to be stopped first, or the save could still reach it. The
    // variable set next names a program that does not exist, and the app sees it because execv
    // passes on the test's environment.
    ASSERT_EQ(TestAlarmClock::Stop(), 0);
    ::setenv("ORU_ALARMD", (root / "no-such-program").c_str(), 1);
    auto run = Run("2026-06-15T07:05", "remind_first.oru");
    ASSERT_EQ(run.status, 0) << run.err;
    auto lines = JsonLines(run.out);
    ASSERT_EQ(lines.size(), 3u) << run.out;
    EXPECT_EQ(lines[2]["pages"], nlohmann::json::array({"UiRemindManager"}));
    // The same script that ended in "保存成功" (saved) above now has to end in "保存失败" (save failed).
    EXPECT_EQ(Toasts(lines[2]), std::vector<std::string>{"保存失败"});
    // The row was written before the alarm clock was asked, and is listed.
    EXPECT_EQ(TextOf(lines[2], "Content/RemindItem1/Title"), "喝水提醒");
}

}  // namespace
