#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/component_kinds.h"
#include "engine/graphics.h"
#include "engine/object.h"
#include "engine/ui.h"

namespace engine {

class ToggleGroup;

// Listeners called in the order they were added; ids start at 1.
template <typename... Args>
class ListenerList {
  public:
    int Add(std::function<void(Args...)> listener) {
        const int id = _nextId++;
        _listeners.emplace_back(id, std::move(listener));
        return id;
    }
    void Remove(int id) {
        std::erase_if(_listeners, [id](const auto& l) { return l.first == id; });
    }
    void Clear() { _listeners.clear(); }
    size_t Count() const { return _listeners.size(); }
    void Invoke(Args... args) const {
        // A listener may add or remove listeners; call the ones present now.
        auto listeners = _listeners;
        for (auto& [id, fn] : listeners) {
            if (fn) {
                fn(args...);
            }
        }
    }

  private:
    std::vector<std::pair<int, std::function<void(Args...)>>> _listeners;
    int _nextId = 1;
};

// An on/off switch flipped by a tap. Its graphic (template "graphic": a path
// below the toggle, by default the first descendant named "Checkmark") is
// active exactly while the toggle is on.
//
// Template "group" names a ToggleGroup object by path: the path is tried
// below the toggle's parent, then below each further ancestor, then from the
// scene's roots, so a sibling ("Group") or a cousin ("../Tabs" spelled from
// a shared ancestor: "Tabs") is found without spelling the whole tree.
class Toggle : public Component {
  public:
    std::string_view Kind() const override { return "Toggle"; }
    void Configure(const nlohmann::json& properties) override;
    void Awake() override;
    void Start() override;
    void OnDestroy() override;
    bool WantsPointer() const override { return interactable; }
    bool IsRaycastTarget() const override { return raycastTarget; }
    void OnPointerClick(const PointerEvent& event) override;

    bool IsOn() const { return _isOn; }
    // In a group that does not allow switching off, the toggle that is on
    // cannot be turned off by itself; turning one on turns the others off.
    void SetIsOn(bool on, bool notify = true);

    ToggleGroup* Group() const { return _group.get(); }
    // Leaves the current group; joining while on when the new group already
    // has one on leaves the newcomer off (the one already chosen stays).
    void SetGroup(ToggleGroup* group);

    GameObject* GraphicObject() const { return _graphic.get(); }
    void SetGraphic(GameObject* graphic);

    int AddListener(std::function<void(bool)> listener) {
        return _onValueChanged.Add(std::move(listener));
    }
    void RemoveListener(int id) { _onValueChanged.Remove(id); }
    void RemoveAllListeners() { _onValueChanged.Clear(); }
    size_t ListenerCount() const { return _onValueChanged.Count(); }

    bool interactable = true;
    bool raycastTarget = true;

  private:
    friend class ToggleGroup;
    void Apply(bool on, bool notify);
    void ShowGraphic();
    void ResolvePaths();

    bool _isOn = false;
    Ref<ToggleGroup> _group;
    Ref<GameObject> _graphic;
    std::string _graphicPath;
    std::string _groupPath;
    bool _graphicExplicit = false;
    ListenerList<bool> _onValueChanged;
};

// Keeps at most one of its toggles on. Membership does not depend on the
// toggles being active, so a hidden tab can stay the chosen one.
class ToggleGroup : public Component {
  public:
    std::string_view Kind() const override { return "ToggleGroup"; }
    void Configure(const nlohmann::json& properties) override;
    // Without allowSwitchOff, a group that starts with every toggle off
    // turns its first toggle on.
    void Start() override;

    bool AnyTogglesOn() const;
    std::vector<Toggle*> Toggles() const;
    std::vector<Toggle*> ActiveToggles() const;  // the ones that are on
    // Turns every toggle off, even when switching off is not allowed.
    void SetAllTogglesOff(bool notify = true);

    bool allowSwitchOff = false;

  private:
    friend class Toggle;
    void Join(Toggle& toggle);
    void Leave(Toggle& toggle);
    void TurnOthersOff(Toggle& chosen, bool notify);

    std::vector<Ref<Toggle>> _toggles;
};

// A value in a range chosen by pressing or dragging along the slider's
// rectangle. The fill ("fillRect", default "Fill Area/Fill") spans from the
// start of the axis to the value; the handle ("handleRect", default
// "Handle Slide Area/Handle") sits at the value. Both paths are below the
// slider.
class Slider : public Component {
  public:
    enum class Direction { LeftToRight, RightToLeft, BottomToTop, TopToBottom };

    std::string_view Kind() const override { return "Slider"; }
    void Configure(const nlohmann::json& properties) override;
    void Awake() override;
    void Start() override;
    bool WantsPointer() const override { return interactable; }
    bool WantsDrag() const override { return interactable; }
    bool IsRaycastTarget() const override { return raycastTarget; }
    void OnPointerDown(const PointerEvent& event) override;
    void OnDrag(const PointerEvent& event) override;

