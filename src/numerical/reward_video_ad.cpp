/*
 * Loads, keeps and shows reward videos, with separate state for each placement id. The manager at
 * the end looks up or creates the RewardVideoAdLogic of a placement and passes the call on. A load
 * goes to the ad network, whose answers return through SdkLoadListener: first the loaded video,
 * which is wrapped in a RewardVideoAdAlone, then the news that it is cached. Showing attaches an
 * SdkInteractionListener, whose events update the placement, inform the caller and feed the
 * analytics. Apart from the showing flag, network events change a placement's state on the main
 * thread.
 */
#include "numerical/reward_video_ad.h"

#include <utility>

#include "analytics/ad_business_rpt_adapter.h"
#include "engine/dispatcher.h"
#include "platform/klog.h"
#include "platform/time_utils.h"

namespace oru {

namespace {

constexpr KLog::Tag kTag{"RewardVideoAd"};

// What every placement asks the network for.
constexpr int kImageWidth = 1080;
constexpr int kImageHeight = 1920;
constexpr const char* kRewardName = "金币";
constexpr int kRewardAmount = 3;
constexpr const char* kMediaExtra = "media_extra";

int64_t NowMillis() {
    return TimeUtils::getCurrentTime();
}

// The network answers on its own threads; the placement's state belongs to
// the main thread. From the main thread this runs at once.
void OnMainThread(std::function<void()> action) {
    // For a caller on another thread the action runs later, so it has to own what it uses or be
    // able to find out that it is gone.
    engine::Dispatcher::Instance().QueueOnMainThread(std::move(action));
}

}  // namespace

// ----------------------------------------------------------- RewardVideoAdAlone

RewardVideoAdAlone::RewardVideoAdAlone(std::shared_ptr<RewardAdVideo> rewardVideoAd,
                                       std::string placeId, int64_t loadSuccessMillis)
    : mRewardVideoAd(std::move(rewardVideoAd)),
      mPlaceId(std::move(placeId)),
      mRewardVideoAdLoadSuccessMillis(loadSuccessMillis) {}

// LOAD asks whether a usable video has arrived, CACHE also whether it has been cached; an unknown
// type counts as not valid.
bool RewardVideoAdAlone::isRewardVideoAdValid(int loadType) const {
    switch (loadType) {
        case VideoAdConst::LOAD_TYPE_LOAD:
            return isRewardVideoAdLoad();
        case VideoAdConst::LOAD_TYPE_CACHE:
            return isRewardVideoAdCache();
        default:
            return false;
    }
}

// The video must exist, be unshown and be younger than AD_VALID_TIME; at exactly that age it has
// expired.
bool RewardVideoAdAlone::isRewardVideoAdLoad() const {
    return mRewardVideoAd && !mRewardVideoAd->isShown() &&
           NowMillis() - mRewardVideoAdLoadSuccessMillis < VideoAdConst::AD_VALID_TIME;
}

// A cache time still at 0 means the video is not cached, and its age is then the whole clock
// value, which fails the test as long as the clock counts from a distant epoch. Caching follows
// loading, so for a cached video the load's own window runs out first.
bool RewardVideoAdAlone::isRewardVideoAdCache() const {
    return isRewardVideoAdLoad() &&
           NowMillis() - mRewardVideoAdCacheSuccessMillis < VideoAdConst::AD_VALID_TIME;
}

// Keeps the first time, so a repeated cached answer does not prolong the video's validity.
void RewardVideoAdAlone::saveRewardVideoAdCacheSuccessMillis() {
    if (mRewardVideoAdCacheSuccessMillis == 0) {
        mRewardVideoAdCacheSuccessMillis = NowMillis();
    }
}

// ----------------------------------------------------- the network's listeners

class RewardVideoAdLogic::SdkLoadListener : public RewardAdLoadListener {
  public:
    // The network may hold this listener longer than the placement lives; with a weak reference a
    // late answer is simply dropped. The flag records which kind of request was sent, even if a
    // caller of the other kind joins while it runs.
    SdkLoadListener(std::weak_ptr<RewardVideoAdLogic> logic, bool isPreload)
        : _logic(std::move(logic)), _isPreload(isPreload) {}

