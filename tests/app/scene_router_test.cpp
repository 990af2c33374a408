/*
 * Checks moving between scenes: reading and writing scene addresses, passing parameters along, and
 * the transition scene shown in between. The parameters sit in one map shared by the loads, and
 * each load replaces it, so the order of loads and reads matters in these tests. The transition
 * scene finds its target and its load mode in that same map, takes them out and leaves the rest
 * for the target. Time moves only when a test runs frames or advances the engine, which lets the
 * tests say in which frame a scene must come up.
 */
#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>

#include "app/coroutine_utils.h"
#include "app/scene_router.h"
#include "app/transition_scene.h"
#include "app_fixture.h"
#include "engine/animator.h"
#include "engine/audio.h"
#include "engine/automation.h"
#include "engine/log.h"
#include "engine/render.h"
#include "engine/settings_store.h"
#include "engine/templates.h"
#include "engine/ui.h"
#include "models/audio_manager.h"

using nlohmann::json;
using oru::MSceneManager;
using oru::SceneParams;

namespace {

// The packaged router scenes on a small screen, beside code-built scenes
// that are one coloured canvas each ("Leaving", "MainScene" and the
// feature names the address cases load).
class SceneRouterTest : public AppFixture {
  protected:
    void SetUp() override {
        AppFixture::SetUp();
        E().SetScreenSize(108, 192);
        oru::RegisterRouterComponents();
        oru::RegisterRouterScenes();
        RegisterCanvasScene("Leaving", "#C03020");
        RegisterCanvasScene(oru::SceneName::MAIN_SCENE, "#2040C0");
    }

    // Registers a builder that runs at each load of the scene, long after this call has returned,
    // which is why the colour is captured by value.
    void RegisterCanvasScene(const std::string& name, const std::string& colour) {
        E().Scenes().Register(name, [colour](engine::Scene&) {
            const json full = {{"anchorMin", {0, 0}}, {"anchorMax", {1, 1}}, {"size", {0, 0}}};
            // The depth of the braces matters to the JSON library: three levels around "kind" make
            // a list holding one object, while two would make a plain object.
            const json view = {{"name", "Root"},
                               {"rect", full},
                               {"components", {{{"kind", "Canvas"}}}},
                               {"children",
                                {{{"name", "Fill"},
                                  {"rect", {{"size", {600, 600}}}},
                                  {"components", {{{"kind", "Image"}, {"color", colour}}}}}}}};
            ASSERT_TRUE(engine::Instantiate(view));
        });
    }
    // Looks at the first root object alone, which in the scenes built by RegisterCanvasScene is
    // the one that carries the canvas.
    engine::Canvas* RootCanvas() {
        engine::GameObject* root = E().Scenes().ActiveScene()->Root(0);
        return root->GetComponent<engine::Canvas>();
    }
    std::string Active() { return E().Scenes().ActiveSceneName(); }
    oru::TransitionScene* Transition() { return engine::FindObjectOfType<oru::TransitionScene>(); }
    // Frames until `scene` is active; false when it does not come within `seconds`.
    bool RunUntilActive(const std::string& scene, double seconds = 10) {
        // Counts 60 frames to a second, so 0.1 allows 6 frames and the default 10 allows 600. No
        // frame runs if the scene is already active.
        for (int i = 0; i < static_cast<int>(seconds * 60) && Active() != scene; ++i) {
            E().RunFrame();
        }
        return Active() == scene;
    }
};

// One address and what each reader should make of it. An address that cannot be read has no scene
// name at all, while a readable one that lacks it has an empty name.
struct AddressCase {
    const char* label;
    std::string url;
    bool verified;
    std::optional<std::string> sceneName;
    std::optional<json> params;  // as an object; none when unreadable
    bool loads;                  // LoadSceneByUrlAsync gives an operation
};

}  // namespace

