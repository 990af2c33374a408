#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/color.h"
#include "engine/input.h"
#include "engine/object.h"
#include "engine/resources.h"

namespace engine {

// Four numbers of a vector property (a position, a direction, a rectangle).
struct Vec4 {
    float x = 0;
    float y = 0;
    float z = 0;
    float w = 0;
    bool operator==(const Vec4&) const = default;
};

// Drawing settings of a picture with named float, colour, vector and
// texture properties. A texture property names a picture by resource path
// and places it with a scale and an offset in texture coordinates (0..1,
// origin bottom-left). The renderer honours a few effect properties:
//   "_Trim"          0..1: only that fraction of the picture is drawn, from
//                    the start of "_TrimAxis" (0: left to right, 1: bottom to top)
//   "_Glow"          0..1: adds a white glow over the picture
//   "_HeadLightGlow" 0..1: a bright band at the trimmed edge
//   "_EyeTex"        texture: one cell of a picture sheet drawn over the
//                    graphic's rectangle; the scale is the cell's size and the
//                    offset its bottom-left corner, both as fractions of the sheet
//   "_GlowTex"       texture: a glow added over the graphic, moved by its offset
//                    in fractions of the rectangle (x to the right, y up) and
//                    clipped to the rectangle; a scale above 1 makes it smaller.
//                    Offset x 1 lies just off the right edge, -1 off the left.
//   "_TargetPos"     vector: a beam. The picture, top edge first, is stretched
//                    from the graphic's pivot to this point of its local space
//                    (reference units before the object's scale, y up, about the
//                    pivot) and turned to face it; its width stays the rectangle's.
// Templates give textures as a resource path ("Drawable/x") or as
// {"texture": path, "scale": [x, y], "offset": [x, y]}, vectors as
// {"vector": [x, y(, z, w)]}.
class Material {
  public:
    void SetFloat(const std::string& name, float value) { _floats[name] = value; }
    float GetFloat(const std::string& name, float fallback = 0) const;
    bool HasFloat(const std::string& name) const { return _floats.count(name) > 0; }
    void SetColor(const std::string& name, Color value) { _colors[name] = value; }
    Color GetColor(const std::string& name, Color fallback = Color::White()) const;
    bool HasColor(const std::string& name) const { return _colors.count(name) > 0; }
    void SetVector(const std::string& name, Vec4 value) { _vectors[name] = value; }
    Vec4 GetVector(const std::string& name, Vec4 fallback = {}) const;
    bool HasVector(const std::string& name) const { return _vectors.count(name) > 0; }

    // Setting a texture keeps its scale and offset; an empty path removes
    // the picture (the placement stays).
    void SetTexture(const std::string& name, std::string resourcePath);
    // The picture's resource path; empty when there is none.
    const std::string& GetTexture(const std::string& name) const;
    bool HasTexture(const std::string& name) const { return !GetTexture(name).empty(); }
    void SetTextureOffset(const std::string& name, Vec2 offset) { _textures[name].offset = offset; }
    Vec2 GetTextureOffset(const std::string& name) const;
    void SetTextureScale(const std::string& name, Vec2 scale) { _textures[name].scale = scale; }
    // (1, 1) when never set.
    Vec2 GetTextureScale(const std::string& name) const;

    void Configure(const nlohmann::json& properties);

    // Same settings, so the same drawing (the renderer redraws only what changed).
    bool operator==(const Material&) const = default;

