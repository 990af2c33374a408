/*
 * Checks how scenes are loaded, replaced, added, unloaded and built from templates. Scenes are
 * first registered by name, then loaded either at once or through an operation that moves on as
 * frames run and reports progress, completion or failure. The tests step the engine a frame at a
 * time and look at the active scene, the operation and the journal of component callbacks. The
 * last test also counts picture decodes to show that a load prepares its pictures ahead of
 * drawing.
 */
#include <gtest/gtest.h>

#include "engine/dispatcher.h"
#include "engine/log.h"
#include "engine/render.h"
#include "engine/resources.h"
#include "engine/ui.h"
#include "engine_fixture.h"

using engine::GameObject;
using engine::LoadSceneMode;
using Journal = std::vector<std::string>;

namespace {
// The builder runs when the scene is loaded, not here, so it holds its own copy of the name. The
// journal is held as a pointer and has to outlive the loads. Without a journal the scene is just
// an empty root.
void RegisterPlain(engine::SceneManager& scenes, const std::string& name, Journal* j = nullptr) {
    scenes.Register(name, [name, j](engine::Scene&) {
        GameObject* root = GameObject::Create(name + "Root");
        if (j) {
            root->AddComponent<Recorder>(*j, name);
        }
    });
}
}  // namespace

TEST_F(EngineTest, HeldAsyncLoadStopsAtNineTenthsUntilAllowed) {
    auto& scenes = E().Scenes();
    RegisterPlain(scenes, "Splash");
    RegisterPlain(scenes, "MainScene");
    scenes.LoadScene("Splash");
    std::vector<std::string> loaded;
    // Added after Splash has loaded, so the list holds only what is loaded from here on.
    scenes.AddLoadedHook([&](engine::Scene& s, LoadSceneMode) { loaded.push_back(s.Name()); });

    auto op = scenes.LoadSceneAsync("MainScene");
    ASSERT_TRUE(op);
    op->SetAllowSceneActivation(false);
    EXPECT_FLOAT_EQ(op->Progress(), 0.0f);
    E().AdvanceFrames(10);
    // Progress rests at 0.9 however many frames pass: the load is ready and waits only for
    // permission to activate.
    EXPECT_FLOAT_EQ(op->Progress(), 0.9f);
    EXPECT_FALSE(op->IsDone());
    EXPECT_EQ(scenes.ActiveSceneName(), "Splash");
    EXPECT_TRUE(E().IsBusy());
    EXPECT_TRUE(loaded.empty());

    bool completed = false;
    op->OnCompleted([&](engine::AsyncOperation&) { completed = true; });
    op->SetAllowSceneActivation(true);
    // One frame after permission is enough to activate the scene, replace Splash and call the
    // completion callback.
    E().RunFrame();
    EXPECT_TRUE(op->IsDone());
    EXPECT_FLOAT_EQ(op->Progress(), 1.0f);
    EXPECT_TRUE(completed);
    EXPECT_EQ(scenes.ActiveSceneName(), "MainScene");
    EXPECT_EQ(scenes.LoadedScenes().size(), 1u);
    EXPECT_EQ(loaded, (std::vector<std::string>{"MainScene"}));
    EXPECT_FALSE(E().IsBusy());
}

TEST_F(EngineTest, AHeldLoadHoldsTheLoadsBehindIt) {
    auto& scenes = E().Scenes();
    RegisterPlain(scenes, "A");
    RegisterPlain(scenes, "B");
    auto held = scenes.LoadSceneAsync("A");
    held->SetAllowSceneActivation(false);
    auto behind = scenes.LoadSceneAsync("B");
    E().AdvanceFrames(5);
    // Still 0 and not 0.9: loads go through a queue, so B has not even begun while A is held.
    EXPECT_FLOAT_EQ(behind->Progress(), 0.0f);
    held->SetAllowSceneActivation(true);
    // Two frames let A activate and then B, which replaces it and ends up active.
    E().AdvanceFrames(2);
    EXPECT_TRUE(behind->IsDone());
    EXPECT_EQ(scenes.ActiveSceneName(), "B");
}

