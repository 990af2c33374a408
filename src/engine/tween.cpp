/*
 * Runs timed animations, from a single value to whole timelines. Each frame TweenSystem::Step
 * hands the elapsed time to the tweens that are due; Advance passes it to SeekTo, which splits the
 * move at loop ends, and RenderInLoop calls the virtual Render that writes the value. A sequence
 * is itself a tween whose Render seeks its children, so Step skips those children. Callbacks may
 * restart, seek or kill the tween that runs them: these operations bump _epoch, and code further
 * up the stack compares it with the value it took earlier and stops if it differs.
 */
#include "engine/tween.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <string_view>
#include <utility>

#include "engine/engine.h"
#include "engine/graphics.h"
#include "engine/log.h"
#include "engine/ui.h"

namespace engine {

namespace {

constexpr const char* kTag = "Tween";
// The virtual clock sums 1/60 per frame, which lands a hair off whole
// seconds; times this close count as reached.
constexpr double kEps = 1e-6;

// Four parabolas of one steepness, each centred on its own stretch and lifted so that it meets its
// neighbour at 1. Since 2.75 squared is 7.5625, the first arc reaches 1 at t = 1/2.75; the second
// is 0.5/2.75 from its centre there, which gives 0.25 + 0.75 = 1. Changing one constant alone
// opens a jump between the arcs.
double OutBounce(double t) {
    constexpr double n = 7.5625;
    constexpr double d = 2.75;
    if (t < 1 / d) {
        return n * t * t;
    }
    if (t < 2 / d) {
        t -= 1.5 / d;
        return n * t * t + 0.75;
    }
    if (t < 2.5 / d) {
        t -= 2.25 / d;
        return n * t * t + 0.9375;
    }
    t -= 2.625 / d;
    return n * t * t + 0.984375;
}

// Expects t strictly between 0 and 1, which EaseValue ensures. Some curves miss their ends without
// that: InExpo gives 2^-10, about 0.001, at t = 0. The Back and Elastic curves leave the range 0
// to 1 on purpose, so callers that can't take an overshoot must clamp.
double Eased(Ease ease, double t) {
    using std::numbers::pi;
    // Sets how far the Back curves swing out; with this value InBack dips to about -0.1 near t =
    // 0.42 before it rises.
    constexpr double back = 1.70158;
    constexpr double backInOut = back * 1.525;
    constexpr double elastic = 2 * pi / 3;         // period 0.3
    constexpr double elasticInOut = 2 * pi / 4.5;  // period 0.45 of each half
    switch (ease) {
        case Ease::Linear:
            return t;
        case Ease::InSine:
            return 1 - std::cos(t * pi / 2);
        case Ease::OutSine:
            return std::sin(t * pi / 2);
        case Ease::InOutSine:
            return -(std::cos(pi * t) - 1) / 2;
        case Ease::InQuad:
            return t * t;
        case Ease::OutQuad:
            return 1 - (1 - t) * (1 - t);
        case Ease::InOutQuad:
            // The InOut curves play the In curve at half size up to t = 0.5 and its mirror image
            // after that. At t = 0.75 this gives 1 - 0.5 * 0.5 / 2 = 0.875, as far below 1 as t =
            // 0.25 is above 0.
            return t < 0.5 ? 2 * t * t : 1 - std::pow(-2 * t + 2, 2) / 2;
        case Ease::InCubic:
            return t * t * t;
        case Ease::OutCubic:
            return 1 - std::pow(1 - t, 3);
        case Ease::InOutCubic:
            return t < 0.5 ? 4 * t * t * t : 1 - std::pow(-2 * t + 2, 3) / 2;
        case Ease::InQuart:
            return std::pow(t, 4);
        case Ease::OutQuart:
            return 1 - std::pow(1 - t, 4);
        case Ease::InOutQuart:
            return t < 0.5 ? 8 * std::pow(t, 4) : 1 - std::pow(-2 * t + 2, 4) / 2;
        case Ease::InQuint:
            return std::pow(t, 5);
        case Ease::OutQuint:
            return 1 - std::pow(1 - t, 5);
        case Ease::InOutQuint:
            return t < 0.5 ? 16 * std::pow(t, 5) : 1 - std::pow(-2 * t + 2, 5) / 2;
        case Ease::InExpo:
            return std::pow(2, 10 * t - 10);
        case Ease::OutExpo:
            return 1 - std::pow(2, -10 * t);
        case Ease::InOutExpo:
            return t < 0.5 ? std::pow(2, 20 * t - 10) / 2 : (2 - std::pow(2, -20 * t + 10)) / 2;
        case Ease::InCirc:
            return 1 - std::sqrt(1 - t * t);
        case Ease::OutCirc:
            return std::sqrt(1 - (t - 1) * (t - 1));
        case Ease::InOutCirc:
            return t < 0.5 ? (1 - std::sqrt(1 - 4 * t * t)) / 2
                           : (std::sqrt(1 - std::pow(-2 * t + 2, 2)) + 1) / 2;
        case Ease::InBack:
            return (back + 1) * t * t * t - back * t * t;
        case Ease::OutBack:
            return 1 + (back + 1) * std::pow(t - 1, 3) + back * std::pow(t - 1, 2);
        case Ease::InOutBack:
            return t < 0.5 ? (std::pow(2 * t, 2) * ((backInOut + 1) * 2 * t - backInOut)) / 2
                           : (std::pow(2 * t - 2, 2) * ((backInOut + 1) * (2 * t - 2) + backInOut) +
                              2) /
                                 2;
        case Ease::InElastic:
            return -std::pow(2, 10 * t - 10) * std::sin((10 * t - 10.75) * elastic);
        case Ease::OutElastic:
            return std::pow(2, -10 * t) * std::sin((10 * t - 0.75) * elastic) + 1;
        case Ease::InOutElastic:
            return t < 0.5
                       ? -(std::pow(2, 20 * t - 10) * std::sin((20 * t - 11.125) * elasticInOut)) /
                             2
                       : std::pow(2, -20 * t + 10) * std::sin((20 * t - 11.125) * elasticInOut) /
                                 2 +
                             1;
        case Ease::InBounce:
            return 1 - OutBounce(1 - t);
        case Ease::OutBounce:
            return OutBounce(t);
        case Ease::InOutBounce:
            // Each half rescales t to 0..1 for OutBounce. At t = 0.25 the first half takes
            // OutBounce(0.5) = 0.765625 and returns (1 - 0.765625) / 2, about 0.117.
            return t < 0.5 ? (1 - OutBounce(1 - 2 * t)) / 2 : (1 + OutBounce(2 * t - 1)) / 2;
    }
    // Every case returns, so just a value without a case gets here, and it moves linearly.
    return t;
}

// Arithmetic for the tweened value types, which carry no operators of their own.
float Add(float a, float b) {
    return a + b;
}
float Sub(float a, float b) {
    return a - b;
}
float Scale(float a, float k) {
    return a * k;
}
Vec2 Add(Vec2 a, Vec2 b) {
    return {a.x + b.x, a.y + b.y};
}
Vec2 Sub(Vec2 a, Vec2 b) {
    return {a.x - b.x, a.y - b.y};
}
Vec2 Scale(Vec2 a, float k) {
    return {a.x * k, a.y * k};
}
Vec3 Add(Vec3 a, Vec3 b) {
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
Vec3 Sub(Vec3 a, Vec3 b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
Vec3 Scale(Vec3 a, float k) {
    return {a.x * k, a.y * k, a.z * k};
}
Color Add(Color a, Color b) {
    return {a.r + b.r, a.g + b.g, a.b + b.b, a.a + b.a};
}
Color Sub(Color a, Color b) {
    return {a.r - b.r, a.g - b.g, a.b - b.b, a.a - b.a};
}
Color Scale(Color a, float k) {
    return {a.r * k, a.g * k, a.b * k, a.a * k};
}
// f isn't limited to 0..1: from 10 to 20 with f = 1.1 the result is 21, which is how overshooting
// eases pass the end. At f = 1 rounding may still miss b by a little.
template <typename T>
T Mix(const T& a, const T& b, float f) {
    return Add(a, Scale(Sub(b, a), f));
}
float Distance(Vec3 a, Vec3 b) {
    const Vec3 d = Sub(b, a);
    return std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
}

// Moves one value from wherever it stands when the tween starts to a fixed end. The start is read
// in Startup and not in the constructor, so changes made to the value during a delay or by earlier
// tweens of a sequence are picked up.
template <typename T>
class ValueTween final : public Tween {
  public:
    ValueTween(std::function<T()> getter, std::function<void(T)> setter, T end, double duration)
        : Tween(duration, Ease::OutQuad),
          _getter(std::move(getter)),
          _setter(std::move(setter)),
          _end(end) {}

  protected:
    // StartOnce calls this once in the tween's life, so Restart goes back to this same start and
    // doesn't read the getter again.
    void Startup() override { _start = _getter(); }
    void Render(double u, int loop, std::optional<double>, bool) override {
        const double f = EasedFraction(u);
        // The ends are set exactly, not as start + (end - start).
        T value = f == 1 ? _end : f == 0 ? _start : Mix(_start, _end, static_cast<float>(f));
        // Each finished loop moves the whole run on by one full distance. From 0 to 10, linear and
        // halfway through loop 2, the value is 5 + 2 * 10 = 25.
        if (Looping() == LoopType::Incremental && loop > 0) {
            value = Add(value, Scale(Sub(_end, _start), static_cast<float>(loop)));
        }
        _setter(value);
    }

  private:
    std::function<T()> _getter;
    std::function<void(T)> _setter;
    T _start{};
    T _end;
};

// Moves a point along waypoints at a speed shaped by the ease alone, however unevenly the
// waypoints are spaced. Startup measures the path into a table of lengths, and PointAt looks up
// the point for a fraction of the total length.
class PathTween final : public Tween {
  public:
    PathTween(std::function<Vec3()> getter, std::function<void(Vec3)> setter,
              std::vector<Vec3> waypoints, double duration, PathType type, int resolution)
        : Tween(duration, Ease::OutQuad),
          _getter(std::move(getter)),
          _setter(std::move(setter)),
          _waypoints(std::move(waypoints)),
          _type(type),
          _resolution(std::max(1, resolution)) {}

  protected:
    // The path begins at the current value, so three waypoints make four points and three
    // sections. With a resolution of 10 the table then holds 1 + 3 * 10 = 31 samples. Without
    // waypoints there is no section and _length stays 0, which PointAt handles.
    void Startup() override {
        _points.clear();
        _points.push_back(_getter());
        _points.insert(_points.end(), _waypoints.begin(), _waypoints.end());
        // Arc length at evenly spaced parameters of every section, so a
        // fraction of the time maps to the same fraction of the distance.
        _samples.assign(1, Sample{_points.front(), 0});
        Vec3 previous = _points.front();
        double length = 0;
        for (size_t section = 0; section + 1 < _points.size(); ++section) {
            for (int j = 1; j <= _resolution; ++j) {
                const float param = static_cast<float>(j) / static_cast<float>(_resolution);
                const Vec3 p = PointOn(section, param);
                length += Distance(previous, p);
                _samples.push_back({p, length});
                previous = p;
            }
        }
        _length = length;
    }

    void Render(double u, int loop, std::optional<double>, bool) override {
        // A path has no points beyond its ends, so overshooting eases rest at the ends here,
        // unlike in ValueTween.
        Vec3 p = PointAt(std::clamp(EasedFraction(u), 0.0, 1.0));
        if (Looping() == LoopType::Incremental && loop > 0) {
            // Repeats the path with its start placed on the end of the loop before.
            p = Add(p, Scale(Sub(_points.back(), _points.front()), static_cast<float>(loop)));
        }
        _setter(p);
    }

  private:
    struct Sample {
        Vec3 at;
        double length;  // from the start of the path
    };

    // Needs section + 1 to be a valid index into _points. s = 0 gives the section's first point
    // and s = 1 its second for both path types, so neighbouring sections join without a gap.
    Vec3 PointOn(size_t section, float s) const {
        const Vec3& p1 = _points[section];
        const Vec3& p2 = _points[section + 1];
        if (_type == PathType::Linear) {
            return Mix(p1, p2, s);
        }
        // Uniform Catmull-Rom; the end points stand in for the missing neighbours.
        const Vec3& p0 = _points[section > 0 ? section - 1 : 0];
        const Vec3& p3 = _points[std::min(section + 2, _points.size() - 1)];
        const float s2 = s * s;
        const float s3 = s2 * s;
        auto axis = [&](float a, float b, float c, float d) {
            return 0.5f * (2 * b + (-a + c) * s + (2 * a - 5 * b + 4 * c - d) * s2 +
                           (-a + 3 * b - 3 * c + d) * s3);
        };
        return {axis(p0.x, p1.x, p2.x, p3.x), axis(p0.y, p1.y, p2.y, p3.y),
                axis(p0.z, p1.z, p2.z, p3.z)};
    }

    // Between two samples the path runs straight, so equal times cover
    // equal distances even where a curve bends.
    Vec3 PointAt(double f) const {
        // Covers a path without waypoints or length, where the division and the table search below
        // would have nothing to work on. A zero-length tween asks for f = 1 and so still ends on
        // the last point.
        if (_points.size() < 2 || _length <= 0 || f <= 0) {
            return f >= 1 ? _points.back() : _points.front();
        }
        if (f >= 1) {
            return _points.back();
        }
        const double at = f * _length;
        // Finds the first sample past the wanted distance. Starting the search at the second entry
        // guarantees that the sample before it exists. With lengths 0, 3 and 7 and f = 0.5, the
        // distance is 3.5, so b is at 7, a is at 3 and the weight is 0.5 / 4 = 0.125.
        auto it = std::upper_bound(_samples.begin() + 1, _samples.end(), at,
                                   [](double l, const Sample& s) { return l < s.length; });
        // Rounding can bring the distance up to the last sample's length, and then no sample lies
        // beyond it.
        if (it == _samples.end()) {
            return _points.back();
        }
        const Sample& b = *it;
        const Sample& a = *(it - 1);
        const double span = b.length - a.length;
        return Mix(a.at, b.at, static_cast<float>(span > 0 ? (at - a.length) / span : 0));
    }

    std::function<Vec3()> _getter;
    std::function<void(Vec3)> _setter;
    std::vector<Vec3> _waypoints;
    PathType _type;
    int _resolution;
    // The starting value followed by the waypoints; filled by Startup, so it is empty until the
    // tween starts.
    std::vector<Vec3> _points;
    std::vector<Sample> _samples;
    double _length = 0;
};

// What a failed call hands back: already killed, so chained calls do nothing.
class InertTween final : public Tween {
  public:
    InertTween() : Tween(0, Ease::Linear) {}

  protected:
    void Render(double, int, std::optional<double>, bool) override {}
};

// Lets the factories return a usable pointer on bad arguments instead of null. Kill calls
// shared_from_this, so the object must be owned by a shared_ptr before it is killed. Register
// passes killed tweens through without listing them.
TweenPtr Inert(std::string_view reason) {
    Log::Error(kTag, reason);
    auto tween = std::make_shared<InertTween>();
    tween->Kill();
    return tween;
}

template <typename T>
TweenPtr MakeValue(std::function<T()> getter, std::function<void(T)> setter, T end, float duration,
                   std::string_view what) {
    // Calling an empty std::function throws, so both are tested here, before the first frame could
    // call them.
    if (!getter || !setter) {
        return Inert(std::string(what) + ": a getter and a setter are needed");
    }
    return std::make_shared<ValueTween<T>>(std::move(getter), std::move(setter), end, duration);
}

}  // namespace

// Pins the ends to exactly 0 and 1, which ValueTween relies on when it compares f with 0 and 1.
float EaseValue(Ease ease, float t) {
    // Written as a negated test so that NaN also gives 0.
    if (!(t > 0)) {
        return 0;
    }
    if (t >= 1) {
        return 1;
    }
    return static_cast<float>(Eased(ease, t));
}

// ---- Tween ----

Tween::Tween(double duration, Ease ease) : _duration(std::max(0.0, duration)), _ease(ease) {}

Tween::~Tween() = default;

TweenPtr Tween::SetEase(Ease ease) {
    _ease = ease;
    return shared_from_this();
}

// _position counts the delay too: it runs from 0 to the delay plus all loops. A negative delay
// becomes 0.
TweenPtr Tween::SetDelay(float seconds) {
    _delay = std::max(0.0, static_cast<double>(seconds));
    return shared_from_this();
}

// Any negative count means forever and is stored as -1; 0 becomes 1. _loopsSetting keeps the
// chosen count because Complete may cut _loops short on an endless tween, and Restart puts it
// back.
TweenPtr Tween::SetLoops(int loops, LoopType type) {
    _loops = loops < 0 ? -1 : std::max(1, loops);
    _loopsSetting = _loops;
    _loopType = type;
    return shared_from_this();
}

// At most one of the two references is in use. _hasTarget is kept apart from them so that
// TargetGone can tell a target that has vanished from one that was not set. Passing null unties
// the tween again.
TweenPtr Tween::SetTarget(GameObject* target) {
    _hasTarget = target != nullptr;
    _targetObject = target;
    _targetComponent = nullptr;
    return shared_from_this();
}

TweenPtr Tween::SetTarget(Component* target) {
    _hasTarget = target != nullptr;
    _targetObject = nullptr;
    _targetComponent = target;
    return shared_from_this();
}

TweenPtr Tween::SetAutoKill(bool autoKill) {
    _autoKill = autoKill;
    return shared_from_this();
}

TweenPtr Tween::OnStart(std::function<void()> callback) {
    _onStart = std::move(callback);
    return shared_from_this();
}

TweenPtr Tween::OnUpdate(std::function<void()> callback) {
    _onUpdate = std::move(callback);
    return shared_from_this();
}

TweenPtr Tween::OnStepComplete(std::function<void()> callback) {
    _onStepComplete = std::move(callback);
    return shared_from_this();
}

TweenPtr Tween::OnComplete(std::function<void()> callback) {
    _onComplete = std::move(callback);
    return shared_from_this();
}

TweenPtr Tween::OnKill(std::function<void()> callback) {
    _onKill = std::move(callback);
    return shared_from_this();
}

// Step tests this flag but MoveSlots doesn't, so pausing a child doesn't stop its sequence from
// moving it.
void Tween::Pause() {
    _playing = false;
}

// Doesn't revive a complete tween, because Step skips those; that takes Restart or a Goto to an
// earlier time.
void Tween::Play() {
    _playing = true;
}

void Tween::TogglePause() {
    _playing = !_playing;
}

// A child's position must follow its sequence's timeline, so the calls that would move it on its
// own log an error and give up when this returns true.
bool Tween::RefuseWhenNested(const char* what) const {
    if (_nested) {
        Log::Error(kTag, std::string(what) + ": the tween is driven by its sequence");
    }
    return _nested;
}

// Rewinds without callbacks and plays again, even if the tween was paused. OnStart doesn't fire a
// second time, as _started stays set. A tween that was killed at its end can't be restarted, so
// one meant for reuse needs SetAutoKill(false).
void Tween::Restart() {
    if (_killed || RefuseWhenNested("Restart")) {
        return;
    }
    // Callbacks and setters may drop the last outside reference; this one keeps the object alive
    // until the method returns.
    auto self = shared_from_this();
    ++_epoch;
    _loops = _loopsSetting;
    if (_started) {
        SeekTo(0, false);
    }
    _position = 0;
    _complete = false;
    _playing = true;
}

// Jumps to the end. On the way OnStart fires if it hasn't started yet, OnUpdate and OnStepComplete
// stay silent, and OnComplete fires at the end.
void Tween::Complete() {
    if (_killed || RefuseWhenNested("Complete") || _complete) {
        return;
    }
    if (TargetGone()) {
        KillSilently();
        return;
    }
    auto self = shared_from_this();
    const uint64_t epoch = ++_epoch;
    // An endless tween has no end to jump to, so the loop it is in becomes its last, which makes
    // FullLength finite.
    if (InfiniteLoops()) {
        _loops = _loop + 1;
    }
    StartOnce(true);
    if (epoch != _epoch) {
        return;
    }
    SeekTo(FullLength(), false);
    if (epoch != _epoch) {
        return;
    }
    _complete = true;
    Fire(_onComplete);
    // OnComplete may have restarted the tween; the changed epoch then keeps it from being killed
    // here.
    if (epoch == _epoch && _autoKill) {
        Kill();
    }
}

// With `complete` set, a tween outside a sequence is first brought to its end, and its callbacks
// fire. Complete may already kill it through auto-kill, hence the second test of _killed, without
// which OnKill handling would run twice.
void Tween::Kill(bool complete) {
    if (_killed) {
        return;
    }
    auto self = shared_from_this();
    if (complete && !_complete && !_nested) {
        Complete();
        if (_killed) {
            return;
        }
    }
    // Marked as killed before the callback runs, so an OnKill that calls Kill again returns at
    // once.
    _killed = true;
    ++_epoch;
    Fire(_onKill);
    KillSilently();
}

// Ends the tween without calling OnKill or moving the value, for targets that are gone and for
// children of a killed sequence. The raised epoch stops any seek of this tween that is still on
// the stack.
void Tween::KillSilently() {
    _killed = true;
    ++_epoch;
    // Callbacks often hold the tween itself; dropping them breaks the cycle.
    _onStart = nullptr;
    _onUpdate = nullptr;
    _onStepComplete = nullptr;
    _onComplete = nullptr;
    _onKill = nullptr;
    AfterKill();
}

// `seconds` counts from the end of the delay: with a delay of 1, Goto(0.5) moves to position 1.5.
// OnStart fires if the tween had not started, and OnComplete if this jump is what completes it;
// the move itself is silent.
void Tween::Goto(float seconds, bool andPlay) {
    if (_killed || RefuseWhenNested("Goto")) {
        return;
    }
    if (TargetGone()) {
        KillSilently();
        return;
    }
    auto self = shared_from_this();
    const uint64_t epoch = ++_epoch;
    const bool wasComplete = _complete;
    StartOnce(true);
    if (epoch != _epoch) {
        return;
    }
    const double target =
        std::min(_delay + std::max(0.0, static_cast<double>(seconds)), FullLength());
    // SeekTo returns without rendering when the position doesn't change, so Goto(0) on a fresh
    // tween would leave the value unwritten. Rendering directly shows it.
    if (target == _position) {
        RenderInLoop(std::clamp(target - _delay - _loop * _duration, 0.0, _duration), false);
    } else {
        SeekTo(target, false);
    }
    if (epoch != _epoch) {
        return;
    }
    _playing = andPlay;
    if (_complete && !wasComplete) {
        Fire(_onComplete);
        if (epoch == _epoch && _autoKill) {
            Kill();
        }
    }
}

// The delay isn't counted, and an endless tween reports -1 when loops are included.
float Tween::Duration(bool includeLoops) const {
    if (!includeLoops) {
        return static_cast<float>(_duration);
    }
    return InfiniteLoops() ? -1.0f : static_cast<float>(_duration * _loops);
}

// The delay isn't counted. With 2.5 seconds played, a duration of 1 and _loop at 2, the time
// within the loop is 0.5.
float Tween::Elapsed(bool includeLoops) const {
    const double played = std::max(0.0, _position - _delay);
    if (includeLoops) {
        return static_cast<float>(played);
    }
    return static_cast<float>(std::clamp(played - _loop * _duration, 0.0, _duration));
}

// A zero-length tween has no fraction to divide, so it reports 0 until complete and 1 afterwards.
// An endless one has no total and reports the progress of its current loop even when loops are
// asked for.
float Tween::ElapsedPercentage(bool includeLoops) const {
    if (_duration <= 0) {
        return _complete ? 1.0f : 0.0f;
    }
    if (includeLoops && !InfiniteLoops()) {
        return std::clamp(Elapsed(true) / Duration(true), 0.0f, 1.0f);
    }
    return static_cast<float>(Elapsed(false) / _duration);
}

// A tween tied to a component answers with the component's owner, so Tweens::Kill on an object
// also reaches the tweens on its components.
GameObject* Tween::TargetObject() const {
    if (Component* c = _targetComponent.get()) {
        return c->owner();
    }
    return _targetObject.get();
}

// `u` is time within one loop. A zero-length tween counts as finished, which also avoids dividing
// by 0.
double Tween::EasedFraction(double u) const {
    if (_duration <= 0) {
        return 1;
    }
    return EaseValue(_ease, static_cast<float>(u / _duration));
}

void Tween::Fire(const std::function<void()>& callback) {
    if (callback) {
        // A copy: the callback may replace or drop itself while it runs.
        auto run = callback;
        run();
    }
}

// The last position, delay included. A duration of 0 is tested first, so such a tween ends after
// its delay even when set to loop forever.
double Tween::FullLength() const {
    if (_duration <= 0) {
        return _delay;
    }
    return InfiniteLoops() ? std::numeric_limits<double>::infinity() : _delay + _duration * _loops;
}

// A target counts as gone as soon as it is marked destroyed, even while the reference still
// resolves. The final return is reached when a target was set but neither reference resolves any
// more.
bool Tween::TargetGone() const {
    if (!_hasTarget) {
        return false;
    }
    if (Component* c = _targetComponent.get()) {
        return c->IsDestroyed() || !c->owner() || c->owner()->IsDestroyed();
    }
    if (GameObject* o = _targetObject.get()) {
        return o->IsDestroyed();
    }
    return true;
}

// The flag is set before Startup and the callback, so neither can start the tween again from
// inside. After a silent start OnStart is not made up for later.
void Tween::StartOnce(bool fire) {
    if (_started) {
        return;
    }
    _started = true;
    Startup();
    if (fire) {
        Fire(_onStart);
    }
}

void Tween::Advance(double deltaTime) {
    SeekTo(_position + deltaTime, true);
    // OnComplete has already run by now. If it called Restart, _complete is false again and the
    // tween lives on.
    if (!_killed && _complete && _autoKill) {
        Kill();
    }
}

// Moves to a position that includes the delay, in either direction; `fire` decides whether
// callbacks run. Within the delay of an unstarted tween just the position changes, so Startup
// reads the value as late as possible.
void Tween::SeekTo(double position, bool fire) {
    const double target = std::clamp(position, 0.0, FullLength());
    const double from = _position;
    // A complete tween ignores forward moves, so its callbacks don't repeat. A move back goes on
    // and reopens it.
    if (_complete && target >= from) {
        return;
    }
    // An unstarted tween at its very start still has to start (and a
    // zero-length one to complete) when reached.
    if (target == from && (_started || target + kEps < _delay)) {
        return;
    }
    _position = target;
    const uint64_t epoch = _epoch;
    if (!_started) {
        if (target + kEps < _delay) {
            return;
        }
        StartOnce(fire);
        if (epoch != _epoch) {
            return;
        }
    }
    const double played = std::max(0.0, target - _delay);
    if (target >= from) {
        MoveForward(played, fire, epoch);
    } else {
        MoveBackward(played, fire, epoch);
    }
}

// Walks loop by loop instead of jumping, so a long frame still shows every loop end and fires each
// OnStepComplete. With a duration of 1, three loops and a move from 0.5 to 2.2, it renders the
// ends of loops 0 and 1 and then loop 2 at 0.2. `played` excludes the delay, and `epoch` is the
// value taken before the first callback.
void Tween::MoveForward(double played, bool fire, uint64_t epoch) {
    const double d = _duration;
    while (true) {
        const double begin = _loop * d;
        const double end = begin + d;
        const bool last = d <= 0 || (!InfiniteLoops() && _loop + 1 >= _loops);
        if (played + kEps < end) {
            RenderInLoop(std::clamp(played - begin, 0.0, d), fire);
            if (fire && epoch == _epoch) {
                Fire(_onUpdate);
            }
            return;
        }
        RenderInLoop(d, fire);
        if (epoch != _epoch) {
            return;
        }
        // Set before the callbacks so that they see a finished tween. Snapping the position drops
        // the tiny error that kEps let through.
        if (last) {
            _complete = true;
            _position = FullLength();
        }
        if (fire) {
            Fire(_onUpdate);
            if (epoch != _epoch) {
                return;
            }
            Fire(_onStepComplete);
            if (epoch != _epoch) {
                return;
            }
            if (last) {
                Fire(_onComplete);
            }
        }
        if (last || epoch != _epoch) {
            return;
        }
        // The next loop is current from here on but hasn't been shown; _entry tells RenderInLoop
        // to enter it at its start.
        ++_loop;
        _entry = Entry::FromStart;
        // Landing right on a loop end leaves that end on show. At played = 1 with a duration of 1,
        // the value stays at the end of loop 0 and loop 1 begins with the next move.
        if (played <= end + kEps) {
            return;
        }
    }
}

// The way back fires OnUpdate only, once, where the move ends. With a duration of 1 and a move
// from 2.5 to 0.3, loops 2 and 1 are each rendered at their start, and then loop 0 at 0.3.
void Tween::MoveBackward(double played, bool fire, uint64_t epoch) {
    _complete = false;
    const double d = _duration;
    while (true) {
        const double begin = _loop * d;
        if (_loop == 0 || played + kEps >= begin) {
            RenderInLoop(std::clamp(played - begin, 0.0, d), fire);
            if (fire && epoch == _epoch) {
                Fire(_onUpdate);
            }
            return;
        }
        // A loop only just reached has shown nothing yet; the previous one
        // still shows its end.
        const bool entered = _entry != Entry::FromStart;
        if (entered) {
            RenderInLoop(0, fire);
            if (epoch != _epoch) {
                return;
            }
        }
        --_loop;
        _entry = entered ? Entry::FromEnd : Entry::None;
    }
}

// `t` is time since the loop began. A reversed loop is mirrored, and its entry point with it: with
// a duration of 2, t = 0.5 renders at 1.5, and entering from the start means entering at 2.
void Tween::RenderInLoop(double t, bool fire) {
    const double d = _duration;
    const bool reversed = ReversedLoop(_loop);
    std::optional<double> entry;
    if (_entry == Entry::FromStart) {
        entry = reversed ? d : 0.0;
    } else if (_entry == Entry::FromEnd) {
        entry = reversed ? 0.0 : d;
    }
    // Cleared before Render, because Render can run callbacks that move this tween, and a mark
    // they leave must not be wiped.
    _entry = Entry::None;
    Render(reversed ? d - t : t, _loop, entry, fire);
}

// ---- TweenSequence ----

TweenSequence::TweenSequence(Token) : Tween(0, Ease::Linear) {}

// A sequence takes changes until it starts. One still waiting in its own delay has a position
// above 0 and already counts as playing.
bool TweenSequence::CanChange(const char* what) const {
    if (_killed) {
        Log::Error(kTag, std::string(what) + ": the sequence was killed");
        return false;
    }
    if (_started || _position > 0) {
        Log::Error(kTag, std::string(what) + ": the sequence is already playing");
        return false;
    }
    return true;
}

namespace {
// Recurses with Contains through nested sequences; for an ordinary tween the cast gives null and
// the answer is false.
bool Holds(const Tween* outer, const Tween* inner) {
    const auto* sequence = dynamic_cast<const TweenSequence*>(outer);
    return sequence && sequence->Contains(inner);
}
}  // namespace

// The null test must come first, as the others read the tween. A tween can have one sequence at
// most, since two would both seek it. The last test refuses a sequence that holds this one at any
// depth, which would make rendering and killing recurse without end.
bool TweenSequence::Accepts(const TweenPtr& tween, const char* what) const {
    const char* problem = nullptr;
    if (!tween) {
        problem = "no tween";
    } else if (!tween->IsActive()) {
        problem = "the tween was killed";
    } else if (tween->_nested) {
        problem = "the tween is already in a sequence";
    } else if (tween->_started || tween->_position > 0) {
        problem = "the tween is already playing";
    } else if (tween.get() == this || Holds(tween.get(), this)) {
        problem = "a sequence cannot contain itself";
    }
    if (problem) {
        Log::Error(kTag, std::string(what) + ": " + problem);
        return false;
    }
    return CanChange(what);
}

bool TweenSequence::Contains(const Tween* tween) const {
    for (const Slot& slot : _slots) {
        if (slot.tween.get() == tween || Holds(slot.tween.get(), tween)) {
            return true;
        }
    }
    return false;
}

// Keeps _slots sorted by start, which MoveSlots relies on. Among equal starts a new slot goes
// last, or in front of them with `first`. The child's length, delay and loops included, is read
// here once, so those settings must be made before the child is added.
void TweenSequence::Place(double start, TweenPtr tween, bool first) {
    tween->_nested = true;
    // Must happen before FullLength is read below, or the sequence's duration would become
    // infinite.
    if (tween->InfiniteLoops()) {
        Log::Warning(kTag, "A tween looping forever plays once inside a sequence");
        tween->_loops = tween->_loopsSetting = 1;
    }
    auto it = first ? std::lower_bound(_slots.begin(), _slots.end(), start,
                                       [](const Slot& s, double t) { return s.start < t; })
                    : std::upper_bound(_slots.begin(), _slots.end(), start,
                                       [](double t, const Slot& s) { return t < s.start; });
    _duration = std::max(_duration, start + tween->FullLength());
    _slots.insert(it, Slot{start, std::move(tween)});
    _lastStart = start;
}

// Cues stay sorted by time, and those at the same time fire in the order they were added. A cue
// past the end stretches the sequence so that it is reached.
void TweenSequence::AddCue(double time, std::function<void()> callback) {
    auto it = std::upper_bound(_cues.begin(), _cues.end(), time,
                               [](double t, const Cue& c) { return t < c.time; });
    _cues.insert(it, Cue{time, std::move(callback)});
    _duration = std::max(_duration, time);
}

// Makes room at the front. _lastStart moves along, so a Join after PrependInterval still pairs
// with the same tween.
void TweenSequence::Shift(double seconds) {
    for (Slot& slot : _slots) {
        slot.start += seconds;
    }
    for (Cue& cue : _cues) {
        cue.time += seconds;
    }
    _duration += seconds;
    _lastStart += seconds;
}

// Starts where everything so far ends, inserted tweens included. After a 2 second tween and a 3
// second one inserted at 1, the next is appended at 4.
SequencePtr TweenSequence::Append(TweenPtr tween) {
    if (Accepts(tween, "Append")) {
        Place(_duration, std::move(tween));
    }
    return Self();
}

SequencePtr TweenSequence::AppendInterval(float seconds) {
    if (CanChange("AppendInterval")) {
        _duration += std::max(0.0f, seconds);
    }
    return Self();
}

SequencePtr TweenSequence::AppendCallback(std::function<void()> callback) {
    if (CanChange("AppendCallback")) {
        AddCue(_duration, std::move(callback));
    }
    return Self();
}

SequencePtr TweenSequence::Insert(float atSeconds, TweenPtr tween) {
    if (Accepts(tween, "Insert")) {
        Place(std::max(0.0f, atSeconds), std::move(tween));
    }
    return Self();
}

SequencePtr TweenSequence::InsertCallback(float atSeconds, std::function<void()> callback) {
    if (CanChange("InsertCallback")) {
        AddCue(std::max(0.0f, atSeconds), std::move(callback));
    }
    return Self();
}

// Starts together with the tween placed last. Intervals and callbacks don't change that time, so
// after a tween at 0 and AppendInterval, a joined tween still starts at 0.
SequencePtr TweenSequence::Join(TweenPtr tween) {
    if (Accepts(tween, "Join")) {
        Place(_lastStart, std::move(tween));
    }
    return Self();
}

SequencePtr TweenSequence::Prepend(TweenPtr tween) {
    if (Accepts(tween, "Prepend")) {
        Shift(tween->FullLength());
        // The flag matters when the tween has no length: the old slots then aren't shifted and may
        // start at 0 too, and this one must still come before them.
        Place(0, std::move(tween), true);
    }
    return Self();
}

SequencePtr TweenSequence::PrependInterval(float seconds) {
    if (CanChange("PrependInterval")) {
        Shift(std::max(0.0f, seconds));
    }
    return Self();
}

// Bends the time within a pass by the sequence's own ease. Linear skips the calculation and with
// it the rounding to float in EasedFraction; the clamp keeps overshooting eases on the timeline.
double TweenSequence::TimelineAt(double u) const {
    if (_duration <= 0) {
        return 0;
    }
    if (_ease == Ease::Linear) {
        return u;
    }
    return std::clamp(_duration * EasedFraction(u), 0.0, _duration);
}

// Brings the children to one time on the timeline. Returns false when a callback restarted, moved
// or killed the sequence; the caller must then stop at once, because _slots and _cues may have
// been emptied.
bool TweenSequence::MoveSlots(double time, bool fire, uint64_t epoch) {
    const bool up = time >= _head;
    _head = time;
    // Later slots go last on the way up and first on the way down, so of
    // two tweens on one value the one that belongs at `time` wins.
    for (size_t k = 0; k < _slots.size(); ++k) {
        const size_t i = up ? k : _slots.size() - 1 - k;
        // A copy of the pointer, so the child outlives its slot if a callback kills the sequence.
        const TweenPtr child = _slots[i].tween;
        const double local = time - _slots[i].start;
        // A child whose time hasn't come stays unstarted, so it reads its start value after the
        // earlier children have moved. One that has started is instead rewound to its beginning by
        // the clamp below.
        if (child->_killed || (!child->_started && local < -kEps)) {
            continue;
        }
        // Losing one target ends that child alone; the rest of the sequence plays on.
        if (child->TargetGone()) {
            child->KillSilently();
            continue;
        }
        child->SeekTo(std::clamp(local, 0.0, child->FullLength()), fire);
        if (epoch != Epoch()) {
            return false;
        }
    }
    return true;
}

// Sets the cues up after a silent jump: those already passed in the direction of play count as
// fired and the others are due. With the head at 1 on a forward pass, a cue at 0.5 is marked,
// while one at 1 itself still fires.
void TweenSequence::MarkCuesBehind(bool reversed) {
    for (Cue& cue : _cues) {
        cue.fired = reversed ? cue.time > _head + kEps : cue.time < _head - kEps;
    }
}

// Carries the timeline to `u` and stops at each cue on the way, so a callback sees the children as
// they stand at its own time. From 0 to 2 with cues at 0.5 and 1.5, the children move to 0.5, the
// first cue fires, they move to 1.5, the second fires, and they move to 2.
void TweenSequence::Render(double u, int loop, std::optional<double> entry, bool fire) {
    const uint64_t epoch = Epoch();
    const bool reversed = ReversedLoop(loop);
    if (entry) {
        // A new pass: get to where it begins without side effects, then
        // every callback of the pass is due again.
        if (!MoveSlots(TimelineAt(*entry), false, epoch)) {
            return;
        }
        MarkCuesBehind(reversed);
    }
    const double target = TimelineAt(u);
    // A silent move counts the cues it skips as fired, so they don't go off late on the next
    // frame.
    if (!fire) {
        if (MoveSlots(target, false, epoch)) {
            MarkCuesBehind(reversed);
        }
        return;
    }
    while (true) {
        const bool up = target >= _head;
        int next = -1;
        const int count = static_cast<int>(_cues.size());
        // Searches in the direction of travel, so the first match is the nearest cue. The search
        // starts over after each callback, as `next` belongs to the old head.
        for (int k = 0; k < count; ++k) {
            const int i = up ? k : count - 1 - k;
            const Cue& cue = _cues[i];
            const bool inRange = up ? cue.time >= _head - kEps && cue.time <= target + kEps
                                    : cue.time <= _head + kEps && cue.time >= target - kEps;
            if (!cue.fired && inRange) {
                next = i;
                break;
            }
        }
        if (next < 0) {
            break;
        }
        if (!MoveSlots(_cues[next].time, true, epoch)) {
            return;
        }
        // Set before the callback, so a cue can't fire again if the callback leads back here.
        _cues[next].fired = true;
        Fire(_cues[next].callback);
        if (epoch != Epoch()) {
            return;
        }
    }
    MoveSlots(target, true, epoch);
}

// The children end silently too, so their OnKill callbacks don't run. Clearing the lists releases
// the tweens and whatever the cue callbacks captured.
void TweenSequence::AfterKill() {
    for (Slot& slot : _slots) {
        slot.tween->KillSilently();
    }
    _slots.clear();
    _cues.clear();
}

// ---- Tweens ----

TweenSystem::~TweenSystem() {
    DropAll();
}

void TweenSystem::DropAll() {
    // Killing releases callbacks and what they captured, and that may run foreign destructors.
    // Taking the list out first keeps them from changing the vector being walked.
    std::vector<TweenPtr> tweens = std::move(_tweens);
    _tweens.clear();
    for (const TweenPtr& tween : tweens) {
        tween->KillSilently();
    }
}

void TweenSystem::Step(uint64_t frame, double deltaTime) {
    // A copy: callbacks may add or kill tweens while this runs.
    const std::vector<TweenPtr> due = _tweens;
    // Targets first, so no sequence moves a child whose target is gone.
    for (const TweenPtr& tween : due) {
        if (!tween->_killed && tween->TargetGone()) {
            tween->KillSilently();
        }
    }
    for (const TweenPtr& tween : due) {
        // Children are moved by their sequence; stepping them here as well would move them twice.
        // A tween created in this frame waits for the next one, which leaves time to finish its
        // chained settings or add it to a sequence.
        if (tween->_killed || tween->_nested || !tween->_playing || tween->_complete ||
            tween->_createdFrame >= frame) {
            continue;
        }
        // Tested again because a callback of an earlier tween in this same loop may have destroyed
        // the target.
        if (tween->TargetGone()) {
            tween->KillSilently();
            continue;
        }
        tween->Advance(deltaTime);
    }
    // The regular place where killed tweens leave the list, so one killed between steps stays in
    // it until here. A complete tween without auto-kill stays until it is killed.
    std::erase_if(_tweens, [](const TweenPtr& t) { return t->_killed; });
}

TweenPtr Tweens::Register(TweenPtr tween) {
    if (!tween->IsActive()) {
        return tween;
    }
    Engine& engine = Engine::Get();
    tween->_createdFrame = engine.FrameCount();
    engine.Tweening()._tweens.push_back(tween);
    return tween;
}

TweenPtr Tweens::To(std::function<float()> getter, std::function<void(float)> setter, float end,
                    float duration) {
    return Register(MakeValue(std::move(getter), std::move(setter), end, duration, "To"));
}

TweenPtr Tweens::To(std::function<Vec2()> getter, std::function<void(Vec2)> setter, Vec2 end,
                    float duration) {
    return Register(MakeValue(std::move(getter), std::move(setter), end, duration, "To"));
}

TweenPtr Tweens::To(std::function<Vec3()> getter, std::function<void(Vec3)> setter, Vec3 end,
                    float duration) {
    return Register(MakeValue(std::move(getter), std::move(setter), end, duration, "To"));
}

TweenPtr Tweens::To(std::function<Color()> getter, std::function<void(Color)> setter, Color end,
                    float duration) {
    return Register(MakeValue(std::move(getter), std::move(setter), end, duration, "To"));
}

TweenPtr Tweens::Value(float from, float to, float duration, std::function<void(float)> onUpdate) {
    if (!onUpdate) {
        return Inert("Value: no update function");
    }
    // The start is a captured constant instead of a value read from somewhere, so a delay doesn't
    // change it.
    return To([from] { return from; }, std::move(onUpdate), to, duration);
}

TweenPtr Tweens::Value(Vec2 from, Vec2 to, float duration, std::function<void(Vec2)> onUpdate) {
    if (!onUpdate) {
        return Inert("Value: no update function");
    }
    return To([from] { return from; }, std::move(onUpdate), to, duration);
}

TweenPtr Tweens::Value(Color from, Color to, float duration, std::function<void(Color)> onUpdate) {
    if (!onUpdate) {
        return Inert("Value: no update function");
    }
    return To([from] { return from; }, std::move(onUpdate), to, duration);
}

TweenPtr Tweens::Path(std::function<Vec3()> getter, std::function<void(Vec3)> setter,
                      std::vector<Vec3> waypoints, float duration, PathType type, int resolution) {
    if (!getter || !setter) {
        return Inert("Path: a getter and a setter are needed");
    }
    if (waypoints.empty()) {
        Log::Warning(kTag, "Path without waypoints stays where it is");
    }
    return Register(std::make_shared<PathTween>(std::move(getter), std::move(setter),
                                                std::move(waypoints), duration, type, resolution));
}

// The sequence is registered while still empty. Unless it is paused, its first step closes it to
// changes, so fill it in the frame that creates it.
SequencePtr Tweens::Sequence() {
    auto sequence = std::make_shared<TweenSequence>(TweenSequence::Token{});
    Register(sequence);
    return sequence;
}

// Returns a copy, so callers can kill tweens while they walk it. Without an engine the list is
// empty, and none is asked for.
std::vector<TweenPtr> Tweens::Live() {
    return Engine::Exists() ? Engine::Get().Tweening()._tweens : std::vector<TweenPtr>{};
}

// Children of sequences are left alone and not counted, so to stop a sequence this way it needs a
// target of its own.
int Tweens::Kill(const GameObject* target, bool complete) {
    // Tweens without a target report a null object, so a null here would otherwise match all of
    // those.
    if (!target) {
        return 0;
    }
    int killed = 0;
    for (const TweenPtr& tween : Live()) {
        if (tween->IsActive() && !tween->_nested && tween->TargetObject() == target) {
            tween->Kill(complete);
            ++killed;
        }
    }
    return killed;
}

void Tweens::KillAll() {
    for (const TweenPtr& tween : Live()) {
        // Children go down with their sequence through AfterKill.
        if (!tween->_nested) {
            tween->Kill();
        }
    }
}

// Children of sequences count as well. The filter is needed because killed tweens stay listed
// until the next step.
int Tweens::Count() {
    const std::vector<TweenPtr> tweens = Live();
    return static_cast<int>(std::count_if(tweens.begin(), tweens.end(),
                                          [](const TweenPtr& t) { return t->IsActive(); }));
}

void Tweens::ResetForTests() {
    if (Engine::Exists()) {
        Engine::Get().Tweening().DropAll();
    }
}

// ---- Shortcuts ----

namespace {

// A tween of one field of a target, which also ties the tween's life to it.
// `get` reads the field of a live target and `set` writes it.
template <typename Owner, typename T, typename Get, typename Set>
TweenPtr FieldTween(const char* name, Owner* owner, Get get, Set set, T to, float duration) {
    if (!owner) {
        return Inert(std::string(name) + ": no target");
    }
    Ref<Owner> ref(owner);
    // Both functions test the reference on each call, so once the target is gone a read gives T{}
    // and a write does nothing. SetTarget is chosen by the owner's type, object or component, and
    // lets Step end the tween when that owner is destroyed.
    return Tweens::To(std::function<T()>([ref, get]() -> T { return ref ? get(*ref) : T{}; }),
                      std::function<void(T)>([ref, set](T v) {
                          if (ref) {
                              set(*ref, v);
                          }
                      }),
                      to, duration)
        ->SetTarget(owner);
}

}  // namespace

// Alpha is written unclamped, so an overshooting ease takes it past `to` for a while.
TweenPtr DOFade(Graphic* graphic, float to, float duration) {
    return FieldTween(
        "DOFade", graphic, [](Graphic& g) { return g.color.a; },
        [](Graphic& g, float a) { g.color.a = a; }, to, duration);
}

TweenPtr DOFade(CanvasGroup* group, float to, float duration) {
    return FieldTween(
        "DOFade", group, [](CanvasGroup& g) { return g.alpha; },
        [](CanvasGroup& g, float a) { g.alpha = a; }, to, duration);
}

TweenPtr DOColor(Graphic* graphic, Color to, float duration) {
    return FieldTween(
        "DOColor", graphic, [](Graphic& g) { return g.color; },
        [](Graphic& g, Color c) { g.color = c; }, to, duration);
}

TweenPtr DOLocalMove(GameObject* object, Vec2 to, float duration) {
    return FieldTween(
        "DOLocalMove", object, [](GameObject& o) { return o.transform.localPosition; },
        [](GameObject& o, Vec2 p) { o.transform.localPosition = p; }, to, duration);
}

TweenPtr DOAnchorPos(RectTransform* rect, Vec2 to, float duration) {
    return FieldTween(
        "DOAnchorPos", rect, [](RectTransform& r) { return r.anchoredPosition; },
        [](RectTransform& r, Vec2 p) { r.anchoredPosition = p; }, to, duration);
}

TweenPtr DOSizeDelta(RectTransform* rect, Vec2 to, float duration) {
    return FieldTween(
        "DOSizeDelta", rect, [](RectTransform& r) { return r.sizeDelta; },
        [](RectTransform& r, Vec2 s) { r.sizeDelta = s; }, to, duration);
}

TweenPtr DOScale(GameObject* object, Vec2 to, float duration) {
    return FieldTween(
        "DOScale", object, [](GameObject& o) { return o.transform.localScale; },
        [](GameObject& o, Vec2 s) { o.transform.localScale = s; }, to, duration);
}

TweenPtr DOScale(GameObject* object, float to, float duration) {
    return DOScale(object, Vec2{to, to}, duration);
}

// Turns by plain arithmetic and not the shorter way round: from 350 to 10 it runs backwards
// through 180.
TweenPtr DOLocalRotate(GameObject* object, float degrees, float duration) {
    return FieldTween(
        "DOLocalRotate", object, [](GameObject& o) { return o.transform.localRotation; },
        [](GameObject& o, float r) { o.transform.localRotation = r; }, degrees, duration);
}

// The name is captured by value because the tween outlives this call. The material is fetched anew
// for each read and write, so no reference to it is kept between frames.
TweenPtr DOFloat(Graphic* graphic, const std::string& property, float to, float duration) {
    return FieldTween(
        "DOFloat", graphic, [property](Graphic& g) { return g.material().GetFloat(property); },
        [property](Graphic& g, float v) { g.material().SetFloat(property, v); }, to, duration);
}

TweenPtr DOFillAmount(Image* image, float to, float duration) {
    return FieldTween(
        "DOFillAmount", image, [](Image& i) { return i.fillAmount; },
        // Overshooting eases must not draw past the ends of the gauge.
        [](Image& i, float v) { i.fillAmount = std::clamp(v, 0.0f, 1.0f); }, to, duration);
}

}  // namespace engine
