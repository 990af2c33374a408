/*
 * Drives the app's first scene as a user would, from launch to the main scene, and checks what is
 * on screen and in the store. Start launches the app, Do feeds it taps and waits, and small
 * readers fetch the open pages, the prologue's line and its picture. Preferences that choose the
 * path are set before Start: without the finished prologue flag the agreement comes first, with it
 * a loading bar leads straight to the main scene. Time passes only as frames are run, while
 * picture decoding and permission answers need an explicit wait for other threads.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/app_setup.h"
#include "app/core/page.h"
#include "app/core/toast.h"
#include "app/main_scene.h"
#include "app/splash.h"
#include "app_fixture.h"
#include "engine/audio.h"
#include "engine/automation.h"
#include "engine/dispatcher.h"
#include "engine/fonts.h"
#include "engine/render.h"
#include "engine/resources.h"
#include "engine/rig.h"
#include "engine/settings_store.h"
#include "engine/ui.h"
#include "platform/desktop_shell.h"
#include "platform/permission.h"
#include "storage/prefs.h"

namespace {

// The real first scene from the packaged assets, on a fresh store.
class SplashTest : public AppFixture {
  protected:
    // A failed ASSERT in here or in Do ends only the helper; the test that called it goes on.
    void Start() {
        ASSERT_TRUE(oru::StartApp());
        E().RunFrame();
    }
    // Takes one command to a line. The run must return 0, and otherwise the driver's error text
    // becomes the failure message.
    void Do(const std::string& commands) {
        std::ostringstream out, err;
        engine::Automation driver(out, err);
        std::istringstream in(commands);
        ASSERT_EQ(driver.Run(in, "test"), 0) << err.str();
    }
    std::vector<std::string> Pages() { return oru::PageManager::GetInstance().OpenPageNames(); }
    // Null when no page is open or when the top one is not the prologue, so callers check it
    // before use.
    oru::PrefacePlotScript* Prologue() {
        auto* top = oru::PageManager::GetInstance().TopPage();
        return top ? dynamic_cast<oru::PrefacePlotScript*>(top) : nullptr;
    }
    // Empty while the prologue is not open, so it can be read at any moment without a check.
    std::string Line() {
        engine::GameObject* text = engine::FindObject("PageManager/UiPrefacePlot/Content/Text");
        return text ? text->GetComponent<engine::Text>()->text : "";
    }
    std::string Picture() {
        engine::GameObject* bg = engine::FindObject("PageManager/UiPrefacePlot/Bg");
        return bg ? bg->GetComponent<engine::RawImage>()->name : "";
    }
    using Names = std::vector<std::string>;
    // The toasts on screen that tell of a rebuilt store.
    static int RecoveryToasts() {
        int count = 0;
        for (auto* toast : engine::FindObjectsOfType<oru::ToastScript>(true)) {
            // The comparison adds 1 or 0. The null check comes first, so a toast without a text
            // counts as 0.
            count += toast->ContentText() &&
                     toast->ContentText()->text == oru::ToastContent::ProgressRecovered;
        }
        return count;
    }
};

}  // namespace

TEST_F(SplashTest, StartDoesNothingUntilTheAgreementIsTickedThenWaitsEightTenths) {
    Start();
    EXPECT_EQ(oru::DesktopHideSplashCalls(), 1) << "the launch picture goes after the first frame";
    // Three seconds is far more than the 0.8 s delay, so an empty page list means the tap was
    // ignored, not that it is still pending.
    Do("tap StartButton\nwait 3\n");
    EXPECT_TRUE(Pages().empty());

    Do("tap CheckBox\n");
    EXPECT_EQ(engine::FindObject("CheckBox")->GetComponent<engine::Image>()->sprite,
              "Drawable/Splash/agree");
    Do("tap StartButton\n");  // two frames of the tap itself
    E().AdvanceFrames(45);    // 0.78 s after the tap
    EXPECT_TRUE(Pages().empty());
    // That makes 2 + 45 + 3 = 50 frames, or 0.83 s at 60 frames a second, just past the delay.
    E().AdvanceFrames(3);
    EXPECT_EQ(Pages(), (Names{"UiPrefacePlot"}));
}

TEST_F(SplashTest, ARefusedPermissionStillLeadsToThePrologue) {
    engine::SettingsStore::Instance().SetString(oru::DesktopShellKeys::kPermissionResult, "refuse");
    Start();
    Do("tap CheckBox\ntap StartButton\nwait 0.85\n");
    // Has to come before the frame: the answer must already be in the queue when that frame
    // empties it.
    oru::WaitForDesktopPermissionAnswers();
    E().RunFrame();  // the answer comes back through the main-thread queue
    EXPECT_EQ(Pages(), (Names{"UiPrefacePlot"}));
}

TEST_F(SplashTest, ThePrologueTypesItsLinesAndATapCompletesOne) {
    Start();
    Do("tap CheckBox\ntap StartButton\nwait 0.9\n");
    oru::PrefacePlotScript* prologue = Prologue();
    ASSERT_NE(prologue, nullptr);
    EXPECT_EQ(Picture(), "Drawable/Splash/step1");
    // Counts characters, not bytes, since one character of the line may take several bytes in
    // UTF-8.
    const size_t before = engine::DecodeUtf8(Line()).size();
    E().Advance(0.24);  // three ticks of 0.08 s: three characters more
    EXPECT_EQ(engine::DecodeUtf8(Line()).size(), before + 3);
    EXPECT_EQ(prologue->aside[0].rfind(Line(), 0), 0u) << "the start of the first line";
    EXPECT_TRUE(prologue->IsPrinting());

    Do("tap Bg\n");  // during typing: the line completes at the next tick
    // A little more than one 0.08 s tick, so the tick that completes the line is sure to have
    // come.
    E().Advance(0.1);
    EXPECT_EQ(Line(), prologue->aside[0]);
    EXPECT_FALSE(prologue->IsPrinting());
    EXPECT_EQ(prologue->Step(), 1);

    Do("tap Bg\n");  // the next line, with its picture
    EXPECT_EQ(Picture(), "Drawable/Splash/step2");
    E().Advance(3);
    EXPECT_EQ(Line(), prologue->aside[1]);
    // The first of these taps opens the third line and the second opens the fourth. The wait
    // between them lets the typing end; a tap during it would only complete the line.
    Do("tap Bg\nwait 3\ntap Bg\n");
    EXPECT_EQ(Picture(), "Drawable/Splash/step3");
    Do("wait 3\ntap Bg\nwait 3\n");
    EXPECT_EQ(Line(), prologue->aside[4]);
    EXPECT_EQ(prologue->Step(), 5);
    // All five lines have been shown, yet the prologue counts as finished only after one more tap.
    EXPECT_FALSE(oru::PrefsUtils::IsPrefacePlotFinish());

    Do("tap Bg\nwait 10\n");  // through the transition scene
    EXPECT_TRUE(oru::PrefsUtils::IsPrefacePlotFinish());
    EXPECT_EQ(E().Scenes().ActiveSceneName(), "MainScene");
    EXPECT_TRUE(Pages().empty()) << "the scene load closed the prologue";
}

TEST_F(SplashTest, ALaterLaunchEasesTheBarTowardsTheHeldLoadAndEntersAtAHundred) {
    oru::PrefsUtils::SetPrefacePlotFinish(true);
    Start();
    EXPECT_FALSE(engine::FindObject("SplashPage/FirstGuide")->ActiveInHierarchy());
    auto* text =
        engine::FindObject("SplashPage/Loading/ProgressText")->GetComponent<engine::Text>();
    int last = -1;
    int frames = 0;
    // The text is read only while its scene is still active, because the pointer was taken from
    // that scene. The limit of 2000 frames, about 33 s, turns a load that never ends into a
    // failure instead of a hang.
    while (E().Scenes().ActiveSceneName() == "Splash" && frames < 2000) {
        // The conversion stops at the first character that is not a digit, so a percent sign after
        // the number does no harm.
        const int shown = std::stoi(text->text);
        EXPECT_GE(shown, last) << "the bar never goes back";
        last = shown;
        E().RunFrame();
        ++frames;
    }
    EXPECT_EQ(last, 100) << "the main scene came only once the bar showed 100 %";
    EXPECT_GT(frames, 120) << "the bar eases, it does not jump";
    EXPECT_EQ(E().Scenes().ActiveSceneName(), "MainScene");
}

TEST_F(SplashTest, ProgressAtLevelZeroIsResetAtStartButKeptAtHigherLevels) {
    struct Case {
        int level;
        int expectedExperience;
    };
    for (const Case& c : {Case{0, 0}, Case{1, 120}}) {
        // All three values are written again in each round, because the level 0 round leaves
        // experience and memory at zero.
        oru::PrefsUtils::SetLevel(c.level);
        oru::PrefsUtils::SetExperienceValue(120);
        oru::PrefsUtils::SetMemoryValue(120);
        oru::InitScript::InitExp();
        EXPECT_EQ(oru::PrefsUtils::GetExperienceValue(), c.expectedExperience) << c.level;
        EXPECT_EQ(oru::PrefsUtils::GetMemoryValue(), c.expectedExperience) << c.level;
    }
}

// Uses no fixture, so it sets the engine up and shuts it down itself. The icon comes second in the
// list, which shows that the filter looks past the first object; an empty list gives false and no
// sound.
TEST(SplashFilter, OnlyTheGuideIconGetsTheStartSound) {
    engine::Engine::Reset({});
    engine::GameObject* icon = engine::GameObject::Create("GuideTouchIcon");
    engine::GameObject* other = engine::GameObject::Create("Label");
    EXPECT_EQ(oru::SplashScript::OnFilterTimeButton({other, icon}),
              (std::pair<bool, std::string>{true, "Audio/SoundEffect/click_splash_start"}));
    EXPECT_EQ(oru::SplashScript::OnFilterTimeButton({other}),
              (std::pair<bool, std::string>{false, ""}));
    EXPECT_EQ(oru::SplashScript::OnFilterTimeButton({}), (std::pair<bool, std::string>{false, ""}));
    engine::Engine::Shutdown();
}

TEST_F(SplashTest, APermissionComponentThatNeverAnswersDoesNotStallTheStart) {
    Start();
    // A component that refuses the check and cannot start a request.
    auto silent = std::make_shared<engine::MethodTable>();
    silent->Def("check", [](const engine::JArgs&) -> engine::JValue { return false; });
    silent->Def("request", [](const engine::JArgs&) -> engine::JValue { return false; });
    // Each call makes a new object over the same method table, which the lambda keeps alive
    // through its shared pointer. The definition and the reset come before the taps, so the start
    // meets this component.
    engine::Bridge::Instance()
        .Define("com.qxqx.wrapper.QXPermissionSDK")
        .StaticMethod("getInstance", [silent](const engine::JArgs&) -> engine::JValue {
            return std::make_shared<engine::JObject>("com.qxqx.wrapper.QXPermissionSDK", silent);
        });
    oru::QXAndroidPermissionSDK::ResetForTests();
    // There is no wait for a permission answer here, as none will come; the prologue has to open
    // by itself within 1.2 s.
    Do("tap CheckBox\ntap StartButton\nwait 1.2\n");
    EXPECT_EQ(Pages(), (Names{"UiPrefacePlot"}));
}

// A settings file that does not read starts the user over at the agreement;
// that is where they hear of it, once, and not again after a restart.
TEST_F(SplashTest, ADamagedSettingsStoreIsToldOnceAtTheAgreement) {
    const std::filesystem::path dir =
        std::filesystem::path(testing::TempDir()) / ("splash_store_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "settings.db").string();
    // Plain text in place of a real store. The temporary stream closes at the end of this
    // statement, so the bytes are on disk before Open reads them.
    std::ofstream(path, std::ios::binary) << "level=7\ncoins=300\n";
    auto opened = engine::SettingsStore::Open(path);
    ASSERT_TRUE(opened.ok());
    engine::SettingsStore::Install(std::move(opened).value());

    Start();
    EXPECT_TRUE(engine::FindObject("SplashPage/FirstGuide")->ActiveInHierarchy());
    EXPECT_EQ(RecoveryToasts(), 1);
    // Showing the notice also clears the flag, which is what keeps it from coming up again.
    EXPECT_FALSE(oru::PrefsUtils::IsNeedShowRecoveryNotice());

    // The next start reads the store from disk again: nothing more to tell.
    auto reopened = engine::SettingsStore::Open(path);
    ASSERT_TRUE(reopened.ok());
    engine::SettingsStore::Install(std::move(reopened).value());
    EXPECT_EQ(oru::Toast::ShowRecoveryNoticeOnce(), nullptr);
    std::filesystem::remove_all(dir);
}

// A user whose progress mostly came back goes straight to the main scene,
// which tells them; the loading bar before it does not.
TEST_F(SplashTest, ALaterLaunchTellsOfARebuiltStoreInTheMainScene) {
    oru::PrefsUtils::SetPrefacePlotFinish(true);
    oru::PrefsUtils::SetNeedShowRecoveryNotice(true);
    Start();
    EXPECT_EQ(RecoveryToasts(), 0);
    for (int frames = 0; E().Scenes().ActiveSceneName() == "Splash" && frames < 2000; ++frames) {
        E().RunFrame();
    }
    ASSERT_EQ(E().Scenes().ActiveSceneName(), "MainScene");
    // The scene name changes first; the toast is looked for one frame later.
    E().RunFrame();
    EXPECT_EQ(RecoveryToasts(), 1);
    EXPECT_FALSE(oru::PrefsUtils::IsNeedShowRecoveryNotice());
}

// The main scene shows one background, the chosen one: a launch decodes
// that one ahead and not the template's own, which it replaces.
struct BackgroundCase {
    const char* bgId;
    const char* shown;
    const char* notDecoded;
};

class SplashBackgroundTest : public SplashTest,
                             public testing::WithParamInterface<BackgroundCase> {};

TEST_P(SplashBackgroundTest, ALaterLaunchDecodesOnlyTheBackgroundThatShows) {
    const BackgroundCase& c = GetParam();
    oru::PrefsUtils::SetPrefacePlotFinish(true);
    oru::Prefs::SetString("preference_bg_id", c.bgId);
    Start();
    for (int frames = 0; E().Scenes().ActiveSceneName() == "Splash" && frames < 2000; ++frames) {
        E().RunFrame();
    }
    ASSERT_EQ(E().Scenes().ActiveSceneName(), "MainScene");
    E().RunFrame();
    // Without this wait a picture still being decoded would not be held yet, and the last check
    // could pass too early.
    engine::Dispatcher::Instance().WaitForWorkers();
    auto& resources = engine::Resources::Instance();
    auto* bg = engine::FindObject(oru::MainScene::Background)->GetComponent<engine::Image>();
    ASSERT_TRUE(bg);
    EXPECT_EQ(bg->sprite, c.shown);
    EXPECT_TRUE(resources.HoldsPicture(c.shown));
    EXPECT_FALSE(resources.HoldsPicture(c.notDecoded));
}

INSTANTIATE_TEST_SUITE_P(Chosen, SplashBackgroundTest,
                         testing::Values(BackgroundCase{"bg_style_default", "Drawable/Bg/BgDefault",
                                                        "Drawable/Background/bg_room_night"},
                                         BackgroundCase{"bg_style_003", "Drawable/Bg/Bg3",
                                                        "Drawable/Background/bg_room_night"}));

TEST_F(SplashTest, ALaterLaunchDecodesTheMainScenesPicturesWhileTheBarFills) {
    oru::PrefsUtils::SetPrefacePlotFinish(true);
    Start();
    // The bar has just begun; the workers finish long before it is full.
    engine::Dispatcher::Instance().WaitForWorkers();
    auto& resources = engine::Resources::Instance();
    // Taken once the workers are idle, so a later rise can only come from a decode that the
    // preload missed.
    const size_t preloaded = resources.PictureDecodeCount();
    // Also keeps the final comparison from passing with zero on both sides.
    EXPECT_GT(preloaded, 20u) << "the scene's pictures, Oru's layers and the background";
    for (int frames = 0; E().Scenes().ActiveSceneName() == "Splash" && frames < 2000; ++frames) {
        E().RunFrame();
    }
    ASSERT_EQ(E().Scenes().ActiveSceneName(), "MainScene");
    // The frames that open the main scene and a tap on Oru only upload and read.
    (void)engine::Graphics::Ensure()->Frame();
    E().RunFrame();
    (void)engine::Graphics::Get()->Frame();
    auto* oru = engine::FindObject("Models/Human/oru")->GetComponent<engine::RigModel>();
    auto rect = engine::ScreenRectOf(oru->gameObject());
    ASSERT_TRUE(rect);
    // A hit test at the middle of the model must find something.
    EXPECT_FALSE(oru->Raycast(rect->x + rect->w / 2, rect->y + rect->h / 2).empty());
    // Opening the scene, drawing two frames and the hit test have added no decode.
    EXPECT_EQ(resources.PictureDecodeCount(), preloaded);
}
