/*
 * Gives a tree of game objects its switches, sliders, automatic layout and scrolling. Toggle,
 * Slider and ScrollRect take the paths of their parts from JSON, look them up in Awake and try
 * again in Start, where a part that is still missing may be logged. Layout happens in LateUpdate:
 * the topmost live group first fits sizes from the leaves up, then places children from the top
 * down, while groups below it leave the work to it. Scrolling turns pointer drags into content
 * positions and lets the content coast between frames. State changes go out through the widgets'
 * change events after the new state is stored.
 */
#include "engine/widgets.h"

#include <algorithm>
#include <cmath>

#include "engine/engine.h"
#include "engine/input_field.h"
#include "engine/log.h"

namespace engine {

namespace {

constexpr const char* kTag = "Widgets";

// Axis 0 is x and any other value is y. Picking the component by number lets one piece of layout
// code serve both rows and columns.
float& At(Vec2& v, int axis) {
    return axis == 0 ? v.x : v.y;
}
float At(const Vec2& v, int axis) {
    return axis == 0 ? v.x : v.y;
}

// A string property, when present and a string.
std::optional<std::string> ReadString(const nlohmann::json& j, const char* key) {
    // find returns end() for a missing key, and a value of another type counts as absent here,
    // whereas p.value() would throw on a type mismatch.
    auto it = j.find(key);
    if (it != j.end() && it->is_string()) {
        return it->get<std::string>();
    }
    return std::nullopt;
}

// Looks a name up in a table; an unknown name is logged and keeps `fallback`.
template <typename E, size_t N>
E ReadEnum(const nlohmann::json& j, const char* key, const std::pair<const char*, E> (&names)[N],
           E fallback, const GameObject* owner) {
    auto name = ReadString(j, key);
    if (!name) {
        return fallback;
    }
    // The comparison is exact and case-sensitive, so "lefttoright" does not match "LeftToRight".
    for (const auto& [n, value] : names) {
        if (*name == n) {
            return value;
        }
    }
    Log::Warning(kTag, "unknown " + std::string(key) + " '" + *name + "'" +
                           (owner ? " on " + owner->Path() : std::string()));
    return fallback;
}

// The first descendant with this name, depth first, inactive ones included.
GameObject* FindDescendant(const GameObject& root, std::string_view name) {
    for (size_t i = 0; i < root.ChildCount(); ++i) {
        GameObject* child = root.Child(i);
        // A destroyed child is passed over together with everything below it.
        if (child->IsDestroyed()) {
            continue;
        }
        if (child->Name() == name) {
            return child;
        }
        // The whole subtree of one child is searched before its next sibling, so a deep match
        // under the first child beats a direct match further on.
        if (GameObject* found = FindDescendant(*child, name)) {
            return found;
        }
    }
    return nullptr;
}

// A path below the object itself; an empty path names nothing.
GameObject* FindBelow(const GameObject& root, std::string_view path) {
    return path.empty() ? nullptr : root.Find(path);
}

RectTransform* RectBelow(const GameObject& root, std::string_view path) {
    // Null covers both cases: no such object, or an object without a RectTransform.
    GameObject* o = FindBelow(root, path);
    return o ? o->GetComponent<RectTransform>() : nullptr;
}

// A path below the nearest ancestor that has it, else from the scene roots.
GameObject* FindNearby(const GameObject& from, std::string_view path) {
    if (path.empty()) {
        return nullptr;
    }
    // The search starts at the parent, so a path can name a sibling. The closest match wins, which
    // lets repeated panels use the same names without reaching into each other.
    for (const GameObject* a = from.Parent(); a; a = a->Parent()) {
        if (GameObject* found = a->Find(path)) {
            return found;
        }
    }
    Scene* scene = from.GetScene();
    return scene ? scene->Find(path) : nullptr;
}

// The rectangle a RectTransform's anchors refer to, before any scale.
RectTransform::LayoutRect ParentRect(const RectTransform& rt) {
    // Ancestors without a RectTransform are skipped, so plain objects in between do not change
    // what the anchors refer to.
    for (const GameObject* p = rt.gameObject().Parent(); p; p = p->Parent()) {
        if (auto* parent = p->GetComponent<RectTransform>()) {
            return parent->UnscaledRect();
        }
    }
    return RootLayoutRect();
}

// Tells whether a child takes part in layout. Fitting and placing share this test; if they
// differed, a hidden child could add to a size without being given a place.
bool Counts(const GameObject& child) {
    return child.ActiveSelf() && !child.IsDestroyed();
}

bool HasLiveGroup(const GameObject& object) {
    for (LayoutGroup* g : object.GetComponents<LayoutGroup>()) {
        // A group that is switched off does not count, so groups and fitters below it go back to
        // running their own LateUpdate.
        if (g->IsActiveAndEnabled()) {
            return true;
        }
    }
    return false;
}

// An enclosing group lays out the whole subtree below it each frame.
bool UnderAnotherLayout(const GameObject& object) {
    for (const GameObject* p = object.Parent(); p; p = p->Parent()) {
        if (HasLiveGroup(*p)) {
            return true;
        }
    }
    return false;
}

// Bottom-up, so that a fitter measures children that are already fitted.
void FitTree(GameObject& object) {
    for (size_t i = 0; i < object.ChildCount(); ++i) {
        if (GameObject* child = object.Child(i); Counts(*child)) {
            FitTree(*child);
        }
    }
    // Runs after the children because Fit asks the group on this object for its preferred size,
    // and that is measured from the children's rectangles.
    for (ContentSizeFitter* fitter : object.GetComponents<ContentSizeFitter>()) {
        if (fitter->Enabled()) {
            fitter->Fit();
        }
    }
}

}  // namespace

// ---- Toggle ----

void Toggle::Configure(const nlohmann::json& p) {
    // A missing property keeps the member's present value, here and in the other Configure
    // methods.
    interactable = p.value("interactable", interactable);
    raycastTarget = p.value("raycastTarget", raycastTarget);
    // Written straight to the field, so loading sends no change event and applies no group rule;
    // Awake brings the graphic into line.
    _isOn = p.value("isOn", _isOn);
    if (auto path = ReadString(p, "graphic")) {
        _graphicPath = *path;
        // A named graphic switches off the search for "Checkmark", even when the name finds
        // nothing.
        _graphicExplicit = true;
    }
    if (auto path = ReadString(p, "group")) {
        _groupPath = *path;
    }
}

// Runs in both Awake and Start and leaves alone whatever has already been found, so repeating it
// does no harm.
void Toggle::ResolvePaths() {
    if (!_graphic) {
        if (_graphicExplicit) {
            _graphic = FindBelow(gameObject(), _graphicPath);
        } else {
            _graphic = FindDescendant(gameObject(), "Checkmark");
        }
    }
    if (!_group && !_groupPath.empty()) {
        if (GameObject* o = FindNearby(gameObject(), _groupPath)) {
            if (auto* group = o->GetComponent<ToggleGroup>()) {
                // Goes through SetGroup so that the joining rules apply. That call also clears
                // _groupPath, which is why Start can take a path that remains as a failed lookup.
                SetGroup(group);
            }
        }
    }
}

void Toggle::Awake() {
    ResolvePaths();
    ShowGraphic();
}

void Toggle::Start() {
    // Parts added after Awake get a second chance; after that a named part
    // that is still missing is a mistake in the view.
    ResolvePaths();
    if (!_graphic && _graphicExplicit) {
        Log::Warning(kTag,
                     "toggle " + gameObject().Path() + " has no graphic '" + _graphicPath + "'");
        _graphicExplicit = false;
        _graphicPath.clear();
    }
    if (!_group && !_groupPath.empty()) {
        Log::Warning(
            kTag, "toggle " + gameObject().Path() + " finds no toggle group '" + _groupPath + "'");
        _groupPath.clear();
    }
    ShowGraphic();
}

void Toggle::OnDestroy() {
    if (ToggleGroup* group = _group.get()) {
        group->Leave(*this);
    }
}

void Toggle::OnPointerClick(const PointerEvent&) {
    if (interactable) {
        SetIsOn(!_isOn);
    }
}

// Changes the state under the group's rules. With A on in a group, turning B on stores B's state,
// shows its graphic, turns A off and sends A's event, and sends B's event last. B's listeners
// therefore find the group already settled.
void Toggle::SetIsOn(bool on, bool notify) {
    if (on == _isOn) {
        return;
    }
    ToggleGroup* group = _group.get();
    // A disabled group imposes no rules, so its toggles act as if they had no group.
    if (group && !group->Enabled()) {
        group = nullptr;
    }
    if (!on && group && !group->allowSwitchOff) {
        // This toggle is still on and so is in the list itself; only another toggle that is on
        // permits switching off.
        const auto others = group->ActiveToggles();
        if (std::none_of(others.begin(), others.end(), [this](Toggle* t) { return t != this; })) {
            return;  // the group's last toggle that is on stays on
        }
    }
    _isOn = on;
    ShowGraphic();
    if (on && group) {
        group->TurnOthersOff(*this, notify);
    }
    if (notify) {
        _onValueChanged.Invoke(on);
    }
}

// Sets the state without consulting the group. The group uses it to turn toggles off, because
// SetIsOn could refuse the change for the last one that is on.
void Toggle::Apply(bool on, bool notify) {
    if (on == _isOn) {
        return;
    }
    _isOn = on;
    ShowGraphic();
    if (notify) {
        _onValueChanged.Invoke(on);
    }
}

void Toggle::SetGroup(ToggleGroup* group) {
    // Any call settles the question of the group, including one with null, so a path still waiting
    // to be resolved must not override it later.
    _groupPath.clear();
    if (group == _group.get()) {
        return;
    }
    if (ToggleGroup* old = _group.get()) {
        old->Leave(*this);
    }
    _group = group;
    if (!group) {
        return;
    }
    // Asked before Join, so the newcomer is not counted itself. If another member is already on,
    // the newcomer gives way and its listeners are told.
    if (_isOn && group->Enabled() && group->AnyTogglesOn()) {
        Apply(false, true);
    }
    group->Join(*this);
}

void Toggle::SetGraphic(GameObject* graphic) {
    _graphic = graphic;
    _graphicPath.clear();
    _graphicExplicit = true;  // no default lookup replaces a choice made in code
    ShowGraphic();
}

void Toggle::ShowGraphic() {
    // Compares first, so SetActive is called only on a real change. A toggle without a graphic
    // works without showing anything.
    if (GameObject* g = _graphic.get(); g && g->ActiveSelf() != _isOn) {
        g->SetActive(_isOn);
    }
}

// ---- ToggleGroup ----

void ToggleGroup::Configure(const nlohmann::json& p) {
    allowSwitchOff = p.value("allowSwitchOff", allowSwitchOff);
}

void ToggleGroup::Start() {
    // When the group requires a choice and nothing is on, the toggle that joined first is turned
    // on. An empty group stays as it is.
    if (allowSwitchOff || AnyTogglesOn()) {
        return;
    }
    if (auto toggles = Toggles(); !toggles.empty()) {
        toggles.front()->SetIsOn(true);
    }
}

// Returns a fresh list without dead or destroyed toggles. Callers loop over this copy, so a
// listener that makes a toggle join or leave does not disturb the loop.
std::vector<Toggle*> ToggleGroup::Toggles() const {
    std::vector<Toggle*> live;
    for (const auto& ref : _toggles) {
        if (Toggle* t = ref.get(); t && !t->IsDestroyed()) {
            live.push_back(t);
        }
    }
    return live;
}

std::vector<Toggle*> ToggleGroup::ActiveToggles() const {
    auto toggles = Toggles();
    std::erase_if(toggles, [](Toggle* t) { return !t->IsOn(); });
    return toggles;
}

bool ToggleGroup::AnyTogglesOn() const {
    return !ActiveToggles().empty();
}

void ToggleGroup::SetAllTogglesOff(bool notify) {
    for (Toggle* t : Toggles()) {
        // Apply bypasses allowSwitchOff, so this can leave a group with nothing on even where a
        // click could not.
        t->Apply(false, notify);
    }
}

void ToggleGroup::Join(Toggle& toggle) {
    // Expired references are dropped here and in Leave. The check that follows keeps a toggle from
    // being listed twice, and the joining order is preserved for Start.
    std::erase_if(_toggles, [](const Ref<Toggle>& r) { return !r; });
    if (std::none_of(_toggles.begin(), _toggles.end(),
                     [&](const Ref<Toggle>& r) { return r.get() == &toggle; })) {
        _toggles.emplace_back(&toggle);
    }
}

void ToggleGroup::Leave(Toggle& toggle) {
    std::erase_if(_toggles, [&](const Ref<Toggle>& r) { return !r || r.get() == &toggle; });
}

void ToggleGroup::TurnOthersOff(Toggle& chosen, bool notify) {
    for (Toggle* t : Toggles()) {
        if (t != &chosen) {
            t->Apply(false, notify);
        }
    }
}

// ---- Slider ----

namespace {
constexpr std::pair<const char*, Slider::Direction> kDirections[] = {
    {"LeftToRight", Slider::Direction::LeftToRight},
    {"RightToLeft", Slider::Direction::RightToLeft},
    {"BottomToTop", Slider::Direction::BottomToTop},
    {"TopToBottom", Slider::Direction::TopToBottom},
};

// Gives the index that At expects: 0 for the two horizontal directions, 1 for the two vertical
// ones.
int AxisOf(Slider::Direction d) {
    return d == Slider::Direction::LeftToRight || d == Slider::Direction::RightToLeft ? 0 : 1;
}

// True where the value grows against the anchor axis, which runs from left to right and from
// bottom to top.
bool Reversed(Slider::Direction d) {
    return d == Slider::Direction::RightToLeft || d == Slider::Direction::TopToBottom;
}
}  // namespace

void Slider::Configure(const nlohmann::json& p) {
    interactable = p.value("interactable", interactable);
    raycastTarget = p.value("raycastTarget", raycastTarget);
    const float lo = p.value("minValue", _min);
    const float hi = p.value("maxValue", _max);
    // The limits are taken as a pair or not at all, which keeps _min at or below _max, as
    // std::clamp in Constrain requires.
    if (lo <= hi) {
        _min = lo;
        _max = hi;
    } else {
        Log::Warning(kTag, "slider " + gameObject().Path() + " has minValue above maxValue");
    }
    _wholeNumbers = p.value("wholeNumbers", _wholeNumbers);
    _direction = ReadEnum(p, "direction", kDirections, _direction, owner());
    // Has to follow the limits and wholeNumbers, because Constrain reads them. In a range of 0 to
    // 10 with whole numbers, 12.4 becomes 10 and 3.6 becomes 4. No event is sent.
    _value = Constrain(p.value("value", _value));
    if (auto path = ReadString(p, "fillRect")) {
        _fillPath = *path;
        _fillExplicit = true;
    }
    if (auto path = ReadString(p, "handleRect")) {
        _handlePath = *path;
        _handleExplicit = true;
    }
}

void Slider::ResolvePaths() {
    if (!_fill) {
        _fill = RectBelow(gameObject(), _fillPath);
    }
    if (!_handle) {
        _handle = RectBelow(gameObject(), _handlePath);
    }
}

void Slider::Awake() {
    ResolvePaths();
    UpdateVisuals();
}

void Slider::Start() {
    ResolvePaths();
    // A path that was not given in the properties may be missing without a warning, since a slider
    // can do without a fill or a handle.
    if (!_fill && _fillExplicit) {
        Log::Warning(kTag, "slider " + gameObject().Path() + " has no fill '" + _fillPath + "'");
    }
    if (!_handle && _handleExplicit) {
        Log::Warning(kTag,
                     "slider " + gameObject().Path() + " has no handle '" + _handlePath + "'");
    }
    _fillPath.clear();
    _handlePath.clear();
    UpdateVisuals();
}

float Slider::Constrain(float value) const {
    value = std::clamp(value, _min, _max);
    // std::round sends halves away from zero, so 2.5 becomes 3.
    return _wholeNumbers ? std::round(value) : value;
}

void Slider::SetValue(float value, bool notify) {
    // A NaN would pass through std::clamp and then differ from every later value, so it is turned
    // away before anything is stored.
    if (std::isnan(value)) {
        Log::Warning(kTag,
                     "slider " + gameObject().Path() + " refuses a value that is not a number");
        return;
    }
    const float constrained = Constrain(value);
    const bool changed = constrained != _value;
    _value = constrained;
    // Redrawn even when the value is the same, because SetRange and SetWholeNumbers also come
    // through here and a new range moves the handle under an unchanged value.
    UpdateVisuals();
    if (changed && notify) {
        _onValueChanged.Invoke(_value);
    }
}

float Slider::NormalizedValue() const {
    // A range of zero width gives 0 instead of a division by zero. In a range of 10 to 60, the
    // value 35 gives 25 / 50 = 0.5.
    return _max > _min ? (_value - _min) / (_max - _min) : 0;
}

void Slider::SetNormalizedValue(float normalized, bool notify) {
    if (std::isnan(normalized)) {
        SetValue(normalized, notify);  // refused and logged there
        return;
    }
    // The reverse of NormalizedValue: 0.5 in a range of 10 to 60 gives 10 + 0.5 * 50 = 35. Input
    // outside 0 to 1 is held at the nearer end.
    SetValue(_min + std::clamp(normalized, 0.0f, 1.0f) * (_max - _min), notify);
}

bool Slider::SetRange(float minValue, float maxValue) {
    // Written as a negation so that a NaN limit, for which each comparison is false, is refused
    // too.
    if (!(minValue <= maxValue)) {
        Log::Warning(kTag, "slider " + gameObject().Path() +
                               " refuses a range with its minimum above its maximum");
        return false;
    }
    _min = minValue;
    _max = maxValue;
    // Pulls the old value into the new range and redraws: an 8 becomes 5 once the range is 0 to 5.
    SetValue(_value);
    return true;
}

void Slider::SetWholeNumbers(bool wholeNumbers) {
    _wholeNumbers = wholeNumbers;
    SetValue(_value);
}

void Slider::SetDirection(Direction direction) {
    _direction = direction;
    UpdateVisuals();
}

void Slider::SetFillRect(RectTransform* fill) {
    _fill = fill;
    // Without this, setting a null fill before Start would be undone by the next ResolvePaths.
    // SetHandleRect clears its path for the same reason.
    _fillPath.clear();
    UpdateVisuals();
}

void Slider::SetHandleRect(RectTransform* handle) {
    _handle = handle;
    _handlePath.clear();
    UpdateVisuals();
}

// Shows the value through anchors, so the parts follow when the parent is resized. At a normalized
// value of 0.25 the fill spans 0 to 0.25, or 0.75 to 1 when reversed. Anchors on the other axis
// are left untouched.
void Slider::UpdateVisuals() {
    const int axis = AxisOf(_direction);
    const bool reversed = Reversed(_direction);
    const float n = NormalizedValue();
    if (RectTransform* fill = _fill.get()) {
        At(fill->anchorMin, axis) = reversed ? 1 - n : 0;
        At(fill->anchorMax, axis) = reversed ? 1 : n;
    }
    if (RectTransform* handle = _handle.get()) {
        // Equal anchors pin the handle to one point on the axis, so its length there comes from
        // its own sizeDelta: at 0.25 that point is 0.25, or 0.75 when reversed.
        At(handle->anchorMin, axis) = At(handle->anchorMax, axis) = reversed ? 1 - n : n;
    }
}

// Turns the pointer's place within the slider's screen rectangle into a value. With the rectangle
// at x 100 and 200 wide, a pointer at 150 gives 0.25, or 0.75 from right to left. A pointer beyond
// an end is clamped in SetNormalizedValue. Without a rectangle, or with no length along the axis,
// the value stays as it was.
void Slider::SetFromPointer(const PointerEvent& event) {
    auto rect = ScreenRectOf(gameObject());
    if (!rect) {
        return;
    }
    float t;
    if (AxisOf(_direction) == 0) {
        if (rect->w <= 0) {
            return;
        }
        t = (event.x - rect->x) / rect->w;
    } else {
        if (rect->h <= 0) {
            return;
        }
        // Screen y grows downwards, values grow upwards.
        t = (rect->y + rect->h - event.y) / rect->h;
    }
    SetNormalizedValue(Reversed(_direction) ? 1 - t : t);
}

// A press moves the value to the pointer at once, and OnDrag carries on from there by the same
// calculation.
void Slider::OnPointerDown(const PointerEvent& event) {
    if (interactable) {
        SetFromPointer(event);
    }
}

void Slider::OnDrag(const PointerEvent& event) {
    if (interactable) {
        SetFromPointer(event);
    }
}

// ---- LayoutGroup ----

void LayoutGroup::Configure(const nlohmann::json& p) {
    if (auto it = p.find("padding"); it != p.end()) {
        // One number sets all four sides. An object may name just some of them, and the others
        // keep their values.
        if (it->is_number()) {
            const float all = it->get<float>();
            padding = {all, all, all, all};
        } else if (it->is_object()) {
            padding.left = it->value("left", padding.left);
            padding.right = it->value("right", padding.right);
            padding.top = it->value("top", padding.top);
            padding.bottom = it->value("bottom", padding.bottom);
        }
    }
    childAlignment = ReadEnum(p, "childAlignment", kTextAnchorNames, childAlignment, owner());
}

void LayoutGroup::LateUpdate() {
    // Only the topmost live group starts a rebuild. Nested groups are reached through PlaceTree,
    // so a subtree is not laid out again by each group inside it.
    if (!UnderAnotherLayout(gameObject())) {
        Rebuild();
    }
}

// Sizes are settled from the bottom up before positions go from the top down. Place must run
// before the descent, because the sizes it gives to children are the space their own groups then
// divide.
void LayoutGroup::Rebuild() {
    FitTree(gameObject());
    Place();
    for (size_t i = 0; i < gameObject().ChildCount(); ++i) {
        if (GameObject* child = gameObject().Child(i); Counts(*child)) {
            PlaceTree(*child);
        }
    }
}

void LayoutGroup::PlaceTree(GameObject& object) {
    for (LayoutGroup* group : object.GetComponents<LayoutGroup>()) {
        // Enabled is enough here, since the descent has already skipped inactive and destroyed
        // objects.
        if (group->Enabled()) {
            group->Place();
        }
    }
    for (size_t i = 0; i < object.ChildCount(); ++i) {
        if (GameObject* child = object.Child(i); Counts(*child)) {
            PlaceTree(*child);
        }
    }
}

// Collects the direct children in tree order, which is also the order of placement. Children
// without a RectTransform take up no slot.
std::vector<RectTransform*> LayoutGroup::LayoutChildren() const {
    std::vector<RectTransform*> children;
    for (size_t i = 0; i < gameObject().ChildCount(); ++i) {
        GameObject* child = gameObject().Child(i);
        if (!Counts(*child)) {
            continue;
        }
        if (auto* rt = child->GetComponent<RectTransform>()) {
            children.push_back(rt);
        }
    }
    return children;
}

std::optional<Vec2> LayoutGroup::OwnSize() const {
    auto* rt = gameObject().GetComponent<RectTransform>();
    if (!rt) {
        return std::nullopt;
    }
    const auto r = rt->UnscaledRect();
    return Vec2{r.w, r.h};
}

// Takes the child's top-left corner measured from the parent's top-left, with y running down. Both
// anchors sit on that corner, so sizeDelta is the full size, and the y offset is negated because
// anchored positions run up. For corner (10, 20), size 100 by 40 and a centred pivot, the position
// is (60, -40).
void LayoutGroup::PlaceChild(RectTransform& child, float x, float y, float w, float h) {
    child.anchorMin = {0, 1};
    child.anchorMax = {0, 1};
    child.sizeDelta = {w, h};
    child.anchoredPosition = {x + w * child.pivot.x, -(y + h * (1 - child.pivot.y))};
}

// The share of spare width that goes before the content: 0 puts it at the left, 0.5 in the middle
// and 1 at the right.
float LayoutGroup::AlignmentX() const {
    switch (childAlignment) {
        case TextAnchor::UpperCenter:
        case TextAnchor::MiddleCenter:
        case TextAnchor::LowerCenter:
            return 0.5f;
        case TextAnchor::UpperRight:
        case TextAnchor::MiddleRight:
        case TextAnchor::LowerRight:
            return 1;
        default:
            return 0;
    }
}

// As with AlignmentX, but measured from the top: 0 is the upper edge and 1 the lower, matching the
// downward y of the placing code.
float LayoutGroup::AlignmentY() const {
    switch (childAlignment) {
        case TextAnchor::MiddleLeft:
        case TextAnchor::MiddleCenter:
        case TextAnchor::MiddleRight:
            return 0.5f;
        case TextAnchor::LowerLeft:
        case TextAnchor::LowerCenter:
        case TextAnchor::LowerRight:
            return 1;
        default:
            return 0;
    }
}

// ---- LinearLayoutGroup ----

void LinearLayoutGroup::Configure(const nlohmann::json& p) {
    LayoutGroup::Configure(p);
    spacing = p.value("spacing", spacing);
    childForceExpandWidth = p.value("childForceExpandWidth", childForceExpandWidth);
    childForceExpandHeight = p.value("childForceExpandHeight", childForceExpandHeight);
    childControlWidth = p.value("childControlWidth", childControlWidth);
    childControlHeight = p.value("childControlHeight", childControlHeight);
}

// Recovers the size a child had before this group stretched it. If a child of width 50 was set to
// 80, its rectangle reads 80 in the next frame; that matches the recorded size, so 50 is returned.
// Otherwise the stretched size would count as the child's own, and the layout could not shrink
// back.
Vec2 LinearLayoutGroup::OwnSizeOf(RectTransform& child) const {
    const auto r = child.UnscaledRect();
    Vec2 own{r.w, r.h};
    for (const Sized& s : _sized) {
        if (s.child.get() != &child.gameObject()) {
            continue;
        }
        // A size that is still the one the group set is not the child's own;
        // one that code has changed since is.
        for (int axis = 0; axis < 2; ++axis) {
            // The axes are judged separately, so code may change a child's height while its width
            // is still the group's. The tolerance absorbs float rounding in the rectangle.
            if (std::abs(At(own, axis) - At(s.applied, axis)) < 1e-3f) {
                At(own, axis) = At(s.own, axis);
            }
        }
        break;
    }
    return own;
}

// Sizes add up along the layout axis, and the largest one counts across it. In a column, heights
// of 30 and 50 with spacing 10 and padding 5 above and below need 30 + 50 + 10 + 10 = 100.
Vec2 LinearLayoutGroup::PreferredSize() const {
    const int axis = _vertical ? 1 : 0;
    const int cross = 1 - axis;
    const auto children = LayoutChildren();
    Vec2 content{};
    for (RectTransform* child : children) {
        const Vec2 own = OwnSizeOf(*child);
        At(content, axis) += At(own, axis);
        At(content, cross) = std::max(At(content, cross), At(own, cross));
    }
    // size() - 1 is unsigned and would wrap to a huge number for an empty list.
    if (!children.empty()) {
        At(content, axis) += spacing * static_cast<float>(children.size() - 1);
    }
    return {content.x + padding.left + padding.right, content.y + padding.top + padding.bottom};
}

// Gives each child a slot along the axis. With an inner width of 300, children of 50 and 100 and
// spacing 10, 140 is free. With expansion each slot gains 70, giving 120 and 170, and the second
// starts at 130. Without expansion the row is 160 long, and centring starts it 70 in.
void LinearLayoutGroup::Place() {
    const auto size = OwnSize();
    if (!size) {
        return;
    }
    // Forgets records of children that no longer exist, so the list does not grow as children come
    // and go.
    std::erase_if(_sized, [](const Sized& s) { return !s.child; });
    const auto children = LayoutChildren();
    if (children.empty()) {
        return;
    }
    const int axis = _vertical ? 1 : 0;
    const int cross = 1 - axis;
    const bool control[2] = {childControlWidth, childControlHeight};
    const bool expand[2] = {childForceExpandWidth, childForceExpandHeight};
    // Top-left origin, y down, from here on.
    const Vec2 start{padding.left, padding.top};
    const Vec2 inner{size->x - padding.left - padding.right,
                     size->y - padding.top - padding.bottom};
    const float align[2] = {AlignmentX(), AlignmentY()};
    const float count = static_cast<float>(children.size());

    std::vector<Vec2> own;
    std::vector<Vec2> current;
    float sumOwn = 0;
    for (RectTransform* child : children) {
        own.push_back(OwnSizeOf(*child));
        const auto r = child->UnscaledRect();
        current.push_back({r.w, r.h});
        sumOwn += At(own.back(), axis);
    }
    const float gaps = spacing * (count - 1);
    const float free = At(inner, axis) - sumOwn - gaps;
    // Shares are never negative: when the children need more room than there is, they keep their
    // own sizes and run past the edge.
    const float share = expand[axis] && free > 0 ? free / count : 0;
    const float total = sumOwn + share * count + gaps;
    float along = At(start, axis) + (At(inner, axis) - total) * align[axis];

    for (size_t i = 0; i < children.size(); ++i) {
        const float slot = At(own[i], axis) + share;
        Vec2 placed;
        // A controlled child fills its slot. An uncontrolled one keeps its present size and is
        // aligned within the slot further down.
        At(placed, axis) = control[axis] ? slot : At(current[i], axis);
        if (control[cross]) {
            // Across the axis there is nothing to share out, so a child either takes the whole
            // inner extent or keeps its own size.
            At(placed, cross) = expand[cross] ? At(inner, cross) : At(own[i], cross);
        } else {
            At(placed, cross) = At(current[i], cross);
        }
        Vec2 corner;
        At(corner, axis) = along + (slot - At(placed, axis)) * align[axis];
        At(corner, cross) =
            At(start, cross) + (At(inner, cross) - At(placed, cross)) * align[cross];
        PlaceChild(*children[i], corner.x, corner.y, placed.x, placed.y);

        GameObject* object = &children[i]->gameObject();
        auto it = std::find_if(_sized.begin(), _sized.end(),
                               [&](const Sized& s) { return s.child.get() == object; });
        // Own and applied sizes are stored together, because OwnSizeOf needs the pair in the next
        // pass. Updating the entry in place leaves one record per child, which lets that lookup
        // stop at its first match.
        if (it == _sized.end()) {
            _sized.push_back({object, own[i], placed});
        } else {
            it->own = own[i];
            it->applied = placed;
        }
        along += slot + spacing;
    }
}

// ---- GridLayoutGroup ----

namespace {
constexpr std::pair<const char*, GridLayoutGroup::Constraint> kConstraints[] = {
    {"Flexible", GridLayoutGroup::Constraint::Flexible},
    {"FixedColumnCount", GridLayoutGroup::Constraint::FixedColumnCount},
    {"FixedRowCount", GridLayoutGroup::Constraint::FixedRowCount},
};
constexpr std::pair<const char*, GridLayoutGroup::Corner> kCorners[] = {
    {"UpperLeft", GridLayoutGroup::Corner::UpperLeft},
    {"UpperRight", GridLayoutGroup::Corner::UpperRight},
    {"LowerLeft", GridLayoutGroup::Corner::LowerLeft},
    {"LowerRight", GridLayoutGroup::Corner::LowerRight},
};
constexpr std::pair<const char*, GridLayoutGroup::Axis> kAxes[] = {
    {"Horizontal", GridLayoutGroup::Axis::Horizontal},
    {"Vertical", GridLayoutGroup::Axis::Vertical},
};

// Division rounded up: 7 items in lines of 3 need 3 lines. b must be at least 1, which GridShape
// ensures for its calls.
int CeilDiv(size_t a, int b) {
    return static_cast<int>((a + static_cast<size_t>(b) - 1) / static_cast<size_t>(b));
}
}  // namespace

void GridLayoutGroup::Configure(const nlohmann::json& p) {
    LayoutGroup::Configure(p);
    cellSize = ReadVec2(p, "cellSize", cellSize);
    // A single number sets the gap on both axes; otherwise the property is read as a vector.
    if (auto it = p.find("spacing"); it != p.end() && it->is_number()) {
        spacing = {it->get<float>(), it->get<float>()};
    } else {
        spacing = ReadVec2(p, "spacing", spacing);
    }
    constraint = ReadEnum(p, "constraint", kConstraints, constraint, owner());
    constraintCount = p.value("constraintCount", constraintCount);
    if (constraintCount < 1) {
        Log::Warning(kTag,
                     "grid " + gameObject().Path() + " needs a constraintCount of at least 1");
        constraintCount = 1;
    }
    startCorner = ReadEnum(p, "startCorner", kCorners, startCorner, owner());
    startAxis = ReadEnum(p, "startAxis", kAxes, startAxis, owner());
}

// Returns columns and rows for that many children. Seven children at three fixed columns give 3 by
// 3. Two children at five fixed columns give 2 by 1, so the grid is aligned by the width it really
// uses.
std::pair<int, int> GridLayoutGroup::GridShape(size_t count) const {
    if (count == 0) {
        return {0, 0};
    }
    // Keeps the divisor for CeilDiv positive whatever the member holds.
    const int fixed = std::max(1, constraintCount);
    int columns = 1;
    int rows = 1;
    switch (constraint) {
        case Constraint::FixedColumnCount:
            columns = fixed;
            rows = CeilDiv(count, columns);
            break;
        case Constraint::FixedRowCount:
            rows = fixed;
            columns = CeilDiv(count, rows);
            break;
        case Constraint::Flexible: {
            const float width = OwnSize().value_or(Vec2{}).x - padding.left - padding.right;
            // Each column takes a cell plus a gap, and one gap is added to the width to make up
            // for the last column. A width of 320 with cells of 100 and gaps of 10 gives (320 +
            // 10) / 110 = 3. The small margin keeps rounding from losing a column that fits
            // exactly.
            const float step = cellSize.x + spacing.x;
            // With a step of zero or less the division would mean nothing, so the grid stays at
            // one column.
            if (step > 0) {
                // The last column needs no spacing after it.
                columns =
                    std::max(1, static_cast<int>(std::floor((width + spacing.x + 1e-3f) / step)));
            }
            rows = CeilDiv(count, columns);
            break;
        }
    }
    // Only the cells actually used count.
    if (startAxis == Axis::Horizontal) {
        columns = std::min(columns, static_cast<int>(count));
        rows = CeilDiv(count, columns);
    } else {
        // Filling downwards can use fewer columns than were fixed: four children at three columns
        // get two rows, and then fill only two columns.
        rows = std::min(rows, static_cast<int>(count));
        columns = CeilDiv(count, rows);
    }
    return {columns, rows};
}

Vec2 GridLayoutGroup::PreferredSize() const {
    const auto [columns, rows] = GridShape(LayoutChildren().size());
    // An empty grid has zero columns, and the max keeps it from subtracting a gap. Three columns
    // of 100 with gaps of 10 come to 320.
    const float w = columns * cellSize.x + std::max(0, columns - 1) * spacing.x;
    const float h = rows * cellSize.y + std::max(0, rows - 1) * spacing.y;
    return {w + padding.left + padding.right, h + padding.top + padding.bottom};
}

void GridLayoutGroup::Place() {
    const auto size = OwnSize();
    const auto children = LayoutChildren();
    if (!size || children.empty()) {
        return;
    }
    const auto [columns, rows] = GridShape(children.size());
    // Unlike in PreferredSize, no lower bound is needed: there is at least one child here, so both
    // counts are at least 1.
    const float blockW = columns * cellSize.x + (columns - 1) * spacing.x;
    const float blockH = rows * cellSize.y + (rows - 1) * spacing.y;
    const float innerW = size->x - padding.left - padding.right;
    const float innerH = size->y - padding.top - padding.bottom;
    // The block is aligned as a whole, so a last line that is not full keeps to the grid's columns
    // instead of being centred by itself.
    const float x0 = padding.left + (innerW - blockW) * AlignmentX();
    const float y0 = padding.top + (innerH - blockH) * AlignmentY();
    const bool fromRight = startCorner == Corner::UpperRight || startCorner == Corner::LowerRight;
    const bool fromBottom = startCorner == Corner::LowerLeft || startCorner == Corner::LowerRight;
    for (size_t i = 0; i < children.size(); ++i) {
        const int index = static_cast<int>(i);
        // In a grid of 3 columns and 2 rows, child 4 lands in column 1, row 1 when lines fill
        // across, and in column 2, row 0 when they fill down.
        int column = startAxis == Axis::Horizontal ? index % columns : index / rows;
        int row = startAxis == Axis::Horizontal ? index / columns : index % rows;
        // The start corner only mirrors the indexes: from the right, column 0 of 3 becomes column
        // 2.
        if (fromRight) {
            column = columns - 1 - column;
        }
        if (fromBottom) {
            row = rows - 1 - row;
        }
        PlaceChild(*children[i], x0 + column * (cellSize.x + spacing.x),
                   y0 + row * (cellSize.y + spacing.y), cellSize.x, cellSize.y);
    }
}

// ---- ContentSizeFitter ----

void ContentSizeFitter::Configure(const nlohmann::json& p) {
    static constexpr std::pair<const char*, FitMode> kModes[] = {
        {"Unconstrained", FitMode::Unconstrained},
        {"PreferredSize", FitMode::PreferredSize},
    };
    horizontalFit = ReadEnum(p, "horizontalFit", kModes, horizontalFit, owner());
    verticalFit = ReadEnum(p, "verticalFit", kModes, verticalFit, owner());
}

void ContentSizeFitter::LateUpdate() {
    // A group on this object or above fits it as part of its own layout.
    if (!HasLiveGroup(gameObject()) && !UnderAnotherLayout(gameObject())) {
        Fit();
    }
}

void ContentSizeFitter::Fit() {
    auto* rt = gameObject().GetComponent<RectTransform>();
    auto* group = gameObject().GetComponent<LayoutGroup>();
    // The wanted size comes from a layout group on the same object, so a fitter without one leaves
    // the rectangle alone.
    if (!rt || !group) {
        return;
    }
    const Vec2 preferred = group->PreferredSize();
    const auto parent = ParentRect(*rt);
    if (horizontalFit == FitMode::PreferredSize) {
        // sizeDelta is what is added to the span between the anchors. For a preferred width of
        // 200, anchors at 0 and 1 in a parent of 300 need -100, while equal anchors need the full
        // 200.
        rt->sizeDelta.x = preferred.x - (rt->anchorMax.x - rt->anchorMin.x) * parent.w;
    }
    if (verticalFit == FitMode::PreferredSize) {
        rt->sizeDelta.y = preferred.y - (rt->anchorMax.y - rt->anchorMin.y) * parent.h;
    }
}

// ---- ScrollRect ----

void ScrollRect::Configure(const nlohmann::json& p) {
    static constexpr std::pair<const char*, MovementType> kMovements[] = {
        {"Unrestricted", MovementType::Unrestricted},
        {"Clamped", MovementType::Clamped},
    };
    if (auto path = ReadString(p, "content")) {
        _contentPath = *path;
        _contentExplicit = true;
    }
    if (auto path = ReadString(p, "viewport")) {
        _viewportPath = *path;
        _viewportExplicit = true;
    }
    horizontal = p.value("horizontal", horizontal);
    vertical = p.value("vertical", vertical);
    movementType = ReadEnum(p, "movementType", kMovements, movementType, owner());
    inertia = p.value("inertia", inertia);
    // Limited to 0 to 1 because LateUpdate raises it to a power as a decay factor; above 1 the
    // content would speed up while coasting.
    decelerationRate = std::clamp(p.value("decelerationRate", decelerationRate), 0.0f, 1.0f);
    raycastTarget = p.value("raycastTarget", raycastTarget);
}

void ScrollRect::ResolvePaths() {
    if (!_content) {
        _content = RectBelow(gameObject(), _contentPath);
    }
    if (!_viewport) {
        _viewport = RectBelow(gameObject(), _viewportPath);
    }
}

void ScrollRect::Awake() {
    ResolvePaths();
}

void ScrollRect::Start() {
    ResolvePaths();
    if (!_content && !_contentPath.empty()) {
        Log::Warning(
            kTag, "scroll rect " + gameObject().Path() + " has no content '" + _contentPath + "'");
    }
    // A missing viewport matters only if it was asked for by name, since Viewport falls back to
    // this object's own rectangle.
    if (!_viewport && _viewportExplicit) {
        Log::Warning(kTag, "scroll rect " + gameObject().Path() + " has no viewport '" +
                               _viewportPath + "'");
    }
    _contentPath.clear();
    _viewportPath.clear();
    if (RectTransform* content = _content.get()) {
        // Without this starting point, the first velocity measurement would see a jump from the
        // field's initial value.
        _lastFramePosition = content->anchoredPosition;
    }
}

void ScrollRect::OnDisable() {
    // Ends the drag and the coasting, so that enabling the object again does not carry on with an
    // old movement.
    _dragging = false;
    _velocity = {};
}

void ScrollRect::SetContent(RectTransform* content) {
    _content = content;
    _contentPath.clear();
    _velocity = {};
    _dragging = false;
    // The next NotifyIfMoved then records a new baseline silently, because a position within the
    // old content says nothing about the new one.
    _lastNotified.reset();
    if (content) {
        _lastFramePosition = content->anchoredPosition;
    }
}

RectTransform* ScrollRect::Viewport() const {
    if (RectTransform* viewport = _viewport.get()) {
        return viewport;
    }
    return gameObject().GetComponent<RectTransform>();
}

void ScrollRect::SetViewport(RectTransform* viewport) {
    _viewport = viewport;
    _viewportPath.clear();
}

// Returns the correction that keeps the content over the viewport if it were moved to the given
// position. For a view from 0 to 100 and content 300 wide, a left edge at 20 gives -20; at -250
// the right edge is at 50 and the result is 50. An axis that does not scroll gets no correction.
Vec2 ScrollRect::ClampShift(Vec2 position) const {
    RectTransform* content = _content.get();
    RectTransform* view = Viewport();
    if (!content || !view || movementType == MovementType::Unrestricted) {
        return {};
    }
    auto c = content->UnscaledRect();
    // Moves a copy of the rectangle by the intended change, so the content itself is not touched
    // during the test.
    c.x += position.x - content->anchoredPosition.x;
    c.y += position.y - content->anchoredPosition.y;
    const auto v = view->UnscaledRect();
    Vec2 shift{};
    if (horizontal) {
        if (c.w <= v.w || c.x > v.x) {
            shift.x = v.x - c.x;  // short content stays at the left
        } else if (c.x + c.w < v.x + v.w) {
            shift.x = v.x + v.w - (c.x + c.w);
        }
    }
    if (vertical) {
        // Here y runs up, so y + h is the top edge.
        if (c.h <= v.h || c.y + c.h < v.y + v.h) {
            shift.y = v.y + v.h - (c.y + c.h);  // short content stays at the top
        } else if (c.y > v.y) {
            shift.y = v.y - c.y;
        }
    }
    return shift;
}

void ScrollRect::MoveContent(Vec2 position) {
    RectTransform* content = _content.get();
    if (!content) {
        return;
    }
    const Vec2 shift = ClampShift(position);
    // The correction is added before the position is stored, so the content is not left out of
    // bounds in between.
    content->anchoredPosition = {position.x + shift.x, position.y + shift.y};
    // Running into an end stops the coasting on that axis.
    if (shift.x != 0) {
        _velocity.x = 0;
    }
    if (shift.y != 0) {
        _velocity.y = 0;
    }
}

void ScrollRect::OnBeginDrag(const PointerEvent& event) {
    RectTransform* content = _content.get();
    if (!content) {
        return;
    }
    _dragging = true;
    _dragStart = event;
    // OnDrag measures from this position and the first event rather than adding up small steps.
    // After being pulled past an end, the content therefore moves again only once the pointer has
    // come back that far.
    _contentStart = content->anchoredPosition;
    _lastFramePosition = _contentStart;
    _velocity = {};
}

void ScrollRect::OnDrag(const PointerEvent& event) {
    RectTransform* content = _content.get();
    if (!_dragging || !content) {
        return;
    }
    // Screen pixels per reference unit of the content's parent, scales included.
    const float screenScale = ScreenScale();
    Vec2 pixelsPerUnit{screenScale, screenScale};
    // The nearest ancestor with a rectangle defines the units of anchoredPosition. The ratio of
    // its world size to its unscaled size carries the scales: with a screen scale of 2 and a ratio
    // of 150 / 100, a unit is 3 pixels, so a drag of 60 pixels moves the content by 20. A zero
    // size leaves that axis at the screen scale.
    for (const GameObject* p = content->gameObject().Parent(); p; p = p->Parent()) {
        if (auto* parent = p->GetComponent<RectTransform>()) {
            const auto world = parent->WorldRect();
            const auto unscaled = parent->UnscaledRect();
            if (unscaled.w > 0 && world.w > 0) {
                pixelsPerUnit.x *= world.w / unscaled.w;
            }
            if (unscaled.h > 0 && world.h > 0) {
                pixelsPerUnit.y *= world.h / unscaled.h;
            }
            break;
        }
    }
    if (pixelsPerUnit.x <= 0 || pixelsPerUnit.y <= 0) {
        return;
    }
    Vec2 target = _contentStart;
    if (horizontal) {
        target.x += (event.x - _dragStart.x) / pixelsPerUnit.x;
    }
    if (vertical) {
        target.y -= (event.y - _dragStart.y) / pixelsPerUnit.y;  // screen y runs down
    }
    MoveContent(target);
    NotifyIfMoved();
}

void ScrollRect::OnEndDrag(const PointerEvent&) {
    _dragging = false;
    // With inertia, the velocity gathered during the drag is kept, and LateUpdate starts coasting
    // with it.
    if (!inertia) {
        _velocity = {};
    }
}

void ScrollRect::LateUpdate() {
    RectTransform* content = _content.get();
    if (!content) {
        return;
    }
    // The content's size may have changed this frame (items added).
    FitTree(content->gameObject());
    const float dt = static_cast<float>(Engine::Get().DeltaTime());
    Vec2 position = content->anchoredPosition;
    if (_dragging) {
        if (inertia && dt > 0) {
            // Smoothed, so one jerky frame does not decide the fling.
            const float weight = std::min(1.0f, dt * 10);
            for (int axis = 0; axis < 2; ++axis) {
                const float frame = (At(position, axis) - At(_lastFramePosition, axis)) / dt;
                // Moves the velocity part of the way to this frame's speed. At a dt of 0.02 the
                // weight is 0.2, so a jump from 0 to 500 counts as 100; from a dt of 0.1 up, the
                // frame's speed is taken whole.
                At(_velocity, axis) += (frame - At(_velocity, axis)) * weight;
            }
        }
    } else {
        if (inertia && dt > 0 && (_velocity.x != 0 || _velocity.y != 0)) {
            position.x += _velocity.x * dt;
            position.y += _velocity.y * dt;
            // Raising the rate to dt makes the slowing depend on time and not on the frame rate: a
            // rate of 0.25 halves the speed in half a second, however many frames that takes.
            const float decay = std::pow(decelerationRate, dt);
            for (int axis = 0; axis < 2; ++axis) {
                At(_velocity, axis) *= decay;
                // Below one unit per second the axis is stopped, since the decay alone would only
                // creep towards zero.
                if (std::abs(At(_velocity, axis)) < 1) {
                    At(_velocity, axis) = 0;
                }
            }
        }
        // Runs even without velocity, so content that has shrunk, or a viewport that has grown, is
        // brought back into bounds.
        MoveContent(position);
    }
    // Read back after clamping, so the next velocity reflects how far the content really moved and
    // not how far the pointer pulled.
    _lastFramePosition = content->anchoredPosition;
    NotifyIfMoved();
}

// Horizontally 0 is the left end; vertically 1 is the top. For content 300 high in a view of 100
// starting at y 0, a content y of -200 gives 200 / 200 = 1. Content that fits reports the left and
// the top, as does a missing rectangle.
Vec2 ScrollRect::NormalizedPosition() const {
    RectTransform* content = _content.get();
    RectTransform* view = Viewport();
    if (!content || !view) {
        return {0, 1};
    }
    const auto c = content->UnscaledRect();
    const auto v = view->UnscaledRect();
    return {c.w > v.w ? (v.x - c.x) / (c.w - v.w) : 0, c.h > v.h ? (v.y - c.y) / (c.h - v.h) : 1};
}

void ScrollRect::SetNormalizedAxis(int axis, float value) {
    RectTransform* content = _content.get();
    RectTransform* view = Viewport();
    if (!content || !view || std::isnan(value)) {
        return;
    }
    // The size must be current before it is used, because items added this frame change how far a
    // given fraction reaches.
    FitTree(content->gameObject());
    value = std::clamp(value, 0.0f, 1.0f);
    const auto c = content->UnscaledRect();
    const auto v = view->UnscaledRect();
    // Ends coasting on this axis, or the next LateUpdate would carry the content away from the
    // position just set.
    At(_velocity, axis) = 0;
    const float contentSize = axis == 0 ? c.w : c.h;
    const float viewSize = axis == 0 ? v.w : v.h;
    if (contentSize <= viewSize) {
        return;
    }
    const float contentStart = axis == 0 ? c.x : c.y;
    const float viewStart = axis == 0 ? v.x : v.y;
    // Solves NormalizedPosition for the content's start: with the view at 0, sizes of 300 and 100
    // and a value of 0.25, the start is -50. The difference from the present start is then added
    // to anchoredPosition, since both move by the same amount.
    const float wanted = viewStart - value * (contentSize - viewSize);
    At(content->anchoredPosition, axis) += wanted - contentStart;
}

void ScrollRect::SetNormalizedPosition(Vec2 position) {
    SetNormalizedAxis(0, position.x);
    SetNormalizedAxis(1, position.y);
    // Sent once both axes are set, so listeners do not see a half-finished move.
    NotifyIfMoved();
}

void ScrollRect::SetHorizontalNormalizedPosition(float x) {
    SetNormalizedAxis(0, x);
    NotifyIfMoved();
}

void ScrollRect::SetVerticalNormalizedPosition(float y) {
    SetNormalizedAxis(1, y);
    NotifyIfMoved();
}

// The first call only stores a baseline. After that, an event goes out when either axis has
// changed by at least a millionth, which filters out rounding noise.
void ScrollRect::NotifyIfMoved() {
    const Vec2 now = NormalizedPosition();
    if (!_lastNotified) {
        _lastNotified = now;
        return;
    }
    if (std::abs(now.x - _lastNotified->x) < 1e-6f && std::abs(now.y - _lastNotified->y) < 1e-6f) {
        return;
    }
    // Stored before the event, so a listener that scrolls again is compared with this position and
    // not with the previous one.
    _lastNotified = now;
    _onValueChanged.Invoke(now);
}

// Hands the adder one factory per type name. Each factory call makes a new component and passes
// its ownership to the caller; properties are read later, through Configure.
void RegisterWidgetComponents(const KindAdder& add) {
    add("Toggle", [] { return std::make_unique<Toggle>(); });
    add("ToggleGroup", [] { return std::make_unique<ToggleGroup>(); });
    add("Slider", [] { return std::make_unique<Slider>(); });
    add("HorizontalLayoutGroup", [] { return std::make_unique<HorizontalLayoutGroup>(); });
    add("VerticalLayoutGroup", [] { return std::make_unique<VerticalLayoutGroup>(); });
    add("GridLayoutGroup", [] { return std::make_unique<GridLayoutGroup>(); });
    add("ContentSizeFitter", [] { return std::make_unique<ContentSizeFitter>(); });
    add("ScrollRect", [] { return std::make_unique<ScrollRect>(); });
    add("InputField", [] { return std::make_unique<InputField>(); });
}

}  // namespace engine
