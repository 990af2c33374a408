#include "engine/render.h"

#include <SDL.h>
#include <SDL_ttf.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <numeric>
#include <optional>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "engine/engine.h"
#include "engine/fonts.h"
#include "engine/graphics.h"
#include "engine/image_library.h"
#include "engine/input_field.h"
#include "engine/line_break.h"
#include "engine/log.h"
#include "engine/run_log.h"
#include "engine/ui.h"

namespace engine {

namespace {

constexpr std::string_view kTag = "Graphics";
const Color kBackground = Color::FromHex("#101018");
// A window is not made smaller than this by the user.
constexpr PixelSize kSmallestWindow{90, 160};
// Text textures not drawn for this many frames are dropped.
constexpr uint64_t kTextCacheFrames = 120;

struct SurfaceFree {
    void operator()(SDL_Surface* s) const { SDL_FreeSurface(s); }
};
struct TextureFree {
    void operator()(SDL_Texture* t) const { SDL_DestroyTexture(t); }
};
struct RendererFree {
    void operator()(SDL_Renderer* r) const { SDL_DestroyRenderer(r); }
};
struct WindowFree {
    void operator()(SDL_Window* w) const { SDL_DestroyWindow(w); }
};
using SurfacePtr = std::unique_ptr<SDL_Surface, SurfaceFree>;
using TexturePtr = std::unique_ptr<SDL_Texture, TextureFree>;

SDL_FRect ToSdl(const ScreenRect& r) {
    return {r.x, r.y, r.w, r.h};
}

// A surface over the picture's own pixels, for reading only: no copy.
SurfacePtr SurfaceOver(const Picture& p) {
    return SurfacePtr(SDL_CreateRGBSurfaceWithFormatFrom(const_cast<uint8_t*>(p.rgba.data()),
                                                         p.width, p.height, 32, p.width * 4,
                                                         SDL_PIXELFORMAT_RGBA32));
}

SurfacePtr SurfaceFromPicture(const Picture& p) {
    SurfacePtr s(SDL_CreateRGBSurfaceWithFormat(0, p.width, p.height, 32, SDL_PIXELFORMAT_RGBA32));
    if (!s) {
        return nullptr;
    }
    SDL_LockSurface(s.get());
    for (int y = 0; y < p.height; ++y) {
        std::memcpy(static_cast<uint8_t*>(s->pixels) + static_cast<size_t>(y) * s->pitch,
                    p.rgba.data() + static_cast<size_t>(y) * p.width * 4,
                    static_cast<size_t>(p.width) * 4);
    }
    SDL_UnlockSurface(s.get());
    return s;
}

Picture PictureFromSurface(SDL_Surface* source) {
    Picture p;
    SurfacePtr rgba(SDL_ConvertSurfaceFormat(source, SDL_PIXELFORMAT_RGBA32, 0));
    if (!rgba) {
        return p;
    }
    p.width = rgba->w;
    p.height = rgba->h;
    p.rgba.resize(static_cast<size_t>(p.width) * p.height * 4);
    SDL_LockSurface(rgba.get());
    for (int y = 0; y < p.height; ++y) {
        std::memcpy(
            p.rgba.data() + static_cast<size_t>(y) * p.width * 4,
            static_cast<const uint8_t*>(rgba->pixels) + static_cast<size_t>(y) * rgba->pitch,
            static_cast<size_t>(p.width) * 4);
    }
    SDL_UnlockSurface(rgba.get());
    return p;
}

int AnchorColumn(TextAnchor a) {
    return static_cast<int>(a) % 3;
}  // 0 left, 1 centre, 2 right
int AnchorRow(TextAnchor a) {
    return static_cast<int>(a) / 3;
}  // 0 upper, 1 middle, 2 lower

constexpr float kPi = 3.14159265358979f;

// Where a point of an object's local space lies on screen; none for an
// object without a rectangle.
std::optional<Vec2> LocalToScreen(const GameObject& object, Vec2 local) {
    if (!object.GetComponent<RectTransform>()) {
        return std::nullopt;
    }
    return LayoutToScreen(LayoutFrameOf(object).ToLayout(local));
}

}  // namespace

struct Graphics::Impl : RenderContext {
    DisplayMode mode = DisplayMode::Offscreen;
    int width = 0;
    int height = 0;
    std::unique_ptr<SDL_Window, WindowFree> window;
    SurfacePtr target;
    std::unique_ptr<SDL_Renderer, RendererFree> renderer;
    bool videoStarted = false;
    // The field the input method's candidates were last placed beside.
    const InputField* inputRectField = nullptr;

    // The texture of a picture at its own size is made when first drawn at
    // that size: most pictures are drawn only through scaled copies, which
    // read the decoded pixels, and a texture beside them would be a second
    // full copy of each.
    struct CachedPicture {
        TexturePtr texture;
        SharedPicture pixels;  // the decoded picture hit tests read too; makes scaled copies
        int w = 0;
        int h = 0;
    };
    // Pictures drawn smaller or larger than they are, already scaled: the
    // software renderer blends a same-size copy many times faster than it
    // scales and blends in one go.
    struct ScaledPicture {
        TexturePtr texture;
        uint64_t lastFrame = 0;
    };
    std::unordered_map<std::string, ScaledPicture> scaled;
    std::unordered_map<std::string, CachedPicture> pictures;  // by resource path; empty = missing
    struct CachedPixels {
        TexturePtr texture;
        uint64_t lastFrame = 0;
    };
    std::unordered_map<uint64_t, CachedPixels> pixels;
    struct CachedText {
        TexturePtr texture;
        int w = 0;
        int h = 0;
        uint64_t lastFrame = 0;
    };
    std::unordered_map<std::string, CachedText> texts;

    engine::Picture frame;
    uint64_t frameRenderedAt = UINT64_MAX;
    // The window surface last shown into; a new one is filled whole.
    SDL_Surface* presentedTo = nullptr;
    uint64_t drawCount = 0;
    std::vector<SDL_Rect> clips;
    // The graphic being drawn, for effects that need its place in the layout.
    const Graphic* drawing = nullptr;
    std::function<void(int)> keyListener;
    bool mouseDown = false;

    ~Impl() override {
        scratch.reset();
        scaled.clear();
        pictures.clear();
        pixels.clear();
        texts.clear();
        renderer.reset();
        target.reset();
        window.reset();
        if (videoStarted) {
            SDL_QuitSubSystem(SDL_INIT_VIDEO);
        }
    }

    float Scale() const override { return static_cast<float>(width) / kReferenceWidth; }

    CachedPicture* LoadPictureTexture(std::string_view path) {
        std::string key(path);
        auto it = pictures.find(key);
        if (it == pictures.end()) {
            CachedPicture entry;
            auto loaded = Resources::Instance().SharedPictureAt(path);
            if (!loaded) {
                Log::Warning(kTag, "no picture: " + loaded.error().message);
            } else {
                entry.w = loaded.value()->width;
                entry.h = loaded.value()->height;
                entry.pixels = std::move(loaded).release_value();
            }
            it = pictures.emplace(std::move(key), std::move(entry)).first;
        }
        return it->second.pixels ? &it->second : nullptr;
    }

    SDL_Texture* FullTexture(CachedPicture& picture) {
        if (!picture.texture) {
            if (auto surface = SurfaceOver(*picture.pixels)) {
                picture.texture.reset(SDL_CreateTextureFromSurface(renderer.get(), surface.get()));
                SDL_SetTextureBlendMode(picture.texture.get(), SDL_BLENDMODE_BLEND);
            }
        }
        return picture.texture.get();
    }

    std::optional<Vec2> PictureSize(std::string_view path) override {
        if (auto* p = LoadPictureTexture(path)) {
            return Vec2{static_cast<float>(p->w), static_cast<float>(p->h)};
        }
        return std::nullopt;
    }

    // The software renderer's rotating copy is much slower than the plain
    // one, so it is only used for rotated pictures.
    void Copy(SDL_Texture* texture, const SDL_Rect& src, const SDL_FRect& dst, float rotation) {
        if (rotation == 0) {
            SDL_RenderCopyF(renderer.get(), texture, &src, &dst);
        } else {
            SDL_RenderCopyExF(renderer.get(), texture, &src, &dst, rotation, nullptr,
                              SDL_FLIP_NONE);
        }
    }

