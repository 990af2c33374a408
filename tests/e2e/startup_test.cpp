/*
 * Launches the oru program headless on a data folder of its own and checks the JSON it prints, one
 * document per line. Run plays a script and parses the output; Object and Active then look inside
 * a dump by an object's full path. The launches of one test share dataDir, so a later launch
 * starts from what an earlier one saved.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <sstream>

#include "process.h"

namespace {

class StartupTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id and test name keep runs in parallel apart. Clearing the folder first
        // matters: leftovers would turn the new user into a returning one.
        dataDir = std::filesystem::path(testing::TempDir()) /
                  ("oru-startup-" + std::to_string(getpid()) + "-" +
                   testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dataDir);
    }
    void TearDown() override { std::filesystem::remove_all(dataDir); }

    std::vector<nlohmann::json> Run(const char* script) {
        auto run = RunProcess({std::string(ORU_BIN_DIR) + "/oru", "--headless", "--data-dir",
                               dataDir.string(), "--script",
                               std::string(ORU_E2E_DIR) + "/scripts/" + script});
        // Not an ASSERT, because gtest's fatal checks need a function returning void; parsing goes
        // on after a bad status, and the caller's size check stops the test.
        EXPECT_EQ(run.status, 0) << run.err;
        std::vector<nlohmann::json> lines;
        std::istringstream in(run.out);
        std::string line;
        while (std::getline(in, line)) {
            lines.push_back(nlohmann::json::parse(line));
        }
        return lines;
    }
    // The result points into dump, so dump must outlive it. The path must match in full; null
    // means no such object.
    static const nlohmann::json* Object(const nlohmann::json& dump, const std::string& path) {
        for (const auto& o : dump["objects"]) {
            if (o["path"] == path) {
                return &o;
            }
        }
        return nullptr;
    }
    static bool Active(const nlohmann::json& dump, const std::string& path) {
        const nlohmann::json* o = Object(dump, path);
        // A missing object counts as inactive, so expecting false also passes when the path is not
        // in the dump.
        return o && (*o)["active"] == true;
    }
    std::filesystem::path dataDir;
};

}  // namespace

TEST_F(StartupTest, ANewUserAgreesWatchesThePrologueAndComesBackToTheProgressScreen) {
    auto first = Run("first_launch.oru");
    ASSERT_EQ(first.size(), 7u);
    // The agreement screen.
    EXPECT_EQ(first[0]["scene"], "Splash");
    EXPECT_TRUE(Active(first[0], "SplashPage/FirstGuide"));
    EXPECT_FALSE(Active(first[0], "SplashPage/Loading"));
    EXPECT_EQ((*Object(first[0], "SplashPage/FirstGuide/CheckBox"))["picture"],
              "Drawable/Splash/disagree");
    // Start with the box off: nothing.
    EXPECT_EQ(first[1]["pages"], nlohmann::json::array());
    // Box on and start: the prologue page with its first line typed out.
    EXPECT_EQ(first[2]["pages"], (nlohmann::json{"UiPrefacePlot"}));
    EXPECT_EQ((*Object(first[2], "PageManager/UiPrefacePlot/Content/Text"))["text"],
              "下雨了...哎~好累哦~终于可以回家了~");
    // After five lines.
    EXPECT_EQ((*Object(first[3], "PageManager/UiPrefacePlot/Content/Text"))["text"],
              "什么！什么东西啊！");
    EXPECT_EQ(first[3]["scene"], "Splash");
    // The next tap goes through the transition scene into the main scene.
    EXPECT_EQ(first[4]["scene"], "TransitionScene");
    EXPECT_EQ(first[5]["scene"], "MainScene");
    EXPECT_EQ(first[5]["pages"], nlohmann::json::array());
    EXPECT_EQ(first[6]["is_prefacr_plot_finish"], 1);

    auto again = Run("returning_launch.oru");
    ASSERT_EQ(again.size(), 3u);
    EXPECT_EQ(again[0]["scene"], "Splash");
    EXPECT_TRUE(Active(again[0], "SplashPage/Loading"));
    EXPECT_FALSE(Active(again[0], "SplashPage/FirstGuide"));
    EXPECT_EQ(again[1]["scene"], "MainScene");
}

TEST_F(StartupTest, ProgressMadeAtLevelZeroDoesNotSurviveARestart) {
    Run("level_zero_progress.oru");
    // No script here: the commands go in on standard input. A new process is needed to see what
    // was really saved, and its whole output must be one JSON document.
    auto prefs = RunProcess(
        {std::string(ORU_BIN_DIR) + "/oru", "--headless", "--data-dir", dataDir.string()},
        "prefs\nquit\n");
    ASSERT_EQ(prefs.status, 0) << prefs.err;
    auto values = nlohmann::json::parse(prefs.out);
    EXPECT_EQ(values["experience_value"], 0);
    EXPECT_EQ(values["memory_value"], 0);
}
