#pragma once

#include <cstddef>
#include <functional>
#include <string_view>
#include <vector>

namespace engine {

// One line of a broken text: the bytes [begin, end) of the text, without
// the spaces a soft break leaves at its end and without its line feed.
struct LineSpan {
    size_t begin = 0;
    size_t end = 0;
    bool operator==(const LineSpan&) const = default;
};

// Closing punctuation, pauses and the like that a Chinese line may not
// begin with (，。！？；：、）」』】》… and closing quotes, and their ASCII
// cousins).
bool MayNotStartLine(char32_t c);
// Opening brackets and quotes that a line may not end with (（「『【《 and
// opening quotes).
bool MayNotEndLine(char32_t c);

// Breaks UTF-8 `text` into lines of at most `maxWidth`, each character
// `advance(c)` wide. Breaks fall where the Unicode line-breaking rules
// allow one, narrowed by the rules above; a line feed always breaks. A
// paragraph's last line is not left with a single character when moving
// the previous break back keeps both lines within the width. A word wider
// than a line is cut where it overflows (away from a forbidden start or end
// when it can be). Every line holds at least one character, so a width too
// small for any character still ends.
std::vector<LineSpan> BreakLines(std::string_view text, float maxWidth,
                                 const std::function<float(char32_t)>& advance);

}  // namespace engine
