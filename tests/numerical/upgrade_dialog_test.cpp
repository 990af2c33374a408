#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "app/event_manager.h"
#include "app/page.h"
#include "app/toast.h"
#include "app_server_fixture.h"
#include "business/network/network_imp.h"
#include "engine/scene.h"
#include "engine/templates.h"
#include "engine/ui.h"
#include "loopback_server.h"
#include "numerical/business_singleton.h"
#include "numerical/cooling_time_ad_dialog.h"
#include "numerical/frozen_manager.h"
#include "numerical/gift_script.h"
#include "numerical/upgrade_ad_dialog.h"
#include "platform/desktop_shell.h"
#include "platform/reward_ad_sdk.h"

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
