/*
 * Plays a script in which the user enters a name on the first day, then follows that name through
 * the dumps. It starts as a placeholder in the input, is spoken by the guide's lines and ends up
 * as a stored value. A single run of the app yields all five lines, and the fixture keeps its data
 * folder clean on both sides.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app_run.h"
#include "process.h"

namespace {

// Objects that match but carry no text are passed over and the search goes on. An empty result
// means no text was found, which is different from an empty string, so an input with nothing typed
// can be told from a missing one.
std::optional<std::string> TextAt(const nlohmann::json& dump, const std::string& suffix) {
    for (const auto& o : dump["objects"]) {
        if (o["path"].get<std::string>().ends_with(suffix) && o.contains("text")) {
            return o["text"].get<std::string>();
        }
    }
    return std::nullopt;
}

class ProfileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dataDir = std::filesystem::path(testing::TempDir()) /
                  ("oru-e2e-profile-" + std::to_string(getpid()));
        std::filesystem::remove_all(dataDir);
    }
    void TearDown() override { std::filesystem::remove_all(dataDir); }
    std::filesystem::path dataDir;
};

TEST_F(ProfileTest, ANameTypedOnTheFirstDayIsStoredAndSpokenByLaterLines) {
    auto run = RunProcess({Oru(), "--headless", "--clock", "2026-06-15T12:00", "--data-dir",
                           dataDir.string(), "--script", Script("profile_name.oru")});
    ASSERT_EQ(run.status, 0) << run.err;
    auto lines = JsonLines(run.out);
    // Stops the test here if lines are missing, since indices up to 4 are read below.
    ASSERT_EQ(lines.size(), 5u) << run.out;

    // The page opens on the placeholder name with the caret before it.
    EXPECT_EQ(lines[0]["pages"], nlohmann::json::array({"PersonalInfo"}));
    EXPECT_EQ(TextAt(lines[0], "NameInput/Placeholder"), "|朋友");
    EXPECT_EQ(TextAt(lines[0], "NameInput/Text"), "");

    // Saved: the guide takes the saving branch, which greets the new name.
    EXPECT_EQ(lines[1]["pages"], nlohmann::json::array());
    EXPECT_EQ(TextAt(lines[1], "MessageBox/MessageText"),
              "小雪，真是个好听的名字，我会好好记住的！");
    // A later line uses the name again, so it is not just echoed once after saving.
    EXPECT_EQ(TextAt(lines[3], "MessageBox/MessageText"),
              "经过和小雪交谈，我想起了一些回忆，点击可以查看更多哦");
    EXPECT_EQ(lines[4]["user_name"], "小雪");
}

}  // namespace