TEST_F(SceneRouterTest, AddressesAreReadTypedAndOnlyTheAppsSceneAddressesLoad) {
    RegisterCanvasScene(oru::SceneName::ALARM_SCENE, "#000000");
    RegisterCanvasScene(oru::SceneName::MEMORY_SCENE, "#000000");
    const std::string base = "jumpscene://com.quill.rezivuz/";
    // Values are typed by their look: 4294967296, which is 2 to the 32nd, comes back as a float,
    // as do 1e3 and "1.", while 0x10 and inf stay text. TRUE and False count as flags whatever
    // their case. A malformed piece ends the reading but keeps what came before it, so
    // a=1&broken&b=2 gives just a.
    const AddressCase cases[] = {
        {"typed values", base + "AlarmScene?isGuide=true&count=2&ratio=0.5&name=abc&", true,
         "AlarmScene", json{{"isGuide", true}, {"count", 2}, {"ratio", 0.5}, {"name", "abc"}},
         true},
        {"edge values",
         base + "MemoryScene?n=-7&p=+3&big=4294967296&e=1e3&t=TRUE&f=False&hex=0x10&"
                "inf=inf&dot=1.&empty=&",
         true, "MemoryScene",
         json{{"n", -7},
              {"p", 3},
              {"big", 4294967296.0},
              {"e", 1000.0},
              {"t", true},
              {"f", false},
              {"hex", "0x10"},
              {"inf", "inf"},
              {"dot", 1.0},
              {"empty", nullptr}},
         true},
        {"piece without = ends the reading", base + "MemoryScene?a=1&broken&b=2&", true,
         "MemoryScene", json{{"a", 1}}, true},
        {"piece with two = ends the reading", base + "MemoryScene?a=1&b=2=3&c=4", true,
         "MemoryScene", json{{"a", 1}}, true},
        {"no query", base + "MemoryScene", true, "MemoryScene", json::object(), true},
        {"fragment is not a parameter", base + "MemoryScene?memory_id=3#top", true, "MemoryScene",
         json{{"memory_id", 3}}, true},
        {"another host", "jumpscene://com.other.app/AlarmScene?count=2", false, "AlarmScene",
         json{{"count", 2}}, false},
        {"page scheme", "jumppage://com.quill.rezivuz/UiSettings?tab=1&", false, "UiSettings",
         json{{"tab", 1}}, false},
        {"web scheme", "https://com.quill.rezivuz/AlarmScene", false, "AlarmScene", json::object(),
         false},
        {"empty scene name", base + "?count=2", true, "", json{{"count", 2}}, false},
        {"no path", "jumpscene://com.quill.rezivuz", true, "", json::object(), false},
        {"unregistered scene", base + "NoSuchScene", true, "NoSuchScene", json::object(), false},
        {"empty", "", false, std::nullopt, std::nullopt, false},
        {"not an address", "AlarmScene?count=2", false, std::nullopt, std::nullopt, false},
        {"blank inside", base + "Alarm Scene", false, std::nullopt, std::nullopt, false},
    };
    for (const AddressCase& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(MSceneManager::VerifyUrl(c.url), c.verified);
        // The name and the parameters are read even from an address that fails verification, such
        // as one with another host; it is the load that is refused.
        EXPECT_EQ(MSceneManager::GetSceneNameFromUrl(c.url), c.sceneName);
        const std::optional<SceneParams> params = MSceneManager::GetParamsFromUrl(c.url);
        ASSERT_EQ(params.has_value(), c.params.has_value());
        if (params) {
            // Compared as JSON so that an integer read as a float shows up.
            const json got(*params);
            EXPECT_EQ(got, *c.params);
            // The JSON library treats 1 and 1.0 as equal, so the types are compared separately.
            for (const auto& [key, value] : c.params->items()) {
                EXPECT_EQ(got.at(key).type(), value.type()) << key;
            }
        }
        // No frame runs inside this loop, so the check is whether a load is accepted, not whether
        // the scene arrives.
        EXPECT_EQ(MSceneManager::LoadSceneByUrlAsync(c.url) != nullptr, c.loads);
    }

    // The writer ends every pair with "&" and reads back to the same values.
    const SceneParams written{{"isGuide", true}, {"count", 2},    {"ratio", 0.5},
                              {"whole", 2.0},    {"name", "abc"}, {"none", nullptr}};
    // The pairs come out sorted by key, whatever order they were given in. Null is written as an
    // empty value and 2.0 keeps its decimal point, so both come back with the type they had.
    const std::optional<std::string> url = MSceneManager::GetSceneUrl("AlarmScene", written);
    ASSERT_TRUE(url);
    EXPECT_EQ(*url, base + "AlarmScene?count=2&isGuide=true&name=abc&none=&ratio=0.5&whole=2.0&");
    EXPECT_EQ(MSceneManager::GetSceneNameFromUrl(*url), "AlarmScene");
    const std::optional<SceneParams> back = MSceneManager::GetParamsFromUrl(*url);
    ASSERT_TRUE(back);
    EXPECT_EQ(json(*back), json(written));
    EXPECT_TRUE(back->at("whole").is_number_float());

    EXPECT_EQ(MSceneManager::GetSceneUrl("MainScene"), base + "MainScene");
    EXPECT_EQ(MSceneManager::GetSceneUrl(""), std::nullopt);
    // What would cut the address apart is left out rather than written.
    EXPECT_EQ(MSceneManager::GetSceneUrl(
                  "MainScene", {{"a", "x&y"}, {"b=", 1}, {"c", json::object()}, {"d", "ok"}}),
              base + "MainScene?d=ok&");
}

