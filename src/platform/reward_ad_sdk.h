#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "engine/coroutine.h"
#include "engine/object.h"

namespace engine {
class Text;
}

namespace oru {

// The desktop stand-in for the reward-video ad network: it loads a "video"
// for a placement on a worker thread, caches its media (the clip pictures)
// and shows it on a full-screen page of its own with a five-second
// countdown. Loads answer on the worker thread, as the network's client
// does; everything the page reports comes on the main thread.

enum class RewardAdOrientation { Vertical = 1, Horizontal = 2 };

// What a reward video is asked for.
struct RewardAdSlot {
    std::string codeId;
    bool supportDeepLink = false;
    int imageAcceptedWidth = 0;
    int imageAcceptedHeight = 0;
    std::string rewardName;
    int rewardAmount = 0;
    std::string userId;
    std::string mediaExtra;
    RewardAdOrientation orientation = RewardAdOrientation::Vertical;

    class Builder;
};

class RewardAdSlot::Builder {
  public:
    Builder& setCodeId(std::string v) {
        _slot.codeId = std::move(v);
        return *this;
    }
    Builder& setSupportDeepLink(bool v) {
        _slot.supportDeepLink = v;
        return *this;
    }
    Builder& setImageAcceptedSize(int width, int height) {
        _slot.imageAcceptedWidth = width;
        _slot.imageAcceptedHeight = height;
        return *this;
    }
    Builder& setRewardName(std::string v) {
        _slot.rewardName = std::move(v);
        return *this;
    }
    Builder& setRewardAmount(int v) {
        _slot.rewardAmount = v;
        return *this;
    }
    Builder& setUserID(std::string v) {
        _slot.userId = std::move(v);
        return *this;
    }
    Builder& setMediaExtra(std::string v) {
        _slot.mediaExtra = std::move(v);
        return *this;
    }
    Builder& setOrientation(RewardAdOrientation v) {
        _slot.orientation = v;
        return *this;
    }
    RewardAdSlot build() const { return _slot; }

  private:
    RewardAdSlot _slot;
};

// What happens to a video being shown. Called on the main thread.
class RewardAdInteractionListener {
  public:
    virtual ~RewardAdInteractionListener() = default;
    virtual void onAdShow() = 0;
    virtual void onAdVideoBarClick() = 0;
    virtual void onAdClose() = 0;
    virtual void onVideoComplete() = 0;
    virtual void onVideoError() = 0;
    virtual void onRewardVerify(bool rewardVerify, int rewardAmount,
                                const std::string& rewardName) = 0;
};

// A loaded video. It can be shown once.
class RewardAdVideo : public std::enable_shared_from_this<RewardAdVideo> {
  public:
    explicit RewardAdVideo(RewardAdSlot slot);

    const RewardAdSlot& slot() const { return _slot; }
    // Replaces the listener; a missing one hears nothing.
    void setRewardAdInteractionListener(std::shared_ptr<RewardAdInteractionListener> listener);
    // Opens the video page over the current scene. Called off the main
    // thread it opens at the main thread's next frame. False (nothing
    // opens) when this video was shown before; when the page cannot be
    // built the listener hears onVideoError.
    bool showRewardVideoAd();
    bool isShown() const { return _shown.load(); }

    // The page's reports; each goes to the listener set at that moment.
    void NotifyShow();
    void NotifyBarClick();
    void NotifyClose();
    void NotifyComplete();
    void NotifyError();
    void NotifyRewardVerify(bool verified);

  private:
    void OpenPage();
    std::shared_ptr<RewardAdInteractionListener> Listener() const;

    RewardAdSlot _slot;
    std::atomic<bool> _shown{false};
    mutable std::mutex _lock;
    std::shared_ptr<RewardAdInteractionListener> _listener;
};

// Hears how a load went. Called on the loader's worker thread.
class RewardAdLoadListener {
  public:
    virtual ~RewardAdLoadListener() = default;
    virtual void onError(int code, const std::string& message) = 0;
    virtual void onRewardVideoAdLoad(std::shared_ptr<RewardAdVideo> ad) = 0;
    virtual void onRewardVideoCached() = 0;
};

// Loads reward videos.
class RewardAdNative {
  public:
    // Answers on a worker thread: onRewardVideoAdLoad then, once the clip's
    // media is read, onRewardVideoCached; or onError alone. A missing
    // listener makes the load pointless and nothing is started.
    void loadRewardVideoAd(const RewardAdSlot& slot,
                           std::shared_ptr<RewardAdLoadListener> listener);
};

class RewardAdSdk {
  public:
    // How the stand-in behaves, from the text setting "desktop_ad_mode":
    // "ok" (the default), "fail_load", "fail_play", "no_verify".
    enum class Mode { Ok, FailLoad, FailPlay, NoVerify };
    static constexpr const char* MODE_KEY = "desktop_ad_mode";

    static constexpr int ERROR_NO_AD = 20001;
    static constexpr const char* MESSAGE_NO_AD = "no ad to show";
    static constexpr int ERROR_CODE_ID_EMPTY = 40006;
    static constexpr const char* MESSAGE_CODE_ID_EMPTY = "code id is empty";
    static constexpr int ERROR_MEDIA = 40020;
    static constexpr const char* MESSAGE_MEDIA = "video media could not be cached";

    // The page, its clip picture and how long a video plays.
    static constexpr const char* PAGE_TEMPLATE = "Prefabs/Ad/RewardVideoPage";
    static constexpr const char* CLIP_PICTURE = "Drawable/Ad/reward_clip";
    static constexpr int VIDEO_SECONDS = 5;
    // With "fail_play", playback breaks after this many seconds.
    static constexpr int FAIL_PLAY_AFTER_SECONDS = 1;

    static std::shared_ptr<RewardAdNative> createAdNative();

    // The test override when set, else the setting; unknown values count as Ok.
    static Mode CurrentMode();
    static std::optional<Mode> ParseMode(std::string_view text);
    static void SetModeForTests(std::optional<Mode> mode);

    // Makes the page's component known to view templates (done before each show).
    static void RegisterComponents();
};

// The component on the video page. Children of the template:
// "Panel" (the opaque, tappable backdrop) holding "Clip", "Rays", "Countdown"
// (a plate with the seconds in its "Text"), "Tip" (a text), "SkipButton"
// (closes early) and "CloseButton" (hidden until playback ends).
class RewardVideoPage : public engine::Component {
  public:
    std::string_view Kind() const override { return "RewardVideoPage"; }
    void Awake() override;
    void Start() override;
    void OnDestroy() override;

    // Set by the video before the page starts.
    void Bind(std::shared_ptr<RewardAdVideo> video, RewardAdSdk::Mode mode);

    int SecondsLeft() const { return _secondsLeft; }
    bool Finished() const { return _finished; }
    // Closes the page: the listener hears onAdClose once.
    void Close();

  private:
    engine::Task Play();
    void Animate();
    void SetText(engine::Text* text, const std::string& value);
    void EndPlayback();

    std::shared_ptr<RewardAdVideo> _video;
    RewardAdSdk::Mode _mode = RewardAdSdk::Mode::Ok;
    engine::Ref<engine::Text> _countdown;
    engine::Ref<engine::GameObject> _countdownPlate;
    engine::Ref<engine::Text> _tip;
    engine::Ref<engine::GameObject> _skip;
    engine::Ref<engine::GameObject> _close;
    int _secondsLeft = RewardAdSdk::VIDEO_SECONDS;
    bool _finished = false;
    bool _closed = false;
};

}  // namespace oru