    void DrawTexture(SDL_Texture* texture, int tw, int th, const ScreenRect& dst, Color tint,
                     float rotation, const Material* material, const ScreenRect* src) {
        if (material && material->HasVector("_TargetPos")) {
            DrawBeam(texture, tw, th, dst, tint, *material, src);
            return;
        }
        ScreenRect s =
            src ? *src : ScreenRect{0, 0, static_cast<float>(tw), static_cast<float>(th)};
        ScreenRect d = dst;
        float trim = 1;
        bool vertical = false;
        if (material && material->HasFloat("_Trim")) {
            trim = std::clamp(material->GetFloat("_Trim"), 0.0f, 1.0f);
            vertical = material->GetFloat("_TrimAxis") >= 0.5f;
            if (vertical) {
                // Drawn from the bottom up.
                d.y += d.h * (1 - trim);
                d.h *= trim;
                s.y += s.h * (1 - trim);
                s.h *= trim;
            } else {
                d.w *= trim;
                s.w *= trim;
            }
        }
        if (d.w <= 0 || d.h <= 0 || s.w <= 0 || s.h <= 0) {
            return;
        }
        const SDL_Rect srcRect{static_cast<int>(std::lround(s.x)),
                               static_cast<int>(std::lround(s.y)),
                               std::max(1, static_cast<int>(std::lround(s.w))),
                               std::max(1, static_cast<int>(std::lround(s.h)))};
        const SDL_FRect dstRect = ToSdl(d);
        SDL_SetTextureColorMod(texture, Color::ToByte(tint.r), Color::ToByte(tint.g),
                               Color::ToByte(tint.b));
        SDL_SetTextureAlphaMod(texture, Color::ToByte(tint.a));
        SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_BLEND);
        Copy(texture, srcRect, dstRect, rotation);
        ++drawCount;
        if (!material) {
            return;
        }
        // Glow: the picture again, added on top.
        if (const float glow = material->GetFloat("_Glow"); glow > 0) {
            SDL_SetTextureColorMod(texture, 255, 255, 255);
            SDL_SetTextureAlphaMod(texture, Color::ToByte(glow * tint.a));
            SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_ADD);
            Copy(texture, srcRect, dstRect, rotation);
            SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_BLEND);
        }
        // Head light: a bright band where the trimmed picture ends.
        if (const float head = material->GetFloat("_HeadLightGlow"); head > 0 && trim > 0) {
            SDL_FRect band = dstRect;
            if (vertical) {
                band.h = std::min(band.h, std::max(2.0f, dst.w * 0.15f));
            } else {
                band.w = std::min(band.w, std::max(2.0f, dst.h * 0.15f));
                band.x = dstRect.x + dstRect.w - band.w;
            }
            SDL_SetRenderDrawBlendMode(renderer.get(), SDL_BLENDMODE_ADD);
            SDL_SetRenderDrawColor(renderer.get(), 255, 255, 255, Color::ToByte(head * tint.a));
            SDL_RenderFillRectF(renderer.get(), &band);
            SDL_SetRenderDrawBlendMode(renderer.get(), SDL_BLENDMODE_BLEND);
        }
        if (material->HasTexture("_EyeTex")) {
            DrawSheetCell(*material, "_EyeTex", dst, tint, rotation);
        }
        if (material->HasTexture("_GlowTex")) {
            DrawGlow(*material, "_GlowTex", dst, tint, rotation);
        }
    }

    static SDL_Rect SourceRect(const ScreenRect& s) {
        return {static_cast<int>(std::lround(s.x)), static_cast<int>(std::lround(s.y)),
                std::max(1, static_cast<int>(std::lround(s.w))),
                std::max(1, static_cast<int>(std::lround(s.h)))};
    }

    // The cell of a sheet that the texture's scale and offset pick (texture
    // coordinates, origin bottom-left), over the whole rectangle.
    void DrawSheetCell(const Material& material, const std::string& name, const ScreenRect& dst,
                       Color tint, float rotation) {
        CachedPicture* sheet = LoadPictureTexture(material.GetTexture(name));
        if (!sheet) {
            return;
        }
        const Vec2 scale = material.GetTextureScale(name);
        const Vec2 offset = material.GetTextureOffset(name);
        const float w = static_cast<float>(sheet->w);
        const float h = static_cast<float>(sheet->h);
        // Cut to the sheet: a cell partly outside it shows only what is inside.
        const float u0 = std::clamp(offset.x, 0.0f, 1.0f);
        const float u1 = std::clamp(offset.x + scale.x, 0.0f, 1.0f);
        const float v0 = std::clamp(offset.y, 0.0f, 1.0f);
        const float v1 = std::clamp(offset.y + scale.y, 0.0f, 1.0f);
        if (scale.x <= 0 || scale.y <= 0 || u1 <= u0 || v1 <= v0 || dst.w <= 0 || dst.h <= 0) {
            return;
        }
        const ScreenRect cell{u0 * w, (1 - v1) * h, (u1 - u0) * w, (v1 - v0) * h};
        // The part of the rectangle that the inside of the cell covers.
        ScreenRect piece{dst.x + (u0 - offset.x) / scale.x * dst.w,
                         dst.y + (offset.y + scale.y - v1) / scale.y * dst.h,
                         (u1 - u0) / scale.x * dst.w, (v1 - v0) / scale.y * dst.h};
        if (rotation != 0) {
            const Vec2 centre = RotateOnScreen(piece.Centre(), dst.Centre(), rotation);
            piece.x = centre.x - piece.w / 2;
            piece.y = centre.y - piece.h / 2;
        }
        SDL_Texture* t = FullTexture(*sheet);
        if (!t) {
            return;
        }
        SDL_SetTextureColorMod(t, Color::ToByte(tint.r), Color::ToByte(tint.g),
                               Color::ToByte(tint.b));
        SDL_SetTextureAlphaMod(t, Color::ToByte(tint.a));
        SDL_SetTextureBlendMode(t, SDL_BLENDMODE_BLEND);
        Copy(t, SourceRect(cell), ToSdl(piece), rotation);
        ++drawCount;
    }

    // A glow picture added over the rectangle, moved by the texture's offset
    // in fractions of the rectangle and cut to it.
    void DrawGlow(const Material& material, const std::string& name, const ScreenRect& dst,
                  Color tint, float rotation) {
        CachedPicture* glow = LoadPictureTexture(material.GetTexture(name));
        if (!glow || dst.w <= 0 || dst.h <= 0 || tint.a <= 0) {
            return;
        }
        const Vec2 scale = material.GetTextureScale(name);
        const Vec2 offset = material.GetTextureOffset(name);
        if (scale.x <= 0 || scale.y <= 0) {
            return;
        }
        // Worked out as if unturned; the visible piece is turned afterwards
        // about the rectangle's centre.
        const float gw = dst.w / scale.x;
        const float gh = dst.h / scale.y;
        const float gx = dst.x + (dst.w - gw) / 2 + offset.x * dst.w;
        const float gy = dst.y + (dst.h - gh) / 2 - offset.y * dst.h;
        const float x0 = std::max(gx, dst.x);
        const float y0 = std::max(gy, dst.y);
        const float x1 = std::min(gx + gw, dst.x + dst.w);
        const float y1 = std::min(gy + gh, dst.y + dst.h);
        if (x1 - x0 < 0.5f || y1 - y0 < 0.5f) {
            return;
        }
        const ScreenRect part{(x0 - gx) / gw * glow->w, (y0 - gy) / gh * glow->h,
                              (x1 - x0) / gw * glow->w, (y1 - y0) / gh * glow->h};
        ScreenRect piece{x0, y0, x1 - x0, y1 - y0};
        if (rotation != 0) {
            const Vec2 centre = RotateOnScreen(piece.Centre(), dst.Centre(), rotation);
            piece.x = centre.x - piece.w / 2;
            piece.y = centre.y - piece.h / 2;
        }
        SDL_Texture* t = FullTexture(*glow);
        if (!t) {
            return;
        }
        SDL_SetTextureColorMod(t, 255, 255, 255);
        SDL_SetTextureAlphaMod(t, Color::ToByte(tint.a));
        SDL_SetTextureBlendMode(t, SDL_BLENDMODE_ADD);
        Copy(t, SourceRect(part), ToSdl(piece), rotation);
        SDL_SetTextureBlendMode(t, SDL_BLENDMODE_BLEND);
        ++drawCount;
    }

    std::pair<Vec2, Vec2> BeamEnds(const ScreenRect& dst, const Material& material,
                                   const Graphic* graphic) const {
        const Vec4 target = material.GetVector("_TargetPos");
        Vec2 from = dst.Centre();
        Vec2 to{from.x + target.x * Scale(), from.y - target.y * Scale()};
        if (graphic) {
            auto pivot = LocalToScreen(graphic->gameObject(), {0, 0});
            auto end = LocalToScreen(graphic->gameObject(), {target.x, target.y});
            if (pivot && end) {
                from = *pivot;
                to = *end;
            }
        }
        return {from, to};
    }

    // The picture as a beam from the graphic's pivot (the rectangle's centre
    // when the graphic is not known) to "_TargetPos" in its local space: the
    // top edge at the pivot, the bottom edge at the target.
    void DrawBeam(SDL_Texture* texture, int tw, int th, const ScreenRect& dst, Color tint,
                  const Material& material, const ScreenRect* src) {
        const auto [from, to] = BeamEnds(dst, material, drawing);
        const float dx = to.x - from.x;
        const float dy = to.y - from.y;
        const float length = std::sqrt(dx * dx + dy * dy);
        if (length < 0.5f || dst.w <= 0) {
            return;
        }
        // Unturned, the beam hangs straight down from its pivot; a clockwise
        // turn (screen y points down) takes "down" to the direction of the target.
        const float degrees = std::atan2(-dx, dy) * 180.0f / kPi;
        const SDL_FRect beam{from.x + dx / 2 - dst.w / 2, from.y + dy / 2 - length / 2, dst.w,
                             length};
        const ScreenRect s =
            src ? *src : ScreenRect{0, 0, static_cast<float>(tw), static_cast<float>(th)};
        SDL_SetTextureColorMod(texture, Color::ToByte(tint.r), Color::ToByte(tint.g),
                               Color::ToByte(tint.b));
        SDL_SetTextureAlphaMod(texture, Color::ToByte(tint.a));
        SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_BLEND);
        Copy(texture, SourceRect(s), beam, degrees);
        ++drawCount;
    }

    // The texture a picture is drawn from: a ready-scaled copy when it is
    // only stretched to a whole number of pixels.
    struct PictureSource {
        SDL_Texture* texture = nullptr;
        int w = 0;
        int h = 0;
        bool scaledCopy = false;
    };
    std::optional<PictureSource> ResolvePicture(std::string_view path, const ScreenRect& dst,
                                                float rotation, const Material* material,
                                                const ScreenRect* src) {
        auto* p = LoadPictureTexture(path);
        if (!p) {
            return std::nullopt;
        }
        const int w = static_cast<int>(std::lround(dst.w));
        const int h = static_cast<int>(std::lround(dst.h));
        const bool plain = rotation == 0 && !src && !material && w > 0 && h > 0 &&
                           std::abs(dst.w - w) < 0.01f && std::abs(dst.h - h) < 0.01f;
        if (plain && (w != p->w || h != p->h) && p->pixels) {
            if (SDL_Texture* copy = ScaledCopy(path, *p, w, h)) {
                return PictureSource{copy, w, h, true};
            }
        }
        SDL_Texture* full = FullTexture(*p);
        if (!full) {
            return std::nullopt;
        }
        return PictureSource{full, p->w, p->h, false};
    }

    void DrawPicture(std::string_view path, const ScreenRect& dst, Color tint, float rotation,
                     const Material* material, const ScreenRect* src) override {
        const auto from = ResolvePicture(path, dst, rotation, material, src);
        if (!from) {
            return;
        }
        if (from->scaledCopy) {
            DrawTexture(from->texture, from->w, from->h, dst, tint, 0, nullptr, nullptr);
        } else {
            DrawTexture(from->texture, from->w, from->h, dst, tint, rotation, material, src);
        }
    }

    SDL_Texture* ScaledCopy(std::string_view path, CachedPicture& picture, int w, int h) {
        std::string key = std::string(path) + "@" + std::to_string(w) + "x" + std::to_string(h);
        auto it = scaled.find(key);
        if (it == scaled.end()) {
            ScaledPicture entry;
            SurfacePtr surface(SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_RGBA32));
            SurfacePtr source = SurfaceOver(*picture.pixels);
            if (surface && source) {
                SDL_SetSurfaceBlendMode(source.get(), SDL_BLENDMODE_NONE);
                SDL_Rect to{0, 0, w, h};
                if (SDL_BlitScaled(source.get(), nullptr, surface.get(), &to) == 0) {
                    entry.texture.reset(
                        SDL_CreateTextureFromSurface(renderer.get(), surface.get()));
                }
            }
            it = scaled.emplace(std::move(key), std::move(entry)).first;
        }
        it->second.lastFrame = drawCount;
        return it->second.texture.get();
    }

    SDL_Texture* PixelsTexture(const engine::Picture& source, uint64_t version) {
        auto it = pixels.find(version);
        if (it == pixels.end()) {
            CachedPixels entry;
            if (auto surface = SurfaceFromPicture(source)) {
                entry.texture.reset(SDL_CreateTextureFromSurface(renderer.get(), surface.get()));
            }
            it = pixels.emplace(version, std::move(entry)).first;
        }
        it->second.lastFrame = drawCount;
        return it->second.texture.get();
    }

    void DrawPixels(const engine::Picture& source, uint64_t version, const ScreenRect& dst,
                    Color tint, float rotation, const Material* material,
                    const ScreenRect* src) override {
        if (SDL_Texture* texture = PixelsTexture(source, version)) {
            DrawTexture(texture, source.width, source.height, dst, tint, rotation, material, src);
        }
    }

    void FillRect(const ScreenRect& rect, Color color) override {
        const SDL_FRect r = ToSdl(rect);
        SDL_SetRenderDrawBlendMode(renderer.get(), SDL_BLENDMODE_BLEND);
        SDL_SetRenderDrawColor(renderer.get(), Color::ToByte(color.r), Color::ToByte(color.g),
                               Color::ToByte(color.b), Color::ToByte(color.a));
        SDL_RenderFillRectF(renderer.get(), &r);
        ++drawCount;
    }

    // White text on transparent pixels, line by line: the lines are those of
    // `layout` (the text itself when empty), of which `text` is drawn the
    // prefix it holds. A text typed out so keeps the size and the lines it
    // ends with, so nothing moves while it grows.
    CachedText* TextTexture(const std::string& text, std::string_view layout, int pixelSize,
                            int wrapWidth, TextAnchor alignment) {
        std::string key = std::to_string(pixelSize) + "|" + std::to_string(wrapWidth) + "|" +
                          std::to_string(AnchorColumn(alignment)) + "|" + text;
        if (!layout.empty()) {
            key += '\x1f';
            key += layout;
        }
        auto it = texts.find(key);
        if (it == texts.end()) {
            CachedText entry;
            if (TTF_Font* font = Fonts::Instance().At(pixelSize)) {
                if (SurfacePtr surface = RenderLines(font, text, layout, pixelSize, wrapWidth,
                                                     AnchorColumn(alignment))) {
                    entry.texture.reset(
                        SDL_CreateTextureFromSurface(renderer.get(), surface.get()));
                    entry.w = surface->w;
                    entry.h = surface->h;
                }
            }
            it = texts.emplace(std::move(key), std::move(entry)).first;
        }
        it->second.lastFrame = drawCount;
        return it->second.texture ? &it->second : nullptr;
    }

    static SurfacePtr RenderLines(TTF_Font* font, const std::string& text, std::string_view layout,
                                  int pixelSize, int wrapWidth, int column) {
        const std::string_view full =
            layout.size() > text.size() && layout.starts_with(text) ? layout : text;
        const float width =
            wrapWidth > 0 ? static_cast<float>(wrapWidth) : std::numeric_limits<float>::infinity();
        const std::vector<LineSpan> lines = BreakLines(full, width, [pixelSize](char32_t c) {
            return Fonts::Instance().AdvanceWidth(c, pixelSize);
        });
        const SDL_Color white{255, 255, 255, 255};
        if (lines.size() == 1 && full.size() == text.size() && lines[0].begin == 0 &&
            lines[0].end == text.size()) {
            return SurfacePtr(TTF_RenderUTF8_Blended(font, text.c_str(), white));
        }
        std::vector<int> widths;
        int blockWidth = 1;
        for (const LineSpan& line : lines) {
            int w = 0;
            const std::string whole(full.substr(line.begin, line.end - line.begin));
            if (!whole.empty()) {
                TTF_SizeUTF8(font, whole.c_str(), &w, nullptr);
            }
            widths.push_back(w);
            blockWidth = std::max(blockWidth, w);
        }
        const int skip = TTF_FontLineSkip(font);
        const int blockHeight =
            static_cast<int>(std::max<size_t>(lines.size(), 1) - 1) * skip + TTF_FontHeight(font);
        SurfacePtr block(SDL_CreateRGBSurfaceWithFormat(0, blockWidth, blockHeight, 32,
                                                        SDL_PIXELFORMAT_ARGB8888));
        if (!block) {
            return nullptr;
        }
        SDL_FillRect(block.get(), nullptr, 0x00FFFFFF);
        for (size_t k = 0; k < lines.size() && lines[k].begin < text.size(); ++k) {
            const size_t end = std::min(lines[k].end, text.size());
            if (end <= lines[k].begin) {
                continue;
            }
            const std::string part = text.substr(lines[k].begin, end - lines[k].begin);
            SurfacePtr drawn(TTF_RenderUTF8_Blended(font, part.c_str(), white));
            if (!drawn) {
                continue;
            }
            SurfacePtr argb(SDL_ConvertSurfaceFormat(drawn.get(), SDL_PIXELFORMAT_ARGB8888, 0));
            if (!argb) {
                continue;
            }
            // A partly typed line starts where the whole line does.
            const int x = column == 0   ? 0
                          : column == 1 ? (blockWidth - widths[k]) / 2
                                        : blockWidth - widths[k];
            MergeCoverage(*argb, *block, x, static_cast<int>(k) * skip);
        }
        return block;
    }

    // The glyphs' coverage into the block, the larger where lines overlap
    // (a tight line skip lets descenders reach the next line's top).
    static void MergeCoverage(const SDL_Surface& line, SDL_Surface& block, int x0, int y0) {
        for (int y = 0; y < line.h; ++y) {
            const int by = y0 + y;
            if (by < 0 || by >= block.h) {
                continue;
            }
            const auto* src = reinterpret_cast<const uint32_t*>(
                static_cast<const uint8_t*>(line.pixels) + static_cast<ptrdiff_t>(y) * line.pitch);
            auto* dst = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(block.pixels) +
                                                    static_cast<ptrdiff_t>(by) * block.pitch);
            for (int x = 0; x < line.w; ++x) {
                const int bx = x0 + x;
                if (bx < 0 || bx >= block.w) {
                    continue;
                }
                const uint32_t alpha = std::max(src[x] >> 24, dst[bx] >> 24);
                dst[bx] = (alpha << 24) | 0x00FFFFFFu;
            }
        }
    }

    void DrawText(const std::string& text, const TextStyle& style, const ScreenRect& box,
                  Color color, std::string_view layout) override {
        if (text.empty() || color.a <= 0) {
            return;
        }
        ScreenRect dst;
        if (CachedText* t = PlaceText(text, layout, style, box, dst)) {
            DrawTexture(t->texture.get(), t->w, t->h, dst, color, 0, nullptr, nullptr);
        }
    }

    // The text's texture and where it lands in its box.
    CachedText* PlaceText(const std::string& text, std::string_view layout, const TextStyle& style,
                          const ScreenRect& box, ScreenRect& dst) {
        const int pixelSize = std::max(1, static_cast<int>(std::lround(style.fontSize * Scale())));
        const int wrap = style.wrap ? std::max(1, static_cast<int>(box.w)) : 0;
        CachedText* t = TextTexture(text, layout, pixelSize, wrap, style.alignment);
        if (!t) {
            return nullptr;
        }
        const int col = AnchorColumn(style.alignment);
        const int row = AnchorRow(style.alignment);
        dst = {box.x, box.y, static_cast<float>(t->w), static_cast<float>(t->h)};
        dst.x = col == 0 ? box.x : col == 1 ? box.x + (box.w - dst.w) / 2 : box.x + box.w - dst.w;
        dst.y = row == 0 ? box.y : row == 1 ? box.y + (box.h - dst.h) / 2 : box.y + box.h - dst.h;
        dst.x = std::round(dst.x);
        dst.y = std::round(dst.y);
        return t;
    }

    void ApplyClip() {
        if (clips.empty()) {
            SDL_RenderSetClipRect(renderer.get(), nullptr);
        } else {
            SDL_RenderSetClipRect(renderer.get(), &clips.back());
        }
    }

    // The whole pixels of `rect` inside the innermost clip so far.
    static SDL_Rect Narrowed(const std::vector<SDL_Rect>& clips, const ScreenRect& rect) {
        SDL_Rect r{static_cast<int>(std::floor(rect.x)), static_cast<int>(std::floor(rect.y)),
                   static_cast<int>(std::ceil(rect.w)), static_cast<int>(std::ceil(rect.h))};
        if (!clips.empty()) {
            SDL_Rect both;
            if (!SDL_IntersectRect(&clips.back(), &r, &both)) {
                both = {r.x, r.y, 0, 0};
            }
            r = both;
        }
        return r;
    }

    void PushClip(const ScreenRect& rect) override {
        clips.push_back(Narrowed(clips, rect));
        ApplyClip();
    }

    void PopClip() override {
        if (!clips.empty()) {
            clips.pop_back();
        }
        ApplyClip();
    }

    struct Layer;

    // One drawing call of a frame, kept so that the next frame can tell
    // which pixels changed.
    struct Command {
        // A layer is what an alpha mask lets through of its descendants,
        // composed once and blended as it is until any of it changes.
        enum class Kind : uint8_t { Picture, Pixels, Fill, Text, Layer };
        Kind kind = Kind::Fill;
        std::string key;     // the picture's path or the text
        std::string layout;  // a text's lines come from (when not its own)
        uint64_t version = 0;
        int pixelsW = 0;
        int pixelsH = 0;
        ScreenRect dst;  // the text's box for a text
        Color tint;
        float rotation = 0;
        std::optional<Material> material;
        std::optional<ScreenRect> src;
        TextStyle style;
        std::optional<SDL_Rect> clip;
        // A beam's ends depend on where its object lies, not on `dst` alone.
        Vec2 beamFrom;
        Vec2 beamTo;
        // The whole pixels SDL is handed for a plain copy or fill: it cuts
        // the fractions off, so an idle sway below a pixel draws the same.
        // Turned copies and effects keep their fractions (`exact`).
        SDL_Rect drawnDst{0, 0, 0, 0};
        SDL_Rect drawnSrc{0, 0, 0, 0};
        bool exact = true;

        // How to draw it this frame; not part of what it looks like (a
        // layer's `version` stands for its pixels).
        const engine::Picture* pixels = nullptr;
        std::shared_ptr<const Layer> layer;
        const Graphic* graphic = nullptr;
        SDL_Rect bounds{0, 0, 0, 0};  // every pixel it may touch
        // Stretched and effect copies sample differently when a clip cuts
        // them, so a redraw takes them in whole or not at all.
        bool drawnWhole = false;

        static bool Same(const ScreenRect& a, const ScreenRect& b) {
            return a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h;
        }
        static bool Same(const std::optional<ScreenRect>& a, const std::optional<ScreenRect>& b) {
            return a.has_value() == b.has_value() && (!a || Same(*a, *b));
        }
        static bool Same(const std::optional<SDL_Rect>& a, const std::optional<SDL_Rect>& b) {
            return a.has_value() == b.has_value() &&
                   (!a || (a->x == b->x && a->y == b->y && a->w == b->w && a->h == b->h));
        }
        static bool Same(const SDL_Rect& a, const SDL_Rect& b) {
            return a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h;
        }
        bool LooksLike(const Command& o) const {
            const bool place = exact || o.exact
                                   ? exact == o.exact && Same(dst, o.dst) && Same(src, o.src)
                                   : Same(drawnDst, o.drawnDst) && Same(drawnSrc, o.drawnSrc);
            return kind == o.kind && place && version == o.version && pixelsW == o.pixelsW &&
                   pixelsH == o.pixelsH && tint == o.tint && rotation == o.rotation &&
                   style == o.style && Same(clip, o.clip) && beamFrom == o.beamFrom &&
                   beamTo == o.beamTo && key == o.key && layout == o.layout &&
                   material == o.material;
        }
    };

    // The descendants of a mask drawn into a layer of their own, cut by the
    // mask's picture: premultiplied, so that blending it over the frame
    // gives what the masked calls would have drawn there.
    struct Layer {
        std::vector<Command> content;
        std::vector<Command> shape;   // the mask's picture, opaque white
        SDL_Rect area{0, 0, 0, 0};    // screen pixels the mask may let through
        std::vector<uint8_t> pixels;  // RGBA of `area`, alpha premultiplied
        uint64_t version = 0;
    };

    static bool SameCalls(const std::vector<Command>& a, const std::vector<Command>& b) {
        if (a.size() != b.size()) {
            return false;
        }
        for (size_t i = 0; i < a.size(); ++i) {
            if (!a[i].LooksLike(b[i])) {
                return false;
            }
        }
        return true;
    }

    static SDL_Rect Bounding(float x0, float y0, float x1, float y1) {
        // A pixel of margin beyond SDL's rounding of float rectangles.
        constexpr int kMargin = 2;
        const int left = static_cast<int>(std::floor(x0)) - kMargin;
        const int top = static_cast<int>(std::floor(y0)) - kMargin;
        return {left, top, static_cast<int>(std::ceil(x1)) + kMargin - left,
                static_cast<int>(std::ceil(y1)) + kMargin - top};
    }

    SDL_Rect Screen() const { return {0, 0, width, height}; }

    static SDL_Rect Intersect(const SDL_Rect& a, const SDL_Rect& b) {
        SDL_Rect both;
        if (!SDL_IntersectRect(&a, &b, &both)) {
            return {0, 0, 0, 0};
        }
        return both;
    }

    static SDL_Rect Union(const SDL_Rect& a, const SDL_Rect& b) {
        if (SDL_RectEmpty(&a)) {
            return b;
        }
        if (SDL_RectEmpty(&b)) {
            return a;
        }
        SDL_Rect both;
        SDL_UnionRect(&a, &b, &both);
        return both;
    }

    static int64_t Area(const SDL_Rect& r) { return static_cast<int64_t>(r.w) * r.h; }

    // Where a texture drawn as DrawTexture draws it may touch, and whether a
    // clip may cut it without changing the pixels it leaves.
    void PlaceTexture(Command& c, int tw, int th) {
        const ScreenRect& d = c.dst;
        const Material* material = c.material ? &*c.material : nullptr;
        if (material && material->HasVector("_TargetPos")) {
            std::tie(c.beamFrom, c.beamTo) = BeamEnds(d, *material, c.graphic);
            c.bounds = Screen();
            c.drawnWhole = true;
            return;
        }
        if (c.rotation == 0) {
            c.bounds = Bounding(d.x, d.y, d.x + d.w, d.y + d.h);
        } else {
            float x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
            for (const Vec2 corner : {Vec2{d.x, d.y}, Vec2{d.x + d.w, d.y}, Vec2{d.x, d.y + d.h},
                                      Vec2{d.x + d.w, d.y + d.h}}) {
                const Vec2 p = RotateOnScreen(corner, d.Centre(), c.rotation);
                x0 = std::min(x0, p.x);
                y0 = std::min(y0, p.y);
                x1 = std::max(x1, p.x);
                y1 = std::max(y1, p.y);
            }
            c.bounds = Bounding(x0, y0, x1, y1);
        }
        const SDL_Rect s = SourceRect(
            c.src ? *c.src : ScreenRect{0, 0, static_cast<float>(tw), static_cast<float>(th)});
        const bool sameSize = s.x >= 0 && s.y >= 0 && s.x + s.w <= tw && s.y + s.h <= th &&
                              s.w == static_cast<int>(d.w) && s.h == static_cast<int>(d.h);
        c.drawnWhole = material || c.rotation != 0 || !sameSize;
        c.exact = material || c.rotation != 0;
        c.drawnSrc = s;
        c.drawnDst = Truncated(d);
    }

    // As the software renderer takes a float rectangle.
    static SDL_Rect Truncated(const ScreenRect& r) {
        return {static_cast<int>(r.x), static_cast<int>(r.y), static_cast<int>(r.w),
                static_cast<int>(r.h)};
    }

    // Takes a frame's drawing calls down without drawing them.
    struct Recorder : RenderContext {
        Impl& impl;
        std::vector<Command>* out;
        std::vector<SDL_Rect> clips;
        const Graphic* graphic = nullptr;

        Recorder(Impl& i, std::vector<Command>& commands) : impl(i), out(&commands) {}

        float Scale() const override { return impl.Scale(); }
        std::optional<Vec2> PictureSize(std::string_view path) override {
            return impl.PictureSize(path);
        }
        Command& Add(Command::Kind kind, const ScreenRect& dst, Color tint) {
            Command& c = out->emplace_back();
            c.kind = kind;
            c.dst = dst;
            c.tint = tint;
            c.graphic = graphic;
            if (!clips.empty()) {
                c.clip = clips.back();
            }
            return c;
        }
        void Finish(Command& c) {
            c.bounds = Intersect(c.bounds, c.clip ? *c.clip : impl.Screen());
        }
        void DrawPicture(std::string_view path, const ScreenRect& dst, Color tint, float rotation,
                         const Material* material, const ScreenRect* src) override {
            const auto from = impl.ResolvePicture(path, dst, rotation, material, src);
            if (!from) {
                return;
            }
            Command& c = Add(Command::Kind::Picture, dst, tint);
            c.key = path;
            c.rotation = rotation;
            if (material) {
                c.material = *material;
            }
            if (src) {
                c.src = *src;
            }
            // A ready-scaled copy is drawn plain, which the command's
            // settings say already (no turn, part or material).
            impl.PlaceTexture(c, from->w, from->h);
            Finish(c);
        }
        void DrawPixels(const engine::Picture& pixels, uint64_t version, const ScreenRect& dst,
                        Color tint, float rotation, const Material* material,
                        const ScreenRect* src) override {
            if (!impl.PixelsTexture(pixels, version)) {
                return;
            }
            Command& c = Add(Command::Kind::Pixels, dst, tint);
            c.version = version;
            c.pixels = &pixels;
            c.pixelsW = pixels.width;
            c.pixelsH = pixels.height;
            c.rotation = rotation;
            if (material) {
                c.material = *material;
            }
            if (src) {
                c.src = *src;
            }
            impl.PlaceTexture(c, pixels.width, pixels.height);
            Finish(c);
        }
        void FillRect(const ScreenRect& rect, Color color) override {
            Command& c = Add(Command::Kind::Fill, rect, color);
            c.bounds = Bounding(rect.x, rect.y, rect.x + rect.w, rect.y + rect.h);
            c.exact = false;
            c.drawnDst = Truncated(rect);
            Finish(c);
        }
        void DrawText(const std::string& text, const TextStyle& style, const ScreenRect& box,
                      Color color, std::string_view layout) override {
            if (text.empty() || color.a <= 0) {
                return;
            }
            ScreenRect dst;
            if (!impl.PlaceText(text, layout, style, box, dst)) {
                return;
            }
            Command& c = Add(Command::Kind::Text, box, color);
            c.key = text;
            c.layout = layout;
            c.style = style;
            c.bounds = Bounding(dst.x, dst.y, dst.x + dst.w, dst.y + dst.h);
            // Where it lands, and the wrap width that shapes its lines.
            c.exact = false;
            c.drawnDst = Truncated(dst);
            c.drawnSrc = {style.wrap ? std::max(1, static_cast<int>(box.w)) : 0, 0, 0, 0};
            Finish(c);
        }
        void PushClip(const ScreenRect& rect) override { clips.push_back(Narrowed(clips, rect)); }
        void PopClip() override {
            if (!clips.empty()) {
                clips.pop_back();
            }
        }
    };

    // The last frame's drawing calls; empty with `wholeNext` when the
    // frame buffer no longer holds them.
    std::vector<Command> drawn;
    bool wholeNext = true;
    // The rectangles redrawn by the last Render.
    std::vector<SDL_Rect> damage;
    // Redrawn since the window and the read-back copy were last brought up to date.
    std::vector<SDL_Rect> unpresented;
    bool presentWhole = true;
    std::vector<SDL_Rect> unread;
    bool readWhole = true;

    // Composed layers by mask (and, for a mask whose descendants the
    // drawing order splits, by which of its runs), as the last frame left them.
    using LayerKey = std::pair<const Mask*, int>;
    std::map<LayerKey, std::shared_ptr<const Layer>> layers;
    uint64_t layerVersions = 0;
    // A frame-sized target that layers are composed in, one after another.
    TexturePtr scratch;

    // The calls of a frame; the descendants of masks go into layers, which
    // are composed here when they differ from the last frame's.
    std::vector<Command> Record(const GameObject* only) {
        std::vector<Command> commands;
        Recorder recorder(*this, commands);
        struct Open {
            const MaskScope* scope;
            std::vector<Command> content;
        };
        std::vector<Open> open;
        std::map<LayerKey, std::shared_ptr<const Layer>> kept;
        std::map<const Mask*, int> runs;
        std::vector<const MaskScope*> chain;
        auto sink = [&]() -> std::vector<Command>& {
            return open.empty() ? commands : open.back().content;
        };
        auto close = [&] {
            Open top = std::move(open.back());
            open.pop_back();
            const LayerKey key{top.scope->mask, runs[top.scope->mask]++};
            if (auto layer = FinishLayer(*top.scope, std::move(top.content), key)) {
                kept[key] = layer;
                Command& c = sink().emplace_back();
                c.kind = Command::Kind::Layer;
                c.dst = {static_cast<float>(layer->area.x), static_cast<float>(layer->area.y),
                         static_cast<float>(layer->area.w), static_cast<float>(layer->area.h)};
                c.version = layer->version;
                c.bounds = layer->area;
                c.exact = false;
                c.drawnDst = layer->area;
                c.layer = std::move(layer);
            }
        };
        // Kept to the end: the open layers point into it.
        const std::vector<DrawItem> items = CollectDrawOrder();
        for (const DrawItem& item : items) {
            auto* graphic = dynamic_cast<Graphic*>(item.component);
            if (!graphic || item.alpha <= 0 || (only && !Within(graphic->gameObject(), *only))) {
                continue;
            }
            auto rect = ScreenRectOf(graphic->gameObject());
            if (!rect) {
                continue;
            }
            // The masks this call shows through, outermost first; the
            // layers open now that are not among them are done.
            chain.clear();
            for (const MaskScope* m = item.mask.get(); m; m = m->outer.get()) {
                chain.insert(chain.begin(), m);
            }
            size_t shared = 0;
            while (shared < open.size() && shared < chain.size() &&
                   open[shared].scope == chain[shared]) {
                ++shared;
            }
            while (open.size() > shared) {
                close();
            }
            for (size_t i = shared; i < chain.size(); ++i) {
                open.push_back({chain[i], {}});
            }
            recorder.out = &sink();
            if (item.clip) {
                recorder.PushClip(*item.clip);
            }
            recorder.graphic = graphic;
            graphic->Draw(recorder, *rect, item.alpha);
            recorder.graphic = nullptr;
            if (item.clip) {
                recorder.PopClip();
            }
        }
        while (!open.empty()) {
            close();
        }
        // A view drawn apart leaves the layers of the rest for the next frame.
        if (only) {
            kept.merge(layers);
        }
        layers = std::move(kept);
        return commands;
    }

    // The layer of one mask's run of calls: the last frame's when nothing
    // in it changed, else composed anew; none when nothing would show.
    std::shared_ptr<const Layer> FinishLayer(const MaskScope& scope, std::vector<Command> content,
                                             const LayerKey& key) {
        Image* image = scope.image;
        auto rect = ScreenRectOf(image->gameObject());
        if (content.empty() || !rect) {
            return nullptr;
        }
        // The picture as the Image lays it out, whatever colour it is drawn in.
        std::vector<Command> shape;
        Recorder recorder(*this, shape);
        if (scope.clip) {
            recorder.PushClip(*scope.clip);
        }
        recorder.graphic = image;
        const Color colour = image->color;
        image->color = Color::White();
        image->Draw(recorder, *rect, 1);
        image->color = colour;
        SDL_Rect area{0, 0, 0, 0};
        for (const Command& c : shape) {
            area = Union(area, c.bounds);
        }
        if (SDL_RectEmpty(&area)) {
            return nullptr;
        }
        if (auto it = layers.find(key); it != layers.end()) {
            const Layer& last = *it->second;
            if (SDL_RectEquals(&last.area, &area) && SameCalls(last.content, content) &&
                SameCalls(last.shape, shape)) {
                return it->second;
            }
        }
        auto layer = std::make_shared<Layer>();
        layer->content = std::move(content);
        layer->shape = std::move(shape);
        layer->area = area;
        layer->version = ++layerVersions;
        Compose(*layer);
        return layer;
    }

    // Clears `area` of the scratch target and draws the calls into it.
    void DrawInScratch(const SDL_Rect& area, const std::vector<Command>& calls,
                       std::vector<uint8_t>& pixels) {
        SDL_RenderSetClipRect(renderer.get(), &area);
        SDL_SetRenderDrawBlendMode(renderer.get(), SDL_BLENDMODE_NONE);
        SDL_SetRenderDrawColor(renderer.get(), 0, 0, 0, 0);
        SDL_RenderFillRect(renderer.get(), &area);
        const int pitch = area.w * 4;
        bool read = false;
        for (const Command& c : calls) {
            const SDL_Rect clip = c.clip ? Intersect(*c.clip, area) : area;
            if (SDL_RectEmpty(&clip) || !SDL_HasIntersection(&c.bounds, &clip)) {
                continue;
            }
            if (c.kind == Command::Kind::Layer) {
                // A mask inside a mask: its layer goes over what is drawn so
                // far, which only the CPU can blend premultiplied.
                SDL_RenderReadPixels(renderer.get(), &area, SDL_PIXELFORMAT_RGBA32, pixels.data(),
                                     pitch);
                BlendLayer(*c.layer, clip, pixels.data(), pitch, area.x, area.y);
                SDL_UpdateTexture(scratch.get(), &area, pixels.data(), pitch);
                read = true;
                continue;
            }
            SDL_RenderSetClipRect(renderer.get(), &clip);
            Execute(c);
            read = false;
        }
        if (!read) {
            SDL_RenderReadPixels(renderer.get(), &area, SDL_PIXELFORMAT_RGBA32, pixels.data(),
                                 pitch);
        }
    }

    // Draws the layer's calls over transparent pixels (which leaves them
    // premultiplied) and scales every channel by the mask's alpha.
    void Compose(Layer& layer) {
        const SDL_Rect& area = layer.area;
        const size_t size = static_cast<size_t>(area.w) * area.h * 4;
        if (!scratch) {
            scratch.reset(SDL_CreateTexture(renderer.get(), SDL_PIXELFORMAT_RGBA32,
                                            SDL_TEXTUREACCESS_TARGET, width, height));
        }
        if (!scratch || SDL_SetRenderTarget(renderer.get(), scratch.get()) != 0) {
            Log::Warning(kTag, std::string("cannot compose a mask: ") + SDL_GetError());
            scratch.reset();
            return;
        }
        layer.pixels.resize(size);
        std::vector<uint8_t> shape(size);
        DrawInScratch(area, layer.content, layer.pixels);
        DrawInScratch(area, layer.shape, shape);
        SDL_SetRenderTarget(renderer.get(), nullptr);
        for (size_t i = 0; i < size; i += 4) {
            const uint32_t m = shape[i + 3];
            for (size_t k = 0; k < 4; ++k) {
                layer.pixels[i + k] = static_cast<uint8_t>((layer.pixels[i + k] * m + 127) / 255);
            }
        }
    }

    // A composed layer over RGBA pixels (at `x0`, `y0` of the screen, rows
    // `pitch` bytes apart), within `clip`: the layer's colour plus what it
    // leaves of the pixels below, with the software renderer's rounding so
    // that an opaque layer gives exactly the calls it holds.
    static void BlendLayer(const Layer& layer, const SDL_Rect& clip, uint8_t* pixels, int pitch,
                           int x0, int y0) {
        const SDL_Rect r = Intersect(layer.area, clip);
        if (SDL_RectEmpty(&r) || layer.pixels.empty()) {
            return;
        }
        for (int y = r.y; y < r.y + r.h; ++y) {
            const uint8_t* from =
                layer.pixels.data() +
                (static_cast<size_t>(y - layer.area.y) * layer.area.w + (r.x - layer.area.x)) * 4;
            uint8_t* to = pixels + static_cast<ptrdiff_t>(y - y0) * pitch +
                          static_cast<ptrdiff_t>(r.x - x0) * 4;
            for (int x = 0; x < r.w; ++x, from += 4, to += 4) {
                const uint32_t keep = 255u - from[3];
                if (keep == 255) {
                    // Nothing of the layer here, unless something was added
                    // without alpha (a glow).
                    if ((from[0] | from[1] | from[2]) == 0) {
                        continue;
                    }
                }
                for (int k = 0; k < 4; ++k) {
                    to[k] = static_cast<uint8_t>(std::min(255u, from[k] + keep * to[k] / 255));
                }
            }
        }
    }

    // The pixels that differ between two frames' calls. The calls are
    // matched in order, each unchanged one of the last frame to one of this
    // frame; where no call matches (it changed, appeared or went away) its
    // rectangle, before and after, is redrawn. Any pixel outside those is
    // touched by the same calls in the same order, so it stays as it was.
    static std::vector<SDL_Rect> Changes(const std::vector<Command>& before,
                                         const std::vector<Command>& after,
                                         const SDL_Rect& screen) {
        // How far ahead a call that came or went is looked past, for the
        // rest to line up again (particles dying, a line shown).
        constexpr size_t kLookAhead = 64;
        // Past this many, the whole frame is redrawn anyway.
        constexpr size_t kMostChanges = 512;
        std::vector<SDL_Rect> rects;
        auto cover = [&](const Command& c) {
            if (!SDL_RectEmpty(&c.bounds)) {
                rects.push_back(c.bounds);
            }
        };
        size_t i = 0;
        size_t j = 0;
        while (i < before.size() && j < after.size()) {
            if (after[j].LooksLike(before[i])) {
                ++i;
                ++j;
                continue;
            }
            // The fewest calls to skip on one side for the two to meet again.
            size_t gone = 0;
            size_t come = 0;
            for (size_t k = 1; k <= kLookAhead && !gone && !come; ++k) {
                if (i + k < before.size() && after[j].LooksLike(before[i + k])) {
                    gone = k;
                } else if (j + k < after.size() && after[j + k].LooksLike(before[i])) {
                    come = k;
                }
            }
            if (gone) {
                for (; gone > 0; --gone) {
                    cover(before[i++]);
                }
            } else if (come) {
                for (; come > 0; --come) {
                    cover(after[j++]);
                }
            } else {
                cover(before[i++]);
                cover(after[j++]);
            }
            if (rects.size() > kMostChanges) {
                return {screen};
            }
        }
        for (; i < before.size(); ++i) {
            cover(before[i]);
        }
        for (; j < after.size(); ++j) {
            cover(after[j]);
        }
        return rects;
    }

    // Few rectangles that hold the given ones: overlapping ones, and ones
    // whose union wastes little, become one.
    static std::vector<SDL_Rect> Merge(std::vector<SDL_Rect> rects) {
        constexpr size_t kMost = 8;
        bool merged = true;
        while (merged) {
            merged = false;
            for (size_t i = 0; i < rects.size() && !merged; ++i) {
                for (size_t j = i + 1; j < rects.size() && !merged; ++j) {
                    const SDL_Rect both = Union(rects[i], rects[j]);
                    if (SDL_HasIntersection(&rects[i], &rects[j]) ||
                        Area(both) <= (Area(rects[i]) + Area(rects[j])) * 5 / 4 ||
                        rects.size() > kMost) {
                        rects[i] = both;
                        rects.erase(rects.begin() + static_cast<std::ptrdiff_t>(j));
                        merged = true;
                    }
                }
            }
        }
        return rects;
    }

    // Grows a rectangle until every call that must be drawn whole lies
    // either inside it or outside it.
    SDL_Rect Settle(SDL_Rect rect, const std::vector<Command>& commands) const {
        bool grown = true;
        while (grown) {
            grown = false;
            for (const Command& c : commands) {
                if (c.drawnWhole && SDL_HasIntersection(&c.bounds, &rect)) {
                    const SDL_Rect both = Union(rect, c.bounds);
                    if (!SDL_RectEquals(&both, &rect)) {
                        rect = both;
                        grown = true;
                    }
                }
            }
        }
        return Intersect(rect, Screen());
    }

    void Execute(const Command& c) {
        drawing = c.graphic;
        const Material* material = c.material ? &*c.material : nullptr;
        const ScreenRect* src = c.src ? &*c.src : nullptr;
        switch (c.kind) {
            case Command::Kind::Picture:
                DrawPicture(c.key, c.dst, c.tint, c.rotation, material, src);
                break;
            case Command::Kind::Pixels:
                DrawPixels(*c.pixels, c.version, c.dst, c.tint, c.rotation, material, src);
                break;
            case Command::Kind::Fill:
                FillRect(c.dst, c.tint);
                break;
            case Command::Kind::Text:
                DrawText(c.key, c.style, c.dst, c.tint, c.layout);
                break;
            case Command::Kind::Layer: {
                // Drawn over the frame buffer straight, once what SDL has
                // queued is in it.
                SDL_Rect clip;
                SDL_RenderGetClipRect(renderer.get(), &clip);
                if (SDL_RectEmpty(&clip)) {
                    clip = Screen();
                }
                SDL_RenderFlush(renderer.get());
                SDL_LockSurface(target.get());
                BlendLayer(*c.layer, clip, static_cast<uint8_t*>(target->pixels), target->pitch, 0,
                           0);
                SDL_UnlockSurface(target.get());
                ++drawCount;
                break;
            }
        }
        drawing = nullptr;
    }

    // Draws the background and every call that reaches into `area`, inside it.
    void Redraw(const SDL_Rect& area, const std::vector<Command>& commands) {
        SDL_SetRenderDrawBlendMode(renderer.get(), SDL_BLENDMODE_NONE);
        SDL_SetRenderDrawColor(renderer.get(), Color::ToByte(kBackground.r),
                               Color::ToByte(kBackground.g), Color::ToByte(kBackground.b), 255);
        if (Area(area) == Area(Screen())) {
            SDL_RenderSetClipRect(renderer.get(), nullptr);
            SDL_RenderClear(renderer.get());
        } else {
            SDL_RenderSetClipRect(renderer.get(), &area);
            SDL_RenderFillRect(renderer.get(), &area);
        }
        ++drawCount;
        for (const Command& c : commands) {
            if (!SDL_HasIntersection(&c.bounds, &area)) {
                continue;
            }
            const SDL_Rect clip = c.clip ? Intersect(*c.clip, area) : area;
            if (SDL_RectEmpty(&clip)) {
                continue;
            }
            SDL_RenderSetClipRect(renderer.get(), &clip);
            Execute(c);
        }
    }

    void Render(const GameObject* only = nullptr) {
        ++drawCount;
        const uint64_t frameStart = drawCount;
        std::vector<Command> commands = Record(only);
        std::vector<SDL_Rect> rects;
        if (wholeNext || only) {
            rects.push_back(Screen());
        } else {
            rects = Merge(Changes(drawn, commands, Screen()));
            // Joining rectangles may cut into a call that must be drawn
            // whole again; they only grow, so this ends.
            for (bool grown = true; grown;) {
                grown = false;
                for (SDL_Rect& r : rects) {
                    const SDL_Rect settled = Settle(r, commands);
                    grown = grown || !SDL_RectEquals(&settled, &r);
                    r = settled;
                }
                if (grown) {
                    rects = Merge(std::move(rects));
                }
            }
            int64_t area = 0;
            for (const SDL_Rect& r : rects) {
                area += Area(r);
            }
            // Past about half the screen, one pass over the whole is cheaper
            // than many calls cut to pieces.
            if (area * 2 > Area(Screen())) {
                rects = {Screen()};
            }
        }
        for (const SDL_Rect& r : rects) {
            Redraw(r, commands);
        }
        clips.clear();
        SDL_RenderSetClipRect(renderer.get(), nullptr);
        SDL_RenderFlush(renderer.get());
        damage = rects;
        const bool whole = rects.size() == 1 && Area(rects[0]) == Area(Screen());
        presentWhole = presentWhole || whole;
        readWhole = readWhole || whole;
        // Past a few dozen pieces, one copy of the whole is as cheap.
        constexpr size_t kMostPieces = 64;
        if (window) {
            unpresented.insert(unpresented.end(), rects.begin(), rects.end());
            presentWhole = presentWhole || unpresented.size() > kMostPieces;
        }
        unread.insert(unread.end(), rects.begin(), rects.end());
        if (unread.size() > kMostPieces) {
            readWhole = true;
            unread.clear();
        }
        if (only) {
            // The buffer holds part of a frame; the next one is drawn whole.
            drawn.clear();
            wholeNext = true;
        } else {
            drawn = std::move(commands);
            wholeNext = false;
        }
        // Drop textures of pixels and texts that are no longer drawn.
        std::erase_if(pixels, [&](const auto& e) { return e.second.lastFrame < frameStart; });
        if (scaled.size() > 256) {
            std::erase_if(scaled, [&](const auto& e) { return e.second.lastFrame < frameStart; });
        }
        if (texts.size() > 256) {
            std::erase_if(texts, [&](const auto& e) {
                return e.second.lastFrame + kTextCacheFrames < frameStart;
            });
        }
        frameRenderedAt = Engine::Get().FrameCount();
    }

    static bool Within(const GameObject& object, const GameObject& root) {
        for (const GameObject* o = &object; o; o = o->Parent()) {
            if (o == &root) {
                return true;
            }
        }
        return false;
    }

    // Copies the frame buffer out, only what was redrawn since the last
    // read; only done when someone reads the frame.
    const engine::Picture& ReadBack() {
        if (readWhole || frame.width != width || frame.height != height) {
            frame = PictureFromSurface(target.get());
            // The frame is opaque; blending rounds some alphas to 254, which
            // a window (having no alpha) would not show.
            for (size_t i = 3; i < frame.rgba.size(); i += 4) {
                frame.rgba[i] = 255;
            }
        } else {
            SDL_LockSurface(target.get());
            for (const SDL_Rect& r : unread) {
                for (int y = r.y; y < r.y + r.h; ++y) {
                    const auto* from = static_cast<const uint8_t*>(target->pixels) +
                                       static_cast<size_t>(y) * target->pitch +
                                       static_cast<size_t>(r.x) * 4;
                    uint8_t* to = frame.rgba.data() + (static_cast<size_t>(y) * width + r.x) * 4;
                    std::memcpy(to, from, static_cast<size_t>(r.w) * 4);
                    for (int x = 0; x < r.w; ++x) {
                        to[x * 4 + 3] = 255;
                    }
                }
            }
            SDL_UnlockSurface(target.get());
        }
        readWhole = false;
        unread.clear();
        return frame;
    }

    // Window mode: brings the window up to date with what was redrawn.
    void Present() {
        SDL_Surface* surface = SDL_GetWindowSurface(window.get());
        if (!surface) {
            return;
        }
        // A resized window has a new surface: it is filled whole, bars too.
        const bool fresh = presentWhole || surface != presentedTo;
        presentWhole = false;
        presentedTo = surface;
        if (surface->w != width || surface->h != height) {
            PresentScaled(surface, fresh);
            return;
        }
        // The scaled path's copy misses what is shown unscaled meanwhile.
        stageWhole = true;
        if (fresh) {
            unpresented = {Screen()};
        }
        if (unpresented.empty()) {
            return;
        }
        SDL_SetSurfaceBlendMode(target.get(), SDL_BLENDMODE_NONE);
        for (SDL_Rect r : unpresented) {
            SDL_Rect to = r;
            SDL_BlitSurface(target.get(), &r, surface, &to);
        }
        SDL_UpdateWindowSurfaceRects(window.get(), unpresented.data(),
                                     static_cast<int>(unpresented.size()));
        unpresented.clear();
    }

    // The frame in the window's own pixel format, kept up to date piece by
    // piece: the smooth scaler takes only surfaces of one format.
    SurfacePtr stage;
    bool stageWhole = true;

    void PresentScaled(SDL_Surface* surface, bool fresh) {
        if (!fresh && unpresented.empty()) {
            return;
        }
        const ScreenRect fit = LetterboxIn(width, height, surface->w, surface->h);
        SDL_Rect picture{static_cast<int>(fit.x), static_cast<int>(fit.y), static_cast<int>(fit.w),
                         static_cast<int>(fit.h)};
        if (fresh) {
            SDL_FillRect(surface, nullptr, SDL_MapRGB(surface->format, 0, 0, 0));
        }
        SDL_SetSurfaceBlendMode(target.get(), SDL_BLENDMODE_NONE);
        if (surface->format->BytesPerPixel == 4) {
            if (!stage || stage->format->format != surface->format->format) {
                stage.reset(
                    SDL_CreateRGBSurfaceWithFormat(0, width, height, 32, surface->format->format));
                stageWhole = true;
            }
        } else {
            stage.reset();
        }
        if (stage) {
            if (stageWhole) {
                SDL_BlitSurface(target.get(), nullptr, stage.get(), nullptr);
                stageWhole = false;
            } else {
                for (SDL_Rect r : unpresented) {
                    SDL_Rect to = r;
                    SDL_BlitSurface(target.get(), &r, stage.get(), &to);
                }
            }
            SDL_SoftStretchLinear(stage.get(), nullptr, surface, &picture);
        } else {
            SDL_BlitScaled(target.get(), nullptr, surface, &picture);
        }
        unpresented.clear();
        if (fresh) {
            SDL_UpdateWindowSurface(window.get());
        } else {
            SDL_UpdateWindowSurfaceRects(window.get(), &picture, 1);
        }
    }

    PixelSize WindowSize() const {
        int w = 0;
        int h = 0;
        if (window) {
            SDL_GetWindowSize(window.get(), &w, &h);
        }
        return {w, h};
    }
};

