/*
 * Runs coroutine steps frame by frame on the virtual clock and checks when they resume, what ends
 * them and where their exceptions go. StartDetached runs a Task without an owner, while StartStep
 * ties it to a component, whose destruction or deactivation ends the step as well. The step bodies
 * report through pointers to a test's locals or journal, so those have to outlive the step. Where
 * a test must know that a coroutine was really freed, a FrameGuard in the body sets a flag.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

#include "engine/coroutine.h"
#include "engine/log.h"
#include "engine_fixture.h"

using engine::GameObject;
using engine::Task;
using Journal = std::vector<std::string>;

namespace {

// Has no behaviour of its own; it only serves as the owner that StartStep needs.
class Host : public engine::Component {
  public:
    std::string_view Kind() const override { return "Host"; }
};

Task RecordFrameAfter(double seconds, uint64_t* frame) {
    co_await engine::WaitSeconds(seconds);
    *frame = engine::Engine::Get().FrameCount();
}

}  // namespace

TEST_F(EngineTest, WaitSecondsResumesAtTheFirstFrameThatReachesTheTime) {
    struct Case {
        double seconds;
        uint64_t frame;
    };
    // 60 frames a second on the virtual clock; a zero wait still yields a frame.
    for (const Case& c :
         {Case{1.0, 60}, Case{0.5, 30}, Case{0.01, 1}, Case{0.0, 1}, Case{2.6, 156}}) {
        // A fresh engine starts the frame count again, so resumed can be compared directly with
        // the frame in the case.
        engine::Engine::Reset({});
        uint64_t resumed = 0;
        E().Steps().StartDetached(RecordFrameAfter(c.seconds, &resumed));
        // Stopping one frame short pins the exact frame: for 0.5 s, 29 frames leave resumed at 0
        // and the 30th sets it. For 0.01 s and 0 s this advances by no frames at all, which shows
        // that starting the step does not already finish it.
        E().AdvanceFrames(static_cast<int>(c.frame) - 1);
        EXPECT_EQ(resumed, 0u) << c.seconds;
        E().RunFrame();
        EXPECT_EQ(resumed, c.frame) << c.seconds;
    }
}

namespace {
class LateNoter : public engine::Component {
  public:
    explicit LateNoter(Journal& j) : _j(j) {}
    std::string_view Kind() const override { return "LateNoter"; }
    void Update() override { _j.push_back("Update"); }
    void LateUpdate() override { _j.push_back("LateUpdate"); }

  private:
    Journal& _j;
};

Task Phases(Journal* j) {
    j->push_back("started");
    co_await engine::NextFrame();
    j->push_back("next frame");
    co_await engine::EndOfFrame();
    j->push_back("end of frame");
    co_await engine::NextFrame();
    j->push_back("frame after");
}
}  // namespace

TEST_F(EngineTest, StepsResumeBetweenUpdateAndLateUpdateOrAfterLateUpdate) {
    Journal& j = journal;
    GameObject::Create("O")->AddComponent<LateNoter>(j);
    E().Steps().StartDetached(Phases(&j));
    E().RunFrame();
    E().RunFrame();
    // "started" comes before any frame, since StartDetached runs the body up to its first wait.
    // The first frame gives the entries from "Update" to "end of frame". The NextFrame awaited at
    // the end of that frame resumes only in the second, after its Update.
    EXPECT_EQ(j, (Journal{"started", "Update", "next frame", "LateUpdate", "end of frame", "Update",
                          "frame after", "LateUpdate"}));
}

namespace {
Task Child(Journal* j) {
    j->push_back("child waits");
    co_await engine::WaitSeconds(0.1);
    j->push_back("child done");
}
Task Parent(Journal* j, uint64_t* frameAfterChild) {
    co_await Child(j);
    *frameAfterChild = engine::Engine::Get().FrameCount();
    j->push_back("parent continues");
    bool flag = false;
    // The flag is passed as a parameter, which is copied into the coroutine's frame. A capture
    // would live in the lambda object, a temporary that is gone before the step resumes.
    engine::Engine::Get().Steps().StartDetached([](bool* f) -> Task {
        co_await engine::NextFrame();
        *f = true;
    }(&flag));
    // flag lives in this coroutine's frame, and waiting here keeps it alive until the detached
    // step has written to it.
    co_await engine::WaitUntil([&flag] { return flag; });
    j->push_back("predicate held");
}
}  // namespace

TEST_F(EngineTest, SubStepsContinueTheirParentInTheFrameTheyEnd) {
    Journal& j = journal;
    uint64_t frame = 0;
    E().Steps().StartDetached(Parent(&j, &frame));
    EXPECT_EQ(j, (Journal{"child waits"}));
    // 0.1 s is 6 frames at 60 a second. The child ends in frame 6 and the parent goes on in that
    // same frame, without losing one to the handover.
    E().AdvanceFrames(6);
    EXPECT_EQ(frame, 6u);
    EXPECT_EQ(j, (Journal{"child waits", "child done", "parent continues"}));
    // The detached step sets the flag in frame 7, so the predicate is seen to hold by frame 8,
    // whichever of the two steps runs first.
    E().AdvanceFrames(2);
    EXPECT_EQ(j.back(), "predicate held");
    EXPECT_EQ(E().Steps().Count(), 0u);
}

namespace {
// Never returns by itself, so the guard can fire only when the coroutine is destroyed from
// outside.
Task Loop(bool* freed, int* ticks) {
    FrameGuard guard{freed};
    while (true) {
        ++*ticks;
        co_await engine::NextFrame();
    }
}
}  // namespace

TEST_F(EngineTest, StepsEndWithTheirOwner) {
    struct Case {
        const char* how;
        void (*end)(GameObject*, engine::Component*);
    };
    const Case cases[] = {
        {"object destroyed", [](GameObject* o, engine::Component*) { GameObject::Destroy(o); }},
        {"component destroyed", [](GameObject*, engine::Component* c) { GameObject::Destroy(c); }},
        {"object deactivated", [](GameObject* o, engine::Component*) { o->SetActive(false); }},
        {"parent deactivated",
         [](GameObject* o, engine::Component*) { o->Parent()->SetActive(false); }},
    };
    for (const Case& c : cases) {
        engine::Engine::Reset({});
        GameObject* parent = GameObject::Create("Parent");
        GameObject* o = GameObject::Create("O", parent);
        auto* host = o->AddComponent<Host>();
        bool freed = false;
        int ticks = 0;
        engine::StartStep(host, Loop(&freed, &ticks));
        E().AdvanceFrames(3);
        c.end(o, host);
        E().RunFrame();
        // Read one frame after the end, so that an end which takes effect during that frame has
        // settled before the count is compared.
        const int ticksAtEnd = ticks;
        E().AdvanceFrames(3);
        EXPECT_TRUE(freed) << c.how;
        EXPECT_EQ(ticks, ticksAtEnd) << c.how;
        // One tick at the start and three from the frames make 4; the frame in which the end takes
        // effect may add one more.
        EXPECT_LE(ticks, 5) << c.how;
    }
}

namespace {
// self points at the handle that StartDetached returns, which is assigned only after the body has
// run to its first wait. The NextFrame before Stop makes sure that the handle is filled in when it
// is read.
Task StopsItself(engine::RoutineHandle* self, bool* freed, bool* ranPastStop) {
    FrameGuard guard{freed};
    co_await engine::NextFrame();
    // The step is still executing here, so its frame cannot be freed under it. It goes on to the
    // next wait and is never resumed from there.
    engine::Engine::Get().Steps().Stop(*self);
    co_await engine::NextFrame();
    *ranPastStop = true;
}
Task Throws() {
    // Waiting first makes the exception arise while a frame resumes the step, not inside
    // StartDetached.
    co_await engine::NextFrame();
    throw std::runtime_error("broken step");
}
}  // namespace

TEST_F(EngineTest, StoppedAndFailingStepsEnd) {
    engine::RoutineHandle handle;
    bool freed = false;
    bool ranPastStop = false;
    handle = E().Steps().StartDetached(StopsItself(&handle, &freed, &ranPastStop));
    EXPECT_TRUE(E().Steps().IsRunning(handle));
    E().AdvanceFrames(3);
    EXPECT_TRUE(freed);
    EXPECT_FALSE(ranPastStop);
    EXPECT_FALSE(E().Steps().IsRunning(handle));

    engine::LogCapture log;
    E().Steps().StartDetached(Throws());
    E().AdvanceFrames(2);
    EXPECT_TRUE(log.Has(engine::LogLevel::Error, "step ended by an exception: broken step"));
    EXPECT_EQ(E().Steps().Count(), 0u);
}

namespace {
Task ParentOf(Task child, Journal* j) {
    j->push_back("parent starts");
    co_await child;
    j->push_back("parent goes on");
}
Task CatchingParentOf(Task child, Journal* j) {
    try {
        co_await child;
    } catch (const std::runtime_error& e) {
        j->push_back(std::string("caught: ") + e.what());
    }
    // A co_await is not allowed inside a catch handler, so the wait stands after it. It also shows
    // that the parent can still suspend and resume once its child has failed.
    co_await engine::NextFrame();
    j->push_back("parent goes on");
}
}  // namespace

// A sub-step that throws ends its parent with that error, reported once by
// the step at the top; a parent that catches it goes on.
TEST_F(EngineTest, AFailingSubStepEndsItsParent) {
    {
        Journal j;
        engine::LogCapture log;
        // Two parents around one failing child: both note their start, and neither reaches "parent
        // goes on", because the error passes through each co_await in turn.
        E().Steps().StartDetached(ParentOf(ParentOf(Throws(), &j), &j));
        E().AdvanceFrames(3);
        EXPECT_EQ(j, (Journal{"parent starts", "parent starts"}));
        const auto lines = log.Lines();
        // Counting the lines tells one report from several, which a plain search for the message
        // would not.
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [](const engine::LogLine& l) {
                                    return l.message.find("step ended by an exception") !=
                                           std::string::npos;
                                }),
                  1);
        EXPECT_TRUE(log.Has(engine::LogLevel::Error, "step ended by an exception: broken step"));
        EXPECT_EQ(E().Steps().Count(), 0u);
    }
    {
        Journal j;
        engine::LogCapture log;
        E().Steps().StartDetached(CatchingParentOf(Throws(), &j));
        E().AdvanceFrames(3);
        EXPECT_EQ(j, (Journal{"caught: broken step", "parent goes on"}));
        EXPECT_FALSE(log.Has(engine::LogLevel::Error, "step ended by an exception"));
        EXPECT_EQ(E().Steps().Count(), 0u);
    }
}

TEST_F(EngineTest, StepsCannotStartOnInactiveObjectsAndTheRunnerSurvivesScenes) {
    GameObject* o = GameObject::Create("O");
    auto* host = o->AddComponent<Host>();
    o->SetActive(false);
    bool freed = false;
    int ticks = 0;
    // Calling Loop only creates the Task; its body waits to be started, so a refusal leaves ticks
    // at 0.
    EXPECT_FALSE(engine::StartStep(host, Loop(&freed, &ticks)));
    EXPECT_EQ(ticks, 0);  // the refused step never ran

    E().Scenes().Register("A", [](engine::Scene&) {});
    E().Scenes().Register("B", [](engine::Scene&) {});
    E().Scenes().LoadScene("A");
    bool runnerFreed = false;
    int runnerTicks = 0;
    auto handle = E().Steps().Start(Loop(&runnerFreed, &runnerTicks), &E().Runner());
    E().Scenes().LoadScene("B");
    E().AdvanceFrames(2);
    EXPECT_FALSE(runnerFreed);
    // One tick at the start and one for each of the two frames: the change from scene A to B
    // neither ended the step nor cost it a frame.
    EXPECT_EQ(runnerTicks, 3);
    E().Steps().Stop(handle);  // before the flags it writes go out of scope
    EXPECT_TRUE(runnerFreed);
}