TEST_F(SceneRouterTest, UrlLoadWritesExtrasOverTheAddressParameters) {
    RegisterCanvasScene(oru::SceneName::ALARM_SCENE, "#000000");
    // "name" is given both in the address and as an extra, "guide" just in the address and "node"
    // just as an extra, so the three reads below cover overriding, keeping and adding.
    auto op = MSceneManager::LoadSceneByUrlAsync(
        "jumpscene://com.quill.rezivuz/AlarmScene?guide=1&name=abc&",
        {{"name", "from story"}, {"node", 7}});
    ASSERT_TRUE(op);
    ASSERT_TRUE(RunUntilActive("AlarmScene", 1));
    EXPECT_EQ(MSceneManager::GetParam<int>("guide", 0), 1);
    EXPECT_EQ(MSceneManager::GetParam<std::string>("name", ""), "from story");
    EXPECT_EQ(MSceneManager::GetParam<int>("node", 0), 7);
}

TEST_F(SceneRouterTest, ParametersAreTypedAndGoOnceTakenOrReplaced) {
    ASSERT_TRUE(MSceneManager::LoadScene(
        "Leaving", SceneParams{{"count", 2}, {"ratio", 0.5}, {"name", "abc"}, {"empty", nullptr}}));
    // A synchronous load without a transition has taken effect on return, with no frame run.
    EXPECT_EQ(Active(), "Leaving");

    EXPECT_EQ(MSceneManager::GetParam<int>("count", 0, false), 2);
    EXPECT_EQ(MSceneManager::GetParam<int>("count", 0, true), 2);
    EXPECT_EQ(MSceneManager::GetParam<int>("count", -1), -1) << "removed by the read before";
    EXPECT_FLOAT_EQ(MSceneManager::GetParam<float>("ratio", 0, true), 0.5f);
    // The remove flag also takes out a null entry, although the caller receives the default; the
    // empty map further down depends on it.
    EXPECT_EQ(MSceneManager::GetParam<int>("empty", 9, true), 9) << "null counts as absent";
    {
        engine::LogCapture log;
        // Asking for another type is an error and leaves the value alone.
        EXPECT_EQ(MSceneManager::GetParam<int>("name", 5, true), 5);
        EXPECT_TRUE(log.Contains("name"));
    }
    EXPECT_EQ(MSceneManager::GetParam<std::string>("name", "", true), "abc");
    // The four values have been taken one by one by now, so the map is there but empty. That
    // differs from no map at all, which is what the next call finds.
    const std::optional<SceneParams> rest = MSceneManager::GetParams();
    ASSERT_TRUE(rest);
    EXPECT_TRUE(rest->empty());
    EXPECT_EQ(MSceneManager::GetParams(), std::nullopt) << "taking the map clears it";

    // Every load replaces the map; a load without parameters clears it.
    MSceneManager::LoadScene("Leaving", SceneParams{{"left", 1}});
    MSceneManager::LoadScene("Leaving", SceneParams{{"next", 2}});
    EXPECT_EQ(MSceneManager::GetParam<int>("left", 0), 0);
    EXPECT_EQ(MSceneManager::GetParam<int>("next", 0), 2);
    MSceneManager::LoadScene("Leaving");
    EXPECT_EQ(MSceneManager::GetParams(), std::nullopt);
}