  private:
    struct TextureSlot {
        std::string path;
        Vec2 offset{0, 0};
        Vec2 scale{1, 1};
        bool operator==(const TextureSlot&) const = default;
    };
    std::map<std::string, float> _floats;
    std::map<std::string, Color> _colors;
    std::map<std::string, Vec4> _vectors;
    std::map<std::string, TextureSlot> _textures;
};

enum class TextAnchor {
    UpperLeft,
    UpperCenter,
    UpperRight,
    MiddleLeft,
    MiddleCenter,
    MiddleRight,
    LowerLeft,
    LowerCenter,
    LowerRight
};

struct TextStyle {
    int fontSize = 40;  // reference units
    TextAnchor alignment = TextAnchor::UpperLeft;
    bool wrap = true;
    float lineSpacing = 1.0f;
    bool operator==(const TextStyle&) const = default;
};

// The anchors by the names templates use ("MiddleCenter").
inline constexpr std::pair<const char*, TextAnchor> kTextAnchorNames[] = {
    {"UpperLeft", TextAnchor::UpperLeft},       {"UpperCenter", TextAnchor::UpperCenter},
    {"UpperRight", TextAnchor::UpperRight},     {"MiddleLeft", TextAnchor::MiddleLeft},
    {"MiddleCenter", TextAnchor::MiddleCenter}, {"MiddleRight", TextAnchor::MiddleRight},
    {"LowerLeft", TextAnchor::LowerLeft},       {"LowerCenter", TextAnchor::LowerCenter},
    {"LowerRight", TextAnchor::LowerRight},
};

// Readers of template properties: a two-number array [x, y]; a colour as
// "#RRGGBB[AA]" or [r, g, b(, a)] with channels 0..1. Anything else gives
// the fallback.
Vec2 ReadVec2(const nlohmann::json& properties, const char* key, Vec2 fallback);
std::optional<Color> ParseColor(const nlohmann::json& value);
Color ReadColor(const nlohmann::json& properties, const char* key, Color fallback);

// What a drawing component may do, in screen pixels (top-left origin).
class RenderContext {
  public:
    virtual ~RenderContext() = default;
    // Screen pixels per reference unit.
    virtual float Scale() const = 0;
    // The picture at a resource path, stretched into `dst`; `src` (pixels of
    // the picture) picks a part of it. Rotation in degrees, clockwise, about
    // the centre of `dst`.
    virtual void DrawPicture(std::string_view resourcePath, const ScreenRect& dst, Color tint,
                             float rotation = 0, const Material* material = nullptr,
                             const ScreenRect* src = nullptr) = 0;
    // Pixels held by the caller; `version` changes whenever they change.
    virtual void DrawPixels(const Picture& pixels, uint64_t version, const ScreenRect& dst,
                            Color tint, float rotation = 0, const Material* material = nullptr,
                            const ScreenRect* src = nullptr) = 0;
    virtual void FillRect(const ScreenRect& rect, Color color) = 0;
    // `text` on the lines of `layout` when it is a prefix of it (a text being
    // typed out, drawn as it will end), on its own lines otherwise.
    virtual void DrawText(const std::string& text, const TextStyle& style, const ScreenRect& box,
                          Color color, std::string_view layout = {}) = 0;
    // Natural size of a picture in pixels, when it can be loaded.
    virtual std::optional<Vec2> PictureSize(std::string_view resourcePath) = 0;
    // Limits drawing to a rectangle until PopClip (scroll views).
    virtual void PushClip(const ScreenRect& rect) = 0;
    virtual void PopClip() = 0;
};

// Base of everything drawn in the UI: a colour, a hit-target switch and an
// optional per-instance material. Drawn in the rectangle of its RectTransform.
class Graphic : public Component {
  public:
    void Configure(const nlohmann::json& properties) override;
    bool IsRaycastTarget() const override { return raycastTarget; }

    // Draws into `rect`; `alpha` is the product of the enclosing groups' alphas.
    virtual void Draw(RenderContext& context, const ScreenRect& rect, float alpha) = 0;

    // This graphic's own material, made on first use (so changing it never
    // changes another graphic's).
    Material& material();
    const Material* MaterialOrNull() const { return _material.get(); }

    Color color = Color::White();
    bool raycastTarget = true;

  private:
    std::unique_ptr<Material> _material;
};

// Fades, and makes transparent to taps, a whole subtree.
class CanvasGroup : public Component {
  public:
    std::string_view Kind() const override { return "CanvasGroup"; }
    void Configure(const nlohmann::json& properties) override;
    float alpha = 1;
    bool blocksRaycasts = true;
    bool interactable = true;
};

// Clips the drawing of its descendants to its rectangle (scroll views).
class RectMask2D : public Component {
  public:
    std::string_view Kind() const override { return "RectMask2D"; }
};

class Image;

// Shows its descendants only through the picture of the Image on its own
// object, as that Image lays it out: where the picture is opaque they look
// as they would without the mask, where it is transparent they do not show,
// and in between their alpha is scaled by the picture's. The Image's colour
// plays no part in it. Masks nest, with each other and with RectMask2D, and
// each cuts the drawing further. Without an active Image it masks nothing.
// Taps on the descendants count only inside the mask's rectangle.
class Mask : public Component {
  public:
    std::string_view Kind() const override { return "Mask"; }
    void Configure(const nlohmann::json& properties) override;
    bool IsRaycastLocationValid(float x, float y) const override;

    // Whether the Image is drawn too; either way it shapes the mask.
    bool showMaskGraphic = false;
};

// A mask as one walk over the scenes found it in force.
struct MaskScope {
    const Mask* mask = nullptr;
    Image* image = nullptr;                  // on the mask's object, active
    std::optional<ScreenRect> clip;          // the rectangle masks around it
    std::shared_ptr<const MaskScope> outer;  // the mask that masks this one
};

// One entry of the drawing order: front-most last.
struct DrawItem {
    Component* component;            // a Graphic, or a component with raycast target
    int depth;                       // of the enclosing canvas
    float alpha;                     // product of enclosing group alphas (see `mask`)
    bool hitTestable;                // no enclosing group blocks taps
    bool interactable;               // no enclosing group disables interaction
    std::optional<ScreenRect> clip;  // the enclosing masks' common rectangle
    // The innermost alpha mask the drawing shows through; none for most.
    // A mask's own picture, when not shown, comes with an alpha of 0 (it
    // still takes taps).
    std::shared_ptr<const MaskScope> mask;
};
// The live scenes' drawables and hit targets in drawing order.
std::vector<DrawItem> CollectDrawOrder();

}  // namespace engine
