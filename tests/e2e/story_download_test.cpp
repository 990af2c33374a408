#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "engine/settings_store.h"
#include "platform/deployment.h"
#include "process.h"
#include "story/format/story_package.h"

namespace {

namespace fs = std::filesystem;

const char kMessage[] = "MainForegroundCanvas/MessageBoxContainer/MessageBox/MessageText";
const char kUserName[] = "小满";

// Every line of Oru's in one level's story as the user reads it, from the
// package the services ship.
std::string ShippedPackage() {
    return std::string(ORU_BIN_DIR) + "/assets/services/files/story/story_v2.zip";
}

std::set<std::string> LinesOfLevel(int level) {
    std::set<std::string> lines;
    auto zip = oru::StoryPackage::Open(ShippedPackage());
    EXPECT_TRUE(zip);
    if (!zip) {
        return lines;
    }
    auto bytes = zip->Read("level_" + std::to_string(level) + ".st");
    EXPECT_TRUE(bytes);
    const fs::path scratch =
        fs::path(testing::TempDir()) / ("oru-level-" + std::to_string(getpid()));
    std::ofstream(scratch, std::ios::binary) << bytes.value();
    auto story = oru::StoryPackage::Open(scratch.string());
    EXPECT_TRUE(story);
    auto text = story->Read("story.json");
    fs::remove(scratch);
    EXPECT_TRUE(text);
    auto doc = nlohmann::json::parse(text.value());
    for (const auto& node : doc.back()) {
        if (node.value("type", 0) == 1) {
            std::string word = node.value("word", "");
            for (size_t at; (at = word.find("${user_name}")) != std::string::npos;) {
                word.replace(at, 12, kUserName);
            }
            lines.insert(word);
        }
    }
    return lines;
}

class StoryDownloadTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dataDir = fs::path(testing::TempDir()) /
                  ("oru-download-" + std::to_string(getpid()) + "-" +
                   testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dataDir);
        fs::create_directories(dataDir);
        config = (dataDir / "deployment.json").string();
        std::ofstream(config) << oru::DeploymentSettings::Development().ToJson().dump();
    }
    void TearDown() override { fs::remove_all(dataDir); }

    // A user who has been here before and is at level 2, set up in the
    // settings store before the app ever ran in this folder.
    void SeedLevelTwo() {
        auto store = engine::SettingsStore::Open((dataDir / "settings.db").string());
        ASSERT_TRUE(store);
        auto& s = *store.value();
        ASSERT_TRUE(s.SetInt("level", 2));
        ASSERT_TRUE(s.SetInt("is_prefacr_plot_finish", 1));
        ASSERT_TRUE(s.SetInt("is_first_open_main_scene", 0));
        ASSERT_TRUE(s.SetString("user_name", kUserName));
    }

    // Runs the app headless until Oru has said her first line; the log on
    // standard error, the main scene's dump on standard output.
    ProcessResult Launch(const std::string& withConfig) {
        return RunProcess({std::string(ORU_BIN_DIR) + "/oru", "--headless", "--log", "--config",
                           withConfig, "--data-dir", dataDir.string()},
                          // The download runs in real time while the script's
                          // frames run on the virtual clock: settle waits for it.
                          "wait-scene MainScene\nsettle 120\nwait 8\ndump\nquit\n");
    }
    static std::string Said(const ProcessResult& run) {
        auto dump = nlohmann::json::parse(run.out);
        for (const auto& o : dump["objects"]) {
            if (o["path"] == kMessage && o.value("active", false)) {
                return o.value("text", "");
            }
        }
        return "";
    }
    static ino_t Inode(const fs::path& path) {
        struct stat st {};
        return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
    }

    fs::path dataDir;
    std::string config;
};

TEST_F(StoryDownloadTest, ALevelTwoUserGetsTheStoriesOnceAndKeepsThemOffline) {
    SeedLevelTwo();
    const fs::path zip = dataDir / "story" / "story_v2.zip";
    const auto shipped = fs::file_size(ShippedPackage());

    auto first = Launch(config);
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_NE(first.err.find("--- story download -- state = true"), std::string::npos) << first.err;
    EXPECT_NE(first.err.find("--- unzip config successful ---"), std::string::npos);
    ASSERT_EQ(fs::file_size(zip), shipped);
    auto package = oru::StoryPackage::Open(ShippedPackage());
    ASSERT_TRUE(package);
    for (const auto& entry : package->EntryNames()) {
        EXPECT_TRUE(fs::is_regular_file(dataDir / "story" / entry)) << entry;
    }

    // The next launch finds the package of the same length: nothing is
    // fetched, and Oru opens with a line of level 2.
    const ino_t downloaded = Inode(zip);
    auto second = Launch(config);
    ASSERT_EQ(second.status, 0) << second.err;
    EXPECT_NE(second.err.find("NetWorker --- file exists ----"), std::string::npos) << second.err;
    EXPECT_EQ(Inode(zip), downloaded) << "the package was fetched again";
    const auto levelTwo = LinesOfLevel(2);
    const std::string said = Said(second);
    ASSERT_FALSE(said.empty()) << second.out;
    EXPECT_TRUE(levelTwo.contains(said)) << said;

    // With every service unreachable the stories unpacked before still play.
    auto down = oru::DeploymentSettings::Development();
    for (std::string* host : {&down.account_host, &down.wallet_host, &down.shop_host,
                              &down.app_host, &down.download_host, &down.report_host}) {
        *host = "http://127.0.0.1:9";
    }
    const std::string downConfig = (dataDir / "down.json").string();
    std::ofstream(downConfig) << down.ToJson().dump();
    auto offline = Launch(downConfig);
    ASSERT_EQ(offline.status, 0) << offline.err;
    EXPECT_NE(offline.err.find("--- story download -- state = false"), std::string::npos)
        << offline.err;
    const std::string saidOffline = Said(offline);
    EXPECT_TRUE(levelTwo.contains(saidOffline)) << saidOffline;
}

}  // namespace
