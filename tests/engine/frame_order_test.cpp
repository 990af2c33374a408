#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "engine/animator.h"
#include "engine/coroutine.h"
#include "engine/tween.h"
#include "engine_fixture.h"

using engine::GameObject;
using Journal = std::vector<std::string>;

namespace {

// Notes every evaluation of its animator: the animator writes its curve
// through this component each time it steps.
class AnimatorProbe : public engine::Component, public engine::AnimatedProperties {
  public:
    AnimatorProbe(Journal& journal, std::string label)
        : _journal(journal), _label(std::move(label)) {}
    std::string_view Kind() const override { return "AnimatorProbe"; }
    bool SetAnimatedFloat(std::string_view property, float) override {
        if (property != "param:Probe") {
            return false;
        }
        _journal.push_back(_label);
        return true;
    }

  private:
    Journal& _journal;
    std::string _label;
};

class UpdateProbe : public engine::Component {
  public:
    explicit UpdateProbe(Journal& journal) : _journal(journal) {}
    std::string_view Kind() const override { return "UpdateProbe"; }
    void Update() override { _journal.push_back("Update"); }
    void LateUpdate() override { _journal.push_back("LateUpdate"); }

  private:
    Journal& _journal;
};

engine::Task NoteEveryFrame(Journal* journal) {
    while (true) {
        co_await engine::NextFrame();
        journal->push_back("step");
    }
}

enum class System { Animator, Tween, Hook };

// Brings one system into use on the current engine, noting under `prefix`.
void Use(System system, Journal& journal, const std::string& prefix) {
    switch (system) {
        case System::Animator: {
            GameObject* o = GameObject::Create(prefix + "Animated");
            o->AddComponent<AnimatorProbe>(journal, prefix + "animator");
            ASSERT_TRUE(o->AddComponent<engine::Animator>()->SetController("Animators/Probe"));
            break;
        }
        case System::Tween:
            engine::Tweens::Value(
                0, 1, 100, [&journal, prefix](float) { journal.push_back(prefix + "tween"); });
            break;
        case System::Hook:
            engine::Engine::Get().AddHook(engine::FramePhase::Update, [&journal, prefix] {
                journal.push_back(prefix + "hook");
            });
            break;
    }
}

// What one frame noted, from a journal that runs on.
Journal FrameOf(Journal& journal, engine::Engine& e) {
    journal.clear();
    e.RunFrame();
    return journal;
}

}  // namespace

// Tweens, animators and Update hooks are fixed steps of the frame: whichever
// of them was used first, they run tweens, then animators, then hooks, all
// between the components' Update and the timed steps.
TEST_F(EngineTest, TweensAnimatorsAndHooksRunInAFixedOrderWhicheverCameFirst) {
    std::array<System, 3> order = {System::Animator, System::Hook, System::Tween};
    std::sort(order.begin(), order.end());
    do {
        engine::Engine::Reset({});
        journal.clear();
        SCOPED_TRACE(testing::Message() << static_cast<int>(order[0]) << static_cast<int>(order[1])
                                        << static_cast<int>(order[2]));
        GameObject::Create("Probe")->AddComponent<UpdateProbe>(journal);
        E().Steps().StartDetached(NoteEveryFrame(&journal));
        for (System s : order) {
            Use(s, journal, "");
        }
        E().RunFrame();  // everything has started
        EXPECT_EQ(FrameOf(journal, E()),
                  (Journal{"Update", "tween", "animator", "hook", "step", "LateUpdate"}));
    } while (std::next_permutation(order.begin(), order.end()));
}

// A new engine starts with no tween, animator or hook of the old one: what
// ran there neither runs again nor runs twice.
TEST_F(EngineTest, AResetEngineKeepsNoTweensAnimatorsOrHooksOfTheOldOne) {
    for (System s : {System::Tween, System::Animator, System::Hook}) {
        Use(s, journal, "old ");
    }
    E().AdvanceFrames(2);
    ASSERT_EQ(FrameOf(journal, E()), (Journal{"old tween", "old animator", "old hook"}));

    engine::Engine::Reset({});
    EXPECT_EQ(engine::Tweens::Count(), 0);
    EXPECT_TRUE(FrameOf(journal, E()).empty());
    for (System s : {System::Hook, System::Animator, System::Tween}) {
        Use(s, journal, "new ");
    }
    E().RunFrame();
    EXPECT_EQ(FrameOf(journal, E()), (Journal{"new tween", "new animator", "new hook"}));
}
