/*
 * Takes a rewarded video ad from load to close and checks what its load listener and its
 * interaction listener hear. Load() waits for the dispatcher's workers, so a recorder's answers
 * are complete when it returns. Show() attaches a recorder, shows the video and runs one frame;
 * the tests then move engine time on and tap parts of the page found by path. The playback mode is
 * shared state, read from the settings store or from a test override, so the fixture installs a
 * store before a test and drops the override after it.
 */
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/dispatcher.h"
#include "engine/render.h"
#include "engine/scene.h"
#include "engine/settings_store.h"
#include "engine/ui.h"
#include "engine_fixture.h"
#include "platform/reward_ad_sdk.h"

namespace oru {
namespace {

using engine::SettingsStore;
using Mode = RewardAdSdk::Mode;

// Notes every answer of a load, and whether it came on the main thread.
class LoadRecorder : public RewardAdLoadListener {
  public:
    void onError(int code, const std::string& message) override {
        Note("error(" + std::to_string(code) + "," + message + ")");
    }
    void onRewardVideoAdLoad(std::shared_ptr<RewardAdVideo> ad) override {
        {
            // The inner block gives the lock back before Note() takes the same mutex; std::mutex
            // is not recursive, so holding it across that call would hang or worse.
            std::lock_guard lock(_mutex);
            video = ad;
        }
        Note("loaded");
    }
    void onRewardVideoCached() override { Note("cached"); }

    // Returns a copy made under the lock, so the caller compares a list that a worker can no
    // longer change.
    std::vector<std::string> Events() const {
        std::lock_guard lock(_mutex);
        return _events;
    }
    // Once true it stays true, so a single answer on the main thread is enough to fail the check.
    // The tests read this and `video` without the lock, after Load() has waited for the workers.
    bool anyOnMainThread = false;
    std::shared_ptr<RewardAdVideo> video;

  private:
    // Runs on whichever thread delivers the answer, which is why the thread check is made here and
    // not in the test.
    void Note(std::string what) {
        std::lock_guard lock(_mutex);
        anyOnMainThread = anyOnMainThread || engine::Dispatcher::Instance().IsMainThread();
        _events.push_back(std::move(what));
    }
    mutable std::mutex _mutex;
    std::vector<std::string> _events;
};

// Keeps a plain vector without a lock, unlike LoadRecorder, so it relies on its callbacks arriving
// on the thread that runs the frames and reads `events`.
class InteractionRecorder : public RewardAdInteractionListener {
  public:
    void onAdShow() override { events.push_back("show"); }
    void onAdVideoBarClick() override { events.push_back("click"); }
    void onAdClose() override { events.push_back("close"); }
    void onVideoComplete() override { events.push_back("complete"); }
    void onVideoError() override { events.push_back("error"); }
    // Folds the three arguments into one entry, e.g. "verify(true,3,金币)", so order and values are
    // compared in one go.
    void onRewardVerify(bool verify, int amount, const std::string& name) override {
        events.push_back("verify(" + std::string(verify ? "true" : "false") + "," +
                         std::to_string(amount) + "," + name + ")");
    }
    std::vector<std::string> events;
};

class RewardAdSdkTest : public EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        engine::Resources::Configure(ORU_ASSETS_DIR, testing::TempDir());
        // A store of its own for the test, so a mode written by an earlier test is not read here.
        SettingsStore::Install(SettingsStore::Open(":memory:").value());
    }
    void TearDown() override {
        // Comes first: a load still running on a worker could otherwise meet the mode and the
        // store while they are being taken away.
        engine::Dispatcher::Instance().WaitForWorkers();
        // The override outlives the test that set it; TheModeComesFromTheSettingUnlessATestSetsIt
        // ends with FailPlay still set and relies on this line.
        RewardAdSdk::SetModeForTests(std::nullopt);
        engine::Graphics::Stop();
        EngineTest::TearDown();
        SettingsStore::ResetForTests();
    }

