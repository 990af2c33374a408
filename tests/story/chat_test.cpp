/*
 * Tests drive the chat bubble and the option list through a running engine: a test calls Show,
 * steps frames, taps buttons by calling their click handler, and checks text, colour, position,
 * object lifetime and callback counts. The current bubble and the option window are reached
 * through static accessors, so they are state shared between tests and the fixture dismisses both
 * after each one. Timing is checked against engine time, with tolerances of a frame or two because
 * values are sampled once per frame. One fixture adds offscreen drawing to compare pixels, and
 * another collects option callbacks.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "engine/graphics.h"
#include "engine/log.h"
#include "engine/render.h"
#include "engine/tween.h"
#include "engine/ui.h"
#include "engine_fixture.h"
#include "story/chat_message.h"
#include "story/chat_options.h"

namespace oru {
namespace {

// One engine step in seconds. Timing checks use it as tolerance, since a change can only be
// noticed at the end of a frame.
constexpr double kFrame = 1.0 / 60.0;

class ChatTest : public EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        engine::Resources::Configure(ORU_ASSETS_DIR, testing::TempDir());
        RegisterChatComponents();
        parent = engine::GameObject::Create("MainForegroundCanvas");
        parent->AddComponent<engine::RectTransform>();
    }
    // The bubble and the option window outlive a single test, so they are dismissed while the
    // engine still runs. Otherwise the next test could start with a bubble already open and take
    // the reuse path.
    void TearDown() override {
        ChatMessageView::Dismiss();
        ChatOptionWindow::Get().Dismiss();
        EngineTest::TearDown();
    }

    // Hands the event straight to the button, so no hit testing is involved. A failed ASSERT here
    // returns from Click only, and the calling test goes on with its next line.
    static void Click(engine::GameObject* object) {
        ASSERT_NE(object, nullptr);
        auto* button = object->GetComponent<engine::Button>();
        ASSERT_NE(button, nullptr);
        button->OnPointerClick(engine::PointerEvent{});
    }
    PrinterEffectText* Printer() const {
        auto* bubble = ChatMessageView::Current();
        return bubble ? bubble->GetComponent<ChatMessageView>()->Printer() : nullptr;
    }
    // Needs an open bubble: unlike Printer(), it does not check Current() for null.
    std::string Shown() const {
        return ChatMessageView::Current()
            ->Find("MessageBox/MessageText")
            ->GetComponent<engine::Text>()
            ->text;
    }

    engine::GameObject* parent = nullptr;
};

// ---- the bubble and its typewriter ----

TEST_F(ChatTest, TypewriterWaitsOneSecondThenTypesOneUtf16UnitPerStep) {
    // 你 and 好 are one unit each, the emoji two: it appears only when whole.
    const std::string line = "你好😀!";
    // Indexed by the number of printed units. Entry 3 repeats entry 2 because the third unit is
    // only the first half of the emoji.
    const std::vector<std::string> byUnits = {"", "你", "你好", "你好", "你好😀", "你好😀!"};
    const double start = E().Time();
    ChatMessageView::Show(parent, line, nullptr, nullptr);
    ASSERT_NE(Printer(), nullptr);
    EXPECT_EQ(Printer()->ContentUnits(), 5u);

    // Ninety frames are 1.5 s, which covers the one second delay, five steps of 0.05 s and some
    // frames after the end.
    for (int frame = 0; frame < 90; ++frame) {
        E().RunFrame();
        const double elapsed = E().Time() - start;
        size_t expected = 0;
        if (elapsed + 1e-6 >= 1.0) {
            // The first unit comes with the end of the delay, hence the + 1. At 1.10 s, floor(0.10
            // / 0.05) + 1 gives 3 units, and from 1.20 s on the count stays at 5. The 1e-6 keeps a
            // summed time that lands just below a step from counting as the step before.
            expected = std::min<size_t>(
                5, static_cast<size_t>(std::floor((elapsed - 1.0) / 0.05 + 1e-6)) + 1);
        }
        ASSERT_EQ(Printer()->PrintedUnits(), expected) << "at " << elapsed << " s";
        ASSERT_EQ(Shown(), byUnits[expected]) << "at " << elapsed << " s";
        // Done one step after the last unit.
        ASSERT_EQ(Printer()->IsDone(), elapsed + 1e-6 >= 1.0 + 5 * 0.05) << "at " << elapsed;
    }
}

TEST_F(ChatTest, FirstTapCompletesTheLineAndTheNextRunsTheHandler) {
    int messageTaps = 0;
    int outsideTaps = 0;
    // The handler for taps beside the message comes before the one for taps on it. The child named
    // Image triggers the first, MessageBox the second.
    ChatMessageView::Show(
        parent, "早上好呀", [&] { ++outsideTaps; }, [&] { ++messageTaps; });
    // Twenty frames are a third of a second, so the tap falls inside the delay with nothing typed
    // yet.
    E().AdvanceFrames(20);
    EXPECT_EQ(Shown(), "");

    Click(ChatMessageView::Current()->FindChild("MessageBox"));
    EXPECT_EQ(Shown(), "早上好呀");
    EXPECT_TRUE(Printer()->IsDone());
    EXPECT_EQ(messageTaps, 0);

    // The cancelled delay must not start typing the line again.
    for (int frame = 0; frame < 120; ++frame) {
        E().RunFrame();
        ASSERT_EQ(Shown(), "早上好呀") << "frame " << frame;
    }

    Click(ChatMessageView::Current()->FindChild("MessageBox"));
    EXPECT_EQ(messageTaps, 1);
    Click(ChatMessageView::Current()->FindChild("Image"));
    EXPECT_EQ(outsideTaps, 1);
}

TEST_F(ChatTest, TapBesideAnUnfinishedLineOnlyCompletesIt) {
    int outsideTaps = 0;
    ChatMessageView::Show(
        parent, "嗯", [&] { ++outsideTaps; }, nullptr);
    // No frame has run since Show, so even a tap this early completes the line and uses itself up
    // without reaching the handler.
    Click(ChatMessageView::Current()->FindChild("Image"));
    EXPECT_EQ(outsideTaps, 0);
    EXPECT_EQ(Shown(), "嗯");
}

TEST_F(ChatTest, MissingHandlersDismissTheBubble) {
    for (const char* child : {"MessageBox", "Image"}) {
        ChatMessageView::Show(parent, "好", nullptr, nullptr);
        // The Ref turns false once the object is destroyed, so it can be tested after the bubble
        // is gone, where a raw pointer would dangle.
        engine::Ref<engine::GameObject> bubble(ChatMessageView::Current());
        // The line must be finished first, because a tap on an unfinished line only completes it.
        Printer()->FinishPrint();
        Click(bubble->FindChild(child));
        EXPECT_EQ(ChatMessageView::Current(), nullptr) << child;
        // Current() is cleared by the tap itself, but the object is only required to be gone after
        // the next frame.
        E().RunFrame();
        EXPECT_FALSE(bubble) << child;
    }
}

TEST_F(ChatTest, ANewLineReusesTheBubbleAndTypesFromTheStart) {
    ChatMessageView::Show(parent, "第一句", nullptr, nullptr);
    engine::GameObject* first = ChatMessageView::Current();
    E().AdvanceFrames(120);
    EXPECT_EQ(Shown(), "第一句");

    ChatMessageView::Show(parent, "第二句", nullptr, nullptr);
    EXPECT_EQ(ChatMessageView::Current(), first);
    EXPECT_EQ(parent->ChildCount(), 1u);
    EXPECT_FALSE(Printer()->IsDone());
    E().AdvanceFrames(30);
    EXPECT_EQ(Shown(), "第一句");  // still the delay: the element is emptied when it ends
    // Now 61 frames, about 1.02 s, have passed since the second Show. The first unit is due at
    // 1.00 s and the second at 1.05 s, so exactly one character is visible.
    E().AdvanceFrames(31);
    EXPECT_EQ(Shown(), "第");
}

TEST_F(ChatTest, TheSameLineAgainIsNotTypedAgain) {
    ChatMessageView::Show(parent, "晚安", nullptr, nullptr);
    E().AdvanceFrames(120);
    ASSERT_TRUE(Printer()->IsDone());
    ChatMessageView::Show(parent, "晚安", nullptr, nullptr);
    EXPECT_TRUE(Printer()->IsDone());
    // Long enough for a restarted delay to end: had the line been typed anew, only its first
    // character would be shown here.
    E().AdvanceFrames(61);
    EXPECT_EQ(Shown(), "晚安");
}

TEST_F(ChatTest, TheContinueMarkShowsOnAFinishedLineThatLeadsOn) {
    auto marked = [] {
        auto* bubble = ChatMessageView::Current();
        auto* mark = bubble ? bubble->GetComponent<ChatMessageView>()->ContinueMark() : nullptr;
        return mark != nullptr && mark->ActiveInHierarchy();
    };
    auto tap = [] {};
    ChatMessageView::Show(parent, "第一句", tap, tap, true);
    // marked() is also false when there is no mark at all, so its existence is established before
    // the checks that it is hidden.
    ASSERT_NE(ChatMessageView::Current()->GetComponent<ChatMessageView>()->ContinueMark(), nullptr);
    while (!Printer()->IsDone()) {
        ASSERT_FALSE(marked()) << "while typed: " << Shown();
        E().RunFrame();
    }
    // The mark is checked one frame after the printer reports done, not in the same frame.
    E().RunFrame();
    EXPECT_TRUE(marked());

    // The next line hides it at once; the tap that completes it shows it.
    ChatMessageView::Show(parent, "第二句", tap, tap, true);
    EXPECT_FALSE(marked());
    E().AdvanceFrames(10);
    EXPECT_FALSE(marked());
    Click(ChatMessageView::Current()->FindChild("MessageBox"));
    E().RunFrame();
    EXPECT_TRUE(marked());

    // The last line has none.
    ChatMessageView::Show(parent, "最后一句", tap, tap, false);
    E().AdvanceFrames(180);
    ASSERT_TRUE(Printer()->IsDone());
    EXPECT_FALSE(marked());
}

// The bubble drawn: at every step of the typing, what is shown stands on
// the pixels of the whole line, so no character jumps to another line.
class ChatDrawnTest : public ChatTest {
  protected:
    void SetUp() override {
        ChatTest::SetUp();
        E().SetScreenSize(540, 960);
        ASSERT_TRUE(engine::Graphics::Start(engine::DisplayMode::Offscreen));
    }
    // The bubble and the engine's objects go first, while the graphics they are drawn with are
    // still running.
    void TearDown() override {
        ChatTest::TearDown();
        engine::Graphics::Stop();
    }
};

TEST_F(ChatDrawnTest, TheTypedLineKeepsTheLinesItWillEndWith) {
    // Wraps in the bubble with "！" and "。" at a line's end.
    const std::string line = "你好呀，我是欧露。今天的天气真好，我们一起去公园散步吧！好不好呀？";
    ChatMessageView::Show(parent, line, nullptr, nullptr);
    E().RunFrame();
    // One frame after Show the delay is still running, so this is the bubble without text. Both
    // reference pictures are held by value because later frames are compared with them.
    const engine::Picture empty = engine::Graphics::Get()->Frame();
    Printer()->FinishPrint();
    E().RunFrame();
    const engine::Picture whole = engine::Graphics::Get()->Frame();
    // If the full text left no trace in the picture, the stray count below would be zero whatever
    // was typed.
    ASSERT_NE(whole.rgba, empty.rgba);

    Printer()->UpdateText();  // typed again from the start
    size_t steps = 0;
    while (!Printer()->IsDone()) {
        E().RunFrame();
        const engine::Picture& f = engine::Graphics::Get()->Frame();
        int strays = 0;
        // Four bytes make one pixel. A pixel differing from the empty bubble belongs to the text
        // and must then equal the same pixel of the whole line. A character typed on one line and
        // later moved to the next would leave pixels that match neither picture.
        for (size_t i = 0; i < f.rgba.size(); i += 4) {
            const bool drawn =
                !std::equal(f.rgba.begin() + i, f.rgba.begin() + i + 4, empty.rgba.begin() + i);
            strays += drawn && !std::equal(f.rgba.begin() + i, f.rgba.begin() + i + 4,
                                           whole.rgba.begin() + i);
        }
        ASSERT_EQ(strays, 0) << "typed " << Shown();
        ++steps;
    }
    // Guards against a loop that ends before checking much. The line has 33 units at three frames
    // each, so typing takes about 99 frames even without the delay.
    EXPECT_GT(steps, 30u);
}

TEST_F(ChatTest, NoParentShowsNothing) {
    ChatMessageView::Show(nullptr, "好", nullptr, nullptr);
    EXPECT_EQ(ChatMessageView::Current(), nullptr);

    // A null parent and an empty list of options are both refused. The caller's list pointer stays
    // null and no half-built object is left under the parent.
    ChatOptionChooseListView* list = nullptr;
    EXPECT_EQ(ChatOptionChooseListView::Show(nullptr, {"a"}, list, nullptr, nullptr, nullptr,
                                             nullptr, nullptr),
              nullptr);
    EXPECT_EQ(ChatOptionChooseListView::Show(parent, {}, list, nullptr, nullptr, nullptr, nullptr,
                                             nullptr),
              nullptr);
    EXPECT_EQ(list, nullptr);
    ChatOptionWindow::Get().Show(parent, {}, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(ChatOptionWindow::Get().Container(), nullptr);
    EXPECT_EQ(parent->ChildCount(), 0u);
}

// ---- the option list ----

struct ItemState {
    // A copy of an item's values at one moment, so it can still be compared after the item has
    // been destroyed.
    float imageAlpha;
    float textAlpha;
    engine::Vec2 position;
    float scale;
};

// The callbacks passed by ShowThree write to members of this fixture, so the counts add up over
// repeated calls within a test.
class ChatOptionsTest : public ChatTest {
  protected:
    std::vector<engine::GameObject*> Items() const {
        std::vector<engine::GameObject*> items;
        auto* list = ChatOptionWindow::Get().ListView();
        for (size_t i = 0; list && i < list->gameObject().ChildCount(); ++i) {
            // A child can be marked destroyed and still be counted under its parent, so such items
            // are left out. Without an open list the result is empty.
            if (!list->gameObject().Child(i)->IsDestroyed()) {
                items.push_back(list->gameObject().Child(i));
            }
        }
        return items;
    }
    // The item must be alive and have an Image, a RectTransform and a Text child; none of these is
    // checked. Scale is read from x alone.
    static ItemState StateOf(engine::GameObject* item) {
        return {item->GetComponent<engine::Image>()->color.a,
                item->FindChild("Text")->GetComponent<engine::Text>()->color.a,
                item->GetComponent<engine::RectTransform>()->anchoredPosition,
                item->transform.localScale.x};
    }
    void ShowThree() {
        // After the labels and one argument left null, the callbacks are, in order: item chosen,
        // tap beside the list, dismissed, shown, and bind tap.
        ChatOptionWindow::Get().Show(
            parent, {"一", "二", "三"}, nullptr, [&](int i) { clicks.push_back(i); }, nullptr,
            [&] { ++dismissed; }, [&] { ++shown; }, [&] { ++bindTaps; });
    }
    std::vector<int> clicks;
    int dismissed = 0;
    int shown = 0;
    int bindTaps = 0;
};

TEST_F(ChatOptionsTest, ItemsFadeInOneTenthOfASecondApart) {
    ShowThree();
    ASSERT_NE(ChatOptionWindow::Get().Container(), nullptr);
    auto items = Items();
    ASSERT_EQ(items.size(), 3u);
    // -1 means not seen yet, so only the first frame with a visible image is recorded.
    std::vector<double> firstVisible(3, -1);
    for (int frame = 0; frame < 60; ++frame) {
        E().RunFrame();
        for (size_t i = 0; i < 3; ++i) {
            if (firstVisible[i] < 0 && StateOf(items[i]).imageAlpha > 0) {
                firstVisible[i] = E().Time();
            }
        }
    }
    EXPECT_EQ(shown, 1);
    ASSERT_GE(firstVisible[0], 0);
    EXPECT_NEAR(firstVisible[1] - firstVisible[0], 0.1, kFrame + 1e-6);
    EXPECT_NEAR(firstVisible[2] - firstVisible[0], 0.2, kFrame + 1e-6);
    const char* labels[] = {"一", "二", "三"};
    for (size_t i = 0; i < 3; ++i) {
        ItemState s = StateOf(items[i]);
        EXPECT_FLOAT_EQ(s.imageAlpha, 1) << i;
        EXPECT_FLOAT_EQ(s.textAlpha, 1) << i;
        EXPECT_EQ(items[i]->FindChild("Text")->GetComponent<engine::Text>()->text, labels[i]);
    }
    // The layout stacked them once and let go: they stay apart.
    EXPECT_NE(StateOf(items[0]).position, StateOf(items[1]).position);
    EXPECT_NE(StateOf(items[1]).position, StateOf(items[2]).position);
}

TEST_F(ChatOptionsTest, ChoosingTheSecondPopsItAndTheOthersFlyAway) {
    ShowThree();
    // One second lets the fade-in finish, so the positions recorded below are resting places and
    // any later change comes from the dismissal.
    E().AdvanceFrames(60);
    auto items = Items();
    ASSERT_EQ(items.size(), 3u);
    std::vector<engine::Ref<engine::GameObject>> refs(items.begin(), items.end());
    engine::Ref<engine::GameObject> container(ChatOptionWindow::Get().Container());
    const engine::Vec2 firstAt = StateOf(items[0]).position;
    const engine::Vec2 thirdAt = StateOf(items[2]).position;

    Click(items[1]);
    EXPECT_EQ(clicks, std::vector<int>{1});
    EXPECT_EQ(ChatOptionWindow::Get().ListView()->ClickedIndex(), 1);

    // The capture starts before Dismiss so that a message logged at any point of the dismissal is
    // caught.
    engine::LogCapture log;
    ChatOptionWindow::Get().Dismiss();
    // The window lets go of the container immediately, while the object lives on to play its
    // animation.
    EXPECT_EQ(ChatOptionWindow::Get().Container(), nullptr);  // forgotten at once
    EXPECT_TRUE(container);

    std::vector<double> leaving(3, -1);
    // Both start outside the range the scale can reach, so the first sample replaces them.
    float smallest = 10;
    float largest = 0;
    engine::Vec2 firstLast{}, thirdLast{};
    float firstAlpha = 1;
    const double start = E().Time();
    for (int frame = 0; frame < 60 && container; ++frame) {
        E().RunFrame();
        // The items are destroyed at the end of the animation. Leaving here avoids reading them
        // then, and keeps the values of the last frame in which they existed.
        if (!refs[1]) {
            break;
        }
        for (size_t i : {0u, 2u}) {
            if (leaving[i] < 0 && StateOf(refs[i].get()).imageAlpha < 1) {
                leaving[i] = E().Time() - start;
            }
        }
        ItemState chosen = StateOf(refs[1].get());
        smallest = std::min(smallest, chosen.scale);
        largest = std::max(largest, chosen.scale);
        EXPECT_FLOAT_EQ(StateOf(refs[0].get()).scale, 1);
        firstLast = StateOf(refs[0].get()).position;
        thirdLast = StateOf(refs[2].get()).position;
        firstAlpha = StateOf(refs[0].get()).imageAlpha;
    }
    EXPECT_FALSE(container);
    EXPECT_NEAR(E().Time() - start, 0.8, 2 * kFrame + 1e-6);
    EXPECT_NEAR(smallest, 0.9f, 0.01f);
    EXPECT_NEAR(largest, 1.5f, 0.01f);
    ASSERT_GE(leaving[0], 0);
    EXPECT_LE(leaving[0], 2 * kFrame + 1e-6);
    // The chosen item takes no turn in the staggering: the third leaves 0.1 s after the first,
    // whereas in the fade-in it came 0.2 s after.
    EXPECT_NEAR(leaving[2] - leaving[0], 0.1, kFrame + 1e-6);
    EXPECT_FLOAT_EQ(firstAlpha, 0);
    EXPECT_NEAR(firstLast.y, firstAt.y - 70, 0.01f);
    // The third item starts later than the first, so its last sampled position may be up to 1 unit
    // from the end, against 0.01 for the first.
    EXPECT_NEAR(thirdLast.y, thirdAt.y - 70, 1.0f);
    EXPECT_EQ(firstLast.x, firstAt.x);
    EXPECT_TRUE(log.Contains("--- dismiss chat option list view ---"));
    EXPECT_EQ(dismissed, 1);
    EXPECT_EQ(clicks, std::vector<int>{1});
}

TEST_F(ChatOptionsTest, NewOptionsRebuildTheOpenListWithTheNewItemHandler) {
    ShowThree();
    // Two frames are far less than the fade-in takes, so the list is replaced while its items are
    // still appearing.
    E().AdvanceFrames(2);
    engine::GameObject* container = ChatOptionWindow::Get().Container();
    std::vector<int> laterClicks;
    int laterBindTaps = 0;
    ChatOptionWindow::Get().Show(
        parent, {"甲", "乙"}, nullptr, [&](int i) { laterClicks.push_back(i); }, nullptr, nullptr,
        nullptr, [&] { ++laterBindTaps; });
    EXPECT_EQ(ChatOptionWindow::Get().Container(), container);
    EXPECT_EQ(parent->ChildCount(), 1u);
    E().AdvanceFrames(60);
    auto items = Items();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[1]->FindChild("Text")->GetComponent<engine::Text>()->text, "乙");
    EXPECT_FLOAT_EQ(StateOf(items[1]).imageAlpha, 1);

    Click(items[0]);
    EXPECT_EQ(laterClicks, std::vector<int>{0});
    EXPECT_TRUE(clicks.empty());
    // The container is kept, and so is the bind handler given when it was made: the tap reaches
    // the first Show's callback. Only the item handler comes from the second Show.
    Click(container->Child(2));
    EXPECT_EQ(bindTaps, 1);
    EXPECT_EQ(laterBindTaps, 0);
    EXPECT_EQ(shown, 1);
}

TEST_F(ChatOptionsTest, TapBesideTheListLeavesItOpen) {
    int outside = 0;
    ChatOptionWindow::Get().Show(
        parent, {"一", "二"}, nullptr, nullptr, [&] { ++outside; }, [&] { ++dismissed; }, nullptr,
        nullptr);
    E().AdvanceFrames(2);
    engine::Ref<engine::GameObject> container(ChatOptionWindow::Get().Container());
    Click(container->Child(1));
    EXPECT_EQ(outside, 0);
    // Two seconds is well over the 0.8 s a dismissal takes, so one started by the tap would have
    // finished by now.
    E().AdvanceFrames(120);
    EXPECT_TRUE(container);
    EXPECT_EQ(ChatOptionWindow::Get().Container(), container.get());
    EXPECT_EQ(dismissed, 0);
}

TEST_F(ChatOptionsTest, ShowAfterDismissMakesANewListWhileTheOldFliesAway) {
    ShowThree();
    E().AdvanceFrames(2);
    engine::Ref<engine::GameObject> old(ChatOptionWindow::Get().Container());
    ChatOptionWindow::Get().Dismiss();
    // No frame runs between Dismiss and this call, so the old list still exists when the new one
    // is made.
    ShowThree();
    engine::GameObject* fresh = ChatOptionWindow::Get().Container();
    ASSERT_NE(fresh, nullptr);
    EXPECT_NE(fresh, old.get());
    E().AdvanceFrames(60);
    EXPECT_FALSE(old);
    // The old list finishes leaving during these frames, and its end must not clear the window's
    // hold on the new one. Its dismissed callback runs once, while shown has run for each list.
    EXPECT_EQ(ChatOptionWindow::Get().Container(), fresh);
    EXPECT_EQ(dismissed, 1);
    EXPECT_EQ(shown, 2);
}

}  // namespace
}  // namespace oru
