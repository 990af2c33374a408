#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/color.h"
#include "engine/object.h"

namespace engine {

class CanvasGroup;
class Graphic;
class Image;
class RectTransform;

struct Vec3 {
    float x = 0;
    float y = 0;
    float z = 0;
    bool operator==(const Vec3&) const = default;
};

// Easing curves over t in [0,1]. Back overshoots by 1.70158; Elastic rings
// with a period of 0.3 (0.45 for InOut) of the duration.
enum class Ease {
    Linear,
    InSine,
    OutSine,
    InOutSine,
    InQuad,
    OutQuad,
    InOutQuad,
    InCubic,
    OutCubic,
    InOutCubic,
    InQuart,
    OutQuart,
    InOutQuart,
    InQuint,
    OutQuint,
    InOutQuint,
    InExpo,
    OutExpo,
    InOutExpo,
    InCirc,
    OutCirc,
    InOutCirc,
    InBack,
    OutBack,
    InOutBack,
    InElastic,
    OutElastic,
    InOutElastic,
    InBounce,
    OutBounce,
    InOutBounce,
};

// The eased progress at t, exactly 0 at t <= 0 and exactly 1 at t >= 1 for
// every curve. Back and Elastic leave [0,1] in between.
float EaseValue(Ease ease, float t);

enum class LoopType {
    Restart,      // every loop runs from the start to the end
    Yoyo,         // every other loop runs back from the end to the start
    Incremental,  // every loop continues from where the previous one ended
};

enum class PathType { Linear, CatmullRom };

class Tween;
class TweenSequence;
using TweenPtr = std::shared_ptr<Tween>;
using SequencePtr = std::shared_ptr<TweenSequence>;

// An animation over time, made by the functions of Tweens and advanced once
// a frame by the tween manager (after the components' Update). A tween made
// during a frame starts advancing on the next frame. New tweens ease with
// Ease::OutQuad (sequences with Ease::Linear), run once, play at once and are
// killed when they complete (SetAutoKill(false) keeps them for a replay).
//
// Times are in seconds. Setters return the tween so they chain:
//   Tweens::To(get, set, 1, 0.3f)->SetEase(Ease::OutBack)->SetDelay(0.1f);
class Tween : public std::enable_shared_from_this<Tween> {
  public:
    virtual ~Tween();
    Tween(const Tween&) = delete;
    Tween& operator=(const Tween&) = delete;

    TweenPtr SetEase(Ease ease);
    TweenPtr SetDelay(float seconds);
    // -1 (any negative) loops forever; 0 counts as 1.
    TweenPtr SetLoops(int loops, LoopType type = LoopType::Restart);
    // Ties the tween's life to an object or a component: once the target is
    // destroyed the tween is killed without any callback.
    TweenPtr SetTarget(GameObject* target);
    TweenPtr SetTarget(Component* target);
    TweenPtr SetTarget(std::nullptr_t) { return SetTarget(static_cast<GameObject*>(nullptr)); }
    TweenPtr SetAutoKill(bool autoKill);

    TweenPtr OnStart(std::function<void()> callback);         // after the delay, once
    TweenPtr OnUpdate(std::function<void()> callback);        // whenever values were set
    TweenPtr OnStepComplete(std::function<void()> callback);  // at the end of every loop
    TweenPtr OnComplete(std::function<void()> callback);      // at the end of the last loop
    TweenPtr OnKill(std::function<void()> callback);

    void Pause();
    void Play();
    void TogglePause();
    // Back to the start (the delay included) and playing; start values
    // already read are kept.
    void Restart();
    // Sets the end values and calls OnComplete, then kills the tween when it
    // auto-kills. A tween that loops forever finishes its current loop. The
    // callbacks of a sequence's timeline that the jump passes are skipped.
    void Complete();
    // Stops the tween for good, completing it first when asked; calls OnKill.
    void Kill(bool complete = false);
    // Jumps to `seconds` after the delay (loops included) without calling
    // the callbacks it passes; reaching the end completes the tween.
    void Goto(float seconds, bool andPlay = false);

    bool IsActive() const { return !_killed; }
    bool IsPlaying() const { return !_killed && _playing && !_complete; }
    bool IsComplete() const { return _complete; }
    // Not counting the delay; -1 when looping forever and loops are included.
    float Duration(bool includeLoops = true) const;
    // Time played after the delay, in all loops or in the current one.
    float Elapsed(bool includeLoops = true) const;
    // Elapsed as a fraction of the duration (of the current loop when
    // looping forever).
    float ElapsedPercentage(bool includeLoops = true) const;
    float Delay() const { return static_cast<float>(_delay); }
    int Loops() const { return _loops; }
    Ease GetEase() const { return _ease; }
    // True once placed in a sequence, which then drives it.
    bool IsNested() const { return _nested; }
    // The target object, or the object of the target component.
    GameObject* TargetObject() const;

  protected:
    Tween(double duration, Ease ease);