    // The message is copied into the action, because the reference may no longer be valid when the
    // main thread gets to it.
    void onError(int code, const std::string& message) override {
        OnMainThread([logic = _logic, preload = _isPreload, code, message] {
            if (auto l = logic.lock()) {
                l->onSdkError(code, message, preload);
            }
        });
    }
    void onRewardVideoAdLoad(std::shared_ptr<RewardAdVideo> ad) override {
        OnMainThread([logic = _logic, preload = _isPreload, ad = std::move(ad)] {
            if (auto l = logic.lock()) {
                l->onSdkLoaded(ad, preload);
            }
        });
    }
    void onRewardVideoCached() override {
        OnMainThread([logic = _logic, preload = _isPreload] {
            if (auto l = logic.lock()) {
                l->onSdkCached(preload);
            }
        });
    }

  private:
    std::weak_ptr<RewardVideoAdLogic> _logic;
    bool _isPreload;
};

class RewardVideoAdLogic::SdkInteractionListener : public RewardAdInteractionListener {
  public:
    SdkInteractionListener(std::weak_ptr<RewardVideoAdLogic> logic,
                           std::shared_ptr<RewardVideoInteractionListener> listener,
                           std::weak_ptr<RewardAdVideo> ad)
        : _logic(std::move(logic)), _listener(std::move(listener)), _ad(std::move(ad)) {}

    // The flag is raised at once on the network's thread, so a load is refused even before the
    // main thread has handled the event. That is why it is accessed through store and load.
    void onAdShow() override {
        if (auto l = _logic.lock()) {
            l->mInShowIng.store(true);
        }
        Post(&RewardVideoAdLogic::onShown);
    }
    // A click changes nothing about the held video, so its handler takes no video and does not go
    // through Post.
    void onAdVideoBarClick() override {
        OnMainThread([logic = _logic, listener = _listener] {
            if (auto l = logic.lock()) {
                l->onBarClick(listener);
            }
        });
    }
    void onAdClose() override { Post(&RewardVideoAdLogic::onClosed); }
    void onVideoComplete() override { Post(&RewardVideoAdLogic::onComplete); }
    void onVideoError() override { Post(&RewardVideoAdLogic::onPlayError); }
    // The verification is just logged; the caller's listener is not told of it.
    void onRewardVerify(bool rewardVerify, int rewardAmount,
                        const std::string& rewardName) override {
        KLog::Info(kTag, "verify:{0} amount:{1} name:{2}", rewardVerify, rewardAmount, rewardName);
    }

  private:
    using Handler =
        void (RewardVideoAdLogic::*)(const std::shared_ptr<RewardAdVideo>&,
                                     const std::shared_ptr<RewardVideoInteractionListener>&);

    // The video is looked up when the action runs, not when it is queued. If it is gone by then,
    // the handler gets null, isCurrent says no, and a video loaded in the meantime is left alone.
    void Post(Handler handler) {
        OnMainThread([logic = _logic, listener = _listener, ad = _ad, handler] {
            if (auto l = logic.lock()) {
                ((*l).*handler)(ad.lock(), listener);
            }
        });
    }

