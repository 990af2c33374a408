#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/object.h"
#include "engine/physics.h"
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
    engine::Vec2 pressPosition;  // of a press in this frame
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
        if (pointer.pressedThisFrame) {
            // A press starts a new gesture. One whose release never came
            // (a dialog opened over the character while the finger was
            // down) must not turn this press into its tap.
            _events.clear();
            _isNeedConsume = positionChecker && positionChecker(pointer.position);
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

// Reads the primary pointer of this frame as a character sees it.
PointerSample SamplePointer();
// Milliseconds since 1970-01-01 UTC, the time stamp of motion events.
int64_t MotionEventTime();

// The common shape of a character's controller: every frame it hands the
// pointer to its touch helper together with its own hit tests. Subclasses
// say how a point is tested against the character and whether the touch is
// theirs at all (not when the interface in front of them takes it).
template <typename T>
class BaseModelController : public engine::Component {
  public:
    BaseModelController() : _modelTouchHelper(std::make_unique<ModelTouchHelper<T>>()) {}

    virtual bool IsPositionOnModel(engine::Vec2 position) const = 0;
    virtual std::vector<T> GetHitObjects(engine::Vec2 position) const = 0;
    virtual bool IsConsumeTouchEvent(engine::Vec2 position) const = 0;

    void Update() override {
        if (!_modelTouchHelper) {
            return;
        }
        PointerSample sample = SamplePointer();
        if (!sample.pressedThisFrame && !sample.releasedThisFrame && !sample.held) {
            return;
        }
        auto checker = [this](engine::Vec2 p) { return IsPositionOnModel(p); };
        auto hits = [this](engine::Vec2 p) { return GetHitObjects(p); };
        const int64_t now = MotionEventTime();
        if (sample.pressedThisFrame && sample.releasedThisFrame) {
            // A whole tap between two frames: the press first, then the release.
            PointerSample down = sample;
            down.releasedThisFrame = false;
            down.position = sample.pressPosition;
            _modelTouchHelper->DispatchTouchEvent(down, checker, hits,
                                                  IsConsumeTouchEvent(down.position), now);
            sample.pressedThisFrame = false;
        }
        _modelTouchHelper->DispatchTouchEvent(sample, checker, hits,
                                              IsConsumeTouchEvent(sample.position), now);
    }
    void OnDestroy() override { _modelTouchHelper.reset(); }

    ModelTouchHelper<T>* TouchHelper() const { return _modelTouchHelper.get(); }
    // The single tap handler: the last one set receives the taps.
    void SetClickAction(typename ModelTouchHelper<T>::OnClick action) {
        if (_modelTouchHelper) {
            _modelTouchHelper->ClickAction = std::move(action);
        }
    }

  protected:
    std::unique_ptr<ModelTouchHelper<T>> _modelTouchHelper;
};

// Characters hit through their colliders: a point test (the collider under
// the point). Only colliders of this character count.
class Base2DModelController : public BaseModelController<engine::PhysicsHit> {
  public:
    bool IsPositionOnModel(engine::Vec2 position) const override;
    std::vector<engine::PhysicsHit> GetHitObjects(engine::Vec2 position) const override;
    bool IsConsumeTouchEvent(engine::Vec2) const override { return true; }
};

// The same with a ray through the point: the nearest collider.
class Base3DModelController : public BaseModelController<engine::PhysicsHit> {
  public:
    bool IsPositionOnModel(engine::Vec2 position) const override;
    std::vector<engine::PhysicsHit> GetHitObjects(engine::Vec2 position) const override;
    bool IsConsumeTouchEvent(engine::Vec2) const override { return true; }
};

// Rigged characters: hit where a drawable is opaque. On start every part of
// the rig is shown at full opacity.
class BaseRig2DModelController : public BaseModelController<engine::RigHit> {
  public:
    void Start() override;
    bool IsPositionOnModel(engine::Vec2 position) const override;
    std::vector<engine::RigHit> GetHitObjects(engine::Vec2 position) const override;
    bool IsConsumeTouchEvent(engine::Vec2) const override { return true; }

    void ShowModelParts() { ShowModelParts(1); }
    void ShowModelParts(float opacity);
    // The rig: on this object or below it.
    engine::RigModel* Model() const;
};

// Oru's controller. Touches that land on the interface of the canvas in
// front of her (buttons, dialogs) are not hers; her click action is set by
// the story player.
class HumanController : public BaseRig2DModelController {
  public:
    std::string_view Kind() const override { return "HumanController"; }
    void Configure(const nlohmann::json& properties) override;
    // While she is on screen the touch sounds know her, for the sound of a
    // tap on her.
    void OnEnable() override;
    void OnDisable() override;
    bool IsConsumeTouchEvent(engine::Vec2 position) const override;

    // The name or path of the canvas whose interface lies in front of her.
    std::string foregroundCanvas = "MainForegroundCanvas";
    // Her message bubble, by path (the story player shows lines there).
    std::string _messageBox;
};

}  // namespace oru
