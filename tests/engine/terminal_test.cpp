#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "engine/terminal.h"
#include "engine/ui.h"
#include "engine/widgets.h"
#include "engine_fixture.h"

namespace {

class TerminalTest : public EngineTest {};

TEST_F(TerminalTest, PrintsTheViewWhenItChangesAndRunsNumberedActions) {
    std::istringstream in;
    std::ostringstream out;
    int taps = 0;
    std::string line = "你好";
    engine::TerminalFrontEnd front(in, out, [&] {
        engine::TerminalView view;
        view.lines.push_back(line);
        view.actions.push_back({"点我", [&] { ++taps; }});
        return view;
    });
    front.Refresh();
    EXPECT_NE(out.str().find("你好"), std::string::npos);
    EXPECT_NE(out.str().find("[1] 点我"), std::string::npos);
    const size_t printed = out.str().size();
    front.Refresh();
    EXPECT_EQ(out.str().size(), printed) << "an unchanged view is not printed again";

    front.Command("1");
    EXPECT_EQ(taps, 1);
    for (const char* wrong : {"0", "2", "x", "1x", "-1"}) {
        front.Command(wrong);
    }
    EXPECT_EQ(taps, 1);
    EXPECT_NE(out.str().find("type a number"), std::string::npos);

    line = "再见";
    front.Refresh();
    EXPECT_NE(out.str().find("再见"), std::string::npos);
}

TEST_F(TerminalTest, ATapReachesTheButtonUnderThePointer) {
    auto* canvas = engine::GameObject::Create("Canvas");
    canvas->AddComponent<engine::RectTransform>();
    canvas->AddComponent<engine::Canvas>();
    auto* object = engine::GameObject::Create("Button", canvas);
    auto* rect = object->AddComponent<engine::RectTransform>();
    rect->sizeDelta = {200, 100};
    object->AddComponent<engine::Image>();
    int clicks = 0;
    object->AddComponent<engine::Button>()->AddListener([&] { ++clicks; });
    E().AdvanceFrames(1);
    EXPECT_TRUE(engine::TerminalFrontEnd::Tap(*object));
    EXPECT_EQ(clicks, 1);
    object->SetActive(false);
    EXPECT_FALSE(engine::TerminalFrontEnd::Tap(*object));
}

}  // namespace
