/*
 * Plays scripts that walk through the toolbox and the pages it leads to, and checks the scene, the
 * open pages and single objects in the JSON dumps they print. Each test starts the program as a
 * separate process, splits its output with JsonLines and looks objects up by part of their path
 * with DumpedObject. The order of the dumps is fixed by the script, so the indexes in a test must
 * follow any change to it. Where a second process reuses dataDir, it checks what was saved.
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

// Collects the text of objects with "Toast" anywhere in their path, in dump order. The active flag
// is not looked at, so a hidden toast that still has text is listed too.
std::vector<std::string> Toasts(const nlohmann::json& dump) {
    std::vector<std::string> shown;
    for (const auto& o : dump["objects"]) {
        const auto path = o["path"].get<std::string>();
        if (path.find("Toast") != std::string::npos && o["text"].is_string()) {
            shown.push_back(o["text"].get<std::string>());
        }
    }
    return shown;
}

// The folder name holds just the process id, so tests run in one process reuse the same path;
// clearing it before and after each test keeps one test's saved state from reaching the next.
class ToolboxTourTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dataDir = std::filesystem::path(testing::TempDir()) /
                  ("oru-e2e-toolbox-" + std::to_string(getpid()));
        std::filesystem::remove_all(dataDir);
    }
    void TearDown() override { std::filesystem::remove_all(dataDir); }
    std::filesystem::path dataDir;
};

TEST_F(ToolboxTourTest, PimsToolboxLeadsToTheCallerShowAndAboutAndBackToOru) {
    auto run = RunProcess({Oru(), "--headless", "--data-dir", dataDir.string(), "--script",
                           Script("toolbox_tour.oru")});
    ASSERT_EQ(run.status, 0) << run.err;
    auto lines = JsonLines(run.out);
    // Fatal on purpose: the indexes below, up to lines[4], rely on this count.
    ASSERT_EQ(lines.size(), 5u) << run.out;

    EXPECT_EQ(lines[0]["scene"], "ToolBoxScene");
    EXPECT_EQ(lines[0]["pages"], nlohmann::json::array({"NormalToolbox"}));

    // The caller show opens over the toolbox, its clip slid into place.
    EXPECT_EQ(lines[1]["pages"], nlohmann::json::array({"NormalToolbox", "UiCallShow"}));
    auto preview = DumpedObject(lines[1], "UiCallShow/Panel/Preview");
    ASSERT_TRUE(preview);
    EXPECT_TRUE(preview->at("picture").get<std::string>().starts_with("Video/CallerShow"));
    // The second number of rect is the vertical position and grows downwards from the top edge, so
    // a clip that had not finished sliding in from above would give a negative value.
    EXPECT_GE(preview->at("rect")[1].get<double>(), 0) << "on the screen, not above it";
    EXPECT_EQ(DumpedObject(lines[1], "CallerShowRow/Switch")->at("picture"),
              "Drawable/Common/toggle_off");
    EXPECT_EQ(DumpedObject(lines[2], "CallerShowRow/Switch")->at("picture"),
              "Drawable/Common/toggle_on");

    EXPECT_EQ(lines[3]["pages"], nlohmann::json::array({"NormalToolbox", "Settings", "UiAbout"}));
    // Comparing the whole list also proves that no second toast with text is in the dump.
    EXPECT_EQ(Toasts(lines[3]), std::vector<std::string>{"Oru群号：100000001已成功复制到剪切板"});

    EXPECT_EQ(lines[4]["scene"], "MainScene");
    EXPECT_EQ(lines[4]["pages"], nlohmann::json::array());

    // A later run finds the caller show as it was left.
    auto again = RunProcess({Oru(), "--headless", "--data-dir", dataDir.string(), "--script",
                             Script("toolbox_again.oru")});
    // This is a new process on the same folder, so the switch can be on here only if the first run
    // stored it.
    ASSERT_EQ(again.status, 0) << again.err;
    auto later = JsonLines(again.out);
    ASSERT_EQ(later.size(), 1u) << again.out;
    EXPECT_EQ(DumpedObject(later[0], "CallerShowRow/Switch")->at("picture"),
              "Drawable/Common/toggle_on");
}

TEST_F(ToolboxTourTest, TheFirstDaysWardrobeLineOpensTheToolboxGuide) {
    // A fixed clock keeps the result from depending on the day and hour the test happens to run.
    auto run = RunProcess({Oru(), "--headless", "--clock", "2026-06-15T12:00", "--data-dir",
                           dataDir.string(), "--script", Script("toolbox_guide.oru")});
    ASSERT_EQ(run.status, 0) << run.err;
    auto lines = JsonLines(run.out);
    ASSERT_EQ(lines.size(), 4u) << run.out;
    EXPECT_EQ(lines[0]["scene"], "ToolBoxScene");
    EXPECT_EQ(lines[0]["pages"], nlohmann::json::array({"TBFirstGuide"}));
    // The first visit's tile leads to the guide, which lights the wardrobe
    // and dims the other tiles to half.
    EXPECT_EQ(lines[1]["pages"], nlohmann::json::array({"GuideToolbox"}));
    // One loop checks both sides of the rule: for ClothesTile the logo must have alpha 1.0 and an
    // active glow, for the other three, such as AlarmTile, alpha 0.5 and an inactive glow.
    for (const char* tile : {"ClothesTile", "AlarmTile", "CallShowTile", "RemindTile"}) {
        auto logo =
            DumpedObject(lines[1], std::string("GuideToolbox/Panel/Tiles/") + tile + "/Logo");
        ASSERT_TRUE(logo) << tile;
        // An object dumped without an alpha counts as fully opaque. The exact comparison below is
        // fine for doubles, as 1.0 and 0.5 have exact binary forms.
        const double alpha = logo->value("alpha", 1.0);
        EXPECT_EQ(alpha, std::string(tile) == "ClothesTile" ? 1.0 : 0.5) << tile;
        auto glow = DumpedObject(lines[1], std::string(tile) + "/GuideBackground");
        ASSERT_TRUE(glow) << tile;
        EXPECT_EQ((*glow)["active"], std::string(tile) == "ClothesTile") << tile;
    }
    // The wardrobe's guide speaks first, over hidden goods; an outfit saved
    // there reaches the tour as a change, which Oru answers.
    EXPECT_EQ(lines[2]["scene"], "ClothesScene");
    auto bottom = DumpedObject(lines[2], "ClothesForegroundCanvas/BottomAreaPanel");
    // The panel must be present and inactive; without this check a renamed panel could not be told
    // from a hidden one.
    ASSERT_TRUE(bottom);
    EXPECT_FALSE((*bottom)["active"].get<bool>());
    auto guideWord = DumpedObject(
        lines[2], "ClothesForegroundCanvas/MessageBoxContainer/MessageBox/MessageText");
    ASSERT_TRUE(guideWord);
    // Searching backwards from position 0 can match just at the start, so this tests the opening
    // words and leaves the rest of the line free to change.
    EXPECT_EQ((*guideWord)["text"].get<std::string>().rfind("这里你能为我挑选各种装扮", 0), 0u);
    EXPECT_EQ(lines[3]["scene"], "MainScene");
    auto answer = DumpedObject(lines[3], "MessageBox/MessageText");
    ASSERT_TRUE(answer);
    EXPECT_EQ((*answer)["text"], "哇，新衣服好好看！谢谢你帮我挑，我好喜欢～");

    // Left at once instead, the toolbox ends its guide, once: Oru answers
    // that, and the guide is not pending any more.
    std::filesystem::remove_all(dataDir);
    // With the folder just wiped, this run starts as a new user again; the data of the run above
    // would otherwise carry its finished tour into this one.
    auto back = RunProcess({Oru(), "--headless", "--clock", "2026-06-15T12:00", "--data-dir",
                            dataDir.string(), "--script", Script("toolbox_guide_back.oru")});
    ASSERT_EQ(back.status, 0) << back.err;
    auto after = JsonLines(back.out);
    ASSERT_EQ(after.size(), 2u) << back.out;
    EXPECT_EQ(after[0]["scene"], "MainScene");
    auto bubble = DumpedObject(after[0], "MessageBox/MessageText");
    ASSERT_TRUE(bubble);
    EXPECT_EQ((*bubble)["text"], "百宝箱随时都在，点一点皮姆就能打开，衣服我们下次再挑吧。");
    EXPECT_EQ(after[1]["is_need_show_toolbox_guide"], 0);
}

TEST_F(ToolboxTourTest, TheFrequentQuestionsLoadScrollAndCloseByTheirLink) {
    auto run = RunProcess({Oru(), "--headless", "--data-dir", dataDir.string(), "--script",
                           Script("questions_page.oru")});
    ASSERT_EQ(run.status, 0) << run.err;
    auto lines = JsonLines(run.out);
    ASSERT_EQ(lines.size(), 4u) << run.out;
    const std::string page = "UiFullScreenWebview/";
    // Unlike a plain lookup, a part that is not in the dump fails the test here instead of passing
    // for inactive. The page's name in front keeps a part of another page with the same name, such
    // as Loading, from matching.
    auto active = [&](const nlohmann::json& dump, const std::string& part) {
        auto o = DumpedObject(dump, page + part);
        EXPECT_TRUE(o) << part;
        return o && (*o)["active"].get<bool>();
    };
    // A second in, whatever the network did, only the loading screen.
    EXPECT_EQ(lines[0]["pages"].back(), "UiFullScreenWebview");
    EXPECT_TRUE(active(lines[0], "Loading"));
    EXPECT_FALSE(active(lines[0], "WebView"));
    // Then the page the services serve, as text.
    EXPECT_FALSE(active(lines[1], "Loading"));
    // Loading and WebView swap: exactly one of the two is active in each of these dumps.
    EXPECT_TRUE(active(lines[1], "WebView"));
    bool title = false;
    for (const auto& o : lines[1]["objects"]) {
        // Once found, the flag stays true for the rest of the loop. The path test keeps the same
        // words on another page, such as a button leading here, from counting as the heading.
        title = title || (o["path"].get<std::string>().starts_with("PageManager/" + page) &&
                          o["text"] == "常见问题");
    }
    EXPECT_TRUE(title) << "the page's heading is shown";
    // Dragged up, the text moves up with the finger.
    const auto before = DumpedObject(lines[1], "Viewport/Content")->at("rect")[1].get<double>();
    const auto after = DumpedObject(lines[2], "Viewport/Content")->at("rect")[1].get<double>();
    // Up means a smaller vertical position: with the content at 0 before the drag, it must end
    // below -100, so a slight shift does not pass for scrolling.
    EXPECT_LT(after, before - 100);
    // The page's own close link ends it.
    EXPECT_EQ(lines[3]["pages"], nlohmann::json::array({"NormalToolbox", "Settings"}));
}

}  // namespace
