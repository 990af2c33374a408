#pragma once

#include <functional>
#include <optional>
#include <string>

#include "app/core/scene_router.h"
#include "engine/object.h"
#include "engine/ui.h"

namespace oru {

// The standard way into another scene: a picture of the leaving screen, an
// optional preparation task, then the transition scene, which shows the
// picture with Pim's loading hologram while the target loads. Lives on its
// own object, which survives scene changes.
class TransitionManager : public engine::Component {
  public:
    static constexpr const char* InstanceObjName = "TransitionManager";
    using BeforeLoading = std::function<void()>;
    std::string_view Kind() const override { return "TransitionManager"; }

    static TransitionManager& GetInstance();
    void LoadMainScene(engine::Canvas* screenShotCamera, BeforeLoading task);
    // `camera` is the canvas whose view is pictured (none: no picture).
    void LoadSceneWithTransition(const std::string& sceneName, engine::Canvas* camera,
                                 BeforeLoading task,
                                 std::optional<SceneParams> parameters = std::nullopt);
};

// Registers the transition scene and the scenes of the features (every
// scene name but the splash and the main scene).
void RegisterRouterScenes();
// Makes the router's component kinds known to view templates.
void RegisterRouterComponents();

}  // namespace oru
