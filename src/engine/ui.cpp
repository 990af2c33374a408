/*
 * Turns the anchors, pivots, scales and rotations of an object and its ancestors into rectangles
 * in a layout space whose y points up, then into screen pixels whose y points down. UnscaledRect
 * resolves the anchors, WorldRect adds the scales, and ScreenRectOf moves the centre by the turns
 * and converts to pixels, leaving the turn itself to be applied from ScreenRotationOf. Rectangles
 * are worked out afresh by walking up the parents, so a changed transform shows at the next call.
 * Text, Image and RawImage draw into a rectangle they are handed, while Button runs its listeners
 * on a click.
 */
#include "engine/ui.h"

#include <algorithm>
#include <cmath>

#include "engine/engine.h"

namespace engine {

void RectTransform::Configure(const nlohmann::json& p) {
    anchorMin = ReadVec2(p, "anchorMin", anchorMin);
    anchorMax = ReadVec2(p, "anchorMax", anchorMax);
    pivot = ReadVec2(p, "pivot", pivot);
    anchoredPosition = ReadVec2(p, "pos", anchoredPosition);
    sizeDelta = ReadVec2(p, "size", sizeDelta);
}

// Screen pixels per layout unit. Width alone decides it, so x and y share one factor and shapes
// keep their proportions on any screen.
float ScreenScale() {
    return static_cast<float>(Engine::Get().ScreenWidth()) / kReferenceWidth;
}

// The root is kReferenceWidth wide whatever the screen, and its height follows the screen's shape:
// at twice that width and 1000 pixels high the scale is 2 and the root is 500 high.
RectTransform::LayoutRect RootLayoutRect() {
    Engine& engine = Engine::Get();
    const float scale = ScreenScale();
    return {0, 0, kReferenceWidth, static_cast<float>(engine.ScreenHeight()) / scale};
}

RectTransform::LayoutRect RectTransform::UnscaledRect() const {
    LayoutRect parent = RootLayoutRect();
    // The nearest ancestor with a rectangle acts as the parent, and the recursive call accounts
    // for those further up, hence the break. Objects passed over on the way add nothing, not even
    // their localPosition.
    for (const GameObject* p = gameObject().Parent(); p; p = p->Parent()) {
        if (auto* rt = p->GetComponent<RectTransform>()) {
            parent = rt->UnscaledRect();
            break;
        }
    }
    // The size is the span between the anchors plus sizeDelta. In a parent 200 wide at x 0,
    // anchors 0 and 1 with sizeDelta.x -20 give a width of 180; with equal anchors the width is
    // sizeDelta.x itself.
    const float ax0 = parent.x + anchorMin.x * parent.w;
    const float ax1 = parent.x + anchorMax.x * parent.w;
    const float ay0 = parent.y + anchorMin.y * parent.h;
    const float ay1 = parent.y + anchorMax.y * parent.h;
    const float w = ax1 - ax0 + sizeDelta.x;
    const float h = ay1 - ay0 + sizeDelta.y;
    // The object's local position moves the rectangle on top of its layout
    // (what animations and tweens of "position" change).
    const Vec2 offset = gameObject().transform.localPosition;
    // The pivot point is placed first, without regard to sizeDelta, and the rectangle is then hung
    // around it, so a size change grows or shrinks it about the pivot. In the 200-wide example a
    // pivot of 0.5 lands at 100 and the left edge at 10.
    const float pivotX = ax0 + (ax1 - ax0) * pivot.x + anchoredPosition.x + offset.x;
    const float pivotY = ay0 + (ay1 - ay0) * pivot.y + anchoredPosition.y + offset.y;
    return {pivotX - pivot.x * w, pivotY - pivot.y * h, w, h};
}

RectTransform::LayoutRect RectTransform::WorldRect() const {
    LayoutRect r = UnscaledRect();
    // Each scaled rectangle, this one and its ancestors', scales everything
    // inside it about its own pivot, innermost first.
    for (const GameObject* o = &gameObject(); o; o = o->Parent()) {
        auto* rt = o->GetComponent<RectTransform>();
        const Vec2 s = o->transform.localScale;
        if (!rt || (s.x == 1 && s.y == 1)) {
            continue;
        }
        // The unscaled rectangle gives the right pivot here because the outer scales are still to
        // be applied to r by later passes; taking WorldRect would count them twice.
        const LayoutRect a = rt->UnscaledRect();
        const float px = a.x + rt->pivot.x * a.w;
        const float py = a.y + rt->pivot.y * a.h;
        r = {px + (r.x - px) * s.x, py + (r.y - py) * s.y, r.w * s.x, r.h * s.y};
        // A negative scale mirrors the rectangle and leaves a negative size; the edge is moved so
        // that w and h stay positive. Scaling x 50, w 100 by -1 about 50 gives w -100, which
        // becomes x -50, w 100.
        if (r.w < 0) {
            r.x += r.w;
            r.w = -r.w;
        }
        if (r.h < 0) {
            r.y += r.h;
            r.h = -r.h;
        }
    }
    return r;
}

Vec2 RectTransform::Size() const {
    const LayoutRect r = WorldRect();
    return {r.w, r.h};
}

namespace {

constexpr float kPi = 3.14159265358979f;

// Counter-clockwise in the layout's y-up space.
Vec2 TurnInLayout(Vec2 p, Vec2 about, float degrees) {
    const float r = degrees * kPi / 180.0f;
    const float c = std::cos(r);
    const float s = std::sin(r);
    const float dx = p.x - about.x;
    const float dy = p.y - about.y;
    return {about.x + dx * c - dy * s, about.y + dx * s + dy * c};
}

// Holds the scales but no turns. ScreenRectOf and LayoutFrameOf add the turns themselves,
// innermost first.
Vec2 PivotOf(const RectTransform& rt) {
    const auto r = rt.WorldRect();
    return {r.x + rt.pivot.x * r.w, r.y + rt.pivot.y * r.h};
}

}  // namespace

// The result is an upright rectangle in pixels with its centre already where the turns put it. To
// get the real outline, turn it by ScreenRotationOf about that centre, as ScreenContains does in
// reverse.
std::optional<ScreenRect> ScreenRectOf(const GameObject& object) {
    auto* rt = object.GetComponent<RectTransform>();
    if (!rt) {
        return std::nullopt;
    }
    Engine& engine = Engine::Get();
    const float scale = ScreenScale();
    const auto r = rt->WorldRect();
    Vec2 centre{r.x + r.w / 2, r.y + r.h / 2};
    // Innermost turn first, each about its pivot before the outer turns,
    // the way the scales are applied.
    for (const GameObject* o = &object; o; o = o->Parent()) {
        const float turn = o->transform.localRotation;
        if (turn == 0) {
            continue;
        }
        if (auto* turned = o->GetComponent<RectTransform>()) {
            centre = TurnInLayout(centre, PivotOf(*turned), turn);
        }
    }
    // The upper edge in layout space is centre.y + h / 2, and flipping y makes it the screen's
    // top. With a screen 1000 high, scale 2, centre.y 100 and h 40, top is 1000 - 240 = 760.
    const float top = static_cast<float>(engine.ScreenHeight()) - (centre.y + r.h / 2) * scale;
    return ScreenRect{(centre.x - r.w / 2) * scale, top, r.w * scale, r.h * scale};
}

float ScreenRotationOf(const GameObject& object) {
    float turn = 0;
    for (const GameObject* o = &object; o; o = o->Parent()) {
        // An object without a rectangle has nothing to turn about; its
        // rotation is its own business (a drawable's, say).
        if (o == &object || o->GetComponent<RectTransform>()) {
            turn += o->transform.localRotation;
        }
    }
    // Layout turns are counter-clockwise with y up; the sign flips because positive angles run
    // clockwise with y down.
    return -turn;
}

LayoutFrame LayoutFrameOf(const GameObject& object) {
    LayoutFrame frame;
    if (const auto* rt = object.GetComponent<RectTransform>()) {
        frame.pivot = PivotOf(*rt);
    } else {
        // Without a rectangle, the origin is the parent's frame pivot plus the local position. The
        // recursion ends at an object with a rectangle or at a root, which counts from 0, 0.
        const GameObject* parent = object.Parent();
        const Vec2 base = parent ? LayoutFrameOf(*parent).pivot : Vec2{};
        frame.pivot = {base.x + object.transform.localPosition.x,
                       base.y + object.transform.localPosition.y};
    }
    // Objects without a rectangle are left out of the scale and turn, the starting object
    // included. Its own turn does not move its pivot, since it turns about that very point.
    for (const GameObject* o = &object; o; o = o->Parent()) {
        const auto* framed = o->GetComponent<RectTransform>();
        if (!framed) {
            continue;
        }
        frame.scale.x *= o->transform.localScale.x;
        frame.scale.y *= o->transform.localScale.y;
        frame.degrees += o->transform.localRotation;
        // The turns above move the pivot, innermost first, as the layout
        // turns rectangles (already done for a position taken from the parent).
        if (o != &object && o->transform.localRotation != 0 &&
            object.GetComponent<RectTransform>()) {
            frame.pivot = TurnInLayout(frame.pivot, PivotOf(*framed), o->transform.localRotation);
        }
    }
    return frame;
}

// With pivot (10, 10), scale 2 and a 90 degree turn, local (1, 0) scales to (2, 0), turns to (0,
// 2) and lands at (10, 12).
Vec2 LayoutFrame::ToLayout(Vec2 local) const {
    // The layout scales every rectangle first and turns it after.
    const Vec2 offset = TurnInLayout({local.x * scale.x, local.y * scale.y}, {0, 0}, degrees);
    return {pivot.x + offset.x, pivot.y + offset.y};
}

// Undoes ToLayout in the opposite order: move, turn back, then divide by the scale. On an axis
// with scale 0 the division is by 1, so the round trip does not hold there.
Vec2 LayoutFrame::FromLayout(Vec2 layout) const {
    const Vec2 turned = TurnInLayout({layout.x - pivot.x, layout.y - pivot.y}, {0, 0}, -degrees);
    // A flattened object has no inside to speak of; keep the point finite.
    const float sx = scale.x != 0 ? scale.x : 1;
    const float sy = scale.y != 0 ? scale.y : 1;
    return {turned.x / sx, turned.y / sy};
}

Vec2 LayoutToScreen(Vec2 layout) {
    const float scale = ScreenScale();
    return {layout.x * scale, static_cast<float>(Engine::Get().ScreenHeight()) - layout.y * scale};
}

Vec2 RotateOnScreen(Vec2 point, Vec2 centre, float degrees) {
    // Screen y points down, so a layout-style turn here is clockwise.
    return TurnInLayout(point, centre, degrees);
}

bool ScreenContains(const GameObject& object, float x, float y) {
    auto rect = ScreenRectOf(object);
    if (!rect) {
        return false;
    }
    const float turn = ScreenRotationOf(object);
    if (turn == 0) {
        return rect->Contains(x, y);
    }
    // Turning the point back about the centre lets the upright rectangle do the test, instead of
    // turning its four corners.
    const Vec2 p = RotateOnScreen({x, y}, rect->Centre(), -turn);
    return rect->Contains(p.x, p.y);
}

// Turns the object about a point given in screen pixels by moving its pivot along the arc and
// adding the same angle to its own rotation. Without a rectangle there is no pivot to move, so the
// angle is simply added.
void RotateAround(GameObject& object, Vec2 screenPoint, float degrees) {
    auto* rt = object.GetComponent<RectTransform>();
    if (!rt) {
        object.transform.localRotation += degrees;
        return;
    }
    const float scale = ScreenScale();
    const Vec2 about{screenPoint.x / scale,
                     (static_cast<float>(Engine::Get().ScreenHeight()) - screenPoint.y) / scale};
    const Vec2 pivot = PivotOf(*rt);
    const Vec2 moved = TurnInLayout(pivot, about, degrees);
    // The anchored position is in the parent's units: undo the scales above.
    Vec2 parentScale{1, 1};
    for (const GameObject* o = object.Parent(); o; o = o->Parent()) {
        if (o->GetComponent<RectTransform>()) {
            parentScale.x *= o->transform.localScale.x;
            parentScale.y *= o->transform.localScale.y;
        }
    }
    // Under a parent scale of 2, a pivot that moves 10 layout units needs 5 units of
    // anchoredPosition. If either axis is flattened to 0 the division is impossible, so the
    // position stays and just the rotation changes.
    if (parentScale.x != 0 && parentScale.y != 0) {
        rt->anchoredPosition.x += (moved.x - pivot.x) / parentScale.x;
        rt->anchoredPosition.y += (moved.y - pivot.y) / parentScale.y;
    }
    // Whole turns are dropped, so turning over and back leaves 0.
    float turned = std::fmod(object.transform.localRotation + degrees, 360.0f);
    // Keeps the angle above -180 and up to 180: 170 + 20 gives 190, stored as -170, while -180 is
    // stored as 180.
    if (turned > 180) {
        turned -= 360;
    } else if (turned <= -180) {
        turned += 360;
    }
    object.transform.localRotation = turned;
}

void Canvas::Configure(const nlohmann::json& p) {
    depth = p.value("depth", depth);
}

namespace {
// A name missing from kTextAnchorNames gives the fallback without an error, so a misspelled
// alignment keeps the current one.
TextAnchor ReadAnchor(const std::string& name, TextAnchor fallback) {
    for (const auto& [n, a] : kTextAnchorNames) {
        if (name == n) {
            return a;
        }
    }
    return fallback;
}
}  // namespace

// An absent key keeps the field's current value, so settings can be layered. The JSON library
// throws if a key is present with an incompatible type.
void Text::Configure(const nlohmann::json& p) {
    Graphic::Configure(p);
    text = p.value("text", text);
    style.fontSize = p.value("fontSize", style.fontSize);
    style.alignment = ReadAnchor(p.value("alignment", ""), style.alignment);
    style.wrap = p.value("wrap", style.wrap);
    style.lineSpacing = p.value("lineSpacing", style.lineSpacing);
}

void Text::Draw(RenderContext& context, const ScreenRect& rect, float alpha) {
    if (text.empty()) {
        return;
    }
    context.DrawText(text, style, rect, color.WithAlpha(color.a * alpha), layoutText);
}

void Image::Configure(const nlohmann::json& p) {
    Graphic::Configure(p);
    sprite = p.value("sprite", sprite);
    preserveAspect = p.value("preserveAspect", preserveAspect);
    const std::string fill = p.value("fillMethod", "");
    // Other names leave fillMethod as it was, so this cannot switch a fill back to None.
    if (fill == "Horizontal") {
        fillMethod = FillMethod::Horizontal;
    } else if (fill == "Vertical") {
        fillMethod = FillMethod::Vertical;
    }
    fillAmount = p.value("fillAmount", fillAmount);
}

void Image::Draw(RenderContext& context, const ScreenRect& rect, float alpha) {
    const Color tint = color.WithAlpha(color.a * alpha);
    if (tint.a <= 0) {
        return;
    }
    ScreenRect dst = rect;
    std::optional<Vec2> size;
    if (!sprite.empty()) {
        size = context.PictureSize(sprite);
    }
    // The smaller ratio makes the whole picture fit, centred in the spare room: a 50 by 50 picture
    // in a 200 by 100 rectangle is drawn 100 by 100, shifted right by 50. This comes before the
    // fill, so fillAmount measures the fitted picture.
    if (preserveAspect && size && size->x > 0 && size->y > 0) {
        const float scale = std::min(rect.w / size->x, rect.h / size->y);
        dst.w = size->x * scale;
        dst.h = size->y * scale;
        dst.x = rect.x + (rect.w - dst.w) / 2;
        dst.y = rect.y + (rect.h - dst.h) / 2;
    }
    // The source is cut by the same fraction as the destination, so a partial fill reveals the
    // picture rather than squashing it.
    ScreenRect src{0, 0, size ? size->x : 0, size ? size->y : 0};
    const float amount = std::clamp(fillAmount, 0.0f, 1.0f);
    if (fillMethod == FillMethod::Horizontal) {
        dst.w *= amount;
        src.w *= amount;
    } else if (fillMethod == FillMethod::Vertical) {
        // Fills from the bottom up.
        const float cut = dst.h * (1 - amount);
        // With amount 0.25 and a height of 100, the top 75 are cut and dst keeps the lowest 25; a
        // source 40 high likewise starts at 30 and keeps 10.
        dst.y += cut;
        dst.h -= cut;
        src.y += src.h * (1 - amount);
        src.h *= amount;
    }
    if (dst.w <= 0 || dst.h <= 0) {
        return;
    }
    const float rotation = ScreenRotationOf(gameObject());
    if (sprite.empty()) {
        context.FillRect(dst, tint);
    } else {
        // The source rectangle is passed only for a fill with a known picture size; otherwise src
        // is uncut or has no extent, and nullptr goes instead.
        context.DrawPicture(sprite, dst, tint, rotation, MaterialOrNull(),
                            fillMethod == FillMethod::None || !size ? nullptr : &src);
    }
}

void Image::SetNativeSize() {
    auto* rt = gameObject().GetComponent<RectTransform>();
    if (!rt || sprite.empty()) {
        return;
    }
    if (auto picture = Resources::Instance().SharedPictureAt(sprite)) {
        rt->sizeDelta = {static_cast<float>(picture.value()->width),
                         static_cast<float>(picture.value()->height)};
        // sizeDelta is added to the anchor span, so the anchors must coincide for the rectangle to
        // measure exactly the picture's size, one layout unit per pixel.
        rt->anchorMax = rt->anchorMin;
    }
}

// Raising the version changes the key that Draw passes along with the pixels. Changing _pixels
// without it would leave the key as it was.
void RawImage::SetPixels(Picture picture, std::string pictureName) {
    _pixels = std::move(picture);
    name = std::move(pictureName);
    ++_version;
}

void RawImage::Draw(RenderContext& context, const ScreenRect& rect, float alpha) {
    const Color tint = color.WithAlpha(color.a * alpha);
    if (tint.a <= 0 || !HasPixels()) {
        return;
    }
    // Versions are unique per image so the renderer's cache can key on them.
    const uint64_t key = (reinterpret_cast<uintptr_t>(this) << 16) ^ _version;
    context.DrawPixels(_pixels, key, rect, tint, ScreenRotationOf(gameObject()), MaterialOrNull());
}

void Button::Configure(const nlohmann::json& p) {
    interactable = p.value("interactable", interactable);
    raycastTarget = p.value("raycastTarget", raycastTarget);
}

void Button::OnPointerClick(const PointerEvent&) {
    if (!interactable) {
        return;
    }
    // A listener may add or remove listeners; call the ones present now.
    auto listeners = _listeners;
    // A listener removed during this click still runs, and one added waits for the next click.
    // Empty functions are skipped because calling one throws.
    for (auto& [id, fn] : listeners) {
        if (fn) {
            fn();
        }
    }
}

int Button::AddListener(std::function<void()> listener) {
    const int id = _nextId++;
    _listeners.emplace_back(id, std::move(listener));
    return id;
}

// An unknown id does nothing. Ids are not handed out again after a removal, so a stale one does
// not hit a newer listener.
void Button::RemoveListener(int id) {
    std::erase_if(_listeners, [id](const auto& l) { return l.first == id; });
}

void Button::RemoveAllListeners() {
    _listeners.clear();
}

void RegisterUiComponents(
    const std::function<void(std::string, std::function<std::unique_ptr<Component>()>)>& add) {
    add("RectTransform", [] { return std::make_unique<RectTransform>(); });
    add("Canvas", [] { return std::make_unique<Canvas>(); });
    add("Text", [] { return std::make_unique<Text>(); });
    add("Image", [] { return std::make_unique<Image>(); });
    add("RawImage", [] { return std::make_unique<RawImage>(); });
    add("CanvasGroup", [] { return std::make_unique<CanvasGroup>(); });
    add("RectMask2D", [] { return std::make_unique<RectMask2D>(); });
    add("Mask", [] { return std::make_unique<Mask>(); });
    add("Button", [] { return std::make_unique<Button>(); });
}

// Repeated calls add up: the existing Button is reused and the actions run in the order added. The
// listener's id is dropped, so a caller cannot remove a single action later.
void OnTap(GameObject* object, std::function<void()> action) {
    if (object == nullptr) {
        return;
    }
    auto* button = object->GetComponent<Button>();
    if (button == nullptr) {
        button = object->AddComponent<Button>();
    }
    button->AddListener(std::move(action));
}

}  // namespace engine
