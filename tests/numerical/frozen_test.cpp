/*
 * Tests the freeze countdown, its agreement with the server's cooling time and the hourglass that
 * displays it, with real loopback transfers but an engine clock that the tests step by hand.
 * Events start and end a freeze, the manager ticks once a second towards zero, and at zero, on
 * regained focus or on a start while already frozen it asks the server whether to go on. A watcher
 * records what subscribers hear, while the stored preferences show what the app would find later.
 * Manager() has to run before events are sent, and LogIn() before a cooling time is set on the
 * server.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/core/event_manager.h"
#include "business/logic/business_sdk.h"
#include "business/login/device_login.h"
#include "business/login/login_manager.h"
#include "business/utils/http_utils.h"
#include "engine/settings_store.h"
#include "engine/templates.h"
#include "engine/ui.h"
#include "engine/web.h"
#include "engine_fixture.h"
#include "numerical/frozen_manager.h"
#include "numerical/frozen_request_utils.h"
#include "numerical/sand_clock_controller.h"
#include "platform/deployment.h"
#include "services.h"
#include "storage/prefs.h"
#include "store.h"

namespace oru {
namespace {

namespace fs = std::filesystem;

// The server's clock stands still, so a cooling time set on it is what
// every ask hears.
constexpr int64_t kServerNow = 1'700'000'000;
// Views per day on the server; differs from the local default of 5 so
// that a stored count shows where it came from.
constexpr int kViewsPerDay = 3;
// FreshEngine sets the same id again after its resets, so each run of a table row presents itself
// as the same device.
constexpr const char* kDeviceId = "0123456789abcdef";

// What the freeze subscribers heard, in order.
struct Watcher {
    int starts = 0;
    int finishes = 0;
    std::vector<int> left;

    void Started() { ++starts; }
    void Finished() { ++finishes; }
    void Left(int seconds) { left.push_back(seconds); }

    // The callbacks keep a pointer to this object, so it must stay at its address for as long as
    // the manager may call it. Subscribing the same watcher again adds no second entry.
    void Subscribe(FrozenManager& manager) {
        manager.RegisterFrozenStart(OnFrozenStart(this, &Watcher::Started));
        manager.RegisterFrozenFinish(OnFrozenFinish(this, &Watcher::Finished));
        manager.RegisterLeftTimeChanged(OnFrozenTimeChanged(this, &Watcher::Left));
    }
};

// The manager against the reference services on loopback, with a device
// logged in so the app server answers for it.
class FrozenTest : public EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        // An in-memory store gives each test empty preferences: not frozen, gauge at 0 and no
        // count of views stored.
        engine::SettingsStore::Install(engine::SettingsStore::Open(":memory:").value());
        // The process id keeps test processes that run side by side out of each other's folders.
        dir = fs::path(testing::TempDir()) / ("frozen_" + std::to_string(getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        engine::Resources::Configure(ORU_ASSETS_DIR, dir);
        RegisterFrozenComponents();
        LoginParameterManager::ResetForTests();
        UserInfoManager::ResetForTests();

        services::ServiceOptions options;
        options.dataDir = dir / "services";
        options.viewsPerDay = kViewsPerDay;
        options.clock = [] { return kServerNow; };
        // The services start before the client is configured, because the client's empty hosts are
        // filled with the base URL of the running server.
        ASSERT_GT(embedded.Start(DeploymentSettings::Development(), options), 0);
        auto client = DeploymentSettings::Development();
        client.FillEmptyHosts(embedded.BaseUrl());
        Deployment::Set(client);
        BusinessSDK::FromDeployment().Build();
        LoginParameterManager::setAndroidId(kDeviceId);
        HttpUtils::SetAndroidIdSource(&LoginParameterManager::getAndroidId);
    }
    void TearDown() override {
        // Client connections first: the server waits for open keep-alive
        // connections when it stops.
        engine::WebClient::ResetForTests();
        embedded.Stop();
        EngineTest::TearDown();
        // These hooks are static and may hold lambdas that capture a test's locals, so they are
        // cleared before the next test.
        FrozenManager::SetNetworkReachable(nullptr);
        SandClockController::SetOpenDialog(nullptr);
        HttpUtils::SetAndroidIdSource(nullptr);
        Deployment::ResetForTests();
        fs::remove_all(dir);
    }

    // Steps frames until `done` (the transfers are real, the clock is not).
    bool Until(const std::function<bool()>& done) {
        // Gives up after 2000 rounds, so a lost answer fails the test instead of hanging it. Each
        // round also moves the engine by a frame, so a running countdown can tick during the wait.
        for (int i = 0; i < 2000 && !done(); ++i) {
            E().AdvanceFrames(1);
            engine::WebClient::Instance().WaitForActivity(5);
        }
        // The condition is evaluated again here, so a predicate must be repeatable and free of
        // side effects.
        return done();
    }

    // The callback's own result is ignored; success is judged by the access token, which the later
    // requests and the store lookups need.
    void LogIn() {
        bool called = false;
        BusinessLoginHelper::Get().DeviceLogin(
            [&](bool, std::optional<UserInfoBean>) { called = true; });
        ASSERT_TRUE(Until([&] { return called; }));
        ASSERT_FALSE(UserInfoManager::getAccessToken().empty());
    }

    // The server's cooling time for the logged-in user, from now on.
    void ServerCoolTime(int seconds) {
        auto user = embedded.store()->UserByToken(UserInfoManager::getAccessToken());
        ASSERT_TRUE(user.ok());
        // Counted from the server's fixed time, so the remainder does not shrink: 300 set here is
        // still 300 after the engine has advanced 400 seconds.
        ASSERT_TRUE(embedded.store()->SetCoolingTime(user.value.id, seconds, kServerNow).ok());
    }

    // The manager after its start step, with the watcher subscribed.
    FrozenManager& Manager() {
        // Subscribing comes before the frame that runs the start step. When the frozen mark is
        // already stored, that step sets off the ask to the server, and the watcher must be listed
        // to hear what follows.
        auto& manager = FrozenManager::GetInstance();
        watcher.Subscribe(manager);
        E().AdvanceFrames(1);
        return manager;
    }

    void SendEvent(EventID id) { EventManager::Instance().SendEvent(id); }

    // Another run of the app against the same services, for table rows.
    void FreshEngine() {
        // Client connections go first, before the engine under them is replaced. The services keep
        // running with their data; settings, login state and the watcher's records start anew.
        engine::WebClient::ResetForTests();
        engine::Engine::Reset({});
        engine::Dispatcher::Instance().RecordMainThread();
        engine::SettingsStore::Install(engine::SettingsStore::Open(":memory:").value());
        UserInfoManager::ResetForTests();
        LoginParameterManager::ResetForTests();
        LoginParameterManager::setAndroidId(kDeviceId);
        // Assignment clears the records in place, so the watcher's address stays the same.
        watcher = {};
    }

    // A cycle in the state the upgrade dialog leaves it in.
    static void FullGauge() {
        PrefsUtils::SetMemoryValue(600);
        PrefsUtils::SetIsUpgrading(true);
    }
    // Checks the four traces of an ended cycle together: no freeze, a stored 0 for it, an empty
    // gauge and no upgrading mark. The mark matters because experience is not added while it is
    // set.
    static void ExpectCycleClosed() {
        EXPECT_FALSE(PrefsUtils::IsFrozen());
        // The default of -1 tells a stored 0 from a key that was never written.
        EXPECT_EQ(Prefs::GetInt(PrefsKeys::IS_FROZEN, -1), 0);
        EXPECT_EQ(PrefsUtils::GetMemoryValue(), 0);
        EXPECT_FALSE(PrefsUtils::IsUpgrading());
    }

    fs::path dir;
    services::EmbeddedServices embedded;
    Watcher watcher;
};

TEST_F(FrozenTest, AFreshFreezeCountsDownFromSixHundredEachSecond) {
    auto& manager = Manager();
    FullGauge();
    SendEvent(EventID::StartTime);
    EXPECT_TRUE(PrefsUtils::IsFrozen());
    EXPECT_EQ(PrefsUtils::GetFrozenLeftTime(), 600);
    EXPECT_EQ(watcher.starts, 1);
    EXPECT_TRUE(manager.IsCountingDown());

    E().Advance(0.9);
    EXPECT_TRUE(watcher.left.empty()) << "the first tick comes a second after the start";
    // 10.4 seconds have passed since the start, so ten ticks were due: 599 down to 590. Staying
    // off whole seconds keeps frame rounding from adding or losing a tick.
    E().Advance(9.5);
    EXPECT_EQ(watcher.left, (std::vector<int>{599, 598, 597, 596, 595, 594, 593, 592, 591, 590}));
    EXPECT_EQ(PrefsUtils::GetFrozenLeftTime(), 590);
    EXPECT_EQ(PrefsUtils::GetMemoryValue(), 600) << "the gauge stays full while frozen";

    // A second StartTime begins afresh rather than running two counts.
    SendEvent(EventID::StartTime);
    // Two ticks of the new count, 599 and 598, follow the ten old ones and make 12. Had the old
    // countdown kept running, its ticks would be in the list as well.
    E().Advance(2.5);
    EXPECT_EQ(watcher.left.back(), 598);
    EXPECT_EQ(watcher.left.size(), 12u);
}

// Callbacks compare by object and method, so one built anew at the point of removal matches the
// one registered earlier. The duplicate subscription shows in the counts: one start and one 599
// for the watcher, not two.
TEST_F(FrozenTest, CallbacksAreListedOnceAndUnregisterByObjectAndMethod) {
    auto& manager = Manager();
    Watcher other;
    // The same object and method again adds nothing; another object does.
    watcher.Subscribe(manager);
    other.Subscribe(manager);
    SendEvent(EventID::StartTime);
    E().Advance(1.5);
    EXPECT_EQ(watcher.starts, 1);
    EXPECT_EQ(watcher.left, (std::vector<int>{599}));
    EXPECT_EQ(other.starts, 1);

    // From here the other watcher is off two of its three lists. It keeps the 599 it already
    // heard, but gets neither the 598 nor the finish.
    manager.UnRegisterLeftTimeChanged(OnFrozenTimeChanged(&other, &Watcher::Left));
    manager.UnRegisterFrozenFinish(OnFrozenFinish(&other, &Watcher::Finished));
    E().Advance(1);
    SendEvent(EventID::EndTime);
    EXPECT_EQ(watcher.left, (std::vector<int>{599, 598}));
    EXPECT_EQ(other.left, (std::vector<int>{599}));
    EXPECT_EQ(watcher.finishes, 1);
    EXPECT_EQ(other.finishes, 0);
}

// Each row brings the manager to the point where it asks the server, either by letting the count
// run out or by starting with the frozen mark stored, and then checks whether the freeze goes on
// or closes. The number of views left comes with an answer and replaces the local 5 by 3; a
// refusal leaves the 5 and ends the freeze.
TEST_F(FrozenTest, WhatTheServerSaysWhenItIsAsked) {
    enum class Ask { CountRunsOut, StartWhileFrozen };
    struct Case {
        const char* name;
        Ask ask;
        bool loggedIn;
        int serverLeft;
        bool goesOn;         // else the freeze ends
        int todayLastTimes;  // stored from the answer
    };
    const std::vector<Case> cases = {
        {"more time than the local count", Ask::CountRunsOut, true, 120, true, kViewsPerDay},
        {"nothing left", Ask::CountRunsOut, true, 0, false, kViewsPerDay},
        {"a restart while frozen, time left", Ask::StartWhileFrozen, true, 450, true, kViewsPerDay},
        {"a restart while frozen, nothing left", Ask::StartWhileFrozen, true, 0, false,
         kViewsPerDay},
        // A refusal carries no count: today's skips stay as they were.
        {"refused for want of a login", Ask::CountRunsOut, false, 0, false, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FreshEngine();
        if (c.loggedIn) {
            LogIn();
            ServerCoolTime(c.serverLeft);
        }
        FullGauge();
        if (c.ask == Ask::StartWhileFrozen) {
            // Stored before the manager's start step, which is where a leftover freeze is found.
            // No StartTime event is sent on this path.
            PrefsUtils::SetFrozen(true);
            Manager();
        } else {
            Manager();
            SendEvent(EventID::StartTime);
            // 600 ticks, the last of which reports 0; the half second keeps the last tick clear of
            // the edge.
            E().Advance(600.5);
            ASSERT_EQ(watcher.left.back(), 0);
        }
        // Taken before the wait, so that a new tick can be told from the ones of the local count.
        // On the restart path it is 0.
        const size_t heard = watcher.left.size();
        // Either outcome ends the wait: a further tick means the freeze goes on, a finish means it
        // is over.
        ASSERT_TRUE(Until([&] { return watcher.left.size() > heard || watcher.finishes > 0; }));
        EXPECT_EQ(PrefsUtils::GetCurrentDayLastWatchTimes(), c.todayLastTimes);
        if (c.goesOn) {
            // The first tick after the answer has already taken off one second: 120 gives 119 and
            // 450 gives 449.
            EXPECT_EQ(watcher.left.back(), c.serverLeft - 1)
                << "counted on from the server's value";
            EXPECT_EQ(watcher.finishes, 0);
            EXPECT_TRUE(PrefsUtils::IsFrozen());
            EXPECT_EQ(PrefsUtils::GetMemoryValue(), 600);
        } else {
            EXPECT_EQ(watcher.finishes, 1);
            ExpectCycleClosed();
            // Long enough for five ticks, so a countdown left running would show up.
            E().Advance(5);
            EXPECT_EQ(watcher.left.size(), heard) << "no count after the end";
        }
    }
}

// The server is given 300 seconds while the local count stands at 500, so the first tick after the
// focus returns tells which of them was used.
TEST_F(FrozenTest, LosingFocusStopsTheCountAndRegainingItAsksTheServer) {
    LogIn();
    ServerCoolTime(300);
    Manager();
    SendEvent(EventID::StartTime);
    // 100 ticks take the count from 600 to 500.
    E().Advance(100.5);
    ASSERT_EQ(watcher.left.back(), 500);

    E().SetFocus(false);
    E().Advance(300);
    EXPECT_EQ(watcher.left.size(), 100u) << "no ticks in the background";
    EXPECT_EQ(PrefsUtils::GetFrozenLeftTime(), 500);

    E().SetFocus(true);
    ASSERT_TRUE(Until([&] { return watcher.left.size() > 100; }));
    // Index 100 is the 101st tick, the first one after the focus came back: 300 less one second.
    EXPECT_EQ(watcher.left[100], 299) << "the server's value, not the local 499";
    EXPECT_EQ(watcher.finishes, 0);
}

// Without an answer the freeze must still end, or the user would stay locked out. At the end of
// the count the manager finishes on its own, whether the services are down or the network is
// reported unreachable; on regained focus without a network it finishes straight away, with time
// left on the count.
TEST_F(FrozenTest, OfflineTheFreezeEndsWhenTheLocalCountRunsOut) {
    struct Case {
        const char* name;
        bool stopServices;  // else the network is reported unreachable
        bool byFocus;       // asked on focus regain instead of at the count's end
    };
    // The services stay stopped after their row, so it comes first.
    const std::vector<Case> cases = {
        {"services stopped", true, false},
        {"no network", false, false},
        {"no network on focus regain", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FreshEngine();
        Manager();
        FullGauge();
        SendEvent(EventID::StartTime);
        if (c.stopServices) {
            // Same order as in TearDown: open client connections would keep the server waiting
            // when it stops.
            engine::WebClient::ResetForTests();
            embedded.Stop();
        } else {
            FrozenManager::SetNetworkReachable([] { return false; });
        }
        if (c.byFocus) {
            E().Advance(30.5);
            E().SetFocus(false);
            E().SetFocus(true);
            // Checked without stepping a frame, since with the network reported unreachable there
            // is no answer to wait for.
            EXPECT_EQ(watcher.finishes, 1) << "ends at once";
        } else {
            // 599 ticks leave one second on the count; the next second brings it to 0 and lets the
            // freeze end.
            E().Advance(599.5);
            EXPECT_EQ(watcher.finishes, 0) << "the local count runs to its end first";
            E().Advance(1);
            ASSERT_TRUE(Until([&] { return watcher.finishes > 0; }));
        }
        EXPECT_EQ(watcher.finishes, 1);
        ExpectCycleClosed();
        // Put back within the loop, so that the next row starts with the normal network check.
        FrozenManager::SetNetworkReachable(nullptr);
    }
}

TEST_F(FrozenTest, EndTimeEndsTheFreezeEarlyAndTheOldCountNeverFires) {
    LogIn();
    ServerCoolTime(0);
    Manager();
    FullGauge();
    SendEvent(EventID::StartTime);
    E().Advance(100.5);
    SendEvent(EventID::EndTime);  // a watched video
    EXPECT_EQ(watcher.finishes, 1);
    ExpectCycleClosed();

    // The next cycle fills; the countdown of the ended freeze must not run
    // out, ask the server and close this cycle too.
    PrefsUtils::SetMemoryValue(250);
    const size_t heard = watcher.left.size();
    // The ended freeze had 500 seconds left, so 600 more would carry its count past zero if it
    // were still running.
    E().Advance(600);
    // Lets any request that was sent come back before the checks, so a late answer cannot slip in
    // after them.
    ASSERT_TRUE(Until([&] { return engine::WebClient::Instance().InFlight() == 0; }));
    EXPECT_EQ(watcher.left.size(), heard);
    EXPECT_EQ(watcher.finishes, 1);
    EXPECT_EQ(PrefsUtils::GetMemoryValue(), 250);
}

// Places the end of the freeze between the ask and its answer. The answer still says 120 seconds,
// but it may restart a freeze only if one is running; its count of views is stored in either case.
TEST_F(FrozenTest, AnAnswerForAFreezeThatEndedMeanwhileChangesNothing) {
    LogIn();
    ServerCoolTime(120);
    Manager();
    SendEvent(EventID::StartTime);
    // Up to the frame of the last tick, which sends the ask; its answer can
    // only arrive in a later frame.
    E().Advance(599.5);
    // Single frames stop the loop in the very frame that reported 0. A larger step could go on
    // into frames where the answer arrives, and the race would be lost.
    while (watcher.left.back() != 0) {
        E().AdvanceFrames(1);
    }
    SendEvent(EventID::EndTime);
    ASSERT_EQ(watcher.finishes, 1);
    PrefsUtils::SetMemoryValue(250);

    ASSERT_TRUE(Until([&] { return engine::WebClient::Instance().InFlight() == 0; }));
    // Three seconds would give a wrongly resumed count time to tick, which would replace the last
    // 0 in the list.
    E().Advance(3);
    EXPECT_FALSE(PrefsUtils::IsFrozen()) << "the late 120 s do not freeze the chat again";
    EXPECT_EQ(watcher.left.back(), 0);
    EXPECT_EQ(PrefsUtils::GetCurrentDayLastWatchTimes(), kViewsPerDay)
        << "today's skips are current whatever the freeze";
    EXPECT_EQ(PrefsUtils::GetMemoryValue(), 250);
}

// The server reports no cooling time left, which would end the freeze if the manager had asked.
// This request takes over the view count and leaves the frozen mark and the gauge alone.
TEST_F(FrozenTest, GetVideoLeftTimeStoresOnlyTodaysSkips) {
    LogIn();
    ServerCoolTime(0);
    PrefsUtils::SetFrozen(true);
    FullGauge();
    FrozenRequestUtils::GetVideoLeftTime();
    ASSERT_TRUE(Until([] { return PrefsUtils::GetCurrentDayLastWatchTimes() == kViewsPerDay; }));
    EXPECT_TRUE(PrefsUtils::IsFrozen()) << "the freeze is the manager's business";
    EXPECT_EQ(PrefsUtils::GetMemoryValue(), 600);
}

// Minutes are not folded into hours, so 6000 seconds give 100:00, and a negative remainder shows
// as 00:00.
TEST(SandClockText, MinutesAndSecondsOfAtLeastTwoDigits) {
    const std::vector<std::pair<int, std::string>> cases = {
        {599, "09:59"}, {60, "01:00"}, {59, "00:59"}, {0, "00:00"}, {6000, "100:00"}, {-4, "00:00"},
    };
    for (const auto& [seconds, text] : cases) {
        EXPECT_EQ(SandClockController::FormatLeftTime(seconds), text) << seconds;
    }
}

// The hourglass from its view template, under a canvas like the main scene's.
class SandClockTest : public FrozenTest {
  protected:
    // Returns the inner object of the template, the one that is shown and hidden. Its parent is
    // the template's root and its grandparent the canvas, which is kept for the tests. The frame
    // lets the scripts start before anything is checked.
    engine::GameObject* MakeClock() {
        canvas = engine::GameObject::Create("MainForegroundCanvas");
        auto made = engine::InstantiateResource("Prefabs/MainScene/SandClock", canvas);
        EXPECT_TRUE(made.ok());
        E().AdvanceFrames(1);
        return canvas->Find("SandClock/SandClock");
    }
    static std::string TextOf(engine::GameObject* clock) {
        return clock->GetComponentInChildren<engine::Text>(true)->text;
    }
    engine::GameObject* canvas = nullptr;
};

TEST_F(SandClockTest, ShownOnlyWhileFrozenWithTheTimeLeft) {
    Manager();
    auto* clock = MakeClock();
    ASSERT_NE(clock, nullptr);
    EXPECT_FALSE(clock->ActiveSelf()) << "hidden when not frozen";

    SendEvent(EventID::StartTime);
    EXPECT_TRUE(clock->ActiveSelf());
    // Ten ticks leave 590 seconds, which is 9 minutes 50.
    E().Advance(10.5);
    EXPECT_EQ(TextOf(clock), "09:50");

    SendEvent(EventID::EndTime);
    EXPECT_FALSE(clock->ActiveSelf());

    // A clock made while a freeze runs stays up and follows it.
    SendEvent(EventID::StartTime);
    // The first clock goes away with its canvas while the freeze runs on. The new one missed the
    // start event, so it has to take its state from the running freeze.
    engine::GameObject::Destroy(canvas);
    auto* again = MakeClock();
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(again->ActiveSelf());
    // 60 ticks from 600 leave 540 seconds; the frame spent in MakeClock fits into the spare half
    // second.
    E().Advance(60.5);
    EXPECT_EQ(TextOf(again), "09:00");
}

TEST_F(SandClockTest, ATapOpensTheCoolingDialogUnderTheClocksGrandparent) {
    Manager();
    std::vector<engine::GameObject*> opened;
    // Replaces the opening of the real dialog, so the test sees the parent it would be given.
    SandClockController::SetOpenDialog(
        [&](engine::GameObject* parent) { opened.push_back(parent); });
    SendEvent(EventID::StartTime);
    auto* clock = MakeClock();
    ASSERT_NE(clock, nullptr);
    clock->GetComponent<engine::Button>()->OnPointerClick(engine::PointerEvent{});
    EXPECT_EQ(opened, (std::vector<engine::GameObject*>{canvas}));
}

}  // namespace
}  // namespace oru
