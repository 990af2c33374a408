/*
 * Takes the app from launch to the main scene. InitScript starts the services, then SplashScript
 * chooses by the saved prologue flag: a returning user gets the progress bar while the main scene
 * loads, a new one gets the agreement, the permission request and the prologue page.
 * PrefacePlotScript types out its texts one by one, moved on by taps, and at the end sets that
 * flag and starts the transition. The load is held back from activation until the bar shows 100.
 */
#include "app/splash.h"

#include <cmath>
#include <optional>
#include <string_view>

#include "app/core/resources_mgr.h"
#include "app/core/toast.h"
#include "app/main_scene.h"
#include "app/main_scene_utils.h"
#include "app/scene_router.h"
#include "engine/dispatcher.h"
#include "engine/engine.h"
#include "engine/fonts.h"
#include "engine/resources.h"
#include "engine/settings_store.h"
#include "models/audio_manager.h"
#include "numerical/business_singleton.h"
#include "platform/android_object.h"
#include "platform/deployment.h"
#include "platform/klog.h"
#include "storage/prefs.h"

namespace oru {

namespace {
// The first `count` characters (not bytes) of a UTF-8 text.
std::string FirstCharacters(const std::string& text, size_t count) {
    // The lead byte gives a character's length: 0xC3 shifted by 5 is 6, so 2 bytes; 0xE4 shifted
    // by 4 is 0xE, so 3. For one ASCII letter followed by a 2-byte one, a count of 2 ends at byte
    // 3. The final min covers a text cut off inside its last character.
    size_t i = 0;
    for (size_t seen = 0; i < text.size() && seen < count; ++seen) {
        const auto c = static_cast<unsigned char>(text[i]);
        i += c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : 4;
    }
    return text.substr(0, std::min(i, text.size()));
}

std::function<void()>& StoryDownloadStart() {
    static std::function<void()> start;
    return start;
}

// Gives null when either the object or the component is absent, so a template may lack a part as
// long as users of the pointer check it.
template <typename T>
T* Find(const engine::GameObject& root, std::string_view path) {
    engine::GameObject* o = root.Find(path);
    return o ? o->GetComponent<T>() : nullptr;
}

}  // namespace

// ---- InitScript ----

void InitScript::Awake() {
    InitSync();
}

void InitScript::SetStoryDownloadStart(std::function<void()> start) {
    StoryDownloadStart() = std::move(start);
}

// Has to run on the main thread, since the dispatcher records the calling thread as such.
// InitAsync is handed to a worker last, once the steps here are done.
void InitScript::InitSync() {
    if (StoryDownloadStart()) {
        StoryDownloadStart()();
    }
    engine::Dispatcher::Instance().RecordMainThread();
    KLog::init();
    GlobalAudioController::GetInstance();
    InitExp();
    BusinessSingleton::GetInstance().LoadAd();
    engine::Dispatcher::Instance().RunAsync(InitAsync);
}

void InitScript::InitExp() {
    // Progress made at level 0 does not survive a restart.
    if (PrefsUtils::GetLevel() == 0) {
        PrefsUtils::SetExperienceValue(0);
        PrefsUtils::SetMemoryValue(0);
    }
}

// ---- SplashScript ----

void SplashScript::Awake() {
    const engine::GameObject& root = gameObject();
    _firstGuideContainer = root.Find("FirstGuide");
    _loadingContainer = root.Find("Loading");
    _startButton = root.Find("FirstGuide/StartButton");
    _protocolText = root.Find("FirstGuide/ProtocolText");
    _checkBox = Find<engine::Toggle>(root, "FirstGuide/CheckBox");
    _checkBoxImage = Find<engine::Image>(root, "FirstGuide/CheckBox");
    _progressText = Find<engine::Text>(root, "Loading/ProgressText");
    _progressBar = Find<engine::Slider>(root, "Loading/ProgressBar");
    engine::StartStep(this, HideSplashAfterFirstFrame());
}

engine::Task SplashScript::HideSplashAfterFirstFrame() {
    co_await engine::EndOfFrame();
    // The native launch picture covers the screen until the engine draws.
    AndroidContextUtils::GetCurrentActivityContext()->Call("hideSplash");
}

void SplashScript::Start() {
    OnCreate();
}

void SplashScript::OnCreate() {
    // The flag is set only at the end of the prologue, so a user who quits halfway meets the
    // agreement again.
    if (PrefsUtils::IsPrefacePlotFinish()) {
        InitLoading();
    } else {
        InitFirstGuide();
    }
}

void SplashScript::InitFirstGuide() {
    // The agreement is where a user whose progress was lost lands: tell them here.
    Toast::ShowRecoveryNoticeOnce();
    if (_firstGuideContainer) {
        _firstGuideContainer->SetActive(true);
    }
    if (_loadingContainer) {
        _loadingContainer->SetActive(false);
    }
    if (_startButton) {
        if (auto* button = _startButton->GetComponent<engine::Button>()) {
            button->AddListener([this] { OnClickStart(); });
        }
    }
    if (_protocolText) {
        if (auto* button = _protocolText->GetComponent<engine::Button>()) {
            button->AddListener([this] { OnProtocolClicked(); });
        }
    }
    GlobalAudioController::GetInstance().SetUiClickSoundFilter(OnFilterTimeButton);
    if (_checkBox) {
        _checkBox->AddListener([this](bool) { OnCheckChanged(); });
    }
    // Gives the box the picture for its starting state; the listener covers only later changes.
    OnCheckChanged();
}

std::pair<bool, std::string> SplashScript::OnFilterTimeButton(
    const std::vector<engine::GameObject*>& objects) {
    for (const engine::GameObject* o : objects) {
        // Matches any part of the name, so copies with a prefix or suffix get the same sound.
        if (o && !o->Name().empty() && o->Name().find("GuideTouchIcon") != std::string::npos) {
            return {true, "Audio/SoundEffect/click_splash_start"};
        }
    }
    return {false, ""};
}

void SplashScript::OnCheckChanged() {
    if (_checkBoxImage && _checkBox) {
        _checkBoxImage->sprite = std::string(PREFIX) + (_checkBox->IsOn() ? AGREE : DISAGREE);
    }
}

void SplashScript::OnProtocolClicked() {
    PageManager::GetInstance().OpenPage("UiNormalWebview",
                                        PageParams{{"url", Deployment::Get().privacy_url}});
}

void SplashScript::OnClickStart() {
    // Agreement is checked at the moment of the tap. The _starting flag swallows further taps
    // during the delay, which would otherwise ask for the permissions again.
    if (!_checkBox || !_checkBox->IsOn() || _starting) {
        return;
    }
    _starting = true;
    engine::StartStep(this, StartAfterDelay());
}

engine::Task SplashScript::StartAfterDelay() {
    co_await engine::WaitSeconds(0.8);
    CheckAndRequestPermission();
}

void SplashScript::CheckAndRequestPermission() {
    _permissionManager = PermissionManager::Get();
    engine::Ref<SplashScript> self(this);
    // Shared by every copy of finish. If the request's answer and the fallback below both arrive,
    // the second finds it true and the prologue opens once.
    auto answered = std::make_shared<bool>(false);
    auto finish = [self, answered] {
        if (!*answered && self) {
            *answered = true;
            self->OnPermissionRequestFinished();
        }
    };
    // Whatever the answer, the prologue follows: the app runs without the permissions.
    const bool started =
        _permissionManager->Request(PermissionScene::SceneSplash, [finish](int) { finish(); });
    if (!started) {
        // No request began, so perhaps no answer ever comes; the start must
        // not stall. An answer already queued for the next frame comes first.
        engine::Dispatcher::Instance().QueueOnMainThread(finish, 0.1);
    }
}

void SplashScript::OnPermissionRequestFinished() {
    PageManager::GetInstance().OpenPage("UiPrefacePlot");
}

// A returning launch goes straight to the progress bar and the main scene.
// While the splash is built and the bar fills, workers decode the chosen
// background (the longest decode, so it starts at once, on the first worker
// free) and the pictures of what the main scene opens later; the main
// scene's own template is decoded by its scene load, without the template's
// background when the chosen one replaces it. Its first frame then only
// uploads.
void SplashScript::PreloadMainScene() {
    if (auto chosen = BgHelper::PreferredBgPicture()) {
        // The lambda owns the path, as the worker may run after this function has returned.
        engine::Dispatcher::Instance().RunAsync([chosen = std::move(*chosen)] {
            (void)engine::Resources::Instance().SharedPictureAt(chosen);
        });
    }
    engine::Resources::Instance().PreloadPicturesNamedIn(MainScene::LaterTemplates());
}

void SplashScript::InitLoading() {
    if (_firstGuideContainer) {
        _firstGuideContainer->SetActive(false);
    }
    if (_loadingContainer) {
        _loadingContainer->SetActive(true);
    }
    if (_progressBar) {
        _progressBar->SetRange(0, 1);
        _progressBar->SetValue(0, false);
    }
    // The pictures were asked for as the app started (StartApp).
    _asyncOperation = MSceneManager::LoadSceneAsync(SceneName::MAIN_SCENE);
    if (_asyncOperation) {
        // Keeps the loaded scene from replacing the splash before the bar is full; Update lifts
        // this.
        _asyncOperation->SetAllowSceneActivation(false);
    }
}

void SplashScript::Update() {
    if (!PrefsUtils::IsPrefacePlotFinish() || !_asyncOperation || !_progressBar) {
        return;
    }
    const float p = _asyncOperation->Progress();
    // A load at 0.9 or more counts as complete for the bar. Otherwise one that stops there while
    // activation is held could never reach 100.
    const float target = p >= 0.9f ? 1.0f : p;
    float value = _progressBar->Value();
    if (value != target) {
        // Closes the gap by the fraction of a second the frame took.
        value += (target - value) * static_cast<float>(engine::Engine::Get().DeltaTime());
        // Each step covers only part of the gap: from 0.5 towards 1, a frame of 0.02 s gives 0.51.
        // The bar would creep up ever more slowly, so the last hundredth is skipped.
        if (std::abs(value - target) < 0.01f) {
            value = target;
        }
        _progressBar->SetValue(value, false);
    }
    // Truncated, not rounded: 0.999 still reads 99, and 100 needs a completely full bar.
    const int percent = static_cast<int>(_progressBar->Value() * 100);
    if (_progressText) {
        _progressText->text = std::to_string(percent) + "%";
    }
    if (percent == 100) {
        _asyncOperation->SetAllowSceneActivation(true);
    }
}

void SplashScript::OnDestroy() {
    _permissionManager.reset();
}

// ---- PrefacePlotScript ----

void PrefacePlotScript::Awake() {
    _contentText = Find<engine::Text>(gameObject(), "Content/Text");
    _bgImage = Find<engine::RawImage>(gameObject(), "Bg");
}

void PrefacePlotScript::OnCreate() {
    if (_bgImage) {
        if (auto* button = _bgImage->gameObject().GetComponent<engine::Button>()) {
            button->AddListener([this] { OnClick(); });
        }
    }
    ShowPicture(std::string(SRC_PREFIX) + "step1");
    StartPrint(aside[0]);
    MAudioManager::GetInstance().PlayBgm(
        GlobalAudioController::GetAudioClip("Audio/SoundEffect/raining"), 0.2f);
}

void PrefacePlotScript::ShowPicture(const std::string& path) {
    if (!_bgImage) {
        return;
    }
    // A missing picture leaves the one before.
    if (auto picture = engine::Resources::Instance().LoadPicture(path)) {
        _bgImage->SetPixels(std::move(picture.value()), path);
    }
}

// An empty text starts no coroutine, so the step does not advance for it.
void PrefacePlotScript::StartPrint(const std::string& content) {
    if (content.empty()) {
        return;
    }
    _isPrinting = true;
    engine::StartStep(this, Print(content));
}

engine::Task PrefacePlotScript::Print(std::string content) {
    // Counted in characters, like _charIndex, since the byte size would be larger for non-ASCII
    // text and the loop would run on past the end.
    const size_t length = engine::DecodeUtf8(content).size();
    while (true) {
        co_await engine::WaitSeconds(TYPE_INTERVAL);
        // A tap's request to stop is seen after the current interval, and OnFinish then shows the
        // whole text at once.
        if (_isForceStop) {
            break;
        }
        ++_charIndex;
        if (_contentText) {
            _contentText->text = FirstCharacters(content, _charIndex);
        }
        if (_charIndex >= length) {
            break;
        }
    }
    OnFinish(content);
}

// Reached both by a full print and by a forced stop. It clears the state shared with OnClick, so
// the next text starts from its first character, and raises the step to the next text's index.
void PrefacePlotScript::OnFinish(const std::string& content) {
    if (_contentText) {
        _contentText->text = content;
    }
    _isPrinting = false;
    _charIndex = 0;
    _isForceStop = false;
    ++_step;
}

void PrefacePlotScript::OnClick() {
    // With every text finished, a tap leaves the prologue. This test also keeps the index into
    // aside below within range.
    if (_step >= static_cast<int>(aside.size())) {
        OnStep5();
        return;
    }
    // A tap during printing only completes the current text; it takes another tap to go on.
    if (_isPrinting) {
        _isForceStop = true;
        return;
    }
    // Here _step is the index of the text about to be printed. Steps without a branch, such as 2,
    // change the text alone and keep the picture and sound.
    if (_step == 1) {
        OnStep2();
    } else if (_step == 3) {
        OnStep3();
    } else if (_step == 4) {
        OnStep4();
    }
    StartPrint(aside[static_cast<size_t>(_step)]);
}

void PrefacePlotScript::OnStep2() {
    MAudioManager::GetInstance().StopBgm();
    ShowPicture(std::string(SRC_PREFIX) + STEP_2_NAME);
}

void PrefacePlotScript::OnStep3() {
    MAudioManager::GetInstance().PlaySoundEffect("Audio/SoundEffect/open_door", 0.2f);
    ShowPicture(std::string(SRC_PREFIX) + STEP_3_NAME);
}

// Adds a sound only; the picture from OnStep3 stays.
void PrefacePlotScript::OnStep4() {
    MAudioManager::GetInstance().PlaySoundEffect("Audio/SoundEffect/box_shasha_effect", 0.2f);
}

void PrefacePlotScript::OnStep5() {
    PrefsUtils::SetPrefacePlotFinish(true);
    // Further taps can arrive while the transition is under way, and must not start a second load.
    if (!hasJumped) {
        TransitionManager::GetInstance().LoadMainScene(Camera(), nullptr);
        hasJumped = true;
    }
}

}  // namespace oru
