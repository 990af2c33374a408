#pragma once

#include <functional>
#include <map>
#include <string>

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "engine/animator.h"
#include "engine/coroutine.h"
#include "engine/object.h"
#include "engine/scene.h"
#include "engine/ui.h"
#include "models/hologram_controllers.h"

namespace oru {

// The root of the transition scene. Shows the picture of the scene that
// left, loads the target named in the pending parameters behind Pim's
// loading hologram, and lets it in once it is ready, at least 2.6 seconds
// on, when Pim has finished leaving.
class TransitionScene : public engine::Component {
  public:
    static constexpr const char* TRANSITION_SOUND = "Audio/SoundEffect/transition_scene";
    static constexpr float TRANSITION_SOUND_VOLUME = 0.2f;
    static constexpr double MIN_SHOW_SECONDS = 2.6;
    static constexpr double READY_CHECK_SECONDS = 2.0;
    static constexpr const char* PIM_MOVEMENT_LAYER = "Movement Layer";
    static constexpr const char* PIM_LOADING_OUT = "Movement Layer.LoadingOut";

    std::string_view Kind() const override { return "TransitionScene"; }
    void Awake() override;
    void Start() override;
    void Update() override;

    const std::string& TargetSceneName() const { return _sceneName; }
    bool IsAsyncLoad() const { return _isAsyncLoad; }
    float ShownProgress() const { return _showProgress; }
    const std::shared_ptr<engine::AsyncOperation>& LoadOperation() const { return _asyncOperation; }
    engine::RawImage* BackgroundImage() const { return _bgImage.get(); }
    engine::Animator* PimAnimator() const { return _pimAnim.get(); }

  private:
    engine::Task CheckLoading();
    bool IsLoadReady() const;
    bool HasPimLeft() const;

    std::string _sceneName;
    bool _isAsyncLoad = false;
    std::shared_ptr<engine::AsyncOperation> _asyncOperation;
    float _showProgress = 0;
    engine::Ref<engine::RawImage> _bgImage;
    engine::Ref<engine::Text> _loadingText;
    engine::Ref<engine::GameObject> _pimAnimRoot;
    engine::Ref<engine::Animator> _pimAnim;
    engine::Ref<engine::GameObject> _animCanvas;
    engine::Ref<LoadingPimHologramController> _hologram;
};

// Posts a guide's result for the story on the way back to the main scene.
using GuideResultSender = std::function<void(const std::string& action, int state)>;
void SetGuideResultSender(GuideResultSender sender);
// Hands a guide's result to the sender, when one is set.
void SendGuideResult(const std::string& action, int state);

// The root of a feature scene that is not built yet: its name and a button
// ("BackButton") back to the main scene through the transition. Opened by
// the tour (scene parameter "guide" or "func_guide" = 1), it still answers
// the tour on the way back, with the result of a visit that changed nothing
// ("guideEvent", "guideState" in its template).
class PlaceholderSceneScript : public engine::Component {
  public:
    std::string_view Kind() const override { return "PlaceholderSceneScript"; }
    void Configure(const nlohmann::json& properties) override;
    void Start() override;
    void OnClickBack();

    bool IsGuide() const { return _isGuide; }

  private:
    std::string _guideEvent;
    int _guideState = 0;
    // "guide_func_id" -> (event, state) for a visit through the feature guide.
    std::map<std::string, std::pair<std::string, int>> _funcGuideResults;
    // Buttons of the screen, by path, and the pages they open.
    std::map<std::string, std::string> _pageButtons;
    bool _isGuide = false;
    bool _leaving = false;
};

}  // namespace oru