PixelSize FitWindow(PixelSize shape, PixelSize usable) {
    if (shape.width <= 0 || shape.height <= 0) {
        return {};
    }
    const int roomW = std::max(1, usable.width - kDecorationAllowance.width);
    const int roomH = std::max(1, usable.height - kDecorationAllowance.height);
    const int g = std::gcd(shape.width, shape.height);
    const int unitW = shape.width / g;
    const int unitH = shape.height / g;
    const int units = std::min({roomW / unitW, roomH / unitH, g});
    if (units >= 1) {
        return {unitW * units, unitH * units};
    }
    // Proportions with no small whole step (541 x 960): as near as pixels go.
    const double scale = std::min(
        {1.0, static_cast<double>(roomW) / shape.width, static_cast<double>(roomH) / shape.height});
    return {std::max(1, static_cast<int>(shape.width * scale)),
            std::max(1, static_cast<int>(shape.height * scale))};
}

ErrorOr<ScreenRect> UsableDisplayArea() {
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        return Error{std::string("no display: ") + SDL_GetError()};
    }
    SDL_Rect r;
    const int failed = SDL_GetDisplayUsableBounds(0, &r);
    const std::string reason = failed ? SDL_GetError() : "";
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    if (failed) {
        return Error{"no usable display area: " + reason};
    }
    return ScreenRect{static_cast<float>(r.x), static_cast<float>(r.y), static_cast<float>(r.w),
                      static_cast<float>(r.h)};
}

