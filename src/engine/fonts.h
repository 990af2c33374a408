#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "engine/error.h"

struct _TTF_Font;

namespace engine {

// Decodes UTF-8; malformed bytes become U+FFFD.
std::u32string DecodeUtf8(std::string_view text);
// Appends one code point to `out` as UTF-8.
void AppendUtf8(std::string& out, char32_t c);

// The app's font: a family name or a file path, found through fontconfig
// ("WenQuanYi Micro Hei" unless set), opened with SDL_ttf per pixel size.
class Fonts {
  public:
    static constexpr const char* kDefaultFamily = "WenQuanYi Micro Hei";

    static Fonts& Instance();
    static void ResetForTests();

    // A family name or a font file; takes effect for fonts opened afterwards.
    void SetFont(std::string familyOrPath);
    // The font file in use, or why there is none.
    ErrorOr<std::string> FontPath();
    // The font at a pixel size; null when no font can be opened.
    _TTF_Font* At(int pixelSize);

    // Horizontal advance of a character at `fontSize` (same units as the size).
    float AdvanceWidth(char32_t codepoint, int fontSize);
    // Sum of the advances of a text's characters; 0 for the empty text.
    float MeasureWidth(std::string_view text, int fontSize);
    float LineHeight(int fontSize);

    ~Fonts();

  private:
    Fonts() = default;
    std::string _request = kDefaultFamily;
    std::string _path;
    bool _resolved = false;
    struct CloseFont {
        void operator()(_TTF_Font* font) const;
    };
    std::map<int, std::unique_ptr<_TTF_Font, CloseFont>> _fonts;
};

}  // namespace engine
