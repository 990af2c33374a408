/*
 * Checks the text description that DescribeForTerminal makes of the live scene: the lines it reads
 * out and the actions it offers. Each test starts from the loaded main scene, takes one
 * description and compares its lines or action labels. The same call is used with and without a
 * page on top, so the result follows what is open at that moment.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/app_setup.h"
#include "app/core/page.h"
#include "app/scene_router.h"
#include "app/terminal_view.h"
#include "app_fixture.h"
#include "engine/templates.h"
#include "engine/ui.h"
#include "numerical/numerical_manager.h"

namespace {

// The main scene from the packaged assets, past the first day's tour.
class TerminalViewTest : public MainSceneFixture {
  protected:
    void SetUp() override {
        MainSceneFixture::SetUp();
        // Past the first day's tour, which keeps some buttons back.
        engine::SettingsStore::Instance().SetInt("is_guide_finished", 1);
        ASSERT_TRUE(E().Scenes().LoadScene(oru::SceneName::MAIN_SCENE));
        E().AdvanceFrames(3);
        foreground = engine::FindObject("MainForegroundCanvas");
        ASSERT_NE(foreground, nullptr);
    }

    static std::vector<std::string> Labels(const engine::TerminalView& view) {
        std::vector<std::string> labels;
        for (const auto& action : view.actions) {
            labels.push_back(action.label);
        }
        return labels;
    }

    engine::GameObject* foreground = nullptr;
};

}  // namespace

TEST_F(TerminalViewTest, TheMainScreenReadsTheDaysMetOnOneLine) {
    auto view = oru::DescribeForTerminal();
    const auto labels = Labels(view);
    SCOPED_TRACE(testing::PrintToString(labels) + testing::PrintToString(view.lines));
    EXPECT_NE(std::find(view.lines.begin(), view.lines.end(), "回忆度 0%"), view.lines.end());
    const bool daysOnOneLine = std::any_of(view.lines.begin(), view.lines.end(), [](auto& l) {
        return l.find("遇见第 1 天") != std::string::npos;
    });
    EXPECT_TRUE(daysOnOneLine) << testing::PrintToString(view.lines);
    // The day number sits between two words. Had the pieces been read out apart, "遇见第" and "天"
    // would each be a line of their own.
    for (const auto& line : view.lines) {
        EXPECT_NE(line, "遇见第");
        EXPECT_NE(line, "天");
    }
}

TEST_F(TerminalViewTest, NothingBehindAnOpenPageIsOffered) {
    // The page is opened over a scene that does have buttons, so an empty label list comes from
    // the page and not from a bare screen.
    ASSERT_NE(oru::PageManager::GetInstance().OpenPage("UiShieldLayerDialog"), nullptr);
    E().RunFrame();
    auto view = oru::DescribeForTerminal();
    EXPECT_EQ(Labels(view), std::vector<std::string>{}) << "the blocking page swallows every tap";
}
