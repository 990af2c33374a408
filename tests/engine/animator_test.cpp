/*
 * Checks how an animator moves through the states of its controller and what it writes to the
 * objects it drives. A test attaches a controller, from a resource or from inline JSON, then sets
 * parameters or calls Play, runs frames through the engine fixture and reads back the state info,
 * the driven properties, the events or the log. Setting a parameter doesn't change the state by
 * itself; the transition is taken in a later frame. The expected numbers count a frame as 1/60 s,
 * and a frame that takes a transition also advances the state it enters.
 */
#include "engine/animator.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "engine/graphics.h"
#include "engine/log.h"
#include "engine/templates.h"
#include "engine/ui.h"
#include "engine_fixture.h"

using engine::Animator;
using engine::AnimatorController;
using engine::GameObject;
using engine::LogCapture;
using engine::LogLevel;

namespace {

// Stands in for the rigged-character runtime: takes "param:" names only.
class RigStub : public engine::Component, public engine::AnimatedProperties {
  public:
    std::string_view Kind() const override { return "RigStub"; }
    // The return value tells the caller whether the property was taken; names without the prefix
    // are refused and leave nothing in the map.
    bool SetAnimatedFloat(std::string_view property, float value) override {
        if (!property.starts_with("param:")) {
            return false;
        }
        // The key keeps its prefix, so a test looks up the full name, as in "param:ParamAngleX".
        values[std::string(property)] = value;
        return true;
    }
    std::map<std::string, float> values;
};

// The object is handed out only when the caller asks for it, for tests that read its transform,
// give it children or destroy it.
Animator* MakeAnimator(const char* controller, GameObject** objectOut = nullptr) {
    GameObject* o = GameObject::Create("Pim");
    auto* animator = o->AddComponent<Animator>();
    // The result is not checked here, so a path that fails to load still gives back an animator.
    // The test for unusable controllers depends on that.
    animator->SetController(controller);
    if (objectOut) {
        *objectOut = o;
    }
    return animator;
}

// Gives the name without its layer. During a cross-fade this is still the state being left.
std::string Current(const Animator& a, int layer = 0) {
    return a.GetCurrentAnimatorStateInfo(layer).name;
}

// Time in units of the clip's length, not wrapped at the end of a pass: 1.5 is halfway through the
// second pass.
float Normalized(const Animator& a, int layer = 0) {
    return a.GetCurrentAnimatorStateInfo(layer).normalizedTime;
}

// Counts log lines, not occurrences: a line holding the text twice adds one.
size_t CountContaining(const LogCapture& log, std::string_view text) {
    size_t n = 0;
    for (const auto& line : log.Lines()) {
        n += line.message.find(text) != std::string::npos ? 1 : 0;
    }
    return n;
}

}  // namespace

TEST_F(EngineTest, AnimatorTimeFollowsFramesAnimatorSpeedAndStateSpeed) {
    struct Case {
        const char* state;
        float speed;
        int frames;
        float normalized;
        float x;  // Idle's position.x, sampled within the current pass
    };
    // The expected time is frames / 60 * animator speed * state speed / clip length. Ninety frames
    // of Idle give 1.5, and x is sampled at 0.5 of the pass, hence 5. At exactly 1.0 the sample is
    // the end of the clip, 10, and not the start of the next pass. For Hurt, 10 / 60 * 2 / 0.5 is
    // about 0.67.
    const Case cases[] = {
        {"Idle", 1, 30, 0.5f, 5},
        {"Idle", 1, 90, 1.5f, 5},
        {"Idle", 2, 30, 1.0f, 10},
        {"Idle", 0.5f, 30, 0.25f, 2.5f},
        {"Hurt", 1, 10, 10 / 60.0f * 2 / 0.5f, 0},  // state speed 2, 0.5 s clip
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.state) + " x" + std::to_string(c.speed) + " " +
                     std::to_string(c.frames));
        GameObject* o = nullptr;
        Animator* a = MakeAnimator("Animators/Pim", &o);
        a->speed = c.speed;
        // Play itself uses up no time, so the first frame after it counts in full.
        ASSERT_TRUE(a->Play(c.state));
        E().AdvanceFrames(c.frames);
        EXPECT_EQ(Current(*a), c.state);
        EXPECT_NEAR(Normalized(*a), c.normalized, 1e-4);
        EXPECT_NEAR(o->transform.localPosition.x, c.x, 1e-3);
        // Each case starts from a fresh object, and the old one is removed so it doesn't keep
        // animating beside the next.
        GameObject::Destroy(o);
    }
}

