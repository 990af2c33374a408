/*
 * Runs the gauge, the gift and the reward panel frame by frame and reads back what a player would
 * see: material values, colours, positions, labels and active flags. A shared fixture starts a
 * fresh engine and resets the process-wide state, and the fixtures derived from it place or build
 * the objects under test. The timing tests note the clock, trigger one change and then step to
 * chosen moments, so they fix when things happen as well as how they end. Resting positions have
 * to be read before the change is triggered, because the animations move objects away from them at
 * once.
 */
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/animator.h"
#include "engine/particles.h"
#include "engine/resources.h"
#include "engine/settings_store.h"
#include "engine/templates.h"
#include "engine/tween.h"
#include "engine/ui.h"
#include "engine_fixture.h"
#include "numerical/frozen_manager.h"
#include "numerical/gift_panel_controller.h"
#include "numerical/gift_script.h"
#include "numerical/numerical_config.h"
#include "numerical/numerical_manager.h"
#include "numerical/progress_bar_controller.h"
#include "storage/prefs.h"

namespace oru {
namespace {

using engine::GameObject;
using engine::Vec2;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// The shipped templates on a fresh engine, with an empty preferences store.
class ProgressGiftTest : public EngineTest {
  protected:
    // The order matters: the base fixture comes first because the last step already runs a frame,
    // and the settings store, managers and component types are set up before a derived fixture
    // places a template.
    void SetUp() override {
        EngineTest::SetUp();
        engine::Resources::Configure(ORU_ASSETS_DIR, testing::TempDir());
        engine::SettingsStore::Install(engine::SettingsStore::Open(":memory:").value());
        NumericalConfig::ResetForTests();
        NumericalManager::ResetForTests();
        // Gifts follow no frozen time unless a test says so.
        GiftScript::SetFrozenSubscriber(nullptr);
        RegisterGiftComponents();
        // The first frame has no time step; start from a running clock.
        E().RunFrame();
    }
    // The subscriber and the network check are static and would carry over into the next test, so
    // they are put back here. Tweens are cleared while the engine still exists; the managers and
    // the settings store go after it.
    void TearDown() override {
        GiftScript::SetFrozenSubscriber(GiftScript::FrozenManagerSubscriber());
        FrozenManager::SetNetworkReachable(nullptr);
        engine::Tweens::ResetForTests();
        EngineTest::TearDown();
        NumericalManager::ResetForTests();
        NumericalConfig::ResetForTests();
        engine::SettingsStore::ResetForTests();
    }

    // Returns null after recording a failure, so callers have to check the result before using it.
    // EXPECT is used because googletest's ASSERT macros need a function that returns void.
    GameObject* Place(const char* path, GameObject* parent = nullptr) {
        auto made = engine::InstantiateResource(path, parent);
        EXPECT_TRUE(made.ok()) << path << ": " << (made.ok() ? "" : made.error().message);
        return made.ok() ? made.value() : nullptr;
    }
    // Runs frames until `seconds` have passed since `start`.
    void RunUntil(double start, double seconds) {
        // The small allowance absorbs rounding in the summed frame times, which could otherwise
        // cost an extra frame. Times between frames round up: at 60 frames a second 0.28 s stops
        // after 17 frames, at about 0.283 s, and 0.3 s after 18. If the moment has already passed,
        // no frame runs.
        while (E().Time() < start + seconds - 1e-9) {
            E().RunFrame();
        }
    }
    // Measured in world space, so objects under different parents can be compared. The object must
    // have a RectTransform.
    static Vec2 Centre(const GameObject& object) {
        const auto r = object.GetComponent<engine::RectTransform>()->WorldRect();
        return {r.x + r.w / 2, r.y + r.h / 2};
    }
};

// ---- Memory gauge ----

class ProgressBarTest : public ProgressGiftTest {
  protected:
    // The frame lets the controller start before a test touches it. A failed ASSERT here makes
    // googletest skip the test body, so the tests can use c and the references checked below
    // without testing them again.
    void SetUp() override {
        ProgressGiftTest::SetUp();
        GameObject* bar = Place("Prefabs/MainScene/ProgressBar");
        ASSERT_NE(bar, nullptr);
        E().RunFrame();
        c = bar->GetComponent<ProgressBarController>();
        ASSERT_NE(c, nullptr);
        ASSERT_TRUE(c->progressBarFillImage && c->progressText && c->indicatorOutlineImage &&
                    c->indicatorBGImage && c->indicatorArrowImage && c->progressParticle &&
                    c->progressIndicatorTransform && c->progressHeadImage);
    }
    // Reads the value from the fill image's own material, so a test sees what is handed on for
    // drawing and not just the controller's number.
    float Fill(const char* property) const {
        return c->progressBarFillImage->material().GetFloat(property);
    }
    float OutlineTrim() const { return c->indicatorOutlineImage->material().GetFloat("_Trim"); }
    bool IndicatorShown() const { return c->progressIndicatorTransform->gameObject().ActiveSelf(); }
    Vec2 Arrow() const {
        return c->indicatorArrowImage->gameObject()
            .GetComponent<engine::RectTransform>()
            ->anchoredPosition;
    }