TEST_F(EngineTest, SingleLoadReplacesScenesButKeepsKeptObjects) {
    Journal& j = journal;
    auto& scenes = E().Scenes();
    RegisterPlain(scenes, "One", &j);
    RegisterPlain(scenes, "Two", &j);
    scenes.LoadScene("One");
    GameObject* keeper = GameObject::Create("PageManager");
    keeper->AddComponent<Recorder>(j, "keeper");
    GameObject::DontDestroyOnLoad(keeper);
    E().RunFrame();
    // Drops the entries from setting up, so the comparison below sees the change of scenes alone.
    j.clear();

    scenes.LoadScene("Two");
    // The old scene is disabled and destroyed before the new one wakes. The keeper has no entry,
    // so the change did not touch it. No frame is needed, because a load asked for outside a frame
    // happens at once.
    EXPECT_EQ(j, (Journal{"One.OnDisable", "One.OnDestroy", "Two.Awake", "Two.OnEnable"}));
    EXPECT_EQ(scenes.GetScene("One"), nullptr);
    EXPECT_EQ(scenes.KeptScene().FindRoot("PageManager"), keeper);
    EXPECT_EQ(keeper->GetScene(), &scenes.KeptScene());
}

TEST_F(EngineTest, LoadInsideAFrameWaitsForTheNextFrame) {
    auto& scenes = E().Scenes();
    RegisterPlain(scenes, "A");
    RegisterPlain(scenes, "B");
    scenes.LoadScene("A");
    std::string seenAfterRequest;
    // Asks for B once, from within the frame. The name read right after the request is still A, so
    // code that runs later in the same frame keeps its scene.
    int hook = E().AddHook(engine::FramePhase::Update, [&] {
        if (scenes.ActiveSceneName() == "A" && seenAfterRequest.empty()) {
            scenes.LoadScene("B");
            seenAfterRequest = scenes.ActiveSceneName();
        }
    });
    E().RunFrame();
    EXPECT_EQ(seenAfterRequest, "A");
    EXPECT_EQ(scenes.ActiveSceneName(), "A");
    E().RemoveHook(hook);
    E().RunFrame();
    EXPECT_EQ(scenes.ActiveSceneName(), "B");
}

TEST_F(EngineTest, AdditiveScenesLoadAndUnload) {
    auto& scenes = E().Scenes();
    RegisterPlain(scenes, "MainScene");
    RegisterPlain(scenes, "TransitionScene");
    scenes.LoadScene("MainScene");
    auto add = scenes.LoadSceneAsync("TransitionScene", LoadSceneMode::Additive);
    E().AdvanceFrames(2);
    ASSERT_TRUE(add->IsDone());
    EXPECT_EQ(scenes.LoadedScenes().size(), 2u);
    // An additive load leaves the active scene as it was; making the new one active takes a
    // separate call.
    EXPECT_EQ(scenes.ActiveSceneName(), "MainScene");
    EXPECT_TRUE(scenes.SetActiveScene("TransitionScene"));

    auto unload = scenes.UnloadSceneAsync("TransitionScene");
    E().RunFrame();
    EXPECT_TRUE(unload->IsDone());
    EXPECT_EQ(scenes.LoadedScenes().size(), 1u);
    // The unloaded scene was the active one, so the remaining scene takes its place.
    EXPECT_EQ(scenes.ActiveSceneName(), "MainScene");
}