    float Value() const { return _value; }
    // Clamped to the range and rounded when whole numbers are on; listeners
    // hear only real changes.
    void SetValue(float value, bool notify = true);
    // 0 at the start of the direction, 1 at its end.
    float NormalizedValue() const;
    void SetNormalizedValue(float normalized, bool notify = true);

    float MinValue() const { return _min; }
    float MaxValue() const { return _max; }
    // Refuses (and logs) min > max; the value is re-clamped into the range.
    bool SetRange(float minValue, float maxValue);
    bool WholeNumbers() const { return _wholeNumbers; }
    void SetWholeNumbers(bool wholeNumbers);
    Direction GetDirection() const { return _direction; }
    void SetDirection(Direction direction);

    RectTransform* FillRect() const { return _fill.get(); }
    void SetFillRect(RectTransform* fill);
    RectTransform* HandleRect() const { return _handle.get(); }
    void SetHandleRect(RectTransform* handle);

    int AddListener(std::function<void(float)> listener) {
        return _onValueChanged.Add(std::move(listener));
    }
    void RemoveListener(int id) { _onValueChanged.Remove(id); }
    void RemoveAllListeners() { _onValueChanged.Clear(); }
    size_t ListenerCount() const { return _onValueChanged.Count(); }

    bool interactable = true;
    bool raycastTarget = true;

  private:
    float Constrain(float value) const;
    void SetFromPointer(const PointerEvent& event);
    void UpdateVisuals();
    void ResolvePaths();

    float _min = 0;
    float _max = 1;
    float _value = 0;
    bool _wholeNumbers = false;
    Direction _direction = Direction::LeftToRight;
    Ref<RectTransform> _fill;
    Ref<RectTransform> _handle;
    std::string _fillPath = "Fill Area/Fill";
    std::string _handlePath = "Handle Slide Area/Handle";
    bool _fillExplicit = false;
    bool _handleExplicit = false;
    ListenerList<float> _onValueChanged;
};

struct Padding {
    float left = 0;
    float right = 0;
    float top = 0;
    float bottom = 0;
};

// Places the active children that have a RectTransform inside this object's
// rectangle, in sibling order. Placed children get top-left anchors (0, 1)
// and an anchoredPosition that puts their rectangle where the layout wants
// it, whatever their pivot. Runs every LateUpdate (a group inside another
// group's subtree leaves the work to the outer one) and on Rebuild().
class LayoutGroup : public Component {
  public:
    void Configure(const nlohmann::json& properties) override;
    void LateUpdate() override;

    // Sizes the subtree's content size fitters from the bottom up, then
    // places every group's children from the top down.
    void Rebuild();
    // Padding plus what the children take up, in reference units.
    virtual Vec2 PreferredSize() const = 0;

    Padding padding;
    TextAnchor childAlignment = TextAnchor::UpperLeft;

  protected:
    // Places this group's own children only.
    virtual void Place() = 0;
    std::vector<RectTransform*> LayoutChildren() const;
    // The size of this object's rectangle before any scale.
    std::optional<Vec2> OwnSize() const;
    // Puts a child's rectangle at (x, y) from the parent's top-left corner,
    // y down, with the given size.
    static void PlaceChild(RectTransform& child, float x, float y, float w, float h);
    // How far along the free space the alignment puts content: 0, 0.5 or 1.
    float AlignmentX() const;
    float AlignmentY() const;

  private:
    // Places the groups of a subtree from the top down.
    static void PlaceTree(GameObject& object);
};

// Children in a row (horizontal) or a column (vertical).
//
// On each axis, childControl* makes the group set the children's sizes:
// with childForceExpand* the free space is shared out equally on top of
// each child's own size (along the row; across it they fill the group),
// otherwise a child keeps its own size. A child's own size is what it had
// before the group first sized it, or whatever code set it to since.
// childForceExpand* without control spreads the children's slots instead.
// Every flag is off by default: the group only positions.
class LinearLayoutGroup : public LayoutGroup {
  public:
    void Configure(const nlohmann::json& properties) override;
    Vec2 PreferredSize() const override;

    float spacing = 0;
    bool childForceExpandWidth = false;
    bool childForceExpandHeight = false;
    bool childControlWidth = false;
    bool childControlHeight = false;

  protected:
    explicit LinearLayoutGroup(bool vertical) : _vertical(vertical) {}
    void Place() override;

  private:
    struct Sized {
        Ref<GameObject> child;
        Vec2 own;      // the child's size of its own
        Vec2 applied;  // what the group last set
    };
    Vec2 OwnSizeOf(RectTransform& child) const;

    bool _vertical;
    std::vector<Sized> _sized;
};

class HorizontalLayoutGroup : public LinearLayoutGroup {
  public:
    HorizontalLayoutGroup() : LinearLayoutGroup(false) {}
    std::string_view Kind() const override { return "HorizontalLayoutGroup"; }
};

class VerticalLayoutGroup : public LinearLayoutGroup {
  public:
    VerticalLayoutGroup() : LinearLayoutGroup(true) {}
    std::string_view Kind() const override { return "VerticalLayoutGroup"; }
};

// Children in cells of one size, filled row by row (startAxis Horizontal)
// or column by column from the start corner.
class GridLayoutGroup : public LayoutGroup {
  public:
    enum class Constraint { Flexible, FixedColumnCount, FixedRowCount };
    enum class Corner { UpperLeft, UpperRight, LowerLeft, LowerRight };
    enum class Axis { Horizontal, Vertical };

