/*
 * Follows the toolbox from scene load to departure. Scene parameters choose one of three pages,
 * and a tap then either opens a page over it or leads to another scene. The fixture puts recorders
 * in place of the analytics and guide-result outlets, so reports and sent show what a step gave
 * out. Reached() runs frames and names the destination, with "~" for a load that goes through the
 * transition. Preferences and recorded entries last for a whole test, so tests with several visits
 * reset the page manager and clear what they compare.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/core/page.h"
#include "app/core/scene_router.h"
#include "app/pages.h"
#include "app/scene_router.h"
#include "app/transition_scene.h"
#include "engine/audio.h"
#include "engine/settings_store.h"
#include "engine/templates.h"
#include "engine_fixture.h"
#include "platform/desktop_caller_show.h"
#include "platform/permission.h"
#include "storage/prefs.h"
#include "tallyx_rows.h"
#include "toolbox/call_show_script.h"
#include "toolbox/settings_script.h"
#include "toolbox/toolbox_scene.h"

namespace oru {
namespace {

// The shipped toolbox scene and pages; the scenes the tiles lead to are
// empty stand-ins, so only where a tap leads is seen.
class ToolboxTest : public EngineTest {
  protected:
    // A failed assertion in here skips the test body, but TearDown still runs, so everything it
    // undoes must tolerate a half-finished setup.
    void SetUp() override {
        EngineTest::SetUp();
        engine::AudioDevice::ResetForTests();
        engine::SettingsStore::ResetForTests();
        engine::Resources::Configure(ORU_ASSETS_DIR, ProcessDataDir());
        ASSERT_TRUE(engine::AudioDevice::Instance().Open(engine::AudioMode::Silent));
        PageManager::ResetForTests();
        MSceneManager::ResetForTests();
        RegisterPageComponents();
        RegisterRouterComponents();
        RegisterRouterScenes();
        RegisterToolboxComponents();
        RegisterCallShowComponents();
        for (const char* name : {SceneName::MAIN_SCENE, SceneName::CLOTHES_SCENE,
                                 SceneName::ALARM_SCENE, SceneName::REMIND_SCENE}) {
            E().Scenes().Register(name, [](engine::Scene&) {});
        }
        E().SetScreenSize(540, 960);
        // Each row is kept as table name, space and compact JSON, for example vela_cn_toolbox
        // {"action":1}. This recorder and the next one capture the fixture, so they must not stay
        // installed after it is gone.
        ToolboxReport::SetReporter([this](const std::string& table, const nlohmann::json& row) {
            reports.push_back(table + " " + row.dump());
        });
        SetGuideResultSender(
            [this](const std::string& action, int state) { sent.emplace_back(action, state); });
    }
    // The callbacks are cleared first because they refer to this fixture or to locals of a test
    // that has already returned. Only then are pages, scenes and the engine taken down, in that
    // order, followed by audio and settings.
    void TearDown() override {
        ToolboxReport::SetReporter(nullptr);
        SetGuideResultSender(nullptr);
        SetToolboxPermissionCheck(nullptr);
        // Has to come before the managers and the engine go, so that no answer is still pending
        // when they do.
        WaitForDesktopCallerShowAnswers();
        PageManager::ResetForTests();
        MSceneManager::ResetForTests();
        EngineTest::TearDown();
        engine::AudioDevice::ResetForTests();
        engine::SettingsStore::ResetForTests();
    }

    // The assertion returns from this helper only, not from the test. A failed load therefore
    // shows up in the caller as a missing page, which is why callers assert on Page<T>() next.
    // Omitted params reach the loader as nullopt, which differs from an empty SceneParams; both
    // are expected to give the normal page.
    void OpenToolbox(std::optional<SceneParams> params = std::nullopt) {
        ASSERT_TRUE(MSceneManager::LoadScene(SceneName::TOOLBOX_SCENE, std::move(params)));
        E().RunFrame();
        E().RunFrame();
    }
    std::vector<std::string> Pages() { return PageManager::GetInstance().OpenPageNames(); }
    // Null when the top page is of another type or there is none. Asking for BasePageScript
    // accepts every page derived from it, which suits checks that only read page parameters.
    template <typename T>
    T* Page() {
        return dynamic_cast<T*>(PageManager::GetInstance().TopPage());
    }
    std::string Active() { return E().Scenes().ActiveSceneName(); }
    // Where the last tap led: the scene that is active, or the transition's
    // target behind "~".
    std::string Reached() {
        // Ten frames let a scene change take effect. The transition is looked for first, because
        // while it exists the name of interest is its target and not the active scene.
        for (int i = 0; i < 10; ++i) {
            E().RunFrame();
        }
        if (auto* transition = engine::FindObjectOfType<TransitionScene>()) {
            return "~" + transition->TargetSceneName();
        }
        return Active();
    }
    // A missing image gives -1, which equals none of the expected values, so the comparison fails
    // instead of dereferencing null.
    static float Alpha(engine::Image* image) { return image ? image->color.a : -1; }

    // Both lists grow in call order and are never emptied by the fixture within a test. Tests
    // clear reports after opening the toolbox when they want to see only the rows of the step that
    // follows.
    std::vector<std::string> reports;
    std::vector<std::pair<std::string, int>> sent;
};

struct PageCase {
    const char* label;
    SceneParams params;
    std::string page;
};

// Only the value 1 selects a guide page, and guide is stronger than func_guide: with both at 1 and
// guide_func_id 3 the first-visit page still opens. Whatever page is picked, opening the scene
// must report exactly one row, action 1.
TEST_F(ToolboxTest, TheSceneParametersPickThePage) {
    const std::vector<PageCase> cases = {
        {"no parameters", {}, "NormalToolbox"},
        {"guide other than 1", {{"guide", 2}}, "NormalToolbox"},
        {"func_guide other than 1", {{"func_guide", 2}, {"guide_func_id", 4}}, "NormalToolbox"},
        {"first visit", {{"guide", 1}}, "TBFirstGuide"},
        {"first visit wins over the feature guide",
         {{"guide", 1}, {"func_guide", 1}, {"guide_func_id", 3}},
         "TBFirstGuide"},
        {"feature guide", {{"func_guide", 1}, {"guide_func_id", 3}}, "GuideToolbox"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Without this the page of the previous case could still be in the list, which is compared
        // as a whole.
        PageManager::ResetForTests();
        reports.clear();
        OpenToolbox(c.params);
        EXPECT_EQ(Pages(), std::vector<std::string>{c.page});
        EXPECT_EQ(reports, std::vector<std::string>{"vela_cn_toolbox {\"action\":1}"});
    }
    OpenToolbox(SceneParams{{"func_guide", 1}, {"guide_func_id", 3}});
    auto* guide = Page<GuideToolbox>();
    ASSERT_TRUE(guide);
    EXPECT_EQ(guide->GuideId(), 3) << "the feature reaches the page";
}

// Checks every feature against every tile. With id 2, for example, the alarm has alpha 1 and its
// guide background is on, while wardrobe, caller show and reminders have alpha 0.5 and theirs off.
TEST_F(ToolboxTest, TheGuideLightsItsFeatureAndDimsTheOthersToHalf) {
    for (int id = 1; id <= 4; ++id) {
        SCOPED_TRACE(id);
        PageManager::ResetForTests();
        OpenToolbox(SceneParams{{"func_guide", 1}, {"guide_func_id", id}});
        auto* page = Page<GuideToolbox>();
        ASSERT_TRUE(page);
        const auto& t = page->Tiles();
        ASSERT_TRUE(t.clothes && t.alarm && t.callShow && t.remind);
        // Pairs each tile with the guide_func_id that lights it.
        const std::pair<ToolboxGuideItem*, int> tiles[] = {
            {t.clothes, 1}, {t.alarm, 2}, {t.callShow, 3}, {t.remind, 4}};
        for (auto [tile, tileId] : tiles) {
            // Both values are exact in binary floating point, so plain equality can compare them.
            const float alpha = tileId == id ? 1.0f : 0.5f;
            EXPECT_EQ(Alpha(tile->Logo()), alpha) << tileId;
            EXPECT_EQ(Alpha(tile->Cover()), alpha) << tileId;
            EXPECT_EQ(Alpha(tile->Background()), alpha) << tileId;
            ASSERT_TRUE(tile->GuideBackground());
            EXPECT_EQ(tile->GuideBackground()->ActiveSelf(), tileId == id) << tileId;
        }
    }
    // Without the page parameter the wardrobe is the one lit.
    PageManager::ResetForTests();
    // The last scene load carried guide_func_id 4, yet the wardrobe must light up here: the page
    // goes by its own parameters and not by those left with the scene.
    PageManager::GetInstance().OpenPage("GuideToolbox");
    E().RunFrame();
    auto* page = Page<GuideToolbox>();
    ASSERT_TRUE(page);
    EXPECT_EQ(Alpha(page->Tiles().clothes->Logo()), 1.0f);
    EXPECT_EQ(Alpha(page->Tiles().alarm->Logo()), 0.5f);

    PageManager::ResetForTests();
    OpenToolbox();
    auto* normal = Page<NormalToolbox>();
    ASSERT_TRUE(normal);
    // The counterpart to the guide: no tile is dimmed, and the guide background exists on each
    // tile but stays inactive.
    for (auto* tile : {normal->Tiles().clothes, normal->Tiles().alarm, normal->Tiles().callShow,
                       normal->Tiles().remind}) {
        ASSERT_TRUE(tile);
        EXPECT_EQ(Alpha(tile->Logo()), 1.0f);
        EXPECT_FALSE(tile->GuideBackground()->ActiveSelf());
    }
}

// The tile is a pointer to member, so the table can name it before a page exists. It is applied to
// Tiles() of the page opened in each round.
struct TargetCase {
    const char* label;
    ToolboxGuideItem* ToolboxTiles::*tile;
    std::string reached;  // "~" marks a load through the transition
    std::string page;     // or the page opened over the toolbox
    int action;
};

// The tiles leave in three ways. The wardrobe loads through the transition, alarm and reminders
// load their scenes directly, and caller show keeps the toolbox scene active and opens a page over
// it. Each tap reports one row with its own action number.
TEST_F(ToolboxTest, EachNormalTileReachesItsTarget) {
    const std::vector<TargetCase> cases = {
        {"wardrobe", &ToolboxTiles::clothes, "~ClothesScene", "", 3},
        {"alarm", &ToolboxTiles::alarm, "AlarmScene", "", 4},
        {"caller show", &ToolboxTiles::callShow, "ToolBoxScene", "UiCallShow", 6},
        {"reminders", &ToolboxTiles::remind, "RemindScene", "", 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        PageManager::ResetForTests();
        OpenToolbox();
        auto* page = Page<NormalToolbox>();
        ASSERT_TRUE(page);
        // Drops the action 1 row from opening the scene, so the tap's row is the only one left to
        // compare.
        reports.clear();
        (page->Tiles().*c.tile)->OnClickBackground();
        // Checked before Reached() runs any frames, so the page must be on top as soon as the tap
        // returns.
        if (!c.page.empty()) {
            EXPECT_EQ(Pages().back(), c.page);
            ASSERT_TRUE(Page<BasePageScript>());
            EXPECT_EQ(Page<BasePageScript>()->GetParam<int>("guide", 0), 0)
                << "no guide outside the guide";
        }
        EXPECT_EQ(Reached(), c.reached);
        // The fallback is 0 too, so a missing guide parameter and one set to 0 both pass.
        EXPECT_EQ(MSceneManager::GetParam<int>("guide", 0), 0);
        EXPECT_EQ(reports, std::vector<std::string>{
                               "vela_cn_toolbox {\"action\":" + std::to_string(c.action) + "}"});
    }
    // Settings is a page over the toolbox.
    PageManager::ResetForTests();
    OpenToolbox();
    reports.clear();
    // The path comes from the page layout, so renaming either node there fails the assertion
    // below.
    engine::GameObject* settings = Page<NormalToolbox>()->gameObject().Find("Panel/SettingsButton");
    ASSERT_TRUE(settings);
    settings->GetComponent<engine::Button>()->OnPointerClick({});
    EXPECT_EQ(Pages().back(), "Settings");
    EXPECT_EQ(reports, std::vector<std::string>{"vela_cn_toolbox {\"action\":5}"});
}

TEST_F(ToolboxTest, TheToolboxAndCallerShowRowsReachTheShellsAnalyticsClass) {
    // With the recorder removed, rows take their regular way out and arrive in the installed
    // TallyxRows. There the fields read as key=value joined by "&", not as JSON. The expected
    // order is the show, the tile tap, then the row of the caller-show page itself.
    ToolboxReport::SetReporter(nullptr);
    TallyxRows shell;
    shell.Install();
    OpenToolbox();
    auto* page = Page<NormalToolbox>();
    ASSERT_TRUE(page);
    page->Tiles().callShow->OnClickBackground();
    E().RunFrame();
    ASSERT_EQ(Pages().back(), "UiCallShow");
    EXPECT_EQ(shell.Rows(), (std::vector<TallyxRow>{
                                {"vela_cn_toolbox", "action=1", true},
                                {"vela_cn_toolbox", "action=6", true},
                                {"vela_cn_call", "action=1&status_call=99&status_music=99", true},
                            }));
}

TEST_F(ToolboxTest, TheGuideTilesCarryTheGuideOnAndTheAlarmDoesNothing) {
    OpenToolbox(SceneParams{{"func_guide", 1}, {"guide_func_id", 1}});
    auto* page = Page<GuideToolbox>();
    ASSERT_TRUE(page);
    // The alarm has no click handler in the guide, and calling its method directly must change
    // nothing either: the toolbox stays active and reports keeps the single row from opening.
    EXPECT_FALSE(page->Tiles().alarm->HasClick());
    page->Tiles().alarm->OnClickBackground();
    EXPECT_EQ(Reached(), "ToolBoxScene");
    EXPECT_TRUE(reports.size() == 1) << "only the show";

    // The guide page stays alive beneath the caller-show page, so the same page pointer still
    // serves for the wardrobe tap further down.
    page->Tiles().callShow->OnClickBackground();
    EXPECT_EQ(Pages().back(), "UiCallShow");
    ASSERT_TRUE(Page<BasePageScript>());
    EXPECT_EQ(Page<BasePageScript>()->GetParam<int>("guide", 0), 1);

    // Read before and after the tap, which shows that the tap itself sets the flag.
    EXPECT_FALSE(PrefsUtils::HasClickedFirstClothesGuide());
    page->Tiles().clothes->OnClickBackground();
    EXPECT_TRUE(PrefsUtils::HasClickedFirstClothesGuide());
    EXPECT_EQ(Reached(), "~ClothesScene");
    EXPECT_EQ(MSceneManager::GetParam<int>("guide", 0), 1) << "the wardrobe opens in its guide";

    PageManager::ResetForTests();
    OpenToolbox(SceneParams{{"func_guide", 1}, {"guide_func_id", 4}});
    Page<GuideToolbox>()->Tiles().remind->OnClickBackground();
    // Out of the guide the reminders go through the transition, whereas the same tile on the
    // normal page loads RemindScene directly.
    EXPECT_EQ(Reached(), "~RemindScene");
    EXPECT_EQ(MSceneManager::GetParam<int>("guide", 0), 1);
}

// Covers the normal page and the first-visit page, which must behave alike: the back tap starts
// the folding, and the leave row and the scene change wait for it to end.
TEST_F(ToolboxTest, PimsHologramUnfoldsWithTheSceneAndFoldsBeforeTheWayBack) {
    for (SceneParams params : {SceneParams{}, SceneParams{{"guide", 1}}}) {
        PageManager::ResetForTests();
        OpenToolbox(params);
        auto* root = engine::FindObjectOfType<ToolBoxScript>();
        ASSERT_TRUE(root && root->Hologram());
        EXPECT_TRUE(root->Hologram()->AppearSequence()) << "unfolds as the scene starts";
        // Gives the hologram time to unfold before the back button is tapped.
        E().Advance(2);
        reports.clear();
        // A finger on the page's back button, as a user taps it.
        engine::GameObject* back =
            PageManager::GetInstance().TopPage()->gameObject().Find("Panel/BackButton");
        ASSERT_TRUE(back);
        Tap(back);
        EXPECT_TRUE(root->Hologram()->IsHiding());
        EXPECT_TRUE(reports.empty()) << "the page leaves once the hologram is folded";
        // Right after the tap nothing is reported; 0.6 later there must be exactly one leave row,
        // action 2.
        E().Advance(0.6);
        EXPECT_EQ(reports, std::vector<std::string>{"vela_cn_toolbox {\"action\":2}"});
        EXPECT_EQ(Reached(), "~MainScene");
    }
}

// Makes two visits and presses back twice in each. The second press follows before any frame has
// run, so it meets a page that is already leaving and must not add a second action 2 row.
TEST_F(ToolboxTest, LeavingSendsTheToolboxGuideOnlyOnTheFirstReturn) {
    ASSERT_TRUE(PrefsUtils::IsNeedShowToolboxGuide());
    for (int visit = 0; visit < 2; ++visit) {
        SCOPED_TRACE(visit);
        PageManager::ResetForTests();
        OpenToolbox();
        reports.clear();
        auto* page = Page<NormalToolbox>();
        ASSERT_TRUE(page);
        page->OnClickBack();
        page->OnClickBack();
        EXPECT_EQ(Reached(), "~MainScene");
        EXPECT_EQ(reports, std::vector<std::string>{"vela_cn_toolbox {\"action\":2}"});
    }
    // Nothing clears sent between the visits, so one entry after two returns shows that the second
    // return sent none. The preference that was true at the start is false by now.
    EXPECT_EQ(sent, (std::vector<std::pair<std::string, int>>{{"ToolBoxGuide", 21}}));
    EXPECT_FALSE(PrefsUtils::IsNeedShowToolboxGuide());
}

TEST_F(ToolboxTest, TheFirstGuideLeadsToTheWardrobeGuideOrTheToolbox) {
    for (bool clothesGuide : {true, false}) {
        SCOPED_TRACE(clothesGuide);
        PageManager::ResetForTests();
        // The tap in the first round sets this flag. Unless it is cleared again, the check after
        // the tap would pass in the second round whatever the tap did.
        PrefsUtils::SetClickedFirstToolboxSceneGuide(false);
        PrefsUtils::SetNeedShowClothesGuide(clothesGuide);
        OpenToolbox(SceneParams{{"guide", 1}});
        auto* first = Page<TBFirstGuideScript>();
        ASSERT_TRUE(first);
        first->OnClickGuideItem();
        E().RunFrame();
        EXPECT_TRUE(PrefsUtils::HasClickedFirstToolboxSceneGuide());
        EXPECT_EQ(Pages(),
                  std::vector<std::string>{clothesGuide ? "GuideToolbox" : "NormalToolbox"});
        // The guide page opened from here points at the wardrobe, so the reminders are among the
        // dimmed tiles.
        if (clothesGuide) {
            EXPECT_EQ(Alpha(Page<GuideToolbox>()->Tiles().clothes->Logo()), 1.0f);
            EXPECT_EQ(Alpha(Page<GuideToolbox>()->Tiles().remind->Logo()), 0.5f);
        }
    }
    // Its back is the toolbox's back, guide event included.
    PageManager::ResetForTests();
    OpenToolbox(SceneParams{{"guide", 1}});
    Page<TBFirstGuideScript>()->OnClickBack();
    EXPECT_EQ(Reached(), "~MainScene");
    // The rounds above left the first guide through its item and not by back, so they added
    // nothing to sent and the single entry belongs to this return.
    EXPECT_EQ(sent, (std::vector<std::pair<std::string, int>>{{"ToolBoxGuide", 21}}));
}

// A stand-alone tile built the way a layout carries one.
engine::GameObject* MakeTile(const char* kind) {
    const nlohmann::json full = {{"anchorMin", {0, 0}}, {"anchorMax", {1, 1}}, {"size", {0, 0}}};
    // The tile component is listed last on the root, after Canvas and Image. Logo and
    // PermissionText are the names under which the tests look up the children.
    const nlohmann::json view = {
        {"name", "Tile"},
        {"rect", full},
        {"components", {{{"kind", "Canvas"}}, {{"kind", "Image"}}, {{"kind", kind}}}},
        {"children",
         {{{"name", "Logo"}, {"rect", full}, {"components", {{{"kind", "Image"}}}}},
          {{"name", "PermissionText"}, {"rect", full}, {"components", {{{"kind", "Text"}}}}}}}};
    auto made = engine::Instantiate(view);
    // Null when the view could not be instantiated.
    return made ? made.value() : nullptr;
}

// A tile must ask once, for its own permission scene, and the answer settles two things: granted
// shows its own logo and hides the text, missing shows repair_permission and the text.
TEST_F(ToolboxTest, TheStandAloneTilesShowTheRepairSignWhileThePermissionIsMissing) {
    struct Case {
        const char* kind;
        int scene;
        bool granted;
        const char* logo;
    };
    const Case cases[] = {
        {"ToolboxAlarm", PermissionScene::SceneAlarmClock, true, "alarm_logo"},
        {"ToolboxAlarm", PermissionScene::SceneAlarmClock, false, "repair_permission"},
        {"ToolboxCallShow", PermissionScene::SceneCallerShow, true, "call_show_logo"},
        {"ToolboxCallShow", PermissionScene::SceneCallerShow, false, "repair_permission"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + (c.granted ? " granted" : " missing"));
        std::vector<int> asked;
        // The check refers to asked and c, which end with this round, so each round installs its
        // own before it makes a tile.
        SetToolboxPermissionCheck([&](int scene) {
            asked.push_back(scene);
            return c.granted;
        });
        engine::GameObject* tile = MakeTile(c.kind);
        ASSERT_TRUE(tile);
        E().RunFrame();
        EXPECT_EQ(asked, std::vector<int>{c.scene});
        EXPECT_EQ(tile->Find("Logo")->GetComponent<engine::Image>()->sprite,
                  std::string("Drawable/ToolBoxScene/") + c.logo);
        EXPECT_EQ(tile->Find("PermissionText")->ActiveSelf(), !c.granted);
        // The tile is destroyed and given a frame while the locals used by its permission check
        // still exist.
        engine::GameObject::Destroy(tile);
        E().RunFrame();
    }
}

// Targets match those of the tiles on the normal page, but reporting does not quite: the
// caller-show tile there reports action 6, while the stand-alone one stays silent. Wardrobe and
// alarm report 3 and 4 in both places.
TEST_F(ToolboxTest, TheStandAloneTilesLeadWhereTheToolboxTilesDo) {
    SetToolboxPermissionCheck([](int) { return true; });
    OpenToolbox();
    reports.clear();
    engine::GameObject* callShow = MakeTile("ToolboxCallShow");
    E().RunFrame();
    // MakeTile lists no Button, so the one clicked here has to come with the tile component. A
    // frame runs before it is looked up.
    callShow->GetComponent<engine::Button>()->OnPointerClick({});
    EXPECT_EQ(Pages().back(), "UiCallShow");
    EXPECT_TRUE(reports.empty()) << "the caller-show tile reports nothing";

    engine::GameObject* clothes = MakeTile("ToolboxClothes");
    E().RunFrame();
    clothes->GetComponent<engine::Button>()->OnPointerClick({});
    EXPECT_EQ(Reached(), "~ClothesScene");
    EXPECT_EQ(reports, std::vector<std::string>{"vela_cn_toolbox {\"action\":3}"});

    // The wardrobe tap has already left for the transition, so the toolbox is loaded afresh before
    // the alarm tile is tried.
    PageManager::ResetForTests();
    OpenToolbox();
    reports.clear();
    engine::GameObject* alarm = MakeTile("ToolboxAlarm");
    E().RunFrame();
    alarm->GetComponent<engine::Button>()->OnPointerClick({});
    EXPECT_EQ(Reached(), "AlarmScene");
    EXPECT_EQ(reports, std::vector<std::string>{"vela_cn_toolbox {\"action\":4}"});
}

}  // namespace
}  // namespace oru