TEST_F(EngineTest, TemplateScenesBuildTheirTreeAndBadOnesFailCleanly) {
    auto& scenes = E().Scenes();
    engine::GameObject* titleSeen = nullptr;
    // The callback runs once the template's tree is built, so it can already find objects in it.
    scenes.RegisterTemplate("Menu", "Scenes/Menu",
                            [&](engine::Scene& s) { titleSeen = s.Find("Canvas/Title"); });
    ASSERT_TRUE(scenes.LoadScene("Menu"));
    engine::Scene* menu = scenes.ActiveScene();
    ASSERT_NE(titleSeen, nullptr);
    EXPECT_EQ(titleSeen->GetComponent<engine::Text>()->text, "菜单");
    // Find also reaches objects that are switched off.
    EXPECT_FALSE(menu->Find("Canvas/Hidden")->ActiveInHierarchy());
    EXPECT_NE(menu->FindRoot("Models"), nullptr);

    engine::LogCapture log;
    scenes.RegisterTemplate("Broken", "Scenes/Broken");
    EXPECT_FALSE(scenes.LoadScene("Broken"));
    EXPECT_FALSE(scenes.LoadScene("Nowhere"));
    EXPECT_TRUE(log.Has(engine::LogLevel::Error, "scene 'Nowhere' is not registered"));
    EXPECT_TRUE(log.Contains("scene 'Broken' cannot be read"));
    EXPECT_EQ(scenes.ActiveSceneName(), "Menu");

    // A load that cannot be read ends failed, and those who wait hear so.
    auto op = scenes.LoadSceneAsync("Broken");
    std::string heard;
    op->OnCompleted([&heard](engine::AsyncOperation& done) {
        heard = done.Failed() ? done.ErrorMessage() : "loaded";
    });
    E().RunFrame();
    EXPECT_TRUE(op->IsDone());
    EXPECT_TRUE(op->Failed());
    // Finding the text at position 0 means that the message starts with it; what follows may
    // differ.
    EXPECT_EQ(heard.rfind("scene 'Broken' cannot be read", 0), 0u) << heard;
    EXPECT_EQ(scenes.ActiveSceneName(), "Menu");

    // A good load after the failed one shows that a failure does not block the queue.
    RegisterPlain(scenes, "Fine");
    auto fine = scenes.LoadSceneAsync("Fine");
    fine->OnCompleted([&heard](engine::AsyncOperation& done) {
        heard = done.Failed() ? done.ErrorMessage() : "loaded";
    });
    E().AdvanceFrames(2);
    EXPECT_FALSE(fine->Failed());
    EXPECT_EQ(heard, "loaded");
}

TEST_F(EngineTest, StepsCanAwaitASceneLoad) {
    auto& scenes = E().Scenes();
    RegisterPlain(scenes, "Target");
    std::string after;
    auto op = scenes.LoadSceneAsync("Target");
    // The lambda captures nothing and takes what it needs as arguments. The coroutine keeps copies
    // of its arguments, while captures would vanish with the temporary lambda at the end of this
    // statement, before the first resume after a wait.
    E().Steps().StartDetached(
        [](std::shared_ptr<engine::AsyncOperation> load, std::string* out) -> engine::Task {
            co_await engine::WaitDone(load);
            *out = engine::Engine::Get().Scenes().ActiveSceneName();
        }(op, &after));
    E().AdvanceFrames(3);
    EXPECT_EQ(after, "Target");
}

TEST_F(EngineTest, ASceneLoadDecodesItsPicturesOnWorkersBeforeItIsBuilt) {
    // Asked for inside a frame, as a tap or a story step asks: the pictures
    // its template names (shown or not yet) are decoded by the time the
    // next frame builds and draws it, and drawing decodes none again.
    auto& scenes = E().Scenes();
    auto& resources = engine::Resources::Instance();
    scenes.RegisterTemplate("Gallery", "Scenes/Gallery");
    scenes.RegisterTemplate("Again", "Scenes/Gallery");
    ASSERT_TRUE(engine::Graphics::Start(engine::DisplayMode::Offscreen));
    std::shared_ptr<engine::AsyncOperation> op;
    // The hook stays in place for the later frames, so the check on op keeps it from asking for
    // the scene again.
    E().AddHook(engine::FramePhase::Update, [&] {
        if (!op) {
            op = scenes.LoadSceneAsync("Gallery");
        }
    });
    E().RunFrame();
    ASSERT_TRUE(op);
    EXPECT_NE(scenes.ActiveSceneName(), "Gallery");
    // Waiting here makes the count certain: both pictures are decoded although the scene is not
    // built yet.
    engine::Dispatcher::Instance().WaitForWorkers();
    EXPECT_EQ(resources.PictureDecodeCount(), 2u);

    E().RunFrame();
    EXPECT_EQ(scenes.ActiveSceneName(), "Gallery");
    const engine::Picture& frame = engine::Graphics::Get()->Frame();
    EXPECT_GT(frame.width, 0);
    // This object was hidden when the scene was built, yet its picture was decoded with the
    // others, so showing it must not raise the count.
    scenes.ActiveScene()->Find("Canvas/Later")->SetActive(true);
    E().RunFrame();
    (void)engine::Graphics::Get()->Frame();
    // The same template again (a scene loaded at once this time) decodes nothing.
    ASSERT_TRUE(scenes.LoadScene("Again"));
    // Lets any decode started by the second load finish, so that it would show in the count below.
    engine::Dispatcher::Instance().WaitForWorkers();
    (void)engine::Graphics::Get()->Frame();
    EXPECT_EQ(resources.PictureDecodeCount(), 2u);
    engine::Graphics::Stop();
}