namespace {
std::unique_ptr<Graphics>& Slot() {
    static std::unique_ptr<Graphics> slot;
    return slot;
}
}  // namespace

Graphics::Graphics(std::unique_ptr<Impl> impl) : _impl(std::move(impl)) {}
Graphics::~Graphics() = default;

ErrorOr<void> Graphics::Start(DisplayMode mode, const std::string& title) {
    Stop();
    auto impl = std::make_unique<Impl>();
    Engine& engine = Engine::Get();
    impl->mode = mode;
    impl->width = engine.ScreenWidth();
    impl->height = engine.ScreenHeight();
    if (mode == DisplayMode::Window) {
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
            return Error{std::string("no display: ") + SDL_GetError()};
        }
        impl->videoStarted = true;
        // The frame is drawn in software already: the window's own pixel
        // buffer (shared memory on X11) takes changed rectangles for a copy,
        // where SDL's default GL texture path would re-upload and composite
        // the whole frame on every change (measured in bench/window_path_bench).
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
        // As large as the display allows, up to the screen's own size: a
        // screen taller than the display is shown smaller, never cut off.
        PixelSize size{impl->width, impl->height};
        int x = SDL_WINDOWPOS_CENTERED;
        int y = SDL_WINDOWPOS_CENTERED;
        SDL_Rect usable;
        if (SDL_GetDisplayUsableBounds(0, &usable) == 0) {
            size = FitWindow(size, {usable.w, usable.h});
            x = usable.x + (usable.w - size.width) / 2;
            y = usable.y + (usable.h - size.height) / 2;
        }
        impl->window.reset(SDL_CreateWindow(title.c_str(), x, y, size.width, size.height,
                                            SDL_WINDOW_SHOWN | SDL_WINDOW_RESIZABLE));
        if (!impl->window) {
            return Error{std::string("cannot open a window: ") + SDL_GetError()};
        }
        SDL_SetWindowMinimumSize(impl->window.get(), kSmallestWindow.width, kSmallestWindow.height);
    }
    impl->target.reset(
        SDL_CreateRGBSurfaceWithFormat(0, impl->width, impl->height, 32, SDL_PIXELFORMAT_RGBA32));
    if (!impl->target) {
        return Error{std::string("cannot make the frame buffer: ") + SDL_GetError()};
    }
    impl->renderer.reset(SDL_CreateSoftwareRenderer(impl->target.get()));
    if (!impl->renderer) {
        return Error{std::string("cannot make the renderer: ") + SDL_GetError()};
    }
    Slot().reset(new Graphics(std::move(impl)));
    return {};
}

