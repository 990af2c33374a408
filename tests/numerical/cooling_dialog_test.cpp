/*
 * Runs the cooling-time dialog against a live app server: the fixture builds a foreground canvas,
 * a cloud switch file allows or blocks the dialog, and taps on its buttons drive the video and the
 * server request behind it. Two paid upgrades put both the server's cooling and the app's freeze
 * in place, so the results can be checked on either side. The order matters: the switch is written
 * before the dialog is shown, and a login comes before any freeze. The last test also reads the
 * server's database and the captured analytics rows to see what a watched video reports.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "analytics/tables.h"
#include "app/core/event_manager.h"
#include "app/core/toast.h"
#include "app_server_fixture.h"
#include "business/logic/request_server.h"
#include "engine/scene.h"
#include "engine/templates.h"
#include "engine/ui.h"
#include "net/app_records.h"
#include "net/http_common_params.h"
#include "numerical/cooling_time_ad_dialog.h"
#include "numerical/frozen_manager.h"
#include "platform/desktop_shell.h"
#include "platform/reward_ad_sdk.h"
#include "store.h"
#include "tallyx_rows.h"

namespace oru {
namespace {

// Component types are registered before any test builds objects, and the canvas made here is the
// parent handed to the dialog. The ad mode is static, so it is cleared both before and after a
// test; otherwise a forced load failure would carry over into the next one.
class CoolingDialogTest : public AppServerTest {
  protected:
    void SetUp() override {
        AppServerTest::SetUp();
        RegisterDesktopShell();
        RegisterFrozenComponents();
        RegisterAdDialogComponents();
        engine::ComponentFactory::Register<ToastScript>("ToastScript");
        RewardAdSdk::SetModeForTests(std::nullopt);
        parent = engine::GameObject::Create("MainForegroundCanvas");
        parent->AddComponent<engine::RectTransform>();
        parent->AddComponent<engine::Canvas>();
    }
    void TearDown() override {
        RewardAdSdk::SetModeForTests(std::nullopt);
        AppServerTest::TearDown();
    }
    // The cloud switch of the dialog.
    void Unlock(int on) {
        // The temporary stream is closed at the end of the statement, so the whole file is on disk
        // before the next line of a test shows the dialog.
        std::ofstream(dir / "nimbo.json")
            << "{\"vela_ad_status\": {\"unlock_time\": " << on << "}}";
    }
    // Gives null when no dialog is open, the path does not exist or the object has no text. The
    // tests dereference the result directly, so they call it with the dialog open.
    static engine::Text* Label(const char* path) {
        auto* panel = CoolingTimeAdDialog::Current();
        auto* object = panel ? panel->Find(path) : nullptr;
        return object ? object->GetComponent<engine::Text>() : nullptr;
    }
    static void Tap(const char* path) {
        auto* object = CoolingTimeAdDialog::Current()->Find(path);
        // A fatal assertion inside a helper returns from the helper, not from the test that called
        // it; here it keeps the click below from running on a null object.
        ASSERT_NE(object, nullptr) << path;
        object->GetComponent<engine::Button>()->OnPointerClick({});
    }
    bool ToastShows(const std::string& text) {
        bool found = false;
        engine::ForEachObject([&](engine::GameObject& o) {
            if (auto* toast = o.GetComponent<ToastScript>()) {
                // The visit goes on over later objects, so a match is kept by or-ing; a plain
                // assignment would let the next toast overwrite it.
                found = found || (toast->ContentText() && toast->ContentText()->text == text);
            }
        });
        return found;
    }
    // A second paid upgrade (the first starts no cooling time): the server's
    // cooling begins, and the app's freeze.
    void Freeze() {
        // The wait inside the loop keeps the upgrades in sequence: the request for 1200 goes out
        // after the one for 600 has been answered, which makes it the second paid upgrade for the
        // server.
        for (int exp : {600, 1200}) {
            std::optional<UpGradeAddCoins> paid;
            auto params = HttpCommonParams::CreateCommonParams();
            params["exp"] = exp;
            RequestServerHelper::PostRequest<UpGradeAddCoins>(
                NetworkImp::TYPE_REQUEST_BUSINESS,
                HttpUrlConstant::Url(HttpUrlConstant::UpGradeCoins), params,
                [&](std::optional<UpGradeAddCoins> a) { paid = a; });
            ASSERT_TRUE(Until([&] { return paid.has_value(); }));
            ASSERT_EQ(paid->ret, 0) << paid->msg;
        }
        // Shows that the server is cooling before the app is frozen, so a later end of the cooling
        // must come from the video.
        ASSERT_GT(ServerCoolUntil(), std::time(nullptr));
        // The manager is created by its first use and needs a frame for its start step; StartTime
        // is sent after that frame, when the manager can hear it.
        FrozenManager::GetInstance();
        E().AdvanceFrames(1);
        EventManager::Instance().SendEvent(EventID::StartTime);
        ASSERT_TRUE(PrefsUtils::IsFrozen());
    }

    // Reads the store directly rather than through a request. The user is found by the access
    // token, so a login must have come first; the value is in seconds since the epoch, comparable
    // with std::time.
    int64_t ServerCoolUntil() {
        return embedded.store()->UserByToken(UserInfoManager::getAccessToken()).value.coolUntil;
    }

    engine::GameObject* parent = nullptr;
};

TEST_F(CoolingDialogTest, SwitchedOffOrWithoutAParentNothingOpens) {
    Unlock(0);
    CoolingTimeAdDialog::Show(parent, CoolingTimeAdDialog::SourceFromChat);
    EXPECT_EQ(CoolingTimeAdDialog::Current(), nullptr);
    Unlock(1);
    // The switch is on by now, so the null parent alone is what keeps the dialog from opening.
    CoolingTimeAdDialog::Show(nullptr, CoolingTimeAdDialog::SourceFromTime);
    EXPECT_EQ(CoolingTimeAdDialog::Current(), nullptr);
    EXPECT_EQ(CoolingTimeAdDialog::CurrentSource(), 1) << "the source is kept all the same";
}

TEST_F(CoolingDialogTest, NoViewsLeftOnlyCloses) {
    Unlock(1);
    // Stored before the dialog is shown, since its texts depend on the views left. With 0 the
    // watch button turns into a plain confirmation, the separate close text is hidden, and a tap
    // closes the dialog without a video.
    PrefsUtils::SetCurrentDayLastWatchTimes(0);
    CoolingTimeAdDialog::Show(parent, CoolingTimeAdDialog::SourceFromChat);
    ASSERT_NE(CoolingTimeAdDialog::Current(), nullptr);
    E().AdvanceFrames(1);
    EXPECT_EQ(CoolingTimeAdDialog::CurrentSource(), 2);
    EXPECT_EQ(Label("Panel/TimesButton/Text")->text, "今日剩余0次");
    EXPECT_EQ(Label("Panel/WatchButton/Label")->text, "好的");
    EXPECT_EQ(Label("Panel/Describe")->text, "今天看视频次数已经用完了哦");
    EXPECT_FALSE(CoolingTimeAdDialog::Current()->Find("Panel/CloseText")->ActiveSelf());
    Tap("Panel/WatchButton");
    E().AdvanceFrames(1);
    EXPECT_EQ(CoolingTimeAdDialog::Current(), nullptr);
}

TEST_F(CoolingDialogTest, AWatchedVideoEndsTheFreezeThroughTheServer) {
    Unlock(1);
    LogIn();
    Freeze();
    CoolingTimeAdDialog::Show(parent, CoolingTimeAdDialog::SourceFromTime);
    E().AdvanceFrames(1);
    EXPECT_EQ(Label("Panel/TimesButton/Text")->text, "今日剩余5次");
    Tap("Panel/WatchButton");
    // The video loads on the network's thread, plays five seconds, and the
    // server ends the cooling.
    ASSERT_TRUE(Until([] { return engine::FindObject("RewardVideoPage") != nullptr; }));
    // Half a second more than the video's five seconds, so it has played to its end. The freeze is
    // then polled for, because it ends with the server's answer and not with the video.
    E().Advance(5.5);
    ASSERT_TRUE(Until([] { return !PrefsUtils::IsFrozen(); }));
    EXPECT_LE(ServerCoolUntil(), std::time(nullptr));
    // One view used up: 5 before the tap, 4 after it.
    EXPECT_EQ(PrefsUtils::GetCurrentDayLastWatchTimes(), 4);
    EXPECT_TRUE(Until([] { return CoolingTimeAdDialog::Current() == nullptr; }));
}

TEST_F(CoolingDialogTest, AFailedVideoToastsAndKeepsTheFreeze) {
    Unlock(1);
    LogIn();
    Freeze();
    // Set after the freeze and before the tap, so the upgrades run normally and the video alone
    // fails to load.
    RewardAdSdk::SetModeForTests(RewardAdSdk::Mode::FailLoad);
    CoolingTimeAdDialog::Show(parent, CoolingTimeAdDialog::SourceFromTime);
    E().AdvanceFrames(1);
    Tap("Panel/WatchButton");
    // The toast marks the end of the failed attempt. Checking the freeze and the dialog before it
    // appeared would prove nothing, as both are in place beforehand.
    ASSERT_TRUE(Until([&] { return ToastShows("激励视频观看异常"); }));
    EXPECT_TRUE(PrefsUtils::IsFrozen());
    EXPECT_NE(CoolingTimeAdDialog::Current(), nullptr);
}

}  // namespace
}  // namespace oru

namespace oru {
namespace {

// The ad reports the services stored, as they read them, oldest first.
std::vector<std::string> StoredAdReports(const std::filesystem::path& db) {
    // Stays empty when the database cannot be opened or the table cannot be queried, so a test may
    // poll this while the services are still writing. Opening read-only also means that the poll
    // cannot create the file itself.
    std::vector<std::string> bodies;
    sqlite3* handle = nullptr;
    if (sqlite3_open_v2(db.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(handle, "SELECT body FROM ad_reports ORDER BY id", -1, &statement,
                               nullptr) == SQLITE_OK) {
            while (sqlite3_step(statement) == SQLITE_ROW) {
                // SQLite's text pointer holds until the next step or finalize, so each body is
                // copied into a string at once.
                bodies.emplace_back(
                    reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
            }
        }
        // Finalizing a null statement does nothing, so this also serves the path on which the
        // prepare failed.
        sqlite3_finalize(statement);
    }
    sqlite3_close(handle);
    return bodies;
}

// A video watched from the hourglass, with nobody's hooks in the way: the
// dialog's and the video's rows reach the shell's analytics class, and the
// video's show reaches the ad-report host.
TEST_F(CoolingDialogTest, AWatchedVideoReportsItsRowsAndItsShow) {
    TallyxRows analytics;
    analytics.Install();
    // Fixes the network value at 2, which is the network=2 expected in the video row below. The
    // source is static, so it is taken out again at the end.
    business::report::vela_cn_adsdk_view_video::SetNetworkSource([] { return 2; });
    Unlock(1);
    LogIn();
    Freeze();
    CoolingTimeAdDialog::Show(parent, CoolingTimeAdDialog::SourceFromTime);
    E().AdvanceFrames(1);
    Tap("Panel/WatchButton");
    ASSERT_TRUE(Until([] { return engine::FindObject("RewardVideoPage") != nullptr; }));
    E().Advance(5.5);
    ASSERT_TRUE(Until([] { return !PrefsUtils::IsFrozen(); }));
    const auto db = options.dataDir / "services.db";
    // The report travels separately from the request that ends the freeze, so it may be stored
    // later and is waited for on its own.
    EXPECT_TRUE(Until([&] { return !StoredAdReports(db).empty(); }));
    business::report::vela_cn_adsdk_view_video::SetNetworkSource(nullptr);

    EXPECT_EQ(analytics.Malformed(), 0);
    // The whole list is compared, so an extra, missing or reordered row fails. source=1 is
    // SourceFromTime, the source passed to Show.
    EXPECT_EQ(analytics.Of("vela_unlock_time"),
              (std::vector<TallyxRow>{{"vela_unlock_time", "action=1&source=1", true},
                                      {"vela_unlock_time", "action=2&source=1", true},
                                      {"vela_unlock_time", "action=3&source=1", true}}));
    const auto video = analytics.Of("vela_cn_adsdk_view_video");
    // Other video rows are allowed here; the test asks for this one to be among them.
    EXPECT_NE(std::find(video.begin(), video.end(),
                        TallyxRow{"vela_cn_adsdk_view_video", "network=2&action=3&posid=927342289",
                                  true}),
              video.end());

    const auto reports = StoredAdReports(db);
    ASSERT_EQ(reports.size(), 1u) << "a show, no click";
    // rfind with start 0 can match at the beginning alone, so this is a prefix check; whatever
    // follows lan= is left open.
    EXPECT_EQ(reports[0].rfind("v=26&ac=50&pos=3785100&fbpos=927342289&mid=3785&lan=", 0), 0u)
        << reports[0];
}

}  // namespace
}  // namespace oru
