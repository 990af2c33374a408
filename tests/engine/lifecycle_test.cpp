/*
 * Follows objects and components from creation to deletion, mostly by comparing a journal of
 * callback names with the expected sequence. Creation and activation callbacks run inside the call
 * that causes them, while Start, the updates and the final deletion wait for RunFrame, so where a
 * test runs a frame or clears the journal is part of what it checks. Later tests cover lookup by
 * path, name and type, reparenting, focus events and hooks.
 */
#include <gtest/gtest.h>

#include "engine/coroutine.h"
#include "engine_fixture.h"

using engine::GameObject;
using engine::Ref;
using Journal = std::vector<std::string>;

namespace {

// The loop does not end by itself, so the guard in the coroutine's frame goes away when the engine
// destroys that frame. This is how the test learns that the step was dropped with its owner.
engine::Task WaitForever(bool* freed) {
    FrameGuard guard{freed};
    while (true) {
        co_await engine::NextFrame();
    }
}

}  // namespace

TEST_F(EngineTest, LifecycleRunsInOrderAcrossFramesAndEndsWithDestruction) {
    Journal& j = journal;
    GameObject* o = GameObject::Create("Hero");
    auto* r = o->AddComponent<Recorder>(j, "r");
    bool stepFreed = false;
    // The step belongs to the component r, not to the engine at large, so it has to end when r's
    // object is destroyed.
    engine::StartStep(r, WaitForever(&stepFreed));
    EXPECT_EQ(j, (Journal{"r.Awake", "r.OnEnable"}));

    j.clear();
    E().RunFrame();
    E().RunFrame();
    // Start comes in the first frame alone, just before the first Update.
    EXPECT_EQ(j, (Journal{"r.Start", "r.Update", "r.LateUpdate", "r.Update", "r.LateUpdate"}));

    j.clear();
    Ref<GameObject> ref(o);
    GameObject::Destroy(o);
    // The reference still holds because Destroy just marks the object. It turns false once the
    // frame has deleted it, so a raw pointer must not be used after that frame.
    EXPECT_TRUE(ref);  // deletion is the last thing a frame does
    E().RunFrame();
    // Marked objects are skipped from the moment they are destroyed.
    EXPECT_EQ(j, (Journal{"r.OnDisable", "r.OnDestroy"}));
    EXPECT_FALSE(ref);
    EXPECT_TRUE(stepFreed);
    EXPECT_EQ(E().Steps().Count(), 0u);
}

TEST_F(EngineTest, InactiveObjectsWakeOnFirstActivationAndStartOnce) {
    Journal& j = journal;
    GameObject* parent = GameObject::Create("Parent");
    parent->SetActive(false);
    // Born under an inactive parent, the child is inactive too, so adding a component calls
    // nothing, not even Awake.
    GameObject* child = GameObject::Create("Child", parent);
    child->AddComponent<Recorder>(j, "c");
    E().RunFrame();
    EXPECT_TRUE(j.empty());
    EXPECT_FALSE(child->ActiveInHierarchy());

    parent->SetActive(true);
    EXPECT_EQ(j, (Journal{"c.Awake", "c.OnEnable"}));
    E().RunFrame();
    // Toggling between two frames gives OnDisable and OnEnable at once, but no second Awake or
    // Start.
    parent->SetActive(false);
    parent->SetActive(true);
    E().RunFrame();
    EXPECT_EQ(j, (Journal{"c.Awake", "c.OnEnable", "c.Start", "c.Update", "c.LateUpdate",
                          "c.OnDisable", "c.OnEnable", "c.Update", "c.LateUpdate"}));
}

TEST_F(EngineTest, DisabledComponentSkipsUpdatesAndStartsWhenEnabled) {
    Journal& j = journal;
    GameObject* o = GameObject::Create("O");
    auto* r = o->AddComponent<Recorder>(j, "r");
    // Awake and OnEnable already ran when the component was added. Disabling it before its first
    // frame holds Start back until it is enabled again.
    r->SetEnabled(false);
    E().RunFrame();
    EXPECT_EQ(j, (Journal{"r.Awake", "r.OnEnable", "r.OnDisable"}));
    j.clear();
    r->SetEnabled(true);
    E().RunFrame();
    EXPECT_EQ(j, (Journal{"r.OnEnable", "r.Start", "r.Update", "r.LateUpdate"}));
}

namespace {
// Adds a recorder to its object during its first Update.
class Spawner : public engine::Component {
  public:
    explicit Spawner(Journal& j) : _j(j) {}
    std::string_view Kind() const override { return "Spawner"; }
    void Update() override {
        // The flag limits this to one spawn; otherwise each frame would add a recorder and the
        // journal would not match.
        if (!_spawned) {
            _spawned = true;
            gameObject().AddComponent<Recorder>(_j, "late");
        }
    }

