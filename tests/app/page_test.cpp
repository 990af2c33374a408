/*
 * Checks how pages open, stack, close and read their parameters, and how the UI table turns a name
 * into a template. A page that notes its hooks in a shared journal lets the tests compare the
 * exact order of calls. One fixture looks at the stack, the log and the parameters; the other
 * writes its own asset folder and looks at drawn pixels too. Both reset the page manager before
 * and after each test, since it is a single instance that would carry pages over.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "app/core/page.h"
#include "app/core/shield_layer.h"
#include "engine/log.h"
#include "engine/render.h"
#include "engine/templates.h"
#include "engine_fixture.h"

namespace {

using Journal = std::vector<std::string>;
// Pages are built by the component factory, which gives a test no way to hand one a journal, so
// they reach it through this pointer. Null means that notes are dropped.
Journal* g_journal = nullptr;

// Notes its hooks in the journal under its "name" parameter.
class NotingPage : public oru::BasePageScript {
  public:
    std::string_view Kind() const override { return "NotingPage"; }
    void OnCreate() override { Note("create"); }
    void OnPageReShow() override { Note("reshow"); }
    void OnPageDestroy() override {
        Note("destroy");
        BasePageScript::OnPageDestroy();
    }
    // Writes entries such as "a.create". A page opened without a "name", or whose "name" has been
    // taken out by a removing read, is noted as "?".
    void Note(const std::string& what) {
        if (g_journal) {
            g_journal->push_back(GetParam<std::string>("name", "?") + "." + what);
        }
    }
};

class PageTest : public EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        g_journal = &journal;
        engine::ComponentFactory::Register<NotingPage>("NotingPage");
        oru::PageManager::ResetForTests();
    }
    // The journal pointer is cleared last, so a hook that runs during the earlier steps still has
    // a journal to write to.
    void TearDown() override {
        EngineTest::TearDown();
        oru::PageManager::ResetForTests();
        g_journal = nullptr;
    }
    oru::BasePageScript* Open(const std::string& name, const std::string& ui = "Noting") {
        return oru::PageManager::GetInstance().OpenPage(ui, oru::PageParams{{"name", name}});
    }
};

}  // namespace

TEST_F(PageTest, PagesStackWithDeeperCamerasAndReShowWhenTheTopCloses) {
    oru::BasePageScript* a = Open("a");
    oru::BasePageScript* b = Open("b");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->Camera()->depth, 1);
    EXPECT_EQ(b->Camera()->depth, 2);
    EXPECT_EQ(oru::PageManager::GetInstance().OpenPageNames(),
              (std::vector<std::string>{"Noting", "Noting"}));
    // Closing the top page runs its own destroy hook first and then the re-show hook of the page
    // beneath. Opening b ran no hook on a, as the journal shows.
    b->finish();
    EXPECT_EQ(journal, (Journal{"a.create", "b.create", "b.destroy", "a.reshow"}));
    EXPECT_EQ(oru::PageManager::GetInstance().PageCount(), 1u);
    EXPECT_EQ(a->GetParam<int>("name", 7), 7) << "a value of another type gives the default";
    // The third argument takes the value out once it has been read, so the next read falls back to
    // its default.
    EXPECT_EQ(a->GetParam<std::string>("name", "", true), "a");
    EXPECT_EQ(a->GetParam<std::string>("name", "gone"), "gone");
}

TEST_F(PageTest, ClosingTwiceAndBadNamesAreLogged) {
    engine::LogCapture log;
    oru::BasePageScript* a = Open("a");
    auto& manager = oru::PageManager::GetInstance();
    manager.ClosePage(a);
    manager.ClosePage(a);
    EXPECT_TRUE(log.Has(engine::LogLevel::Error, "pageScript not found"));
    manager.ClosePage(nullptr);
    EXPECT_TRUE(log.Has(engine::LogLevel::Error, "pageScript need to be closed can't be null"));
    EXPECT_EQ(journal, (Journal{"a.create", "a.destroy"})) << "the second close runs no hook";
    // An unknown name leaves two errors: one from the table lookup and one from the attempt to
    // build the page. The caller just gets null.
    EXPECT_EQ(manager.OpenPage("NoSuchUi"), nullptr);
    EXPECT_TRUE(log.Has(engine::LogLevel::Error, "配置文件未配置此UI" + std::string("NoSuchUi")));
    EXPECT_TRUE(log.Has(engine::LogLevel::Error, "page instantiate field"));
    EXPECT_EQ(manager.OpenPage("NoPage"), nullptr);
    EXPECT_TRUE(log.Contains("no page component"));
    EXPECT_EQ(manager.PageCount(), 0u);
    // The frame gives a removal that waits for the end of a frame the chance to happen before the
    // children are counted.
    E().RunFrame();
    EXPECT_EQ(manager.gameObject().ChildCount(), 0u) << "a refused page leaves nothing behind";
}

TEST_F(PageTest, GetParamGivesTheDefaultForMissingOrMistypedValues) {
    oru::BasePageScript* page = oru::PageManager::GetInstance().OpenPage(
        "Noting", oru::PageParams{{"count", 3}, {"ratio", 0.5}, {"flag", true}, {"text", "abc"}});
    ASSERT_NE(page, nullptr);
    engine::LogCapture log;
    EXPECT_EQ(page->GetParam<int>("count", 0), 3);
    EXPECT_FLOAT_EQ(page->GetParam<float>("count", 0), 3.0f) << "a whole number reads as a float";
    EXPECT_FLOAT_EQ(page->GetParam<float>("ratio", 0), 0.5f);
    EXPECT_TRUE(page->GetParam<bool>("flag", false));
    EXPECT_EQ(page->GetParam<std::string>("missing", "dv"), "dv");
    // Up to here the reads were well typed or asked for a missing name, and neither is worth an
    // error. The reads that follow ask for a wrong type, which is.
    EXPECT_FALSE(log.Contains("parameter"));
    EXPECT_EQ(page->GetParam<int>("text", -1), -1);
    EXPECT_EQ(page->GetParam<bool>("count", false), false) << "a number is not a flag";
    EXPECT_EQ(page->GetParam<int>("flag", -1), -1) << "a flag is not a number";
    EXPECT_EQ(page->GetParam<int>("ratio", -1), -1) << "a fraction is not a whole number";
    // Counts error lines that begin with "parameter". Four are due: text as int, count as bool,
    // flag as int and ratio as int. The read with the remove flag comes after the count and is not
    // part of it.
    size_t refused = 0;
    for (const auto& line : log.Lines()) {
        refused += line.level == engine::LogLevel::Error && line.message.find("parameter") == 0;
    }
    EXPECT_EQ(refused, 4u);
    EXPECT_EQ(page->GetParam<int>("text", -1, true), -1);
    EXPECT_EQ(page->GetParam<std::string>("text", ""), "abc") << "a refused read removes nothing";
}

TEST_F(PageTest, ASceneLoadRemovesEveryPageWithoutTheirHooks) {
    E().Scenes().Register("Next", [](engine::Scene&) {});
    Open("a");
    Open("b");
    // Drops the two create notes, so that an empty journal afterwards proves that neither destroy
    // nor re-show ran.
    journal.clear();
    E().Scenes().LoadScene("Next");
    E().RunFrame();
    EXPECT_TRUE(journal.empty());
    EXPECT_EQ(oru::PageManager::GetInstance().PageCount(), 0u);
    EXPECT_EQ(oru::PageManager::GetInstance().gameObject().ChildCount(), 0u);
    EXPECT_EQ(Open("c")->Camera()->depth, 1) << "a new stack starts at depth 1";
}

namespace {

// Pages in an asset folder of the test's own, drawn on a small screen (a
// tenth of the reference size, so one pixel is ten units).
class PageStackDrawTest : public EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        const auto* info = testing::UnitTest::GetInstance()->current_test_info();
        // The test name and the process id keep tests that run side by side out of each other's
        // folder; whatever an earlier run left under the same name is removed next.
        assets = std::filesystem::path(testing::TempDir()) /
                 ("pages_" + std::string(info->name()) + "_" + std::to_string(getpid()));
        std::filesystem::remove_all(assets);
        Write("Config/UIFormsConfigInfo.json", R"({"ConfigInfo": [
            {"Key": "Red", "Value": "Pages/Red"},
            {"Key": "Blue", "Value": "Pages/Blue"},
            {"Key": "NoCamera", "Value": "Pages/NoCamera"}]})");
        Write("Pages/Red.json", R"({"name": "Red",
            "rect": {"anchorMin": [0, 0], "anchorMax": [1, 1], "size": [0, 0]},
            "components": [{"kind": "Canvas"}, {"kind": "NotingPage"},
                           {"kind": "Image", "color": "#FF0000"}]})");
        // Unlike Red, this page paints just a square in its middle: 400 units are 40 pixels here,
        // centred on (54, 96). The rest stays clear, so a page below can show through.
        Write("Pages/Blue.json", R"({"name": "Blue",
            "rect": {"anchorMin": [0, 0], "anchorMax": [1, 1], "size": [0, 0]},
            "components": [{"kind": "Canvas"}, {"kind": "NotingPage"}],
            "children": [{"name": "Square", "rect": {"size": [400, 400]},
                          "components": [{"kind": "Image", "color": "#0000FF"}]}]})");
        Write("Pages/NoCamera.json",
              R"({"name": "NoCamera", "components": [{"kind": "NotingPage"}]})");
        engine::Resources::Configure(assets, testing::TempDir());
        engine::ComponentFactory::Register<NotingPage>("NotingPage");
        oru::PageManager::ResetForTests();
        g_journal = &journal;
        // A renderer that is already up is stopped first, so the one Ensure brings up belongs to
        // the new screen size.
        engine::Graphics::Stop();
        E().SetScreenSize(108, 192);
        ASSERT_NE(engine::Graphics::Ensure(), nullptr);
    }
    void TearDown() override {
        engine::Graphics::Stop();
        EngineTest::TearDown();
        oru::PageManager::ResetForTests();
        g_journal = nullptr;
        std::error_code ec;
        std::filesystem::remove_all(assets, ec);
    }
    // Replaces a file that is already there, which lets a test swap the UI table. The stream is a
    // temporary that closes at the end of its statement, so the text is written out before the
    // next read.
    void Write(const std::string& path, const std::string& text) {
        std::filesystem::create_directories((assets / path).parent_path());
        std::ofstream(assets / path) << text;
    }
    // Red, green and blue of a pixel of the current frame.
    static std::array<int, 3> At(int x, int y) {
        const engine::Picture& f = engine::Graphics::Ensure()->Frame();
        // Pixel (54, 96) on the 108-wide frame starts at byte (96 * 108 + 54) * 4 = 41688.
        const size_t i = (static_cast<size_t>(y) * f.width + x) * 4;
        return {f.rgba[i], f.rgba[i + 1], f.rgba[i + 2]};
    }
    // Takes the UI name first and the page's own name second, the reverse of Open in PageTest.
    // Both are strings, so a swapped call still compiles.
    oru::BasePageScript* Open(const std::string& ui, const std::string& name) {
        return oru::PageManager::GetInstance().OpenPage(ui, oru::PageParams{{"name", name}});
    }
    std::filesystem::path assets;
    const std::array<int, 3> red{255, 0, 0};
    const std::array<int, 3> blue{0, 0, 255};
};

}  // namespace

TEST_F(PageStackDrawTest, TheNewestPageIsDrawnOverThePageBelow) {
    oru::BasePageScript* redPage = Open("Red", "red");
    oru::BasePageScript* bluePage = Open("Blue", "blue");
    ASSERT_TRUE(redPage && bluePage);
    EXPECT_EQ(redPage->Camera()->depth, 1);
    EXPECT_EQ(bluePage->Camera()->depth, 2);
    E().RunFrame();
    // The blue square spans 34..74 across and 76..116 down.
    EXPECT_EQ(At(54, 96), blue);
    EXPECT_EQ(At(5, 5), red) << "the page below shows around the one on top";

    // The picture changes with the next frame, not with the call, so a frame has to run before the
    // pixel is read again.
    bluePage->finish();
    E().RunFrame();
    EXPECT_EQ(At(54, 96), red);
    EXPECT_EQ(journal, (Journal{"red.create", "blue.create", "blue.destroy", "red.reshow"}));

    // A page opened over the red one goes one deeper again.
    oru::BasePageScript* again = Open("Blue", "again");
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->Camera()->depth, 2);
    E().RunFrame();
    EXPECT_EQ(At(54, 96), blue);
}

TEST_F(PageStackDrawTest, DepthFollowsTheTopPageNotTheCount) {
    oru::BasePageScript* a = Open("Red", "a");
    oru::BasePageScript* b = Open("Red", "b");
    ASSERT_TRUE(a && b);
    a->finish();  // closing a lower page re-shows the top one
    EXPECT_EQ(journal, (Journal{"a.create", "b.create", "a.destroy", "b.reshow"}));
    // One page is open at this point, so a depth taken from the count would be 2. The expected 8
    // is the top page's 7 plus one.
    b->Camera()->depth = 7;
    EXPECT_EQ(Open("Red", "c")->Camera()->depth, 8);
}

TEST_F(PageStackDrawTest, APageWithoutACameraIsRefused) {
    engine::LogCapture log;
    EXPECT_EQ(oru::PageManager::GetInstance().OpenPage("NoCamera"), nullptr);
    EXPECT_TRUE(log.Contains("no camera"));
    EXPECT_TRUE(journal.empty()) << "a refused page is never created";
    EXPECT_EQ(oru::PageManager::GetInstance().PageCount(), 0u);
}

// The second "A" stops the reading: A keeps its first value, B was read before the stop, and C
// comes after it and stays unknown.
TEST_F(PageStackDrawTest, ARepeatedUiNameEndsTheReading) {
    Write("Config/UIFormsConfigInfo.json", R"({"ConfigInfo": [
        {"Key": "A", "Value": "Pages/A"}, {"Key": "B", "Value": "Pages/B"},
        {"Key": "A", "Value": "Pages/Again"}, {"Key": "C", "Value": "Pages/C"}]})");
    engine::LogCapture log;
    oru::UIDefines::LoadData();
    EXPECT_EQ(oru::UIDefines::GetUiByName("A"), "Pages/A");
    EXPECT_EQ(oru::UIDefines::GetUiByName("B"), "Pages/B");
    EXPECT_EQ(oru::UIDefines::GetUiByName("C"), "");
    bool reported = false;
    for (const auto& line : log.Lines()) {
        reported = reported || line.message.starts_with("加载ui配置文件报错：");
    }
    EXPECT_TRUE(reported);
    EXPECT_TRUE(log.Has(engine::LogLevel::Error, "配置文件未配置此UIC"));
}

TEST_F(PageStackDrawTest, AnUnreadableTableIsReportedWithItsMessage) {
    // The three texts fail at different stages: the parse, the missing list, and an entry whose
    // key is not a string. The log capture is new in each round, so one report is expected per
    // text.
    for (const char* text : {"not json", R"({"Other": []})", R"({"ConfigInfo": [{"Key": 1}]})"}) {
        Write("Config/UIFormsConfigInfo.json", text);
        engine::LogCapture log;
        oru::UIDefines::LoadData();
        const std::string prefix = "加载ui配置文件报错：";
        std::vector<std::string> reports;
        for (const auto& line : log.Lines()) {
            if (line.level == engine::LogLevel::Error && line.message.starts_with(prefix)) {
                reports.push_back(line.message);
            }
        }
        ASSERT_EQ(reports.size(), 1u) << text;
        EXPECT_GT(reports.front().size(), prefix.size()) << "the reason follows: " << text;
    }
}

// The shipped UI table names every page the app opens, each at a template
// that exists.
TEST(UiTable, EveryUiNameOfTheAppHasATemplate) {
    // There is no fixture here, so the test starts and shuts down the engine itself. The checks in
    // between are non-fatal, which means the clean-up at the end is reached even when one fails.
    engine::Engine::Reset({});
    engine::Resources::Configure(ORU_ASSETS_DIR, testing::TempDir());
    oru::UIDefines::LoadData();
    for (const char* name : oru::kAppUiNames) {
        const std::string path = oru::UIDefines::GetUiByName(name);
        EXPECT_TRUE(engine::Resources::Instance().Resolve(path)) << name << " -> " << path;
    }
    EXPECT_EQ(oru::UIDefines::GetUiByName(oru::ShieldLayer::UI_NAME),
              "Prefabs/Pages/UiShieldLayerDialog");
    engine::Engine::Shutdown();
    engine::Resources::ResetForTests();
}
