#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/object.h"
#include "engine/rig.h"

namespace engine {
class Canvas;
}

namespace oru {

// One pointer event of a gesture on a character.
struct MotionEvent {
    static constexpr int ActionDown = 1;
    static constexpr int ActionUp = 2;
    static constexpr int ActionMove = 3;

    int Action = ActionDown;
    engine::Vec2 Position;   // screen pixels
    int64_t ActionTime = 0;  // milliseconds since 1970-01-01 UTC
};

// What the pointer did since the last frame, as a character's controller
// sees it.
struct PointerSample {
    bool pressedThisFrame = false;
    bool releasedThisFrame = false;
    bool held = false;
    engine::Vec2 position;
};

// Turns the primary pointer into motion events of one character and
// recognises a tap: a press on the character and a release within 16 pixels
// of it on both axes, whatever happened in between. The tap is reported
// with what lies under the press point.
template <typename T>
class ModelTouchHelper {
  public:
    using OnClick = std::function<void(const std::vector<T>& hits)>;
    using OnTouch = std::function<void(const MotionEvent& touchEvent)>;
    using IsPositionOnModel = std::function<bool(engine::Vec2 position)>;
    using GetHitObjects = std::function<std::vector<T>(engine::Vec2 position)>;

    static constexpr float MinMoveOffset = 16.0f;

    OnClick ClickAction;
    OnTouch TouchAction;

    // Once per frame per character; `isConsumeTouchEvent` is false while the
    // pointer is over the interface in front of the character.
    void DispatchTouchEvent(const PointerSample& pointer, const IsPositionOnModel& positionChecker,
                            const GetHitObjects& hitHandler, bool isConsumeTouchEvent,
                            int64_t nowMs) {
        if (!isConsumeTouchEvent) {
            return;
        }
        if (pointer.pressedThisFrame && positionChecker && positionChecker(pointer.position)) {
            _isNeedConsume = true;
        }
        if (!_isNeedConsume) {
            return;
        }
        int action;
        if (pointer.pressedThisFrame) {
            action = MotionEvent::ActionDown;
            _downPosition = pointer.position;
        } else if (pointer.releasedThisFrame) {
            action = MotionEvent::ActionUp;
            _isNeedConsume = false;
            _downPosition = {};
        } else if (pointer.held && IsMoveEvent(_downPosition, pointer.position)) {
            action = MotionEvent::ActionMove;
        } else {
            return;
        }
        MotionEvent event{action, pointer.position, nowMs};
        OnTouchEvent(event, hitHandler);
        if (TouchAction) {
            TouchAction(event);
        }
    }

    void OnTouchEvent(const MotionEvent& motionEvent, const GetHitObjects& hitHandler) {
        if (!hitHandler) {
            return;
        }
        _events.push_back(motionEvent);
        if (motionEvent.Action != MotionEvent::ActionUp) {
            return;
        }
        if (IsClickEvent() && ClickAction) {
            ClickAction(hitHandler(_events.front().Position));
        }
        _events.clear();
    }

    static bool IsMoveEvent(engine::Vec2 down, engine::Vec2 move) {
        return std::abs(down.x - move.x) >= MinMoveOffset ||
               std::abs(down.y - move.y) >= MinMoveOffset;
    }

    bool IsClickEvent() const {
        return _events.size() >= 2 && _events.front().Action == MotionEvent::ActionDown &&
               _events.back().Action == MotionEvent::ActionUp &&
               !IsMoveEvent(_events.front().Position, _events.back().Position);
    }

    bool IsNeedConsume() const { return _isNeedConsume; }
    size_t EventCount() const { return _events.size(); }

  private:
    bool _isNeedConsume = false;
    engine::Vec2 _downPosition;
    std::vector<MotionEvent> _events;
};

// Oru's controller: feeds the pointer to her touch helper with the rig's own
// hit test, and ignores touches that land on the interface of the canvas in
// front of her (the foreground canvas by default).
class HumanController : public engine::Component {
  public:
    std::string_view Kind() const override { return "HumanController"; }
    void Configure(const nlohmann::json& properties) override;
    void OnEnable() override;
    void OnDisable() override;
    void Update() override;

    // The single tap handler: the last one set receives the taps.
    void SetClickAction(ModelTouchHelper<engine::RigHit>::OnClick action) {
        _touchHelper.ClickAction = std::move(action);
    }
    ModelTouchHelper<engine::RigHit>& TouchHelper() { return _touchHelper; }

    bool IsPositionOnModel(engine::Vec2 position) const;
    std::vector<engine::RigHit> GetHitObjects(engine::Vec2 position) const;
    bool IsConsumeTouchEvent(engine::Vec2 position) const;

    // The name of the canvas whose interface lies in front of the model.
    std::string foregroundCanvas = "MainForegroundCanvas";

  private:
    engine::RigModel* Model() const;

    ModelTouchHelper<engine::RigHit> _touchHelper;
    PointerSample _pending;
    bool _wasPressed = false;
    int _listener = 0;
};

void RegisterModelComponents();

}  // namespace oru
