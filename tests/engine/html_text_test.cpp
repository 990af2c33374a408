/*
 * Feeds small HTML strings to HtmlToText and compares the result, a title and a flat list of
 * blocks, with what is expected. A table covers the blocks and a second test the title. PrintTo
 * stands in the block's own namespace because GoogleTest finds it by argument-dependent lookup,
 * and a failed comparison then shows kind, level, text and link.
 */
#include <gtest/gtest.h>

#include "engine/html_text.h"

namespace engine {

// Failures name the block, not its bytes.
inline void PrintTo(const HtmlBlock& b, std::ostream* out) {
    *out << "{" << static_cast<int>(b.kind) << "," << b.level << ",\"" << b.text << "\",\""
         << b.href << "\"}";
}

namespace {

using Kind = HtmlBlock::Kind;

TEST(HtmlText, BlocksOfSmallPages) {
    // The level is the heading's number, a list item's nesting depth, or 0 for a paragraph.
    // Bullets and numbers are part of the item's text: start=3 gives "3. x", the next item counts
    // on to "4. y", and the list inside y has bullets at level 2.
    const struct {
        const char* name;
        const char* html;
        std::vector<HtmlBlock> blocks;
    } cases[] = {
        {"headings keep their level, whitespace collapses",
         "<h1>  常见\n 问题 </h1><h3>a</h3><p>one\n\t  two</p>",
         {{Kind::Heading, 1, "常见 问题", ""},
          {Kind::Heading, 3, "a", ""},
          {Kind::Paragraph, 0, "one two", ""}}},
        {"unclosed paragraphs are mended as a browser would",
         "<p>first<p>second<div>third</div>",
         {{Kind::Paragraph, 0, "first", ""},
          {Kind::Paragraph, 0, "second", ""},
          {Kind::Paragraph, 0, "third", ""}}},
        {"references are decoded, inline markup is only text",
         "<p>a &lt;b&gt; &amp; <b>bold</b><i> it</i>&nbsp;x</p>",
         {{Kind::Paragraph, 0, "a <b> & bold it\xC2\xA0x", ""}}},
        {"scripts, styles and the head give no text",
         "<html><head><style>p{}</style><script>var a='<p>no</p>';</script></head>"
         "<body><script>x()</script><p>yes</p><noscript>off</noscript></body></html>",
         {{Kind::Paragraph, 0, "yes", ""}}},
        {"lists: bullets, numbers from start, nesting depth",
         "<ul><li>tea</li><li> milk </li></ul><ol start=3><li>x<li>y<ul><li>deep</li></ul></ol>",
         {{Kind::ListItem, 1, "• tea", ""},
          {Kind::ListItem, 1, "• milk", ""},
          {Kind::ListItem, 1, "3. x", ""},
          {Kind::ListItem, 1, "4. y", ""},
          {Kind::ListItem, 2, "• deep", ""}}},
        {"a paragraph inside an item stays in the item, on its own line",
         "<ul><li><p>Q</p><p>A</p></li></ul>",
         {{Kind::ListItem, 1, "• Q\nA", ""}}},
        {"br breaks a line, never twice, never at the start or the end",
         "<p><br>one<br><br>two<br></p>",
         {{Kind::Paragraph, 0, "one\ntwo", ""}}},
        {"the block stands for its first link",
         "<p>see <a href=\"https://a.example/x?q=1&amp;r=2\">here</a> or <a href=\"b\">b</a></p>"
         "<p><a href=\"oru://close\">关闭</a></p>",
         {{Kind::Paragraph, 0, "see here or b", "https://a.example/x?q=1&r=2"},
          {Kind::Paragraph, 0, "关闭", "oru://close"}}},
        {"empty blocks and empty items are dropped",
         "<p> </p><div>\n</div><ul><li> </li></ul><h2></h2>",
         {}},
        {"preformatted text keeps its spaces",
         "<pre>a  b\n c</pre>",
         {{Kind::Paragraph, 0, "a  b\n c", ""}}},
        {"text outside any block is a paragraph",
         "loose <b>text</b>",
         {{Kind::Paragraph, 0, "loose text", ""}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Comparing whole vectors checks number and order as well, so a row that expects {} fails
        // on a stray empty block.
        EXPECT_EQ(HtmlToText(c.html).blocks, c.blocks);
    }
}

TEST(HtmlText, TitleComesFromTheHeadOnly) {
    // The title's whitespace collapses as in blocks: the newline becomes one space and the outer
    // spaces go.
    auto doc = HtmlToText(
        "<html><head><title> 隐私\n政策 </title></head><body><p>x</p><title>late</title></body>");
    EXPECT_EQ(doc.title, "隐私 政策");
    // One block means that the late title in the body did not turn into a paragraph either.
    ASSERT_EQ(doc.blocks.size(), 1u);
    // Empty input is a valid page without blocks, and a page without a title gives an empty one.
    EXPECT_TRUE(HtmlToText("").blocks.empty());
    EXPECT_EQ(HtmlToText("<p>x").title, "");
}

}  // namespace
}  // namespace engine