    ProgressBarController* c = nullptr;
};

TEST_F(ProgressBarTest, SetProgressShowsTheClampedValueAtOnce) {
    // The template's fill is 800 high: the indicator rides 4 above the
    // fill's top and stops at 712.
    struct Case {
        float input;
        float shown;
        const char* label;
        float indicatorY;
    };
    // The label rounds halves to the even number, 33.5 to 34 but 32.5 to 32, while the fill and
    // the indicator keep the fraction: 800 * 0.335 + 4 = 272. At 88 the indicator stands at 704 +
    // 4 = 708; at 90 it would reach 724 and is held at 712.
    const Case cases[] = {
        {0, 0, "0%", 4},
        {50, 50, "50%", 404},
        {33.5f, 33.5f, "34%", 272},
        {32.5f, 32.5f, "32%", 264},
        {88, 88, "88%", 708},
        {90, 90, "90%", 712},
        {150, 100, "100%", 712},
        {-5, 0, "0%", 4},
        {kNaN, 0, "0%", 4},
        {kInf, 100, "100%", 712},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.input);
        c->SetProgress(k.input);
        EXPECT_FLOAT_EQ(c->Progress(), k.shown);
        EXPECT_FLOAT_EQ(Fill("_Trim"), k.shown / 100);
        EXPECT_EQ(c->progressText->text, k.label);
        EXPECT_FLOAT_EQ(c->progressIndicatorTransform->anchoredPosition.y, k.indicatorY);
    }
    // Nothing moves on its own afterwards.
    EXPECT_EQ(c->RunningSequence(), nullptr);
    // The indicator belongs to the animated change; setting a value directly does not bring it up.
    EXPECT_FALSE(IndicatorShown());
}

TEST_F(ProgressBarTest, TheFillFollowsTheDefaultCurveForOneSecond) {
    c->SetProgress(20);
    c->TweenToProgress(70);
    for (int frame = 1; frame <= 60; ++frame) {
        E().RunFrame();
        if (frame % 15 == 0) {
            const float expected =
                20 + 50 * engine::EaseValue(engine::Ease::OutQuad, frame / 60.0f);
            EXPECT_NEAR(c->Progress(), expected, 1e-3) << "frame " << frame;
            EXPECT_NEAR(Fill("_Trim"), expected / 100, 1e-5);
        }
    }
    EXPECT_FLOAT_EQ(c->Progress(), 70);
    EXPECT_EQ(c->progressText->text, "70%");
    // The rest of the sequence, with the indicator still up, runs on after the growth has ended
    // and must not disturb the value.
    E().Advance(0.5);
    EXPECT_FLOAT_EQ(c->Progress(), 70);
}

// Follows one growth through its whole timeline: the indicator fades in by 0.5 s, the head glow is
// full by 1 s, the indicator holds until 2.5 s and is hidden at 2.85 s.
TEST_F(ProgressBarTest, TheIndicatorComesUpGlowsAndGoesAway) {
    // Has to be read before the tween starts, since starting it lowers the arrow by 20 in the same
    // call.
    const Vec2 arrowHome = Arrow();
    const double start = E().Time();
    c->TweenToProgress(40);

    // At once: shown, its faces clear white, the arrow lowered, sparkling.
    EXPECT_TRUE(IndicatorShown());
    EXPECT_EQ(c->indicatorBGImage->color, ProgressBarController::COLOR_CLEAR_WHITE);
    EXPECT_EQ(c->progressText->color, ProgressBarController::COLOR_CLEAR_WHITE);
    EXPECT_FLOAT_EQ(Arrow().y, arrowHome.y - 20);
    EXPECT_FLOAT_EQ(OutlineTrim(), 0);
    EXPECT_FLOAT_EQ(Fill("_HeadLightGlow"), 0);
    EXPECT_TRUE(c->progressParticle->IsEmitting());

    // The tolerance is smaller than one frame's change: a linear fade over 0.5 s moves by 1/30,
    // about 0.033, each frame. Being a single frame early or late therefore fails.
    RunUntil(start, 0.25);
    EXPECT_NEAR(c->indicatorBGImage->color.a, 0.5f, 0.02f);  // linear fade
    EXPECT_NEAR(OutlineTrim(), 0.5f, 0.02f);                 // half-way on the in-out curve

    RunUntil(start, 0.5);
    EXPECT_FLOAT_EQ(c->indicatorBGImage->color.a, 1);
    EXPECT_FLOAT_EQ(c->indicatorArrowImage->color.a, 1);
    EXPECT_FLOAT_EQ(c->progressText->color.a, 1);
    EXPECT_FLOAT_EQ(OutlineTrim(), 1);
    EXPECT_TRUE(c->progressParticle->IsEmitting());

    // The sparkle outlasts the fade-in but stops well before the fill has finished growing.
    RunUntil(start, 0.7);
    EXPECT_FALSE(c->progressParticle->IsEmitting());

    RunUntil(start, 1.0);
    EXPECT_FLOAT_EQ(Fill("_HeadLightGlow"), 1);
    EXPECT_FLOAT_EQ(c->progressHeadImage->color.a, 1);  // the head shines with it
    EXPECT_EQ(Arrow(), arrowHome);
    EXPECT_FLOAT_EQ(Fill("_Glow"), 0);  // below the top: no glow

    RunUntil(start, 2.5);
    EXPECT_FLOAT_EQ(OutlineTrim(), 1);
    EXPECT_TRUE(IndicatorShown());
    // The outline closes before the text has faded out, so the object must stay active a little
    // longer; hiding it here would cut the fade short.
    RunUntil(start, 2.8);
    EXPECT_FLOAT_EQ(OutlineTrim(), 0);
    EXPECT_GT(c->progressText->color.a, 0);
    EXPECT_TRUE(IndicatorShown());
    // 2.85 s is exactly 171 frames, so the hiding and the end of the sequence must both have
    // happened by that frame.
    RunUntil(start, 2.85);
    EXPECT_FALSE(IndicatorShown());
    EXPECT_FLOAT_EQ(c->progressText->color.a, 0);
    EXPECT_EQ(c->RunningSequence(), nullptr);
    // The head keeps shining over the grown fill.
    EXPECT_FLOAT_EQ(Fill("_HeadLightGlow"), 1);
}

// Reaching the top is what lights the glow, and 99 must not be enough. A target above 100 has to
// behave just like 100.
TEST_F(ProgressBarTest, OnlyAFullGaugeGlows) {
    struct Case {
        float target;
        float glowAtEnd;
        float shownAtHalfTime;  // 0 -> target on the default curve
    };
    // OutQuad gives 0.75 half-way, so the gauge shows 74.25 for 99 and 75 for 100. The 150 case
    // also expects 75: the target is clamped before the tween starts, as easing towards 150 would
    // already show 112.5.
    const float half = engine::EaseValue(engine::Ease::OutQuad, 0.5f);
    const Case cases[] = {{99, 0, 99 * half}, {100, 1, 100 * half}, {150, 1, 100 * half}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.target);
        c->SetProgress(0);
        // The case for 100 ends with the glow at 1. Clearing it by hand gives the next case a dark
        // start, which its check at 0.5 s relies on.
        c->progressBarFillImage->material().SetFloat("_Glow", 0);
        const double start = E().Time();
        c->TweenToProgress(k.target);
        RunUntil(start, 0.5);
        EXPECT_NEAR(c->Progress(), k.shownAtHalfTime, 0.5f);
        EXPECT_FLOAT_EQ(Fill("_Glow"), 0);  // the glow waits for 0.5 s
        RunUntil(start, 0.75);
        if (k.glowAtEnd > 0) {
            EXPECT_GT(Fill("_Glow"), 0.1f);
        }
        // Running past 2.85 s lets the sequence finish, so the next case does not start on top of
        // it.
        RunUntil(start, 3);
        EXPECT_FLOAT_EQ(Fill("_Glow"), k.glowAtEnd);
        EXPECT_FLOAT_EQ(c->Progress(), std::min(k.target, 100.0f));
    }
}

