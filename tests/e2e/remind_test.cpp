#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <vector>

#include "app_run.h"
#include "process.h"

namespace {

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

class RemindTourTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dataDir = std::filesystem::path(testing::TempDir()) /
                  ("oru-e2e-remind-" + std::to_string(getpid()));
        std::filesystem::remove_all(dataDir);
    }
    void TearDown() override { std::filesystem::remove_all(dataDir); }
    std::filesystem::path dataDir;
};

TEST_F(RemindTourTest, AFirstReminderFromTheToolboxIsListedAndKept) {
    auto run = RunProcess({Oru(), "--headless", "--clock", "2026-06-15T07:05", "--data-dir",
                           dataDir.string(), "--script", Script("remind_first.oru")});
    ASSERT_EQ(run.status, 0) << run.err;
    auto lines = JsonLines(run.out);
    ASSERT_EQ(lines.size(), 3u) << run.out;

    EXPECT_EQ(lines[0]["scene"], "RemindScene");
    EXPECT_EQ(lines[0]["pages"], nlohmann::json::array({"UiRemindManager", "UiNoRemindDialog"}));

    EXPECT_EQ(lines[1]["pages"], nlohmann::json::array({"UiRemindManager", "UiRemindDetail"}));
    EXPECT_EQ(TextOf(lines[1], "UiRemindDetail/Panel/DescInput/Text"), "喝水提醒");
    EXPECT_EQ(TextOf(lines[1], "RepeatButton/RepeatText"), "每天");
    EXPECT_EQ(TextOf(lines[1], "Time/Hour/Text"), "07");
    EXPECT_EQ(TextOf(lines[1], "Time/Minute/Text"), "05");

    // No alarm clock answers here, so the save says it failed; the row was
    // written first and is listed all the same.
    EXPECT_EQ(lines[2]["pages"], nlohmann::json::array({"UiRemindManager"}));
    EXPECT_EQ(Toasts(lines[2]), std::vector<std::string>{"保存失败"});
    EXPECT_EQ(TextOf(lines[2], "Content/RemindItem1/Title"), "喝水提醒");
    EXPECT_EQ(TextOf(lines[2], "Content/RemindItem1/Frequency"), "每天");
    EXPECT_EQ(TextOf(lines[2], "Content/RemindItem1/Time"), "07:05");

    auto again = RunProcess({Oru(), "--headless", "--clock", "2026-06-15T08:00", "--data-dir",
                             dataDir.string(), "--script", Script("remind_again.oru")});
    ASSERT_EQ(again.status, 0) << again.err;
    auto later = JsonLines(again.out);
    ASSERT_EQ(later.size(), 1u) << again.out;
    EXPECT_EQ(later[0]["pages"], nlohmann::json::array({"UiRemindManager"}));
    EXPECT_EQ(TextOf(later[0], "Content/RemindItem1/Title"), "喝水提醒");
    EXPECT_EQ(TextOf(later[0], "Content/RemindItem1/Time"), "07:05");
}

}  // namespace