    std::string_view Kind() const override { return "GridLayoutGroup"; }
    void Configure(const nlohmann::json& properties) override;
    Vec2 PreferredSize() const override;

    Vec2 cellSize{100, 100};
    Vec2 spacing{0, 0};
    Constraint constraint = Constraint::Flexible;
    int constraintCount = 2;
    Corner startCorner = Corner::UpperLeft;
    Axis startAxis = Axis::Horizontal;

  protected:
    void Place() override;

  private:
    // Columns and rows for `count` children; Flexible fits as many columns
    // as the width takes.
    std::pair<int, int> GridShape(size_t count) const;
};

// Sizes its object to the preferred size of the layout group on the same
// object (a scroll list's content grows with its items). Only the fitted
// axes change; the size is set through the current anchors.
class ContentSizeFitter : public Component {
  public:
    enum class FitMode { Unconstrained, PreferredSize };

    std::string_view Kind() const override { return "ContentSizeFitter"; }
    void Configure(const nlohmann::json& properties) override;
    void LateUpdate() override;
    void Fit();

    FitMode horizontalFit = FitMode::Unconstrained;
    FitMode verticalFit = FitMode::Unconstrained;
};

// Scrolls its content (default "Viewport/Content") inside its viewport
// (default "Viewport", which should carry a RectMask2D) by dragging, with
// inertia after release. Clamped movement keeps the content from leaving
// its ends; content smaller than the viewport sits at its top (and left).
// Taps that stay within the drag threshold reach the content's buttons.
class ScrollRect : public Component {
  public:
    enum class MovementType { Unrestricted, Clamped };

    std::string_view Kind() const override { return "ScrollRect"; }
    void Configure(const nlohmann::json& properties) override;
    void Awake() override;
    void Start() override;
    void LateUpdate() override;
    void OnDisable() override;
    bool WantsDrag() const override { return horizontal || vertical; }
    bool IsRaycastTarget() const override { return raycastTarget; }
    void OnPotentialDrag(const PointerEvent&) override { StopMovement(); }
    void OnBeginDrag(const PointerEvent& event) override;
    void OnDrag(const PointerEvent& event) override;
    void OnEndDrag(const PointerEvent& event) override;

    RectTransform* Content() const { return _content.get(); }
    void SetContent(RectTransform* content);
    // The scroll rect's own rectangle stands in when there is none.
    RectTransform* Viewport() const;
    void SetViewport(RectTransform* viewport);

    // x: 0 = left end, 1 = right end; y: 1 = top, 0 = bottom. Content that
    // fits the viewport reads 0 across and 1 down. Read from the sizes of
    // the last layout.
    Vec2 NormalizedPosition() const;
    float HorizontalNormalizedPosition() const { return NormalizedPosition().x; }
    float VerticalNormalizedPosition() const { return NormalizedPosition().y; }
    // Brings the content's layout up to date first; stops the motion on
    // the axes set.
    void SetNormalizedPosition(Vec2 position);
    void SetHorizontalNormalizedPosition(float x);
    void SetVerticalNormalizedPosition(float y);

    // Reference units per second.
    Vec2 Velocity() const { return _velocity; }
    void StopMovement() { _velocity = {}; }
    bool IsDragging() const { return _dragging; }

    // Called with the normalised position whenever it changes.
    int AddListener(std::function<void(Vec2)> listener) {
        return _onValueChanged.Add(std::move(listener));
    }
    void RemoveListener(int id) { _onValueChanged.Remove(id); }
    void RemoveAllListeners() { _onValueChanged.Clear(); }
    size_t ListenerCount() const { return _onValueChanged.Count(); }

    bool horizontal = true;
    bool vertical = true;
    MovementType movementType = MovementType::Clamped;
    bool inertia = true;
    // Velocity left after one second of coasting.
    float decelerationRate = 0.135f;
    bool raycastTarget = true;

  private:
    void ResolvePaths();
    void SetNormalizedAxis(int axis, float value);
    // How far the content must move to respect the movement type if its
    // anchoredPosition were `position`.
    Vec2 ClampShift(Vec2 position) const;
    void MoveContent(Vec2 position);
    void NotifyIfMoved();

    Ref<RectTransform> _content;
    Ref<RectTransform> _viewport;
    std::string _contentPath = "Viewport/Content";
    std::string _viewportPath = "Viewport";
    bool _contentExplicit = false;
    bool _viewportExplicit = false;
    bool _dragging = false;
    PointerEvent _dragStart;
    Vec2 _contentStart;
    Vec2 _lastFramePosition;
    Vec2 _velocity;
    std::optional<Vec2> _lastNotified;
    ListenerList<Vec2> _onValueChanged;
};

// Adds this module's component kinds.
void RegisterWidgetComponents(const KindAdder& add);

}  // namespace engine