// A new tween starts from the value on screen. After 0.5 s the first one shows 50 * 0.75 = 37.5,
// and the first frame towards 80 adds 42.5 * 0.033, giving about 38.9.
TEST_F(ProgressBarTest, ANewChangeKillsTheRunningOneWhereItStands) {
    const double first = E().Time();
    c->TweenToProgress(50);
    RunUntil(first, 0.5);
    const float shown = c->Progress();
    EXPECT_GT(shown, 30);
    EXPECT_LT(shown, 50);

    // The two start times are kept apart because each sequence's end is counted from its own
    // beginning: the second, begun at 0.5 s, ends at 3.35 s on the first one's clock.
    const double second = E().Time();
    c->TweenToProgress(80);
    EXPECT_FLOAT_EQ(c->Progress(), shown);  // no jump back or ahead
    E().RunFrame();
    EXPECT_NEAR(c->Progress(),
                shown + (80 - shown) * engine::EaseValue(engine::Ease::OutQuad, 1 / 60.0f), 1e-3);

    // The first one's end (2.85 s after it began) no longer hides the indicator.
    RunUntil(first, 2.9);
    EXPECT_TRUE(IndicatorShown());
    RunUntil(second, 2.85);
    EXPECT_FALSE(IndicatorShown());
    EXPECT_FLOAT_EQ(c->Progress(), 80);
}

