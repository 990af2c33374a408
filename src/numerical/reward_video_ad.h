#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <type_traits>

#include "analytics/business_reporter.h"
#include "analytics/tables.h"
#include "business/network/single_ton.h"
#include "engine/object.h"
#include "platform/reward_ad_sdk.h"

namespace oru {

struct VideoAdConst {
    // How long a loaded or cached video stays good, in milliseconds (60 hours).
    static constexpr int64_t AD_VALID_TIME = 216000000;
    static constexpr int LOAD_TYPE_CACHE = 1;
    static constexpr int LOAD_TYPE_LOAD = 2;
};

struct VideoAdCode {
    static constexpr int CODE_PLACE_ID_EMPTY = 10000;
    static constexpr const char* MESSAGE_PLACE_ID_EMPTY = "place id is empty";
    static constexpr int CODE_SHOW_ING = 10011;
    static constexpr const char* MESSAGE_REWARD_SHOW_ING = "current reward video ad is showing";
};

struct RewardVideoPosid {
    // The position under which shows and clicks go to the ad-report service.
    static constexpr const char* SECONDARY_LINE_POISD = "3785100";
};

// Where the steps of a reward video are reported: the analytics table
// "vela_cn_adsdk_view_video" and the ad-report service's show and click
// reports. An empty hook sends the row or the report itself (the table
// class, AdBusinessRptAdapter); tests set hooks to see them.
struct RewardVideoAdReport {
    using Table = business::report::vela_cn_adsdk_view_video;
    static constexpr int ActionLoadAd = Table::ActionLoadAd;
    static constexpr int ActionLoadAdDataSuccess = Table::ActionLoadAdDataSuccess;
    static constexpr int ActionAdShow = Table::ActionAdShow;
    static constexpr int ActionAdClick = Table::ActionAdClick;
    static constexpr int ActionAdClose = Table::ActionAdClose;
    static constexpr int ActionAdVideoComplete = Table::ActionAdVideoComplete;

    // "vela_cn_adsdk_view_video" with "action" and "posid" (the placement id).
    std::function<void(int action, const std::string& posid)> reportViewVideo;
    // AdBusinessRptAdapter.reportThirdShow(pkgName, posId, fbpos, res).
    std::function<void(const std::string& pkgName, const std::string& posId,
                       const std::string& fbpos, int res)>
        reportThirdShow;
    // AdBusinessRptAdapter.reportThirdClick(pkgName, posId, fbpos, res, repeatClick).
    std::function<void(const std::string& pkgName, const std::string& posId,
                       const std::string& fbpos, int res, int repeatClick)>
        reportThirdClick;
};

class RewardVideoAdAlone;

// Implemented by the users of the videos. Every call comes on the main thread.
class RewardVideoLoadListener {
  public:
    virtual ~RewardVideoLoadListener() = default;
    virtual void onAdError(int code, const std::string& message) = 0;
    virtual void onRewardVideoAdLoad(std::shared_ptr<RewardVideoAdAlone> rewardVideoAd) = 0;
    virtual void onRewardVideoCached() = 0;
};

class RewardVideoInteractionListener {
  public:
    virtual ~RewardVideoInteractionListener() = default;
    virtual void onAdShow() = 0;
    virtual void onAdVideoBarClick() = 0;
    virtual void onAdClose() = 0;
    virtual void onVideoComplete() = 0;
    virtual void onVideoError() = 0;
};

// A listener for a component (a dialog) that implements the listener
// interfaces itself: the video module keeps the returned object, which
// forwards to the component while it lives and drops calls once it is
// destroyed, so a video that outlives its dialog reaches nobody.
//
//   manager.fetchRewardVideoAd(id, RewardVideoListenerOf(this));
template <typename T>
class RewardVideoComponentListener : public RewardVideoLoadListener,
                                     public RewardVideoInteractionListener {
  public:
    explicit RewardVideoComponentListener(T* component) : _component(component) {}

    void onAdError(int code, const std::string& message) override {
        if constexpr (std::is_base_of_v<RewardVideoLoadListener, T>) {
            if (T* c = Live()) {
                c->onAdError(code, message);
            }
        }
    }
    void onRewardVideoAdLoad(std::shared_ptr<RewardVideoAdAlone> ad) override {
        if constexpr (std::is_base_of_v<RewardVideoLoadListener, T>) {
            if (T* c = Live()) {
                c->onRewardVideoAdLoad(std::move(ad));
            }
        }
    }
    void onRewardVideoCached() override {
        if constexpr (std::is_base_of_v<RewardVideoLoadListener, T>) {
            if (T* c = Live()) {
                c->onRewardVideoCached();
            }
        }
    }
    void onAdShow() override { Forward(&RewardVideoInteractionListener::onAdShow); }
    void onAdVideoBarClick() override {
        Forward(&RewardVideoInteractionListener::onAdVideoBarClick);
    }
    void onAdClose() override { Forward(&RewardVideoInteractionListener::onAdClose); }
    void onVideoComplete() override { Forward(&RewardVideoInteractionListener::onVideoComplete); }
    void onVideoError() override { Forward(&RewardVideoInteractionListener::onVideoError); }

  private:
    T* Live() const {
        T* c = _component.get();
        return c && !c->IsDestroyed() ? c : nullptr;
    }
    void Forward(void (RewardVideoInteractionListener::*method)()) {
        if constexpr (std::is_base_of_v<RewardVideoInteractionListener, T>) {
            if (T* c = Live()) {
                (static_cast<RewardVideoInteractionListener*>(c)->*method)();
            }
        }
    }

    engine::Ref<T> _component;
};

template <typename T>
std::shared_ptr<RewardVideoComponentListener<T>> RewardVideoListenerOf(T* component) {
    return std::make_shared<RewardVideoComponentListener<T>>(component);
}

class IRewardVideoAdAlone {
  public:
    virtual ~IRewardVideoAdAlone() = default;
    virtual const std::string& getmPlaceId() const = 0;
    virtual std::shared_ptr<RewardAdVideo> getRewardVideoAd() const = 0;
    virtual bool isRewardVideoAdValid(int loadType) const = 0;
    virtual bool isRewardVideoAdLoad() const = 0;
    virtual bool isRewardVideoAdCache() const = 0;
    virtual void saveRewardVideoAdCacheSuccessMillis() = 0;
    virtual int64_t getRewardVideoAdLoadSuccessMillis() const = 0;
    virtual int64_t getRewardVideoAdCacheSuccessMillis() const = 0;
};

// One loaded video of a placement. Times are milliseconds since 1970 (UTC).
class RewardVideoAdAlone : public IRewardVideoAdAlone {
  public:
    RewardVideoAdAlone(std::shared_ptr<RewardAdVideo> rewardVideoAd, std::string placeId,
                       int64_t loadSuccessMillis);

