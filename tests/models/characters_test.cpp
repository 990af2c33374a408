/*
 * Drives the characters' controllers through a real engine loop and checks what they do to
 * animators, rigs, sounds, reports and scenes. Input enters as injected pointer events or
 * accelerometer readings, a frame is run, and the results are read back afterwards, so an
 * expectation holds only once enough frames have passed. The fixtures build on each other: the
 * base one resets the shared engine singletons, one adds a character with a phone sensor, another
 * a small main screen with tap recorders. Two helpers drain the played sound and the set triggers
 * as they read them, which lets a test tell one step's output from the next.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/core/main_page_report.h"
#include "app/core/scene_router.h"
#include "engine/animator.h"
#include "engine/audio.h"
#include "engine/sensors.h"
#include "engine/settings_store.h"
#include "engine/templates.h"
#include "engine/ui.h"
#include "engine_fixture.h"
#include "models/audio_manager.h"
#include "models/controllers/look_at_target_controller.h"
#include "models/controllers/model_components.h"
#include "models/controllers/robot_controller.h"
#include "models/gravity_controllers.h"
#include "models/model_animation.h"
#include "models/model_skins.h"
#include "models/model_touch.h"
#include "models/model_transform.h"
#include "models/raycast_check_utils.h"
#include "models/touch_particle_controller.h"
#include "storage/prefs.h"

namespace oru {
namespace {

using engine::GameObject;
using engine::PointerAction;

// Screen pixels of a point given in reference units from the screen centre.
engine::Vec2 At(float dx, float dy) {
    // Reference y grows upwards while screen y grows downwards, hence the minus. On the 1080 x
    // 1920 screen At(-300, -400) gives (240, 1360).
    return {540 + dx, 960 - dy};
}

// The packaged animators, pictures and sounds on the silent driver, with a
// fresh preferences store.
class CharacterTest : public EngineTest {
  protected:
    // The singletons outlive a single test, so they are reset before the audio device is opened
    // and the assets are configured. A failed ASSERT here leaves just this function: a derived
    // SetUp that called it still carries on with its own steps.
    void SetUp() override {
        EngineTest::SetUp();
        engine::AudioDevice::ResetForTests();
        engine::SettingsStore::ResetForTests();
        engine::Accelerometer::ResetForTests();
        engine::Resources::Configure(ORU_ASSETS_DIR, testing::TempDir());
        ASSERT_TRUE(engine::AudioDevice::Instance().Open(engine::AudioMode::Silent));
        RegisterModelComponents();
    }
    // The reporter goes first because MainScreenTest installs one that captures the fixture, and
    // it must not be called once the fixture is gone.
    void TearDown() override {
        SetMainPageReporter(nullptr);
        EngineTest::TearDown();
        engine::AudioDevice::ResetForTests();
        engine::SettingsStore::ResetForTests();
        engine::Accelerometer::ResetForTests();
    }

    // A prefab that cannot be built marks the test as failed but does not stop it, and the caller
    // gets nullptr. Malformed JSON throws from parse instead.
    GameObject* Make(const std::string& json) {
        auto made = engine::Instantiate(nlohmann::json::parse(json));
        EXPECT_TRUE(made) << (made ? "" : made.error().message);
        return made ? made.value() : nullptr;
    }

    // Whatever the effect channel played since the last call.
    std::string TakeEffect() {
        // The clip's name has to be read before the stop. Callers count on the channel being empty
        // afterwards, so a second call with nothing played in between gives an empty string.
        auto* effect = MAudioManager::GetInstance().SoundEffect();
        std::string played = effect->Clip() ? effect->Clip()->Name() : "";
        MAudioManager::GetInstance().StopSourceEffect();
        return played;
    }

    // Press and release go into separate frames, so components get a full update with the finger
    // down before it lifts. Expectations can be checked right after the call, as the release frame
    // has already run.
    void Tap(engine::Vec2 p) {
        E().Pointer().Inject({PointerAction::Down, p.x, p.y, 0});
        E().RunFrame();
        E().Pointer().Inject({PointerAction::Up, p.x, p.y, 1});
        E().RunFrame();
    }
};

// An animator with every trigger of both characters and nothing that
// consumes them, so a test sees which animation was asked for. Its one
// layer idles in "Idle" until told otherwise.
std::shared_ptr<const engine::AnimatorController> TriggerRecorder() {
    nlohmann::json parameters = nlohmann::json::array();
    for (auto name : AnimationIds::Oru::AnimArr) {
        parameters.push_back({{"name", name}, {"type", "trigger"}});
    }
    for (auto name : AnimationIds::Pim::AnimArr) {
        parameters.push_back({{"name", name}, {"type", "trigger"}});
    }
    // In these initialiser lists a group of pairs that start with a string becomes a JSON object,
    // and one more brace level around it makes an array. Dropping a level changes the shape of the
    // layers or states without a compile error.
    nlohmann::json json = {
        {"parameters", parameters},
        {"clips", nlohmann::json::object()},
        {"layers",
         {{{"name", "BaseLayer"}, {"states", {{{"name", "Idle"}}, {{"name", "Busy"}}}}}}}};
    auto controller = engine::AnimatorController::FromJson(json, "TriggerRecorder");
    EXPECT_TRUE(controller);
    return controller ? controller.value() : nullptr;
}

// The triggers set since the last call, cleared.
std::vector<std::string> TakeTriggers(engine::Animator& animator) {
    // Names come out in the controller's parameter order, not in the order they were set.
    // Resetting each one matters because the recorder has no transitions to use them up, and they
    // would show up again in the next call.
    std::vector<std::string> set;
    for (const auto& p : animator.Controller()->Parameters()) {
        if (p.type == engine::AnimatorParameterType::Trigger && animator.GetBool(p.name)) {
            set.push_back(p.name);
            animator.ResetTrigger(p.name);
        }
    }
    return set;
}

// Walks through both characters' ids with the packaged animators and checks that each request
// reaches the expected layer and state. Ids below 100 belong to Oru and go through Play, the
// others to Pim and go through ChangePimState.
TEST_F(CharacterTest, EveryAnimationIdLeadsToItsOwnState) {
    struct Case {
        int id;
        const char* layer;
        const char* state;
    };
    std::vector<Case> cases;
    // The loop needs Oru's ids to be consecutive from Idle to Dizziness. Her state names equal the
    // trigger names except for Idle, which is spelled out.
    for (int id = AnimationIds::Oru::Idle; id <= AnimationIds::Oru::Dizziness; ++id) {
        const std::string_view trigger = AnimationIds::GetAnimNameById(id);
        // The case keeps the bare pointer from the string_view, so the names must be
        // null-terminated and must outlive the loop.
        cases.push_back({id, "BaseLayer", id == AnimationIds::Oru::Idle ? "Idle" : trigger.data()});
    }
    const Case pim[] = {
        {100, "Emotion Layer", "Angry"},    {101, "Emotion Layer", "Happy"},
        {102, "Emotion Layer", "Sad"},      {103, "Emotion Layer", "Glitch"},
        {104, "Gesture Layer", "Shoulder"}, {105, "Emotion Layer", "Empty"},
        {106, "Emotion Layer", "Bored"},    {107, "Emotion Layer", "HappyIntense"},
        {108, "Emotion Layer", "Question"}, {109, "Emotion Layer", "Setting"},
        {110, "Level Layer", "LevelUp"},    {111, "Gesture Layer", "Intro"},
    };
    cases.insert(cases.end(), std::begin(pim), std::end(pim));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        auto* object = GameObject::Create("Model");
        auto* animator = object->AddComponent<engine::Animator>();
        ASSERT_TRUE(animator->SetController(c.id < 100 ? "Animators/Oru" : "Animators/Pim"));
        E().RunFrame();
        // Without the detour she would already be in Idle and the check would pass even if the
        // request did nothing.
        if (c.id == AnimationIds::Oru::Idle) {
            // Idle is where she starts; ask for a gesture first to see her come back.
            ModelAnimationUtils::Play(animator, AnimationIds::Oru::Happy);
            E().Advance(0.2);
        }
        if (c.id < 100) {
            ModelAnimationUtils::Play(object, c.id);
        } else {
            ModelAnimationUtils::ChangePimState(object, c.id, 0);
        }
        E().Advance(0.3);
        // An unknown layer name must stop the test here, since a negative index cannot be used in
        // the state queries below.
        const int layer = animator->GetLayerIndex(c.layer);
        ASSERT_GE(layer, 0);
        // A blend may still be running after 0.3 seconds, and during it the requested state is the
        // next one rather than the current one. Either counts as having arrived.
        const bool there = animator->GetCurrentAnimatorStateInfo(layer).IsName(c.state) ||
                           animator->GetNextAnimatorStateInfo(layer).IsName(c.state);
        EXPECT_TRUE(there) << "in " << animator->GetCurrentAnimatorStateInfo(layer).name;
        // The extra frame lets the destruction go through before the next case creates another
        // object called Model.
        GameObject::Destroy(object);
        E().RunFrame();
    }
}

// The same id leads to different states depending on the level passed with it: level 0 lands in
// LevelUp in the test above, level 6 in LevelUpHigh here. The level also has to be stored in the
// CurrentLevel parameter.
TEST_F(CharacterTest, PimsLevelSelectsTheLookOfItsLevelUp) {
    auto* object = GameObject::Create("PimAnimRoot");
    auto* animator = object->AddComponent<engine::Animator>();
    ASSERT_TRUE(animator->SetController("Animators/Pim"));
    E().RunFrame();
    const int layer = animator->GetLayerIndex("Level Layer");
    ModelAnimationUtils::ChangePimState(object, AnimationIds::Pim::LevelUp, 6);
    E().Advance(0.3);
    EXPECT_EQ(animator->GetInteger("CurrentLevel"), 6);
    EXPECT_TRUE(animator->GetCurrentAnimatorStateInfo(layer).IsName("LevelUpHigh") ||
                animator->GetNextAnimatorStateInfo(layer).IsName("LevelUpHigh"));
}

// Comparing whole sets checks both directions at once: no id outside the random list is drawn, and
// none in the list is missed over 500 draws. The fixed seed makes the outcome repeatable. No
// engine is needed, so this is a plain test without a fixture.
TEST(RobotMotionTest, MinusOneDrawsOnlyTheRandomIdsAndOthersStayThemselves) {
    std::mt19937 random(7);
    std::set<int> drawn;
    for (int i = 0; i < 500; ++i) {
        drawn.insert(AnimationIds::ResolveRobotMotion(-1, random));
    }
    const auto& ids = AnimationIds::Pim::RandomAnimIds;
    EXPECT_EQ(drawn, std::set<int>(ids.begin(), ids.end()));
    // Zero is among the fixed ids on purpose: it must come back unchanged and not be treated as a
    // request for a random one.
    for (int motion : {0, 100, 104, 111}) {
        EXPECT_EQ(AnimationIds::ResolveRobotMotion(motion, random), motion);
    }
}

TEST_F(CharacterTest, IdleGesturesComeEveryPeerDelayOnlyWhileIdleAndNeverDizzy) {
    // Half-second frames: the loop's timing is in whole seconds.
    engine::EngineConfig config;
    // The reset replaces the engine that the fixture prepared, so it has to come before any object
    // is created, and the main thread is recorded again for the new one.
    config.frameSeconds = 0.5;
    engine::Engine::Reset(config);
    engine::Dispatcher::Instance().RecordMainThread();
    auto* oru = GameObject::Create("oru");
    auto* animator = oru->AddComponent<engine::Animator>();
    animator->SetController(TriggerRecorder());
    auto* gestures = oru->AddComponent<ModelAnimationController>();
    // A fixed seed makes the series of gestures the same on each run, which the count of distinct
    // names below depends on.
    gestures->Seed(11);
    E().RunFrame();

    // The first wait is split in two to pin its end: nothing up to one second before PeerDelay,
    // exactly one trigger once that last second has passed.
    E().Advance(ModelAnimationController::PeerDelay - 1);
    EXPECT_TRUE(TakeTriggers(*animator).empty()) << "nothing before the first wait is over";
    E().Advance(1);
    EXPECT_EQ(TakeTriggers(*animator).size(), 1u);

    // A story animation is playing: the next try lets it be.
    animator->Play("Busy", 0);
    // A try that finds her busy is dropped, not postponed. After the return to Idle the next
    // gesture comes one full PeerDelay later, as the loop below expects one per wait.
    E().Advance(ModelAnimationController::PeerDelay);
    EXPECT_TRUE(TakeTriggers(*animator).empty());

    animator->Play("Idle", 0);
    std::set<std::string> seen;
    // 120 draws for 14 possible names is over eight for each on average, enough for all of them to
    // turn up with this seed. Changing the seed, the number of rounds or the list of gestures can
    // upset the exact count.
    for (int i = 0; i < 120; ++i) {
        E().Advance(ModelAnimationController::PeerDelay);
        auto set = TakeTriggers(*animator);
        ASSERT_EQ(set.size(), 1u) << "one gesture per wait";
        seen.insert(set.front());
    }
    EXPECT_EQ(seen.count("dizziness"), 0u);
    EXPECT_EQ(seen.size(), 14u) << "every other gesture, idle included, can be drawn";
}

TEST_F(CharacterTest, TheStoredOutfitWinsOverAnimationsAndMinusOneLeavesThem) {
    // Something that drives the outfit parameter during the frame, the way
    // an animation would.
    struct Animation : engine::Component {
        std::string_view Kind() const override { return "Animation"; }
        // Writes the rig's minimum during Update. The skin controller has to write later in the
        // same frame for its value to survive, so an outfit that still reads 15 proves the order.
        void Update() override { param->Set(-30); }
        engine::RigParameter* param = nullptr;
    };
    const char* kRig = R"({"name": "oru", "rect": {"size": [300, 300]},
        "components": [{"kind": "RigModel", "canvas": [300, 300]}],
        "children": [{"name": "Parameters", "children": [
            {"name": "Param", "components": [{"kind": "RigParameter", "min": -30, "max": 30}]}]}]})";
    // Noble must override the -30 with 15, while None must leave the animated -30 alone. None
    // comes last so that the stored value is -1 for the checks after the loop.
    for (int stored : {ModelSkinConstants::Noble, ModelSkinConstants::None}) {
        SCOPED_TRACE(stored);
        PrefsUtils::SetCurrentHumanSkin(stored, "oru");
        GameObject* oru = Make(kRig);
        auto* param = oru->Find("Parameters/Param")->GetComponent<engine::RigParameter>();
        oru->AddComponent<Animation>()->param = param;
        auto* skin = oru->AddComponent<ModelSkinController>();
        // The outfit has to hold against an animation that writes again on the second frame, not
        // just on the first.
        E().AdvanceFrames(2);
        EXPECT_EQ(skin->Skin(), stored);
        EXPECT_FLOAT_EQ(param->value, stored == ModelSkinConstants::None ? -30.0f : 15.0f);
        GameObject::Destroy(oru);
        E().RunFrame();
    }
    // The default of 99 would come back if the key had not been written, so reading -1 shows that
    // None is really stored and not merely absent.
    EXPECT_EQ(engine::SettingsStore::Instance().GetInt("oruhuman_model_skin", 99), -1);

    // The wardrobe previews, then keeps.
    GameObject* oru = Make(kRig);
    auto* skin = oru->AddComponent<ModelSkinController>();
    E().RunFrame();
    // SetSkin changes what is shown, and GetSavedSkin reads what is stored. The stored value stays
    // at the -1 left by the loop until SaveSkin is called.
    skin->SetSkin(ModelSkinConstants::CollegeStyle);
    EXPECT_EQ(skin->GetSavedSkin(), -1) << "a preview is not kept";
    skin->SaveSkin();
    EXPECT_EQ(skin->GetSavedSkin(), ModelSkinConstants::CollegeStyle);

    // Change reports failure through its result for a null model, and likewise for a model that
    // has no outfit parameters under it.
    EXPECT_FALSE(ModelSkinUtils::Change(nullptr, ModelSkinConstants::Jack));
    auto* bare = GameObject::Create("Bare")->AddComponent<engine::RigModel>();
    EXPECT_FALSE(ModelSkinUtils::Change(bare, ModelSkinConstants::Jack));
}

TEST_F(CharacterTest, TheScreenFitAppliesOnlyOffTheDesignSize) {
    struct Case {
        int width, height;
        bool fitted;
    };
    // One pixel off in both directions still counts as the design size, two pixels in width does
    // not. Smaller screens are judged by their shape: 720 x 1280 is the design size times two
    // thirds and is left alone, while 720 x 1560 is 1080 x 2340 times two thirds and is fitted.
    const Case cases[] = {
        {1080, 1920, false}, {1081, 1919, false}, {1079, 1921, false},
        {1080, 2340, true},  {1082, 1920, true},  {1080, 2160, true},
        {540, 960, false},   {720, 1280, false},  {720, 1560, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        E().SetScreenSize(c.width, c.height);
        auto* human = GameObject::Create("Human");
        // Uneven starting values make the results telling. The x position is kept while y is
        // replaced, not added to, and a scale of (2, 1) must become (1.74, 0.87), which shows that
        // the factor multiplies the old scale.
        human->transform.localPosition = {12, 40};
        human->transform.localScale = {2, 1};
        human->AddComponent<ModelAutoScaleController>();
        E().RunFrame();
        const auto& t = human->transform;
        if (c.fitted) {
            EXPECT_FLOAT_EQ(t.localPosition.x, 12) << "x is kept";
            EXPECT_FLOAT_EQ(t.localPosition.y,
                            ModelTransformUtils::FixTranslate * ModelTransformUtils::ModelUnit);
            EXPECT_FLOAT_EQ(t.localScale.x, 2 * 0.87f);
            EXPECT_FLOAT_EQ(t.localScale.y, 0.87f);
        } else {
            EXPECT_EQ(t.localPosition, (engine::Vec2{12, 40}));
            EXPECT_EQ(t.localScale, (engine::Vec2{2, 1}));
        }
        // If the fit ran again on the second frame, the y scale would drop to 0.87 * 0.87, about
        // 0.757.
        E().RunFrame();
        EXPECT_FLOAT_EQ(t.localScale.y, c.fitted ? 0.87f : 1.0f) << "applied once";
        GameObject::Destroy(human);
        E().RunFrame();
    }
}

// Oru with a trigger recorder and her phone sensor, Pim beside her with his.
class MotionTest : public CharacterTest {
  protected:
    // Both sensor components run one frame before the test starts, and a sound from that frame is
    // thrown away so that the first Feed does not take it for a shake.
    void SetUp() override {
        CharacterTest::SetUp();
        _oru = GameObject::Create("oru");
        _animator = _oru->AddComponent<engine::Animator>();
        _animator->SetController(TriggerRecorder());
        _oru->AddComponent<HumanGravitySensorController>();
        _pim = Make(R"({"name": "PimRoot", "rect": {"anchorMin": [0.5, 0], "anchorMax": [0.5, 0],
            "pivot": [0.5, 0], "pos": [320, 360], "size": [280, 280]},
            "components": [{"kind": "RobotGravityController"}]})");
        E().RunFrame();
        TakeEffect();
    }

    // What one reading caused. Keeping the sound next to the triggers lets Played check that the
    // two belong to the same frame.
    struct Frame {
        std::vector<std::string> played;  // triggers this frame
        bool sound = false;
    };
    // Feeds one reading per frame and notes what each frame played.
    std::vector<Frame> Feed(const std::vector<std::pair<float, float>>& readings) {
        // The controllers remember earlier readings between calls, so the result depends on what
        // was fed before as well as on the list given here.
        std::vector<Frame> frames;
        for (auto [x, y] : readings) {
            engine::Accelerometer::Instance().Set(x, y, 0);
            E().RunFrame();
            Frame f;
            // Both recorders are drained in each frame, so a trigger or sound is noted just for
            // the reading that caused it.
            f.played = TakeTriggers(*_animator);
            f.sound = TakeEffect() == HumanGravitySensorController::ShakeSound;
            frames.push_back(f);
        }
        return frames;
    }
    // Joins the triggers of all frames in order, and on the way checks each frame's sound. The
    // shake sound must come exactly when the frame's first trigger starts with "shake", so
    // dizziness has to stay without it.
    static std::vector<std::string> Played(const std::vector<Frame>& frames) {
        std::vector<std::string> all;
        for (const auto& f : frames) {
            all.insert(all.end(), f.played.begin(), f.played.end());
            EXPECT_EQ(f.sound, !f.played.empty() && f.played.front().rfind("shake", 0) == 0);
        }
        return all;
    }

    GameObject* _oru = nullptr;
    GameObject* _pim = nullptr;
    engine::Animator* _animator = nullptr;
};

// The reading's x is the sideways push, and a push to one side plays the shake named after the
// other. A reading of 0.74 is too weak and 0.8 is enough. Each case checks the triggers of the
// whole list, not the frame in which they came.
TEST_F(MotionTest, ShakesSwayHerOncePerPushWithTheLeftSideRearmingWhileHeld) {
    struct Case {
        const char* name;
        std::vector<std::pair<float, float>> readings;
        std::vector<std::string> played;
    };
    // On the right, 0.8 to 0.6 to 0.4 does not re-arm, because no single step goes from above 0.75
    // to below 0.5, while 0.8 to 0.3 does. On the left, four readings that creep outwards give
    // three shakes, but one step from -0.8 to -0.9 followed by stillness gives just one.
    const Case cases[] = {
        {"jerk to the right and hold",
         {{0.2f, -1}, {0.5f, -1}, {0.8f, -1}, {0.9f, -1}, {0.9f, -1}, {0.9f, -1}},
         {"shake_left"}},
        {"right push eases off slowly: re-armed only by a drop from above 0.75 to below 0.5",
         {{0.8f, -1}, {0.6f, -1}, {0.4f, -1}, {0.9f, -1}},
         {"shake_left"}},
        {"right push drops at once, then comes back",
         {{0.8f, -1}, {0.3f, -1}, {0.9f, -1}},
         {"shake_left", "shake_left"}},
        {"left push held while still creeping further left",
         {{-0.8f, -1}, {-0.85f, -1}, {-0.9f, -1}, {-0.95f, -1}},
         {"shake_right", "shake_right", "shake_right"}},
        {"left push held still",
         {{-0.8f, -1}, {-0.9f, -1}, {-0.9f, -1}, {-0.9f, -1}},
         {"shake_right"}},
        {"below the threshold", {{0.74f, -1}, {-0.74f, -1}, {0.7f, -1}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The same controller serves all the cases, so resting readings come before each one.
        // Without them a case that ended at 0.9 would leave the next one unarmed.
        Feed({{0, -1}, {0, -1}});  // at rest, re-armed
        EXPECT_EQ(Played(Feed(c.readings)), c.played);
        // Its result is not checked. The way back through small values on both sides clears
        // whatever push the case ended with.
        Feed({{0, -1}, {0.3f, -1}, {-0.3f, -1}, {0, -1}});
    }
}

TEST_F(MotionTest, UpsideDownMakesHerDizzyOnceAndTurnsPimOverAndBack) {
    const auto before = engine::ScreenRectOf(*_pim);
    ASSERT_TRUE(before);
    // Past 0.9 counts; the band between keeps the last state.
    EXPECT_EQ(Played(Feed({{0, 0.5f}, {0, 0.89f}})), std::vector<std::string>{});
    // The first 0.95 triggers the turn. The 1 that follows adds nothing, 0.2 lies in the band and
    // keeps her upside down, and so the second 0.95 is no new turn.
    EXPECT_EQ(Played(Feed({{0, 0.95f}, {0, 1}, {0, 0.2f}, {0, 0.95f}})),
              std::vector<std::string>{"dizziness"});
    auto turned = engine::ScreenRectOf(*_pim);
    // Half a turn may be reported as 180 or -180, hence the absolute value.
    EXPECT_NEAR(std::abs(engine::ScreenRotationOf(*_pim)), 180, 1e-3);
    // Pim starts with his centre at x = 540 + 320 = 860 and 360 + 140 = 500 pixels above the
    // bottom edge. Turned about the screen centre he ends at x = 220 and 500 pixels below the top
    // edge.
    EXPECT_NEAR(turned->Centre().x, 1080 - before->Centre().x, 0.01);
    EXPECT_NEAR(turned->Centre().y, 1920 - before->Centre().y, 0.01)
        << "Pim turns about the screen centre, staying the right way up for the holder";

    // Passing -0.5 is still inside the band. At -0.95 the phone counts as upright again, which
    // turns Pim back and re-arms the dizziness checked last.
    EXPECT_EQ(Played(Feed({{0, -0.5f}, {0, -0.95f}, {0, -1}})), std::vector<std::string>{})
        << "righting the phone plays nothing";
    auto back = engine::ScreenRectOf(*_pim);
    EXPECT_NEAR(engine::ScreenRotationOf(*_pim), 0, 1e-3);
    EXPECT_NEAR(back->x, before->x, 0.01);
    EXPECT_NEAR(back->y, before->y, 0.01);

    EXPECT_EQ(Played(Feed({{0, 0.95f}})), std::vector<std::string>{"dizziness"})
        << "a second turn makes her dizzy again";
}

// The main screen in small: a background, Oru, Pim with his collider and a
// foreground canvas with a button that half covers Oru and a see-through
// panel over her other side.
const char* kMainScreen = R"({"name": "Screen", "children": [
  {"name": "MainCanvas", "rect": {"anchorMin": [0, 0], "anchorMax": [1, 1], "size": [0, 0]},
   "components": [{"kind": "Canvas", "depth": -2}],
   "children": [{"name": "Background", "rect": {"anchorMin": [0, 0], "anchorMax": [1, 1], "size": [0, 0]},
                 "components": [{"kind": "Image", "raycastTarget": false}]}]},
  {"name": "Models", "rect": {"anchorMin": [0, 0], "anchorMax": [1, 1], "size": [0, 0]},
   "components": [{"kind": "Canvas", "depth": -1}],
   "children": [
     {"name": "oru", "rect": {"pos": [-200, -400], "size": [300, 300]},
      "components": [{"kind": "RigModel", "canvas": [300, 300]}, {"kind": "RigGaze", "damping": 30},
                     {"kind": "HumanController"}, {"kind": "LookAtTargetController"}],
      "children": [{"name": "Drawables", "children": [
        {"name": "Body", "components": [{"kind": "RigDrawable", "picture": "Drawable/Common/white",
                                         "canvasRect": [0, 0, 300, 300]}]}]}]},
     {"name": "PimAnimRoot", "rect": {"pos": [300, -400], "size": [200, 200]},
      "children": [{"name": "Pim", "rect": {"anchorMin": [0, 0], "anchorMax": [1, 1], "size": [0, 0]},
                    "components": [{"kind": "CircleCollider2D", "radius": 100},
                                   {"kind": "RobotController"}]}]}]},
  {"name": "MainForegroundCanvas", "rect": {"anchorMin": [0, 0], "anchorMax": [1, 1], "size": [0, 0]},
   "components": [{"kind": "Canvas"}],
   "children": [
     {"name": "Cover", "rect": {"pos": [-300, -400], "size": [100, 300]},
      "components": [{"kind": "Image"}, {"kind": "Button"}]},
     {"name": "Glass", "rect": {"pos": [-100, -400], "size": [100, 300]},
      "components": [{"kind": "Image"}, {"kind": "CanvasRayCastFilterController", "ignoreRayCast": true}]},
     {"name": "Ok", "rect": {"pos": [0, 600], "size": [200, 100]},
      "components": [{"kind": "Image"}, {"kind": "Button"}]}]}]})";

// Oru spans x from -350 to -50 around y -400. Cover lies over -350 to -250 and Glass over -150 to
// -50, which leaves -250 to -150 free for the point on her alone. The empty point lies outside all
// of these as well as Pim and the Ok button. Moving a rect in the JSON means moving these points
// too.
const engine::Vec2 kUnderCover = At(-300, -400);
const engine::Vec2 kUnderGlass = At(-100, -400);
const engine::Vec2 kOnOru = At(-200, -400);
const engine::Vec2 kOnPim = At(300, -400);
const engine::Vec2 kOk = At(0, 600);
const engine::Vec2 kEmpty = At(-400, 300);

class MainScreenTest : public CharacterTest {
  protected:
    void SetUp() override {
        CharacterTest::SetUp();
        GlobalAudioController::GetInstance();
        _screen = Make(kMainScreen);
        _oru = _screen->Find("Models/oru");
        _human = _oru->GetComponent<HumanController>();
        // The action counts the taps that reach her and keeps the number of drawables hit, so
        // tests can tell a blocked tap from one that went through.
        _human->SetClickAction([this](const std::vector<engine::RigHit>& hits) {
            ++_oruTaps;
            _lastHits = hits.size();
        });
        SetMainPageReporter([this](int click) { _reports.push_back(click); });
        E().RunFrame();
    }

    GameObject* _screen = nullptr;
    GameObject* _oru = nullptr;
    HumanController* _human = nullptr;
    int _oruTaps = 0;
    // Not cleared between taps: it belongs to the last tap that was accepted, not to the last one
    // made.
    size_t _lastHits = 0;
    // Click codes in the order they were reported.
    std::vector<int> _reports;
};

TEST_F(MainScreenTest, TapsOnOruPassThroughASeeThroughPanelButNotAButton) {
    struct Case {
        const char* name;
        engine::Vec2 at;
        int taps;
    };
    const Case cases[] = {
        {"on her", kOnOru, 1},
        {"on the button over her", kUnderCover, 0},
        {"on the see-through panel over her", kUnderGlass, 1},
        {"beside her", kEmpty, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The counter starts again at zero for each case, because the table gives taps per case
        // and not a running total.
        _oruTaps = 0;
        Tap(c.at);
        EXPECT_EQ(_oruTaps, c.taps);
    }
    // The last tap of the table missed her, so this number comes from the one through the glass
    // panel: her single Body drawable.
    EXPECT_EQ(_lastHits, 1u) << "the drawable under the press";
    // The helper must agree with the taps above: a button blocks the point, a panel that ignores
    // raycasts does not, and without a canvas nothing blocks it.
    EXPECT_TRUE(RayCastCheckUtils::IsPositionOnUIComponent(_screen->Find("MainForegroundCanvas"),
                                                           kUnderCover));
    EXPECT_FALSE(RayCastCheckUtils::IsPositionOnUIComponent(_screen->Find("MainForegroundCanvas"),
                                                            kUnderGlass));
    EXPECT_FALSE(RayCastCheckUtils::IsPositionOnUIComponent(nullptr, kUnderCover));
    // The flag is changed on the live component, so it has to be looked at for each tap and not
    // just when the panel starts.
    _screen->Find("MainForegroundCanvas/Glass")
        ->GetComponent<CanvasRayCastFilterController>()
        ->ignoreRayCast = false;
    _oruTaps = 0;
    Tap(kUnderGlass);
    EXPECT_EQ(_oruTaps, 0) << "the panel takes the tap once it is solid";
}

// The press is half a gesture that never gets its release. If the helper kept it, the release of a
// later press elsewhere could complete it and count as a tap on her.
TEST_F(MainScreenTest, AReleaseLostUnderADialogDoesNotMakeTheNextPressATap) {
    // The press lands on her; a dialog then covers her before the release.
    E().Pointer().Inject({PointerAction::Down, kOnOru.x, kOnOru.y, 0});
    E().RunFrame();
    // The dialog's canvas has depth 5 and fills the screen, so its panel takes the release instead
    // of her. It is removed before the next press, which therefore meets the same screen as at the
    // start.
    auto* dialog = Make(R"({"name": "Dialog", "rect": {"anchorMin": [0, 0], "anchorMax": [1, 1],
        "size": [0, 0]}, "components": [{"kind": "Canvas", "depth": 5}],
        "children": [{"name": "Panel", "rect": {"anchorMin": [0, 0], "anchorMax": [1, 1], "size": [0, 0]},
                      "components": [{"kind": "Image"}]}]})");
    dialog->SetParent(_screen->Find("MainForegroundCanvas"));
    E().Pointer().Inject({PointerAction::Up, kOnOru.x, kOnOru.y, 1});
    E().RunFrame();
    GameObject::Destroy(dialog);
    E().RunFrame();
    EXPECT_TRUE(_human->TouchHelper()->IsNeedConsume()) << "the release never reached her";

    // The next press is beside her: no tap, and the old gesture is gone.
    Tap(kEmpty);
    // The press on empty space must discard the kept events rather than join them, so the tap
    // count stays at zero and the helper ends up empty. The tap after that shows that she still
    // reacts normally.
    EXPECT_EQ(_oruTaps, 0);
    EXPECT_FALSE(_human->TouchHelper()->IsNeedConsume());
    EXPECT_EQ(_human->TouchHelper()->EventCount(), 0u);
    Tap(kOnOru);
    EXPECT_EQ(_oruTaps, 1);
}

TEST_F(MainScreenTest, TappingPimReportsAndOpensTheToolboxUnlessTheUpgradeDialogIsPending) {
    auto& scenes = E().Scenes();
    // Empty builders are enough, as just the name of the active scene is looked at.
    scenes.Register(SceneName::TRANSITION_SCENE, [](engine::Scene&) {});
    scenes.Register(SceneName::TOOLBOX_SCENE, [](engine::Scene&) {});

    // With the flag set the tap is still reported, but neither the sound nor the scene change
    // follows. The additional frame gives a wrongly requested scene the chance to appear.
    engine::SettingsStore::Instance().SetInt("is_showing_upgrade_dialog", 1);
    Tap(kOnPim);
    E().RunFrame();
    EXPECT_EQ(_reports, std::vector<int>{MainPageClick::ClickPim});
    EXPECT_EQ(TakeEffect(), "");
    EXPECT_NE(scenes.ActiveSceneName(), SceneName::TRANSITION_SCENE);

    Tap(kOk);  // a button elsewhere is not Pim
    // The count stays at one, so pressing a button is reported neither as a tap on Pim nor as one
    // outside.
    EXPECT_EQ(_reports.size(), 1u);

    engine::SettingsStore::Instance().SetInt("is_showing_upgrade_dialog", 0);
    _reports.clear();
    Tap(kOnPim);
    EXPECT_EQ(_reports, std::vector<int>{MainPageClick::ClickPim});
    EXPECT_EQ(TakeEffect(), RobotController::ClickSound);
    // The scene change is not complete in the frame of the tap. The transition scene becomes
    // active first, and the toolbox is handed to it as the scene to go to next.
    E().AdvanceFrames(2);
    EXPECT_EQ(scenes.ActiveSceneName(), SceneName::TRANSITION_SCENE);
    EXPECT_EQ(MSceneManager::GetParamSceneName(), SceneName::TOOLBOX_SCENE);
}

TEST_F(MainScreenTest, PimsLevelRisePlaysItsLevelUpForThatLevel) {
    auto* root = _screen->Find("Models/PimAnimRoot");
    auto* animator = root->AddComponent<engine::Animator>();
    animator->SetController(TriggerRecorder());
    // The trigger recorder has no integer parameter, so this controller declares CurrentLevel
    // besides the triggers. Its single state has no transitions, which keeps Emotion_Levelup set
    // for the check below.
    nlohmann::json withLevel = {{"parameters",
                                 {{{"name", "Emotion_Levelup"}, {"type", "trigger"}},
                                  {{"name", "All_Clear"}, {"type", "trigger"}},
                                  {{"name", "CurrentLevel"}, {"type", "int"}}}},
                                {"layers", {{{"name", "Base"}, {"states", {{{"name", "Idle"}}}}}}}};
    animator->SetController(engine::AnimatorController::FromJson(withLevel, "Level").value());
    E().RunFrame();
    // The controller sits on the child Pim, but the animator it has to reach is on the parent
    // PimAnimRoot. No frame runs before the checks, so both parameters must be set within the call
    // itself.
    _screen->Find("Models/PimAnimRoot/Pim")->GetComponent<RobotController>()->OnLevelUpdate(4);
    EXPECT_EQ(animator->GetInteger("CurrentLevel"), 4);
    EXPECT_TRUE(animator->GetBool("Emotion_Levelup"));
}

// Holds a finger on each kind of target and checks the gaze while it is down and after it lifts.
// Reports are cleared per case, so each list covers one press.
TEST_F(MainScreenTest, HerGazeFollowsAFingerHeldOnEmptySpaceOnly) {
    auto* gaze = _oru->GetComponent<LookAtTargetController>();
    auto* rig = _oru->GetComponent<engine::RigGaze>();
    EXPECT_FALSE(gaze->IsActive());
    EXPECT_EQ(gaze->GetPosition(), (engine::Vec2{})) << "no finger, no target";

    struct Case {
        const char* name;
        engine::Vec2 at;
        bool active;
    };
    const Case cases[] = {
        {"empty space", kEmpty, true},
        {"a button", kOk, false},
        {"Oru", kOnOru, false},
        {"Pim", kOnPim, false},
        {"a button over her", kUnderCover, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        _reports.clear();
        E().Pointer().Inject({PointerAction::Down, c.at.x, c.at.y, 0});
        // The gaze is damped and needs time to reach its target, so the finger is held for half a
        // second before the rig is read.
        E().Advance(0.5);
        EXPECT_EQ(gaze->IsActive(), c.active);
        if (c.active) {
            // The finger stays down for many frames, yet one report is expected. Reporting in each
            // frame of the hold would make the list longer and fail here.
            EXPECT_EQ(_reports, std::vector<int>{MainPageClick::ClickOutSide})
                << "once, in the frame of the press";
            EXPECT_LT(rig->Current().x, -0.5f) << "she looks left, towards the finger";
            EXPECT_GT(rig->Current().y, 0.5f) << "and up";
            // The target runs from -1 to 1 on both axes with y pointing up. The finger at (140,
            // 660) gives x = 140 / 1080 * 2 - 1, about -0.741, and y = (1 - 660 / 1920) * 2 - 1 =
            // 0.3125. The rig's own y is expected above 0.5, so it is not a plain copy of this
            // value.
            const engine::Vec2 p = gaze->GetPosition();
            EXPECT_NEAR(p.x, c.at.x / 1080 * 2 - 1, 1e-4);
            EXPECT_NEAR(p.y, (1 - c.at.y / 1920) * 2 - 1, 1e-4);
        } else {
            // A press on Pim may report him, and the other targets report nothing. What this rules
            // out is a ClickOutSide for a press that landed on something.
            EXPECT_TRUE(_reports.empty() || _reports == std::vector<int>{MainPageClick::ClickPim});
        }
        E().Pointer().Inject({PointerAction::Up, c.at.x, c.at.y, 1});
        E().Advance(0.5);
        EXPECT_FALSE(gaze->IsActive());
        EXPECT_NEAR(rig->Current().x, 0, 0.05) << "she looks ahead again";
        // Empties the effect channel so that a sound from this press does not carry over into the
        // next case.
        TakeEffect();
    }
}

// The press emitter has a rate of 0, so its particles come from the burst alone and can be counted
// exactly. The drag emitter has a steady rate instead and has to be switched on and off with the
// drag.
TEST_F(CharacterTest, TheFingerTrailStartsOnlyBeyondTheDragThreshold) {
    GameObject* fx = Make(
        R"({"name": "TouchEffects", "rect": {"anchorMin": [0, 0], "anchorMax": [1, 1], "size": [0, 0]},
        "components": [{"kind": "Canvas"}, {"kind": "TouchParticleController"}],
        "children": [
          {"name": "Particle", "rect": {"size": [0, 0]}, "components": [{"kind": "ParticleEmitter", "burst": 5, "rate": 0}]},
          {"name": "DragTrail", "rect": {"size": [0, 0]}, "components": [{"kind": "TrailRenderer"}],
           "children": [{"name": "DragParticle", "rect": {"size": [0, 0]},
                         "components": [{"kind": "ParticleEmitter", "rate": 30}]}]}]})");
    auto* touch = fx->GetComponent<TouchParticleController>();
    E().RunFrame();
    auto& input = E().Pointer();
    // World units are 100 reference units; the screen is 1080 wide, so a
    // reference unit is a pixel here.
    input.Inject({PointerAction::Down, 500, 800, 0});
    E().RunFrame();
    EXPECT_EQ(touch->Particle()->ParticleCount(), 5u) << "the burst at the press";
    EXPECT_EQ(touch->Particle()->EmissionPoint(), (engine::Vec2{500, 800}));
    // The distance is measured from the press and not from the previous move. From 500 to 520 is
    // 20 pixels or 0.2 units, which is too little. The step on to 525 is a mere 5 pixels, but 25
    // from the press, and that starts the drag.
    input.Inject({PointerAction::Move, 520, 800, 1});  // 0.2 units
    E().RunFrame();
    EXPECT_FALSE(touch->IsDragging());
    EXPECT_FALSE(touch->DragTrail()->emitting);
    input.Inject({PointerAction::Move, 525, 800, 2});  // 0.25 units
    E().RunFrame();
    EXPECT_TRUE(touch->IsDragging());
    EXPECT_TRUE(touch->DragTrail()->emitting);
    EXPECT_TRUE(touch->DragParticle()->IsEmitting());
    input.Inject({PointerAction::Move, 600, 700, 3});
    E().RunFrame();
    EXPECT_EQ(touch->DragParticle()->EmissionPoint(), (engine::Vec2{600, 700}))
        << "the drag sparkle follows the finger";
    // One point would not make a visible line, so the move to (600, 700) must have added to the
    // trail since the drag began.
    EXPECT_GE(touch->DragTrail()->PointCount(), 2u);
    // The release has to end all three together: the drag state, the trail and the sparkle. One
    // left running would go on emitting with no finger on the screen.
    input.Inject({PointerAction::Up, 600, 700, 4});
    E().RunFrame();
    EXPECT_FALSE(touch->IsDragging());
    EXPECT_FALSE(touch->DragTrail()->emitting);
    EXPECT_FALSE(touch->DragParticle()->IsEmitting());
}

}  // namespace
}  // namespace oru
