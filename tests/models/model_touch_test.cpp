/*
 * Checks how presses and releases on a character become taps, and how animation ids reach an
 * animator. The touch tests need no engine: each hands pointer samples, one per frame, to a
 * ModelTouchHelper, along with callbacks that say whether a point is on the model and what it
 * hits, and then counts the reported actions. The animation tests run on the engine fixture with
 * the real asset folder, since they load a shipped controller.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/animator.h"
#include "engine_fixture.h"
#include "models/model_animation.h"
#include "models/model_touch.h"

namespace oru {
namespace {

// One step of a gesture as the controller samples it each frame.
struct Step {
    // Press stands for a sample both pressed and held, Hold for one only held, Release for one
    // only released.
    enum Kind { Press, Hold, Release } kind;
    float x;
    float y;
};

// One row of the tap table. `hitX` is compared only where a tap is expected, so rows with 0 taps
// just leave it at 0.
struct Gesture {
    std::string name;
    std::vector<Step> steps;
    bool onModelAtPress;  // the press lands on the character
    int taps;             // taps reported
    float hitX;           // where the hits were asked for
};

// Only the distance between press and release decides, not the path between them: a drag out to x
// = 300 that ends at 105 is still a tap for a press at 100. An offset of 10 px passes, one of 16
// px on either axis doesn't.
TEST(ModelTouchHelperTest, TapRecognition) {
    const std::vector<Gesture> cases = {
        {"release 10 px to the right",
         {{Step::Press, 100, 100}, {Step::Release, 110, 100}},
         true,
         1,
         100},
        {"drag away and back",
         {{Step::Press, 100, 100},
          {Step::Hold, 300, 100},
          {Step::Hold, 104, 101},
          {Step::Release, 105, 100}},
         true,
         1,
         100},
        {"release 16 px away", {{Step::Press, 100, 100}, {Step::Release, 116, 100}}, true, 0, 0},
        {"release 16 px down", {{Step::Press, 100, 100}, {Step::Release, 100, 116}}, true, 0, 0},
        {"press beside the model",
         {{Step::Press, 100, 100}, {Step::Release, 100, 100}},
         false,
         0,
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh helper for each gesture, so a press left over from one can't affect the next.
        ModelTouchHelper<std::string> helper;
        int taps = 0;
        float askedX = 0;
        helper.ClickAction = [&](const std::vector<std::string>& hits) {
            ++taps;
            EXPECT_EQ(hits, (std::vector<std::string>{"face"}));
        };
        auto onModel = [&](engine::Vec2) { return c.onModelAtPress; };
        auto hits = [&](engine::Vec2 p) {
            // Remembers where the hits were last asked for. In the drag case this must be 100, the
            // press, not the release at 105.
            askedX = p.x;
            return std::vector<std::string>{"face"};
        };
        int64_t t = 0;
        for (const auto& step : c.steps) {
            PointerSample sample;
            sample.position = {step.x, step.y};
            sample.pressedThisFrame = step.kind == Step::Press;
            sample.releasedThisFrame = step.kind == Step::Release;
            sample.held = step.kind != Step::Release;
            helper.DispatchTouchEvent(sample, onModel, hits, true, t += 16);
        }
        EXPECT_EQ(taps, c.taps);
        if (c.taps > 0) {
            EXPECT_EQ(askedX, c.hitX) << "hits are taken at the press point";
        }
        // Nothing may stay queued once the gesture is over, whether or not it was a tap.
        EXPECT_FALSE(helper.IsNeedConsume());
        EXPECT_EQ(helper.EventCount(), 0u);
    }
}

// Two reasons to ignore a press that does land on the model: the fourth argument is false because
// the interface is in front, or there is no callback to ask for hits.
TEST(ModelTouchHelperTest, InterfaceInFrontAndMissingHandlerRecordNothing) {
    ModelTouchHelper<int> helper;
    int taps = 0;
    helper.ClickAction = [&](const std::vector<int>&) { ++taps; };
    auto onModel = [](engine::Vec2) { return true; };
    auto hits = [](engine::Vec2) { return std::vector<int>{1}; };
    // The flags are pressed, released and held, in that order, followed by the position.
    PointerSample press{true, false, true, {10, 10}, {}};
    PointerSample release{false, true, false, {10, 10}, {}};

    helper.DispatchTouchEvent(press, onModel, hits, false, 0);
    helper.DispatchTouchEvent(release, onModel, hits, false, 10);
    EXPECT_EQ(taps, 0) << "a button over the model takes the touch";

    helper.DispatchTouchEvent(press, onModel, nullptr, true, 20);
    EXPECT_EQ(helper.EventCount(), 0u) << "no hit handler, nothing recorded";
}

// A held pointer counts as moving once it is 16 px from the press on one axis. (15, 15) stays
// silent although it is about 21 px away in a straight line, so the axes are measured separately.
TEST(ModelTouchHelperTest, MovesAreReportedOnlyAwayFromThePress) {
    ModelTouchHelper<int> helper;
    std::vector<int> actions;
    helper.TouchAction = [&](const MotionEvent& e) { actions.push_back(e.Action); };
    auto onModel = [](engine::Vec2) { return true; };
    auto hits = [](engine::Vec2) { return std::vector<int>{}; };
    helper.DispatchTouchEvent({true, false, true, {0, 0}, {}}, onModel, hits, true, 0);
    helper.DispatchTouchEvent({false, false, true, {15, 15}, {}}, onModel, hits, true, 1);
    helper.DispatchTouchEvent({false, false, true, {0, 16}, {}}, onModel, hits, true, 2);
    helper.DispatchTouchEvent({false, false, true, {0, 16}, {}}, onModel, hits, true, 3);
    helper.DispatchTouchEvent({false, true, false, {0, 16}, {}}, onModel, hits, true, 4);
    // Five samples give four actions. The two at (0, 16) are both reported although the pointer
    // stood still between them: what counts is the distance from the press, not from the sample
    // before.
    EXPECT_EQ(actions, (std::vector<int>{MotionEvent::ActionDown, MotionEvent::ActionMove,
                                         MotionEvent::ActionMove, MotionEvent::ActionUp}));
}

// The latest press replaces the earlier one completely, both in whether it was on the model and in
// where the distance is measured from.
TEST(ModelTouchHelperTest, ASecondPressBeforeTheReleaseStartsOver) {
    ModelTouchHelper<int> helper;
    int taps = 0;
    helper.ClickAction = [&](const std::vector<int>&) { ++taps; };
    auto onModelLeft = [](engine::Vec2 p) { return p.x < 100; };
    auto hits = [](engine::Vec2) { return std::vector<int>{1}; };
    // Down on the model, then another press away from it before any release.
    helper.DispatchTouchEvent({true, false, true, {10, 10}, {}}, onModelLeft, hits, true, 0);
    helper.DispatchTouchEvent({true, false, true, {300, 10}, {}}, onModelLeft, hits, true, 1);
    // Only 2 px from the first press, so this would be a tap if that press still counted.
    helper.DispatchTouchEvent({false, true, false, {12, 10}, {}}, onModelLeft, hits, true, 2);
    EXPECT_EQ(taps, 0) << "the release belongs to the press that was not on the model";
    // Two presses on the model: the tap is measured from the second.
    helper.DispatchTouchEvent({true, false, true, {10, 10}, {}}, onModelLeft, hits, true, 3);
    helper.DispatchTouchEvent({true, false, true, {60, 10}, {}}, onModelLeft, hits, true, 4);
    // 52 px from the first press but 2 px from the second, so exactly one tap is reported.
    helper.DispatchTouchEvent({false, true, false, {62, 10}, {}}, onModelLeft, hits, true, 5);
    EXPECT_EQ(taps, 1);
}

// Points the resources at the real assets, which must happen before a controller is loaded by
// name.
class ModelAnimationTest : public EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        engine::Resources::Configure(ORU_ASSETS_DIR, testing::TempDir());
    }
};

// Ids 0 and 16 lie just outside the block that runs from 1 to 15, and 99 and 112 just outside the
// one from 100 to 111. An id without a name gives an empty string.
TEST_F(ModelAnimationTest, IdsNameTheirTriggers) {
    const std::vector<std::pair<int, std::string>> cases = {{1, "idle"},
                                                            {5, "happy"},
                                                            {15, "dizziness"},
                                                            {100, "Emotion_Angry"},
                                                            {105, "All_Clear"},
                                                            {110, "Emotion_Levelup"},
                                                            {111, "Movement_Intro"},
                                                            {0, ""},
                                                            {16, ""},
                                                            {99, ""},
                                                            {112, ""}};
    for (const auto& [id, name] : cases) {
        EXPECT_EQ(AnimationIds::GetAnimNameById(id), name) << id;
    }
}

// The animator sits on the parent while the calls are given the child `Pim`, so the helper has to
// look up the tree for it. The level is set at once, before another frame; a level of 0 means no
// change, so the 3 stays.
TEST_F(ModelAnimationTest, PimStateGoesThroughTheResetAndSetsTheLevel) {
    auto* root = engine::GameObject::Create("PimAnimRoot");
    auto* animator = root->AddComponent<engine::Animator>();
    ASSERT_TRUE(animator->SetController("Animators/Pim"));
    auto* pim = engine::GameObject::Create("Pim", root);
    E().AdvanceFrames(1);

    ModelAnimationUtils::ChangePimState(pim, AnimationIds::Pim::LevelUp, 3);
    EXPECT_EQ(animator->GetInteger("CurrentLevel"), 3);
    ModelAnimationUtils::ChangePimState(pim, AnimationIds::Pim::Happy, 0);
    EXPECT_EQ(animator->GetInteger("CurrentLevel"), 3) << "level 0 leaves it";
    E().AdvanceFrames(2);
    EXPECT_FALSE(animator->GetCurrentAnimatorStateInfo(0).name.empty());

    // Nothing happens without an animator.
    auto* bare = engine::GameObject::Create("Bare");
    ModelAnimationUtils::Play(bare, AnimationIds::Oru::Happy);
    ModelAnimationUtils::ChangePimState(bare, AnimationIds::Pim::Happy, 2);
}

}  // namespace
}  // namespace oru
