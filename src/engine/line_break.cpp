#include "engine/line_break.h"

#include <linebreak.h>

#include <algorithm>
#include <mutex>

namespace engine {

namespace {

struct Char {
    char32_t c;
    size_t begin;  // bytes of the text
    size_t end;
};

// UTF-8 with the byte range of every character; a malformed byte is one
// U+FFFD of its own, so the ranges always tile the text.
std::vector<Char> Decode(std::string_view s) {
    std::vector<Char> out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        const auto lead = static_cast<unsigned char>(s[i]);
        size_t extra = 0;
        char32_t cp = lead;
        if (lead >= 0xF0 && lead < 0xF8) {
            extra = 3;
            cp = lead & 0x07;
        } else if (lead >= 0xE0 && lead < 0xF0) {
            extra = 2;
            cp = lead & 0x0F;
        } else if (lead >= 0xC0 && lead < 0xE0) {
            extra = 1;
            cp = lead & 0x1F;
        } else if (lead >= 0x80) {
            out.push_back({0xFFFD, i, i + 1});
            ++i;
            continue;
        }
        bool ok = i + extra < s.size();
        for (size_t k = 1; ok && k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(s[i + k]);
            ok = (next & 0xC0) == 0x80;
            cp = (cp << 6) | (next & 0x3F);
        }
        if (!ok) {
            out.push_back({0xFFFD, i, i + 1});
            ++i;
            continue;
        }
        out.push_back({cp, i, i + 1 + extra});
        i += 1 + extra;
    }
    return out;
}

bool IsSpace(char32_t c) {
    return c == ' ' || c == '\t';
}

bool IsLineFeed(char32_t c) {
    return c == '\n' || c == '\r' || c == '\v' || c == '\f' || c == 0x85 || c == 0x2028 ||
           c == 0x2029;
}

// Counts toward a line's characters: not white space and not punctuation
// that clings to its neighbour.
bool IsLetter(char32_t c) {
    return !IsSpace(c) && !IsLineFeed(c) && !MayNotStartLine(c) && !MayNotEndLine(c);
}

// The break after each character by the Unicode rules for Chinese, then
// the kinsoku pairs on top (the rules leave some of them breakable, e.g.
// before an ellipsis or after an opening quote).
std::vector<char> Breaks(const std::vector<Char>& chars) {
    static std::once_flag once;
    std::call_once(once, [] { init_linebreak(); });
    std::vector<utf32_t> points;
    points.reserve(chars.size());
    for (const Char& ch : chars) {
        points.push_back(static_cast<utf32_t>(ch.c));
    }
    std::vector<char> breaks(chars.size(), LINEBREAK_NOBREAK);
    set_linebreaks_utf32(points.data(), points.size(), "zh", breaks.data());
    for (size_t i = 0; i + 1 < chars.size(); ++i) {
        if (breaks[i] == LINEBREAK_ALLOWBREAK &&
            (MayNotEndLine(chars[i].c) || MayNotStartLine(chars[i + 1].c))) {
            breaks[i] = LINEBREAK_NOBREAK;
        }
    }
    return breaks;
}

}  // namespace

bool MayNotStartLine(char32_t c) {
    switch (c) {
        case U'，':
        case U'。':
        case U'！':
        case U'？':
        case U'；':
        case U'：':
        case U'、':
        case U'）':
        case U'」':
        case U'』':
        case U'】':
        case U'》':
        case U'〉':
        case U'〕':
        case U'〗':
        case U'〙':
        case U'〛':
        case U'］':
        case U'｝':
        case U'｣':
        case U'､':
        case U'．':
        case U'…':
        case U'‥':
        case U'・':
        case U'·':
        case U'〃':
        case U'々':
        case U'〜':
        case U'～':
        case U'”':
        case U'’':
        case U'％':
        case U'‰':
        case U'℃':
        case U',':
        case U'.':
        case U'!':
        case U'?':
        case U';':
        case U':':
        case U')':
        case U']':
        case U'}':
        case U'%':
            return true;
        default:
            return false;
    }
}

