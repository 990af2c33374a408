#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "app/app_setup.h"
#include "app/core/main_page_report.h"
#include "app/scene_router.h"
#include "app_fixture.h"
#include "engine/ui.h"
#include "numerical/numerical_manager.h"
#include "numerical/progress_bar_controller.h"
#include "storage/prefs.h"
#include "tallyx_rows.h"

namespace {

// The main scene from the packaged assets, opened on the stored growth.
class MainSceneTest : public MainSceneFixture {
  protected:
    float OpenedGauge() {
        EXPECT_TRUE(E().Scenes().LoadScene(oru::SceneName::MAIN_SCENE));
        E().RunFrame();
        auto* bar = engine::FindObject("MainForegroundCanvas/ProgressBar");
        auto* gauge = bar ? bar->GetComponent<oru::ProgressBarController>() : nullptr;
        EXPECT_NE(gauge, nullptr);
        return gauge ? gauge->Progress() : -1;
    }
};

}  // namespace

// The fill after the one the count holds sets the scale, even where the
// count can go no higher; past the table there is no threshold at all.
TEST_F(MainSceneTest, TheGaugeOpensAtTheStoredShareOfTheNextFill) {
    struct Case {
        int fullTimes;
        int memory;
        float percent;
    };
    const std::vector<Case> cases = {
        {0, 150, 25},
        {2, 600, 100},
        {INT_MAX, 0, 0},      // 0 of no threshold
        {INT_MAX, 600, 100},  // something of no threshold
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.fullTimes) + " fills, memory " + std::to_string(c.memory));
        oru::PrefsUtils::SetMemoryFullTimes(c.fullTimes);
        oru::PrefsUtils::SetMemoryValue(c.memory);
        EXPECT_FLOAT_EQ(OpenedGauge(), c.percent);
    }
}

// The mark beside the time follows the alarm switch as last saved.
TEST_F(MainSceneTest, TheAlarmMarkShowsExactlyWhenTheAlarmIsOn) {
    for (bool on : {true, false}) {
        SCOPED_TRACE(on ? "on" : "off");
        oru::PrefsUtils::SetAlarmOpen(on);
        ASSERT_TRUE(E().Scenes().LoadScene(oru::SceneName::MAIN_SCENE));
        E().RunFrame();
        auto* mark = engine::FindObject("MainForegroundCanvas/TitleContainer/AlarmLogo");
        ASSERT_NE(mark, nullptr);
        auto* image = mark->GetComponent<engine::Image>();
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->Enabled(), on);
    }
}

// Without a reporter of its own the page's clicks reach the shell's
// analytics class as rows of their table: the opening, then a tap on the
// gift.
TEST_F(MainSceneTest, PageClicksReachTheAnalyticsClassAsTableRows) {
    TallyxRows analytics;
    analytics.Install();
    oru::SetMainPageReporter(nullptr);
    ASSERT_TRUE(E().Scenes().LoadScene(oru::SceneName::MAIN_SCENE));
    E().RunFrame();
    auto* gift = engine::FindObject("MainForegroundCanvas/Gift");
    ASSERT_NE(gift, nullptr);
    auto* button = gift->GetComponent<engine::Button>();
    ASSERT_NE(button, nullptr);
    button->OnPointerClick({});
    E().RunFrame();

    EXPECT_EQ(analytics.Malformed(), 0);
    EXPECT_EQ(analytics.Of("vela_cn_mainpage"),
              (std::vector<TallyxRow>{{"vela_cn_mainpage", "click=1", true},
                                      {"vela_cn_mainpage", "click=6", true}}));
}