TEST_F(EngineTest, AnimatorTriggerPlaysLevelUpOnceAndExitTimeReturnsToIdle) {
    GameObject* o = nullptr;
    Animator* a = MakeAnimator("Animators/Pim", &o);
    E().AdvanceFrames(5);
    a->SetTrigger("LevelUp");
    E().RunFrame();
    EXPECT_EQ(Current(*a), "LevelUp");
    EXPECT_FALSE(a->GetBool("LevelUp"));  // consumed by the transition
    // The frame that takes the transition already moves LevelUp on by a whole frame: 1/60 s of a
    // 0.5 s clip is about 0.033.
    EXPECT_NEAR(Normalized(*a), 1 / 60.0f / 0.5f, 1e-4);

    // The 0.5 s clip ends on frame 30; its exit-time transition fires on the next check.
    E().AdvanceFrames(29);
    // One frame and then 29 make 30, exactly the clip's 0.5 s. Transitions are checked before time
    // moves on, so the end reached in this frame is not noticed until the next.
    EXPECT_EQ(Current(*a), "LevelUp");
    EXPECT_NEAR(o->transform.localScale.x, 2, 1e-3);
    E().RunFrame();
    EXPECT_EQ(Current(*a), "Idle");
    // Write defaults: the scale LevelUp drove goes back to what it was.
    EXPECT_FLOAT_EQ(o->transform.localScale.x, 1);

    E().AdvanceFrames(30);
    EXPECT_EQ(Current(*a), "Idle");  // a second pass needs a second trigger
    a->SetTrigger("LevelUp");
    E().RunFrame();
    EXPECT_EQ(Current(*a), "LevelUp");

    // A trigger no transition of the current state uses waits for one.
    a->SetTrigger("LevelUp");
    // One frame of LevelUp has been played. After 29 more it ends, the 30th goes to Idle, and the
    // 31st uses the waiting trigger to enter LevelUp again, with one frame played.
    E().AdvanceFrames(31);
    EXPECT_EQ(Current(*a), "LevelUp");
    EXPECT_LT(Normalized(*a), 0.1f);

    // ...unless reset first.
    a->SetTrigger("LevelUp");
    a->ResetTrigger("LevelUp");
    // LevelUp ends after 29 of these frames and Idle follows on the 30th. Had the trigger
    // survived, a new LevelUp would have begun on the 31st and still be playing at the 40th, so
    // the check below tells the two apart.
    E().AdvanceFrames(40);
    EXPECT_EQ(Current(*a), "Idle");
}

