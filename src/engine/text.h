#pragma once

#include <string_view>

namespace engine {

// True for the ASCII white space: space, tab, CR, LF, vertical tab, form feed.
constexpr bool IsAsciiSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// `text` without ASCII white space at either end; a view into `text`.
constexpr std::string_view Trim(std::string_view text) {
    while (!text.empty() && IsAsciiSpace(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && IsAsciiSpace(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

}  // namespace engine
