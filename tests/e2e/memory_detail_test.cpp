/*
 * Drives the app headless through scripts and checks the memory detail page in the scenes it
 * dumps: its title, its narration and the label of its play button. One test arrives there from a
 * line of the story, the other from a card of the album. The second test needs a completed memory,
 * so it runs the app once, writes the chips straight into the app's SQLite database and then runs
 * the app again on the same folder. The static helpers of the fixture look objects up by the end
 * of their path.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "process.h"

namespace {

namespace fs = std::filesystem;

class MemoryDetailTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id and the test's name together keep the folders apart, even when the tests
        // run side by side in separate processes.
        dataDir = fs::path(testing::TempDir()) /
                  ("oru-detail-" + std::to_string(getpid()) + "-" +
                   testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dataDir);
    }
    void TearDown() override { fs::remove_all(dataDir); }

    std::vector<nlohmann::json> Run(const char* script) {
        auto run = RunProcess({std::string(ORU_BIN_DIR) + "/oru", "--headless", "--data-dir",
                               dataDir.string(), "--script",
                               std::string(ORU_E2E_DIR) + "/scripts/" + script});
        EXPECT_EQ(run.status, 0) << run.err;
        std::vector<nlohmann::json> lines;
        std::istringstream in(run.out);
        std::string line;
        while (std::getline(in, line)) {
            // Each output line has to be a JSON document of its own; parse throws on anything
            // else, which gtest reports as a failure of the test.
            lines.push_back(nlohmann::json::parse(line));
        }
        return lines;
    }

    // The dumped object whose path ends with `suffix`.
    static std::optional<nlohmann::json> Object(const nlohmann::json& dump,
                                                const std::string& suffix) {
        // The first match in dump order wins, so a suffix must be long enough to single out one
        // object.
        for (const auto& o : dump["objects"]) {
            if (o["path"].get<std::string>().ends_with(suffix)) {
                return o;
            }
        }
        return std::nullopt;
    }
    // A missing object and a text that is not a string both give "", so comparing with a non-empty
    // text fails in either case.
    static std::string Text(const nlohmann::json& dump, const std::string& suffix) {
        auto o = Object(dump, suffix);
        return o && (*o)["text"].is_string() ? (*o)["text"].get<std::string>() : "";
    }
    // Whether the play button's player is playing, and which clip it holds.
    static std::pair<bool, std::string> Narration(const nlohmann::json& dump) {
        auto o = Object(dump, "MemoryDetail/Root/ButtonPanel");
        // No button, or one without state, reads as not playing. The tests therefore check the
        // button's label next to each expectation that the narration is silent.
        if (!o || !(*o).contains("state")) {
            return {false, ""};
        }
        const auto& source = (*o)["state"]["AudioSource"];
        const auto& clip = source["clip"];
        // A player without a clip has a non-string value here, which becomes an empty name.
        return {source.value("playing", false), clip.is_string() ? clip.get<std::string>() : ""};
    }

    fs::path dataDir;
};

TEST_F(MemoryDetailTest, TheStorysMemoryJumpOpensTheDetailAndBackLeadsToTheMainScene) {
    auto dumps = Run("memory_jump.oru");
    ASSERT_EQ(dumps.size(), 3u);
    EXPECT_EQ(dumps[0]["scene"], "MainScene");
    EXPECT_NE(Text(dumps[0], "MessageBox/MessageText").find("雨"), std::string::npos)
        << "the line of level 1's rise that opens memory 2";

    EXPECT_EQ(dumps[1]["scene"], "MemoryScene");
    EXPECT_EQ(dumps[1]["pages"], nlohmann::json::array({"MemoryDetail"})) << "not the list";
    EXPECT_EQ(Text(dumps[1], "MemoryDetail/Root/TitleText"), "雨中的车站");
    EXPECT_EQ(Narration(dumps[1]), (std::pair<bool, std::string>{true, "Audio/Memory/memory_2"}));

    EXPECT_EQ(dumps[2]["scene"], "MainScene");
}

TEST_F(MemoryDetailTest, ACompletedCardNarratesByItselfOnlyTheFirstTime) {
    // This run should print nothing. It is made for what it leaves behind: the data folder has to
    // exist before a database can be copied into it or opened there.
    ASSERT_TRUE(Run("returning_to_main.oru").empty());
    // The first memory completed, as four fills would have done, in the
    // database the app starts from (it copies the packaged one on first use).
    if (!fs::exists(dataDir / "MyDatabase.db")) {
        fs::copy_file(fs::path(ORU_BIN_DIR) / "assets" / "MyDatabase.db",
                      dataDir / "MyDatabase.db");
    }
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((dataDir / "MyDatabase.db").c_str(), &db), SQLITE_OK);
    // Four rows, positions 0 to 3 of group 1, fill the first memory.
    ASSERT_EQ(
        sqlite3_exec(db, "INSERT INTO Chip (_pos, _groupId) VALUES (0, 1), (1, 1), (2, 1), (3, 1);",
                     nullptr, nullptr, nullptr),
        SQLITE_OK);
    // The connection is closed before the app starts, so that it does not share the file with the
    // test.
    sqlite3_close(db);

    auto dumps = Run("memory_detail.oru");
    ASSERT_EQ(dumps.size(), 5u);
    EXPECT_EQ(dumps[0]["pages"], nlohmann::json::array({"MemoryList", "MemoryDetail"}));
    EXPECT_EQ(Text(dumps[0], "MemoryDetail/Root/TitleText"), "花海");
    EXPECT_EQ(Narration(dumps[0]), (std::pair<bool, std::string>{true, "Audio/Memory/memory_1"}));
    // The label names what a press would do: "暂停" (pause) while the clip plays, "播放" (play) while
    // it is silent.
    EXPECT_EQ(Text(dumps[0], "ButtonPanel/Text"), "暂停");

    EXPECT_FALSE(Narration(dumps[1]).first);
    EXPECT_EQ(Text(dumps[1], "ButtonPanel/Text"), "播放");

    EXPECT_FALSE(Narration(dumps[2]).first) << "the clip played to its end";
    EXPECT_EQ(Text(dumps[2], "ButtonPanel/Text"), "播放");

    // Going back to the list and opening the card again is what makes the next dump a second
    // viewing within the same run.
    EXPECT_EQ(dumps[3]["pages"], nlohmann::json::array({"MemoryList"}));

    EXPECT_EQ(dumps[4]["pages"], nlohmann::json::array({"MemoryList", "MemoryDetail"}));
    EXPECT_FALSE(Narration(dumps[4]).first) << "a second viewing waits to be asked";
    EXPECT_EQ(Text(dumps[4], "ButtonPanel/Text"), "播放");
}

}  // namespace
