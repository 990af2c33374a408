#pragma once

#include <memory>

namespace engine {

// Acceleration in units of gravity on the phone's axes: x to the right,
// y up along the screen, z out of the screen. A phone held upright reads
// (0, -1, 0).
struct Acceleration {
    float x = 0;
    float y = -1;
    float z = 0;
    bool operator==(const Acceleration&) const = default;
};

// The desktop has no motion sensor, so the reading is set by code or played
// by scripted gestures. Gestures are functions of engine time, evaluated when
// read rather than stepped each frame: every read within a frame sees the
// same value, on any clock. A new engine (Engine::Reset) drops gestures in
// progress.
class Accelerometer {
  public:
    static Accelerometer& Instance();
    // Upright and still.
    static void ResetForTests();

    ::engine::Acceleration Acceleration();
    // Holds this reading; ends any gesture.
    void Set(float x, float y, float z);

    // A sideways jerk: x swings to ±0.9 within a few frames, holds briefly
    // and settles back to 0, all within kShakeSeconds. direction > 0 is to
    // the right, < 0 to the left.
    void Shake(int direction);
    // Eases y to +1 (screen facing down the other way) over kTurnSeconds.
    void TurnUpsideDown();
    // Eases y back to -1.
    void TurnUpright();
    bool GestureInProgress();

    static constexpr float kShakePeak = 0.9f;
    static constexpr double kShakeRiseSeconds = 0.05;
    static constexpr double kShakeHoldSeconds = 0.05;
    static constexpr double kShakeFallSeconds = 0.25;
    static constexpr double kShakeSeconds =
        kShakeRiseSeconds + kShakeHoldSeconds + kShakeFallSeconds;
    static constexpr double kTurnSeconds = 0.5;

  private:
    Accelerometer() = default;
    struct Ease {
        bool active = false;
        double start = 0;
        float from = 0;
        float to = 0;
        std::weak_ptr<const int> engine;  // expires with the engine it started under
    };

    // Folds finished gestures into the held reading; drops gestures of an
    // engine that is gone.
    void Settle();
    static double Now();
    void Begin(Ease& ease, float from, float to);
    void StartTurn(float target);

    ::engine::Acceleration _held;
    Ease _shake;  // x; `to` holds the signed peak
    Ease _turn;   // y
};

}  // namespace engine
