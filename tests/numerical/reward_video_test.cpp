/*
 * Drives the reward video manager from fetch to close and compares the exact order of listener
 * events and of report lines. Every test starts with a new manager, an in-memory settings store
 * and a wall clock read from one global, so ages of many hours are reached by plain addition. The
 * network answers from a worker, so tests call Settle before they look at the events, and a show
 * needs one more frame before its page has started. Two clocks are in play: g_nowMillis ages the
 * validity window and the showing guard, while E().Advance plays the video.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "business/logic/business_sdk.h"
#include "business/network/single_ton.h"
#include "engine/dispatcher.h"
#include "engine/log.h"
#include "engine/scene.h"
#include "engine/settings_store.h"
#include "engine/ui.h"
#include "engine_fixture.h"
#include "numerical/reward_video_ad.h"
#include "platform/reward_ad_sdk.h"
#include "platform/time_utils.h"

namespace oru {
namespace {

using engine::SettingsStore;
using Manager = RewardVideoAdManagerAlone;

// In milliseconds, the unit of g_nowMillis and of a video's load and cache times.
constexpr int64_t kHour = 3600 * 1000;
// The first age at which a video is no longer valid: T - 1 still passes, T does not.
constexpr int64_t T = VideoAdConst::AD_VALID_TIME;

// The wall clock the validity window and the showing guard read.
int64_t g_nowMillis = 0;

// Both listeners, noting every call in order; a call off the main thread
// is marked so that any test sees it.
class Recorder : public RewardVideoLoadListener, public RewardVideoInteractionListener {
  public:
    void onAdError(int code, const std::string& message) override {
        Note("error(" + std::to_string(code) + "," + message + ")");
    }
    // Holding the shared pointer keeps the video alive after the manager has let go of it, so
    // later tests can still compare its handle.
    void onRewardVideoAdLoad(std::shared_ptr<RewardVideoAdAlone> ad) override {
        video = ad;
        Note("load");
    }
    void onRewardVideoCached() override { Note("cached"); }
    void onAdShow() override { Note("show"); }
    void onAdVideoBarClick() override { Note("click"); }
    void onAdClose() override { Note("close"); }
    void onVideoComplete() override { Note("complete"); }
    void onVideoError() override { Note("videoError"); }

    std::vector<std::string> events;
    std::shared_ptr<RewardVideoAdAlone> video;

  private:
    void Note(std::string what) {
        // The suffix makes the entry differ from the expected strings, so the exact comparisons of
        // events fail without a check of their own.
        if (!engine::Dispatcher::Instance().IsMainThread()) {
            what += "!off-main-thread";
        }
        events.push_back(std::move(what));
    }
};

using Events = std::vector<std::string>;

class RewardVideoTest : public EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        engine::Resources::Configure(ORU_ASSETS_DIR, testing::TempDir());
        // A store in memory starts empty, so a network mode that one test writes under MODE_KEY
        // does not reach the next.
        SettingsStore::Install(SettingsStore::Open(":memory:").value());
        g_nowMillis = 1'700'000'000'000;
        // The lambda reads the global at each call, so a test moves time by changing g_nowMillis
        // and need not install the source again.
        TimeUtils::SetNowSource([] {
            return std::chrono::system_clock::time_point(std::chrono::milliseconds(g_nowMillis));
        });
        FreshManager();
    }
    // Workers are waited for first, so no answer is still being made while the manager is reset.
    // The manager's report callbacks capture this fixture, which is why the manager must be reset
    // before the fixture goes.
    void TearDown() override {
        engine::Dispatcher::Instance().WaitForWorkers();
        SingleTon<Manager>::ResetForTests();
        RewardAdSdk::SetModeForTests(std::nullopt);
        TimeUtils::SetNowSource(nullptr);
        EngineTest::TearDown();
        SettingsStore::ResetForTests();
    }

    // A new manager whose reports land in `reports`.
    void FreshManager() {
        // Reset first, so that M() below hands SetReport the new instance. The lines already in
        // `reports` stay; a test that wants to start from none clears them itself.
        SingleTon<Manager>::ResetForTests();
        RewardVideoAdReport report;
        report.reportViewVideo = [this](int action, const std::string& posid) {
            reports.push_back("view(" + std::to_string(action) + "," + posid + ")");
        };
        // The fields are joined without quoting, so an empty package name shows as nothing before
        // the first comma, as in "show(,3785100,...".
        report.reportThirdShow = [this](const std::string& pkg, const std::string& pos,
                                        const std::string& fbpos, int res) {
            reports.push_back("show(" + pkg + "," + pos + "," + fbpos + "," + std::to_string(res) +
                              ")");
        };
        report.reportThirdClick = [this](const std::string& pkg, const std::string& pos,
                                         const std::string& fbpos, int res, int repeat) {
            reports.push_back("click(" + pkg + "," + pos + "," + fbpos + "," + std::to_string(res) +
                              "," + std::to_string(repeat) + ")");
        };
        M().SetReport(report);
    }

    static Manager& M() { return SingleTon<Manager>::Instance(); }
    // Tests call this again with the same id to read the state a fetch or a show left behind, so
    // they rely on getting the object the manager already works with.
    static std::shared_ptr<RewardVideoAdLogic> Logic(const std::string& placeId) {
        return M().smartCreateRewardVideoAdLogic(placeId);
    }

    // Lets the network's worker answer and the main thread take the answers in.
    void Settle() {
        // The order matters: a frame run before the workers are done would miss the answers they
        // post afterwards.
        engine::Dispatcher::Instance().WaitForWorkers();
        E().RunFrame();
    }
    // How many loads were asked of the network.
    int SdkLoads() const {
        int n = 0;
        for (const auto& r : reports) {
            // rfind from position 0 is a test for a prefix. The comma belongs to it: without it an
            // action such as 10 would be counted as action 1.
            n += r.rfind("view(1,", 0) == 0 ? 1 : 0;
        }
        return n;
    }

    // Inactive pages are searched too, destroyed ones are passed over. Without a live page the
    // result is null, which Tap turns into a failed assertion.
    static engine::GameObject* PagePart(const char* path) {
        for (RewardVideoPage* page : engine::FindObjectsOfType<RewardVideoPage>(true)) {
            if (!page->IsDestroyed()) {
                return page->gameObject().Find(path);
            }
        }
        return nullptr;
    }
    // Takes the video page down, as a scene change would.
    void DropPage() {
        for (RewardVideoPage* page : engine::FindObjectsOfType<RewardVideoPage>(true)) {
            engine::GameObject::Destroy(&page->gameObject());
        }
        E().RunFrame();
    }
    // Presses the centre of the part through the engine's pointer input instead of calling a
    // handler. A failed ASSERT here leaves this helper, not the test, which then goes on and fails
    // at its own comparisons.
    void Tap(const char* pagePart) {
        engine::GameObject* object = PagePart(pagePart);
        ASSERT_NE(object, nullptr) << pagePart;
        auto rect = engine::ScreenRectOf(*object);
        ASSERT_TRUE(rect);
        const auto c = rect->Centre();
        // Press and release get a frame each, so the input is seen as two steps.
        E().Pointer().Inject({engine::PointerAction::Down, c.x, c.y, 0});
        E().RunFrame();
        E().Pointer().Inject({engine::PointerAction::Up, c.x, c.y, 10});
        E().RunFrame();
    }

    // A fetched, cached video of `placeId` shown with `listener`; the page has started.
    void FetchAndShow(const std::string& placeId, const std::shared_ptr<Recorder>& listener) {
        // When the load fails there is nothing to show, yet the show is still asked for; the
        // "fail_load" case relies on that adding no event.
        M().fetchRewardVideoAd(placeId, listener);
        Settle();
        M().showRewardVideoAd(placeId, listener);
        E().RunFrame();
    }

    std::vector<std::string> reports;
    const std::string up = PlaceIdConstant::UpGradeAd;
    const std::string cool = PlaceIdConstant::CoolingTimeAd;
};

TEST_F(RewardVideoTest, AFetchedVideoPlaysToTheEndWithEveryStepReported) {
    auto listener = std::make_shared<Recorder>();
    engine::LogCapture log;

    M().fetchRewardVideoAd(up, listener);
    EXPECT_TRUE(listener->events.empty());  // the network answers later
    EXPECT_TRUE(Logic(up)->isInLoadVideoAd());
    Settle();
    EXPECT_EQ(listener->events, (Events{"load", "cached"}));
    ASSERT_NE(listener->video, nullptr);
    EXPECT_EQ(listener->video->getmPlaceId(), up);
    EXPECT_EQ(listener->video->getRewardVideoAd()->slot().codeId, up);
    EXPECT_FALSE(Logic(up)->isInLoadVideoAd());
    EXPECT_TRUE(M().isRewardVideoAdValid(up, VideoAdConst::LOAD_TYPE_CACHE));

    M().showRewardVideoAd(up, listener);
    E().RunFrame();
    // A tap on the panel itself counts as a click on the video: it adds "click" to the events, and
    // both a click line and view(4) to the reports.
    Tap("Panel");
    E().Advance(RewardAdSdk::VIDEO_SECONDS);
    EXPECT_EQ(listener->events, (Events{"load", "cached", "show", "click", "complete"}));
    // The outcome of the reward check is read from the log, since the listener has no call for it.
    EXPECT_TRUE(log.Contains("verify:true amount:3 name:金币"));
    // The next fetch must load a new video.
    EXPECT_FALSE(M().isRewardVideoAdValid(up, VideoAdConst::LOAD_TYPE_LOAD));

    Tap("Panel/CloseButton");
    EXPECT_EQ(listener->events, (Events{"load", "cached", "show", "click", "complete", "close"}));
    EXPECT_FALSE(Logic(up)->isInShowIng());
    // The lines follow the order of the steps, not of the action numbers: the video completes (6)
    // before it is closed (5), so 6 comes first.
    EXPECT_EQ(reports,
              (Events{"view(1," + up + ")", "view(2," + up + ")", "show(,3785100," + up + ",8009)",
                      "view(3," + up + ")", "click(,3785100," + up + ",8009,0)",
                      "view(4," + up + ")", "view(6," + up + ")", "view(5," + up + ")"}));
}

// The same listener goes to fetch and show, yet one error is expected, so a show with an empty id
// stays silent. The preload with a null listener checks that there need not be anyone to tell.
TEST_F(RewardVideoTest, AnEmptyPlacementIsAnErrorWithoutALoad) {
    auto fetch = std::make_shared<Recorder>();
    auto preload = std::make_shared<Recorder>();
    M().fetchRewardVideoAd("", fetch);
    M().preloadRewardVideoAd("", preload);
    M().preloadRewardVideoAd("", nullptr);
    M().showRewardVideoAd("", fetch);
    Settle();

    EXPECT_EQ(fetch->events, (Events{"error(10000,place id is empty)"}));
    EXPECT_EQ(preload->events, (Events{"error(10000,place id is empty)"}));
    EXPECT_FALSE(M().isRewardVideoAdValid("", VideoAdConst::LOAD_TYPE_LOAD));
    EXPECT_TRUE(reports.empty());
}

TEST_F(RewardVideoTest, ALoadWhileAVideoShowsIsRefusedForAMinuteAfterTheShow) {
    struct Case {
        int64_t sinceShow;
        bool refused;
    };
    // The close never comes: the page stays in its countdown throughout.
    const Case cases[] = {{0, true}, {59999, true}, {60000, false}, {61000, false}};
    // The cases stand on both sides of the limit: at 59999 ms the load is refused, at 60000 ms it
    // goes through.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sinceShow);
        // Each case needs a manager that knows of no earlier show. The clock is not set back
        // between cases, which does no harm, as just the time since this case's show counts.
        FreshManager();
        reports.clear();
        auto first = std::make_shared<Recorder>();
        FetchAndShow(up, first);
        ASSERT_TRUE(Logic(up)->isInShowIng());
        const int loads = SdkLoads();

        g_nowMillis += c.sinceShow;
        auto second = std::make_shared<Recorder>();
        M().fetchRewardVideoAd(up, second);
        Settle();
        if (c.refused) {
            EXPECT_EQ(second->events, (Events{"error(10011,current reward video ad is showing)"}));
            EXPECT_EQ(SdkLoads(), loads);
        } else {
            // The shown video is spent: a new one is loaded, not handed out again.
            EXPECT_EQ(second->events, (Events{"load", "cached"}));
            EXPECT_EQ(SdkLoads(), loads + 1);
            ASSERT_NE(second->video, nullptr);
            // The network's handles are compared, not the objects around them, because a new
            // wrapper could still hold the spent video.
            EXPECT_NE(second->video->getRewardVideoAd(), first->video->getRewardVideoAd());
        }
        // Otherwise this case's page would still be open when the next case shows its own.
        DropPage();
    }
}

TEST_F(RewardVideoTest, ALoadedVideoIsValidForSixtyHoursAndACachedOneOnlyOnceCached) {
    struct Case {
        const char* name;
        bool handle;
        int64_t loadAge;
        // Unset means the video was never reported as cached.
        std::optional<int64_t> cacheAge;
        bool load;
        bool cache;
    };
    // The two ages are tested apart. In the fourth row a load of age T rules out a video cached
    // just now. In the fifth the load is 10 ms old and the cache time T old, an order no real
    // video has, so LOAD passes and CACHE fails.
    const Case cases[] = {
        {"fresh, not cached", true, 0, std::nullopt, true, false},
        {"fresh, cached", true, 0, 0, true, true},
        {"loaded just inside", true, T - 1, T - 1, true, true},
        {"loaded exactly 60 h ago", true, T, 0, false, false},
        {"cached exactly 60 h ago", true, 10, T, true, false},
        {"no handle", false, 0, 0, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int64_t now = g_nowMillis;
        auto handle = c.handle ? std::make_shared<RewardAdVideo>(RewardAdSlot{}) : nullptr;
        RewardVideoAdAlone video(handle, up, now - c.loadAge);
        if (c.cacheAge) {
            // The save takes its time from the clock and has no parameter for it, so the clock is
            // set back for the one call and then restored.
            g_nowMillis = now - *c.cacheAge;
            video.saveRewardVideoAdCacheSuccessMillis();
            g_nowMillis = now;
        }
        EXPECT_EQ(video.isRewardVideoAdValid(VideoAdConst::LOAD_TYPE_LOAD), c.load);
        EXPECT_EQ(video.isRewardVideoAdValid(VideoAdConst::LOAD_TYPE_CACHE), c.cache);
        // A type that is neither LOAD nor CACHE is not valid, even for a fresh and cached video.
        EXPECT_FALSE(video.isRewardVideoAdValid(3));
    }
}

TEST_F(RewardVideoTest, TheFirstCacheTimeIsKept) {
    RewardVideoAdAlone video(std::make_shared<RewardAdVideo>(RewardAdSlot{}), up, g_nowMillis);
    video.saveRewardVideoAdCacheSuccessMillis();
    const int64_t first = video.getRewardVideoAdCacheSuccessMillis();
    // The window of a cached video counts from its cache time, so a second save an hour later that
    // moved it would make the video last longer.
    g_nowMillis += kHour;
    video.saveRewardVideoAdCacheSuccessMillis();
    EXPECT_EQ(video.getRewardVideoAdCacheSuccessMillis(), first);
}

TEST_F(RewardVideoTest, APreloadedVideoIsHandedOutAtOnceUntilItIsSixtyHoursOld) {
    M().preloadRewardVideoAd(up, nullptr);
    Settle();
    ASSERT_EQ(SdkLoads(), 1);

    // One millisecond short of the limit, counted from the load during Settle: the preloaded video
    // is still handed out, and both events come within the fetch call itself.
    g_nowMillis += T - 1;
    auto early = std::make_shared<Recorder>();
    M().fetchRewardVideoAd(up, early);
    EXPECT_EQ(early->events, (Events{"load", "cached"}));  // without waiting for the network
    EXPECT_EQ(SdkLoads(), 1);

    // This last millisecond brings the age to exactly T, so the fetch asks the network again and
    // has nothing to tell until Settle.
    g_nowMillis += 1;
    auto late = std::make_shared<Recorder>();
    M().fetchRewardVideoAd(up, late);
    EXPECT_TRUE(late->events.empty());
    EXPECT_EQ(SdkLoads(), 2);
    Settle();
    EXPECT_EQ(late->events, (Events{"load", "cached"}));
    // The new video carries the time of its own load, so its sixty hours start afresh.
    EXPECT_EQ(late->video->getRewardVideoAdLoadSuccessMillis(), g_nowMillis);
}

// The listener given last replaces the one before, which hears neither the video nor an error.
// Code that waits for an answer to its own fetch must allow for that.
TEST_F(RewardVideoTest, ASecondFetchBeforeTheAnswerTakesOverTheSameLoad) {
    auto first = std::make_shared<Recorder>();
    auto second = std::make_shared<Recorder>();
    M().fetchRewardVideoAd(up, first);
    M().fetchRewardVideoAd(up, second);
    Settle();

    EXPECT_EQ(SdkLoads(), 1);
    EXPECT_TRUE(first->events.empty());
    EXPECT_EQ(second->events, (Events{"load", "cached"}));
}

TEST_F(RewardVideoTest, PlacementsKeepTheirOwnVideos) {
    auto upListener = std::make_shared<Recorder>();
    auto coolListener = std::make_shared<Recorder>();
    FetchAndShow(up, upListener);
    // The clock has not moved since the first placement's show, so a guard shared by both
    // placements would refuse this load.
    M().fetchRewardVideoAd(cool, coolListener);
    Settle();

    EXPECT_EQ(coolListener->events, (Events{"load", "cached"}));
    EXPECT_TRUE(M().isRewardVideoAdValid(cool, VideoAdConst::LOAD_TYPE_CACHE));
    EXPECT_FALSE(M().isRewardVideoAdValid(up, VideoAdConst::LOAD_TYPE_LOAD));
}

TEST_F(RewardVideoTest, TheNetworksFailuresReachTheListeners) {
    struct Case {
        const char* mode;
        Events events;
        // Null where the case expects nothing particular in the log.
        const char* logged;
    };
    const Case cases[] = {
        {"fail_load", {"error(20001,no ad to show)"}, nullptr},
        {"fail_play", {"load", "cached", "show", "videoError"}, nullptr},
        {"no_verify", {"load", "cached", "show", "complete"}, "verify:false amount:0 name:金币"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        FreshManager();
        // The mode is set through the stored key and not through SetModeForTests, so this also
        // covers the reading of that key. It has to be in place before the load.
        SettingsStore::Instance().SetString(RewardAdSdk::MODE_KEY, c.mode);
        engine::LogCapture log;
        auto listener = std::make_shared<Recorder>();
        FetchAndShow(up, listener);
        E().Advance(RewardAdSdk::VIDEO_SECONDS);

        // An unverified reward still ends in "complete"; what tells it apart is the logged amount
        // of 0.
        EXPECT_EQ(listener->events, c.events);
        if (c.logged) {
            EXPECT_TRUE(log.Contains(c.logged));
        }
        // Nothing is left that a fetch would hand out again.
        EXPECT_FALSE(M().isRewardVideoAdValid(up, VideoAdConst::LOAD_TYPE_LOAD));
        EXPECT_FALSE(Logic(up)->isInLoadVideoAd());
        DropPage();
    }
}

TEST_F(RewardVideoTest, ClosingEarlyEndsTheShowWithoutCompletion) {
    auto listener = std::make_shared<Recorder>();
    FetchAndShow(up, listener);
    E().Advance(2);
    Tap("Panel/SkipButton");
    // The whole length of the video passes after the skip, so a completion still pending would
    // show up in the events.
    E().Advance(RewardAdSdk::VIDEO_SECONDS);

    EXPECT_EQ(listener->events, (Events{"load", "cached", "show", "close"}));
    EXPECT_FALSE(Logic(up)->isInShowIng());
    EXPECT_EQ(Logic(up)->getRewardVideoAdAlone(), nullptr);

    // No showing guard any more: the next fetch loads at once.
    auto next = std::make_shared<Recorder>();
    // The wall clock stands where it stood at the show, so a guard still in place would answer
    // with error 10011.
    M().fetchRewardVideoAd(up, next);
    Settle();
    EXPECT_EQ(next->events, (Events{"load", "cached"}));
}

// A dialog-like component that hears the video through the forwarding listener.
class DialogLike : public engine::Component,
                   public RewardVideoLoadListener,
                   public RewardVideoInteractionListener {
  public:
    std::string_view Kind() const override { return "DialogLike"; }
    void onAdError(int, const std::string&) override { events->push_back("error"); }
    void onRewardVideoAdLoad(std::shared_ptr<RewardVideoAdAlone>) override {
        events->push_back("load");
    }
    void onRewardVideoCached() override { events->push_back("cached"); }
    void onAdShow() override { events->push_back("show"); }
    void onAdVideoBarClick() override {}
    void onAdClose() override { events->push_back("close"); }
    void onVideoComplete() override { events->push_back("complete"); }
    void onVideoError() override {}
    // Owned by the test and outliving the component. It must be set before the first event, since
    // the handlers use it unchecked.
    Events* events = nullptr;
};

TEST_F(RewardVideoTest, AComponentListenerHearsNothingOnceDestroyed) {
    Events events;
    auto* object = engine::GameObject::Create("Dialog");
    auto* dialog = object->AddComponent<DialogLike>();
    dialog->events = &events;
    // The engine owns the component, while the manager takes shared listeners. The forwarding
    // object stands between them, so the manager can hold it beyond the component's end.
    auto listener = RewardVideoListenerOf(dialog);

    M().fetchRewardVideoAd(up, listener);
    Settle();
    M().showRewardVideoAd(up, listener);
    E().RunFrame();
    // Destroyed while the video plays: the page runs on to completion and close, and neither may
    // reach `events`, which still exists and would record them.
    engine::GameObject::Destroy(object);
    E().RunFrame();
    E().Advance(RewardAdSdk::VIDEO_SECONDS);
    Tap("Panel/CloseButton");

    EXPECT_EQ(events, (Events{"load", "cached", "show"}));
}

}  // namespace
}  // namespace oru
