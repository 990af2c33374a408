/*
 * Plays an accelerometer from a held reading and two timed gestures, a shake on x and a turn on y.
 * Readings, new gestures and Set first go through Settle, which folds ended gestures into `_held`;
 * a running one is computed from the engine's clock at each read.
 */
#include "engine/sensors.h"

#include <algorithm>

#include "engine/engine.h"

namespace engine {

namespace {

// Eases in and out with zero slope at both ends: 0.25 gives about 0.16 and 0.5 gives 0.5. The
// clamp stops values outside 0 to 1 from overshooting.
float Smooth(double t) {
    const double c = std::clamp(t, 0.0, 1.0);
    return static_cast<float>(c * c * (3 - 2 * c));
}

float Lerp(float a, float b, float t) {
    return a + (b - a) * t;
}

// A token owned by the current engine: a do-nothing hook holds it, so it
// expires when the engine is torn down, even if the next engine reuses the
// same address.
std::shared_ptr<const int> EngineLife() {
    // Only a weak reference stays here, so later gestures share the living token and add no
    // further hook.
    static std::weak_ptr<const int> life;
    if (auto alive = life.lock()) {
        return alive;
    }
    auto token = std::make_shared<const int>(0);
    Engine::Get().AddHook(FramePhase::EndOfFrame, [token] {});
    life = token;
    return token;
}

}  // namespace

Accelerometer& Accelerometer::Instance() {
    static Accelerometer accelerometer;
    return accelerometer;
}

void Accelerometer::ResetForTests() {
    Accelerometer& a = Instance();
    a._held = {};
    a._shake = {};
    a._turn = {};
}

double Accelerometer::Now() {
    return Engine::Exists() ? Engine::Get().Time() : 0;
}

void Accelerometer::Settle() {
    // Must precede the time checks: a start taken from an earlier engine's clock means nothing on
    // the present one.
    for (Ease* ease : {&_shake, &_turn}) {
        if (ease->active && ease->engine.expired()) {
            ease->active = false;
        }
    }
    const double now = Now();
    if (_shake.active && now - _shake.start >= kShakeSeconds) {
        _shake.active = false;
        // A shake comes back to rest at 0, while a turn stays at its target.
        _held.x = 0;
    }
    if (_turn.active && now - _turn.start >= kTurnSeconds) {
        _turn.active = false;
        _held.y = _turn.to;
    }
}

::engine::Acceleration Accelerometer::Acceleration() {
    Settle();
    ::engine::Acceleration value = _held;
    const double now = Now();
    if (_shake.active) {
        const double t = now - _shake.start;
        if (t < kShakeRiseSeconds) {
            value.x = Lerp(_shake.from, _shake.to, Smooth(t / kShakeRiseSeconds));
        } else if (t < kShakeRiseSeconds + kShakeHoldSeconds) {
            value.x = _shake.to;
        } else {
            const double fall = (t - kShakeRiseSeconds - kShakeHoldSeconds) / kShakeFallSeconds;
            value.x = Lerp(_shake.to, 0, Smooth(fall));
        }
    }
    if (_turn.active) {
        value.y = Lerp(_turn.from, _turn.to, Smooth((now - _turn.start) / kTurnSeconds));
    }
    return value;
}

void Accelerometer::Set(float x, float y, float z) {
    Settle();
    // An explicit reading cancels both gestures, which would otherwise override x and y.
    _shake.active = false;
    _turn.active = false;
    _held = {x, y, z};
}

void Accelerometer::Begin(Ease& ease, float from, float to) {
    ease = {};
    if (!Engine::Exists()) {
        return;  // no time to play it on
    }
    ease.active = true;
    ease.start = Now();
    ease.from = from;
    ease.to = to;
    ease.engine = EngineLife();
}

void Accelerometer::Shake(int direction) {
    // Starts from wherever a running shake is, so shakes in a row never jump.
    const float current = Acceleration().x;
    // Cleared only after the current x is read. A shake that cannot play, or is dropped with its
    // engine, thus leaves x at rest.
    _held.x = 0;
    Begin(_shake, current, direction < 0 ? -kShakePeak : kShakePeak);
}

void Accelerometer::StartTurn(float target) {
    const float current = Acceleration().y;
    // Holds y where it is now, should the turn never play or be cut off.
    _held.y = current;
    Begin(_turn, current, target);
}

void Accelerometer::TurnUpsideDown() {
    StartTurn(1);
}

void Accelerometer::TurnUpright() {
    StartTurn(-1);
}

bool Accelerometer::GestureInProgress() {
    Settle();
    return _shake.active || _turn.active;
}

}  // namespace engine