  private:
    Journal& _j;
    bool _spawned = false;
};
}  // namespace

TEST_F(EngineTest, ComponentAddedDuringUpdateStartsNextFrame) {
    Journal& j = journal;
    GameObject::Create("O")->AddComponent<Spawner>(j);
    E().RunFrame();
    // LateUpdate waits for Start too: only the creation hooks ran this frame.
    EXPECT_EQ(j, (Journal{"late.Awake", "late.OnEnable"}));
    E().RunFrame();
    EXPECT_EQ(j, (Journal{"late.Awake", "late.OnEnable", "late.Start", "late.Update",
                          "late.LateUpdate"}));
}

TEST_F(EngineTest, DestroyingAParentTakesItsSubtreeAndComponentDestroyKeepsTheObject) {
    Journal& j = journal;
    GameObject* root = GameObject::Create("Root");
    GameObject* mid = GameObject::Create("Mid", root);
    GameObject* leaf = GameObject::Create("Leaf", mid);
    leaf->AddComponent<Recorder>(j, "leaf");
    auto* own = root->AddComponent<Recorder>(j, "root");
    E().RunFrame();
    j.clear();

    // This destroys the component alone. It gets no more updates in the coming frame, while its
    // object and the leaf below carry on.
    GameObject::Destroy(own);
    E().RunFrame();
    // OnDisable and OnDestroy come after the leaf's LateUpdate, since removal is done at the end
    // of the frame.
    EXPECT_EQ(j, (Journal{"leaf.Update", "leaf.LateUpdate", "root.OnDisable", "root.OnDestroy"}));
    EXPECT_EQ(root->GetComponent<Recorder>(), nullptr);

    Ref<GameObject> leafRef(leaf);
    GameObject::Destroy(mid);
    E().RunFrame();
    // The leaf went with its parent's parent-side branch: destroying Mid is enough, and Root's
    // child list is empty afterwards.
    EXPECT_FALSE(leafRef);
    EXPECT_EQ(root->ChildCount(), 0u);
}

TEST_F(EngineTest, FindsObjectsByPathNameAndComponent) {
    GameObject* models = GameObject::Create("Models");
    GameObject* human = GameObject::Create("Human", models);
    GameObject* oru = GameObject::Create("oru", human);
    Journal& j = journal;
    oru->AddComponent<Recorder>(j, "oru");
    GameObject* hidden = GameObject::Create("hidden", models);
    hidden->SetActive(false);
    hidden->AddComponent<Recorder>(j, "hidden");

    engine::Scene* scene = E().Scenes().ActiveScene();
    // A path in a scene starts with the name of a root; a path from an object starts below that
    // object.
    EXPECT_EQ(scene->Find("Models/Human/oru"), oru);
    EXPECT_EQ(scene->Find("Models/Human/nobody"), nullptr);
    EXPECT_EQ(models->Find("Human/oru"), oru);
    EXPECT_EQ(oru->Path(), "Models/Human/oru");
    EXPECT_EQ(models->GetComponentInChildren<Recorder>()->owner(), oru);
    // The search begins with the object itself, but inactive ones are skipped unless true is
    // passed.
    EXPECT_EQ(hidden->GetComponentInChildren<Recorder>(), nullptr);
    EXPECT_NE(hidden->GetComponentInChildren<Recorder>(true), nullptr);
    // The upward search also begins with the object itself, so oru finds its own recorder.
    EXPECT_EQ(oru->GetComponentInParent<Recorder>()->owner(), oru);
}

TEST_F(EngineTest, ReparentingMovesOwnershipAndActiveState) {
    GameObject* a = GameObject::Create("A");
    GameObject* b = GameObject::Create("B");
    GameObject* c = GameObject::Create("C", a);
    b->SetActive(false);
    // The child leaves A's list and takes on B's inactive state in the same call.
    c->SetParent(b);
    EXPECT_EQ(a->ChildCount(), 0u);
    EXPECT_EQ(c->Parent(), b);
    EXPECT_FALSE(c->ActiveInHierarchy());
    b->SetParent(c);  // a cycle is refused
    EXPECT_EQ(b->Parent(), nullptr);
    // A null parent makes C a root of the scene, so FindRoot sees it and B's state no longer
    // counts.
    c->SetParent(nullptr);
    EXPECT_TRUE(c->ActiveInHierarchy());
    EXPECT_EQ(E().Scenes().ActiveScene()->FindRoot("C"), c);
}

namespace {
class FocusNoter : public engine::Component {
  public:
    explicit FocusNoter(Journal& j) : _j(j) {}
    std::string_view Kind() const override { return "FocusNoter"; }
    void OnApplicationFocus(bool hasFocus) override { _j.push_back(hasFocus ? "gained" : "lost"); }

  private:
    Journal& _j;
};
}  // namespace

