#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "engine/object.h"

namespace engine {

enum class PointerAction { Down = 1, Up = 2, Move = 3 };

// One event of the primary pointer (mouse or touch). Positions are screen
// pixels from the top-left corner, y down; time in milliseconds.
struct PointerEvent {
    PointerAction action = PointerAction::Down;
    float x = 0;
    float y = 0;
    int64_t timeMs = 0;
};

struct ScreenRect {
    float x = 0;  // left, screen pixels
    float y = 0;  // top, screen pixels
    float w = 0;
    float h = 0;
    bool Contains(float px, float py) const {
        return px >= x && px < x + w && py >= y && py < y + h;
    }
    Vec2 Centre() const { return {x + w / 2, y + h / 2}; }
};

// Where a screen of screenW x screenH pixels is shown in a window of another
// size: as large as fits with its shape kept, centred, with bars on the two
// sides left over. In a window of the screen's own size it is the whole window.
ScreenRect LetterboxIn(int screenW, int screenH, int windowW, int windowH);
// The screen point shown at a point of the window (window pixels, top-left
// origin) when the screen fills `picture` (see LetterboxIn); none in the bars.
std::optional<Vec2> WindowToScreen(Vec2 windowPoint, const ScreenRect& picture, int screenW,
                                   int screenH);
// The same, with a point in the bars taken to the nearest edge of the screen
// (a drag that leaves the picture still moves and ends).
Vec2 WindowToScreenClamped(Vec2 windowPoint, const ScreenRect& picture, int screenW, int screenH);

// Delivers pointer events at the input phase of a frame: raw listeners see
// every event; the UI gets it through a hit test from the front to the back.
class Input {
  public:
    // How far (screen pixels) a press moves before it becomes a drag.
    static constexpr float kDragThreshold = 10;

    // Queues an event for the next frame's input phase.
    void Inject(PointerEvent event);
    int AddListener(std::function<void(const PointerEvent&)> listener);
    void RemoveListener(int id);

    // The front-most raycast target under a screen point, or null.
    Component* HitTest(float x, float y) const;
    // The hit targets under a point, front first.
    std::vector<Component*> HitTestAll(float x, float y) const;
    // The object whose handlers a tap at the point reaches (the front-most
    // target's nearest handler, in an interactable group), or null.
    GameObject* TapTargetAt(float x, float y) const;

    bool IsPressed() const { return _pressed; }
    // What the pointer did in this frame's input phase, for components that
    // look at it from Update: pressed, released (both, for a tap quicker
    // than a frame), where the press was and where the pointer is now.
    bool GetPointerDown() const { return _downThisFrame; }
    bool GetPointerUp() const { return _upThisFrame; }
    Vec2 PressPosition() const { return _pressPosition; }
    Vec2 PointerPosition() const { return _position; }
    // True when the last down event landed on a UI element.
    bool LastDownHitUI() const { return _lastDownHitUI; }

    // Frame loop entry point.
    void Process();
    void Clear();

  private:
    void Dispatch(const PointerEvent& event);
    void EndTypingUnlessOn(GameObject* handler);

    std::vector<PointerEvent> _queue;
    std::vector<std::pair<int, std::function<void(const PointerEvent&)>>> _listeners;
    int _nextId = 1;
    Ref<GameObject> _pressTarget;
    Ref<GameObject> _dragTarget;
    PointerEvent _downEvent;
    bool _dragging = false;
    bool _pressed = false;
    bool _lastDownHitUI = false;
    bool _downThisFrame = false;
    bool _upThisFrame = false;
    Vec2 _pressPosition;
    Vec2 _position;
};

}  // namespace engine