Graphics* Graphics::Get() {
    return Slot().get();
}

Graphics* Graphics::Ensure() {
    if (!Slot()) {
        if (auto started = Start(DisplayMode::Offscreen); !started) {
            Log::Error(kTag, started.error().message);
        }
    }
    return Slot().get();
}

Picture Graphics::RenderView(const GameObject& root) {
    _impl->Render(&root);
    Picture view = _impl->ReadBack();
    // The buffer holds a partial picture now; the next read draws it whole.
    _impl->frameRenderedAt = UINT64_MAX;
    return view;
}

void Graphics::Stop() {
    Slot().reset();
}

DisplayMode Graphics::Mode() const {
    return _impl->mode;
}
int Graphics::Width() const {
    return _impl->width;
}
int Graphics::Height() const {
    return _impl->height;
}

void Graphics::Render() {
    _impl->Render();
}

std::vector<ScreenRect> Graphics::LastRedrawn() const {
    std::vector<ScreenRect> rects;
    for (const SDL_Rect& r : _impl->damage) {
        rects.push_back({static_cast<float>(r.x), static_cast<float>(r.y), static_cast<float>(r.w),
                         static_cast<float>(r.h)});
    }
    return rects;
}

void Graphics::RedrawWhole() {
    _impl->wholeNext = true;
}

