/*
 * Checks the app's sounds on a silent audio device: what a tap or a slide plays, how the
 * background music follows its stored switch, and how clips are found by address. The tap tests
 * build a scene from JSON, make the global audio controller, inject pointer events and run frames,
 * then read the result as the clip left on the single effect channel. The audio device and the
 * settings store are shared by the whole process, so the fixture resets both before and after each
 * test.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/audio.h"
#include "engine/log.h"
#include "engine/settings_store.h"
#include "engine/templates.h"
#include "engine_fixture.h"
#include "models/audio_loader.h"
#include "models/audio_manager.h"
#include "models/model_touch.h"
#include "storage/prefs.h"

namespace oru {
namespace {

using engine::GameObject;
using engine::PointerAction;

// A clip's name is the address it was loaded from, so these strings serve both to ask for a sound
// and to recognise it on the channel.
constexpr const char* kClick = "Audio/SoundEffect/default_click_ui";
constexpr const char* kChatItem = "Audio/SoundEffect/click_chat_item";
constexpr const char* kSlide = "Audio/SoundEffect/slide";
constexpr const char* kHuman = "Audio/SoundEffect/click_human";

// One screen: a plain picture, a button with a label, a chat option (also a
// button) and a small button that lies over Oru's right side. Positions are
// reference units from the screen centre, y up; see At().
const char* kScreen = R"json({
  "name": "Screen", "rect": {"anchorMin": [0, 0], "anchorMax": [1, 1], "size": [0, 0]},
  "components": [{"kind": "Canvas", "depth": 0}],
  "children": [
    {"name": "Picture", "rect": {"pos": [0, 400], "size": [300, 200]}, "components": [{"kind": "Image"}]},
    {"name": "Ok", "rect": {"pos": [0, 0], "size": [300, 200]},
     "components": [{"kind": "Image"}, {"kind": "Button"}],
     "children": [{"name": "Label", "rect": {"pos": [0, 0], "size": [100, 50]},
                   "components": [{"kind": "Text", "text": "好"}]}]},
    {"name": "ChatOptionItemView(Clone)", "rect": {"pos": [0, -400], "size": [300, 200]},
     "components": [{"kind": "Image"}, {"kind": "Button"}]},
    {"name": "OverOru", "rect": {"pos": [120, -700], "size": [60, 60]},
     "components": [{"kind": "Image"}, {"kind": "Button"}]}
  ]
})json";

// Oru: one opaque drawable filling a 300 x 300 model below the chat option.
const char* kOru = R"({
  "name": "oru", "rect": {"pos": [0, -700], "size": [300, 300]},
  "components": [{"kind": "RigModel", "canvas": [100, 100]}],
  "children": [{"name": "Drawables", "children": [
    {"name": "Body", "components": [{"kind": "RigDrawable", "picture": "Drawable/Common/white",
                                      "canvasRect": [0, 0, 100, 100]}]}]}]
})";

// Screen pixels of a point given in reference units from the screen centre.
engine::Vec2 At(float dx, float dy) {
    // Pixels count downwards from the top, hence the minus on y: At(0, 400) is pixel (540, 560).
    // The centre (540, 960) and the scale of one pixel per unit hold for a 1080 x 1920 screen
    // only.
    return {540 + dx, 960 - dy};
}
const engine::Vec2 kPicture = At(0, 400);
const engine::Vec2 kOk = At(0, 0);
const engine::Vec2 kLabel = At(10, 5);
const engine::Vec2 kChatOption = At(0, -400);
const engine::Vec2 kEmpty = At(-400, 700);
// Oru spans x -150 to 150 and y -850 to -550, and the small button covers x 90 to 150 of that. So
// -50 hits her alone, 120 hits both, and -300 hits neither.
const engine::Vec2 kOnOru = At(-50, -700);
const engine::Vec2 kOverOru = At(120, -700);
const engine::Vec2 kBesideOru = At(-300, -700);

// The packaged sounds on the silent driver, a fresh preferences store, and
// helpers to load a screen and move the pointer one frame at a time.
class GlobalAudioTest : public EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        // Reset here as well as in TearDown, so that a switch stored by an earlier test cannot
        // upset the checks for a fresh install.
        engine::AudioDevice::ResetForTests();
        engine::SettingsStore::ResetForTests();
        engine::Resources::Configure(ORU_ASSETS_DIR, testing::TempDir());
        ASSERT_TRUE(engine::AudioDevice::Instance().Open(engine::AudioMode::Silent));
    }
    void TearDown() override {
        // In reverse of SetUp: the base class is torn down before the device is reset under it.
        EngineTest::TearDown();
        engine::AudioDevice::ResetForTests();
        engine::SettingsStore::ResetForTests();
    }

    // Loads a scene holding the screen (and Oru when asked) and makes the
    // audio controller.
    GlobalAudioController& Load(const std::string& sceneName, bool withOru = false) {
        // withOru is captured by value because the registered function can outlive this call.
        E().Scenes().Register(sceneName, [withOru](engine::Scene&) {
            ASSERT_TRUE(engine::Instantiate(nlohmann::json::parse(kScreen)));
            if (withOru) {
                ASSERT_TRUE(engine::Instantiate(nlohmann::json::parse(kOru)));
            }
        });
        // EXPECT, since a fatal ASSERT returns without a value and cannot be used in a function
        // that returns a reference.
        EXPECT_TRUE(E().Scenes().LoadScene(sceneName));
        auto& controller = GlobalAudioController::GetInstance();
        E().RunFrame();
        return controller;
    }

    void Send(PointerAction action, engine::Vec2 p) {
        // Each event gets a later time and a frame of its own, so Down, Move and Up are seen one
        // by one. A test that needs two events in one frame has to inject them itself.
        _time += 16;
        E().Pointer().Inject({action, p.x, p.y, _time});
        E().RunFrame();
    }
    void Tap(engine::Vec2 p) {
        Send(PointerAction::Down, p);
        Send(PointerAction::Up, p);
    }

    // The clip on the effect channel ("" for none); the channel is emptied
    // so the next look sees only what played since.
    std::string TakeEffect() {
        engine::AudioSource* effect = MAudioManager::GetInstance().SoundEffect();
        std::string name = effect->Clip() ? effect->Clip()->Name() : "";
        if (!name.empty()) {
            // Checked for whatever clip is found, so each sound a test takes this way must have
            // been played at volume 0.2.
            EXPECT_FLOAT_EQ(effect->Volume(), 0.2f) << name;
        }
        MAudioManager::GetInstance().StopSourceEffect();
        return name;
    }

    int64_t _time = 0;
};

// The first half of the pair says whether the filter claims the tap, the second which sound to
// play. Returning false hands the tap back to the default rule, under which buttons click and
// plain pictures stay silent.
OnFilterUiWidgetSound ChatItemFilter() {
    return [](const std::vector<GameObject*>& objects) {
        for (const GameObject* o : objects) {
            if (o->Name().find("ChatOptionItemView") != std::string::npos) {
                // The pair type is written out in both returns because a lambda's deduced return
                // type must be the same in each of them.
                return std::pair<bool, std::string>{true, kChatItem};
            }
        }
        return std::pair<bool, std::string>{false, ""};
    };
}

TEST_F(GlobalAudioTest, ClickSoundFollowsWhatIsTappedAndTheScreensFilter) {
    auto& controller = Load("ToolBoxScene");
    // Claims the tap but names no sound, which gives the default click even on a picture that
    // would be silent without a filter.
    OnFilterUiWidgetSound takesAllWithDefault = [](const std::vector<GameObject*>&) {
        return std::pair<bool, std::string>{true, ""};
    };
    struct Case {
        const char* name;
        OnFilterUiWidgetSound filter;
        engine::Vec2 at;
        std::string sound;
    };
    // The label has no Button component; its click comes from the button it sits in. The chat
    // option is a button too, so without a filter it gets the ordinary click.
    const std::vector<Case> cases = {
        {"plain picture", nullptr, kPicture, ""},
        {"button", nullptr, kOk, kClick},
        {"label inside a button", nullptr, kLabel, kClick},
        {"chat option without the filter", nullptr, kChatOption, kClick},
        {"nothing there", nullptr, kEmpty, ""},
        {"chat option with the filter", ChatItemFilter(), kChatOption, kChatItem},
        {"filter declines a button", ChatItemFilter(), kOk, kClick},
        {"filter declines a picture", ChatItemFilter(), kPicture, ""},
        {"filter names no sound", takesAllWithDefault, kPicture, kClick},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        controller.SetUiClickSoundFilter(c.filter);
        Tap(c.at);
        EXPECT_EQ(TakeEffect(), c.sound);
    }

    // A tap quicker than a frame still clicks.
    controller.SetUiClickSoundFilter(nullptr);
    // Send() would run a frame between the two events; injected directly, press and release fall
    // into the same frame.
    E().Pointer().Inject({PointerAction::Down, kOk.x, kOk.y, 1});
    E().Pointer().Inject({PointerAction::Up, kOk.x, kOk.y, 2});
    E().RunFrame();
    EXPECT_EQ(TakeEffect(), kClick);
}

TEST_F(GlobalAudioTest, OnlyTheFrontMostCanvasWithAHitCounts) {
    // A plain cover on a canvas of its own over the screen's button; the
    // screen canvas sits at depth 5.
    struct Case {
        int coverDepth;
        std::string sound;
    };
    const Case cases[] = {
        {10, ""},     // the cover is in front and hides the button
        {0, kClick},  // the cover is behind the screen
        {5, ""},      // same depth: the later canvas draws on top
    };
    Load("ToolBoxScene");
    // Replaces the depth of 0 from the JSON, so that the covers at 10, 0 and 5 come to lie in
    // front, behind and level.
    E().Scenes().ActiveScene()->FindRoot("Screen")->GetComponent<engine::Canvas>()->depth = 5;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.coverDepth);
        // The page's canvas fills the screen, but its only picture is 400 x 400 at the centre. It
        // covers kOk and ends 200 units down, well short of kChatOption at 400.
        auto cover = engine::Instantiate(nlohmann::json::parse(R"({
          "name": "Page", "rect": {"anchorMin": [0, 0], "anchorMax": [1, 1], "size": [0, 0]},
          "components": [{"kind": "Canvas"}],
          "children": [{"name": "Cover", "rect": {"pos": [0, 0], "size": [400, 400]},
                        "components": [{"kind": "Image"}]}]})"));
        ASSERT_TRUE(cover);
        cover.value()->GetComponent<engine::Canvas>()->depth = c.coverDepth;
        Tap(kOk);
        EXPECT_EQ(TakeEffect(), c.sound);
        // Where the page has nothing, the screen behind it answers.
        Tap(kChatOption);
        EXPECT_EQ(TakeEffect(), kClick);
        GameObject::Destroy(cover.value());
        // The frame lets the destroyed page go before the next one is made, so that two covers
        // never compete for a tap.
        E().RunFrame();
    }
}

TEST_F(GlobalAudioTest, SlideSoundsOncePerPressOnTheMainSceneOnly) {
    Load("MainScene");
    Send(PointerAction::Down, kOk);
    EXPECT_EQ(TakeEffect(), kClick) << "the press on a button clicks first";
    Send(PointerAction::Move, {kOk.x + 10, kOk.y});
    EXPECT_EQ(TakeEffect(), "") << "10 px is not a slide";
    // x stays at +10, so the 16 px on y alone must set off the slide. The limit lies above 10 and
    // at most at 16; this test does not pin it closer.
    Send(PointerAction::Move, {kOk.x + 10, kOk.y + 16});
    EXPECT_EQ(TakeEffect(), kSlide) << "16 px on one axis is";
    // Neither a longer move nor a frame with the pointer held still may sound again. TakeEffect()
    // emptied the channel just before, so a clip found now would be a new one.
    Send(PointerAction::Move, {kOk.x + 80, kOk.y + 40});
    E().RunFrame();
    EXPECT_EQ(TakeEffect(), "") << "once per press";
    Send(PointerAction::Up, {kOk.x + 80, kOk.y + 40});
    EXPECT_EQ(TakeEffect(), "");

    // The next press slides again; a press on nothing makes no click.
    Send(PointerAction::Down, kEmpty);
    EXPECT_EQ(TakeEffect(), "");
    // This move goes left, so a negative distance has to count like a positive one.
    Send(PointerAction::Move, {kEmpty.x - 20, kEmpty.y});
    EXPECT_EQ(TakeEffect(), kSlide);
    Send(PointerAction::Up, {kEmpty.x - 20, kEmpty.y});

    // Moving after the release is no slide.
    Send(PointerAction::Move, {kEmpty.x + 100, kEmpty.y});
    EXPECT_EQ(TakeEffect(), "");
}

TEST_F(GlobalAudioTest, OtherScenesHaveNoSlideSound) {
    Load("ToolBoxScene");
    Send(PointerAction::Down, kOk);
    EXPECT_EQ(TakeEffect(), kClick);
    // 100 px is far beyond what sounds on MainScene, so only the scene can account for the
    // silence.
    Send(PointerAction::Move, {kOk.x, kOk.y + 100});
    EXPECT_EQ(TakeEffect(), "");
    Send(PointerAction::Up, {kOk.x, kOk.y + 100});
}

TEST_F(GlobalAudioTest, TapOnOruSoundsOnlyWithHerModelRegistered) {
    auto& controller = Load("MainScene", true);
    GameObject* oru = E().Scenes().ActiveScene()->FindRoot("oru");
    ASSERT_NE(oru, nullptr);
    auto* human = oru->AddComponent<HumanController>();
    // Makes sure the point really is on her; if it missed, the silent tap below would prove
    // nothing.
    ASSERT_TRUE(human->IsPositionOnModel(kOnOru));

    controller.SetHumanModel(nullptr);
    Tap(kOnOru);
    EXPECT_EQ(TakeEffect(), "") << "no model registered";

    controller.SetHumanModel(E().Scenes().ActiveScene()->FindRoot("Screen"));
    EXPECT_EQ(controller.HumanModel(), nullptr) << "not Oru's object";

    controller.SetHumanModel(oru);
    EXPECT_EQ(controller.HumanModel(), oru);
    Tap(kOnOru);
    EXPECT_EQ(TakeEffect(), kHuman);
    Tap(kBesideOru);
    EXPECT_EQ(TakeEffect(), "");
    Tap(kOverOru);
    EXPECT_EQ(TakeEffect(), kClick) << "the interface in front of her takes the tap";

    // Her object goes away while still registered (her controller already
    // off, so nothing unregisters it): the next tap forgets her and says so.
    human->SetEnabled(false);
    // Switching the controller off may itself unregister her, so she is registered again to leave
    // an entry for an object about to vanish.
    controller.SetHumanModel(oru);
    GameObject::Destroy(oru);
    E().RunFrame();
    // The capture starts after the destruction, so the message has to come from the tap.
    engine::LogCapture log;
    Tap(kOnOru);
    EXPECT_EQ(TakeEffect(), "");
    EXPECT_TRUE(log.Contains("destroyed"));
    EXPECT_EQ(controller.HumanModel(), nullptr);
}

TEST_F(GlobalAudioTest, OruRegistersBeforeTheControllerExistsAndOnlySheUnregisters) {
    E().Scenes().Register("MainScene", [](engine::Scene&) {
        ASSERT_TRUE(engine::Instantiate(nlohmann::json::parse(kOru)));
    });
    ASSERT_TRUE(E().Scenes().LoadScene("MainScene"));
    GameObject* oru = E().Scenes().ActiveScene()->FindRoot("oru");
    oru->AddComponent<HumanController>();
    GameObject* other = GameObject::Create("Pim");

    // Called before GetInstance() has made a controller: the registration must be kept until then
    // and be in place as soon as the controller is there.
    GlobalAudioController::RegisterHumanModel(oru);
    auto& controller = GlobalAudioController::GetInstance();
    EXPECT_EQ(controller.HumanModel(), oru);

    // Neither call with the other object may disturb Oru's entry: unregistering works only for the
    // object that is registered, and a refused registration leaves the current one as it was.
    GlobalAudioController::UnregisterHumanModel(other);
    EXPECT_EQ(controller.HumanModel(), oru);
    GlobalAudioController::RegisterHumanModel(other);
    EXPECT_EQ(controller.HumanModel(), oru) << "Pim carries no HumanController";
    GlobalAudioController::UnregisterHumanModel(oru);
    EXPECT_EQ(controller.HumanModel(), nullptr);
}

TEST_F(GlobalAudioTest, MusicFollowsTheMusicSwitch) {
    auto& controller = GlobalAudioController::GetInstance();
    engine::AudioSource* music = MAudioManager::GetInstance().Bgm();
    EXPECT_TRUE(GlobalAudioController::IsBgmOpen()) << "on for a fresh install";

    controller.SetBgmOpen(false);
    // The fallback of -1 tells a stored 0 from a key that was never written.
    EXPECT_EQ(engine::SettingsStore::Instance().GetInt("is_bgm_open", -1), 0);
    // The second track is chosen first, so that finding the default one afterwards shows a real
    // change and not just the starting value.
    controller.PlaSecondPageBgm();
    controller.PlayDefaultBgm();
    EXPECT_EQ(controller.Bgm(), GlobalAudioController::DefaultBgm) << "the track still changes";
    E().RunFrame();
    EXPECT_FALSE(music->isPlaying());
    EXPECT_EQ(music->Clip(), nullptr);

    controller.PlaSecondPageBgm();
    controller.SetBgmOpen(true);
    EXPECT_EQ(engine::SettingsStore::Instance().GetInt("is_bgm_open", -1), 1);
    // Thirty frames give the track some playing time. Had the next SetBgmOpen(true) restarted it,
    // time() would be back at about one frame, below playedFor.
    E().AdvanceFrames(30);
    ASSERT_NE(music->Clip(), nullptr);
    EXPECT_EQ(music->Clip()->Name(), GlobalAudioController::SecondBgm);
    EXPECT_TRUE(music->isPlaying());
    EXPECT_TRUE(music->Loop());
    EXPECT_FLOAT_EQ(music->Volume(), 0.2f);
    const double playedFor = music->time();
    controller.SetBgmOpen(true);
    E().RunFrame();
    EXPECT_GT(music->time(), playedFor) << "switching on again does not restart the track";

    controller.SetBgmOpen(false);
    E().RunFrame();
    EXPECT_FALSE(music->isPlaying());
    // Three switches without a frame between them: the last must win, with no stop left over from
    // the middle one.
    controller.SetBgmOpen(true);
    controller.SetBgmOpen(false);
    controller.SetBgmOpen(true);
    E().RunFrame();
    EXPECT_TRUE(music->isPlaying()) << "back and forth, ending on";
    EXPECT_TRUE(PrefsUtils::IsBGMOpen());
}

TEST_F(GlobalAudioTest, VoiceSwitchIsStored) {
    auto& controller = GlobalAudioController::GetInstance();
    EXPECT_TRUE(GlobalAudioController::IsVoiceOpen());
    controller.SetVoiceOpen(false);
    // Set through the controller but read through PrefsUtils, so a value kept only inside the
    // controller would not pass.
    EXPECT_FALSE(PrefsUtils::IsOruVoiceOpen());
    controller.SetVoiceOpen(true);
    EXPECT_TRUE(PrefsUtils::IsOruVoiceOpen());
}

TEST_F(GlobalAudioTest, ASecondEffectCutsTheFirstOff) {
    auto& audio = MAudioManager::GetInstance();
    audio.PlaySoundEffect("Audio/SoundEffect/caller_show_ring", 0.2f);
    E().RunFrame();
    audio.PlaySoundEffect("Audio/SoundEffect/number_select", 0.5f);
    E().RunFrame();
    engine::AudioSource* effect = audio.SoundEffect();
    ASSERT_NE(effect->Clip(), nullptr);
    EXPECT_EQ(effect->Clip()->Name(), "Audio/SoundEffect/number_select");
    EXPECT_FLOAT_EQ(effect->Volume(), 0.5f);
    EXPECT_TRUE(effect->isPlaying());
    // The short clip is over within 0.2 seconds. If the ring had kept the channel, it would still
    // be playing then.
    E().Advance(0.2);
    EXPECT_FALSE(effect->isPlaying()) << "the long ring does not go on behind it";

    // An empty name and an unknown address are both ignored, and the last clip stays on the
    // channel.
    audio.PlaySoundEffect("", 0.2f);
    audio.PlaySoundEffect("Audio/SoundEffect/no_such_sound", 0.2f);
    EXPECT_EQ(effect->Clip()->Name(), "Audio/SoundEffect/number_select") << "nothing to play";
}

TEST_F(GlobalAudioTest, EverySoundOfTheAppIsShipped) {
    // The list is kept by hand, so a new sound is covered only once its path is added. The
    // duration check also catches a file that loads but holds no audio.
    const char* paths[] = {
        "Audio/Bgm/default_bgm",
        "Audio/Bgm/second_bgm",
        "Audio/SoundEffect/default_click_ui",
        "Audio/SoundEffect/slide",
        "Audio/SoundEffect/click_human",
        "Audio/SoundEffect/pim_click",
        "Audio/SoundEffect/human_shake",
        "Audio/SoundEffect/click_chat_item",
        "Audio/SoundEffect/caller_show_ring",
        "Audio/SoundEffect/number_select",
        "Audio/SoundEffect/click_splash_start",
        "Audio/SoundEffect/transition_scene",
        "Audio/SoundEffect/raining",
        "Audio/SoundEffect/open_door",
        "Audio/SoundEffect/box_shasha_effect",
    };
    for (const char* path : paths) {
        auto clip = GlobalAudioController::GetAudioClip(path);
        ASSERT_NE(clip, nullptr) << path;
        EXPECT_GT(clip->Duration(), 0.0) << path;
    }
    EXPECT_EQ(GlobalAudioController::GetAudioClip(""), nullptr);
}

TEST_F(GlobalAudioTest, AudioLoaderTakesOnlyResourceAddresses) {
    struct Case {
        std::string uri;
        bool handled;
        std::string clip;  // handed to the action; "" for null
    };
    const Case cases[] = {
        {"resource://Audio/SoundEffect/click_chat_item", true, kChatItem},
        {"resource://Audio/SoundEffect/no_such_sound", true, ""},
        {"resource://", true, ""},
        {"Audio/SoundEffect/click_chat_item", false, ""},
        {"https://example.com/voice.wav", false, ""},
        {"", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uri);
        int calls = 0;
        std::string got;
        // The action must run before LoadAudio returns: the counts are compared right afterwards,
        // and the lambda refers to locals that last only for this round.
        bool handled = AudioLoader::LoadAudio(c.uri, [&](engine::AudioClipPtr clip) {
            ++calls;
            got = clip ? clip->Name() : "";
        });
        EXPECT_EQ(handled, c.handled);
        EXPECT_EQ(calls, c.handled ? 1 : 0);
        EXPECT_EQ(got, c.clip);
    }
}

}  // namespace
}  // namespace oru
