#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "app/core/event_manager.h"
#include "app_server_fixture.h"
#include "engine/automation.h"
#include "engine/templates.h"
#include "engine/ui.h"
#include "numerical/cooling_time_ad_dialog.h"
#include "numerical/frozen_manager.h"
#include "numerical/upgrade_ad_dialog.h"
#include "platform/desktop_shell.h"
#include "platform/nimbo.h"

namespace oru {
namespace {

// A fresh data folder, the reference services on loopback, and the main
// screen's hourglass from its template under the foreground canvas.
class CloudConfigTest : public AppServerTest {
  protected:
    void SetUp() override {
        AppServerTest::SetUp();
        RegisterDesktopShell();
        RegisterFrozenComponents();
        RegisterAdDialogComponents();
        ASSERT_FALSE(std::filesystem::exists(CacheFile()));
    }

    std::filesystem::path CacheFile() const { return dir / DesktopShellKeys::kNimboFile; }

    // What the fetch told, once it has ended.
    std::optional<bool> FetchNow() {
        std::optional<bool> replaced;
        NimboUpdater::Fetch([&](bool r) { replaced = r; });
        EXPECT_TRUE(Until([&] { return replaced.has_value(); }));
        return replaced;
    }

    static int UnlockTime() {
        return Nimbo::getIntValue(NimboConstant::SECION_VELA_AD_STATUS,
                                  NimboConstant::KEY_UNLOCK_TIME, NimboConstant::VALUE_DEFAULT);
    }
    static int DoubleCoin() {
        return Nimbo::getIntValue(NimboConstant::SECION_VELA_AD_STATUS,
                                  NimboConstant::KEY_DOUBLE_COIN, NimboConstant::VALUE_DEFAULT);
    }

    std::string CacheText() const {
        std::ifstream in(CacheFile());
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // The hourglass as the main screen holds it, frozen, then tapped where
    // it is drawn, as a finger would.
    void FreezeAndTapTheHourglass() {
        auto* foreground = engine::GameObject::Create("MainForegroundCanvas");
        auto* rect = foreground->AddComponent<engine::RectTransform>();
        rect->anchorMin = {0, 0};
        rect->anchorMax = {1, 1};
        rect->sizeDelta = {0, 0};
        foreground->AddComponent<engine::Canvas>();
        ASSERT_TRUE(engine::InstantiateResource("Prefabs/MainScene/SandClock", foreground));
        FrozenManager::GetInstance();
        E().AdvanceFrames(1);
        EventManager::Instance().SendEvent(EventID::StartTime);
        E().AdvanceFrames(1);
        ASSERT_TRUE(
            engine::FindObject("MainForegroundCanvas/SandClock/SandClock")->ActiveInHierarchy());
        std::ostringstream out, err;
        engine::Automation driver(out, err);
        std::istringstream in("tap MainForegroundCanvas/SandClock/SandClock\n");
        ASSERT_EQ(driver.Run(in, "test"), 0) << err.str();
        E().AdvanceFrames(1);
    }
};

TEST_F(CloudConfigTest, AFreshMachineFetchesTheSwitchesAndTheHourglassOpensTheDialog) {
    EXPECT_EQ(UnlockTime(), 0) << "nothing cached yet";
    ASSERT_EQ(FetchNow(), true);
    EXPECT_EQ(UnlockTime(), 1);
    EXPECT_EQ(DoubleCoin(), 1);

    FreezeAndTapTheHourglass();
    ASSERT_NE(CoolingTimeAdDialog::Current(), nullptr);
    EXPECT_EQ(CoolingTimeAdDialog::Current()->Parent()->Name(), "MainForegroundCanvas");
    EXPECT_EQ(CoolingTimeAdDialog::CurrentSource(), 1) << "opened from the hourglass";
}

// The services' own configuration reaches the app as they give it, and a
// later answer replaces the copy of an earlier one.
TEST_F(CloudConfigTest, TheServicesConfigurationReplacesTheCachedOne) {
    ASSERT_EQ(FetchNow(), true);
    std::ofstream(options.dataDir / "remote_config.json")
        << R"({"vela_ad_status": {"double_coin": 0, "unlock_time": 1}})";
    ASSERT_EQ(FetchNow(), true);
    EXPECT_EQ(UnlockTime(), 1);
    EXPECT_EQ(DoubleCoin(), 0);
    EXPECT_FALSE(std::filesystem::exists(dir / "nimbo.json.part"));
}

// Whatever keeps the answer from being a configuration, the copy fetched
// before stays as it was and keeps the dialog's switch on.
TEST_F(CloudConfigTest, WithoutAnAnswerTheCachedConfigurationKeepsWorking) {
    ASSERT_EQ(FetchNow(), true);
    const std::string cached = CacheText();

    {
        SCOPED_TRACE("the services refuse the configuration file they hold");
        std::ofstream(options.dataDir / "remote_config.json") << "[1, 2]";
        EXPECT_EQ(FetchNow(), false);
        EXPECT_EQ(CacheText(), cached);
        std::filesystem::remove(options.dataDir / "remote_config.json");
    }
    {
        SCOPED_TRACE("the services do not know the app");
        auto other = Deployment::Get();
        other.client_id = "999999999";
        Deployment::Set(other);
        EXPECT_EQ(FetchNow(), false);
        EXPECT_EQ(CacheText(), cached);
    }
    {
        SCOPED_TRACE("the services cannot be reached");
        engine::WebClient::ResetForTests();
        embedded.Stop();
        EXPECT_EQ(FetchNow(), false);
        EXPECT_EQ(CacheText(), cached);
    }
    EXPECT_EQ(UnlockTime(), 1);

    FreezeAndTapTheHourglass();
    EXPECT_NE(CoolingTimeAdDialog::Current(), nullptr);
}

}  // namespace
}  // namespace oru
