/*
 * Carries the player from one scene to the next, and gives an unbuilt scene a way back. Awake
 * looks up the parts of the screen, then Start reads the pending parameters and begins the load
 * with activation held back. From there Update moves the percentage while the CheckLoading
 * coroutine decides when the new scene may come in. The placeholder scene takes its guide result
 * from its template or from the feature visited, and hands it on as a task when the player goes
 * back.
 */
#include "app/transition_scene.h"

#include <algorithm>

#include "app/core/page.h"
#include "app/scene_router.h"
#include "engine/engine.h"
#include "models/audio_manager.h"
#include "platform/klog.h"

namespace oru {

namespace {

constexpr KLog::Tag kTag{"TransitionScene"};

// Null stands both for a path that leads nowhere and for an object without the component, so
// callers need one test.
template <typename T>
T* FindBelow(const engine::GameObject& root, const std::string& path) {
    engine::GameObject* object = root.Find(path);
    return object ? object->GetComponent<T>() : nullptr;
}

}  // namespace

// ---- TransitionScene ----

void TransitionScene::Awake() {
    // A part missing from the scene leaves its reference empty; the later steps test for that and
    // carry on without it.
    _bgImage = FindBelow<engine::RawImage>(gameObject(), "BgImage");
    _animCanvas = gameObject().Find("AnimCanvas");
    if (_animCanvas) {
        _hologram = _animCanvas->GetComponent<LoadingPimHologramController>();
        _loadingText = FindBelow<engine::Text>(*_animCanvas, "ProgressText");
        _pimAnimRoot = _animCanvas->Find("PimAnim");
    }
    if (_pimAnimRoot) {
        _pimAnim = _pimAnimRoot->GetComponent<engine::Animator>();
    }
}

void TransitionScene::Start() {
    _sceneName = MSceneManager::GetParamSceneName();
    _isAsyncLoad = MSceneManager::GetParamNeedAsyncLoad();
    // The picture goes up before the checks below, so the backdrop is there even when no load
    // starts.
    std::optional<engine::Picture> picture = MSceneManager::TakeLastSceneScreenShot();
    if (picture && _bgImage) {
        _bgImage->SetPixels(std::move(*picture), "LastSceneScreenShot");
    }
    if (_sceneName.empty()) {
        KLog::Warning(kTag, "--- no scene to go to");
        return;
    }
    if (!_isAsyncLoad) {
        MSceneManager::LoadScene(_sceneName, MSceneManager::GetParams());
        return;
    }
    _asyncOperation = MSceneManager::LoadSceneAsync(_sceneName, MSceneManager::GetParams());
    if (!_asyncOperation) {
        KLog::Error(kTag, "--- scene {0} cannot be loaded", _sceneName);
        return;
    }
    // Held back before the coroutine starts, or a quick load could replace this scene while Pim is
    // still on it.
    _asyncOperation->SetAllowSceneActivation(false);
    engine::StartStep(this, CheckLoading());
    MAudioManager::GetInstance().PlaySoundEffect(TRANSITION_SOUND, TRANSITION_SOUND_VOLUME);
}

void TransitionScene::Update() {
    if (!_asyncOperation) {
        return;
    }
    const float progress = _asyncOperation->Progress();
    // 0.9 is the mark IsLoadReady takes for loaded, so from there the display heads for 100%.
    const float target = progress >= 0.9f ? 1.0f : progress;
    // Each frame closes a share of the gap equal to its seconds: towards 1.0, two frames of 0.5 s
    // show 50%, then 75%. The cap at 1 keeps a longer frame from overshooting.
    const float t = std::clamp(static_cast<float>(engine::Engine::Get().DeltaTime()), 0.0f, 1.0f);
    _showProgress += (target - _showProgress) * t;
    if (_loadingText) {
        _loadingText->text = std::to_string(static_cast<int>(_showProgress * 100)) + "%";
    }
}

bool TransitionScene::IsLoadReady() const {
    // The margin absorbs float rounding just under 0.9; anything above gives a negative difference
    // and passes too.
    return _asyncOperation && 0.9f - _asyncOperation->Progress() < 0.0001f;
}

bool TransitionScene::HasPimLeft() const {
    // Without a Pim that can play its leaving there is nothing to wait for.
    if (!_hologram || !_pimAnim || !_pimAnim->IsActiveAndEnabled() || !_pimAnim->Controller()) {
        return true;
    }
    const int layer = _pimAnim->GetLayerIndex(PIM_MOVEMENT_LAYER);
    if (layer < 0) {
        return true;
    }
    const engine::AnimatorStateInfo state = _pimAnim->GetCurrentAnimatorStateInfo(layer);
    // Both parts matter: another state past its end does not count, and the leaving one must have
    // played through once, so 0.8 still waits.
    return state.IsName(PIM_LOADING_OUT) && state.normalizedTime > 1;
}

// Start runs this after it has a load operation, which the last steps rely on. Readiness is looked
// at after 2.6 s and then every 2 s, so a load done at 3 s is noticed at about 4.6 s.
engine::Task TransitionScene::CheckLoading() {
    if (_hologram) {
        _hologram->StartAnimation();
    }
    // However fast the target loads, the hologram gets its time on screen.
    co_await engine::WaitSeconds(MIN_SHOW_SECONDS);
    while (!IsLoadReady()) {
        co_await engine::WaitSeconds(READY_CHECK_SECONDS);
    }
    if (_hologram) {
        _hologram->StopAnimation();
    }
    // Waits for a frame to end before the first look, so the animator is not read in the same step
    // that stopped the hologram.
    do {
        co_await engine::EndOfFrame();
    } while (!HasPimLeft());
    _asyncOperation->SetAllowSceneActivation(true);
    MAudioManager::GetInstance().StopSourceEffect();
}

// ---- PlaceholderSceneScript ----

namespace {
GuideResultSender& Sender() {
    // Built on first use, so it can be set at any point of start-up; until then it is empty and
    // tests false.
    static GuideResultSender sender;
    return sender;
}
}  // namespace

void SetGuideResultSender(GuideResultSender sender) {
    Sender() = std::move(sender);
}

void SendGuideResult(const std::string& action, int state) {
    if (Sender()) {
        Sender()(action, state);
    }
}

void PlaceholderSceneScript::Configure(const nlohmann::json& properties) {
    // A key that is absent keeps the member's present value.
    _guideEvent = properties.value("guideEvent", _guideEvent);
    _guideState = properties.value("guideState", _guideState);
    if (auto results = properties.find("funcGuideResults");
        results != properties.end() && results->is_object()) {
        for (const auto& [id, result] : results->items()) {
            // Takes pairs such as ["name", 1]; an entry of another length or type, such as
            // ["name", 1.5], is skipped and the rest are still read.
            if (result.is_array() && result.size() == 2 && result[0].is_string() &&
                result[1].is_number_integer()) {
                _funcGuideResults[id] = {result[0].get<std::string>(), result[1].get<int>()};
            }
        }
    }
    if (auto buttons = properties.find("pageButtons");
        buttons != properties.end() && buttons->is_object()) {
        for (const auto& [path, page] : buttons->items()) {
            if (page.is_string()) {
                _pageButtons[path] = page.get<std::string>();
            }
        }
    }
}

void PlaceholderSceneScript::Start() {
    const bool isFuncGuide = MSceneManager::GetParam<int>("func_guide", 0) == 1;
    // A feature guide counts as a guide too, so OnClickBack has one flag to test.
    _isGuide = MSceneManager::GetParam<int>("guide", 0) == 1 || isFuncGuide;
    if (isFuncGuide) {
        // The feature the guide points at answers in its own name.
        auto id = std::to_string(MSceneManager::GetParam<int>("guide_func_id", 0));
        // The keys are text because they come from a JSON object: id 3 is looked up as "3".
        // Without an entry the template's own result stands.
        if (auto it = _funcGuideResults.find(id); it != _funcGuideResults.end()) {
            _guideEvent = it->second.first;
            _guideState = it->second.second;
        }
    }
    for (const auto& [path, page] : _pageButtons) {
        engine::OnTap(gameObject().Find(path),
                      [name = page] { PageManager::GetInstance().OpenPage(name); });
    }
    if (auto* button = FindBelow<engine::Button>(gameObject(), "BackButton")) {
        // The listener checks through this reference that the script still exists before calling
        // it.
        engine::Ref<PlaceholderSceneScript> self(this);
        button->AddListener([self] {
            if (self) {
                self->OnClickBack();
            }
        });
    }
}

void PlaceholderSceneScript::OnClickBack() {
    // A second tap while the transition gets going would start another.
    if (_leaving) {
        return;
    }
    // Not cleared again here: one accepted tap is the end of this screen.
    _leaving = true;
    TransitionManager::BeforeLoading task = nullptr;
    if (_isGuide && !_guideEvent.empty()) {
        // The task holds copies of the result and nothing of the script, so it does not depend on
        // this scene still being there. The sender is looked up when the task runs, not at the
        // tap.
        task = [event = _guideEvent, state = _guideState] {
            if (Sender()) {
                Sender()(event, state);
            }
        };
    }
    TransitionManager::GetInstance().LoadMainScene(gameObject().GetComponent<engine::Canvas>(),
                                                   std::move(task));
}

}  // namespace oru