// The reset is animated as well, in stages: the indicator has faded by 0.35 s, the glow is out by
// 0.5 s and the value reaches 0 by 1 s.
TEST_F(ProgressBarTest, ResetGoesBackToZeroAndPutsTheGlowOut) {
    c->TweenToProgress(100);
    // At 1.2 s the value and the glow have reached their ends but the indicator is still holding,
    // so the reset has something to undo in each of them.
    E().Advance(1.2);  // mid-way: indicator still up
    ASSERT_TRUE(IndicatorShown());
    ASSERT_FLOAT_EQ(Fill("_Glow"), 1);

    const double start = E().Time();
    c->ResetProgress();
    // The target drops to 0 inside the call, while the shown value still has a second to travel.
    // Code that needs the logical value should read the target.
    EXPECT_FLOAT_EQ(c->TargetProgress(), 0);
    RunUntil(start, 0.35);
    EXPECT_FLOAT_EQ(c->indicatorBGImage->color.a, 0);
    EXPECT_FLOAT_EQ(OutlineTrim(), 0);
    RunUntil(start, 0.5);
    EXPECT_FLOAT_EQ(Fill("_Glow"), 0);
    EXPECT_GT(c->Progress(), 0);
    RunUntil(start, 1.0);
    EXPECT_FLOAT_EQ(c->Progress(), 0);
    EXPECT_FLOAT_EQ(Fill("_Trim"), 0);
    EXPECT_EQ(c->progressText->text, "0%");
    EXPECT_FALSE(IndicatorShown());
    // The growth it replaced never comes back to hide or stop anything.
    E().Advance(2);
    // The replaced growth would have hidden the indicator 1.65 s after the reset began; by now 3 s
    // have gone by, so a leftover callback would have fired.
    EXPECT_FLOAT_EQ(c->Progress(), 0);
}

// Additions count from the target, so quick successive gains are not lost to an unfinished
// animation.
TEST_F(ProgressBarTest, AddProgressStepsOnFromTheLastTarget) {
    c->TweenToProgress(30);
    E().RunFrame();
    c->AddProgress(20);  // from 30, not from what the first frame showed
    // After one frame the gauge showed only about 1. Unlike TweenToProgress, which carries on from
    // the shown value, AddProgress first jumps to the old target, 30, and then grows to 50.
    EXPECT_FLOAT_EQ(c->Progress(), 30);
    EXPECT_FLOAT_EQ(c->TargetProgress(), 50);
    E().Advance(1.1);
    EXPECT_FLOAT_EQ(c->Progress(), 50);

    // 50 + 80 would be 130; the stored target is clamped too, not just the value on display.
    c->AddProgress(80);
    EXPECT_FLOAT_EQ(c->TargetProgress(), 100);
    E().Advance(1.1);
    EXPECT_FLOAT_EQ(c->Progress(), 100);
}

// Comparisons with NaN are false, so it can slip through a range check and then spoil each value
// eased from it. Both calls must leave the gauge alone and start no sequence.
TEST_F(ProgressBarTest, NotANumberNeverMovesTheGauge) {
    c->SetProgress(40);
    c->TweenToProgress(kNaN);
    c->AddProgress(kNaN);
    EXPECT_EQ(c->RunningSequence(), nullptr);
    E().Advance(1);
    EXPECT_FLOAT_EQ(c->Progress(), 40);
    EXPECT_FALSE(IndicatorShown());
}

// Built on the base fixture because the gauge fixture has already run the first frame by the time
// a test body starts, too late to set the stored value.
TEST_F(ProgressGiftTest, AGaugeShowsItsStoredProgressWhenItStarts) {
    GameObject* bar = Place("Prefabs/MainScene/ProgressBar");
    auto* c = bar->GetComponent<ProgressBarController>();
    c->progress = 60;  // set with the scene, before the first frame
    E().RunFrame();
    EXPECT_FLOAT_EQ(c->progressBarFillImage->material().GetFloat("_Trim"), 0.6f);
    EXPECT_EQ(c->progressText->text, "60%");
    EXPECT_FALSE(c->progressIndicatorTransform->gameObject().ActiveSelf());
}

// ---- The gift ----

class GiftTest : public ProgressGiftTest {
  protected:
    // The frame lets the gift start, and with it subscribe to what it listens for, before the test
    // goes on. The handler only counts, so a second announcement of the end shows up as 2.
    GiftScript* PlaceGift() {
        GameObject* object = Place("Prefabs/MainScene/Gift");
        if (object == nullptr) {
            return nullptr;
        }
        E().RunFrame();
        auto* gift = object->GetComponent<GiftScript>();
        if (gift) {
            gift->OnGiftAnimFinish.Add([this] { ++finished; });
        }
        return gift;
    }
    // Reads layer 0 and goes straight through the animator, so it suits only gifts that have one.
    static std::string State(const GiftScript& gift) {
        return gift.Anim()->GetCurrentAnimatorStateInfo(0).name;
    }
    // Looks at the child's own flag, not at whether its parents are active, so it tells the
    // wrapped box from the open one even on a hidden gift. The path must exist.
    static bool Shown(const GiftScript& gift, const char* child) {
        return gift.gameObject().Find(child)->ActiveSelf();
    }
    // Fills the gauge the way the chat does.
    void FillTheGauge() {
        // Adds exactly the threshold in one step. The gift is not called from here; it has to hear
        // of the full gauge by itself.
        NumericalManager::GetInstance().AddExperience(
            NumericalConfig::GetInstance().GetMemoryThreshold(1));
    }