TEST_F(SceneRouterTest, TransitionLoadsPutTheTransitionSceneUpAtOnce) {
    // Asynchronous: no operation, the transition scene is there before any frame.
    EXPECT_EQ(MSceneManager::LoadSceneAsync(oru::SceneName::TOOLBOX_SCENE,
                                            SceneParams{{"memory_id", 3}}, true),
              nullptr);
    EXPECT_EQ(Active(), "TransitionScene");
    // The target name and the load mode travel under reserved keys in the same map as the caller's
    // own parameters.
    EXPECT_EQ(MSceneManager::GetParam<std::string>(MSceneManager::ExtraSceneName, ""),
              "ToolBoxScene");
    EXPECT_TRUE(MSceneManager::GetParam<bool>(MSceneManager::ExtraLoadAsync, false));
    EXPECT_EQ(MSceneManager::GetParam<int>("memory_id", 0), 3);

    // Synchronous: the transition scene goes straight on to the target,
    // handing it the rest of the map.
    RegisterCanvasScene(oru::SceneName::ALARM_SCENE, "#000000");
    ASSERT_TRUE(MSceneManager::LoadScene("AlarmScene", SceneParams{{"guide", 1}}, true));
    EXPECT_EQ(Active(), "TransitionScene");
    // The default is true here, so a false answer can only come from the map.
    EXPECT_FALSE(MSceneManager::GetParam<bool>(MSceneManager::ExtraLoadAsync, true));
    // Six frames at most: a synchronous load does not wait for the animation or for the minimum
    // showing time.
    ASSERT_TRUE(RunUntilActive("AlarmScene", 0.1));
    EXPECT_EQ(MSceneManager::GetParam<int>("guide", 0), 1);
    // The reserved key is gone on arrival, so the target sees nothing but the caller's parameters.
    EXPECT_EQ(MSceneManager::GetParam<std::string>(MSceneManager::ExtraSceneName, "gone"), "gone");

    // A target that does not exist is refused before anything moves.
    EXPECT_FALSE(MSceneManager::LoadScene("NoSuchScene", std::nullopt, true));
    EXPECT_EQ(MSceneManager::LoadSceneAsync("NoSuchScene", std::nullopt, true), nullptr);
    EXPECT_EQ(Active(), "AlarmScene");

    // Without a target the transition scene stays and starts nothing.
    MSceneManager::SysLoadScene(oru::SceneName::TRANSITION_SCENE);
    // Five seconds would be ample for a load to show itself if one had been started.
    E().Advance(5);
    EXPECT_EQ(Active(), "TransitionScene");
    ASSERT_TRUE(Transition());
    EXPECT_EQ(Transition()->LoadOperation(), nullptr);
    EXPECT_FALSE(Transition()->PimAnimator()->IsActiveAndEnabled());
}

