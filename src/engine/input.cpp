/*
 * Maps window points to screen points and delivers pointer events to the UI. Inject queues events,
 * and Process sends each through Dispatch, which calls the listeners first and then works on the
 * topmost component under the point. From that hit, two separate walks up the parents find the
 * object that takes the press and the one that takes a drag. Both are remembered from Down until
 * Up, so moves and the release go to the objects chosen at the press, wherever the pointer is by
 * then.
 */
#include "engine/input.h"

#include <algorithm>
#include <cmath>

#include "engine/engine.h"
#include "engine/graphics.h"
#include "engine/input_field.h"
#include "engine/ui.h"

namespace engine {

// Places the screen in the window at its own aspect ratio, centred. A 1080x1920 screen in a
// 1920x1080 window is limited by height: the width is 1080 * 1080 / 1920 = 607.5, rounded to 608,
// and the left edge is (1920 - 608) / 2 = 656. An empty screen or window gives an empty rectangle.
ScreenRect LetterboxIn(int screenW, int screenH, int windowW, int windowH) {
    if (screenW <= 0 || screenH <= 0 || windowW <= 0 || windowH <= 0) {
        return {};
    }
    if (screenW == windowW && screenH == windowH) {
        return {0, 0, static_cast<float>(windowW), static_cast<float>(windowH)};
    }
    // Whole pixels, so the picture's edges fall on the window's pixels; the
    // side that limits the scale fills the window exactly.
    int w = windowW;
    int h = windowH;
    // Compares the aspect ratios by cross-multiplying, in 64 bits because the products of large
    // sizes could overflow an int.
    if (static_cast<int64_t>(windowW) * screenH > static_cast<int64_t>(windowH) * screenW) {
        w = std::max(
            1, static_cast<int>(std::lround(static_cast<double>(windowH) * screenW / screenH)));
    } else {
        h = std::max(
            1, static_cast<int>(std::lround(static_cast<double>(windowW) * screenH / screenW)));
    }
    return {static_cast<float>((windowW - w) / 2), static_cast<float>((windowH - h) / 2),
            static_cast<float>(w), static_cast<float>(h)};
}

// A point on the bars around the picture has no screen position and gives nullopt.
std::optional<Vec2> WindowToScreen(Vec2 windowPoint, const ScreenRect& picture, int screenW,
                                   int screenH) {
    if (!picture.Contains(windowPoint.x, windowPoint.y)) {
        return std::nullopt;
    }
    return WindowToScreenClamped(windowPoint, picture, screenW, screenH);
}

// Also usable for points outside the picture, which land on its nearest edge. With a picture at x
// 656, 608 wide, showing a 1080 wide screen, window x 960 becomes (960 - 656) * 1080 / 608 = 540.
Vec2 WindowToScreenClamped(Vec2 windowPoint, const ScreenRect& picture, int screenW, int screenH) {
    // Avoids dividing by an empty picture's size.
    if (picture.w <= 0 || picture.h <= 0) {
        return {0, 0};
    }
    const float x = (windowPoint.x - picture.x) * static_cast<float>(screenW) / picture.w;
    const float y = (windowPoint.y - picture.y) * static_cast<float>(screenH) / picture.h;
    // Inside the last pixel at most: a point beyond the far edge still lands
    // on the screen.
    return {std::clamp(x, 0.0f, std::nextafter(static_cast<float>(screenW), 0.0f)),
            std::clamp(y, 0.0f, std::nextafter(static_cast<float>(screenH), 0.0f))};
}

namespace {

// Filters on the target or above it may wave a point through.
bool LocationValid(const GameObject& object, float x, float y) {
    // A single refusal anywhere up to the root is enough, which is how a Mask keeps taps on its
    // descendants inside its rectangle.
    for (const GameObject* o = &object; o; o = o->Parent()) {
        for (size_t i = 0; i < o->ComponentCount(); ++i) {
            const Component* c = o->ComponentAt(i);
            if (c->IsActiveAndEnabled() && !c->IsRaycastLocationValid(x, y)) {
                return false;
            }
        }
    }
    return true;
}

// Taps are refused below a group that is not interactable.
bool Interactable(const GameObject& object) {
    for (const GameObject* o = &object; o; o = o->Parent()) {
        // Only enabled groups count. One that is not interactable blocks everything below it, even
        // under a nested group that is.
        if (auto* group = o->GetComponent<CanvasGroup>();
            group && group->Enabled() && !group->interactable) {
            return false;
        }
    }
    return true;
}

// The nearest object, from the hit upwards, with an active component that wants the pointer. A
// label inside a button thus presses the button.
GameObject* HandlerFor(Component* hit) {
    if (!hit || !Interactable(hit->gameObject())) {
        return nullptr;
    }
    for (GameObject* o = hit->owner(); o; o = o->Parent()) {
        for (size_t i = 0; i < o->ComponentCount(); ++i) {
            Component* c = o->ComponentAt(i);
            if (c->IsActiveAndEnabled() && c->WantsPointer()) {
                return o;
            }
        }
    }
    return nullptr;
}

// Walks separately from HandlerFor, so one press can belong to a button while its drag belongs to
// the scroll view around it.
GameObject* DragHandlerFor(Component* hit) {
    if (!hit || !Interactable(hit->gameObject())) {
        return nullptr;
    }
    for (GameObject* o = hit->owner(); o; o = o->Parent()) {
        for (size_t i = 0; i < o->ComponentCount(); ++i) {
            Component* c = o->ComponentAt(i);
            if (c->IsActiveAndEnabled() && c->WantsDrag()) {
                return o;
            }
        }
    }
    return nullptr;
}

template <typename Fn>
void ForEachDragHandler(GameObject& object, Fn fn) {
    for (size_t i = 0; i < object.ComponentCount(); ++i) {
        Component* c = object.ComponentAt(i);
        // Checked right before each call, so a component switched off by an earlier one's callback
        // is skipped.
        if (c->IsActiveAndEnabled() && c->WantsDrag()) {
            fn(*c);
        }
    }
}

template <typename Fn>
void ForEachHandler(GameObject& object, Fn fn) {
    for (size_t i = 0; i < object.ComponentCount(); ++i) {
        Component* c = object.ComponentAt(i);
        if (c->IsActiveAndEnabled() && c->WantsPointer()) {
            fn(*c);
        }
    }
}

}  // namespace

// Nothing is delivered until the next Process.
void Input::Inject(PointerEvent event) {
    _queue.push_back(event);
}

int Input::AddListener(std::function<void(const PointerEvent&)> listener) {
    const int id = _nextId++;
    _listeners.emplace_back(id, std::move(listener));
    return id;
}

// An unknown id is ignored.
void Input::RemoveListener(int id) {
    std::erase_if(_listeners, [id](const auto& l) { return l.first == id; });
}

std::vector<Component*> Input::HitTestAll(float x, float y) const {
    std::vector<Component*> hits;
    auto items = CollectDrawOrder();
    // The drawing order ends with the front-most item, so walking it backwards puts the topmost
    // hit first.
    for (auto it = items.rbegin(); it != items.rend(); ++it) {
        if (!it->hitTestable || !it->component->IsRaycastTarget()) {
            continue;
        }
        // Masked-away parts of a scrolled list are not there to tap.
        if (ScreenContains(it->component->gameObject(), x, y) &&
            (!it->clip || it->clip->Contains(x, y)) &&
            LocationValid(it->component->gameObject(), x, y)) {
            hits.push_back(it->component);
        }
    }
    return hits;
}

// Only the topmost hit counts. A raycast target without a handler therefore covers a button drawn
// behind it, unless the button is one of its ancestors.
Component* Input::HitTest(float x, float y) const {
    auto hits = HitTestAll(x, y);
    return hits.empty() ? nullptr : hits.front();
}

GameObject* Input::TapTargetAt(float x, float y) const {
    return HandlerFor(HitTest(x, y));
}

void Input::Process() {
    // Events injected by a callback go into the emptied queue and wait for the next Process.
    auto queue = std::move(_queue);
    _queue.clear();
    // These flags describe one Process call; both are set when a quick tap has its Down and Up in
    // the same batch.
    _downThisFrame = false;
    _upThisFrame = false;
    for (const PointerEvent& e : queue) {
        _position = {e.x, e.y};
        if (e.action == PointerAction::Down) {
            _downThisFrame = true;
            _pressPosition = _position;
        } else if (e.action == PointerAction::Up) {
            _upThisFrame = true;
        }
        Dispatch(e);
    }
}

// A finger put down anywhere but on the field being typed in ends the
// typing, as on a phone: the keyboard goes and the keys are the app's again.
void Input::EndTypingUnlessOn(GameObject* handler) {
    InputField* typing = InputField::Focused();
    if (typing == nullptr) {
        return;
    }
    // A handler at or below the field keeps the typing going. A null handler skips the loop, so a
    // press on nothing ends it.
    for (GameObject* o = handler; o != nullptr; o = o->Parent()) {
        if (o == &typing->gameObject()) {
            return;
        }
    }
    typing->Deactivate();
}

void Input::Dispatch(const PointerEvent& event) {
    // Iterates over a copy, so a listener may add or remove listeners. One removed during the loop
    // still gets this event.
    auto listeners = _listeners;
    for (auto& [id, fn] : listeners) {
        fn(event);
    }
    switch (event.action) {
        case PointerAction::Down: {
            _pressed = true;
            Component* hit = HitTest(event.x, event.y);
            // True for any hit, even one that no handler takes.
            _lastDownHitUI = hit != nullptr;
            GameObject* handler = HandlerFor(hit);
            // Runs before OnPointerDown, so the old field is deactivated before a newly pressed
            // one reacts.
            EndTypingUnlessOn(handler);
            _pressTarget = handler;
            _dragTarget = DragHandlerFor(hit);
            _dragging = false;
            // Kept as the origin for the drag threshold and as the event passed to OnBeginDrag.
            _downEvent = event;
            if (GameObject* drag = _dragTarget.get()) {
                ForEachDragHandler(*drag, [&](Component& c) { c.OnPotentialDrag(event); });
            }
            if (handler) {
                ForEachHandler(*handler, [&](Component& c) { c.OnPointerDown(event); });
            }
            break;
        }
        case PointerAction::Up: {
            // The press state is moved into locals and reset first, so it is already over when the
            // callbacks run.
            _pressed = false;
            GameObject* pressed = _pressTarget.get();
            _pressTarget = nullptr;
            // A drag target counts only once the threshold was crossed; otherwise no OnEndDrag is
            // sent.
            GameObject* dragged = _dragging ? _dragTarget.get() : nullptr;
            _dragTarget = nullptr;
            _dragging = false;
            if (dragged && !dragged->IsDestroyed()) {
                ForEachDragHandler(*dragged, [&](Component& c) { c.OnEndDrag(event); });
                // With a button in a scrolled list, the list was dragged and the button pressed,
                // so the button gets neither OnPointerUp nor OnPointerClick. An object that takes
                // both still gets them.
                if (dragged != pressed) {
                    pressed = nullptr;  // a drag elsewhere (a scroll) cancels the tap
                }
            }
            if (!pressed || pressed->IsDestroyed()) {
                break;
            }
            Ref<GameObject> keep(pressed);
            ForEachHandler(*pressed, [&](Component& c) { c.OnPointerUp(event); });
            // OnPointerUp may have destroyed the object, so the Ref is tested first. The hit test
            // is then repeated: a click needs the release to resolve to the same handler, though
            // not to the same graphic.
            if (keep && HandlerFor(HitTest(event.x, event.y)) == pressed) {
                ForEachHandler(*pressed, [&](Component& c) { c.OnPointerClick(event); });
            }
            break;
        }
        case PointerAction::Move: {
            GameObject* target = _pressed ? _dragTarget.get() : nullptr;
            if (!target || target->IsDestroyed()) {
                break;
            }
            if (!_dragging) {
                const float dx = event.x - _downEvent.x;
                const float dy = event.y - _downEvent.y;
                // Compares squared lengths, which saves a square root. With a threshold of 10, a
                // move by (6, 8) gives 36 + 64 = 100, which is not below 100, so the drag begins.
                if (dx * dx + dy * dy < kDragThreshold * kDragThreshold) {
                    break;
                }
                _dragging = true;
                // Begins at the point of the press, and the current move follows as the first
                // OnDrag, so the distance covered before the threshold is not lost.
                ForEachDragHandler(*target, [&](Component& c) { c.OnBeginDrag(_downEvent); });
            }
            ForEachDragHandler(*target, [&](Component& c) { c.OnDrag(event); });
            break;
        }
    }
}

// Drops the press silently: the handlers get no OnPointerUp or OnEndDrag for it, and a later Up
// finds no target. Listeners stay registered.
void Input::Clear() {
    _queue.clear();
    _pressTarget = nullptr;
    _dragTarget = nullptr;
    _dragging = false;
    _pressed = false;
    _downThisFrame = false;
    _upThisFrame = false;
}

}  // namespace engine