    // Reads the start values; called once, when the delay has passed.
    virtual void Startup() {}
    // Shows the state at `u` seconds into one loop in its own direction
    // (already reversed for the backward loops of a yoyo). `entry` is set on
    // the first call of a loop: where the loop was entered, in the same terms.
    virtual void Render(double u, int loop, std::optional<double> entry, bool fire) = 0;
    virtual void AfterKill() {}

    // Progress through one loop at `u` seconds, with the ease applied.
    double EasedFraction(double u) const;
    bool ReversedLoop(int loop) const { return _loopType == LoopType::Yoyo && loop % 2 == 1; }
    LoopType Looping() const { return _loopType; }
    void Fire(const std::function<void()>& callback);
    uint64_t Epoch() const { return _epoch; }

    double _duration;  // of one loop
    Ease _ease;

  private:
    friend class Tweens;
    friend class TweenSequence;
    friend class TweenSystem;

    enum class Entry { None, FromStart, FromEnd };

    // The whole timeline, delay included; infinite when looping forever.
    double FullLength() const;
    bool InfiniteLoops() const { return _loops < 0; }
    bool TargetGone() const;
    void Advance(double deltaTime);
    void SeekTo(double position, bool fire);
    void MoveForward(double played, bool fire, uint64_t epoch);
    void MoveBackward(double played, bool fire, uint64_t epoch);
    void RenderInLoop(double t, bool fire);
    void StartOnce(bool fire);
    void KillSilently();
    bool RefuseWhenNested(const char* what) const;

    double _delay = 0;
    int _loops = 1;
    int _loopsSetting = 1;  // what Restart returns to after Complete ended endless loops
    LoopType _loopType = LoopType::Restart;
    bool _autoKill = true;
    std::function<void()> _onStart;
    std::function<void()> _onUpdate;
    std::function<void()> _onStepComplete;
    std::function<void()> _onComplete;
    std::function<void()> _onKill;
    bool _hasTarget = false;
    Ref<GameObject> _targetObject;
    Ref<Component> _targetComponent;

    double _position = 0;  // on the whole timeline, delay included
    int _loop = 0;
    Entry _entry = Entry::FromStart;
    bool _started = false;
    bool _complete = false;
    bool _killed = false;
    bool _playing = true;
    bool _nested = false;
    // Bumped by every jump, restart or kill, so a callback that does one of
    // them stops the movement that called it.
    uint64_t _epoch = 0;
    uint64_t _createdFrame = 0;
};

// A timeline of tweens, intervals and callbacks, itself a tween: it can
// loop, ease (Linear by default) and be nested in another sequence. Tweens
// placed in it are driven by it alone; a tween's own ease, delay and loops
// apply within its slot. Callbacks run once per pass of the sequence when
// the play head crosses them, in time order, however long the frame (on
// the way back too, when it yoyos); Incremental loops replay like Restart.
// Build it before it starts playing (before the next frame).
class TweenSequence : public Tween {
    struct Token {
        explicit Token() = default;
    };

  public:
    explicit TweenSequence(Token);

    // At the end of the sequence.
    SequencePtr Append(TweenPtr tween);
    SequencePtr AppendInterval(float seconds);
    SequencePtr AppendCallback(std::function<void()> callback);
    SequencePtr Insert(float atSeconds, TweenPtr tween);
    SequencePtr InsertCallback(float atSeconds, std::function<void()> callback);
    // At the start of the last tween added by Append, Join, Insert or Prepend.
    SequencePtr Join(TweenPtr tween);
    // At the start, moving everything else later.
    SequencePtr Prepend(TweenPtr tween);
    SequencePtr PrependInterval(float seconds);

    // The setters again, so a chain keeps the sequence's type.
    SequencePtr SetEase(Ease ease) { return Cast(Tween::SetEase(ease)); }
    SequencePtr SetDelay(float seconds) { return Cast(Tween::SetDelay(seconds)); }
    SequencePtr SetLoops(int loops, LoopType type = LoopType::Restart) {
        return Cast(Tween::SetLoops(loops, type));
    }
    SequencePtr SetTarget(GameObject* target) { return Cast(Tween::SetTarget(target)); }
    SequencePtr SetTarget(Component* target) { return Cast(Tween::SetTarget(target)); }
    SequencePtr SetTarget(std::nullptr_t) { return Cast(Tween::SetTarget(nullptr)); }
    SequencePtr SetAutoKill(bool autoKill) { return Cast(Tween::SetAutoKill(autoKill)); }
    SequencePtr OnStart(std::function<void()> f) { return Cast(Tween::OnStart(std::move(f))); }
    SequencePtr OnUpdate(std::function<void()> f) { return Cast(Tween::OnUpdate(std::move(f))); }
    SequencePtr OnStepComplete(std::function<void()> f) {
        return Cast(Tween::OnStepComplete(std::move(f)));
    }
    SequencePtr OnComplete(std::function<void()> f) {
        return Cast(Tween::OnComplete(std::move(f)));
    }
    SequencePtr OnKill(std::function<void()> f) { return Cast(Tween::OnKill(std::move(f))); }

