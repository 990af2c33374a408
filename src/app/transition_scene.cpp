#include "app/transition_scene.h"

#include <algorithm>

#include "app/scene_router.h"
#include "engine/engine.h"
#include "engine/tween.h"
#include "models/audio_manager.h"
#include "platform/klog.h"

namespace oru {

namespace {

constexpr KLog::Tag kTag{"TransitionScene"};

template <typename T>
T* FindBelow(const engine::GameObject& root, const std::string& path) {
    engine::GameObject* object = root.Find(path);
    return object ? object->GetComponent<T>() : nullptr;
}

}  // namespace

// ---- LoadingPimHologramController ----

void LoadingPimHologramController::Configure(const nlohmann::json& properties) {
    _pimAnimPath = properties.value("pimAnim", _pimAnimPath);
    _blackMaskPath = properties.value("blackMask", _blackMaskPath);
    _loadingTextImagePath = properties.value("loadingTextImage", _loadingTextImagePath);
    _loadingTextPath = properties.value("loadingText", _loadingTextPath);
}

void LoadingPimHologramController::Awake() {
    _pimAnimObject = gameObject().Find(_pimAnimPath);
    if (_pimAnimObject) {
        pimAnimController = _pimAnimObject->GetComponent<engine::Animator>();
    }
    blackMask = FindBelow<engine::Image>(gameObject(), _blackMaskPath);
    loadingTextImage = FindBelow<engine::Image>(gameObject(), _loadingTextImagePath);
    loadingText = FindBelow<engine::Text>(gameObject(), _loadingTextPath);
    // Nothing of the hologram shows until loading begins.
    if (_pimAnimObject) {
        _pimAnimObject->SetActive(false);
    }
    for (engine::Graphic* part : {static_cast<engine::Graphic*>(blackMask.get()),
                                  static_cast<engine::Graphic*>(loadingTextImage.get()),
                                  static_cast<engine::Graphic*>(loadingText.get())}) {
        if (part) {
            part->gameObject().SetActive(false);
        }
    }
}

void LoadingPimHologramController::FadeIn(engine::Graphic* graphic, float to) {
    if (!graphic) {
        return;
    }
    graphic->gameObject().SetActive(true);
    graphic->color.a = 0;
    engine::DOFade(graphic, to, FADE_SECONDS);
}

void LoadingPimHologramController::FadeOut(engine::Graphic* graphic) {
    if (!graphic) {
        return;
    }
    engine::Tweens::Kill(&graphic->gameObject());
    engine::DOFade(graphic, 0, FADE_SECONDS);
}

void LoadingPimHologramController::StartAnimation() {
    if (_pimAnimObject) {
        _pimAnimObject->SetActive(true);
    }
    if (pimAnimController) {
        // A clear left over from an earlier hologram would end this one at once.
        pimAnimController->ResetTrigger(ALL_CLEAR);
        pimAnimController->SetTrigger(MOVEMENT_LOADING);
    }
    FadeIn(blackMask.get(), MASK_ALPHA);
    FadeIn(loadingTextImage.get(), 1);
    FadeIn(loadingText.get(), 1);
}

void LoadingPimHologramController::StopAnimation() {
    FadeOut(blackMask.get());
    FadeOut(loadingTextImage.get());
    FadeOut(loadingText.get());
    if (pimAnimController) {
        pimAnimController->SetTrigger(ALL_CLEAR);
    }
}

// ---- TransitionScene ----

void TransitionScene::Awake() {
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
    _asyncOperation->SetAllowSceneActivation(false);
    engine::StartStep(this, CheckLoading());
    MAudioManager::GetInstance().PlaySoundEffect(TRANSITION_SOUND, TRANSITION_SOUND_VOLUME);
}

void TransitionScene::Update() {
    if (!_asyncOperation) {
        return;
    }
    const float progress = _asyncOperation->Progress();
    const float target = progress >= 0.9f ? 1.0f : progress;
    const float t = std::clamp(static_cast<float>(engine::Engine::Get().DeltaTime()), 0.0f, 1.0f);
    _showProgress += (target - _showProgress) * t;
    if (_loadingText) {
        _loadingText->text = std::to_string(static_cast<int>(_showProgress * 100)) + "%";
    }
}

bool TransitionScene::IsLoadReady() const {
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
    return state.IsName(PIM_LOADING_OUT) && state.normalizedTime > 1;
}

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
    do {
        co_await engine::EndOfFrame();
    } while (!HasPimLeft());
    _asyncOperation->SetAllowSceneActivation(true);
    MAudioManager::GetInstance().StopSourceEffect();
}

// ---- PlaceholderSceneScript ----

namespace {
GuideResultSender& Sender() {
    static GuideResultSender sender;
    return sender;
}
}  // namespace

void SetGuideResultSender(GuideResultSender sender) {
    Sender() = std::move(sender);
}

void PlaceholderSceneScript::Configure(const nlohmann::json& properties) {
    _guideEvent = properties.value("guideEvent", _guideEvent);
    _guideState = properties.value("guideState", _guideState);
    if (auto results = properties.find("funcGuideResults");
        results != properties.end() && results->is_object()) {
        for (const auto& [id, result] : results->items()) {
            if (result.is_array() && result.size() == 2 && result[0].is_string() &&
                result[1].is_number_integer()) {
                _funcGuideResults[id] = {result[0].get<std::string>(), result[1].get<int>()};
            }
        }
    }
}

void PlaceholderSceneScript::Start() {
    const bool isFuncGuide = MSceneManager::GetParam<int>("func_guide", 0) == 1;
    _isGuide = MSceneManager::GetParam<int>("guide", 0) == 1 || isFuncGuide;
    if (isFuncGuide) {
        // The feature the guide points at answers in its own name.
        auto id = std::to_string(MSceneManager::GetParam<int>("guide_func_id", 0));
        if (auto it = _funcGuideResults.find(id); it != _funcGuideResults.end()) {
            _guideEvent = it->second.first;
            _guideState = it->second.second;
        }
    }
    if (auto* button = FindBelow<engine::Button>(gameObject(), "BackButton")) {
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
    _leaving = true;
    TransitionManager::BeforeLoading task = nullptr;
    if (_isGuide && !_guideEvent.empty()) {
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
