/*
 * Drives the caller-show page against the desktop component and checks its switches, report rows,
 * guide result, permission flow and video preview. Taps go through the page to the component,
 * whose switch state is kept in a file under the data folder. Take-over and permission answers
 * arrive apart from the tap: a test first waits for the answer, then runs frames so that the main
 * thread takes it in. Report rows collect in the fixture, while guide results wait as delayed
 * story events until GuideStates fetches them.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/core/page.h"
#include "app/core/screen_utils.h"
#include "app/core/toast.h"
#include "engine/settings_store.h"
#include "engine/templates.h"
#include "engine/tween.h"
#include "engine/ui.h"
#include "engine/video.h"
#include "engine_fixture.h"
#include "platform/desktop_caller_show.h"
#include "platform/desktop_shell.h"
#include "story/story_events.h"
#include "toolbox/call_show_script.h"
#include "toolbox/caller_show_config.h"

namespace oru {
namespace {

namespace fs = std::filesystem;

// Hears the story events the page leaves behind for the main scene.
class GuideListener : public IStoryEventObserver {
  public:
    void OnReceived(const std::string& action, const std::any& args) override {
        if (action == StoryEventConstants::Action::ActionCallerShowGuide) {
            // The cast throws if the event carries anything but an int, so a change of the
            // argument's type fails the test.
            states.push_back(std::any_cast<int>(args));
        }
    }
    std::vector<int> states;
};

// The caller-show page over the packaged UI table and the desktop component,
// whose switches live in a fresh data folder.
class CallShowTest : public EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        engine::SettingsStore::ResetForTests();
        engine::Resources::Configure(ORU_ASSETS_DIR, ProcessDataDir());
        // Has to follow Configure, which decides the data folder. Without the removal, switches
        // saved by an earlier test would still be on.
        fs::remove(engine::Resources::Instance().DataDir() / DesktopCallerShowKeys::kStateFile);
        RegisterPageComponents();
        RegisterCallShowComponents();
        engine::ComponentFactory::Register<ToastScript>("ToastScript");
        RegisterDesktopShell();
        StoryEventManager::ResetForTests();
        // The lambda holds `this`, so TearDown has to clear the reporter before the fixture is
        // destroyed.
        CallShowReport::SetReporter(
            [this](const std::string&, const nlohmann::json& row) { reports.push_back(row); });
        PageManager::ResetForTests();
        PageManager::GetInstance();
    }
    // Outstanding answers are awaited first, so that none comes in after the pages are gone or
    // during the next test. The reporter is cleared before the page reset, so closing pages add no
    // rows.
    void TearDown() override {
        WaitForDesktopCallerShowAnswers();
        WaitForDesktopPermissionAnswers();
        CallShowReport::SetReporter(nullptr);
        PageManager::ResetForTests();
        EngineTest::TearDown();
        engine::SettingsStore::ResetForTests();
    }
    // Without a value the "guide" parameter is left out altogether, which is a different case from
    // passing 0. The result is null if the page has no CallShowScript, hence the check after each
    // call.
    CallShowScript* Open(std::optional<int> guide = std::nullopt) {
        PageParams params;
        if (guide) {
            params["guide"] = *guide;
        }
        auto* page = PageManager::GetInstance().OpenPage(CallShowScript::PAGE_NAME, params);
        E().RunFrame();
        return dynamic_cast<CallShowScript*>(page);
    }
    static std::string Picture(const engine::GameObject* object) {
        return object->GetComponent<engine::Image>()->sprite;
    }
    // What a restart leaves: a new bridge and a new page over the same data folder.
    CallShowScript* Restart() {
        // The old page is closed and given a frame before the bridge is replaced. Settings and
        // data folder are left alone, so what the new page shows must come from what was saved.
        PageManager::GetInstance().ResetPageManager();
        E().RunFrame();
        engine::Bridge::ResetForTests();
        RegisterDesktopShell();
        return Open();
    }
    // Listens just long enough to receive the events that were held back, and unsubscribes because
    // the listener is a local. Fetching also uses the events up: the guide test calls this once
    // per round and expects {51}, then {52}, not both together.
    std::vector<int> GuideStates() {
        GuideListener listener;
        StoryEventManager::GetInstance().Scribe(&listener);
        StoryEventManager::GetInstance().ObtainDelayEvents(
            StoryEventConstants::Action::ActionCallerShowGuide);
        StoryEventManager::GetInstance().UnScribe(&listener);
        return listener.states;
    }

    std::vector<nlohmann::json> reports;
    static constexpr const char* kOn = "Drawable/Common/toggle_on";
    static constexpr const char* kOff = "Drawable/Common/toggle_off";
};

// Follows all three switches from off, through taps, to a restart. The voice switch is tapped
// twice and must come back off, while the other two come back on.
TEST_F(CallShowTest, TheSwitchesChangeTheComponentAndShowItsStateAfterARestart) {
    CallShowScript* page = Open();
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(page->CallerShowSwitch() && page->VoiceSwitch() && page->TakeOverSwitch());
    EXPECT_EQ(Picture(page->CallerShowSwitch()), kOff);
    EXPECT_EQ(Picture(page->VoiceSwitch()), kOff);
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports[0],
              (nlohmann::json{{"action", 1}, {"status_call", 99}, {"status_music", 99}}));

    Tap(page->CallerShowSwitch());
    Tap(page->VoiceSwitch());
    EXPECT_TRUE(CallerShowConfig::GetCallerShowState());
    EXPECT_TRUE(CallerShowConfig::GetCallerShowVoiceState());
    EXPECT_EQ(Picture(page->CallerShowSwitch()), kOn);
    EXPECT_EQ(Picture(page->VoiceSwitch()), kOn);
    // Unlike the two switches above, this one changes its picture only after the component has
    // answered and a frame has run.
    Tap(page->TakeOverSwitch());
    WaitForDesktopCallerShowAnswers();
    E().RunFrame();
    EXPECT_EQ(Picture(page->TakeOverSwitch()), kOn);
    // The sound goes off again; only the last state counts.
    Tap(page->VoiceSwitch());

    // The first row came from opening the page and was checked above. In the rest, the field a tap
    // did not touch stays 99: the voice switch gives status_music 1 when turned on and 2 when
    // turned off, with status_call at 99 both times.
    const std::vector<nlohmann::json> switches(reports.begin() + 1, reports.end());
    EXPECT_EQ(switches, (std::vector<nlohmann::json>{
                            {{"action", 2}, {"status_call", 1}, {"status_music", 99}},
                            {{"action", 3}, {"status_call", 99}, {"status_music", 1}},
                            {{"action", 3}, {"status_call", 99}, {"status_music", 2}},
                        }))
        << "take-over changes report nothing";

    // The restart closes the old page, so the old pointer must not be used again.
    page = Restart();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(Picture(page->CallerShowSwitch()), kOn);
    EXPECT_EQ(Picture(page->VoiceSwitch()), kOff);
    EXPECT_EQ(Picture(page->TakeOverSwitch()), kOn);
}

TEST_F(CallShowTest, TheTakeOverSwitchShowsWhatTheComponentAnswersOnTheMainThread) {
    struct Case {
        bool refuse;
        const char* shown;
    };
    for (const Case& c : {Case{false, kOn}, Case{true, kOff}}) {
        SCOPED_TRACE(c.refuse ? "refused" : "accepted");
        // The accepted round leaves take-over on. Removing the file before the page opens lets the
        // refused round start from off again.
        fs::remove(engine::Resources::Instance().DataDir() / DesktopCallerShowKeys::kStateFile);
        engine::SettingsStore::Instance().SetInt(DesktopCallerShowKeys::kRefuseTakeOver,
                                                 c.refuse ? 1 : 0);
        CallShowScript* page = Open();
        ASSERT_NE(page, nullptr);
        // Clicked without a frame, so no frame can take the answer in before
        // the check below.
        page->TakeOverSwitch()->GetComponent<engine::Button>()->OnPointerClick({});
        // Returns once the component has answered, which is not yet when the page shows it. The
        // picture is therefore checked both before and after the next frame.
        WaitForDesktopCallerShowAnswers();
        EXPECT_EQ(Picture(page->TakeOverSwitch()), kOff)
            << "nothing changes before the main thread takes the answer in";
        E().RunFrame();
        EXPECT_EQ(Picture(page->TakeOverSwitch()), c.shown);
        // The stored state has to agree with the picture: on when accepted, off when refused.
        EXPECT_EQ(CallerShowConfig::GetCallTakeOverState(), !c.refuse);
        page->finish();
        E().RunFrame();
    }
}

TEST_F(CallShowTest, APhoneThatCannotTakeOverCallsShowsNoTakeOverRow) {
    // Set before the page opens, so the page finds the offer already withdrawn.
    engine::SettingsStore::Instance().SetInt(DesktopCallerShowKeys::kOfferTakeOver, 0);
    CallShowScript* page = Open();
    ASSERT_NE(page, nullptr);
    ASSERT_NE(page->TakeOverSwitch(), nullptr);
    // The switch object still exists; it is its parent, the row, that is inactive. The caller-show
    // row must not be affected.
    EXPECT_FALSE(page->TakeOverSwitch()->Parent()->ActiveSelf());
    EXPECT_TRUE(page->CallerShowSwitch()->Parent()->ActiveSelf());
}

TEST_F(CallShowTest, TheGuidesBackReportsWhetherTheCallerShowIsOn) {
    struct Case {
        bool turnOn;
        int state;
    };
    for (const Case& c : {Case{true, 51}, Case{false, 52}}) {
        SCOPED_TRACE(c.state);
        // Starts from the opposite state, so that one tap reaches the wanted one. For {true, 51}
        // the caller show starts off, the tap turns it on, and going back reports 51.
        CallerShowConfig::SetCallerShowState(!c.turnOn);
        CallShowScript* page = Open(1);
        ASSERT_NE(page, nullptr);
        ASSERT_TRUE(page->IsGuide());
        Tap(page->CallerShowSwitch());
        page->OnClickBack();
        page->OnClickBack();  // a second tap while leaving starts nothing more
        E().AdvanceFrames(2);
        // The whole list is compared, so a second report from the second back tap would fail here.
        EXPECT_EQ(GuideStates(), std::vector<int>{c.state});
        PageManager::GetInstance().ResetPageManager();
        E().RunFrame();
    }
}

TEST_F(CallShowTest, BackOutsideTheGuideClosesThePageAndReportsNoGuide) {
    // A missing parameter and a 0 must both count as an ordinary visit; the guide tests pass 1.
    for (std::optional<int> guide : {std::optional<int>{}, std::optional<int>{0}}) {
        CallShowScript* page = Open(guide);
        ASSERT_NE(page, nullptr);
        EXPECT_FALSE(page->IsGuide());
        page->OnClickBack();
        E().AdvanceFrames(2);
        EXPECT_EQ(PageManager::GetInstance().PageCount(), 0u);
        EXPECT_TRUE(GuideStates().empty());
    }
    // Rows pile up over both rounds, so this is the last row of the second visit, sent on leaving.
    EXPECT_EQ(reports.back(),
              (nlohmann::json{{"action", 4}, {"status_call", 99}, {"status_music", 99}}));
}

TEST_F(CallShowTest, ARefusedPermissionLeavesAfterTheScreenshotWasTaken) {
    engine::SettingsStore::Instance().SetString(DesktopShellKeys::kPermissionResult, "refuse");
    const fs::path screenshot = ScreenShotUtils::PermissionBackgroundPath();
    // A picture from an earlier run would satisfy the check below, so it is removed before the
    // page opens.
    fs::remove(screenshot);
    CallShowScript* page = Open(1);
    ASSERT_NE(page, nullptr);
    E().AdvanceFrames(3);
    EXPECT_TRUE(fs::exists(screenshot)) << "the permission screens show the page behind them";
    // The wait comes after the screenshot check, and the frames after it let the page act on the
    // refusal.
    WaitForDesktopPermissionAnswers();
    E().AdvanceFrames(3);
    // Nobody tapped back: the refusal alone ends the visit, with the same 52 that leaving with the
    // caller show off gives.
    EXPECT_EQ(GuideStates(), std::vector<int>{52});
}

TEST_F(CallShowTest, APermissionAllowedWhenAskedIsToldAndThePageStays) {
    // With "ask" the request is answered by allowing it, and the stored value then turns into
    // "grant", as the last check shows.
    engine::SettingsStore::Instance().SetString(DesktopShellKeys::kPermissionResult, "ask");
    CallShowScript* page = Open();
    ASSERT_NE(page, nullptr);
    E().AdvanceFrames(3);
    WaitForDesktopPermissionAnswers();
    E().AdvanceFrames(3);
    std::vector<std::string> toasts;
    engine::ForEachObject([&](engine::GameObject& o) {
        if (auto* toast = o.GetComponent<ToastScript>(); toast && toast->ContentText()) {
            toasts.push_back(toast->ContentText()->text);
        }
    });
    // Exactly one toast may appear, so a success told twice would fail.
    EXPECT_EQ(toasts, std::vector<std::string>{"权限修复成功!"});
    EXPECT_EQ(PageManager::GetInstance().OpenPageNames(),
              std::vector<std::string>{CallShowScript::PAGE_NAME});
    // Asked once: the next visit finds it granted and asks nothing.
    EXPECT_EQ(engine::SettingsStore::Instance().GetString(DesktopShellKeys::kPermissionResult, ""),
              "grant");
}

TEST_F(CallShowTest, ThePreviewSlidesInAndLoopsTheComponentsClip) {
    CallShowScript* page = Open();
    ASSERT_NE(page, nullptr);
    engine::GameObject* preview = page->gameObject().Find("Panel/Preview");
    ASSERT_NE(preview, nullptr);
    auto* player = preview->GetComponent<engine::VideoPlayer>();
    ASSERT_NE(player, nullptr);
    EXPECT_EQ(player->Clip(), DesktopCallerShowKeys::kClipResource);
    EXPECT_TRUE(player->isLooping());
    const float startY = preview->transform.localPosition.y;
    EXPECT_LT(startY, -2000) << "it starts below the screen";

    // After 0.9 s the preview only has to be somewhere between its start and 0, not exactly in the
    // middle. By 1.9 s it must have arrived, so the slide may take any time between the two.
    E().Advance(0.9);
    const float halfway = preview->transform.localPosition.y;
    EXPECT_GT(halfway, startY);
    EXPECT_LT(halfway, 0);
    EXPECT_TRUE(player->isPlaying());
    E().Advance(1.0);
    EXPECT_FLOAT_EQ(preview->transform.localPosition.y, 0) << "it ends where the layout puts it";
    // 1.9 s of an 8-frame, 1 s clip: it came round once and plays on.
    EXPECT_TRUE(player->isPlaying());
    // A clip that did not loop would have ended after 1 s, so still playing at 1.9 s shows the
    // second round.
    EXPECT_GT(player->frameCount(), 1u);
}

TEST_F(CallShowTest, AFileSourceInsideTheAssetsPlaysAsItsResource) {
    // Normalised as text only, without touching the disk, so that the expected results below do
    // not hang on how the folder was spelled.
    const std::string assets =
        engine::Resources::Instance().AssetsDir().lexically_normal().string();
    struct Case {
        std::string source;
        std::string clip;
    };
    for (const Case& c : {
             Case{"file://" + assets + "/Video/CallerShow", "Video/CallerShow"},
             Case{"file://" + assets + "/../elsewhere/clip", assets + "/../elsewhere/clip"},
             Case{"file:///sdcard/callershow/video", "/sdcard/callershow/video"},
         }) {
        EXPECT_EQ(CallerShowVideoPreviewController::ClipForSource(c.source), c.clip) << c.source;
    }
}

}  // namespace
}  // namespace oru