    // The reward of 3 "金币" set here is what the expected "verify(true,3,金币)" comes from. An empty
    // id is passed in to provoke a failed load.
    static RewardAdSlot Slot(std::string codeId = "927342289") {
        return RewardAdSlot::Builder()
            .setCodeId(std::move(codeId))
            .setSupportDeepLink(true)
            .setImageAcceptedSize(1080, 1920)
            .setRewardName("金币")
            .setRewardAmount(3)
            .setMediaExtra("media_extra")
            .build();
    }

    // Loads a video and waits for the worker to answer.
    std::shared_ptr<LoadRecorder> Load(const RewardAdSlot& slot) {
        auto recorder = std::make_shared<LoadRecorder>();
        RewardAdSdk::createAdNative()->loadRewardVideoAd(slot, recorder);
        engine::Dispatcher::Instance().WaitForWorkers();
        return recorder;
    }

    // A loaded video shown with a recorder, one frame on (the page has started).
    std::shared_ptr<InteractionRecorder> Show(const std::shared_ptr<RewardAdVideo>& video) {
        auto recorder = std::make_shared<InteractionRecorder>();
        // Attached before the show, because "show" is the first event the tests expect.
        video->setRewardAdInteractionListener(recorder);
        EXPECT_TRUE(video->showRewardVideoAd());
        E().RunFrame();
        return recorder;
    }

    // A destroyed page may still be returned by the lookup, so it is passed over; null therefore
    // means that no live page is open.
    static RewardVideoPage* Page() {
        auto pages = engine::FindObjectsOfType<RewardVideoPage>(true);
        for (RewardVideoPage* page : pages) {
            if (!page->IsDestroyed()) {
                return page;
            }
        }
        return nullptr;
    }
    // Null when no page is open or the path leads nowhere; callers that dereference the result
    // must know the page is there.
    static engine::GameObject* PagePart(const char* path) {
        RewardVideoPage* page = Page();
        return page ? page->gameObject().Find(path) : nullptr;
    }
};

TEST_F(RewardAdSdkTest, ALoadAnswersOnAWorkerWithTheVideoThenItsCache) {
    auto recorder = Load(Slot());

    EXPECT_EQ(recorder->Events(), (std::vector<std::string>{"loaded", "cached"}));
    EXPECT_FALSE(recorder->anyOnMainThread);
    ASSERT_NE(recorder->video, nullptr);
    EXPECT_EQ(recorder->video->slot().codeId, "927342289");
    EXPECT_EQ(recorder->video->slot().rewardAmount, 3);
    EXPECT_FALSE(recorder->video->isShown());
}

