/*
 * Turns accelerometer readings into Oru's sways and dizziness and Pim's half turns. For a sway,
 * Update compares the new reading with the previous frame's, and LateUpdate then re-arms the sides
 * and stores the reading, so the two have to run in that order. Each controller owns its own
 * tracker, so neither uses up a turn the other needs to see.
 */
#include "models/gravity_controllers.h"

#include <cmath>

#include "engine/engine.h"
#include "engine/ui.h"
#include "models/audio_manager.h"
#include "models/model_animation.h"
#include "platform/klog.h"

namespace oru {

namespace {
constexpr KLog::Tag kTag{"GravitySensor"};
}  // namespace

UpsideDownTracker::Change UpsideDownTracker::Update(float y) {
    // Readings of 0.5, 0.95, 0.3 and -0.95 answer None, TurnedOver, None and TurnedBack.
    if (y > Threshold && !_isReserve) {
        _isReserve = true;
        KLog::Debug(kTag, "--- 当前正 ---");
        return Change::TurnedOver;
    }
    if (y < -Threshold && _isReserve) {
        _isReserve = false;
        KLog::Debug(kTag, "--- 当前倒 ---");
        return Change::TurnedBack;
    }
    return Change::None;
}

void HumanGravitySensorController::Start() {
    _animator = ModelAnimationUtils::FindAnimator(&gameObject());
    // Starting from the present reading keeps a phone held still on its side from looking like a
    // jerk in the first frame.
    _lastFrameAcceleration = engine::Accelerometer::Instance().Acceleration();
    _current = _lastFrameAcceleration;
}

void HumanGravitySensorController::Update() {
    _current = engine::Accelerometer::Instance().Acceleration();
    const float x = _current.x;
    const float last = _lastFrameAcceleration.x;
    // The push must still be growing: going from -0.5 to -0.8 sways her, a following -0.78 does
    // not.
    if (x < LeftThresholdX && x < last && !_isLeftShake) {
        _isLeftShake = true;
        PlayShake(AnimationIds::Oru::ShakeRight);
    } else if (x > RightThresholdX && x > last && !_isRightShake) {
        _isRightShake = true;
        PlayShake(AnimationIds::Oru::ShakeLeft);
    }
    if (_upsideDown.Update(_current.y) == UpsideDownTracker::Change::TurnedOver) {
        ModelAnimationUtils::Play(_animator.get(), AnimationIds::Oru::Dizziness);
    }
}

void HumanGravitySensorController::LateUpdate() {
    const float x = _current.x;
    const float last = _lastFrameAcceleration.x;
    // The sides re-arm differently: a push still held beyond 0.5 to the
    // left may sway her again, the right only once the push has dropped
    // below 0.5 between two frames.
    if (last < LeftThresholdX && std::abs(x) > ResetThresholdX) {
        _isLeftShake = false;
    }
    // A drop from 0.8 to 0.3 between two frames re-arms this side.
    if (last > RightThresholdX && std::abs(x) < ResetThresholdX) {
        _isRightShake = false;
    }
    // Comes last, because both tests above need the previous frame's reading.
    _lastFrameAcceleration = _current;
}

void HumanGravitySensorController::PlayShake(int animId) {
    ModelAnimationUtils::Play(_animator.get(), animId);
    MAudioManager::GetInstance().PlaySoundEffect(ShakeSound, ShakeVolume);
}

void RobotGravityController::Update() {
    const auto change = _upsideDown.Update(engine::Accelerometer::Instance().Acceleration().y);
    if (change == UpsideDownTracker::Change::None) {
        return;
    }
    const auto& engine = engine::Engine::Get();
    const engine::Vec2 centre{static_cast<float>(engine.ScreenWidth()) / 2,
                              static_cast<float>(engine.ScreenHeight()) / 2};
    // Both changes turn by half a circle, so over and back add up to 360 degrees and Pim ends
    // where it began.
    engine::RotateAround(gameObject(), centre, 180);
}

}  // namespace oru