TEST_F(SceneRouterTest, TransitionShowsTheLeavingScreenUntilPimHasLeft) {
    ASSERT_TRUE(MSceneManager::SysLoadScene("Leaving"));
    E().RunFrame();
    engine::Canvas* camera = RootCanvas();
    // Drawn before the transition begins, this is the reference for the picture the transition
    // scene has to show.
    const engine::Picture expected = engine::Graphics::Ensure()->RenderView(camera->gameObject());

    std::string sceneAtTask;
    oru::TransitionManager::GetInstance().LoadSceneWithTransition(
        oru::SceneName::TOOLBOX_SCENE, camera, [&] { sceneAtTask = Active(); },
        SceneParams{{"guide", 1}});
    E().RunFrame();
    EXPECT_EQ(sceneAtTask, "Leaving") << "the task runs at the end of the leaving scene's frame";
    E().RunFrame();
    ASSERT_EQ(Active(), "TransitionScene");
    engine::Ref<oru::TransitionScene> transition = Transition();
    ASSERT_TRUE(transition);
    EXPECT_EQ(transition->TargetSceneName(), "ToolBoxScene");
    EXPECT_FALSE(MSceneManager::HasLastSceneScreenShot()) << "handed over, not kept";
    const engine::Picture& shown = transition->BackgroundImage()->Pixels();
    ASSERT_EQ(shown.width, expected.width);
    ASSERT_EQ(shown.height, expected.height);
    EXPECT_TRUE(shown.rgba == expected.rgba);
    EXPECT_TRUE(oru::MAudioManager::GetInstance().SoundEffect()->Clip());

    engine::Ref<engine::Animator> pim = transition->PimAnimator();
    ASSERT_TRUE(pim);
    // The lookup goes by name, and a negative index would mean that the animator has no such
    // layer.
    const int layer = pim->GetLayerIndex(oru::TransitionScene::PIM_MOVEMENT_LAYER);
    ASSERT_GE(layer, 0);
    engine::Ref<engine::RawImage> background = transition->BackgroundImage();
    // Taken once the transition scene is already active, so the time measured from here cannot be
    // longer than the time it was really up.
    const double shownAt = E().Time();

    E().Advance(1);
    // The hologram is up: the screen dimmed, the label in, Pim rising into its loop.
    auto* mask =
        engine::FindObject("TransitionCanvas/AnimCanvas/BlackMask")->GetComponent<engine::Image>();
    auto* label =
        engine::FindObject("TransitionCanvas/AnimCanvas/LoadingText")->GetComponent<engine::Text>();
    EXPECT_NEAR(mask->color.a, 0.7f, 0.01f);
    EXPECT_NEAR(label->color.a, 1.0f, 0.01f);
    EXPECT_EQ(label->text, "加载中...");
    EXPECT_EQ(pim->GetCurrentAnimatorStateInfo(layer).name, "Loading");
    EXPECT_EQ(transition->LoadOperation()->Progress(), 0.9f) << "ready, but held";

    engine::AnimatorStateInfo lastSeen;
    bool sawLeavingUnderway = false;
    bool pictureKept = true;
    std::string lastProgressText;
    float lastProgress = 0;
    // At 60 frames a second this allows ten seconds, so a transition that never ends fails the
    // test instead of hanging it.
    for (int i = 0; i < 600 && Active() == "TransitionScene"; ++i) {
        E().RunFrame();
        // The frame that brings in the target also ends the transition scene, so its animator and
        // texts must not be read after it. The values kept are therefore those of the last frame
        // in which it was still active.
        if (Active() != "TransitionScene") {
            break;
        }
        lastSeen = pim->GetCurrentAnimatorStateInfo(layer);
        // A normalized time of 1 is the end of the clip. Seeing the leaving state at or below 1
        // shows that the clip really played and was not skipped.
        sawLeavingUnderway |=
            lastSeen.IsName("Movement Layer.LoadingOut") && lastSeen.normalizedTime <= 1;
        pictureKept &= background->Pixels().rgba == expected.rgba;
        lastProgressText = engine::FindObject("TransitionCanvas/AnimCanvas/ProgressText")
                               ->GetComponent<engine::Text>()
                               ->text;
        lastProgress = Transition()->ShownProgress();
    }
    ASSERT_EQ(Active(), "ToolBoxScene");
    EXPECT_TRUE(pictureKept);
    EXPECT_GE(E().Time() - shownAt, oru::TransitionScene::MIN_SHOW_SECONDS);
    // The target came in the frame after Pim's leaving clip had run out, not before.
    EXPECT_TRUE(sawLeavingUnderway);
    EXPECT_TRUE(lastSeen.IsName("Movement Layer.LoadingOut"));
    // Just past 1 means that the clip had run out, and staying below 1.1 means that the scene did
    // not linger afterwards.
    EXPECT_GT(lastSeen.normalizedTime, 1.0f);
    EXPECT_LT(lastSeen.normalizedTime, 1.1f);
    // The shown progress closes on 100% by the frame's share of a second.
    EXPECT_GT(lastProgress, 0.9f);
    EXPECT_LT(lastProgress, 1.0f);
    // The percentage is cut off, not rounded: 0.987 is shown as 98%.
    EXPECT_EQ(lastProgressText, std::to_string(static_cast<int>(lastProgress * 100)) + "%");
    EXPECT_FALSE(oru::MAudioManager::GetInstance().SoundEffect()->Clip()) << "sound stopped";

    // The caller's parameter has passed through the transition scene to the target, while the two
    // reserved keys have not.
    EXPECT_EQ(MSceneManager::GetParam<int>("guide", 0, true), 1);
    EXPECT_EQ(MSceneManager::GetParam<std::string>(MSceneManager::ExtraSceneName, "gone"), "gone");
    EXPECT_EQ(MSceneManager::GetParam<bool>(MSceneManager::ExtraLoadAsync, false), false);
}

