#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "app/core/event_manager.h"
#include "app/core/page.h"
#include "app/core/toast.h"
#include "app_server_fixture.h"
#include "business/network/network_imp.h"
#include "engine/scene.h"
#include "engine/templates.h"
#include "engine/ui.h"
#include "loopback_server.h"
#include "memory/memory_model.h"
#include "numerical/business_singleton.h"
#include "numerical/cooling_time_ad_dialog.h"
#include "numerical/frozen_manager.h"
#include "numerical/gift_panel_controller.h"
#include "numerical/gift_script.h"
#include "numerical/upgrade_ad_dialog.h"
#include "platform/desktop_shell.h"
#include "platform/reward_ad_sdk.h"
#include "storage/core_db.h"
#include "storage/sqlite_db.h"

namespace oru {
namespace {

// The upgrade dialog as a page, against the services on loopback.
class UpgradeDialogTest : public AppServerTest {
  protected:
    void SetUp() override {
        AppServerTest::SetUp();
        RegisterDesktopShell();
        RegisterPageComponents();
        RegisterFrozenComponents();
        RegisterAdDialogComponents();
        RegisterGiftComponents();
        UIDefines::LoadData();
        PageManager::ResetForTests();
        PageManager::GetInstance();
        RewardAdSdk::SetModeForTests(std::nullopt);
        std::ofstream(dir / "nimbo.json") << R"({"vela_ad_status": {"double_coin": 1}})";
        auto events = EventCallBack::Make(this, "cycle", [this](const EventParams*) { ++starts; });
        EventManager::Instance().RegisterEvent(EventID::StartTime, events);
        auto ends = EventCallBack::Make(this, "end", [this](const EventParams*) { ++endings; });
        EventManager::Instance().RegisterEvent(EventID::EndTime, ends);
        PrefsUtils::SetExperienceValue(1210);
        PrefsUtils::SetMemoryValue(610);
        PrefsUtils::SetIsUpgrading(true);
    }
    void TearDown() override {
        EventManager::Instance().UnregisterEvent(EventID::StartTime,
                                                 EventCallBack::Make(this, "cycle", nullptr));
        EventManager::Instance().UnregisterEvent(EventID::EndTime,
                                                 EventCallBack::Make(this, "end", nullptr));
        RewardAdSdk::SetModeForTests(std::nullopt);
        NetworkImp::SetRequestTimeout(0);
        AppServerTest::TearDown();
    }
    UpgradeAdDialog* Open() {
        auto* page = PageManager::GetInstance().OpenPage(UpgradeAdDialog::UiName);
        E().AdvanceFrames(1);
        return dynamic_cast<UpgradeAdDialog*>(page);
    }
    static void Tap(UpgradeAdDialog& dialog, const char* path) {
        dialog.gameObject().Find(path)->GetComponent<engine::Button>()->OnPointerClick({});
    }
    static bool ToastShows(const std::string& text) {
        bool found = false;
        engine::ForEachObject([&](engine::GameObject& o) {
            if (auto* toast = o.GetComponent<ToastScript>()) {
                found = found || (toast->ContentText() && toast->ContentText()->text == text);
            }
        });
        return found;
    }
    bool Closed() { return PageManager::GetInstance().PageCount() == 0; }