uint64_t Graphics::MaskLayersComposed() const {
    return _impl->layerVersions;
}

const Picture& Graphics::Frame() {
    if (_impl->frameRenderedAt != Engine::Get().FrameCount()) {
        _impl->Render();
    }
    return _impl->ReadBack();
}

Picture Graphics::ReadArea(int x, int y, int width, int height) {
    if (_impl->frameRenderedAt != Engine::Get().FrameCount()) {
        _impl->Render();
    }
    Picture area;
    const int left = std::clamp(x, 0, _impl->width);
    const int top = std::clamp(y, 0, _impl->height);
    const int right = std::clamp(x + std::max(width, 0), 0, _impl->width);
    const int bottom = std::clamp(y + std::max(height, 0), 0, _impl->height);
    if (right <= left || bottom <= top) {
        return area;
    }
    SDL_Surface* surface = _impl->target.get();
    const SDL_Rect rect{left, top, right - left, bottom - top};
    SurfacePtr part(SDL_CreateRGBSurfaceWithFormat(0, rect.w, rect.h, 32, SDL_PIXELFORMAT_RGBA32));
    if (!part) {
        return area;
    }
    SDL_SetSurfaceBlendMode(surface, SDL_BLENDMODE_NONE);
    SDL_BlitSurface(surface, &rect, part.get(), nullptr);
    area = PictureFromSurface(part.get());
    // Opaque, as the whole frame reads (see ReadBack).
    for (size_t i = 3; i < area.rgba.size(); i += 4) {
        area.rgba[i] = 255;
    }
    return area;
}

