/*
 * Drives the terminal front end with typed commands and keys, and calls its layout, wrapping and
 * screen code directly. ViewOf builds the views, whose actions record the number they were tapped
 * by, and Texts reduces laid-out rows to their strings for comparison. The screen test measures
 * how many bytes are sent rather than what they say, and the last test goes through real UI
 * objects and the engine's pointer.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>

#include "engine/terminal.h"
#include "engine/ui.h"
#include "engine/widgets.h"
#include "engine_fixture.h"

namespace {

class TerminalTest : public EngineTest {};

// Action i appends i + 1 to taps, matching the number shown beside it on screen. The actions keep
// the pointer, so the vector must outlive the view; with null they do nothing.
engine::TerminalView ViewOf(std::vector<std::string> lines, std::vector<std::string> labels,
                            std::vector<int>* taps = nullptr) {
    engine::TerminalView view;
    view.lines = std::move(lines);
    for (size_t i = 0; i < labels.size(); ++i) {
        view.actions.push_back({labels[i], [taps, i] {
                                    if (taps) {
                                        taps->push_back(static_cast<int>(i) + 1);
                                    }
                                }});
    }
    return view;
}

std::vector<std::string> Texts(const std::vector<engine::TerminalRow>& rows) {
    std::vector<std::string> texts;
    for (const auto& row : rows) {
        texts.push_back(row.text);
    }
    return texts;
}

}  // namespace

TEST_F(TerminalTest, PlainLinesPrintTheViewWhenItChangesAndRunNumberedActions) {
    std::istringstream in;
    std::ostringstream out;
    std::vector<int> taps;
    std::string line = "你好";
    // The callback reads line by reference, so assigning line later changes the view the front end
    // gets at its next look.
    engine::TerminalFrontEnd front(in, out, [&] { return ViewOf({line}, {"点我"}, &taps); });
    front.Refresh();
    EXPECT_NE(out.str().find("你好"), std::string::npos);
    EXPECT_NE(out.str().find("[1] 点我"), std::string::npos);
    const size_t printed = out.str().size();
    front.Refresh();
    EXPECT_EQ(out.str().size(), printed) << "an unchanged view is not printed again";

    front.Command("1");
    EXPECT_EQ(taps, std::vector<int>{1});
    // The list has one entry, so 0 and -1 fall below it and 2 above. 1x starts with a valid number
    // but must not count as 1.
    for (const char* wrong : {"0", "2", "x", "1x", "-1"}) {
        front.Command(wrong);
    }
    EXPECT_EQ(taps, std::vector<int>{1});
    EXPECT_NE(out.str().find("请输入列表里的编号"), std::string::npos);

    line = "再见";
    front.Refresh();
    EXPECT_NE(out.str().find("再见"), std::string::npos);
}

TEST_F(TerminalTest, WideCharactersTakeTwoColumnsAndAreNeverSplit) {
    // Four wide characters make 8 columns, the two spaces and the digit 3 more. The full-width
    // brackets in the next text count as wide too: six characters, 12 columns.
    EXPECT_EQ(engine::TerminalColumns("遇见第 1 天"), 11);
    EXPECT_EQ(engine::TerminalColumns("《隐私协议》"), 12);
    EXPECT_EQ(engine::TerminalColumns("Oru"), 3);

    struct Case {
        const char* text;
        int columns;
        std::vector<std::string> rows;
    };
    // In the last case the row breaks at a space, which belongs to neither row: "see you" takes 7
    // of the 8 columns and "later" starts without a blank.
    const std::vector<Case> cases = {
        {"遇见第 1 天", 20, {"遇见第 1 天"}},
        // Nine columns hold four wide characters, not four and a half.
        {"经过和交谈我想起了", 9, {"经过和交", "谈我想起", "了"}},
        // A comma does not begin a row: the character before it comes along.
        {"没关系，闹钟", 6, {"没关", "系，闹", "钟"}},
        {"see you later", 8, {"see you", "later"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto rows = engine::WrapForTerminal(c.text, c.columns);
        EXPECT_EQ(rows, c.rows);
        for (const auto& row : rows) {
            EXPECT_LE(engine::TerminalColumns(row), c.columns);
        }
    }
}

// The question stays right above its answers, and the chosen answer stays on
// screen, however short the terminal.
TEST_F(TerminalTest, TheLayoutKeepsTheQuestionWithTheAnswers) {
    auto view = ViewOf({"遇见第 1 天    12:30", "回忆度 40%", "欧露：你愿意和我做朋友吗？"},
                       {"当然愿意！", "先认识一下吧"});
    // With 40 rows everything fits: the title is row 0, the question row 3, and the answers start
    // at row 5, leaving row 4 between them.
    const auto tall = Texts(engine::LayOutTerminal(view, 0, "", 100, 40));
    ASSERT_EQ(tall.size(), 40u);
    EXPECT_EQ(tall[0], " Oru");
    EXPECT_EQ(tall[1], " 遇见第 1 天    12:30");
    EXPECT_EQ(tall[3], " 欧露：你愿意和我做朋友吗？");
    EXPECT_EQ(tall[5], "  1  当然愿意！");
    EXPECT_EQ(tall[6], "  2  先认识一下吧");

    // Six rows are too few, so the question moves up from row 3 to row 1 and the answers follow it
    // directly, without the row between.
    const auto shortRows = Texts(engine::LayOutTerminal(view, 1, "", 100, 6));
    ASSERT_EQ(shortRows.size(), 6u);
    EXPECT_EQ(shortRows[1], " 欧露：你愿意和我做朋友吗？") << "the first lines give way first";
    EXPECT_EQ(shortRows[2], "  1  当然愿意！");
    EXPECT_EQ(shortRows[3], "  2  先认识一下吧");

    std::vector<std::string> many;
    for (int i = 1; i <= 12; ++i) {
        many.push_back("选项" + std::to_string(i));
    }
    // The choice is an index from zero, so 11 is the twelfth answer. Eight rows cannot show twelve
    // answers, so the list has to scroll to bring it in.
    const auto scrolled = engine::LayOutTerminal(ViewOf({"问题"}, many), 11, "1", 60, 8);
    const auto texts = Texts(scrolled);
    EXPECT_NE(std::find(texts.begin(), texts.end(), "  12  选项12"), texts.end());
    EXPECT_EQ(scrolled[scrolled.size() - 1].style, engine::TerminalRow::Style::Prompt);
    EXPECT_NE(texts.back().find("> 1"), std::string::npos) << "what was typed shows in the prompt";
}

TEST_F(TerminalTest, KeysTapByNumberOrByChoosingAndQuitEndsIt) {
    std::istringstream in;
    std::ostringstream out;
    std::vector<int> taps;
    size_t count = 3;
    // The callback reads count each time it runs, so the same front end can be given a longer list
    // further down.
    engine::TerminalFrontEnd front(in, out, [&] {
        std::vector<std::string> labels;
        for (size_t i = 1; i <= count; ++i) {
            labels.push_back("选项" + std::to_string(i));
        }
        return ViewOf({}, labels, &taps);
    });
    front.Describe();
    // With fewer than ten actions one digit taps at once.
    EXPECT_FALSE(front.Key('2'));
    EXPECT_FALSE(front.Key('9'));  // not on the list: nothing
    EXPECT_FALSE(front.Key(engine::terminal_key::Down));
    EXPECT_FALSE(front.Key('\n'));  // the chosen one, after the 2 the one below it
    // The choice stands on 3 here, so two steps up bring it to 1.
    EXPECT_FALSE(front.Key(engine::terminal_key::Up));
    EXPECT_FALSE(front.Key(engine::terminal_key::Up));
    EXPECT_FALSE(front.Key(engine::terminal_key::Enter));
    EXPECT_EQ(taps, (std::vector<int>{2, 3, 1}));

    // With twelve, "1" waits for a second digit or Enter.
    count = 12;
    taps.clear();
    front.Describe();
    front.Key('1');
    EXPECT_TRUE(taps.empty());
    // The second digit completes 12, which taps without Enter. The next 1 is taken back by
    // Backspace; if it stayed, the following 1 and Enter would tap 11.
    front.Key('2');
    front.Key('1');
    front.Key(engine::terminal_key::Backspace);
    front.Key('1');
    front.Key('\r');
    EXPECT_EQ(taps, (std::vector<int>{12, 1}));

    // A true result tells the caller to stop; the keys checked above, which tap or move the
    // choice, gave false.
    for (int end : {int{'q'}, 3, 4}) {
        EXPECT_TRUE(front.Key(end)) << end;
    }
}

// Drawn in place: a second drawing of the same screen sends nothing, and a
// change of one row sends a small part of the first drawing.
TEST_F(TerminalTest, TheScreenSendsOnlyWhatChanged) {
    FILE* out = std::tmpfile();
    FILE* in = std::fopen("/dev/null", "r");
    ASSERT_TRUE(out && in);
    {
        // The screen lives in an inner block so that it is destroyed before the files it was
        // opened on are closed.
        auto screen = engine::TerminalScreen::Open(in, out, "xterm-256color");
        ASSERT_NE(screen, nullptr);
        screen->Resize(100, 40);
        // Gives the bytes written since its previous call. The last position is kept inside the
        // closure, hence mutable.
        auto sent = [out, last = 0L]() mutable {
            std::fflush(out);
            const long now = std::ftell(out);
            const long bytes = now - last;
            last = now;
            return bytes;
        };
        // Discards what was written before the first drawing, so that first counts the drawing
        // alone.
        sent();
        auto view = ViewOf({"遇见第 1 天    12:30", "回忆度 40%", "欧露：你愿意和我做朋友吗？"},
                           {"当然愿意！", "先认识一下吧", "聊天"});
        screen->Show(engine::LayOutTerminal(view, 0, "", screen->Columns(), screen->Rows()));
        const long first = sent();
        EXPECT_GT(first, 200);
        screen->Show(engine::LayOutTerminal(view, 0, "", screen->Columns(), screen->Rows()));
        EXPECT_LT(sent(), 16) << "an unchanged screen is not sent again";
        view.lines[1] = "回忆度 45%";
        screen->Show(engine::LayOutTerminal(view, 0, "", screen->Columns(), screen->Rows()));
        const long changed = sent();
        EXPECT_GT(changed, 0);
        // The change must cost less than a fifth of the full drawing: if first were 500 bytes, at
        // most 99 would pass.
        EXPECT_LT(changed * 5, first) << "one changed row is sent, not the screen";

        screen->Resize(60, 20);
        EXPECT_EQ(screen->Columns(), 60);
        EXPECT_EQ(screen->Rows(), 20);
    }
    std::fclose(out);
    std::fclose(in);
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
    EXPECT_EQ(E().Pointer().TapTargetAt(ScreenRectOf(*object)->Centre().x,
                                        ScreenRectOf(*object)->Centre().y),
              object);
    EXPECT_TRUE(engine::TerminalFrontEnd::Tap(*object));
    EXPECT_EQ(clicks, 1);
    // Tap reports whether the button took the click, so an inactive one must give false.
    object->SetActive(false);
    EXPECT_FALSE(engine::TerminalFrontEnd::Tap(*object));
}