TEST_F(SceneRouterTest, PlaceholderBackButtonTransitionsToTheMainScene) {
    ASSERT_TRUE(MSceneManager::SysLoadScene(oru::SceneName::SHOP_SCENE));
    // The hook sees each scene as it is loaded, so a second transition would be counted even if it
    // were replaced at once.
    int transitionLoads = 0;
    E().Scenes().AddLoadedHook([&](engine::Scene& scene, engine::LoadSceneMode) {
        transitionLoads += scene.Name() == "TransitionScene";
    });
    E().RunFrame();
    std::ostringstream out, err;
    engine::Automation driver(out, err);
    // Both taps are sent before the test waits for the transition, so the second arrives while the
    // first one's move is still under way.
    std::istringstream taps("tap BackButton\ntap BackButton\n");
    ASSERT_EQ(driver.Run(taps, "test"), 0) << err.str();
    ASSERT_TRUE(RunUntilActive("TransitionScene", 1));
    ASSERT_TRUE(Transition());
    EXPECT_EQ(Transition()->TargetSceneName(), "MainScene");
    EXPECT_TRUE(Transition()->BackgroundImage()->HasPixels());
    ASSERT_TRUE(RunUntilActive("MainScene"));
    // Another second in the main scene gives a late second transition time to appear before the
    // count is checked.
    E().Advance(1);
    EXPECT_EQ(Active(), "MainScene");
    EXPECT_EQ(transitionLoads, 1) << "the second tap started no second transition";
}

TEST_F(SceneRouterTest, CameralessTransitionRunsTheTaskAndShowsNoPicture) {
    // Plants a one-pixel picture as if an earlier transition had left it. Without a canvas to draw
    // there is no new picture to replace it, so it has to be cleared.
    MSceneManager::SetLastSceneScreenShot(engine::Picture{1, 1, {0, 0, 0, 255}});
    ASSERT_TRUE(MSceneManager::SysLoadScene("Leaving"));
    bool taskRan = false;
    oru::TransitionManager::GetInstance().LoadMainScene(nullptr, [&] { taskRan = true; });
    EXPECT_FALSE(MSceneManager::HasLastSceneScreenShot()) << "an older picture is dropped";
    // Without a camera the task must still run, and the transition scene must still come up within
    // six frames.
    ASSERT_TRUE(RunUntilActive("TransitionScene", 0.1));
    EXPECT_TRUE(taskRan);
    EXPECT_FALSE(Transition()->BackgroundImage()->HasPixels());
    EXPECT_TRUE(RunUntilActive("MainScene"));
}

TEST_F(SceneRouterTest, CoroutineUtilsLivesAcrossSceneLoads) {
    oru::CoroutineUtils& utils = oru::CoroutineUtils::GetInstance();
    EXPECT_EQ(&utils, &oru::CoroutineUtils::GetInstance());
    // Living in the kept scene, not in the active one, is what lets the object and its tasks
    // survive the loads below.
    EXPECT_EQ(utils.gameObject().GetScene(), &E().Scenes().KeptScene());
    EXPECT_EQ(utils.gameObject().Name(), "CoroutineUtils");
    EXPECT_FALSE(utils.StartCoroutineTask(engine::Task{}));

    int steps = 0;
    // The counter is a parameter and not a capture: a coroutine copies its parameters, here the
    // reference, into its own frame, while captures stay in the lambda object, which may be gone
    // when it resumes. The referenced variable still has to outlive the task.
    auto counter = [](int& count) -> engine::Task {
        ++count;
        co_await engine::WaitSeconds(1);
        ++count;
    };
    // The task runs at once up to its first wait, so the first step is counted before any frame.
    auto handle = utils.StartCoroutineTask(counter(steps));
    EXPECT_EQ(steps, 1);
    MSceneManager::SysLoadScene("Leaving");
    E().RunFrame();
    MSceneManager::SysLoadSceneAsync(oru::SceneName::MAIN_SCENE);
    // Slightly more than the one-second wait, during which the active scene changes twice. The
    // second step then shows that the task went on regardless.
    E().Advance(1.1);
    EXPECT_EQ(Active(), "MainScene");
    EXPECT_EQ(steps, 2);
    EXPECT_FALSE(E().Steps().IsRunning(handle));
    EXPECT_EQ(&utils, &oru::CoroutineUtils::GetInstance());
}