void Graphics::Present() {
    if (_impl->window) {
        _impl->Present();
    }
}

PixelSize Graphics::WindowSize() const {
    return _impl->WindowSize();
}

ScreenRect Graphics::PictureInWindow() const {
    const PixelSize size = WindowSize();
    return LetterboxIn(_impl->width, _impl->height, size.width, size.height);
}

void Graphics::ResizeWindow(PixelSize size) {
    if (_impl->window) {
        SDL_SetWindowSize(_impl->window.get(), size.width, size.height);
    }
}

void Graphics::RaiseWindow() {
    if (!_impl->window) {
        return;
    }
    if (SDL_GetWindowFlags(_impl->window.get()) & SDL_WINDOW_MINIMIZED) {
        SDL_RestoreWindow(_impl->window.get());
    }
    SDL_RaiseWindow(_impl->window.get());
}

ErrorOr<Picture> Graphics::ReadWindow() {
    if (!_impl->window) {
        return Error{"there is no window"};
    }
    SDL_Surface* surface = SDL_GetWindowSurface(_impl->window.get());
    if (!surface) {
        return Error{std::string("cannot read the window: ") + SDL_GetError()};
    }
    Picture picture = PictureFromSurface(surface);
    // A window surface has no alpha of its own; what shows is opaque.
    for (size_t i = 3; i < picture.rgba.size(); i += 4) {
        picture.rgba[i] = 255;
    }
    return picture;
}

