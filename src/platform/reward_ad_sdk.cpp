#include "platform/reward_ad_sdk.h"

#include <filesystem>
#include <utility>

#include "engine/dispatcher.h"
#include "engine/engine.h"
#include "engine/resources.h"
#include "engine/settings_store.h"
#include "engine/templates.h"
#include "engine/tween.h"
#include "engine/ui.h"
#include "platform/klog.h"

namespace oru {

namespace {

constexpr KLog::Tag kTag{"RewardAdSdk"};

// Texts of the video page.
constexpr const char* kTipPlaying = "看完视频即可获得奖励";
constexpr const char* kTipRewarded = "奖励已发放";
constexpr const char* kTipNotVerified = "奖励校验未通过";
constexpr const char* kTipPlayError = "视频播放失败";

// Guards ModeOverride, which tests may set while another thread reads it.
std::mutex& ModeLock() {
    static std::mutex lock;
    return lock;
}
std::optional<RewardAdSdk::Mode>& ModeOverride() {
    static std::optional<RewardAdSdk::Mode> mode;
    return mode;
}

// Null when either the object or the component is missing, so a template may lack a part and
// callers must test for it.
template <typename T>
T* FindIn(const engine::GameObject& root, std::string_view path) {
    engine::GameObject* o = root.Find(path);
    return o ? o->GetComponent<T>() : nullptr;
}

}  // namespace

// ---------------------------------------------------------------- RewardAdVideo

RewardAdVideo::RewardAdVideo(RewardAdSlot slot) : _slot(std::move(slot)) {}

void RewardAdVideo::setRewardAdInteractionListener(
    std::shared_ptr<RewardAdInteractionListener> listener) {
    std::lock_guard lock(_lock);
    _listener = std::move(listener);
}

// Hands out a copy, so the Notify methods call the listener without holding the lock; a listener
// may then replace itself from inside a callback.
std::shared_ptr<RewardAdInteractionListener> RewardAdVideo::Listener() const {
    std::lock_guard lock(_lock);
    return _listener;
}

bool RewardAdVideo::showRewardVideoAd() {
    // The exchange lets one caller through even when two threads show the same video. The flag is
    // not reset if the page fails to open, so true means the showing was accepted, and a failure
    // arrives as onVideoError.
    if (_shown.exchange(true)) {
        KLog::Warning(kTag, "video of {0} was shown already", _slot.codeId);
        return false;
    }
    if (engine::Dispatcher::Instance().IsMainThread()) {
        OpenPage();
    } else {
        // The captured pointer keeps the video alive until the main thread gets to it.
        engine::Dispatcher::Instance().QueueOnMainThread(
            [self = shared_from_this()] { self->OpenPage(); });
    }
    return true;
}

void RewardAdVideo::OpenPage() {
    // The template names its component, so the factory must know RewardVideoPage before the page
    // is instantiated.
    RewardAdSdk::RegisterComponents();
    auto made = engine::InstantiateResource(RewardAdSdk::PAGE_TEMPLATE, nullptr);
    if (!made) {
        KLog::Error(kTag, "video page unavailable: {0}", made.error().message);
        NotifyError();
        return;
    }
    auto* page = made.value()->GetComponent<RewardVideoPage>();
    if (!page) {
        KLog::Error(kTag, "{0} has no RewardVideoPage", RewardAdSdk::PAGE_TEMPLATE);
        // Without its component the page could neither report nor close itself, so it is taken
        // down here.
        engine::GameObject::Destroy(made.value());
        NotifyError();
        return;
    }
    page->Bind(shared_from_this(), RewardAdSdk::CurrentMode());
}

void RewardAdVideo::NotifyShow() {
    if (auto l = Listener()) {
        l->onAdShow();
    }
}
void RewardAdVideo::NotifyBarClick() {
    if (auto l = Listener()) {
        l->onAdVideoBarClick();
    }
}
void RewardAdVideo::NotifyClose() {
    // Nothing follows a close: let go of the listener, which may well hold
    // this video in turn.
    std::shared_ptr<RewardAdInteractionListener> l;
    {
        std::lock_guard lock(_lock);
        // The listener is taken under the lock and called outside it. Later notifications find
        // none, so a countdown still running after a skip reports nothing more.
        l = std::move(_listener);
        _listener.reset();
    }
    if (l) {
        l->onAdClose();
    }
}
void RewardAdVideo::NotifyComplete() {
    if (auto l = Listener()) {
        l->onVideoComplete();
    }
}
void RewardAdVideo::NotifyError() {
    if (auto l = Listener()) {
        l->onVideoError();
    }
}
void RewardAdVideo::NotifyRewardVerify(bool verified) {
    if (auto l = Listener()) {
        // A failed check reports an amount of 0 but keeps the reward's name.
        l->onRewardVerify(verified, verified ? _slot.rewardAmount : 0, _slot.rewardName);
    }
}

// --------------------------------------------------------------- RewardAdNative

void RewardAdNative::loadRewardVideoAd(const RewardAdSlot& slot,
                                       std::shared_ptr<RewardAdLoadListener> listener) {
    if (!listener) {
        KLog::Warning(kTag, "load of {0} without a listener ignored", slot.codeId);
        return;
    }
    // The store and the resource folders belong to the main thread: read
    // what the worker needs here.
    const RewardAdSdk::Mode mode = RewardAdSdk::CurrentMode();
    std::optional<std::filesystem::path> media =
        engine::Resources::Instance().Resolve(RewardAdSdk::CLIP_PICTURE);
    // Everything is captured by value, because the caller's slot may be gone when the worker runs.
    // The load listener is called on that worker.
    engine::Dispatcher::Instance().RunAsync([slot, listener, mode, media] {
        if (slot.codeId.empty()) {
            listener->onError(RewardAdSdk::ERROR_CODE_ID_EMPTY, RewardAdSdk::MESSAGE_CODE_ID_EMPTY);
            return;
        }
        if (mode == RewardAdSdk::Mode::FailLoad) {
            listener->onError(RewardAdSdk::ERROR_NO_AD, RewardAdSdk::MESSAGE_NO_AD);
            return;
        }
        // The load is reported before the media is checked, so a listener can get the video first
        // and an ERROR_MEDIA after it.
        listener->onRewardVideoAdLoad(std::make_shared<RewardAdVideo>(slot));
        // Caching the media means having the clip's pictures readable.
        bool cached = false;
        if (media) {
            if (auto bytes = engine::Resources::ReadFile(*media)) {
                cached = engine::Resources::DecodePicture(bytes.value()).ok();
            }
        }
        // Covers a path that did not resolve, a file that could not be read and a picture that
        // could not be decoded.
        if (!cached) {
            listener->onError(RewardAdSdk::ERROR_MEDIA, RewardAdSdk::MESSAGE_MEDIA);
            return;
        }
        listener->onRewardVideoCached();
    });
}

// ------------------------------------------------------------------ RewardAdSdk

std::shared_ptr<RewardAdNative> RewardAdSdk::createAdNative() {
    return std::make_shared<RewardAdNative>();
}

std::optional<RewardAdSdk::Mode> RewardAdSdk::ParseMode(std::string_view text) {
    if (text == "ok") {
        return Mode::Ok;
    }
    if (text == "fail_load") {
        return Mode::FailLoad;
    }
    if (text == "fail_play") {
        return Mode::FailPlay;
    }
    if (text == "no_verify") {
        return Mode::NoVerify;
    }
    return std::nullopt;
}

// The test override wins over the settings, which are then not read at all. A text that ParseMode
// does not know is logged and plays as Ok.
RewardAdSdk::Mode RewardAdSdk::CurrentMode() {
    {
        std::lock_guard lock(ModeLock());
        if (ModeOverride()) {
            return *ModeOverride();
        }
    }
    const std::string text = engine::SettingsStore::Instance().GetString(MODE_KEY, "ok");
    if (auto mode = ParseMode(text)) {
        return *mode;
    }
    KLog::Warning(kTag, "unknown {0} \"{1}\", playing normally", MODE_KEY, text);
    return Mode::Ok;
}

void RewardAdSdk::SetModeForTests(std::optional<Mode> mode) {
    std::lock_guard lock(ModeLock());
    ModeOverride() = mode;
}

void RewardAdSdk::RegisterComponents() {
    // Each opened page comes through here, so the check keeps the registration to one.
    if (!engine::ComponentFactory::Has("RewardVideoPage")) {
        engine::ComponentFactory::Register<RewardVideoPage>("RewardVideoPage");
    }
}

// -------------------------------------------------------------- RewardVideoPage

void RewardVideoPage::Awake() {
    const engine::GameObject& root = gameObject();
    _countdown = FindIn<engine::Text>(root, "Panel/Countdown/Text");
    _countdownPlate = root.Find("Panel/Countdown");
    _tip = FindIn<engine::Text>(root, "Panel/Tip");
    _skip = root.Find("Panel/SkipButton");
    _close = root.Find("Panel/CloseButton");
    // The close button stays hidden until EndPlayback swaps it for the skip button.
    if (_close) {
        _close->SetActive(false);
    }
}

// Must run before Start, which destroys a page that has no video.
void RewardVideoPage::Bind(std::shared_ptr<RewardAdVideo> video, RewardAdSdk::Mode mode) {
    _video = std::move(video);
    _mode = mode;
}

void RewardVideoPage::Start() {
    if (!_video) {
        KLog::Error(kTag, "video page opened without a video");
        engine::GameObject::Destroy(&gameObject());
        return;
    }
    if (auto* panel = FindIn<engine::Button>(gameObject(), "Panel")) {
        panel->AddListener([this] {
            // Clicks that arrive between the close and the removal of the page are not reported.
            if (!_closed) {
                _video->NotifyBarClick();
            }
        });
    }
    // Skip and close do the same thing. The difference lies in the timing: a skip during the
    // countdown leads to onAdClose without completion or reward check.
    for (engine::GameObject* object : {_skip.get(), _close.get()}) {
        if (auto* button = object ? object->GetComponent<engine::Button>() : nullptr) {
            button->AddListener([this] { Close(); });
        }
    }
    SetText(_tip.get(), kTipPlaying);
    Animate();
    // Comes before the countdown starts, so onAdShow precedes whatever Play reports.
    _video->NotifyShow();
    engine::StartStep(this, Play());
}

void RewardVideoPage::Animate() {
    if (engine::GameObject* clip = gameObject().Find("Panel/Clip")) {
        engine::DOScale(clip, 1.08f, 0.6f)
            ->SetEase(engine::Ease::InOutSine)
            ->SetLoops(-1, engine::LoopType::Yoyo)
            ->SetTarget(clip);
    }
    if (engine::GameObject* rays = gameObject().Find("Panel/Rays")) {
        // A full turn ends at the angle it began with, so restarting the loop shows no jump.
        engine::DOLocalRotate(rays, -360, 6)
            ->SetEase(engine::Ease::Linear)
            ->SetLoops(-1, engine::LoopType::Restart)
            ->SetTarget(rays);
    }
}

// Counts down one second per round. If VIDEO_SECONDS were 5 and FAIL_PLAY_AFTER_SECONDS 2,
// FailPlay would show 5, 4 and 3 and stop there, after two waits. The failure point must be below
// VIDEO_SECONDS, or the condition is never met.
engine::Task RewardVideoPage::Play() {
    for (int left = RewardAdSdk::VIDEO_SECONDS; left > 0; --left) {
        _secondsLeft = left;
        SetText(_countdown.get(), std::to_string(left));
        if (_mode == RewardAdSdk::Mode::FailPlay &&
            RewardAdSdk::VIDEO_SECONDS - left == RewardAdSdk::FAIL_PLAY_AFTER_SECONDS) {
            EndPlayback();
            SetText(_tip.get(), kTipPlayError);
            _video->NotifyError();
            // A play error ends the course here: neither completion nor a reward check follows,
            // and the page waits for its close button.
            co_return;
        }
        co_await engine::WaitSeconds(1);
    }
    _secondsLeft = 0;
    EndPlayback();
    const bool verified = _mode != RewardAdSdk::Mode::NoVerify;
    SetText(_tip.get(), verified ? kTipRewarded : kTipNotVerified);
    // The listener hears of the completion first and of the reward second, also when the check
    // fails.
    _video->NotifyComplete();
    _video->NotifyRewardVerify(verified);
}

// Shared by the normal end and the play error, so either way the viewer is left with a close
// button.
void RewardVideoPage::EndPlayback() {
    _finished = true;
    if (_countdownPlate) {
        _countdownPlate->SetActive(false);
    }
    if (_skip) {
        _skip->SetActive(false);
    }
    if (_close) {
        _close->SetActive(true);
    }
}

void RewardVideoPage::SetText(engine::Text* text, const std::string& value) {
    if (text) {
        text->text = value;
    }
}

void RewardVideoPage::Close() {
    if (_closed) {
        return;
    }
    // Set before the listener is called, so a second Close from inside the callback does nothing.
    _closed = true;
    if (_video) {
        _video->NotifyClose();
    }
    engine::GameObject::Destroy(&gameObject());
}

// A page removed by Close also comes through here, but with _closed already set, so the close is
// reported once.
void RewardVideoPage::OnDestroy() {
    // Taken down with its scene: whoever waits still hears the close.
    if (!_closed && _video) {
        _closed = true;
        _video->NotifyClose();
    }
}

}  // namespace oru