    int finished = 0;
};

TEST_F(GiftTest, AFullGaugeUnwrapsTheGiftAndItsEndIsToldOnce) {
    GiftScript* gift = PlaceGift();
    ASSERT_NE(gift, nullptr);
    ASSERT_NE(gift->Anim(), nullptr);
    EXPECT_EQ(State(*gift), "Idle");
    EXPECT_TRUE(Shown(*gift, "Body/Box"));

    FillTheGauge();
    // The flag is up as soon as the gauge is full, before the unwrapping has run a frame, and no
    // later step in this test takes it down.
    EXPECT_TRUE(PrefsUtils::IsShowingUpgradeDialog());
    EXPECT_TRUE(gift->IsPlaying());
    EXPECT_EQ(State(*gift), GiftScript::GIFT_ANIMATION);

    const double start = E().Time();
    RunUntil(start, 1.0);
    EXPECT_FALSE(Shown(*gift, "Body/Box"));
    EXPECT_TRUE(Shown(*gift, "Body/BoxOpen"));
    // The checks at 1.75 s and 1.9 s bracket the clip's end at 1.8 s, so an end told too early
    // fails as well as one that never comes.
    RunUntil(start, 1.75);
    EXPECT_EQ(finished, 0);  // the clip lasts 1.8 s
    RunUntil(start, 1.9);
    EXPECT_EQ(finished, 1);
    EXPECT_FALSE(gift->IsPlaying());
    // The animator stays in the finished state, so a gift that announced its end in each frame
    // spent there would count far past 1.
    E().Advance(3);
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(State(*gift), GiftScript::GIFT_ANIMATION);  // it stays open
    EXPECT_TRUE(PrefsUtils::IsShowingUpgradeDialog());    // until the dialog opens
}

TEST_F(GiftTest, AGiftWithNothingToPlayEndsAtOnce) {
    // Without the end the upgrade dialog would never open and the screen
    // would stay shut.
    struct Case {
        const char* name;
        bool withAnimator;
    };
    // The two ways to have no clip: no animator at all, and an animator whose controller knows
    // only Idle.
    for (const Case k : {Case{"no state machine", false}, Case{"no gift state", true}}) {
        SCOPED_TRACE(k.name);
        finished = 0;
        GameObject* object = GameObject::Create("Gift");
        if (k.withAnimator) {
            auto* animator = object->AddComponent<engine::Animator>();
            animator->SetController(engine::AnimatorController::FromJson(
                                        nlohmann::json::parse(R"({"clips": {"Idle": {"length": 1}},
                                            "layers": [{"name": "Base Layer",
                                              "states": [{"name": "Idle", "clip": "Idle"}]}]})"),
                                        "idle only")
                                        .value());
        }
        auto* gift = object->AddComponent<GiftScript>();
        gift->OnGiftAnimFinish.Add([this] { ++finished; });
        E().RunFrame();
        gift->PlayAnim(1, 600);
        // No frame has run since PlayAnim, so the end must be told from inside that call.
        // Listeners have to be attached before playing.
        EXPECT_EQ(finished, 1);
        E().Advance(1);
        EXPECT_EQ(finished, 1);
        // Destroying the object and running a frame clears it away before the next case builds its
        // own.
        GameObject::Destroy(object);
        E().RunFrame();
    }
}

TEST_F(GiftTest, TheGiftHidesWhileFrozenAndComesBackWrapped) {
    // Undoes the fixture's default of no subscriber. It must happen before the gift is placed,
    // because the gift subscribes while starting.
    GiftScript::SetFrozenSubscriber(GiftScript::FrozenManagerSubscriber());
    FrozenManager::SetNetworkReachable([] { return false; });  // never ask a server
    FrozenManager& frozen = FrozenManager::GetInstance();
    E().RunFrame();

    // The frozen state is already stored when the gift starts, so the gift has to look at it then
    // and not wait for the next change.
    PrefsUtils::SetFrozen(true);
    GiftScript* gift = PlaceGift();
    ASSERT_NE(gift, nullptr);
    EXPECT_FALSE(gift->gameObject().ActiveSelf());
    frozen.FinishFrozen();
    EXPECT_TRUE(gift->gameObject().ActiveSelf());

    // Unwrapped, then frozen and thawed: the next cycle starts wrapped.
    gift->PlayAnim(1, 600);
    // Two seconds cover the 1.8 s clip, so the gift is fully open before the freeze.
    E().Advance(2);
    ASSERT_EQ(finished, 1);
    ASSERT_TRUE(Shown(*gift, "Body/BoxOpen"));
    frozen.StartFrozen();
    EXPECT_FALSE(gift->gameObject().ActiveSelf());
    frozen.FinishFrozen();
    EXPECT_TRUE(gift->gameObject().ActiveSelf());
    // The wrapped look is checked a frame after the thaw, once the animator has had a chance to
    // apply Idle to the box objects again.
    E().RunFrame();
    EXPECT_EQ(State(*gift), "Idle");
    EXPECT_TRUE(Shown(*gift, "Body/Box"));
    EXPECT_FALSE(Shown(*gift, "Body/BoxOpen"));

    // A first fill closes without a freeze: the open gift is wrapped again too.
    gift->PlayAnim(1, 600);
    E().Advance(2);
    // FinishFrozen is called here with no StartFrozen before it, so the rewrapping must hang on
    // the finish itself and not on the gift having been hidden.
    frozen.FinishFrozen();
    E().RunFrame();
    EXPECT_EQ(State(*gift), "Idle");
}

