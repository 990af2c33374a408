#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace engine {

// One block of a web page read as text: what a reader sees as one piece,
// with the page's whitespace collapsed as a browser would.
struct HtmlBlock {
    enum class Kind { Heading, Paragraph, ListItem };
    Kind kind = Kind::Paragraph;
    // Heading: 1..6. List item: how deep its list is nested (1 = top).
    int level = 0;
    // Line breaks (<br>, paragraphs inside an item) are kept as "\n"; a list
    // item starts with its marker ("• ", or "3. " in an ordered list).
    std::string text;
    // The first link of the block, as written in the page; empty when none.
    // A text view has no inline hit areas, so the block stands for its link.
    std::string href;
    bool operator==(const HtmlBlock&) const = default;
};

struct HtmlDocument {
    std::string title;
    std::vector<HtmlBlock> blocks;
};

// Reads an HTML page with an HTML5 parser, so broken markup is mended the
// way browsers mend it and character references are decoded. Scripts,
// styles and the head (except its title) give no text.
HtmlDocument HtmlToText(std::string_view html);

}  // namespace engine