    std::weak_ptr<RewardVideoAdLogic> _logic;
    // Held strongly, so the caller need not keep its own listener alive while the video plays.
    std::shared_ptr<RewardVideoInteractionListener> _listener;
    // The video holds this listener: a strong reference back would keep both.
    std::weak_ptr<RewardAdVideo> _ad;
};

// ----------------------------------------------------------- RewardVideoAdLogic

RewardVideoAdLogic::RewardVideoAdLogic(std::string placeId,
                                       std::shared_ptr<RewardAdNative> adNative,
                                       std::shared_ptr<const RewardVideoAdReport> report)
    : mAdNative(std::move(adNative)), mPlaceId(std::move(placeId)), mReport(std::move(report)) {}

void RewardVideoAdLogic::fetchRewardVideoAd(std::shared_ptr<RewardVideoLoadListener> listener) {
    loadRewardVideoAd(false, std::move(listener));
}

void RewardVideoAdLogic::preloadRewardVideoAd(std::shared_ptr<RewardVideoLoadListener> listener) {
    loadRewardVideoAd(true, std::move(listener));
}

// Takes the first path that fits: refuse during a show, answer from the cached video, join a
// request that is already running, or send a new one. On the cached path the listener is called
// before this method returns.
void RewardVideoAdLogic::loadRewardVideoAd(bool isPreload,
                                           std::shared_ptr<RewardVideoLoadListener> listener) {
    // The showing flag counts just for SHOWING_GUARD_MILLIS after the show, so a close event that
    // never arrives cannot block the placement for good.
    if (mInShowIng.load() && NowMillis() - mCurrentShowTime < SHOWING_GUARD_MILLIS) {
        KLog::Warning(kTag, "load of {0} refused: a video is showing", mPlaceId);
        if (listener) {
            listener->onAdError(VideoAdCode::CODE_SHOW_ING, VideoAdCode::MESSAGE_REWARD_SHOW_ING);
        }
        return;
    }
    // There is one slot per kind, so a newer listener replaces the older one. A null fetch
    // listener clears its slot, while a null pre-load listener leaves the earlier one in place.
    if (!isPreload) {
        mFetchListener = listener;
    } else if (listener) {
        mPreloadListener = listener;
    }

    if (mRewardVideoAdAlone && mRewardVideoAdAlone->isRewardVideoAdCache()) {
        deliverLoaded(isPreload);
        deliverCached(isPreload);
        return;
    }
    // Reached with a video that is loaded but not cached. While its request is still running, the
    // caller hears of the load now and of the cache later.
    if (mRewardVideoAdAlone && mRewardVideoAdAlone->getRewardVideoAd() &&
        mRewardVideoAdAlone->isRewardVideoAdLoad()) {
        if (mInLoadVideoAd) {
            // Its cached answer is still to come from the network.
            deliverLoaded(isPreload);
            return;
        }
        // No cached answer is on its way for this video, so it is dropped and requested anew
        // below.
        resetRewardVideoAd();
    }
    // The listener was stored above, so the running request can answer it; a second request would
    // compete for the same video slot.
    if (mInLoadVideoAd) {
        return;
    }

    // Raised before the network is called, since an answer given on the main thread is handled at
    // once. Raised afterwards, it would undo the reset made by an immediate error, and later loads
    // would wait for a request that had already ended.
    mInLoadVideoAd = true;
    const RewardAdSlot slot = RewardAdSlot::Builder()
                                  .setCodeId(mPlaceId)
                                  .setSupportDeepLink(true)
                                  .setImageAcceptedSize(kImageWidth, kImageHeight)
                                  .setRewardName(kRewardName)
                                  .setRewardAmount(kRewardAmount)
                                  .setUserID("")
                                  .setMediaExtra(kMediaExtra)
                                  .setOrientation(RewardAdOrientation::Vertical)
                                  .build();
    reportViewVideo(RewardVideoAdReport::ActionLoadAd);
    // weak_from_this needs the placement to be owned by a shared_ptr, which
    // smartCreateRewardVideoAdLogic provides.
    mAdNative->loadRewardVideoAd(slot,
                                 std::make_shared<SdkLoadListener>(weak_from_this(), isPreload));
}

void RewardVideoAdLogic::onSdkError(int code, const std::string& message, bool isPreload) {
    KLog::Warning(kTag, "load of {0} failed: {1} {2}", mPlaceId, code, message);
    // The loading flag goes down before the listeners are called; otherwise a retry from onAdError
    // would be taken for one joining a running request and never be sent.
    resetRewardVideoAd();
    // Dropped before they hear it: a listener may start the next load.
    auto fetch = std::move(mFetchListener);
    auto preload = std::move(mPreloadListener);
    mFetchListener.reset();
    mPreloadListener.reset();
    if (fetch) {
        fetch->onAdError(code, message);
    }
    if (isPreload && preload) {
        preload->onAdError(code, message);
    }
}

// The new video replaces the one held before. The loading flag stays up and the listeners stay
// registered, because the cached answer is still expected.
void RewardVideoAdLogic::onSdkLoaded(std::shared_ptr<RewardAdVideo> ad, bool isPreload) {
    reportViewVideo(RewardVideoAdReport::ActionLoadAdDataSuccess);
    mRewardVideoAdAlone =
        std::make_shared<RewardVideoAdAlone>(std::move(ad), mPlaceId, NowMillis());
    deliverLoaded(isPreload);
}

void RewardVideoAdLogic::onSdkCached(bool isPreload) {
    mInLoadVideoAd = false;
    // A video can be shown and completed before its cached answer arrives; there is then nothing
    // to stamp, but the listeners are told all the same.
    if (mRewardVideoAdAlone) {
        mRewardVideoAdAlone->saveRewardVideoAdCacheSuccessMillis();
    }
    deliverCached(isPreload);
}

// A fetch listener hears the answer to either kind of request, a pre-load listener just the answer
// to a pre-load. The local copies keep both listeners and the video alive if a callback replaces
// or resets the members.
void RewardVideoAdLogic::deliverLoaded(bool isPreload) {
    auto video = mRewardVideoAdAlone;
    auto fetch = mFetchListener;
    auto preload = isPreload ? mPreloadListener : nullptr;
    if (fetch) {
        fetch->onRewardVideoAdLoad(video);
    }
    if (preload) {
        preload->onRewardVideoAdLoad(video);
    }
}

void RewardVideoAdLogic::deliverCached(bool isPreload) {
    // A pre-load's own listener hears the cache of its pre-load and is then
    // done, as a fetch listener is after any cache.
    auto fetch = std::move(mFetchListener);
    mFetchListener.reset();
    std::shared_ptr<RewardVideoLoadListener> preload;
    if (isPreload) {
        preload = std::move(mPreloadListener);
        mPreloadListener.reset();
    }
    mInLoadVideoAd = false;
    // Slots and flag are settled before these calls, so a listener may start a new load from its
    // callback, and what that load registers is not wiped afterwards.
    if (fetch) {
        fetch->onRewardVideoCached();
    }
    if (preload) {
        preload->onRewardVideoCached();
    }
}

// Plays the held video without checking its age, so isRewardVideoAdValid is the question to ask
// beforehand. When no video is held, just the log says so and the listener is not called.
void RewardVideoAdLogic::showRewardVideoAd(
    std::shared_ptr<RewardVideoInteractionListener> listener) {
    std::shared_ptr<RewardAdVideo> ad =
        mRewardVideoAdAlone ? mRewardVideoAdAlone->getRewardVideoAd() : nullptr;
    if (!ad) {
        KLog::Warning(kTag, "no video of {0} to show", mPlaceId);
        return;
    }
    if (ad->isShown()) {
        // Setting a listener now would take the events of the page already
        // open; the caller hears that this video cannot play.
        KLog::Warning(kTag, "video of {0} was shown already", mPlaceId);
        if (listener) {
            listener->onVideoError();
        }
        return;
    }
    // The listener is attached before the show so that the first event already finds it. The local
    // `ad` keeps the video alive through the call even if an event drops the placement's own
    // reference.
    ad->setRewardAdInteractionListener(
        std::make_shared<SdkInteractionListener>(weak_from_this(), std::move(listener), ad));
    ad->showRewardVideoAd();
    // The showing guard in loadRewardVideoAd counts from this moment.
    mCurrentShowTime = NowMillis();
}

bool RewardVideoAdLogic::isRewardVideoAdValid(int loadType) const {
    return mRewardVideoAdAlone && mRewardVideoAdAlone->isRewardVideoAdValid(loadType);
}

// Forgets the video and both flags but not the load listeners, which onSdkError still has to call
// after this.
void RewardVideoAdLogic::resetRewardVideoAd() {
    mInLoadVideoAd = false;
    mInShowIng.store(false);
    mRewardVideoAdAlone.reset();
}

// A request in flight carries on, and its video is still kept; there is just nobody left to tell.
void RewardVideoAdLogic::resetRewardVideoAdListener() {
    mFetchListener.reset();
    mPreloadListener.reset();
}

// Compares identity, so a late event of an older video cannot discard one loaded since. A null
// video is never current.
bool RewardVideoAdLogic::isCurrent(const std::shared_ptr<RewardAdVideo>& ad) const {
    return ad && mRewardVideoAdAlone && mRewardVideoAdAlone->getRewardVideoAd() == ad;
}

// The showing flag is already up by now, raised in SdkInteractionListener. What remains is telling
// the caller and sending two reports; the third-party one goes to the hook if one is set,
// otherwise to the adapter.
void RewardVideoAdLogic::onShown(const std::shared_ptr<RewardAdVideo>&,
                                 const std::shared_ptr<RewardVideoInteractionListener>& listener) {
    if (listener) {
        listener->onAdShow();
    }
    const RewardVideoAdReport& report = *mReport;
    if (report.reportThirdShow) {
        report.reportThirdShow("", RewardVideoPosid::SECONDARY_LINE_POISD, mPlaceId, RES_TYPE);
    } else {
        business_report::logic::AdBusinessRptAdapter::Instance().reportThirdShow(
            "", RewardVideoPosid::SECONDARY_LINE_POISD, mPlaceId, RES_TYPE);
    }
    reportViewVideo(RewardVideoAdReport::ActionAdShow);
}

void RewardVideoAdLogic::onBarClick(
    const std::shared_ptr<RewardVideoInteractionListener>& listener) {
    if (listener) {
        listener->onAdVideoBarClick();
    }
    const RewardVideoAdReport& report = *mReport;
    if (report.reportThirdClick) {
        report.reportThirdClick("", RewardVideoPosid::SECONDARY_LINE_POISD, mPlaceId, RES_TYPE, 0);
    } else {
        business_report::logic::AdBusinessRptAdapter::Instance().reportThirdClick(
            "", RewardVideoPosid::SECONDARY_LINE_POISD, mPlaceId, RES_TYPE, 0);
    }
    reportViewVideo(RewardVideoAdReport::ActionAdClick);
}

// The state is settled before the caller hears of it, so onAdClose may start the next load at
// once; with the flag still up, that load would be refused with CODE_SHOW_ING. If a newer video is
// held, it stays and just the flag goes down.
void RewardVideoAdLogic::onClosed(const std::shared_ptr<RewardAdVideo>& ad,
                                  const std::shared_ptr<RewardVideoInteractionListener>& listener) {
    if (isCurrent(ad)) {
        resetRewardVideoAd();
    } else {
        mInShowIng.store(false);
    }
    if (listener) {
        listener->onAdClose();
    }
    reportViewVideo(RewardVideoAdReport::ActionAdClose);
}

// Drops the watched video but leaves the showing flag up, because the page stays open until it is
// closed. The later close then finds no current video and takes the branch that merely lowers the
// flag.
void RewardVideoAdLogic::onComplete(
    const std::shared_ptr<RewardAdVideo>& ad,
    const std::shared_ptr<RewardVideoInteractionListener>& listener) {
    if (isCurrent(ad)) {
        mRewardVideoAdAlone.reset();
    }
    if (listener) {
        listener->onVideoComplete();
    }
    reportViewVideo(RewardVideoAdReport::ActionAdVideoComplete);
}

// Ends the show just as a close does, so a failed playback does not leave the placement marked as
// showing. No analytics row is sent for it.
void RewardVideoAdLogic::onPlayError(
    const std::shared_ptr<RewardAdVideo>& ad,
    const std::shared_ptr<RewardVideoInteractionListener>& listener) {
    if (isCurrent(ad)) {
        resetRewardVideoAd();
    } else {
        mInShowIng.store(false);
    }
    if (listener) {
        listener->onVideoError();
    }
}

void RewardVideoAdLogic::reportViewVideo(int action) const {
    if (mReport->reportViewVideo) {
        mReport->reportViewVideo(action, mPlaceId);
    } else {
        RewardVideoAdReport::Table().setAction(action).setPosid(mPlaceId).report();
    }
}

// ---------------------------------------------------- RewardVideoAdManagerAlone

namespace {
// An empty placement id is answered with its error; true when it was.
bool RefusedEmptyPlacement(const std::string& placeId, const char* what,
                           const std::shared_ptr<RewardVideoLoadListener>& listener) {
    if (!placeId.empty()) {
        return false;
    }
    KLog::Warning(kTag, "{0} without a placement id", what);
    if (listener) {
        listener->onAdError(VideoAdCode::CODE_PLACE_ID_EMPTY, VideoAdCode::MESSAGE_PLACE_ID_EMPTY);
    }
    return true;
}
}  // namespace

// One network object and one set of report hooks are shared by the placements created below.
RewardVideoAdManagerAlone::RewardVideoAdManagerAlone()
    : mAdNative(RewardAdSdk::createAdNative()), mReport(std::make_shared<RewardVideoAdReport>()) {}

void RewardVideoAdManagerAlone::fetchRewardVideoAd(
    const std::string& placeId, std::shared_ptr<RewardVideoLoadListener> listener) {
    if (RefusedEmptyPlacement(placeId, "fetch", listener)) {
        return;
    }
    smartCreateRewardVideoAdLogic(placeId)->fetchRewardVideoAd(std::move(listener));
}

void RewardVideoAdManagerAlone::preloadRewardVideoAd(
    const std::string& placeId, std::shared_ptr<RewardVideoLoadListener> listener) {
    if (RefusedEmptyPlacement(placeId, "pre-load", listener)) {
        return;
    }
    smartCreateRewardVideoAdLogic(placeId)->preloadRewardVideoAd(std::move(listener));
}

// An unknown placement gets its logic here too; it holds no video yet, so the show ends with a log
// entry.
void RewardVideoAdManagerAlone::showRewardVideoAd(
    const std::string& placeId, std::shared_ptr<RewardVideoInteractionListener> listener) {
    if (placeId.empty()) {
        KLog::Warning(kTag, "show without a placement id");
        return;
    }
    smartCreateRewardVideoAdLogic(placeId)->showRewardVideoAd(std::move(listener));
}

bool RewardVideoAdManagerAlone::isRewardVideoAdValid(const std::string& placeId, int loadType) {
    if (placeId.empty()) {
        return false;
    }
    // Uses find rather than the index operator, so merely asking does not create an entry for the
    // placement.
    auto it = mRewardVideoAdLogicTable.find(placeId);
    return it != mRewardVideoAdLogicTable.end() && it->second->isRewardVideoAdValid(loadType);
}

std::shared_ptr<RewardVideoAdLogic> RewardVideoAdManagerAlone::smartCreateRewardVideoAdLogic(
    const std::string& placeId) {
    // For a new id the index operator inserts a null pointer, and the reference lets the new logic
    // be stored in that same entry. Later calls get the same object, with its video and listeners.
    auto& logic = mRewardVideoAdLogicTable[placeId];
    if (!logic) {
        logic = std::make_shared<RewardVideoAdLogic>(placeId, mAdNative, mReport);
    }
    return logic;
}

// Assigns into the shared object instead of replacing the pointer, so placements that already
// exist use the new hooks as well.
void RewardVideoAdManagerAlone::SetReport(RewardVideoAdReport report) {
    *mReport = std::move(report);
}

}  // namespace oru