TEST_F(GiftTest, ADestroyedGiftHearsNothingMore) {
    int subscribed = 0;
    int unsubscribed = 0;
    // The subscriber hands back a function that ends the subscription, and the gift has to keep it
    // and call it when destroyed. The counters are locals caught by reference, so the gift must be
    // gone before the test returns.
    GiftScript::SetFrozenSubscriber([&](GiftScript&) -> std::function<void()> {
        ++subscribed;
        return [&] { ++unsubscribed; };
    });
    GiftScript* gift = PlaceGift();
    ASSERT_NE(gift, nullptr);
    EXPECT_EQ(subscribed, 1);
    EXPECT_EQ(unsubscribed, 0);

    GameObject::Destroy(&gift->gameObject());
    E().RunFrame();
    EXPECT_EQ(unsubscribed, 1);
    FillTheGauge();
    E().Advance(2);
    EXPECT_EQ(finished, 0);
    // The same fill raises this flag when a gift is alive, so the flag staying down shows that the
    // destroyed gift no longer reacts to the gauge.
    EXPECT_FALSE(PrefsUtils::IsShowingUpgradeDialog());
}

// ---- The reward panel ----

class GiftPanelTest : public ProgressGiftTest {
  protected:
    // Builds by hand the part of the scene the icons fly to. The panel is given no pointers to
    // these objects, so their names and nesting must stay as they are, and they exist before the
    // panel is placed.
    void SetUp() override {
        ProgressGiftTest::SetUp();
        // The two destinations of the main scene.
        GameObject* canvas = Rect(GameObject::Create("MainForegroundCanvas"), {0, 0}, {1, 1}, {});
        memoryButton = Rect(GameObject::Create("MemoryButton", canvas), {0, 1}, {0, 1}, {160, 160},
                            {120, -700});
        GameObject* models = Rect(GameObject::Create("Models"), {0, 0}, {1, 1}, {});
        GameObject* human = Rect(GameObject::Create("Human", models), {0, 0}, {1, 1}, {});
        GameObject* pimRoot = Rect(GameObject::Create("PimRoot", human), {0.5f, 0}, {0.5f, 0},
                                   {280, 280}, {320, 500});
        // Anchors from 0 to 1 with no extra size make it fill its parent, so it is 280 by 280 with
        // the same centre as PimRoot.
        pim = Rect(GameObject::Create("PimAnimRoot", pimRoot), {0, 0}, {1, 1}, {});
        pimAnimator = pim->AddComponent<engine::Animator>();
        // The controller declares the two triggers but no transition that would use them up. Once
        // set they stay set, which lets a test read them later with GetBool.
        pimAnimator->SetController(
            engine::AnimatorController::FromJson(nlohmann::json::parse(R"({"parameters": [
                    {"name": "Additive_Bounce", "type": "trigger"},
                    {"name": "Emotion_Levelup", "type": "trigger"}],
                  "clips": {"Idle": {"length": 1}},
                  "layers": [{"name": "Base Layer", "states": [{"name": "Idle", "clip": "Idle"}]}]})"),
                                                 "pim")
                .value());

        root = Place("Prefabs/MainScene/GiftPanel");
        ASSERT_NE(root, nullptr);
        panel = root->GetComponent<GiftPanelController>();
        ASSERT_NE(panel, nullptr);
        // The tests index rewards 0 to 2 directly, so a different count has to stop them here.
        ASSERT_EQ(panel->Items().size(), 3u);
        E().RunFrame();
        for (const auto& item : panel->Items()) {
            // A fixed seed makes the items' random choices the same in each run.
            item->SeedRandom(7);
        }
    }
    // Returns the object it was given so that creation and layout fit in one expression. Equal
    // anchors pin the object to a point and make size its real size; anchors of 0 and 1 stretch it
    // with the parent, and size is then added to the parent's.
    static GameObject* Rect(GameObject* object, Vec2 anchorMin, Vec2 anchorMax, Vec2 size,
                            Vec2 pos = {}) {
        auto* rect = object->AddComponent<engine::RectTransform>();
        rect->anchorMin = anchorMin;
        rect->anchorMax = anchorMax;
        rect->sizeDelta = size;
        rect->anchoredPosition = pos;
        return object;
    }
    engine::RectTransform* PanelRect() const { return panel->giftPanel.get(); }
    GameObject* ItemObject(size_t i) const { return &panel->Items()[i]->gameObject(); }

    GameObject* memoryButton = nullptr;
    GameObject* pim = nullptr;
    engine::Animator* pimAnimator = nullptr;
    GameObject* root = nullptr;
    GiftPanelController* panel = nullptr;
};

