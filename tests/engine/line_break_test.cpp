#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/fonts.h"
#include "engine/line_break.h"

namespace {

using engine::BreakLines;
using engine::LineSpan;

// Widths in ideographs: a Chinese character or full-width sign is 1, an
// ASCII character a half, as in the app's font.
float Advance(char32_t c) {
    return c < 0x80 ? 0.5f : 1.0f;
}

std::vector<std::string> Lines(const std::string& text, float width) {
    std::vector<std::string> out;
    for (const LineSpan& line : BreakLines(text, width, Advance)) {
        out.push_back(text.substr(line.begin, line.end - line.begin));
    }
    return out;
}

float Width(const std::string& line) {
    float w = 0;
    for (char32_t c : engine::DecodeUtf8(line)) {
        w += Advance(c);
    }
    return w;
}

bool IsPunctuation(char32_t c) {
    return engine::MayNotStartLine(c) || engine::MayNotEndLine(c);
}

size_t Letters(const std::string& line) {
    size_t n = 0;
    for (char32_t c : engine::DecodeUtf8(line)) {
        n += !IsPunctuation(c) && c != ' ' ? 1 : 0;
    }
    return n;
}

// Lines from the stories and the screens, at widths that put their
// punctuation at a line's edge somewhere.
const std::vector<std::string> kLines = {
    "今天天气真好！",
    "你好呀，我是欧露。以后请多多关照！",
    "你愿意和我做朋友吗？我会一直陪着你的。",
    "我喜欢《星星的故事》这本书，你读过吗？",
    "她说：“我们一起去看星星吧。”然后笑了。",
    "嗯……我也不知道该说什么才好……",
    "（小声）其实我有点害怕打雷。",
    "今天是「遇见」的第一天，要记得『回忆』哦！",
    "听说 Pim 又升级了，真是太厉害了！",
    "外面在下雨，你记得带伞（别淋湿了）。",
    "早上好！今天也要元气满满哦～",
};
const std::vector<float> kWidths = {4, 5, 6, 7, 9, 12};

TEST(LineBreakTest, TableOfChineseLinesKeepsEveryCharacterAndTheKinsokuRules) {
    for (const std::string& text : kLines) {
        for (float width : kWidths) {
            SCOPED_TRACE(text + " at " + std::to_string(width));
            const std::vector<LineSpan> spans = BreakLines(text, width, Advance);
            ASSERT_FALSE(spans.empty());
            // In order, and only spaces between one line and the next.
            size_t at = 0;
            for (const LineSpan& span : spans) {
                ASSERT_LE(at, span.begin);
                ASSERT_EQ(text.substr(at, span.begin - at).find_first_not_of(' '),
                          std::string::npos);
                ASSERT_LT(span.begin, span.end);
                at = span.end;
            }
            ASSERT_EQ(at, text.size());

            const std::vector<std::string> lines = Lines(text, width);
            for (size_t i = 0; i < lines.size(); ++i) {
                const std::u32string chars = engine::DecodeUtf8(lines[i]);
                EXPECT_LE(Width(lines[i]), width) << lines[i];
                EXPECT_FALSE(engine::MayNotStartLine(chars.front())) << "starts: " << lines[i];
                if (i + 1 < lines.size()) {
                    EXPECT_FALSE(engine::MayNotEndLine(chars.back())) << "ends: " << lines[i];
                }
            }
            // A lone last character is avoided wherever one more can come
            // down; here "『回忆』" above cannot give one without being left
            // with "『回" alone.
            const bool unavoidable =
                text == "今天是「遇见」的第一天，要记得『回忆』哦！" && width == 5;
            if (lines.size() >= 2 && !unavoidable) {
                EXPECT_GE(Letters(lines.back()), 2u) << "orphan: " << lines.back();
            }
        }
    }
}

TEST(LineBreakTest, PunctuationAndOrphansMoveAsAPrinterWouldMoveThem) {
    struct Case {
        std::string text;
        float width;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases = {
        // "！" may not start the line, and "好！" alone would leave one
        // character: two come down.
        {"今天天气真好！", 6, {"今天天气", "真好！"}},
        // The comma stays with the character before it.
        {"你好呀，我是欧露。", 4, {"你好呀，", "我是", "欧露。"}},
        // An opening bracket goes down with what it opens, a closing one
        // stays up with what it closes.
        {"我喜欢《星星》这本书", 3, {"我喜欢", "《星", "星》这", "本书"}},
        // Closing quotes, like closing brackets, do not start a line.
        {"她说：“走吧。”然后笑了", 6, {"她说：“走", "吧。”然后", "笑了"}},
        // An ellipsis is never split from its other half, nor starts a line.
        {"我……不知道", 3, {"我……", "不知道"}},
        // A wave dash stays with what it follows, which the Unicode rules
        // alone would not ask for.
        {"元气满满～", 4, {"元气", "满满～"}},
        // A line feed always breaks, and each paragraph is laid out apart.
        {"第一行\n第二行很长很长", 4, {"第一行", "第二行很", "长很长"}},
        // Words of Latin letters break at their spaces, which hang.
        {"Pim is here", 3, {"Pim is", "here"}},
        // A lone character that cannot be helped stays: the line above
        // would be left with one.
        {"你好。", 2, {"你", "好。"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Lines(c.text, c.width), c.lines) << c.text << " at " << c.width;
    }
}

TEST(LineBreakTest, TooNarrowWidthsAndOddInputStillEnd) {
    EXPECT_TRUE(BreakLines("", 5, Advance).empty());
    // One character a line when nothing fits, none lost.
    EXPECT_EQ(Lines("一二三", 0.2f), (std::vector<std::string>{"一", "二", "三"}));
    // A word wider than the line is cut where it overflows.
    EXPECT_EQ(Lines("abcdefgh", 2), (std::vector<std::string>{"abcd", "efgh"}));
    // Blank paragraphs keep their place as empty lines.
    const std::vector<LineSpan> blank = BreakLines("甲\n\n乙", 5, Advance);
    ASSERT_EQ(blank.size(), 3u);
    EXPECT_EQ(blank[1].begin, blank[1].end);
    // Broken UTF-8 is kept byte for byte.
    const std::string broken = "好\xff好";
    const std::vector<LineSpan> spans = BreakLines(broken, 10, Advance);
    ASSERT_EQ(spans.size(), 1u);
    EXPECT_EQ(spans[0].end, broken.size());
}

}  // namespace