    const std::string& getmPlaceId() const override { return mPlaceId; }
    std::shared_ptr<RewardAdVideo> getRewardVideoAd() const override { return mRewardVideoAd; }
    // LOAD_TYPE_LOAD: loaded and valid; LOAD_TYPE_CACHE: cached and valid;
    // any other type: false.
    bool isRewardVideoAdValid(int loadType) const override;
    // A handle that was not shown yet, loaded less than AD_VALID_TIME ago.
    // A shown handle is spent: the network plays a video once.
    bool isRewardVideoAdLoad() const override;
    // Loaded and valid, and cached less than AD_VALID_TIME ago.
    bool isRewardVideoAdCache() const override;
    // Keeps the first cache time.
    void saveRewardVideoAdCacheSuccessMillis() override;
    int64_t getRewardVideoAdLoadSuccessMillis() const override {
        return mRewardVideoAdLoadSuccessMillis;
    }
    int64_t getRewardVideoAdCacheSuccessMillis() const override {
        return mRewardVideoAdCacheSuccessMillis;
    }

  private:
    std::shared_ptr<RewardAdVideo> mRewardVideoAd;
    std::string mPlaceId;
    int64_t mRewardVideoAdLoadSuccessMillis = 0;
    int64_t mRewardVideoAdCacheSuccessMillis = 0;
};

class IRewardVideoAdLogic {
  public:
    virtual ~IRewardVideoAdLogic() = default;
    virtual void fetchRewardVideoAd(std::shared_ptr<RewardVideoLoadListener> listener) = 0;
    virtual void preloadRewardVideoAd(std::shared_ptr<RewardVideoLoadListener> listener) = 0;
    virtual void showRewardVideoAd(std::shared_ptr<RewardVideoInteractionListener> listener) = 0;
    virtual bool isRewardVideoAdValid(int loadType) const = 0;
    virtual void resetRewardVideoAd() = 0;
    virtual void resetRewardVideoAdListener() = 0;
};

// The videos of one placement: the last loaded one, the load in flight, the
// listeners waiting for it and the guard against loading while a video
// shows. Main thread only; the network's answers are moved onto it.
class RewardVideoAdLogic : public IRewardVideoAdLogic,
                           public std::enable_shared_from_this<RewardVideoAdLogic> {
  public:
    // Source type of this network in the ad-report service's reports.
    static constexpr int RES_TYPE =
        business_report::impl::BusinessRptDataConst::RES_TYPE_REWARD_VIDEO;
    // A show younger than this blocks a new load while the video shows.
    static constexpr int64_t SHOWING_GUARD_MILLIS = 60000;

    RewardVideoAdLogic(std::string placeId, std::shared_ptr<RewardAdNative> adNative,
                       std::shared_ptr<const RewardVideoAdReport> report);

    void fetchRewardVideoAd(std::shared_ptr<RewardVideoLoadListener> listener) override;
    void preloadRewardVideoAd(std::shared_ptr<RewardVideoLoadListener> listener) override;
    void showRewardVideoAd(std::shared_ptr<RewardVideoInteractionListener> listener) override;
    bool isRewardVideoAdValid(int loadType) const override;
    void resetRewardVideoAd() override;
    void resetRewardVideoAdListener() override;

    const std::string& getPlaceId() const { return mPlaceId; }
    std::shared_ptr<RewardVideoAdAlone> getRewardVideoAdAlone() const {
        return mRewardVideoAdAlone;
    }
    bool isInLoadVideoAd() const { return mInLoadVideoAd; }
    bool isInShowIng() const { return mInShowIng.load(); }
    int64_t getCurrentShowTime() const { return mCurrentShowTime; }

  private:
    class SdkLoadListener;
    class SdkInteractionListener;

    void loadRewardVideoAd(bool isPreload, std::shared_ptr<RewardVideoLoadListener> listener);
    void onSdkError(int code, const std::string& message, bool isPreload);
    void onSdkLoaded(std::shared_ptr<RewardAdVideo> ad, bool isPreload);
    void onSdkCached(bool isPreload);
    void deliverLoaded(bool isPreload);
    void deliverCached(bool isPreload);
    // The interaction events of `ad`; a video that is no longer the last
    // one only clears the showing flag.
    bool isCurrent(const std::shared_ptr<RewardAdVideo>& ad) const;
    void onShown(const std::shared_ptr<RewardAdVideo>& ad,
                 const std::shared_ptr<RewardVideoInteractionListener>& listener);
    void onBarClick(const std::shared_ptr<RewardVideoInteractionListener>& listener);
    void onClosed(const std::shared_ptr<RewardAdVideo>& ad,
                  const std::shared_ptr<RewardVideoInteractionListener>& listener);
    void onComplete(const std::shared_ptr<RewardAdVideo>& ad,
                    const std::shared_ptr<RewardVideoInteractionListener>& listener);
    void onPlayError(const std::shared_ptr<RewardAdVideo>& ad,
                     const std::shared_ptr<RewardVideoInteractionListener>& listener);
    void reportViewVideo(int action) const;

    std::shared_ptr<RewardVideoAdAlone> mRewardVideoAdAlone;
    bool mInLoadVideoAd = false;
    // Written by the network's interaction events, read by the next load.
    std::atomic<bool> mInShowIng{false};
    std::shared_ptr<RewardAdNative> mAdNative;
    std::string mPlaceId;
    std::shared_ptr<RewardVideoLoadListener> mFetchListener;
    std::shared_ptr<RewardVideoLoadListener> mPreloadListener;
    int64_t mCurrentShowTime = 0;
    std::shared_ptr<const RewardVideoAdReport> mReport;
};

class IRewardVideoAdManager {
  public:
    virtual ~IRewardVideoAdManager() = default;
    virtual void fetchRewardVideoAd(const std::string& placeId,
                                    std::shared_ptr<RewardVideoLoadListener> listener) = 0;
    virtual void preloadRewardVideoAd(const std::string& placeId,
                                      std::shared_ptr<RewardVideoLoadListener> listener) = 0;
    virtual void showRewardVideoAd(const std::string& placeId,
                                   std::shared_ptr<RewardVideoInteractionListener> listener) = 0;
    virtual bool isRewardVideoAdValid(const std::string& placeId, int loadType) = 0;
};

// The entry point of the reward videos, one per process:
// SingleTon<RewardVideoAdManagerAlone>::Instance(). Main thread only.
class RewardVideoAdManagerAlone : public IRewardVideoAdManager {
  public:
    // Foreground load of a video about to be shown. An empty placement id
    // answers onAdError(10000, "place id is empty").
    void fetchRewardVideoAd(const std::string& placeId,
                            std::shared_ptr<RewardVideoLoadListener> listener) override;
    // Background load; the listener may be missing.
    void preloadRewardVideoAd(const std::string& placeId,
                              std::shared_ptr<RewardVideoLoadListener> listener) override;
    // Shows the placement's last loaded video; nothing without one.
    void showRewardVideoAd(const std::string& placeId,
                           std::shared_ptr<RewardVideoInteractionListener> listener) override;
    bool isRewardVideoAdValid(const std::string& placeId, int loadType) override;
    // The placement's logic, made and registered on first use.
    std::shared_ptr<RewardVideoAdLogic> smartCreateRewardVideoAdLogic(const std::string& placeId);

    // Replaces the report hooks of every placement.
    void SetReport(RewardVideoAdReport report);

  private:
    friend class SingleTon<RewardVideoAdManagerAlone>;
    RewardVideoAdManagerAlone();

    std::shared_ptr<RewardAdNative> mAdNative;
    std::map<std::string, std::shared_ptr<RewardVideoAdLogic>> mRewardVideoAdLogicTable;
    std::shared_ptr<RewardVideoAdReport> mReport;
};

}  // namespace oru