    int starts = 0;
    int endings = 0;
};

TEST_F(UpgradeDialogTest, ExperienceIsAlignedToWholeFills) {
    struct Case {
        int experience;
        int memory;
        int alignedExperience;
        int alignedMemory;
    };
    for (const Case& c : {Case{1210, 610, 1200, 600}, Case{1200, 600, 1200, 600},
                          Case{599, 599, 0, 600}, Case{0, 0, 0, 0}}) {
        PrefsUtils::SetExperienceValue(c.experience);
        PrefsUtils::SetMemoryValue(c.memory);
        UpgradeAdDialog::fitExp();
        EXPECT_EQ(PrefsUtils::GetExperienceValue(), c.alignedExperience) << c.experience;
        EXPECT_EQ(PrefsUtils::GetMemoryValue(), c.alignedMemory) << c.experience;
    }
}

TEST_F(UpgradeDialogTest, CollectingALaterFillPaysAndStartsTheFreeze) {
    LogIn();
    PrefsUtils::SetMemoryFullTimes(2);
    auto* dialog = Open();
    ASSERT_NE(dialog, nullptr);
    Tap(*dialog, "Panel/DirectReceive");
    Tap(*dialog, "Panel/DirectReceive");  // a second tap while the claim is in flight
    ASSERT_TRUE(Until([&] { return starts == 1; }));
    EXPECT_EQ(PrefsUtils::GetCurrentCoins(), 10);
    EXPECT_TRUE(ToastShows("领取成功，可在衣橱中查看金币"));
    EXPECT_EQ(endings, 0);
    E().Advance(5.5);
    EXPECT_TRUE(Closed()) << "the dialog closes five seconds later";
}

// The dialog stays open five seconds after a successful claim: taps on
// either button in that time must not claim the fill's coins again.
TEST_F(UpgradeDialogTest, NoClaimIsSentOnceOneHasSucceeded) {
    LogIn();
    PrefsUtils::SetMemoryFullTimes(2);
    // The doubling video fails to load, a frame after the claim is paid.
    RewardAdSdk::SetModeForTests(RewardAdSdk::Mode::FailLoad);
    int fill = 2;
    for (const char* paid : {"Panel/DirectReceive", "Panel/WatchAdReceive"}) {
        SCOPED_TRACE(paid);
        PrefsUtils::SetExperienceValue(600 * fill++ + 10);  // a new fill each time
        PrefsUtils::SetCurrentCoins(0);
        PrefsUtils::SetIsUpgrading(true);
        starts = 0;
        auto* dialog = Open();
        ASSERT_NE(dialog, nullptr);
        Tap(*dialog, paid);
        ASSERT_TRUE(Until([&] { return starts == 1; }));
        ASSERT_EQ(PrefsUtils::GetCurrentCoins(), 10);
        ASSERT_FALSE(Closed());
        for (const char* again : {"Panel/DirectReceive", "Panel/WatchAdReceive"}) {
            Tap(*dialog, again);
            EXPECT_FALSE(dialog->IsClaiming()) << again << " sent a second claim";
        }
        E().Advance(5.5);
        ASSERT_TRUE(Until([&] { return Closed() && !E().IsBusy(); }));
        EXPECT_EQ(PrefsUtils::GetCurrentCoins(), 10);
        EXPECT_EQ(starts, 1);
        EXPECT_EQ(endings, 0);
        EXPECT_FALSE(ToastShows("网络错误"));
    }
}

// The chip of a fill is shown only when it was stored. A full disk while
// the dialog opens is the case in point: the chip table refuses the write
// as SQLite does when the disk is full.
TEST_F(UpgradeDialogTest, AChipThatWasNotStoredIsNotShown) {
    CoreDB::ResetForTests();
    SQLiteDB::Instance()->Dispose();
    PrefsUtils::SetMemoryFullTimes(2);  // a fill that earns a chip
    struct Case {
        const char* name;
        bool diskFull;
    };
    std::optional<size_t> rewardsWithChip;
    for (const Case& c : {Case{"stored", false}, Case{"disk full", true}}) {
        SCOPED_TRACE(c.name);
        if (c.diskFull) {
            for (const char* event : {"INSERT", "UPDATE"}) {
                ASSERT_GE(CoreDB::get().Execute(std::string("CREATE TRIGGER chip_disk_full_") +
                                                event + " BEFORE " + event +
                                                " ON Chip BEGIN SELECT RAISE(FAIL, 'database or "
                                                "disk is full'); END"),
                          0);
            }
        }
        const size_t chipsBefore = MemoryModel::GetAllChips().size();
        auto* dialog = Open();
        ASSERT_NE(dialog, nullptr);
        auto* panel = dialog->gameObject().GetComponentInChildren<GiftPanelController>(true);
        ASSERT_NE(panel, nullptr);
        const bool shown = dialog->gameObject().Find("Panel/MemoryReward")->ActiveSelf();
        EXPECT_EQ(MemoryModel::GetAllChips().size(), chipsBefore + (c.diskFull ? 0 : 1));
        EXPECT_EQ(shown, !c.diskFull);
        if (!c.diskFull) {
            rewardsWithChip = panel->Items().size();
        } else {
            ASSERT_TRUE(rewardsWithChip);
            EXPECT_EQ(panel->Items().size(), *rewardsWithChip - 1)
                << "the chip's item stays in the reward panel";
        }
        dialog->finish();
        E().AdvanceFrames(2);
        ASSERT_TRUE(Closed());
    }
    CoreDB::ResetForTests();
    SQLiteDB::Instance()->Dispose();
}

TEST_F(UpgradeDialogTest, TheFirstFillClosesWithoutAFreeze) {
    LogIn();
    PrefsUtils::SetMemoryFullTimes(1);
    auto* dialog = Open();
    Tap(*dialog, "Panel/DirectReceive");
    ASSERT_TRUE(Until([&] { return endings == 1; }));
    EXPECT_EQ(starts, 0);
    EXPECT_FALSE(PrefsUtils::IsUpgrading());
}

TEST_F(UpgradeDialogTest, AFailedClaimToastsAndClosesTheCycle) {
    // No login: the app server refuses the claim.
    auto* dialog = Open();
    Tap(*dialog, "Panel/DirectReceive");
    ASSERT_TRUE(Until([&] { return endings == 1; }));
    EXPECT_TRUE(ToastShows("网络错误"));
    EXPECT_FALSE(PrefsUtils::IsUpgrading());
    EXPECT_EQ(PrefsUtils::GetCurrentCoins(), 0);
    E().AdvanceFrames(2);
    EXPECT_TRUE(Closed());
}

TEST_F(UpgradeDialogTest, AFailedDoublingVideoToastsAndCloses) {
    LogIn();
    PrefsUtils::SetMemoryFullTimes(2);
    RewardAdSdk::SetModeForTests(RewardAdSdk::Mode::FailLoad);
    auto* dialog = Open();
    Tap(*dialog, "Panel/WatchAdReceive");
    ASSERT_TRUE(Until([&] { return ToastShows("激励视频观看异常"); }));
    EXPECT_EQ(starts, 1) << "the coins of the fill were paid and the freeze began";
    EXPECT_EQ(PrefsUtils::GetCurrentCoins(), 10);
    E().AdvanceFrames(2);
    EXPECT_TRUE(Closed());
}

// A login that failed leaves the app logged out, but not for the rest of
// the run: a claim made meanwhile fails through the reset path, and the
// login is tried again when the app's focus returns, never while one is
// still in flight.
TEST_F(UpgradeDialogTest, ALoginThatFailedIsTriedAgainWhenFocusReturns) {
    const DeploymentSettings reachable = Deployment::Get();
    NetworkImp::SetRequestTimeout(0.3);
    BusinessSingleton& business = BusinessSingleton::GetInstance();
    {
        StalledServer stalled;
        DeploymentSettings settings = reachable;
        settings.account_host = stalled.Url("");
        Deployment::Set(settings);
        E().AdvanceFrames(1);  // the service starts and logs in
        ASSERT_TRUE(BusinessLoginHelper::Get().InFlight());
        E().SetFocus(false);
        E().SetFocus(true);
        ASSERT_TRUE(Until([] { return !BusinessLoginHelper::Get().InFlight(); }));
        EXPECT_EQ(stalled.Requests(), 1) << "a second login started while one was in flight";
        EXPECT_FALSE(business.LoggedIn());

        PrefsUtils::SetMemoryFullTimes(3);
        auto* dialog = Open();
        ASSERT_NE(dialog, nullptr);
        Tap(*dialog, "Panel/DirectReceive");
        ASSERT_TRUE(Until([&] { return endings == 1; }));
        EXPECT_TRUE(ToastShows("网络错误"));
        EXPECT_EQ(PrefsUtils::GetCurrentCoins(), 0);
        E().AdvanceFrames(2);
        EXPECT_TRUE(Closed());
        engine::WebClient::ResetForTests();  // before the host stops
    }
    Deployment::Set(reachable);
    E().SetFocus(false);
    E().SetFocus(true);
    ASSERT_TRUE(Until([&] { return business.LoggedIn(); }));
    EXPECT_FALSE(UserInfoManager::getAccessToken().empty());
    E().SetFocus(false);
    E().SetFocus(true);
    EXPECT_FALSE(BusinessLoginHelper::Get().InFlight()) << "logged in: no further login";
}

TEST_F(UpgradeDialogTest, TheDoubleButtonFollowsItsCloudSwitch) {
    std::ofstream(dir / "nimbo.json") << R"({"vela_ad_status": {"double_coin": 0}})";
    auto* dialog = Open();
    ASSERT_NE(dialog, nullptr);
    EXPECT_FALSE(dialog->gameObject().Find("Panel/WatchAdReceive")->ActiveSelf());
}

}  // namespace
}  // namespace oru