TEST_F(EngineTest, AnimatorConditionModes) {
    // One row is one parameter, one condition and one call that changes the parameter; fires says
    // whether the transition must follow.
    struct Case {
        const char* type;
        nlohmann::json defaultValue;
        const char* mode;
        double value;
        std::function<void(Animator&)> set;
        bool fires;
    };
    // Modes are tested on both sides of their limit. Greater and less are strict: 2 against 2 and
    // 0.5 against 0.5 both hold the state. Rows with an empty setter show that the starting value
    // alone doesn't fire.
    const Case cases[] = {
        {"bool", false, "if", 0, [](Animator& a) { a.SetBool("P", true); }, true},
        {"bool", false, "if", 0, [](Animator&) {}, false},
        {"bool", true, "ifnot", 0, [](Animator& a) { a.SetBool("P", false); }, true},
        {"bool", true, "ifnot", 0, [](Animator&) {}, false},
        {"int", 0, "equals", 3, [](Animator& a) { a.SetInteger("P", 3); }, true},
        {"int", 0, "equals", 3, [](Animator& a) { a.SetInteger("P", 4); }, false},
        {"int", 3, "notequal", 3, [](Animator& a) { a.SetInteger("P", 4); }, true},
        {"int", 3, "notequal", 3, [](Animator&) {}, false},
        {"int", 0, "greater", 2, [](Animator& a) { a.SetInteger("P", 3); }, true},
        {"int", 0, "greater", 2, [](Animator& a) { a.SetInteger("P", 2); }, false},
        {"int", 5, "less", 2, [](Animator& a) { a.SetInteger("P", 1); }, true},
        {"int", 5, "less", 2, [](Animator& a) { a.SetInteger("P", 2); }, false},
        {"float", 0, "greater", 0.5, [](Animator& a) { a.SetFloat("P", 0.6f); }, true},
        {"float", 0, "greater", 0.5, [](Animator& a) { a.SetFloat("P", 0.5f); }, false},
        {"float", 1, "less", 0.5, [](Animator& a) { a.SetFloat("P", 0.4f); }, true},
        {"float", 1, "less", 0.5, [](Animator& a) { a.SetFloat("P", 0.5f); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.mode + " " + std::to_string(c.value) +
                     (c.fires ? " fires" : " holds"));
        // Two states without clips and one transition without an exit time, so the condition alone
        // decides. The depth of the braces matters: the JSON library turns a list of pairs that
        // begin with a string into an object, and other lists into arrays.
        const nlohmann::json json = {
            {"parameters", {{{"name", "P"}, {"type", c.type}, {"default", c.defaultValue}}}},
            {"layers",
             {{{"name", "Base Layer"},
               {"states", {{{"name", "From"}}, {{"name", "To"}}}},
               {"transitions",
                {{{"from", "From"},
                  {"to", "To"},
                  {"conditions", {{{"param", "P"}, {"mode", c.mode}, {"value", c.value}}}}}}}}}}};
        auto controller = AnimatorController::FromJson(json, "inline");
        ASSERT_TRUE(controller) << controller.error().message;
        GameObject* o = GameObject::Create("Pim");
        auto* a = o->AddComponent<Animator>();
        a->SetController(controller.value());
        E().RunFrame();
        // If the state had already changed here, the check after the setter would prove nothing,
        // so the case stops.
        ASSERT_EQ(Current(*a), "From");  // the defaults alone never pass
        c.set(*a);
        E().RunFrame();
        EXPECT_EQ(Current(*a), c.fires ? "To" : "From");
        GameObject::Destroy(o);
    }
}

TEST_F(EngineTest, AnimatorExitTimeOnALoopFiresOnlyWhereEachPassCrossesIt) {
    Animator* a = MakeAnimator("Animators/Pim");
    a->SetBool("Walking", true);
    E().RunFrame();
    ASSERT_EQ(Current(*a), "Walk");
    // The frame that entered Walk counts too: 72 frames are 1.2 s, and the time of 1.2 shows that
    // a pass takes one second.
    E().AdvanceFrames(71);  // normalized 1.2: past this pass's 0.9
    ASSERT_NEAR(Normalized(*a), 1.2f, 1e-4);

    // The condition now holds, but the exit time of 0.9 in this pass is already behind.
    a->SetBool("Walking", false);
    float lastWalkTime = 0;
    // The limit of 120 frames ends the loop if Walk is never left; the check for Idle then fails
    // instead of the test hanging.
    for (int i = 0; i < 120 && Current(*a) == "Walk"; ++i) {
        // Read before the frame runs, so after the loop it holds the last time seen while Walk was
        // still current. The tolerance below is one and a half frames.
        lastWalkTime = Normalized(*a);
        E().RunFrame();
    }
    EXPECT_EQ(Current(*a), "Idle");
    // It waited for the next pass's 0.9 instead of leaving at once.
    EXPECT_NEAR(lastWalkTime, 1.9f, 1.5f / 60);
}

TEST_F(EngineTest, AnimatorAnyStateTransitionsComeFirstAndDoNotRestartThemselves) {
    Animator* a = MakeAnimator("Animators/Pim");
    a->SetBool("Walking", true);
    E().RunFrame();
    ASSERT_EQ(Current(*a), "Walk");

    a->SetTrigger("Hurt");
    E().RunFrame();
    EXPECT_EQ(Current(*a), "Hurt");

    // Hurt does not re-enter itself: the trigger stays set while Hurt plays on.
    a->SetTrigger("Hurt");
    E().AdvanceFrames(10);
    EXPECT_EQ(Current(*a), "Hurt");
    // Eleven frames at state speed 2 through a 0.5 s clip give about 0.73. A restart by the second
    // trigger would show a far smaller time.
    EXPECT_NEAR(Normalized(*a), 11 / 60.0f * 2 / 0.5f, 1e-4);
    EXPECT_TRUE(a->GetBool("Hurt"));
    // Hurt ends on frame 15, is back in Idle on 16 and, with the trigger
    // still waiting, in Hurt again from frame 17.
    E().AdvanceFrames(10);
    EXPECT_EQ(Current(*a), "Hurt");
    // Hurt lasts 0.25 s, or 15 frames. Of the 21 frames since it was first entered, 17 to 21
    // belong to the second run, hence 5 of 15. Walking is still true in Idle, yet the Any-state
    // transition is taken before the one to Walk.
    EXPECT_NEAR(Normalized(*a), 5 / 15.0f, 1e-4);
    EXPECT_FALSE(a->GetBool("Hurt"));

    // From Idle both triggers match; the Any-state one wins and the other waits.
    a->SetBool("Walking", false);
    // Hurt needs 10 more frames to end and is left on the 11th, so the rest are spent in Idle.
    // Walking had to be cleared first, or Idle would have moved on to Walk.
    E().AdvanceFrames(20);
    ASSERT_EQ(Current(*a), "Idle");
    a->SetTrigger("LevelUp");
    a->SetTrigger("Hurt");
    E().RunFrame();
    EXPECT_EQ(Current(*a), "Hurt");
    // A trigger is used up only by the transition that is taken, so the losing one stays set.
    EXPECT_TRUE(a->GetBool("LevelUp"));
}

TEST_F(EngineTest, AnimatorCrossFadeBlendsTheTwoStatesByProgress) {
    GameObject* o = nullptr;
    Animator* a = MakeAnimator("Animators/Fade", &o);
    E().RunFrame();
    EXPECT_FALSE(a->IsInTransition(0));
    // Outside a fade there is no next state, and the info comes back with an empty name.
    EXPECT_EQ(a->GetNextAnimatorStateInfo(0).fullName, "");

    a->SetTrigger("Go");
    // The frame that starts the fade counts as its first, so 15 of 30 frames are done and the
    // blend weight is 0.5.
    E().AdvanceFrames(15);  // a quarter second into a half-second fade
    EXPECT_TRUE(a->IsInTransition(0));
    EXPECT_EQ(Current(*a), "Left");
    const auto next = a->GetNextAnimatorStateInfo(0);
    EXPECT_EQ(next.fullName, "Base Layer.Right");
    // The incoming state runs on its own clock from the start of the fade: 15 frames are 0.25 s.
    EXPECT_NEAR(next.normalizedTime, 0.25f, 1e-4);
    EXPECT_NEAR(o->transform.localPosition.x, 50, 1e-3);
    // Only Right drives the scale: it fades in from the object's own 1.
    EXPECT_NEAR(o->transform.localScale.x, 2, 1e-3);

    E().AdvanceFrames(15);
    // On the 30th frame the fade is complete, and Right becomes the current state within that same
    // frame.
    EXPECT_FALSE(a->IsInTransition(0));
    EXPECT_EQ(Current(*a), "Right");
    EXPECT_NEAR(Normalized(*a), 0.5f, 1e-4);  // it kept its time from the fade
    EXPECT_NEAR(o->transform.localPosition.x, 100, 1e-3);
    EXPECT_NEAR(o->transform.localScale.x, 3, 1e-3);
}

TEST_F(EngineTest, AnimatorWeightedLayerBlendsOverTheLayersBelow) {
    GameObject* o = nullptr;
    Animator* a = MakeAnimator("Animators/Layers", &o);
    E().RunFrame();
    EXPECT_NEAR(o->transform.localPosition.x, 20, 1e-4);  // 10 + (30 - 10) * 0.5
    EXPECT_NEAR(o->transform.localScale.y, 2, 1e-4);      // from the object's own 1

    // At weight 0 the upper layer adds nothing: x falls back to the 10 from below, and scale y
    // returns to the object's own 1 instead of keeping the last blended value.
    a->SetLayerWeight(1, 0);
    E().RunFrame();
    EXPECT_NEAR(o->transform.localPosition.x, 10, 1e-4);
    EXPECT_NEAR(o->transform.localScale.y, 1, 1e-4);

    // At full weight the upper layer replaces what lies below: 10 + (30 - 10) * 1 = 30, and 1 + (3
    // - 1) * 1 = 3 for the scale.
    a->SetLayerWeight(a->GetLayerIndex("Overlay"), 1);
    E().RunFrame();
    EXPECT_NEAR(o->transform.localPosition.x, 30, 1e-4);
    EXPECT_NEAR(o->transform.localScale.y, 3, 1e-4);
}

TEST_F(EngineTest, AnimatorCurvesDriveTransformsGraphicsRectsActivityAndCustomProperties) {
    // The whole tree is built before the controller is attached, so the children that the curves
    // address by path are there from the first frame.
    GameObject* root = GameObject::Create("Pim");
    GameObject* body = GameObject::Create("Body", root);
    auto* face = GameObject::Create("Face", body)->AddComponent<engine::Image>();
    GameObject* panel = GameObject::Create("Panel", root);
    auto* panelRect = panel->AddComponent<engine::RectTransform>();
    auto* panelImage = panel->AddComponent<engine::Image>();
    // Panel carries both a picture and a group, so the test can tell which of the two an alpha
    // curve reaches.
    auto* group = panel->AddComponent<engine::CanvasGroup>();
    GameObject* badge = GameObject::Create("Badge", root);
    auto* rig = GameObject::Create("Rig", root)->AddComponent<RigStub>();

    // The capture starts before the controller is set, so notes about curves without a target
    // can't slip past it.
    LogCapture log;
    auto* a = root->AddComponent<Animator>();
    ASSERT_TRUE(a->SetController("Animators/Props"));
    E().RunFrame();
    EXPECT_FALSE(badge->ActiveSelf());  // stepped: off until its key at 0.25
    EXPECT_FLOAT_EQ(body->transform.localScale.y, 1);

    E().AdvanceFrames(29);  // t = 0.5 of a 1 s clip
    EXPECT_NEAR(root->transform.localPosition.y, 50, 1e-3);
    EXPECT_NEAR(body->transform.localScale.x, 2, 1e-3);  // keys given out of order
    EXPECT_FLOAT_EQ(body->transform.localScale.y, 5);
    EXPECT_NEAR(body->transform.localRotation, 45, 1e-3);
    EXPECT_NEAR(face->color.a, 0.5f, 1e-3);
    // A group fades the panel; the panel's own picture keeps its colour.
    EXPECT_NEAR(group->alpha, 0.5f, 1e-3);
    EXPECT_FLOAT_EQ(panelImage->color.a, 1);
    EXPECT_NEAR(panelRect->anchoredPosition.x, -100, 1e-3);
    EXPECT_TRUE(badge->ActiveSelf());
    // The value arrives through the stub's own setter, not through a built-in property.
    EXPECT_NEAR(rig->values["param:ParamAngleX"], 15, 1e-3);

    E().AdvanceFrames(60);  // past the end: the last keys hold
    EXPECT_NEAR(root->transform.localPosition.y, 100, 1e-3);
    EXPECT_NEAR(group->alpha, 0, 1e-3);
    // Time keeps counting past 1 although the sampled values no longer change.
    EXPECT_GT(Normalized(*a), 1.0f);

    // What nothing can take is noted once, at debug level, not every frame.
    EXPECT_EQ(CountContaining(log, "'Missing/Child'"), 1u);
    EXPECT_EQ(CountContaining(log, "'part:Hair.opacity'"), 1u);
    // No captured line may be more severe than debug, so a curve without a target is neither a
    // warning nor an error. By now 90 frames have run, enough to show a note repeated per frame.
    for (const auto& line : log.Lines()) {
        EXPECT_EQ(line.level, LogLevel::Debug) << line.message;
    }
}

TEST_F(EngineTest, AnimatorClipEventsFireOncePerPassCrossed) {
    GameObject* o = nullptr;
    Animator* a = MakeAnimator("Animators/Pim", &o);
    // Gives the loading clip, which fades this child's picture, something to drive.
    GameObject::Create("Loading", o)->AddComponent<engine::Image>();
    std::vector<std::string> events;
    // The callback holds a reference to the local list, so no further frames may run on this
    // animator once the list is gone.
    a->OnEvent([&events](const std::string& name) { events.push_back(name); });

    // 29 frames are about 0.483 s, just short of the event at 0.5; two more bring it to about
    // 0.517.
    E().AdvanceFrames(29);
    EXPECT_TRUE(events.empty());
    E().AdvanceFrames(2);
    EXPECT_EQ(events, std::vector<std::string>{"blink"});
    E().AdvanceFrames(110);  // 2.35 s: Idle crossed 0.5 and 1.5
    EXPECT_EQ(events, (std::vector<std::string>{"blink", "blink"}));

    // A non-looping clip's event fires when reached and never again.
    events.clear();
    ASSERT_TRUE(a->Play("LoadingOut"));
    // Two seconds are four times the length of this clip, so an event that repeated would show.
    // Idle goes on blinking in the other layer meanwhile, which is why one name is counted instead
    // of comparing the whole list.
    E().AdvanceFrames(120);
    EXPECT_EQ(std::count(events.begin(), events.end(), "loading.done"), 1);

    // A frame long enough to span several passes reports each one.
    events.clear();
    // Idle stands at 4.35 s after 261 frames. A single step of 3 s takes it to 7.35, across 4.5,
    // 5.5 and 6.5, so three events are due.
    a->Step(3.0);
    EXPECT_EQ(std::count(events.begin(), events.end(), "blink"), 3);
}

TEST_F(EngineTest, AnimatorLayerStateReportsFullNameAndTimePastTheEnd) {
    GameObject* o = nullptr;
    Animator* a = MakeAnimator("Animators/Pim", &o);
    auto* loading = GameObject::Create("Loading", o)->AddComponent<engine::Image>();
    // Asserted because the index and name checks below make sense only for a controller with these
    // two layers.
    ASSERT_EQ(a->LayerCount(), 2);
    const int layer = a->GetLayerIndex("Movement Layer");
    ASSERT_EQ(layer, 1);
    EXPECT_EQ(a->GetLayerIndex("No Layer"), -1);
    // No frame has run yet: the default state is already current once the controller is set.
    EXPECT_EQ(a->GetCurrentAnimatorStateInfo(layer).fullName, "Movement Layer.Hidden");

    // The layer is part of the name here, so no index is needed. A short name without an index is
    // searched for beyond the base layer too, as the event test above relies on.
    ASSERT_TRUE(a->Play("Movement Layer.LoadingOut"));
    E().AdvanceFrames(60);
    const auto info = a->GetCurrentAnimatorStateInfo(layer);
    EXPECT_EQ(info.fullName, "Movement Layer.LoadingOut");
    // A state answers to its short name and to its full name with its own layer, but not to the
    // same short name under another layer.
    EXPECT_TRUE(info.IsName("LoadingOut"));
    EXPECT_TRUE(info.IsName("Movement Layer.LoadingOut"));
    EXPECT_FALSE(info.IsName("Base Layer.LoadingOut"));
    EXPECT_FALSE(info.loop);
    EXPECT_FLOAT_EQ(info.length, 0.5f);
    // 60 frames are 1 s, twice the 0.5 s clip. A clip that doesn't loop still counts on, so a
    // caller can see how long ago it ended.
    EXPECT_NEAR(info.normalizedTime, 2.0f, 1e-4);
    EXPECT_NEAR(loading->color.a, 0, 1e-4);  // sampling holds the last key
    // The layers play independently.
    EXPECT_TRUE(a->GetCurrentAnimatorStateInfo(0).IsName("Base Layer.Idle"));

    EXPECT_FALSE(a->Play("LoadingOut", 0));  // not in the base layer
    // An index beyond the two layers gives an empty info instead of failing.
    EXPECT_EQ(a->GetCurrentAnimatorStateInfo(5).fullName, "");
}

TEST_F(EngineTest, AnimatorParametersKeepTheirTypesAndWarnOnceAboutMisuse) {
    Animator* a = MakeAnimator("Animators/Pim");
    EXPECT_TRUE(a->HasParameter("Mood"));
    EXPECT_FALSE(a->HasParameter("Nope"));
    EXPECT_EQ(a->GetInteger("Mood"), 2);  // defaults from the controller
    EXPECT_FLOAT_EQ(a->GetFloat("Energy"), 0.5f);
    // Values set here can be read back at once, without running a frame.
    a->SetInteger("Mood", 7);
    a->SetFloat("Energy", 0.25f);
    a->SetBool("Walking", true);
    EXPECT_EQ(a->GetInteger("Mood"), 7);
    EXPECT_FLOAT_EQ(a->GetFloat("Energy"), 0.25f);
    EXPECT_TRUE(a->GetBool("Walking"));

    // Starts after the valid calls, so the counts below cover the misuse alone.
    LogCapture log;
    a->SetBool("Nope", true);
    a->SetBool("Nope", true);
    a->SetFloat("Mood", 1.5f);  // an int takes no fractions
    // The refused call leaves the old value in place: neither 1 nor 2 is stored.
    EXPECT_EQ(a->GetInteger("Mood"), 7);
    // The unknown name was set twice but is reported once.
    EXPECT_EQ(CountContaining(log, "'Nope'"), 1u);
    EXPECT_EQ(CountContaining(log, "'Mood'"), 1u);
}

TEST_F(EngineTest, AnimatorRunsOnlyWhileActiveAndEnabledAndAcrossEngineResets) {
    GameObject* o = nullptr;
    Animator* a = MakeAnimator("Animators/Pim", &o);
    E().AdvanceFrames(30);
    // Disables the component while its object stays active; further down it is the object that
    // goes inactive.
    a->SetEnabled(false);
    E().AdvanceFrames(30);
    a->SetEnabled(true);
    // Going inactive sends the layers back to their default states.
    EXPECT_EQ(Normalized(*a), 0);
    // The count starts over: 15 frames give 0.25, and neither the first 30 nor the 30 spent
    // disabled show up.
    E().AdvanceFrames(15);
    EXPECT_NEAR(Normalized(*a), 0.25f, 1e-4);

    // With this set, the time of 0.25 survives the pause. The 30 inactive frames add nothing and
    // the last 15 bring it to 0.5.
    a->keepStateOnDisable = true;
    o->SetActive(false);
    E().AdvanceFrames(30);
    o->SetActive(true);
    E().AdvanceFrames(15);
    EXPECT_NEAR(Normalized(*a), 0.5f, 1e-4);

    // Destroyed animators drop out; the next ones still get advanced.
    GameObject::Destroy(o);
    // A frame runs with the old animator gone before the next one is made; the old pointers must
    // not be used from here on.
    E().RunFrame();
    Animator* b = MakeAnimator("Animators/Pim");
    E().AdvanceFrames(30);
    EXPECT_NEAR(Normalized(*b), 0.5f, 1e-4);

    // A new engine gets its own frame hook.
    engine::Engine::Reset({});
    // Objects made before the reset are not touched again. If the frame hook were installed once
    // per process, this animator would stay at 0.
    Animator* c = MakeAnimator("Animators/Pim");
    E().AdvanceFrames(30);
    EXPECT_NEAR(Normalized(*c), 0.5f, 1e-4);
}

TEST_F(EngineTest, AnimatorComesFromViewTemplatesWithACachedController) {
    // The kind has to be registered before Instantiate runs, since the template names its
    // component by that string. The callback passes each kind and its maker on to the factory.
    engine::RegisterAnimatorComponents([](std::string kind, engine::ComponentFactory::Maker maker) {
        engine::ComponentFactory::Register(std::move(kind), std::move(maker));
    });
    auto made = engine::Instantiate(nlohmann::json{
        {"name", "Pim"},
        {"components", {{{"kind", "Animator"}, {"controller", "Animators/Pim"}, {"speed", 2}}}}});
    ASSERT_TRUE(made) << made.error().message;
    auto* a = made.value()->GetComponent<Animator>();
    ASSERT_NE(a, nullptr);
    E().AdvanceFrames(15);
    // 15 frames would give 0.25 at normal speed; 0.5 shows that the speed of 2 in the template was
    // applied.
    EXPECT_NEAR(Normalized(*a), 0.5f, 1e-4);
    // Loading the same path again must give the controller the animator already holds, not a
    // second copy.
    EXPECT_EQ(AnimatorController::Load("Animators/Pim"), a->Controller());
}

TEST_F(EngineTest, AnimatorWithoutAUsableControllerLogsAndDoesNothing) {
    struct Case {
        const char* path;
        const char* why;
    };
    // Three stages of failure: the file is absent, it can't be parsed, or it parses but names a
    // state that doesn't exist.
    const Case cases[] = {
        {"Animators/Nope", "no resource"},
        {"Animators/BadSyntax", "not valid JSON"},
        {"Animators/BadTransition", "no state 'Nowhere'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // Has to exist before the animator is made, because the error is logged while the
        // controller is being set.
        LogCapture log;
        GameObject* o = nullptr;
        Animator* a = MakeAnimator(c.path, &o);
        bool errorNamesPathAndCause = false;
        for (const auto& line : log.Lines()) {
            // One and the same line must be an error and name both the path and the cause; the
            // pieces spread over several lines don't count.
            errorNamesPathAndCause |= line.level == LogLevel::Error &&
                                      line.message.find(c.path) != std::string::npos &&
                                      line.message.find(c.why) != std::string::npos;
        }
        EXPECT_TRUE(errorNamesPathAndCause);
        // From here on the animator has no controller, and calls and frames must pass without
        // effect. Play reports this by returning false.
        a->SetTrigger("LevelUp");
        EXPECT_FALSE(a->Play("Idle"));
        E().AdvanceFrames(10);
        const auto info = a->GetCurrentAnimatorStateInfo(0);
        EXPECT_EQ(info.fullName, "");
        EXPECT_EQ(info.normalizedTime, 0);
        EXPECT_EQ(a->LayerCount(), 0);
        EXPECT_EQ(o->transform.localPosition.x, 0);
        GameObject::Destroy(o);
    }
}

TEST_F(EngineTest, AnimatorControllerRejectsInconsistentDefinitions) {
    const nlohmann::json states = {{{"name", "A"}}, {{"name", "B"}}};
    // Puts one transition into an otherwise valid controller with a bool and an int parameter, so
    // a rejection can come only from that transition.
    auto layerWith = [&](nlohmann::json transition) {
        return nlohmann::json{
            {"parameters",
             {{{"name", "On"}, {"type", "bool"}}, {{"name", "Count"}, {"type", "int"}}}},
            {"layers",
             {{{"name", "Base Layer"}, {"states", states}, {"transitions", {transition}}}}}};
    };
    struct Case {
        nlohmann::json json;
        const char* why;
    };
    // A mode must suit the parameter's type: greater is refused for a bool and if for an int. In
    // the last row no state uses clip X, yet its bad key is still rejected, so clips are checked
    // whether used or not.
    const Case cases[] = {
        {nlohmann::json{{"layers", nlohmann::json::array()}}, "'layers' is empty"},
        {layerWith({{"from", "A"}, {"to", "B"}}), "needs conditions or an exit time"},
        {layerWith({{"from", "A"},
                    {"to", "B"},
                    {"conditions", {{{"param", "On"}, {"mode", "greater"}, {"value", 1}}}}}),
         "does not fit"},
        {layerWith(
             {{"from", "A"}, {"to", "B"}, {"conditions", {{{"param", "Count"}, {"mode", "if"}}}}}),
         "does not fit"},
        {layerWith({{"from", "A"},
                    {"to", "B"},
                    {"conditions", {{{"param", "Missing"}, {"mode", "if"}}}}}),
         "no such parameter"},
        {nlohmann::json{
             {"layers", {{{"name", "L"}, {"states", {{{"name", "A"}, {"clip", "X"}}}}}}}},
         "no clip 'X'"},
        {nlohmann::json{
             {"clips", {{"X", {{"curves", {{{"property", "alpha"}, {"keys", {{0, "high"}}}}}}}}}},
             {"layers", {{{"name", "L"}, {"states", {{{"name", "A"}}}}}}}},
         "each key is [time, value]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        auto controller = AnimatorController::FromJson(c.json, "inline");
        // The message can be read only from a failed result, so a controller that was accepted
        // ends the test here.
        ASSERT_FALSE(controller);
        // Looks for a part of the message, which leaves it free to add where the problem was
        // found.
        EXPECT_NE(controller.error().message.find(c.why), std::string::npos)
            << controller.error().message;
    }
}
