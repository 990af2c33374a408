#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/input.h"
#include "engine/object.h"

namespace engine {

// Width and height of the reference layout; the screen scales it to fit its width.
constexpr float kReferenceWidth = 1080;
constexpr float kReferenceHeight = 1920;

// A layout rectangle in the parent's rectangle, in reference units with y up
// (the parent's bottom-left is 0,0): anchors as fractions of the parent,
// the pivot as a fraction of this rectangle, the pivot's offset from the
// anchors and the size beyond the anchors' span.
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
    Vec2 Size() const;
};

// The layout rectangle of the whole screen in reference units.
RectTransform::LayoutRect RootLayoutRect();
// An object's rectangle in screen pixels (top-left origin), when it has a RectTransform.
std::optional<ScreenRect> ScreenRectOf(const GameObject& object);

// Groups UI under a drawing order: canvases with a greater depth are in front.
class Canvas : public Component {
  public:
    std::string_view Kind() const override { return "Canvas"; }
    void Configure(const nlohmann::json& properties) override;
    int depth = 0;
};

class Text : public Component {
  public:
    std::string_view Kind() const override { return "Text"; }
    void Configure(const nlohmann::json& properties) override;
    std::optional<std::string> TextContent() const override { return text; }
    bool IsRaycastTarget() const override { return raycastTarget; }

    std::string text;
    int fontSize = 40;
    bool raycastTarget = true;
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

void RegisterUiComponents(
    const std::function<void(std::string, std::function<std::unique_ptr<Component>()>)>& add);

}  // namespace engine