    // True when the tween is in this sequence or in one nested in it.
    bool Contains(const Tween* tween) const;

  protected:
    void Render(double u, int loop, std::optional<double> entry, bool fire) override;
    void AfterKill() override;

  private:
    friend class Tweens;

    struct Slot {
        double start;
        TweenPtr tween;
    };
    struct Cue {
        double time;
        std::function<void()> callback;
        bool fired = false;
    };

    static SequencePtr Cast(const TweenPtr& self) {
        return std::static_pointer_cast<TweenSequence>(self);
    }
    SequencePtr Self() { return Cast(shared_from_this()); }
    bool CanChange(const char* what) const;
    bool Accepts(const TweenPtr& tween, const char* what) const;
    void Place(double start, TweenPtr tween, bool first = false);
    void AddCue(double time, std::function<void()> callback);
    void Shift(double seconds);
    double TimelineAt(double u) const;
    // Moves every slot to timeline time `time`; false when a callback
    // stopped this sequence on the way.
    bool MoveSlots(double time, bool fire, uint64_t epoch);
    void MarkCuesBehind(bool reversed);

    std::vector<Slot> _slots;  // by start time, then in the order added
    std::vector<Cue> _cues;    // by time, then in the order added
    double _head = 0;          // where the slots were last moved to
    double _lastStart = 0;
};

// The tween manager: makes tweens and runs every live one once a frame.
class Tweens {
  public:
    // Tweens a value from what `getter` returns when the tween starts to `end`.
    static TweenPtr To(std::function<float()> getter, std::function<void(float)> setter, float end,
                       float duration);
    static TweenPtr To(std::function<Vec2()> getter, std::function<void(Vec2)> setter, Vec2 end,
                       float duration);
    static TweenPtr To(std::function<Vec3()> getter, std::function<void(Vec3)> setter, Vec3 end,
                       float duration);
    static TweenPtr To(std::function<Color()> getter, std::function<void(Color)> setter, Color end,
                       float duration);
    // Calls `onUpdate` with the value going from `from` to `to`.
    static TweenPtr Value(float from, float to, float duration,
                          std::function<void(float)> onUpdate);
    static TweenPtr Value(Vec2 from, Vec2 to, float duration, std::function<void(Vec2)> onUpdate);
    static TweenPtr Value(Color from, Color to, float duration,
                          std::function<void(Color)> onUpdate);
    // Moves from the current value through the waypoints at an even speed
    // along the path; every section is measured in `resolution` pieces.
    static TweenPtr Path(std::function<Vec3()> getter, std::function<void(Vec3)> setter,
                         std::vector<Vec3> waypoints, float duration,
                         PathType type = PathType::Linear, int resolution = 10);
    static SequencePtr Sequence();

    // Kills the tweens (not those inside sequences) whose target is `target`
    // or one of its components; returns how many.
    static int Kill(const GameObject* target, bool complete = false);
    static void KillAll();
    // Live tweens, those inside sequences included.
    static int Count();
    // Drops every tween without callbacks.
    static void ResetForTests();

  private:
    static TweenPtr Register(TweenPtr tween);
    // A copy of the current engine's tweens (callbacks may change the list);
    // none without an engine, and none is made for asking.
    static std::vector<TweenPtr> Live();
};

// The live tweens of one engine. The engine owns it and advances it at its
// tween step; what is left when the engine goes is killed without callbacks,
// since it animates objects that are gone.
class TweenSystem {
  public:
    TweenSystem() = default;
    ~TweenSystem();
    TweenSystem(const TweenSystem&) = delete;
    TweenSystem& operator=(const TweenSystem&) = delete;

    // Advances every playing tween by `deltaTime`, except those made during
    // `frame` itself: they start with the next frame.
    void Step(uint64_t frame, double deltaTime);

  private:
    friend class Tweens;
    void DropAll();

    std::vector<TweenPtr> _tweens;
};

// Shortcuts: each tween targets what it animates, so it dies with it. A
// null target logs an error and gives a tween that is already killed, so
// chained calls stay harmless.
TweenPtr DOFade(Graphic* graphic, float to, float duration);
TweenPtr DOFade(CanvasGroup* group, float to, float duration);
TweenPtr DOColor(Graphic* graphic, Color to, float duration);
TweenPtr DOLocalMove(GameObject* object, Vec2 to, float duration);
TweenPtr DOAnchorPos(RectTransform* rect, Vec2 to, float duration);
TweenPtr DOSizeDelta(RectTransform* rect, Vec2 to, float duration);
TweenPtr DOScale(GameObject* object, Vec2 to, float duration);
TweenPtr DOScale(GameObject* object, float to, float duration);
TweenPtr DOLocalRotate(GameObject* object, float degrees, float duration);
// A float property of the graphic's own material.
TweenPtr DOFloat(Graphic* graphic, const std::string& property, float to, float duration);
TweenPtr DOFillAmount(Image* image, float to, float duration);

}  // namespace engine
