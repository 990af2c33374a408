#pragma once

#include "engine/animator.h"
#include "engine/object.h"
#include "engine/sensors.h"

namespace oru {

// Whether the phone was just turned over or back, from the acceleration
// along the screen's vertical: beyond ±0.9 counts, the band between keeps
// the last state.
class UpsideDownTracker {
  public:
    static constexpr float Threshold = 0.9f;
    enum class Change { None, TurnedOver, TurnedBack };
    Change Update(float y);
    bool IsReserve() const { return _isReserve; }

  private:
    bool _isReserve = false;
};

// Oru reacts to the phone: a sideways jerk makes her sway the other way
// with a sound, turning the phone over makes her dizzy.
class HumanGravitySensorController : public engine::Component {
  public:
    static constexpr float LeftThresholdX = -0.75f;
    static constexpr float RightThresholdX = 0.75f;
    static constexpr float ResetThresholdX = 0.5f;
    static constexpr const char* ShakeSound = "Audio/SoundEffect/human_shake";
    static constexpr float ShakeVolume = 0.2f;

    std::string_view Kind() const override { return "HumanGravitySensorController"; }
    void Start() override;
    void Update() override;
    // After the frame's animations: re-arms the sways and keeps this frame's
    // reading for the next.
    void LateUpdate() override;

    bool IsLeftShake() const { return _isLeftShake; }
    bool IsRightShake() const { return _isRightShake; }
    bool IsReserve() const { return _upsideDown.IsReserve(); }

  private:
    void PlayShake(int animId);

    engine::Ref<engine::Animator> _animator;
    engine::Acceleration _lastFrameAcceleration;
    engine::Acceleration _current;
    bool _isLeftShake = false;
    bool _isRightShake = false;
    UpsideDownTracker _upsideDown;
};

// Pim turns over with the phone, about the centre of the screen, so it stays
// the right way up for whoever holds it; it turns back when the phone does.
class RobotGravityController : public engine::Component {
  public:
    std::string_view Kind() const override { return "RobotGravityController"; }
    void Update() override;
    bool IsReserve() const { return _upsideDown.IsReserve(); }

  private:
    UpsideDownTracker _upsideDown;
};

}  // namespace oru
