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

// Drawing settings of a picture with named float and colour properties.
// The renderer honours a few effect properties:
//   "_Trim"          0..1: only that fraction of the picture is drawn, from
//                    the start of "_TrimAxis" (0: left to right, 1: bottom to top)
//   "_Glow"          0..1: adds a white glow over the picture
//   "_HeadLightGlow" 0..1: a bright band at the trimmed edge
class Material {
  public:
    void SetFloat(const std::string& name, float value) { _floats[name] = value; }
    float GetFloat(const std::string& name, float fallback = 0) const;
    bool HasFloat(const std::string& name) const { return _floats.count(name) > 0; }
    void SetColor(const std::string& name, Color value) { _colors[name] = value; }
    Color GetColor(const std::string& name, Color fallback = Color::White()) const;
    void Configure(const nlohmann::json& properties);

  private:
    std::map<std::string, float> _floats;
    std::map<std::string, Color> _colors;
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
    virtual void DrawText(const std::string& text, const TextStyle& style, const ScreenRect& box,
                          Color color) = 0;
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

// One entry of the drawing order: front-most last.
struct DrawItem {
    Component* component;            // a Graphic, or a component with raycast target
    int depth;                       // of the enclosing canvas
    float alpha;                     // product of enclosing group alphas
    bool hitTestable;                // no enclosing group blocks taps
    bool interactable;               // no enclosing group disables interaction
    std::optional<ScreenRect> clip;  // the enclosing masks' common rectangle
};
// The live scenes' drawables and hit targets in drawing order.
std::vector<DrawItem> CollectDrawOrder();

}  // namespace engine