TEST_F(EngineTest, FocusChangesReachActiveComponentsAndListenersOnce) {
    Journal& j = journal;
    GameObject::Create("On")->AddComponent<FocusNoter>(j);
    GameObject* off = GameObject::Create("Off");
    off->AddComponent<FocusNoter>(j);
    off->SetActive(false);
    int listenerCalls = 0;
    E().AddFocusListener([&](bool) { ++listenerCalls; });
    // The first loss counts as a change because the engine starts out focused. The inactive object
    // hears nothing, so the journal holds one entry for each change.
    E().SetFocus(false);
    E().SetFocus(false);  // no change, no event
    E().SetFocus(true);
    EXPECT_EQ(j, (Journal{"lost", "gained"}));
    EXPECT_EQ(listenerCalls, 2);
}

TEST_F(EngineTest, ObjectsAndComponentsAreFoundAcrossLiveScenes) {
    // Objects created inside this callback belong to the scene being loaded, which is why the
    // lookups through main find them.
    E().Scenes().Register("Main", [](engine::Scene&) {
        GameObject* models = GameObject::Create("Models");
        GameObject::Create("oru", GameObject::Create("Human", models));
        GameObject* asleep = GameObject::Create("Pim", models);
        asleep->SetActive(false);
    });
    E().Scenes().LoadScene("Main");
    GameObject* kept = GameObject::Create("Pim");
    // The kept object leaves Main but is still found by the global searches, which look through
    // all live scenes.
    GameObject::DontDestroyOnLoad(kept);
    Journal& j = journal;
    kept->AddComponent<Recorder>(j, "kept");
    engine::Scene* main = E().Scenes().ActiveScene();

    EXPECT_EQ(engine::FindObject("Models/Human/oru"), main->Find("Models/Human/oru"));
    // A bare name matches at any depth, while the line above needs the full path from the root.
    EXPECT_EQ(engine::FindObject("oru"), main->Find("Models/Human/oru"));
    EXPECT_EQ(engine::FindObject("Pim"), kept);  // the active one wins
    EXPECT_EQ(engine::FindObject("Nobody"), nullptr);
    EXPECT_EQ(engine::FindObjectOfType<Recorder>()->owner(), kept);
    main->Find("Models/Pim")->AddComponent<Recorder>(j, "asleep");
    // The recorder on the inactive Pim is counted just when true is passed.
    EXPECT_EQ(engine::FindObjectsOfType<Recorder>().size(), 1u);
    EXPECT_EQ(engine::FindObjectsOfType<Recorder>(true).size(), 2u);
}

// Hooks of one phase run in the order they were added; one removed by an
// earlier hook of the same pass does not run, one added waits for the next.
TEST_F(EngineTest, HooksRemovedDuringAPassDoNotRunAfter) {
    std::vector<std::string> ran;
    int second = 0;
    int added = 0;
    E().AddHook(engine::FramePhase::Update, [&] {
        ran.push_back("first");
        // The swap happens in the first frame alone: setting second to 0 stops later passes from
        // adding more hooks. The hook reads second by reference, since its number is not known
        // until the next AddHook returns.
        if (second != 0) {
            E().RemoveHook(second);
            second = 0;
            added = E().AddHook(engine::FramePhase::Update, [&] { ran.push_back("added"); });
        }
    });
    second = E().AddHook(engine::FramePhase::Update, [&] { ran.push_back("second"); });
    E().RunFrame();
    EXPECT_EQ(ran, (std::vector<std::string>{"first"}));
    E().RunFrame();
    // The second frame adds "first" and "added" to the "first" of frame one; "second" does not
    // appear at all.
    EXPECT_EQ(ran, (std::vector<std::string>{"first", "first", "added"}));
    E().RemoveHook(added);
}

// The platform's events are read as the frame begins: a click that arrives
// before a frame is handled by that frame's input, not the next one's.
TEST_F(EngineTest, EventsReadAtTheFrameStartReachThatFramesInput) {
    uint64_t injectedAt = 0;
    uint64_t handledAt = 0;
    E().AddHook(engine::FramePhase::Events, [&] {
        // Zero stands for not yet injected, so just one press is sent.
        if (injectedAt == 0) {
            injectedAt = E().FrameCount();
            E().Pointer().Inject({engine::PointerAction::Down, 10, 10, 0});
        }
    });
    const int listener = E().Pointer().AddListener(
        [&](const engine::PointerEvent&) { handledAt = E().FrameCount(); });
    // Two frames, so that a press handled one frame late would still be noted and fail the
    // comparison.
    E().AdvanceFrames(2);
    // Without this check, two zeros would compare equal even if nothing had been sent.
    EXPECT_NE(injectedAt, 0u);
    EXPECT_EQ(handledAt, injectedAt);
    // The listener refers to locals of this test, so it is removed before they go.
    E().Pointer().RemoveListener(listener);
}