// Reward i appears 0.3 * (i + 1) s after the call: at 0.3, 0.6 and 0.9 s. Each start is checked on
// both sides, as 0.28 s stops on the last frame before 0.3 s.
TEST_F(GiftPanelTest, ThePanelSlidesInAndShowsItsRewardsInTurn) {
    const Vec2 home = PanelRect()->anchoredPosition;
    const float maskAlpha = panel->blackMask->color.a;
    std::vector<GiftItemController*> items;
    for (const auto& item : panel->Items()) {
        items.push_back(item.get());
    }
    // One value serves for the three rewards because the content's position is relative to its own
    // parent and rests at the same place in each.
    const Vec2 contentHome = items[0]->itemContentRoot->anchoredPosition;

    const double start = E().Time();
    panel->PanelAppear();
    EXPECT_FLOAT_EQ(PanelRect()->anchoredPosition.y, home.y - 1500);
    EXPECT_FLOAT_EQ(panel->blackMask->color.a, 0);
    for (auto* item : items) {
        EXPECT_FALSE(item->gameObject().ActiveSelf());
    }

    RunUntil(start, 0.28);
    EXPECT_FALSE(items[0]->gameObject().ActiveSelf());
    RunUntil(start, 0.3);
    EXPECT_TRUE(items[0]->gameObject().ActiveSelf());
    EXPECT_FALSE(items[1]->gameObject().ActiveSelf());
    // The first reward starts far left, three times its size, unseen.
    EXPECT_FLOAT_EQ(items[0]->itemContentRoot->anchoredPosition.x, contentHome.x - 1200);
    EXPECT_FLOAT_EQ(items[0]->giftItemIconBase->gameObject().transform.localScale.x, 3);
    EXPECT_FLOAT_EQ(items[0]->Icon()->GetComponent<engine::Image>()->color.a, 0);
    RunUntil(start, 0.58);
    EXPECT_FALSE(items[1]->gameObject().ActiveSelf());
    RunUntil(start, 0.6);
    EXPECT_TRUE(items[1]->gameObject().ActiveSelf());
    EXPECT_FALSE(items[2]->gameObject().ActiveSelf());
    // The icon shrinks from 3 past its final size to 0.8 and only then settles at 1, so 0.8 here
    // is the low point and not the end.
    RunUntil(start, 0.7);  // 0.4 s into the first reward
    EXPECT_FLOAT_EQ(items[0]->giftItemIconBase->gameObject().transform.localScale.x, 0.8f);
    EXPECT_FLOAT_EQ(items[0]->Icon()->GetComponent<engine::Image>()->color.a, 1);

    // The panel is home before the third reward appears: the rewards run on their own clock and do
    // not wait for the slide.
    RunUntil(start, 0.8);
    EXPECT_EQ(PanelRect()->anchoredPosition, home);
    EXPECT_FLOAT_EQ(panel->blackMask->color.a, maskAlpha);
    EXPECT_FALSE(items[2]->gameObject().ActiveSelf());
    RunUntil(start, 0.9);
    EXPECT_TRUE(items[2]->gameObject().ActiveSelf());

    RunUntil(start, 0.9 + 0.6);
    for (auto* item : items) {
        EXPECT_EQ(item->itemContentRoot->anchoredPosition, contentHome);
        EXPECT_FLOAT_EQ(item->giftItemIconBase->gameObject().transform.localScale.x, 1);
    }
}

TEST_F(GiftPanelTest, DroppedRewardsLeaveTheRestTimedFromTheStart) {
    // The objects are taken before anything is dropped, because dropping a reward renumbers those
    // after it.
    GameObject* chip = ItemObject(0);
    GameObject* level = ItemObject(1);
    GameObject* coins = ItemObject(2);
    panel->DropItem(1);  // Pim's level first, so the chip stays item 0
    panel->DropItem(0);
    panel->DropItem(5);  // no such reward: nothing happens
    ASSERT_EQ(panel->Items().size(), 1u);

    const double start = E().Time();
    panel->PanelAppear();
    // The coins were third and would have waited until 0.9 s. As the only reward left they take
    // the first turn, at 0.3 s, with no gap for the dropped ones.
    RunUntil(start, 0.28);
    EXPECT_FALSE(coins->ActiveSelf());
    RunUntil(start, 0.3);
    EXPECT_TRUE(coins->ActiveSelf());
    E().Advance(2);
    EXPECT_FALSE(chip->ActiveSelf());
    EXPECT_FALSE(level->ActiveSelf());
}

