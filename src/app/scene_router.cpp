#include "app/scene_router.h"

#include "engine/coroutine.h"
#include "engine/engine.h"

namespace oru {

std::shared_ptr<engine::AsyncOperation> MSceneManager::LoadSceneAsync(
    const std::string& sceneName) {
    return engine::Engine::Get().Scenes().LoadSceneAsync(sceneName, engine::LoadSceneMode::Single);
}

bool MSceneManager::IsCurrentActiveScene(const std::string& sceneName) {
    return engine::Engine::Get().Scenes().ActiveSceneName() == sceneName;
}

TransitionManager& TransitionManager::GetInstance() {
    static engine::Ref<TransitionManager> instance;
    if (!instance) {
        engine::GameObject* object = engine::GameObject::Create("TransitionManager");
        engine::GameObject::DontDestroyOnLoad(object);
        instance = object->AddComponent<TransitionManager>();
    }
    return *instance;
}

void TransitionManager::LoadMainScene(engine::Canvas* screenShotCamera, BeforeLoading task) {
    LoadSceneWithTransition(SceneName::MAIN_SCENE, screenShotCamera, std::move(task));
}

void TransitionManager::LoadSceneWithTransition(const std::string& sceneName, engine::Canvas*,
                                                BeforeLoading task) {
    // The leaving screen's picture and Pim's hologram come with the
    // transition scene; the order of the steps is already the final one.
    engine::StartStep(this, [](std::string name, BeforeLoading before) -> engine::Task {
        co_await engine::EndOfFrame();
        if (before) {
            before();
        }
        MSceneManager::LoadSceneAsync(name);
    }(sceneName, std::move(task)));
}

}  // namespace oru