TEST_F(RewardAdSdkTest, FailedLoadsAnswerWithAnErrorAlone) {
    struct Case {
        const char* setting;
        std::string codeId;
        std::string expected;
    };
    // The second case fails although the mode is "ok": an empty code id is an error by itself,
    // with its own code.
    const Case cases[] = {
        {"fail_load", "927342289", "error(20001,no ad to show)"},
        {"ok", "", "error(40006,code id is empty)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting + (" " + c.codeId));
        SettingsStore::Instance().SetString(RewardAdSdk::MODE_KEY, c.setting);
        auto recorder = Load(Slot(c.codeId));
        EXPECT_EQ(recorder->Events(), std::vector<std::string>{c.expected});
        EXPECT_EQ(recorder->video, nullptr);
    }
}

TEST_F(RewardAdSdkTest, TheModeComesFromTheSettingUnlessATestSetsIt) {
    // Matching is exact, so "FAIL_LOAD" in capitals falls back to Ok, as the empty text does.
    const std::pair<const char*, Mode> cases[] = {
        {"ok", Mode::Ok},
        {"fail_load", Mode::FailLoad},
        {"fail_play", Mode::FailPlay},
        {"no_verify", Mode::NoVerify},
        {"FAIL_LOAD", Mode::Ok},
        {"", Mode::Ok},
    };
    for (const auto& [text, mode] : cases) {
        SettingsStore::Instance().SetString(RewardAdSdk::MODE_KEY, text);
        EXPECT_EQ(RewardAdSdk::CurrentMode(), mode) << text;
    }
    // The store still holds "" from the last case, which gives Ok, so FailPlay can come from the
    // override alone.
    RewardAdSdk::SetModeForTests(Mode::FailPlay);
    EXPECT_EQ(RewardAdSdk::CurrentMode(), Mode::FailPlay);
}

TEST_F(RewardAdSdkTest, AVideoPlaysFiveSecondsOfEngineTimeThenOffersTheClose) {
    auto video = Load(Slot())->video;
    ASSERT_NE(video, nullptr);
    auto events = Show(video);
    const double shownAt = E().Time();
    ASSERT_NE(Page(), nullptr);
    EXPECT_EQ(events->events, std::vector<std::string>{"show"});

    Tap(PagePart("Panel/Clip"));  // the clip lets taps through to the panel
    EXPECT_EQ(events->events, (std::vector<std::string>{"show", "click"}));

    // Aims at a fixed moment after the show, so time used up by the tap does not shift it. With a
    // tenth of a second of the five left the countdown still says 1, so it rounds up.
    E().Advance(shownAt + 4.9 - E().Time());
    EXPECT_EQ(Page()->SecondsLeft(), 1);
    EXPECT_FALSE(PagePart("Panel/CloseButton")->ActiveSelf());
    EXPECT_TRUE(PagePart("Panel/SkipButton")->ActiveSelf());
    EXPECT_EQ(events->events.size(), 2u);

    // Reaches 5.1 seconds, just past the end; completion is reported before the reward.
    E().Advance(0.2);
    EXPECT_EQ(events->events,
              (std::vector<std::string>{"show", "click", "complete", "verify(true,3,金币)"}));
    EXPECT_TRUE(PagePart("Panel/CloseButton")->ActiveSelf());
    EXPECT_FALSE(PagePart("Panel/SkipButton")->ActiveSelf());

    Tap(PagePart("Panel/CloseButton"));
    E().RunFrame();
    EXPECT_EQ(events->events.back(), "close");
    // Four events so far plus one close: a close reported twice would make six.
    EXPECT_EQ(events->events.size(), 5u);
    EXPECT_EQ(Page(), nullptr);
}

TEST_F(RewardAdSdkTest, TheModeDecidesHowPlaybackEnds) {
    struct Case {
        Mode mode;
        std::vector<std::string> events;
    };
    // Without verification the amount is 0, not the slot's 3, while the name is still passed on.
    const Case cases[] = {
        {Mode::FailPlay, {"show", "error"}},
        {Mode::NoVerify, {"show", "complete", "verify(false,0,金币)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.mode));
        auto video = Load(Slot())->video;
        ASSERT_NE(video, nullptr);
        // Set after the load, which ran in the normal mode: playback looks at the mode for itself.
        RewardAdSdk::SetModeForTests(c.mode);
        auto events = Show(video);
        E().Advance(RewardAdSdk::VIDEO_SECONDS + 1);
        EXPECT_EQ(events->events, c.events);
        EXPECT_TRUE(PagePart("Panel/CloseButton")->ActiveSelf());
        Tap(PagePart("Panel/CloseButton"));
        E().RunFrame();
        EXPECT_EQ(events->events.back(), "close");
        EXPECT_EQ(Page(), nullptr);
        // TearDown() would be too late here, since the next case loads its video before setting
        // its own mode.
        RewardAdSdk::SetModeForTests(std::nullopt);
    }
}

TEST_F(RewardAdSdkTest, SkippingClosesAtOnceWithoutAReward) {
    auto video = Load(Slot())->video;
    ASSERT_NE(video, nullptr);
    auto events = Show(video);
    E().Advance(2);

    Tap(PagePart("Panel/SkipButton"));
    // Runs on for a whole video length, so a completion or reward still pending after the skip
    // would turn up in the list.
    E().Advance(RewardAdSdk::VIDEO_SECONDS);

    EXPECT_EQ(events->events, (std::vector<std::string>{"show", "close"}));
    EXPECT_EQ(Page(), nullptr);
}

// Whatever lies under the page (the upgrade dialog, in the app) must not
// show through it: the same frame over a white and over a black screen is
// the same picture.
TEST_F(RewardAdSdkTest, ThePageHidesEverythingBehindIt) {
    // Graphics are stopped before the size changes, so that Ensure() brings them up at the small
    // size.
    engine::Graphics::Stop();
    E().SetScreenSize(108, 192);
    ASSERT_NE(engine::Graphics::Ensure(), nullptr);
    engine::GameObject* behind = engine::GameObject::Create("Behind");
    auto* rect = behind->AddComponent<engine::RectTransform>();
    // Anchors from corner to corner with no extra size stretch the fill over the whole screen.
    rect->anchorMin = {0, 0};
    rect->anchorMax = {1, 1};
    rect->sizeDelta = {0, 0};
    behind->AddComponent<engine::Canvas>()->depth = 1;
    auto* fill = behind->AddComponent<engine::Image>();
    fill->color = {1, 1, 1, 1};
    auto video = Load(Slot())->video;
    ASSERT_NE(video, nullptr);
    Show(video);
    E().Advance(1);

    engine::Graphics& graphics = *engine::Graphics::Get();
    graphics.RedrawWhole();
    graphics.Render();
    const engine::Picture overWhite = graphics.Frame();
    // No frame runs between the two pictures, so the page and its clip stand still and the fill's
    // colour is the one thing that changes.
    fill->color = {0, 0, 0, 1};
    graphics.RedrawWhole();
    graphics.Render();
    const engine::Picture overBlack = graphics.Frame();
    ASSERT_EQ(overWhite.rgba.size(), overBlack.rgba.size());
    size_t differing = 0;
    // Steps four bytes, one pixel, at a time and compares red, green and blue; alpha is left out.
    // A pixel adds at most 1 however many channels differ.
    for (size_t i = 0; i < overWhite.rgba.size(); i += 4) {
        differing += overWhite.rgba[i] != overBlack.rgba[i] ||
                     overWhite.rgba[i + 1] != overBlack.rgba[i + 1] ||
                     overWhite.rgba[i + 2] != overBlack.rgba[i + 2];
    }
    EXPECT_EQ(differing, 0u) << "pixels of the screen behind show through the page";
}

TEST_F(RewardAdSdkTest, AVideoShowsOnceAndAPageTakenDownStillReportsTheClose) {
    auto video = Load(Slot())->video;
    ASSERT_NE(video, nullptr);
    auto events = Show(video);
    EXPECT_TRUE(video->isShown());
    EXPECT_FALSE(video->showRewardVideoAd());

    // As when its scene goes away.
    engine::GameObject::Destroy(&Page()->gameObject());
    E().AdvanceFrames(2);
    E().Advance(RewardAdSdk::VIDEO_SECONDS);

    EXPECT_EQ(events->events, (std::vector<std::string>{"show", "close"}));
    // Looks without Page()'s filter, so a page merely marked as destroyed would still be counted.
    EXPECT_EQ(engine::FindObjectsOfType<RewardVideoPage>(true).size(), 0u);
}

TEST_F(RewardAdSdkTest, AShowFromAnotherThreadOpensAtTheNextFrame) {
    auto video = Load(Slot())->video;
    ASSERT_NE(video, nullptr);
    auto events = std::make_shared<InteractionRecorder>();
    video->setRewardAdInteractionListener(events);

    // Joined at once, and no frame has run since, so the show has returned true while the page is
    // still to come.
    std::thread([&] { EXPECT_TRUE(video->showRewardVideoAd()); }).join();
    EXPECT_EQ(Page(), nullptr);
    E().AdvanceFrames(2);

    EXPECT_NE(Page(), nullptr);
    EXPECT_EQ(events->events, std::vector<std::string>{"show"});
}

}  // namespace
}  // namespace oru
