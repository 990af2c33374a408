/*
 * Runs tweens on the engine's simulated frames and compares the animated values, callbacks and
 * tween counts at chosen frames. A frame lasts 1/60 s unless a test resets the engine with another
 * length, so 30 frames are the middle of a one-second tween. Move makes the linear float tween
 * that many checks build on, and sequences combine such tweens. The tweens write to locals of the
 * test through captured addresses, so the fixture clears the shared tween list before and after
 * each test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "engine/graphics.h"
#include "engine/log.h"
#include "engine/tween.h"
#include "engine/ui.h"
#include "engine_fixture.h"

using engine::Ease;
using engine::GameObject;
using engine::LoopType;
using engine::TweenPtr;
using engine::Tweens;
using engine::Vec2;
using engine::Vec3;
using Journal = std::vector<std::string>;

namespace {

// The list is kept by hand: a curve added to the enum is covered by the end-point and range tests
// only once it is added here too.
const std::vector<Ease> kAllEases = {
    Ease::Linear,     Ease::InSine,     Ease::OutSine,      Ease::InOutSine, Ease::InQuad,
    Ease::OutQuad,    Ease::InOutQuad,  Ease::InCubic,      Ease::OutCubic,  Ease::InOutCubic,
    Ease::InQuart,    Ease::OutQuart,   Ease::InOutQuart,   Ease::InQuint,   Ease::OutQuint,
    Ease::InOutQuint, Ease::InExpo,     Ease::OutExpo,      Ease::InOutExpo, Ease::InCirc,
    Ease::OutCirc,    Ease::InOutCirc,  Ease::InBack,       Ease::OutBack,   Ease::InOutBack,
    Ease::InElastic,  Ease::OutElastic, Ease::InOutElastic, Ease::InBounce,  Ease::OutBounce,
    Ease::InOutBounce};

// A float tweened from its current value to `end` over `seconds`, linearly
// unless the caller eases it otherwise.
TweenPtr Move(float& value, float end, float seconds) {
    // Both lambdas hold the address, so the float must outlive the tween. The start is read
    // through the getter when the tween starts, not here, while the end is fixed now.
    float* v = &value;
    return Tweens::To([v] { return *v; }, [v](float x) { *v = x; }, end, seconds)
        ->SetEase(Ease::Linear);
}

// Tweens are cleared after the base class has set up the engine and before it takes the engine
// down, so the clearing has an engine around it both times.
class TweenTest : public EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        Tweens::ResetForTests();
    }
    void TearDown() override {
        Tweens::ResetForTests();
        EngineTest::TearDown();
    }
};

}  // namespace

TEST_F(TweenTest, CurvesFollowTheirFormulasAtSampledFrames) {
    struct Case {
        Ease ease;
        int frames;  // of a one-second tween from 0 to 1
        float expected;
    };
    // Progress is frames / 60, so 15 frames mean 0.25, 6 mean 0.1 and 54 mean 0.9. OutElastic at
    // 0.1, for example, is 0.5 * 0.5 + 1 = 1.25.
    const Case cases[] = {
        {Ease::Linear, 15, 0.25f},
        {Ease::InQuad, 30, 0.25f},
        {Ease::OutQuad, 30, 0.75f},
        {Ease::InOutQuad, 15, 0.125f},  // 2 * 0.25^2
        {Ease::InOutQuad, 45, 0.875f},  // 1 - 0.5^2 / 2
        {Ease::InCubic, 30, 0.125f},
        {Ease::OutCubic, 30, 0.875f},
        {Ease::InOutCubic, 15, 0.0625f},  // 4 * 0.25^3
        {Ease::InQuart, 30, 0.0625f},
        {Ease::OutQuint, 30, 0.96875f},      // 1 - 0.5^5
        {Ease::InSine, 30, 0.29289322f},     // 1 - cos(pi/4)
        {Ease::OutSine, 20, 0.5f},           // sin(pi/6)
        {Ease::InOutSine, 15, 0.14644661f},  // (1 - cos(pi/4)) / 2
        {Ease::InExpo, 30, 0.03125f},        // 2^-5
        {Ease::OutExpo, 6, 0.5f},            // 1 - 2^-1
        {Ease::InOutExpo, 15, 0.015625f},    // 2^-5 / 2
        {Ease::InCirc, 30, 0.13397460f},     // 1 - sqrt(0.75)
        {Ease::OutCirc, 30, 0.86602540f},    // sqrt(0.75)
        {Ease::InBack, 30, -0.0876975f},     // 2.70158 / 8 - 1.70158 / 4
        {Ease::OutBack, 30, 1.0876975f},
        {Ease::OutBounce, 30, 0.765625f},  // 7.5625 * (0.5 - 1.5 / 2.75)^2 + 0.75
        {Ease::InBounce, 30, 0.234375f},
        {Ease::OutElastic, 6, 1.25f},   // 2^-1 * sin(pi / 6) + 1
        {Ease::InElastic, 54, -0.25f},  // -2^-1 * sin(-7 pi / 6)
    };
    for (const Case& c : cases) {
        // A fresh engine drops the previous row's tween, which may be unfinished and whose setter
        // refers to a float that has gone out of scope.
        engine::Engine::Reset({});
        // No curve comes near -100, so a tween that never writes its value fails the check.
        float value = -100;
        Tweens::Value(0, 1, 1, [&](float v) { value = v; })->SetEase(c.ease);
        E().AdvanceFrames(c.frames);
        EXPECT_NEAR(value, c.expected, 1e-4) << static_cast<int>(c.ease) << " @" << c.frames;
    }
}

TEST_F(TweenTest, EveryCurveStartsAtZeroEndsAtOneAndLandsExactlyOnTheSixtiethFrame) {
    // The vector gets its full size at once because each tween holds the address of its element,
    // and growing would move the elements.
    std::vector<float> values(kAllEases.size(), 2);
    int completed = 0;
    for (size_t i = 0; i < kAllEases.size(); ++i) {
        const Ease e = kAllEases[i];
        SCOPED_TRACE(static_cast<int>(e));
        EXPECT_EQ(engine::EaseValue(e, 0), 0.0f);
        EXPECT_EQ(engine::EaseValue(e, 1), 1.0f);
        // The formulas themselves meet the ends: no jump right after the start or before the end.
        EXPECT_NEAR(engine::EaseValue(e, 1e-6f), 0.0f, 0.01f);
        EXPECT_NEAR(engine::EaseValue(e, 1 - 1e-6f), 1.0f, 0.01f);
        Move(values[i], 7.3f, 1)->SetEase(e)->OnComplete([&] { ++completed; });
    }
    // Sixty steps of 1/60 need not add up to exactly 1 in floating point, yet no tween may finish
    // on frame 59 or wait for frame 61, and the final values are compared without tolerance.
    E().AdvanceFrames(59);
    EXPECT_EQ(completed, 0);
    E().RunFrame();
    EXPECT_EQ(completed, static_cast<int>(kAllEases.size()));
    for (size_t i = 0; i < kAllEases.size(); ++i) {
        EXPECT_EQ(values[i], 7.3f) << static_cast<int>(kAllEases[i]);
    }
    EXPECT_EQ(Tweens::Count(), 0);
}

TEST_F(TweenTest, OnlyBackAndElasticLeaveTheUnitRange) {
    struct Case {
        Ease ease;
        bool below;
        bool above;
    };
    // Only the curves that overshoot are listed; the loop below adds the rest with both flags
    // false. A new overshooting curve therefore needs an entry here.
    std::vector<Case> cases = {{Ease::InBack, true, false},     {Ease::OutBack, false, true},
                               {Ease::InOutBack, true, true},   {Ease::InElastic, true, false},
                               {Ease::OutElastic, false, true}, {Ease::InOutElastic, true, true}};
    for (Ease e : kAllEases) {
        if (std::none_of(cases.begin(), cases.end(), [e](const Case& c) { return c.ease == e; })) {
            cases.push_back({e, false, false});
        }
    }
    for (const Case& c : cases) {
        // Starting from the ends of the unit range, low and high move only if the curve goes
        // outside it.
        float low = 0;
        float high = 1;
        for (int i = 0; i <= 1000; ++i) {
            const float v = engine::EaseValue(c.ease, i / 1000.0f);
            low = std::min(low, v);
            high = std::max(high, v);
        }
        EXPECT_EQ(low < 0, c.below) << static_cast<int>(c.ease) << " low " << low;
        EXPECT_EQ(high > 1, c.above) << static_cast<int>(c.ease) << " high " << high;
    }
}

TEST_F(TweenTest, DelayPostponesTheStartAndTheStartValueIsReadAfterIt) {
    float x = 0;
    int starts = 0;
    TweenPtr t = Move(x, 10, 1)->SetDelay(0.5f)->OnStart([&] { ++starts; });
    // Twenty frames are a third of a second, still inside the delay. The ten after x is changed
    // end it exactly, so OnStart runs with no time left over to move x.
    E().AdvanceFrames(20);
    EXPECT_EQ(starts, 0);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(t->Elapsed(), 0);
    x = 4;  // changed during the delay: the tween must go from here
    E().AdvanceFrames(10);
    EXPECT_EQ(starts, 1);
    EXPECT_FLOAT_EQ(x, 4);
    E().AdvanceFrames(30);
    // Halfway from 4 to 10. Had the start been read when the tween was made, x would be 5 here.
    EXPECT_NEAR(x, 7, 1e-4);
    E().AdvanceFrames(30);
    EXPECT_EQ(x, 10);
    EXPECT_FALSE(t->IsActive());
    EXPECT_EQ(starts, 1);
}

namespace {
// Starts a tween from its first Update and notes what Update and LateUpdate see.
class Spawner : public engine::Component {
  public:
    std::string_view Kind() const override { return "Spawner"; }
    void Update() override {
        // Made only once, and from inside a frame, which is the case the test needs; later updates
        // just record the value.
        if (!tween) {
            tween = Move(value, 1, 1);
        }
        inUpdate.push_back(value);
    }
    void LateUpdate() override { inLate.push_back(value); }
    float value = 0;
    TweenPtr tween;
    std::vector<float> inUpdate;
    std::vector<float> inLate;
};
}  // namespace

TEST_F(TweenTest, ATweenMadeInAFrameAdvancesFromTheNextFrameAfterTheUpdates) {
    auto* s = GameObject::Create("S")->AddComponent<Spawner>();
    E().RunFrame();
    ASSERT_TRUE(s->tween);
    EXPECT_EQ(s->inLate.back(), 0);  // not advanced in the frame it was made
    E().RunFrame();
    EXPECT_EQ(s->inUpdate.back(), 0);                // Update runs before the tweens
    EXPECT_NEAR(s->inLate.back(), 1.0f / 60, 1e-6);  // and a full frame was added
    // The first frame made the tween and the second gave it 1/60, so 29 more bring it to 30/60.
    E().AdvanceFrames(29);
    EXPECT_NEAR(s->inLate.back(), 0.5f, 1e-5);
}

TEST_F(TweenTest, LoopsRestartGoBackOrAccumulate) {
    struct Case {
        LoopType type;
        Ease ease;
        int frames;  // of two one-second loops from 0 to 10
        float expected;
        bool complete;
        int steps;
    };
    // At frame 90, half a loop into the second, Restart shows 5 again while Incremental adds to
    // the first loop's end: 10 + 5 = 15. At frame 120 the last loop counts as a step as well as
    // completing the tween, so steps is 2, and Yoyo ends back at 0.
    const Case cases[] = {
        {LoopType::Restart, Ease::Linear, 90, 5, false, 1},
        {LoopType::Restart, Ease::Linear, 120, 10, true, 2},
        {LoopType::Yoyo, Ease::Linear, 75, 7.5f, false, 1},
        {LoopType::Yoyo, Ease::Linear, 120, 0, true, 2},
        // The way back mirrors the curve: at 0.25 s back it shows the value of 0.75 s.
        {LoopType::Yoyo, Ease::InQuad, 75, 5.625f, false, 1},
        {LoopType::Incremental, Ease::Linear, 90, 15, false, 1},
        {LoopType::Incremental, Ease::Linear, 120, 20, true, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(static_cast<int>(c.type)) + " @" + std::to_string(c.frames));
        engine::Engine::Reset({});
        float x = 0;
        int steps = 0;
        bool complete = false;
        Move(x, 10, 1)
            ->SetEase(c.ease)
            ->SetLoops(2, c.type)
            ->OnStepComplete([&] { ++steps; })
            ->OnComplete([&] { complete = true; });
        E().AdvanceFrames(c.frames);
        EXPECT_NEAR(x, c.expected, 1e-4);
        EXPECT_EQ(complete, c.complete);
        EXPECT_EQ(steps, c.steps);
    }
}

TEST_F(TweenTest, EndlessLoopsNeverComplete) {
    float x = 0;
    int steps = 0;
    TweenPtr t = Move(x, 10, 1)->SetLoops(-1)->OnStepComplete([&] { ++steps; });
    // An endless tween has no total length and reports -1; passing false asks for the length of
    // one loop.
    EXPECT_EQ(t->Duration(), -1);
    EXPECT_EQ(t->Duration(false), 1);
    // 630 frames are 10.5 s: ten finished loops, each with its step callback, and half of the
    // eleventh. Elapsed counts all of it, while the percentage with false covers the current loop
    // only.
    E().AdvanceFrames(630);
    EXPECT_TRUE(t->IsPlaying());
    EXPECT_EQ(steps, 10);
    EXPECT_NEAR(x, 5, 1e-4);
    EXPECT_NEAR(t->ElapsedPercentage(false), 0.5f, 1e-4);
    EXPECT_NEAR(t->Elapsed(), 10.5f, 1e-4);
}

TEST_F(TweenTest, SequencePlacesAppendJoinAndInsertAndLoopsWithItsCallbacks) {
    float x = 0, y = 0, z = 0;
    Journal j;
    auto seq = Tweens::Sequence();
    // Join starts together with the tween appended before it, so y runs from 0 to 0.5 s. Insert
    // takes a time from the start of the sequence, so z runs from 0.25 to 0.75 s. The second
    // Append starts at 1 s, and the last callback falls at 2 s.
    seq->Append(Move(x, 10, 1))
        ->Join(Move(y, 1, 0.5f)->SetEase(Ease::InQuad))  // eases within its own slot
        ->Append(Move(x, 20, 1))                         // starts from where the first left x
        ->Insert(0.25f, Move(z, 4, 0.5f))
        ->InsertCallback(0, [&] { j.push_back("begin"); })
        ->InsertCallback(1.5f, [&] { j.push_back("mid"); })
        ->AppendCallback([&] { j.push_back("end"); })
        ->SetLoops(-1);
    EXPECT_EQ(seq->Duration(false), 2);
    // Four tweens and the sequence itself: nested tweens still count.
    EXPECT_EQ(Tweens::Count(), 5);

    struct Sample {
        int frame;
        float x, y, z;
    };
    // At frame 15, y is halfway through its half second, and 0.5 squared gives 0.25. Frame 120
    // shows the end of the pass, not the start of the next. Frame 150 is frame 30 of the second
    // pass and repeats its values, so the loop took x, y and z back to their starts.
    const Sample samples[] = {
        {15, 2.5f, 0.25f, 0}, {30, 5, 1, 2},  {60, 10, 1, 4},    {90, 15, 1, 4},
        {120, 20, 1, 4},      {150, 5, 1, 2}, {165, 7.5f, 1, 4}, {210, 15, 1, 4},
    };
    int frame = 0;
    for (const Sample& s : samples) {
        // The samples name absolute frames while AdvanceFrames takes a count, so each step is the
        // distance from the previous sample. The table must be in rising order.
        E().AdvanceFrames(s.frame - frame);
        frame = s.frame;
        EXPECT_NEAR(x, s.x, 1e-4) << "frame " << s.frame;
        EXPECT_NEAR(y, s.y, 1e-4) << "frame " << s.frame;
        EXPECT_NEAR(z, s.z, 1e-4) << "frame " << s.frame;
        if (s.frame == 120) {
            EXPECT_EQ(j, (Journal{"begin", "mid", "end"}));
        }
    }
    E().AdvanceFrames(480 - frame);  // the end of the fourth pass
    Journal expected;
    for (int pass = 0; pass < 4; ++pass) {
        expected.insert(expected.end(), {"begin", "mid", "end"});
    }
    // Frame 480 lies exactly on the boundary: the fourth end has run, but the fifth begin has not.
    EXPECT_EQ(j, expected);

    seq->Kill();
    EXPECT_EQ(Tweens::Count(), 0);  // its tweens go with it
    E().RunFrame();
    EXPECT_EQ(j, expected);
}

TEST_F(TweenTest, OneLongFrameRunsEveryCrossedPassAndCallbackInOrder) {
    engine::Engine::Reset({.frameSeconds = 5.0});
    float x = 0;
    int passes = 0;
    Journal j;
    auto seq = Tweens::Sequence();
    seq->InsertCallback(0, [&] { j.push_back("begin"); })
        ->Append(Move(x, 10, 1))
        ->InsertCallback(0.5f, [&] { j.push_back("mid"); })
        ->Append(Move(x, 20, 1))
        ->AppendCallback([&] { j.push_back("end"); })
        ->SetLoops(-1)
        ->OnStepComplete([&] { ++passes; });
    E().RunFrame();  // 5 s: two whole passes and half the third
    // The third pass begins at 4 s and passes its middle callback at 4.5 s; its end would come at
    // 6 s. One second into that pass, x is at the end of the first tween, 10.
    EXPECT_EQ(j, (Journal{"begin", "mid", "end", "begin", "mid", "end", "begin", "mid"}));
    EXPECT_EQ(passes, 2);
    EXPECT_NEAR(x, 10, 1e-4);
    E().RunFrame();  // 10 s: the end of the fifth pass
    // Ten seconds are exactly five passes, so the fifth end has run without a sixth begin, and x
    // stays at 20 instead of going back to its start.
    EXPECT_EQ(passes, 5);
    EXPECT_EQ(std::count(j.begin(), j.end(), "begin"), 5);
    EXPECT_EQ(std::count(j.begin(), j.end(), "mid"), 5);
    EXPECT_EQ(std::count(j.begin(), j.end(), "end"), 5);
    EXPECT_EQ(j.back(), "end");
    EXPECT_NEAR(x, 20, 1e-4);
}

TEST_F(TweenTest, YoyoSequenceRunsItsTweensBackwards) {
    float x = 0;
    int hits = 0;
    int done = 0;
    auto seq = Tweens::Sequence();
    seq->Append(Move(x, 10, 1))
        ->Append(Move(x, 20, 1))
        ->InsertCallback(0.5f, [&] { ++hits; })
        ->SetLoops(2, LoopType::Yoyo)
        ->OnComplete([&] { ++done; });
    struct Sample {
        int frame;
        float x;
        int hits;
    };
    // On the way back the position is 4 s less the time passed. Frame 215 is 3.583 s, so position
    // 0.417 s, where x is 50 / 12; the callback at 0.5 s was crossed a second time at frame 210.
    // Frames 180 and 181 check the change from the second tween back to the first.
    const Sample samples[] = {
        {30, 5, 1},           {90, 15, 1}, {150, 15, 1}, {180, 10, 1}, {181, 10 - 10.0f / 60, 1},
        {215, 50.0f / 12, 2}, {240, 0, 2}};
    int frame = 0;
    for (const Sample& s : samples) {
        E().AdvanceFrames(s.frame - frame);
        frame = s.frame;
        EXPECT_NEAR(x, s.x, 1e-4) << "frame " << s.frame;
        EXPECT_EQ(hits, s.hits) << "frame " << s.frame;
    }
    EXPECT_EQ(done, 1);
    EXPECT_FALSE(seq->IsActive());
}

TEST_F(TweenTest, PrependMovesEverythingLaterAndTheSequenceItselfIsLinear) {
    float x = 0, y = 0;
    auto seq = Tweens::Sequence();
    // Append puts x at 0 to 1 s. Prepend moves it to 0.5 to 1.5 s, and the interval moves both
    // tweens again, leaving y at 0.5 to 1 s and x at 1 to 2 s.
    seq->Append(Move(x, 10, 1)->SetEase(Ease::OutQuad))
        ->Prepend(Move(y, 1, 0.5f))
        ->PrependInterval(0.5f);
    EXPECT_EQ(seq->Duration(), 2);
    E().AdvanceFrames(15);
    EXPECT_EQ(y, 0);
    E().AdvanceFrames(30);  // 0.75 s: halfway through the prepended tween
    EXPECT_NEAR(y, 0.5f, 1e-4);
    EXPECT_EQ(x, 0);
    E().AdvanceFrames(45);  // 1.5 s: halfway through the appended one
    // OutQuad at its midpoint gives 0.75, so x is 7.5. An ease applied by the sequence on top of
    // it would change the times at which these midpoints fall.
    EXPECT_NEAR(x, 7.5f, 1e-4);
}

TEST_F(TweenTest, TweensInASequenceAreDrivenOnlyByIt) {
    float x = 0;
    TweenPtr inner = Move(x, 10, 1);
    auto seq = Tweens::Sequence()->Append(inner);
    seq->Pause();
    // The inner tween was playing by itself until it was appended; a paused sequence must now hold
    // it still.
    E().AdvanceFrames(30);
    EXPECT_EQ(x, 0);
    EXPECT_TRUE(inner->IsNested());
    seq->Play();
    E().AdvanceFrames(30);
    EXPECT_NEAR(x, 5, 1e-4);

    engine::LogCapture log;
    inner->Complete();  // refused: the sequence owns its timing
    EXPECT_NEAR(x, 5, 1e-4);
    seq->Append(Move(x, 0, 1));  // refused: already playing
    // The refused tween adds nothing, so the length is still that of inner alone.
    EXPECT_EQ(seq->Duration(), 1);
    auto other = Tweens::Sequence();
    other->Append(inner);  // refused: in a sequence already
    auto outer = Tweens::Sequence();
    outer->Append(other);
    other->Append(outer);  // refused: would contain itself
    EXPECT_EQ(other->Duration(), 0);
    // One line for each refusal: the Complete and three of the Appends. Putting other into outer
    // is allowed and logs nothing.
    EXPECT_EQ(log.Lines().size(), 4u);
}

TEST_F(TweenTest, CompleteAndKillKeepTheirPromises) {
    float x = 0;
    int completes = 0;
    int kills = 0;
    auto counted = [&](TweenPtr t) {
        return t->OnComplete([&] { ++completes; })->OnKill([&] { ++kills; });
    };
    // The counters are zeroed after the tweens are cleared, so a callback run by the clearing
    // could not carry a count into the next block.
    auto reset = [&] {
        Tweens::ResetForTests();
        x = 0;
        completes = kills = 0;
    };

    {
        SCOPED_TRACE("Complete jumps to the end and auto-kills");
        TweenPtr t = counted(Move(x, 10, 1));
        E().AdvanceFrames(12);
        // Called at 0.2 s. As auto-kill is left on, this one call runs OnComplete and then ends
        // the tween, which runs OnKill too.
        t->Complete();
        EXPECT_EQ(x, 10);
        EXPECT_EQ(completes, 1);
        EXPECT_EQ(kills, 1);
        EXPECT_FALSE(t->IsActive());
        EXPECT_EQ(Tweens::Count(), 0);
    }
    reset();
    {
        SCOPED_TRACE("without auto-kill it stays for a replay");
        TweenPtr t = counted(Move(x, 10, 1))->SetAutoKill(false);
        // No frame has run yet, so Complete has to read the start value before it writes the end.
        // Otherwise the Restart below would go back to 10 instead of 0.
        t->Complete();
        EXPECT_EQ(x, 10);
        EXPECT_TRUE(t->IsActive());
        EXPECT_TRUE(t->IsComplete());
        EXPECT_FALSE(t->IsPlaying());
        // A finished tween that is kept stays idle: further frames must not complete it again.
        E().AdvanceFrames(10);
        EXPECT_EQ(completes, 1);
        t->Restart();
        EXPECT_EQ(x, 0);
        E().AdvanceFrames(30);
        EXPECT_NEAR(x, 5, 1e-4);
    }
    reset();
    {
        SCOPED_TRACE("endless loops finish the current loop");
        TweenPtr t = counted(Move(x, 10, 1))->SetLoops(-1, LoopType::Yoyo);
        E().AdvanceFrames(75);  // on the way back
        EXPECT_NEAR(x, 7.5f, 1e-4);
        t->Complete();
        // The loop under way is a return one, so its end is the start value 0, not 10.
        EXPECT_EQ(x, 0);
        EXPECT_EQ(completes, 1);
        EXPECT_FALSE(t->IsActive());
    }
    reset();
    {
        SCOPED_TRACE("Kill leaves values, Kill(true) completes first");
        TweenPtr a = counted(Move(x, 10, 1));
        float y = 0;
        TweenPtr b = Move(y, 10, 1)->OnComplete([&] { ++completes; });
        E().AdvanceFrames(30);
        a->Kill();
        EXPECT_NEAR(x, 5, 1e-4);
        EXPECT_EQ(completes, 0);
        EXPECT_EQ(kills, 1);
        // Passing true jumps to the end and runs OnComplete before the tween goes. b has no
        // OnKill, so kills would not count it.
        b->Kill(true);
        EXPECT_EQ(y, 10);
        EXPECT_EQ(completes, 1);
        // Another second would carry x to 10 if the killed tween were still driven.
        E().AdvanceFrames(60);
        EXPECT_NEAR(x, 5, 1e-4);
        EXPECT_EQ(completes, 1);
    }
    reset();
    {
        SCOPED_TRACE("killed from its own callbacks");
        TweenPtr t = counted(Move(x, 10, 1))->SetAutoKill(false);
        // This replaces the callback set by counted and does not add to it: with both running,
        // completes would reach 2. Capturing t by reference keeps the tween from owning itself
        // through its callback.
        t->OnComplete([&] {
            ++completes;
            t->Kill();
        });
        float y = 0;
        TweenPtr u = Move(y, 10, 1);
        u->OnUpdate([&] {
            if (y >= 2) {
                u->Kill();
            }
        });
        E().AdvanceFrames(70);
        EXPECT_EQ(completes, 1);
        EXPECT_EQ(kills, 1);
        EXPECT_FALSE(t->IsActive());
        // At frame 12, y is about 2. If rounding leaves it just below, the kill comes a frame
        // later at about 2.17, which the tolerance of 0.2 allows.
        EXPECT_NEAR(y, 2, 0.2f);  // stopped at the frame it killed itself
        EXPECT_EQ(Tweens::Count(), 0);
    }
}

TEST_F(TweenTest, CallbacksMayMakeAndKillOtherTweens) {
    float x = 0, y = 0, z = 0;
    TweenPtr follow;
    TweenPtr victim = Move(z, 10, 2);
    // Completes on frame 30, so both the new tween and the kill happen while the engine is going
    // through its tweens.
    Move(x, 1, 0.5f)->OnComplete([&] {
        follow = Move(y, 10, 1);  // starts on the next frame
        victim->Kill();
    });
    E().AdvanceFrames(30);
    ASSERT_TRUE(follow);
    EXPECT_EQ(y, 0);
    EXPECT_FALSE(victim->IsActive());
    // Noted here instead of worked out, because whether victim still moved in the frame of its
    // kill depends on the order in which the tweens run.
    const float zAtKill = z;
    E().AdvanceFrames(30);
    EXPECT_NEAR(y, 5, 1e-4);
    EXPECT_EQ(z, zAtKill);

    // Killing everything from inside a frame's callbacks.
    Move(x, 0, 1)->OnUpdate([] { Tweens::KillAll(); });
    // The tween that calls KillAll is itself among those killed, from within its own update. The
    // further frame below shows that the engine can go on with an empty list.
    E().RunFrame();
    EXPECT_EQ(Tweens::Count(), 0);
    E().RunFrame();
}

TEST_F(TweenTest, ADestroyedTargetEndsItsTweensWithoutCallbacks) {
    GameObject* hero = GameObject::Create("Hero");
    auto* label = hero->AddComponent<engine::Text>();
    GameObject* other = GameObject::Create("Other");
    int callbacks = 0;
    auto count = [&] { ++callbacks; };
    // A tween on an object and one on its component have different targets, so each can end
    // without the other. OnKill is counted as well, since destruction must not run even that.
    engine::DOLocalMove(hero, {100, 0}, 1)->OnComplete(count)->OnKill(count);
    engine::DOFade(label, 0, 1)->OnComplete(count)->OnKill(count);
    engine::DOScale(other, 2, 1);
    E().AdvanceFrames(30);

    GameObject::Destroy(label);
    E().RunFrame();
    // The fade ended with the label; the move of hero and the scaling of other remain.
    EXPECT_EQ(Tweens::Count(), 2);  // the object's own tween lives on
    GameObject::Destroy(hero);
    // Together with the 31 frames before, this is past the one second that the scaling of other
    // needs.
    E().AdvanceFrames(40);
    EXPECT_EQ(callbacks, 0);
    EXPECT_EQ(Tweens::Count(), 0);  // the other object's tween completed
    EXPECT_FLOAT_EQ(other->transform.localScale.x, 2);
}

TEST_F(TweenTest, KillByTargetTakesTheObjectsAndItsComponentsTweens) {
    GameObject* hero = GameObject::Create("Hero");
    auto* rect = hero->AddComponent<engine::RectTransform>();
    GameObject* other = GameObject::Create("Other");
    engine::DOLocalMove(hero, {1, 1}, 1);
    engine::DOAnchorPos(rect, {5, 5}, 1);
    engine::DOLocalMove(other, {1, 1}, 1);
    // The result counts the object's own tween and the one on its RectTransform. Because of true
    // both are completed first, which is why the anchored position is at its end value.
    EXPECT_EQ(Tweens::Kill(hero, true), 2);
    EXPECT_EQ(rect->anchoredPosition, (Vec2{5, 5}));
    EXPECT_EQ(Tweens::Count(), 1);
}

TEST_F(TweenTest, PathKeepsAnEvenSpeedAlongItsLength) {
    Vec3 p{0, 0, 0};
    auto get = [&] { return p; };
    auto set = [&](Vec3 v) { p = v; };
    // An L: 30 along x, then 10 up y. Half the time is half of 40, not the corner.
    Tweens::Path(get, set, {{30, 0, 0}, {30, 10, 0}}, 1)->SetEase(Ease::Linear);
    struct Sample {
        int frame;
        Vec3 at;
    };
    // Frame 45 is three quarters of 40, which is 30 and so the corner. Frame 54 is 36 along the
    // path: 30 on the first leg and 6 on the second. The path begins at the current p, which is
    // not listed among the waypoints.
    const Sample samples[] = {{30, {20, 0, 0}}, {45, {30, 0, 0}}, {54, {30, 6, 0}}};
    int frame = 0;
    for (const Sample& s : samples) {
        E().AdvanceFrames(s.frame - frame);
        frame = s.frame;
        EXPECT_NEAR(p.x, s.at.x, 1e-3) << "frame " << s.frame;
        EXPECT_NEAR(p.y, s.at.y, 1e-3) << "frame " << s.frame;
    }
    E().AdvanceFrames(60 - frame);
    EXPECT_EQ(p, (Vec3{30, 10, 0}));
}

TEST_F(TweenTest, CurvedPathPassesItsWaypointsAtAnEvenPace) {
    Vec3 p{0, 0, 0};
    Tweens::Path([&] { return p; }, [&](Vec3 v) { p = v; }, {{30, 0, 0}, {30, 30, 0}}, 1,
                 engine::PathType::CatmullRom)
        ->SetEase(Ease::Linear);
    // The start is recorded too, so sixty frames give sixty steps between neighbouring points.
    std::vector<Vec3> trail{p};
    for (int i = 0; i < 60; ++i) {
        E().RunFrame();
        trail.push_back(p);
    }
    EXPECT_EQ(p, (Vec3{30, 30, 0}));
    float nearest = 1e9f;
    std::vector<float> steps;
    for (size_t i = 1; i < trail.size(); ++i) {
        // The distance to the corner waypoint at (30, 0). The curve is at least 60 long and has 60
        // steps, so no sample need hit the corner exactly; the check allows one unit.
        nearest = std::min(nearest, std::hypot(trail[i].x - 30, trail[i].y));
        steps.push_back(std::hypot(trail[i].x - trail[i - 1].x, trail[i].y - trail[i - 1].y));
    }
    EXPECT_LT(nearest, 1.0f);  // through the corner waypoint
    const auto [lo, hi] = std::minmax_element(steps.begin(), steps.end());
    // An even pace is judged by the ratio of the longest step to the shortest. Moving evenly in
    // the curve's own parameter, not along its length, could make steps differ by more.
    EXPECT_LT(*hi / *lo, 1.1f);
}

TEST_F(TweenTest, ShortcutsMoveTheRealFields) {
    GameObject* o = GameObject::Create("Card");
    auto* rect = o->AddComponent<engine::RectTransform>();
    auto* text = o->AddComponent<engine::Text>();
    auto* group = o->AddComponent<engine::CanvasGroup>();
    GameObject* pic = GameObject::Create("Picture", o);
    auto* image = pic->AddComponent<engine::Image>();
    text->color = {1, 0.5f, 0.25f, 1};
    image->fillAmount = 0;
    rect->sizeDelta = {100, 100};

    const std::vector<TweenPtr> tweens = {
        engine::DOFade(text, 0, 1),
        engine::DOFade(group, 0.5f, 1),
        engine::DOColor(image, {0, 0, 1, 1}, 1),
        engine::DOAnchorPos(rect, {100, -50}, 1),
        engine::DOSizeDelta(rect, {200, 300}, 1),
        engine::DOLocalMove(pic, {10, 20}, 1),
        engine::DOScale(o, 2, 1),
        engine::DOLocalRotate(o, 90, 1),
        engine::DOFloat(image, "_Trim", 1, 1),
        engine::DOFillAmount(image, 1, 1),
    };
    for (const TweenPtr& t : tweens) {
        // Without auto-kill the tweens stay listed after they complete, so the count below can
        // still find them and the destruction has something to end.
        t->SetEase(Ease::Linear)->SetAutoKill(false);
    }
    E().AdvanceFrames(30);
    EXPECT_NEAR(text->color.a, 0.5f, 1e-4);
    EXPECT_EQ(text->color.g, 0.5f);  // the fade leaves the colour alone
    EXPECT_NEAR(group->alpha, 0.75f, 1e-4);
    EXPECT_NEAR(image->color.r, 0.5f, 1e-4);
    // Blue starts and ends at 1 while red goes from 1 to 0, so only red shows a change at the
    // middle.
    EXPECT_NEAR(image->color.b, 1, 1e-4);
    EXPECT_NEAR(rect->anchoredPosition.x, 50, 1e-3);
    EXPECT_NEAR(rect->anchoredPosition.y, -25, 1e-3);
    EXPECT_NEAR(rect->sizeDelta.y, 200, 1e-3);
    EXPECT_NEAR(pic->transform.localPosition.y, 10, 1e-3);
    EXPECT_NEAR(o->transform.localScale.x, 1.5f, 1e-4);
    EXPECT_NEAR(o->transform.localRotation, 45, 1e-3);
    EXPECT_NEAR(image->material().GetFloat("_Trim"), 0.5f, 1e-4);
    EXPECT_NEAR(image->fillAmount, 0.5f, 1e-4);

    E().AdvanceFrames(30);
    EXPECT_EQ(text->color.a, 0);
    EXPECT_EQ(rect->anchoredPosition, (Vec2{100, -50}));
    EXPECT_EQ(image->material().GetFloat("_Trim"), 1);
    EXPECT_EQ(o->transform.localScale, (Vec2{2, 2}));

    // Every shortcut targets what it animates.
    EXPECT_EQ(Tweens::Count(), static_cast<int>(tweens.size()));
    // The picture is a child of the card and is destroyed with it, so the tweens on the picture
    // and its image end as well.
    GameObject::Destroy(o);
    E().RunFrame();
    EXPECT_EQ(Tweens::Count(), 0);
}

TEST_F(TweenTest, AShortcutWithoutATargetLogsAndGivesADeadTween) {
    engine::LogCapture log;
    // The cast picks the overload: DOFade also takes a CanvasGroup, so a bare nullptr would not
    // say which is meant.
    TweenPtr t = engine::DOFade(static_cast<engine::Graphic*>(nullptr), 0, 1);
    // The shortcut still returns a tween object, so callers may chain setters on it without
    // checking; the chain below must have no effect.
    ASSERT_TRUE(t);
    t->SetEase(Ease::OutBack)->OnComplete([] { FAIL(); });
    EXPECT_FALSE(t->IsActive());
    EXPECT_TRUE(log.Contains("DOFade"));
    E().AdvanceFrames(70);
    EXPECT_EQ(Tweens::Count(), 0);
}

TEST_F(TweenTest, PauseGotoRestartAndTheElapsedTime) {
    float x = 0;
    int completes = 0;
    TweenPtr t = Move(x, 10, 1)->SetLoops(2)->SetAutoKill(false)->OnComplete([&] { ++completes; });
    E().AdvanceFrames(30);
    EXPECT_EQ(t->Duration(), 2);
    EXPECT_NEAR(t->Elapsed(), 0.5f, 1e-4);
    // 0.5 s of a total of 2 s, as the default covers both loops.
    EXPECT_NEAR(t->ElapsedPercentage(), 0.25f, 1e-4);

    t->Pause();
    EXPECT_FALSE(t->IsPlaying());
    E().AdvanceFrames(30);
    EXPECT_NEAR(x, 5, 1e-4);

    // Goto writes the value at once even while paused, and leaves the tween paused unless its
    // second argument is true.
    t->Goto(1.5f);
    EXPECT_NEAR(x, 5, 1e-4);  // halfway through the second loop
    EXPECT_NEAR(t->Elapsed(false), 0.5f, 1e-4);
    EXPECT_NEAR(t->Elapsed(), 1.5f, 1e-4);
    EXPECT_FALSE(t->IsPlaying());

    t->Goto(0.25f, true);
    EXPECT_NEAR(x, 2.5f, 1e-4);
    // From 0.25 s, 15 frames lead to 0.5 s, which shows that the jump also resumed play.
    E().AdvanceFrames(15);
    EXPECT_NEAR(x, 5, 1e-4);
    t->TogglePause();
    E().AdvanceFrames(15);
    EXPECT_NEAR(x, 5, 1e-4);

    t->Restart();
    EXPECT_EQ(x, 0);
    E().AdvanceFrames(30);
    EXPECT_NEAR(x, 5, 1e-4);

    // 5 s lies beyond the total of 2 s, so the tween stops at its end and completes once. It stays
    // active because auto-kill is off.
    t->Goto(5);
    EXPECT_EQ(x, 10);
    EXPECT_TRUE(t->IsComplete());
    EXPECT_EQ(completes, 1);
    EXPECT_TRUE(t->IsActive());
}

TEST_F(TweenTest, ANewEngineStartsWithoutTheOldTweensAndStillRunsNewOnes) {
    float old = 0;
    Move(old, 10, 1);
    E().AdvanceFrames(6);
    engine::Engine::Reset({});
    EXPECT_EQ(Tweens::Count(), 0);
    float x = 0;
    Move(x, 10, 1);
    E().AdvanceFrames(30);
    EXPECT_NEAR(x, 5, 1e-4);
    // Six frames took old to 10 * 6 / 60 = 1. The 30 frames of the new engine must not move it,
    // although the float is still there to be written.
    EXPECT_NEAR(old, 1, 1e-4);
}
