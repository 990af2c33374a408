#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/graphics.h"
#include "engine/input.h"
#include "engine/object.h"

namespace engine {

// Width and height of the reference layout; the screen scales it to fit its width.
constexpr float kReferenceWidth = 1080;
constexpr float kReferenceHeight = 1920;

// A layout rectangle in the parent's rectangle, in reference units with y up
// (the parent's bottom-left is 0,0): anchors as fractions of the parent,
// the pivot as a fraction of this rectangle, the pivot's offset from the
// anchors and the size beyond the anchors' span. The object's transform
// adds to that: its local position moves the rectangle, its scale scales
// the subtree about the pivot and its rotation turns it there.
class RectTransform : public Component {
  public:
    std::string_view Kind() const override { return "RectTransform"; }
    void Configure(const nlohmann::json& properties) override;

    Vec2 anchorMin{0.5f, 0.5f};
    Vec2 anchorMax{0.5f, 0.5f};
    Vec2 pivot{0.5f, 0.5f};
    Vec2 anchoredPosition{};
    Vec2 sizeDelta{100, 100};

    // Rectangle in reference units of the root canvas, y up: x, y = bottom-left.
    struct LayoutRect {
        float x, y, w, h;
    };
    LayoutRect WorldRect() const;
    // The same before any scale is applied.
    LayoutRect UnscaledRect() const;
    Vec2 Size() const;
};

// Screen pixels per reference unit: the layout scales to the screen's width.
float ScreenScale();
// The layout rectangle of the whole screen in reference units.
RectTransform::LayoutRect RootLayoutRect();
// An object's rectangle in screen pixels (top-left origin), when it has a
// RectTransform. A turned object or ancestor turns everything inside it
// about its own pivot: the rectangle is then the unturned one around the
// turned centre, and ScreenRotationOf gives the turn.
std::optional<ScreenRect> ScreenRectOf(const GameObject& object);
// Degrees, clockwise on screen: the turns of the object and its ancestors
// that have rectangles.
float ScreenRotationOf(const GameObject& object);
// An object's frame in the layout of the root canvas (reference units, y
// up): where its pivot lies, and the scale and turn it is drawn with (its
// own and those of the ancestors that have rectangles). An object without
// a rectangle sits at its local position from its parent's pivot.
struct LayoutFrame {
    Vec2 pivot;
    Vec2 scale{1, 1};
    float degrees = 0;  // counter-clockwise

    // A point of the object's local space (reference units about its pivot,
    // y up, before its scale and turn) in the layout, and back.
    Vec2 ToLayout(Vec2 local) const;
    Vec2 FromLayout(Vec2 layout) const;
};
LayoutFrame LayoutFrameOf(const GameObject& object);
// A layout point in screen pixels (top-left origin).
Vec2 LayoutToScreen(Vec2 layout);

// Turns `point` about `centre` by `degrees` clockwise on screen.
Vec2 RotateOnScreen(Vec2 point, Vec2 centre, float degrees);
// Whether a screen point lies in the object's turned rectangle.
bool ScreenContains(const GameObject& object, float x, float y);
// Turns an object with a rectangle about a screen point: its pivot goes
// round the point and the object turns by the same angle (counter-clockwise
// like its rotation), the way a phone's contents turn about its centre.
void RotateAround(GameObject& object, Vec2 screenPoint, float degrees);

// Groups UI under a drawing order: canvases with a greater depth are in front.
class Canvas : public Component {
  public:
    std::string_view Kind() const override { return "Canvas"; }
    void Configure(const nlohmann::json& properties) override;
    int depth = 0;
};

// A picture from a resource path, stretched to its rectangle (or kept in
// proportion), optionally filled to a fraction like a gauge.
class Image : public Graphic {
  public:
    enum class FillMethod { None, Horizontal, Vertical };

    std::string_view Kind() const override { return "Image"; }
    void Configure(const nlohmann::json& properties) override;
    void Draw(RenderContext& context, const ScreenRect& rect, float alpha) override;
    std::optional<std::string> PictureName() const override {
        return sprite.empty() ? std::nullopt : std::optional<std::string>(sprite);
    }
    // Sizes the rectangle to the picture's natural size (reference units = pixels).
    void SetNativeSize();

    std::string sprite;  // resource path; empty draws a plain rectangle in `color`
    bool preserveAspect = false;
    FillMethod fillMethod = FillMethod::None;
    float fillAmount = 1;
};

// Pixels supplied by code (a downloaded picture, a video frame).
class RawImage : public Graphic {
  public:
    std::string_view Kind() const override { return "RawImage"; }
    void Draw(RenderContext& context, const ScreenRect& rect, float alpha) override;
    std::optional<std::string> PictureName() const override {
        return name.empty() ? std::nullopt : std::optional<std::string>(name);
    }
    void SetPixels(Picture picture, std::string pictureName = "");
    const Picture& Pixels() const { return _pixels; }
    bool HasPixels() const { return _pixels.width > 0; }

    std::string name;  // what dumps show

  private:
    Picture _pixels;
    uint64_t _version = 0;
};

class Text : public Graphic {
  public:
    std::string_view Kind() const override { return "Text"; }
    void Configure(const nlohmann::json& properties) override;
    void Draw(RenderContext& context, const ScreenRect& rect, float alpha) override;
    std::optional<std::string> TextContent() const override { return text; }

    std::string text;
    // The whole of a text being typed out: while `text` is a prefix of it,
    // `text` stands on the lines the whole text takes, so a line never
    // jumps as it grows. Empty for a text shown at once.
    std::string layoutText;
    TextStyle style;
};

// A tappable area: a click (down and up on it) calls the listeners in order.
class Button : public Component {
  public:
    std::string_view Kind() const override { return "Button"; }
    void Configure(const nlohmann::json& properties) override;
    bool WantsPointer() const override { return interactable; }
    bool IsRaycastTarget() const override { return raycastTarget; }
    void OnPointerClick(const PointerEvent& event) override;

    int AddListener(std::function<void()> listener);
    void RemoveListener(int id);
    void RemoveAllListeners();
    size_t ListenerCount() const { return _listeners.size(); }

    bool interactable = true;
    bool raycastTarget = true;

  private:
    std::vector<std::pair<int, std::function<void()>>> _listeners;
    int _nextId = 1;
};

// Calls `action` when `object` is tapped, giving it a button when it has
// none. Nothing for a null object.
void OnTap(GameObject* object, std::function<void()> action);

void RegisterUiComponents(
    const std::function<void(std::string, std::function<std::unique_ptr<Component>()>)>& add);

}  // namespace engine