void Graphics::SetKeyListener(std::function<void(int)> listener) {
    _impl->keyListener = std::move(listener);
}

void Graphics::DeliverKey(int key) {
    if (_impl->keyListener) {
        _impl->keyListener(key);
    }
}

// A field's keys are SDL's key codes, so the window's keys need no table.
static_assert(keys::Backspace == SDLK_BACKSPACE && keys::Return == SDLK_RETURN &&
              keys::Delete == SDLK_DELETE && keys::Left == SDLK_LEFT && keys::Right == SDLK_RIGHT &&
              keys::Home == SDLK_HOME && keys::End == SDLK_END);

void Graphics::PollEvents() {
    Engine& engine = Engine::Get();
    RunLog& runLog = RunLog::Instance();
    auto now = [&] { return static_cast<int64_t>(std::llround(engine.Time() * 1000.0)); };
    // Clicks arrive in window pixels; the screen may be shown scaled.
    const ScreenRect picture = PictureInWindow();
    const int screenW = _impl->width;
    const int screenH = _impl->height;
    auto pointer = [&](PointerAction action, Vec2 at) {
        OutsideEvent event;
        event.pointer = {action, at.x, at.y, now()};
        runLog.Deliver(event);
    };
    auto onScreen = [&](int x, int y) {
        return WindowToScreen({static_cast<float>(x), static_cast<float>(y)}, picture, screenW,
                              screenH);
    };
    auto nearest = [&](int x, int y) {
        return WindowToScreenClamped({static_cast<float>(x), static_cast<float>(y)}, picture,
                                     screenW, screenH);
    };
    // The input method's window opens only while a field is being typed in.
    InputField* field = InputField::Focused();
    const bool typing = field != nullptr;
    if (typing != (SDL_IsTextInputActive() == SDL_TRUE)) {
        if (typing) {
            SDL_StartTextInput();
        } else {
            SDL_StopTextInput();
        }
    }
    if (field != _impl->inputRectField) {
        _impl->inputRectField = field;
        // The input method shows its candidates beside the field, not
        // wherever the system puts them by default.
        if (auto rect = field ? ScreenRectOf(field->gameObject()) : std::nullopt) {
            const float sx = screenW > 0 ? picture.w / static_cast<float>(screenW) : 1;
            const float sy = screenH > 0 ? picture.h / static_cast<float>(screenH) : 1;
            SDL_Rect at{static_cast<int>(std::lround(picture.x + rect->x * sx)),
                        static_cast<int>(std::lround(picture.y + rect->y * sy)),
                        static_cast<int>(std::lround(rect->w * sx)),
                        static_cast<int>(std::lround(rect->h * sy))};
            SDL_SetTextInputRect(&at);
        }
    }
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        OutsideEvent event;
        switch (e.type) {
            case SDL_QUIT:
                event.kind = OutsideEvent::Kind::Quit;
                runLog.Deliver(event);
                break;
            case SDL_MOUSEBUTTONDOWN:
                // A press on the bars beside the picture taps nothing.
                if (e.button.button == SDL_BUTTON_LEFT) {
                    if (auto at = onScreen(e.button.x, e.button.y)) {
                        _impl->mouseDown = true;
                        pointer(PointerAction::Down, *at);
                    }
                }
                break;
            case SDL_MOUSEBUTTONUP:
                if (e.button.button == SDL_BUTTON_LEFT && _impl->mouseDown) {
                    _impl->mouseDown = false;
                    pointer(PointerAction::Up, nearest(e.button.x, e.button.y));
                }
                break;
            case SDL_MOUSEMOTION:
                if (_impl->mouseDown) {
                    pointer(PointerAction::Move, nearest(e.motion.x, e.motion.y));
                } else if (auto at = onScreen(e.motion.x, e.motion.y)) {
                    pointer(PointerAction::Move, *at);
                }
                break;
            case SDL_WINDOWEVENT:
                if (e.window.event == SDL_WINDOWEVENT_FOCUS_LOST ||
                    e.window.event == SDL_WINDOWEVENT_FOCUS_GAINED) {
                    event.kind = OutsideEvent::Kind::Focus;
                    event.focus = e.window.event == SDL_WINDOWEVENT_FOCUS_GAINED;
                    runLog.Deliver(event);
                } else if (e.window.event == SDL_WINDOWEVENT_EXPOSED ||
                           e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
                    _impl->presentWhole = true;
                }
                break;
            case SDL_TEXTINPUT:
                event.kind = OutsideEvent::Kind::Text;
                event.text = e.text.text;
                runLog.Deliver(event);
                break;
            case SDL_TEXTEDITING:
                event.kind = OutsideEvent::Kind::Composing;
                event.text = e.edit.text;
                runLog.Deliver(event);
                break;
            case SDL_KEYDOWN:
                // A held Backspace keeps deleting in a field.
                if (!e.key.repeat || InputField::Focused() != nullptr) {
                    event.kind = OutsideEvent::Kind::Key;
                    event.key = e.key.keysym.sym;
                    runLog.Deliver(event);
                }
                break;
            default:
                break;
        }
    }
}

namespace {
// An SDL stream that appends everything written to a string (SDL's memory
// streams have a fixed size).
SDL_RWops* StringWriter(std::string& bytes) {
    SDL_RWops* rw = SDL_AllocRW();
    if (!rw) {
        return nullptr;
    }
    rw->type = SDL_RWOPS_UNKNOWN;
    rw->hidden.unknown.data1 = &bytes;
    rw->size = [](SDL_RWops* ctx) -> Sint64 {
        return static_cast<Sint64>(static_cast<std::string*>(ctx->hidden.unknown.data1)->size());
    };
    rw->seek = [](SDL_RWops* ctx, Sint64, int) -> Sint64 {
        return static_cast<Sint64>(static_cast<std::string*>(ctx->hidden.unknown.data1)->size());
    };
    rw->read = [](SDL_RWops*, void*, size_t, size_t) -> size_t { return 0; };
    rw->write = [](SDL_RWops* ctx, const void* data, size_t size, size_t count) -> size_t {
        static_cast<std::string*>(ctx->hidden.unknown.data1)
            ->append(static_cast<const char*>(data), size * count);
        return count;
    };
    rw->close = [](SDL_RWops* ctx) -> int {
        SDL_FreeRW(ctx);
        return 0;
    };
    return rw;
}

enum class Format { Png, Jpeg };

ErrorOr<std::string> Encode(const Picture& picture, Format format, int quality) {
    auto surface = SurfaceFromPicture(picture);
    if (!surface || picture.width <= 0) {
        return Error{"cannot encode an empty picture"};
    }
    const auto& image = ImageLibrary();
    if (!image) {
        return Error{"cannot encode a picture: " + image.error().message};
    }
    std::string bytes;
    SDL_RWops* rw = StringWriter(bytes);
    if (!rw) {
        return Error{SDL_GetError()};
    }
    const int failed = format == Format::Png ? image->SavePNG_RW(surface.get(), rw, 1)
                                             : image->SaveJPG_RW(surface.get(), rw, 1, quality);
    if (failed != 0) {
        return Error{std::string("encoding failed: ") + SDL_GetError()};
    }
    return bytes;
}
}  // namespace

ErrorOr<std::string> Graphics::EncodePng(const Picture& picture) {
    return Encode(picture, Format::Png, 0);
}

ErrorOr<std::string> Graphics::EncodeJpeg(const Picture& picture, int quality) {
    return Encode(picture, Format::Jpeg, quality);
}

ErrorOr<void> Graphics::SaveScreenshot(const std::string& path) {
    Picture shot;
    if (_impl->mode == DisplayMode::Window) {
        _impl->Render();
        Present();
        auto read = ReadWindow();
        if (!read) {
            return read.error();
        }
        shot = std::move(read.value());
    } else {
        shot = Frame();
    }
    const bool jpeg = path.size() >= 4 && (path.ends_with(".jpg") || path.ends_with(".jpeg"));
    auto bytes = jpeg ? EncodeJpeg(shot) : EncodePng(shot);
    if (!bytes) {
        return bytes.error();
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.value().data(), static_cast<std::streamsize>(bytes.value().size()));
    if (!out) {
        return Error{"cannot write " + path};
    }
    return {};
}

}  // namespace engine
