/*
 * Finds one font file, opens it at each pixel size asked for and measures text with it. SetFont
 * stores a request, FontPath resolves it once, and At opens the result and caches one font per
 * size. The measuring methods all start from At and fall back to plain numbers when it gives null.
 * The cache has no lock, and the UTF-8 helpers need no font at all.
 */
#include "engine/fonts.h"

#include <SDL_ttf.h>
#include <fontconfig/fontconfig.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "engine/log.h"

namespace engine {

namespace {
constexpr std::string_view kTag = "Fonts";
std::unique_ptr<Fonts>& Slot() {
    static std::unique_ptr<Fonts> slot;
    return slot;
}

// Fontconfig's best match for a family; empty when nothing matches it.
std::string Match(const std::string& family) {
    // This configuration belongs to the call and is destroyed at its end. Loading it is slow,
    // which is why FontPath remembers the outcome.
    FcConfig* config = FcInitLoadConfigAndFonts();
    if (!config) {
        return {};
    }
    std::string path;
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(family.c_str()));
    if (pattern) {
        // Both substitutions must come before the match: they add the configured aliases and the
        // default properties that the matcher compares.
        FcConfigSubstitute(config, pattern, FcMatchPattern);
        FcDefaultSubstitute(pattern);
        FcResult result = FcResultNoMatch;
        if (FcPattern* match = FcFontMatch(config, pattern, &result)) {
            FcChar8* file = nullptr;
            // The string belongs to `match`, so it is copied into `path` before the pattern is
            // destroyed.
            if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file) {
                path = reinterpret_cast<const char*>(file);
            }
            FcPatternDestroy(match);
        }
        FcPatternDestroy(pattern);
    }
    FcConfigDestroy(config);
    return path;
}
}  // namespace

// The value's range picks one to four bytes, the first one marking the length and the others
// carrying six bits each. U+20AC takes three: E2 82 AC.
void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::u32string DecodeUtf8(std::string_view s) {
    std::u32string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        // The top bits of the lead byte tell how many continuation bytes follow; the rest of it
        // starts the code point.
        const auto c = static_cast<unsigned char>(s[i]);
        int extra = 0;
        char32_t cp = 0;
        if (c < 0x80) {
            cp = c;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            cp = c & 0x07;
        } else {
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        // Tested before the loop so that a sequence cut off by the end of the text is never read
        // past it.
        bool ok = i + static_cast<size_t>(extra) < s.size();
        for (int k = 1; ok && k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(s[i + static_cast<size_t>(k)]);
            ok = (next & 0xC0) == 0x80;
            cp = (cp << 6) | (next & 0x3F);
        }
        if (!ok) {
            out.push_back(0xFFFD);
            // Only the lead byte is skipped, so the bytes after it get their own chance: E2
            // followed by "A" gives U+FFFD and then "A".
            ++i;
            continue;
        }
        out.push_back(cp);
        i += static_cast<size_t>(extra) + 1;
    }
    return out;
}

Fonts& Fonts::Instance() {
    auto& slot = Slot();
    if (!slot) {
        // The constructor is private, so make_unique cannot be used. The environment variable is
        // read only when an instance is made, and a later SetFont replaces it.
        slot.reset(new Fonts());
        if (const char* env = std::getenv("ORU_FONT"); env && *env) {
            slot->_request = env;
        }
    }
    return *slot;
}

void Fonts::ResetForTests() {
    Slot().reset();
}

Fonts::~Fonts() = default;

void Fonts::CloseFont::operator()(_TTF_Font* font) const {
    TTF_CloseFont(font);
}

void Fonts::SetFont(std::string familyOrPath) {
    // This closes every cached font, so pointers handed out by At before now must not be used
    // again.
    _fonts.clear();
    _request = std::move(familyOrPath);
    _resolved = false;
    _path.clear();
}

ErrorOr<std::string> Fonts::FontPath() {
    if (!_resolved) {
        // Set before the lookup so that a failure is remembered too: it is logged once, and later
        // calls return the Error without searching again.
        _resolved = true;
        std::error_code ec;
        // An existing file wins over a family of the same name. The error code keeps a path that
        // cannot be examined from throwing.
        _path = std::filesystem::is_regular_file(_request, ec) ? _request : Match(_request);
        if (_path.empty()) {
            Log::Error(kTag, "no font found for '" + _request + "'");
        }
    }
    if (_path.empty()) {
        return Error{"no font found for '" + _request + "'"};
    }
    return _path;
}

_TTF_Font* Fonts::At(int pixelSize) {
    // Zero and negative sizes share the cache entry for 1.
    pixelSize = std::max(1, pixelSize);
    if (auto it = _fonts.find(pixelSize); it != _fonts.end()) {
        return it->second.get();
    }
    auto path = FontPath();
    if (!path) {
        return nullptr;
    }
    // The library starts on first need, and only once there is a file to open.
    if (!TTF_WasInit() && TTF_Init() != 0) {
        Log::Error(kTag, std::string("cannot start the font library: ") + TTF_GetError());
        return nullptr;
    }
    TTF_Font* font = TTF_OpenFontIndex(path.value().c_str(), pixelSize, 0);
    if (!font) {
        Log::Error(kTag, "cannot open " + path.value() + ": " + TTF_GetError());
        return nullptr;
    }
    // The map owns the font and callers only borrow it.
    _fonts[pixelSize].reset(font);
    return font;
}

float Fonts::AdvanceWidth(char32_t codepoint, int fontSize) {
    TTF_Font* font = At(fontSize);
    if (!font) {
        return 0;
    }
    int advance = 0;
    if (TTF_GlyphMetrics32(font, static_cast<Uint32>(codepoint), nullptr, nullptr, nullptr, nullptr,
                           &advance) != 0) {
        // A character without metrics takes no width, so measuring carries on with the rest.
        return 0;
    }
    return static_cast<float>(advance);
}

float Fonts::MeasureWidth(std::string_view text, int fontSize) {
    float width = 0;
    for (char32_t cp : DecodeUtf8(text)) {
        // Characters are measured one at a time, so kerning between neighbours is not included.
        width += AdvanceWidth(cp, fontSize);
    }
    return width;
}

float Fonts::LineHeight(int fontSize) {
    TTF_Font* font = At(fontSize);
    // Without a font the size itself serves as the height, so lines do not collapse onto each
    // other.
    return font ? static_cast<float>(TTF_FontLineSkip(font)) : static_cast<float>(fontSize);
}

}  // namespace engine
