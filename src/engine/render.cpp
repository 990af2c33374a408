#include "engine/render.h"

#include <SDL.h>
#include <SDL_image.h>
#include <SDL_ttf.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <unordered_map>
#include <vector>

#include "engine/engine.h"
#include "engine/fonts.h"
#include "engine/graphics.h"
#include "engine/log.h"
#include "engine/run_log.h"
#include "engine/ui.h"

namespace engine {

namespace {

constexpr std::string_view kTag = "Graphics";
const Color kBackground = Color::FromHex("#101018");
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
    bool frameStale = true;
    uint64_t drawCount = 0;
    std::vector<SDL_Rect> clips;
    // The graphic being drawn, for effects that need its place in the layout.
    const Graphic* drawing = nullptr;
    std::function<void(int)> keyListener;
    bool mouseDown = false;

    ~Impl() override {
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
            } else if (auto surface = SurfaceOver(*loaded.value())) {
                entry.texture.reset(SDL_CreateTextureFromSurface(renderer.get(), surface.get()));
                entry.w = loaded.value()->width;
                entry.h = loaded.value()->height;
                entry.pixels = std::move(loaded).release_value();
                SDL_SetTextureBlendMode(entry.texture.get(), SDL_BLENDMODE_BLEND);
            }
            it = pictures.emplace(std::move(key), std::move(entry)).first;
        }
        return it->second.texture ? &it->second : nullptr;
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
        SDL_Texture* t = sheet->texture.get();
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
        SDL_Texture* t = glow->texture.get();
        SDL_SetTextureColorMod(t, 255, 255, 255);
        SDL_SetTextureAlphaMod(t, Color::ToByte(tint.a));
        SDL_SetTextureBlendMode(t, SDL_BLENDMODE_ADD);
        Copy(t, SourceRect(part), ToSdl(piece), rotation);
        SDL_SetTextureBlendMode(t, SDL_BLENDMODE_BLEND);
        ++drawCount;
    }

    // The picture as a beam from the graphic's pivot (the rectangle's centre
    // when the graphic is not known) to "_TargetPos" in its local space: the
    // top edge at the pivot, the bottom edge at the target.
    void DrawBeam(SDL_Texture* texture, int tw, int th, const ScreenRect& dst, Color tint,
                  const Material& material, const ScreenRect* src) {
        const Vec4 target = material.GetVector("_TargetPos");
        Vec2 from = dst.Centre();
        Vec2 to{from.x + target.x * Scale(), from.y - target.y * Scale()};
        if (drawing) {
            auto pivot = LocalToScreen(drawing->gameObject(), {0, 0});
            auto end = LocalToScreen(drawing->gameObject(), {target.x, target.y});
            if (pivot && end) {
                from = *pivot;
                to = *end;
            }
        }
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

    void DrawPicture(std::string_view path, const ScreenRect& dst, Color tint, float rotation,
                     const Material* material, const ScreenRect* src) override {
        auto* p = LoadPictureTexture(path);
        if (!p) {
            return;
        }
        const int w = static_cast<int>(std::lround(dst.w));
        const int h = static_cast<int>(std::lround(dst.h));
        const bool plain = rotation == 0 && !src && !material && w > 0 && h > 0 &&
                           std::abs(dst.w - w) < 0.01f && std::abs(dst.h - h) < 0.01f;
        if (plain && (w != p->w || h != p->h) && p->pixels) {
            if (SDL_Texture* copy = ScaledCopy(path, *p, w, h)) {
                DrawTexture(copy, w, h, dst, tint, 0, nullptr, nullptr);
                return;
            }
        }
        DrawTexture(p->texture.get(), p->w, p->h, dst, tint, rotation, material, src);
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

    void DrawPixels(const engine::Picture& source, uint64_t version, const ScreenRect& dst,
                    Color tint, float rotation, const Material* material,
                    const ScreenRect* src) override {
        auto it = pixels.find(version);
        if (it == pixels.end()) {
            CachedPixels entry;
            if (auto surface = SurfaceFromPicture(source)) {
                entry.texture.reset(SDL_CreateTextureFromSurface(renderer.get(), surface.get()));
            }
            it = pixels.emplace(version, std::move(entry)).first;
        }
        it->second.lastFrame = drawCount;
        if (it->second.texture) {
            DrawTexture(it->second.texture.get(), source.width, source.height, dst, tint, rotation,
                        material, src);
            it->second.lastFrame = drawCount;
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

    CachedText* TextTexture(const std::string& text, int pixelSize, int wrapWidth,
                            TextAnchor alignment) {
        std::string key = std::to_string(pixelSize) + "|" + std::to_string(wrapWidth) + "|" +
                          std::to_string(AnchorColumn(alignment)) + "|" + text;
        auto it = texts.find(key);
        if (it == texts.end()) {
            CachedText entry;
            if (TTF_Font* font = Fonts::Instance().At(pixelSize)) {
                TTF_SetFontWrappedAlign(font, AnchorColumn(alignment) == 0 ? TTF_WRAPPED_ALIGN_LEFT
                                              : AnchorColumn(alignment) == 1
                                                  ? TTF_WRAPPED_ALIGN_CENTER
                                                  : TTF_WRAPPED_ALIGN_RIGHT);
                const SDL_Color white{255, 255, 255, 255};
                SurfacePtr surface(
                    wrapWidth > 0 ? TTF_RenderUTF8_Blended_Wrapped(font, text.c_str(), white,
                                                                   static_cast<Uint32>(wrapWidth))
                                  : TTF_RenderUTF8_Blended(font, text.c_str(), white));
                if (surface) {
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

    void DrawText(const std::string& text, const TextStyle& style, const ScreenRect& box,
                  Color color) override {
        if (text.empty() || color.a <= 0) {
            return;
        }
        const int pixelSize = std::max(1, static_cast<int>(std::lround(style.fontSize * Scale())));
        const int wrap = style.wrap ? std::max(1, static_cast<int>(box.w)) : 0;
        CachedText* t = TextTexture(text, pixelSize, wrap, style.alignment);
        if (!t) {
            return;
        }
        const int col = AnchorColumn(style.alignment);
        const int row = AnchorRow(style.alignment);
        ScreenRect dst{box.x, box.y, static_cast<float>(t->w), static_cast<float>(t->h)};
        dst.x = col == 0 ? box.x : col == 1 ? box.x + (box.w - dst.w) / 2 : box.x + box.w - dst.w;
        dst.y = row == 0 ? box.y : row == 1 ? box.y + (box.h - dst.h) / 2 : box.y + box.h - dst.h;
        dst.x = std::round(dst.x);
        dst.y = std::round(dst.y);
        DrawTexture(t->texture.get(), t->w, t->h, dst, color, 0, nullptr, nullptr);
    }

    void ApplyClip() {
        if (clips.empty()) {
            SDL_RenderSetClipRect(renderer.get(), nullptr);
        } else {
            SDL_RenderSetClipRect(renderer.get(), &clips.back());
        }
    }

    void PushClip(const ScreenRect& rect) override {
        SDL_Rect r{static_cast<int>(std::floor(rect.x)), static_cast<int>(std::floor(rect.y)),
                   static_cast<int>(std::ceil(rect.w)), static_cast<int>(std::ceil(rect.h))};
        if (!clips.empty()) {
            SDL_Rect both;
            if (!SDL_IntersectRect(&clips.back(), &r, &both)) {
                both = {r.x, r.y, 0, 0};
            }
            r = both;
        }
        clips.push_back(r);
        ApplyClip();
    }

    void PopClip() override {
        if (!clips.empty()) {
            clips.pop_back();
        }
        ApplyClip();
    }

    void Render(const GameObject* only = nullptr) {
        SDL_SetRenderDrawBlendMode(renderer.get(), SDL_BLENDMODE_NONE);
        SDL_RenderSetClipRect(renderer.get(), nullptr);
        SDL_SetRenderDrawColor(renderer.get(), Color::ToByte(kBackground.r),
                               Color::ToByte(kBackground.g), Color::ToByte(kBackground.b), 255);
        SDL_RenderClear(renderer.get());
        ++drawCount;
        const uint64_t frameStart = drawCount;
        for (const DrawItem& item : CollectDrawOrder()) {
            auto* graphic = dynamic_cast<Graphic*>(item.component);
            if (!graphic || item.alpha <= 0 || (only && !Within(graphic->gameObject(), *only))) {
                continue;
            }
            auto rect = ScreenRectOf(graphic->gameObject());
            if (!rect) {
                continue;
            }
            if (item.clip) {
                PushClip(*item.clip);
            }
            drawing = graphic;
            graphic->Draw(*this, *rect, item.alpha);
            drawing = nullptr;
            if (item.clip) {
                PopClip();
            }
        }
        clips.clear();
        SDL_RenderSetClipRect(renderer.get(), nullptr);
        SDL_RenderFlush(renderer.get());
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
        frameStale = true;
    }

    static bool Within(const GameObject& object, const GameObject& root) {
        for (const GameObject* o = &object; o; o = o->Parent()) {
            if (o == &root) {
                return true;
            }
        }
        return false;
    }

    // Copies the frame buffer out; only done when someone reads the frame.
    const engine::Picture& ReadBack() {
        if (frameStale) {
            frame = PictureFromSurface(target.get());
            // The frame is opaque; blending rounds some alphas to 254, which
            // a window (having no alpha) would not show.
            for (size_t i = 3; i < frame.rgba.size(); i += 4) {
                frame.rgba[i] = 255;
            }
            frameStale = false;
        }
        return frame;
    }
};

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
        impl->window.reset(SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED,
                                            SDL_WINDOWPOS_CENTERED, impl->width, impl->height,
                                            SDL_WINDOW_SHOWN));
        if (!impl->window) {
            return Error{std::string("cannot open a window: ") + SDL_GetError()};
        }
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

const Picture& Graphics::Frame() {
    if (_impl->frameRenderedAt != Engine::Get().FrameCount()) {
        _impl->Render();
    }
    return _impl->ReadBack();
}

void Graphics::Present() {
    if (!_impl->window) {
        return;
    }
    SDL_Surface* surface = SDL_GetWindowSurface(_impl->window.get());
    if (!surface) {
        return;
    }
    SDL_SetSurfaceBlendMode(_impl->target.get(), SDL_BLENDMODE_NONE);
    SDL_BlitSurface(_impl->target.get(), nullptr, surface, nullptr);
    SDL_UpdateWindowSurface(_impl->window.get());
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

void Graphics::PollEvents() {
    Engine& engine = Engine::Get();
    RunLog& runLog = RunLog::Instance();
    auto now = [&] { return static_cast<int64_t>(std::llround(engine.Time() * 1000.0)); };
    auto pointer = [&](PointerAction action, int x, int y) {
        OutsideEvent event;
        event.pointer = {action, static_cast<float>(x), static_cast<float>(y), now()};
        runLog.Deliver(event);
    };
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        OutsideEvent event;
        switch (e.type) {
            case SDL_QUIT:
                event.kind = OutsideEvent::Kind::Quit;
                runLog.Deliver(event);
                break;
            case SDL_MOUSEBUTTONDOWN:
                if (e.button.button == SDL_BUTTON_LEFT) {
                    _impl->mouseDown = true;
                    pointer(PointerAction::Down, e.button.x, e.button.y);
                }
                break;
            case SDL_MOUSEBUTTONUP:
                if (e.button.button == SDL_BUTTON_LEFT && _impl->mouseDown) {
                    _impl->mouseDown = false;
                    pointer(PointerAction::Up, e.button.x, e.button.y);
                }
                break;
            case SDL_MOUSEMOTION:
                pointer(PointerAction::Move, e.motion.x, e.motion.y);
                break;
            case SDL_WINDOWEVENT:
                if (e.window.event == SDL_WINDOWEVENT_FOCUS_LOST ||
                    e.window.event == SDL_WINDOWEVENT_FOCUS_GAINED) {
                    event.kind = OutsideEvent::Kind::Focus;
                    event.focus = e.window.event == SDL_WINDOWEVENT_FOCUS_GAINED;
                    runLog.Deliver(event);
                }
                break;
            case SDL_KEYDOWN:
                if (!e.key.repeat) {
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
    std::string bytes;
    SDL_RWops* rw = StringWriter(bytes);
    if (!rw) {
        return Error{SDL_GetError()};
    }
    const int failed = format == Format::Png ? IMG_SavePNG_RW(surface.get(), rw, 1)
                                             : IMG_SaveJPG_RW(surface.get(), rw, 1, quality);
    if (failed != 0) {
        return Error{std::string("encoding failed: ") + IMG_GetError()};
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
