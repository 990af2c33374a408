#pragma once

#include <functional>
#include <memory>
#include <string>

#include "engine/object.h"
#include "engine/scene.h"
#include "engine/ui.h"

namespace oru {

// Scene names of the app.
struct SceneName {
    static constexpr const char* SPLASH_SCENE = "Splash";
    static constexpr const char* MAIN_SCENE = "MainScene";
    static constexpr const char* TOOLBOX_SCENE = "ToolBoxScene";
    static constexpr const char* MEMORY_SCENE = "MemoryScene";
    static constexpr const char* CLOTHES_SCENE = "ClothesScene";
    static constexpr const char* SHOP_SCENE = "ShopScene";
    static constexpr const char* ALARM_SCENE = "AlarmScene";
    static constexpr const char* REMIND_SCENE = "RemindScene";
    static constexpr const char* TRANSITION_SCENE = "TransitionScene";
};

// Moves between scenes. This holds the plain loads the start-up needs; the
// parameter map, scene addresses and the transition scene build on it.
class MSceneManager {
  public:
    // An asynchronous load of a whole scene, without parameters or transition.
    static std::shared_ptr<engine::AsyncOperation> LoadSceneAsync(const std::string& sceneName);
    static bool IsCurrentActiveScene(const std::string& sceneName);
};

// The standard way into another scene, after an optional preparation task.
// Until the transition scene exists it goes straight to the target.
class TransitionManager : public engine::Component {
  public:
    using BeforeLoading = std::function<void()>;
    std::string_view Kind() const override { return "TransitionManager"; }

    static TransitionManager& GetInstance();
    void LoadMainScene(engine::Canvas* screenShotCamera, BeforeLoading task);
    void LoadSceneWithTransition(const std::string& sceneName, engine::Canvas* camera,
                                 BeforeLoading task);
};

}  // namespace oru
