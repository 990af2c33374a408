/*
 * Runs the app headless on a script and checks the JSON lines it prints, to see what the memory
 * album shows once the first day is over. The fixture gives the test one data folder and empties
 * it before and after. Both runs in the test use that folder, so the second one starts from what
 * the first one stored. That is how the test can tell that the tips stay away and the chip count
 * survives a restart.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app_run.h"
#include "process.h"

namespace {

// A missing object is recorded as a failure here and then read as false, so an EXPECT_FALSE around
// this call cannot pass quietly for an object that is not in the dump.
bool Active(const nlohmann::json& dump, const std::string& suffix) {
    auto o = DumpedObject(dump, suffix);
    EXPECT_TRUE(o) << suffix;
    return o && (*o)["active"].get<bool>();
}

// The album's cards in list order: the names under the list's content.
std::vector<std::string> Cards(const nlohmann::json& dump) {
    const std::string content = "MemoryList/Panel/MemoryScroll/Viewport/Content/";
    std::vector<std::string> cards;
    for (const auto& o : dump["objects"]) {
        const std::string path = o["path"];
        const size_t at = path.find(content);
        if (at == std::string::npos) {
            continue;
        }
        // Only direct children of the content count as cards: "MemoryItem1" is kept, while
        // "MemoryItem1/ChipCount" still holds a slash and is dropped.
        const std::string rest = path.substr(at + content.size());
        if (rest.find('/') == std::string::npos) {
            cards.push_back(rest);
        }
    }
    return cards;
}

class MemoryAlbumTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dataDir = std::filesystem::path(testing::TempDir()) /
                  ("oru-e2e-album-" + std::to_string(getpid()));
        std::filesystem::remove_all(dataDir);
    }
    void TearDown() override { std::filesystem::remove_all(dataDir); }
    std::vector<nlohmann::json> Run(const char* script) {
        auto run = RunProcess({Oru(), "--headless", "--clock", "2026-06-15T12:00", "--data-dir",
                               dataDir.string(), "--script", Script(script)});
        // EXPECT is used because gtest's ASSERT macros need a function returning void. After a
        // failed run the test goes on with whatever was printed, so callers check the number of
        // lines before indexing them.
        EXPECT_EQ(run.status, 0) << run.err;
        return JsonLines(run.out);
    }
    std::filesystem::path dataDir;
};

TEST_F(MemoryAlbumTest, AfterTheFirstDayTheAlbumShowsThePieceOfTheTourAndTheTipsOnce) {
    auto lines = Run("memory_album.oru");
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0]["is_guide_finished"], 1);
    // This also holds when the key is absent, since operator[] on a mutable JSON object then
    // yields null, which differs from 1.
    EXPECT_NE(lines[0]["had_show_tips_in_memory_list"], 1);

    const auto& list = lines[1];
    EXPECT_EQ(list["scene"], "MemoryScene");
    EXPECT_EQ(list["pages"], nlohmann::json::array({"MemoryList", "MemoryFirstTipDialog"}));
    // Comparing whole vectors fixes the order as well as the set: an extra, missing or moved card
    // fails.
    EXPECT_EQ(Cards(list),
              (std::vector<std::string>{"MemoryItem1", "MemoryItem2", "MemoryItem3", "MemoryItem4",
                                        "MemoryItem5", "MemoryItem6", "MemoryItem7"}));
    auto count = DumpedObject(list, "MemoryItem1/ChipCount");
    ASSERT_TRUE(count);
    EXPECT_EQ((*count)["text"], "1/4");
    EXPECT_TRUE(Active(list, "MemoryItem1/ChipFlag"));
    EXPECT_FALSE(Active(list, "MemoryItem1/CompletedFlagImage"));
    const std::string puzzle = "MemoryItem1/TangramContainer/Tangram_4/";
    EXPECT_TRUE(Active(list, puzzle + "TangramMask1"));
    // One chip of four is held, matching the "1/4" above, so just the first mask may be active.
    for (const char* hidden : {"TangramMask2", "TangramMask3", "TangramMask4"}) {
        EXPECT_FALSE(Active(list, puzzle + hidden)) << hidden;
    }
    auto piece = DumpedObject(list, puzzle + "TangramMask1/Image");
    ASSERT_TRUE(piece);
    EXPECT_FALSE((*piece)["picture"].is_null()) << "the first piece shows the cover";
    for (int id = 2; id <= 7; ++id) {
        SCOPED_TRACE(id);
        const std::string card = "MemoryItem" + std::to_string(id);
        auto text = DumpedObject(list, card + "/ChipCount");
        ASSERT_TRUE(text);
        // Only the held count is checked; the total after the slash is left open.
        EXPECT_TRUE((*text)["text"].get<std::string>().starts_with("0/"));
    }

    EXPECT_EQ(lines[2]["had_show_tips_in_memory_list"], 1);
    const auto& toast = lines[3];
    EXPECT_EQ(toast["scene"], "MemoryScene");
    EXPECT_EQ(toast["pages"], nlohmann::json::array({"MemoryList"}));
    auto content = DumpedObject(toast, "Toast/ToastBg/Content");
    ASSERT_TRUE(content) << "the toast shows";
    EXPECT_EQ((*content)["text"], "这段回忆Oru还没想起来呢~");
    EXPECT_EQ(lines[4]["pages"], nlohmann::json::array({"MemoryList"}));
    EXPECT_FALSE(DumpedObject(lines[4], "Toast/ToastBg/Content")) << "gone after its time";

    // SetUp does not run between the two scripts, so this run finds the tips flag already stored
    // as 1.
    auto again = Run("memory_album_again.oru");
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0]["scene"], "MemoryScene");
    EXPECT_EQ(again[0]["pages"], nlohmann::json::array({"MemoryList"}))
        << "no tips the second time";
    auto still = DumpedObject(again[0], "MemoryItem1/ChipCount");
    ASSERT_TRUE(still);
    EXPECT_EQ((*still)["text"], "1/4") << "the chip outlives the restart";
}

}  // namespace