bool MayNotEndLine(char32_t c) {
    switch (c) {
        case U'（':
        case U'「':
        case U'『':
        case U'【':
        case U'《':
        case U'〈':
        case U'〔':
        case U'〖':
        case U'〘':
        case U'〚':
        case U'［':
        case U'｛':
        case U'｢':
        case U'“':
        case U'‘':
        case U'(':
        case U'[':
        case U'{':
            return true;
        default:
            return false;
    }
}

std::vector<LineSpan> BreakLines(std::string_view text, float maxWidth,
                                 const std::function<float(char32_t)>& advance) {
    const std::vector<Char> chars = Decode(text);
    const size_t n = chars.size();
    if (n == 0) {
        return {};
    }
    const std::vector<char> breaks = Breaks(chars);
    // Width of [a, b) is ink[b] - ink[a]. Spaces a line ends with are left
    // out of its width: they hang past the edge, as in print.
    std::vector<float> ink(n + 1, 0);
    for (size_t i = 0; i < n; ++i) {
        const char32_t c = chars[i].c;
        ink[i + 1] = ink[i] + (IsLineFeed(c) ? 0 : advance(c));
    }
    auto visibleEnd = [&](size_t a, size_t b) {
        while (b > a && (IsSpace(chars[b - 1].c) || IsLineFeed(chars[b - 1].c))) {
            --b;
        }
        return b;
    };
    auto width = [&](size_t a, size_t b) { return ink[visibleEnd(a, b)] - ink[a]; };
    auto letters = [&](size_t a, size_t b) {
        size_t count = 0;
        for (size_t i = a; i < b; ++i) {
            count += IsLetter(chars[i].c) ? 1 : 0;
        }
        return count;
    };

    // Lines as character ranges [starts[k], starts[k + 1]).
    std::vector<size_t> starts;
    size_t paragraph = 0;
    while (paragraph < n) {
        size_t end = paragraph;
        while (end < n && breaks[end] != LINEBREAK_MUSTBREAK) {
            ++end;
        }
        end = std::min(end + 1, n);
        const size_t firstLine = starts.size();

        for (size_t a = paragraph; a < end;) {
            starts.push_back(a);
            size_t fits = a;  // the furthest allowed end that fits so far
            size_t i = a;
            for (; i < end; ++i) {
                if (i > a && !IsSpace(chars[i].c) && ink[i + 1] - ink[a] > maxWidth) {
                    break;
                }
                if (i + 1 == end || breaks[i] == LINEBREAK_ALLOWBREAK) {
                    fits = i + 1;
                }
            }
            if (i == end || fits > a) {
                a = i == end ? end : fits;
                continue;
            }
            // No allowed break fits: cut the word, away from a forbidden pair.
            size_t cut = i;
            while (cut > a + 1 &&
                   (MayNotStartLine(chars[cut].c) || MayNotEndLine(chars[cut - 1].c))) {
                --cut;
            }
            a = cut;
        }

        // A lone character on the last line: pull one more down when the
        // line above keeps a break, two characters and the width allows.
        if (starts.size() - firstLine >= 2) {
            const size_t last = starts.back();
            const size_t prev = starts[starts.size() - 2];
            if (letters(last, end) == 1) {
                for (size_t b = last - 1; b > prev; --b) {
                    if (letters(prev, visibleEnd(prev, b)) < 2 || width(b, end) > maxWidth) {
                        break;
                    }
                    if (breaks[b - 1] == LINEBREAK_ALLOWBREAK) {
                        starts.back() = b;
                        break;
                    }
                }
            }
        }
        paragraph = end;
    }

    std::vector<LineSpan> lines;
    lines.reserve(starts.size());
    for (size_t k = 0; k < starts.size(); ++k) {
        const size_t a = starts[k];
        const size_t b = visibleEnd(a, k + 1 < starts.size() ? starts[k + 1] : n);
        lines.push_back(b > a ? LineSpan{chars[a].begin, chars[b - 1].end}
                              : LineSpan{chars[a].begin, chars[a].begin});
    }
    return lines;
}

}  // namespace engine