TEST_F(GiftPanelTest, CollectedIconsFlyToTheirDestinationsAndPimBounces) {
    panel->Items()[1]->offSet = {30, 500};  // only x counts
    panel->PanelAppear();
    // The last reward has settled by 1.5 s, so the icons are at rest when their places are
    // compared below.
    E().Advance(2);
    const Vec2 home = PanelRect()->anchoredPosition;

    const double start = E().Time();
    panel->HidePanel();
    struct Flight {
        // This reference turns false once the object is destroyed, which lets the test watch the
        // copy's end; a raw pointer would dangle.
        engine::Ref<GameObject> copy;
        GameObject* source;
        Vec2 end;
    };
    const Vec2 memory = Centre(*memoryButton);
    const Vec2 pimCentre = Centre(*pim);
    std::vector<Flight> flights;
    // In reward order: the first goes to the memory button, the other two to Pim. The second is
    // shifted by its 30 in x, while the 500 in y must have no effect.
    const Vec2 ends[] = {memory, {pimCentre.x + 30, pimCentre.y}, pimCentre};
    for (size_t i = 0; i < 3; ++i) {
        const auto& item = panel->Items()[i];
        GameObject* copy = item->FlyingIcon();
        ASSERT_NE(copy, nullptr);
        // Above the panel, in the same place on screen as the frame it copies.
        EXPECT_EQ(copy->Parent(), root);
        EXPECT_EQ(root->Child(root->ChildCount() - 3 + i), copy);
        EXPECT_FALSE(item->giftItemIconBase->gameObject().ActiveSelf());
        const Vec2 from = Centre(item->giftItemIconBase->gameObject());
        EXPECT_NEAR(Centre(*copy).x, from.x, 0.01f);
        EXPECT_NEAR(Centre(*copy).y, from.y, 0.01f);
        // A whole copy: the reward's picture flies along with its frame.
        GameObject* icon = copy->Find("Icon");
        ASSERT_NE(icon, nullptr);
        EXPECT_TRUE(icon->ActiveInHierarchy());
        EXPECT_EQ(icon->GetComponent<engine::Image>()->sprite,
                  item->Icon()->GetComponent<engine::Image>()->sprite);
        EXPECT_FLOAT_EQ(icon->GetComponent<engine::Image>()->color.a, 1);
        flights.push_back({copy, &item->giftItemIconBase->gameObject(), ends[i]});
    }

    // The panel leaves upwards, to 1500 above its home, though it came in from 1500 below. The
    // icons are still on their way, so Pim has not reacted yet.
    RunUntil(start, 0.8);
    EXPECT_FLOAT_EQ(PanelRect()->anchoredPosition.y, home.y + 1500);
    EXPECT_FLOAT_EQ(panel->blackMask->color.a, 0);
    EXPECT_FALSE(pimAnimator->GetBool("Additive_Bounce"));

    RunUntil(start, 1.3);
    EXPECT_TRUE(pimAnimator->GetBool("Additive_Bounce"));
    EXPECT_TRUE(pimAnimator->GetBool("Emotion_Levelup"));
    // On arrival the copies have shrunk to nothing but must still exist, because their particles
    // go on playing.
    for (const Flight& f : flights) {
        ASSERT_TRUE(f.copy);
        const Vec2 at = Centre(*f.copy);
        EXPECT_NEAR(at.x, f.end.x, 0.5f);
        EXPECT_NEAR(at.y, f.end.y, 0.5f);
        EXPECT_FLOAT_EQ(f.copy->transform.localScale.x, 0);
    }
    // The bounce peaks 0.1 s after landing and is over 0.1 s later. Two icons reach Pim at once,
    // yet the scale is 1.1 and not 1.21: the bounces must not multiply.
    RunUntil(start, 1.4);
    EXPECT_NEAR(memoryButton->transform.localScale.x, 1.1f, 1e-4);
    EXPECT_NEAR(pim->transform.localScale.x, 1.1f, 1e-4);
    RunUntil(start, 1.5);
    EXPECT_NEAR(memoryButton->transform.localScale.x, 1, 1e-4);
    EXPECT_NEAR(pim->transform.localScale.x, 1, 1e-4);
    // The copies sparkle where they land, and are gone a second later.
    EXPECT_GT(
        flights[0].copy->GetComponentInChildren<engine::ParticleEmitter>(true)->ParticleCount(),
        0u);
    // The copies go at about 2.3 s, one second after landing, and the two checks sit on either
    // side of that. The extra frame lets the destruction take effect before the references are
    // read.
    RunUntil(start, 2.25);
    EXPECT_TRUE(flights[0].copy);
    RunUntil(start, 2.35);
    E().RunFrame();
    for (const Flight& f : flights) {
        EXPECT_FALSE(f.copy);
    }
}

}  // namespace
}  // namespace oru
