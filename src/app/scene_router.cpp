/*
 * Leads from one scene to the next through the transition scene. The leaving screen is pictured at
 * once, then a coroutine waits for the frame to end, runs the caller's task and asks for the load.
 * The registrations tell the engine which scenes and component kinds exist, so they must come
 * before the first use of either.
 */
#include "app/scene_router.h"

#include "app/core/screen_utils.h"
#include "app/transition_scene.h"
#include "engine/coroutine.h"
#include "engine/engine.h"
#include "engine/templates.h"
#include "models/hologram_controllers.h"

namespace oru {

namespace {

// Everything is taken by value, because the coroutine goes on after the caller has returned.
engine::Task RunTransition(std::string sceneName, TransitionManager::BeforeLoading task,
                           std::optional<SceneParams> parameters) {
    co_await engine::EndOfFrame();
    if (task) {
        // Runs before the load is requested, so what the task prepares is in place for the new
        // scene.
        task();
    }
    MSceneManager::LoadSceneAsync(sceneName, std::move(parameters), true,
                                  MSceneManager::DefaultTransitionSceneName, false);
}

}  // namespace

// ---- TransitionManager ----

TransitionManager& TransitionManager::GetInstance() {
    static engine::Ref<TransitionManager> instance;
    // The Ref turns empty if the object is destroyed, and the next call then makes a new one.
    if (!instance) {
        engine::GameObject* object = engine::GameObject::Create(InstanceObjName);
        engine::GameObject::DontDestroyOnLoad(object);
        instance = object->AddComponent<TransitionManager>();
    }
    return *instance;
}

void TransitionManager::LoadMainScene(engine::Canvas* screenShotCamera, BeforeLoading task) {
    LoadSceneWithTransition(SceneName::MAIN_SCENE, screenShotCamera, std::move(task));
}

void TransitionManager::LoadSceneWithTransition(const std::string& sceneName,
                                                engine::Canvas* camera, BeforeLoading task,
                                                std::optional<SceneParams> parameters) {
    // Without a camera an older picture must not stand in for this screen.
    MSceneManager::SetLastSceneScreenShot(ScreenShotUtils::GetScreenTexture(camera));
    // Started after the picture is stored, so the load cannot overtake it.
    engine::StartStep(this, RunTransition(sceneName, std::move(task), std::move(parameters)));
}

// ---- Registration ----

void RegisterRouterScenes() {
    auto& scenes = engine::Engine::Get().Scenes();
    for (const char* name :
         {SceneName::TRANSITION_SCENE, SceneName::TOOLBOX_SCENE, SceneName::MEMORY_SCENE,
          SceneName::CLOTHES_SCENE, SceneName::SHOP_SCENE, SceneName::ALARM_SCENE,
          SceneName::REMIND_SCENE}) {
        scenes.RegisterTemplate(name, std::string("Scenes/") + name);
    }
}

void RegisterRouterComponents() {
    engine::ComponentFactory::Register<TransitionScene>("TransitionScene");
    // Pim's holograms and eyes, and the dialog buttons' shine.
    RegisterHologramComponents();
    engine::ComponentFactory::Register<PlaceholderSceneScript>("PlaceholderSceneScript");
}

}  // namespace oru
