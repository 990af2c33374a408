#pragma once

#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/component_kinds.h"
#include "engine/error.h"
#include "engine/object.h"

namespace engine {

// Implemented by components whose own values clips may drive by name, for
// properties the animator does not know itself ("param:ParamAngleX").
class AnimatedProperties {
  public:
    virtual ~AnimatedProperties() = default;
    // False when the property is not one of this component's.
    virtual bool SetAnimatedFloat(std::string_view property, float value) = 0;
    // The value before animation. Without it, a weighted layer or a
    // cross-fade has nothing to blend from and drives the value outright.
    virtual std::optional<float> GetAnimatedFloat(std::string_view property) const {
        (void)property;
        return std::nullopt;
    }
};

enum class AnimatorParameterType { Trigger, Bool, Int, Float };

struct AnimatorParameter {
    std::string name;
    AnimatorParameterType type = AnimatorParameterType::Float;
    double defaultValue = 0;  // bools and triggers: 0 or 1
};

// What a curve drives on its target object.
enum class AnimatedProperty {
    PositionX,
    PositionY,
    ScaleX,
    ScaleY,
    Rotation,
    Active,
    Alpha,
    AnchorX,
    AnchorY,
    Custom,  // handed to the target's AnimatedProperties components
};

// One (object path, property) pair some clip of a controller drives.
struct AnimatorBinding {
    std::string path;  // relative to the animator's object; "" is the object itself
    std::string property;
    AnimatedProperty kind = AnimatedProperty::Custom;
};

struct AnimationCurve {
    int binding = 0;                            // index into the controller's bindings
    std::vector<std::pair<float, float>> keys;  // (time, value), sorted by time, never empty
    bool step = false;
    // Linear between keys (or the earlier key's value when stepped), held
    // flat before the first and after the last key.
    float Evaluate(float time) const;
};

struct AnimationEvent {
    float time = 0;
    std::string name;
};

struct AnimationClip {
    std::string name;
    float length = 1;  // seconds, > 0
    bool loop = false;
    std::vector<AnimationCurve> curves;
    std::vector<AnimationEvent> events;  // sorted by time, within [0, length]
};

enum class AnimatorConditionMode { If, IfNot, Equals, NotEqual, Greater, Less };

struct AnimatorCondition {
    int parameter = 0;  // index into the controller's parameters
    AnimatorConditionMode mode = AnimatorConditionMode::If;
    double value = 0;
};

struct AnimatorTransition {
    static constexpr int kAnyState = -1;
    int from = kAnyState;  // state index in the layer, or kAnyState
    int to = 0;
    std::vector<AnimatorCondition> conditions;
    bool hasExitTime = false;
    float exitTime = 1;                // normalized time of the source state
    float duration = 0;                // seconds of cross-fade
    bool canTransitionToSelf = false;  // Any-state transitions only
};

struct AnimatorState {
    std::string name;
    std::string fullName;  // "Layer.State"
    int clip = -1;         // index into the controller's clips; -1 plays nothing for a second
    float speed = 1;
};

struct AnimatorLayer {
    std::string name;
    float weight = 1;
    int defaultState = 0;
    std::vector<AnimatorState> states;
    std::vector<AnimatorTransition> transitions;  // in the order they are checked
    // By short or full name; -1 when missing.
    int FindState(std::string_view name) const;
};

// The immutable description of parameters, clips and layered state
// machines, shared by every animator that plays it.
class AnimatorController {
  public:
    // Reads a controller; `name` labels the errors.
    static ErrorOr<std::shared_ptr<const AnimatorController>> FromJson(const nlohmann::json& json,
                                                                       std::string name);
    // The controller at a resource path, read once per packaged folder and
    // path. Logs an error and returns null when it is missing or invalid.
    static std::shared_ptr<const AnimatorController> Load(std::string_view resourcePath);
    static void ClearCache();

    const std::string& Name() const { return _name; }
    const std::vector<AnimatorParameter>& Parameters() const { return _parameters; }
    const std::vector<AnimationClip>& Clips() const { return _clips; }
    const std::vector<AnimatorLayer>& Layers() const { return _layers; }
    const std::vector<AnimatorBinding>& Bindings() const { return _bindings; }
    int FindParameter(std::string_view name) const;
    int FindLayer(std::string_view name) const;

    // True the first time a key is noted. Keeps reports about missing
    // targets to one per controller and path, however many animators play it.
    bool FirstNote(const std::string& key) const;

  private:
    friend class ControllerReader;
    std::string _name;
    std::vector<AnimatorParameter> _parameters;
    std::vector<AnimationClip> _clips;
    std::vector<AnimatorLayer> _layers;
    std::vector<AnimatorBinding> _bindings;
    mutable std::set<std::string> _noted;
};

// A snapshot of a layer's current or next state. Empty (fullName "") when
// there is no such state.
struct AnimatorStateInfo {
    std::string name;
    std::string fullName;
    // Elapsed clip time over the clip length, not wrapped: 1 at the end of
    // the first pass, and it keeps growing after a non-looping clip ends.
    float normalizedTime = 0;
    float length = 0;  // seconds of one pass at speed 1
    bool loop = false;
    float speed = 0;  // the state's own speed
    // Matches the short or the full name.
    bool IsName(std::string_view stateName) const {
        return !fullName.empty() && (stateName == name || stateName == fullName);
    }
};

// Plays a controller on its object: each frame, after the components'
// Update, every active and enabled animator checks its transitions, advances
// its states by DeltaTime x speed x state speed and writes its curves.
// Template kind "Animator": {"controller": "Animators/Pim", "speed": 1}.
class Animator : public Component {
  public:
    Animator() = default;
    ~Animator() override;

    std::string_view Kind() const override { return "Animator"; }
    // The state each layer plays, by layer name.
    std::optional<nlohmann::json> DumpState() const override;
    void Configure(const nlohmann::json& properties) override;
    void OnEnable() override;
    void OnDisable() override;
    void OnDestroy() override;

    // Starts the controller afresh: parameters at their defaults, every
    // layer in its default state. False when it cannot be loaded.
    bool SetController(std::string_view resourcePath);
    void SetController(std::shared_ptr<const AnimatorController> controller);
    const std::shared_ptr<const AnimatorController>& Controller() const { return _controller; }

    void SetTrigger(std::string_view name);
    void ResetTrigger(std::string_view name);
    void SetBool(std::string_view name, bool value);
    void SetInteger(std::string_view name, int value);
    void SetFloat(std::string_view name, float value);
    bool GetBool(std::string_view name) const;
    int GetInteger(std::string_view name) const;
    float GetFloat(std::string_view name) const;
    bool HasParameter(std::string_view name) const;

    // Jumps to a state (short or full name) of `layer`, or of the first
    // layer that has it when -1, ending any cross-fade there.
    bool Play(std::string_view state, int layer = -1, float normalizedTime = 0);

    AnimatorStateInfo GetCurrentAnimatorStateInfo(int layer) const;
    // The state being faded to; empty when not in a transition.
    AnimatorStateInfo GetNextAnimatorStateInfo(int layer) const;
    bool IsInTransition(int layer) const;
    int GetLayerIndex(std::string_view name) const;
    int LayerCount() const;
    float GetLayerWeight(int layer) const;
    void SetLayerWeight(int layer, float weight);

    // Called with the name of each clip event crossed, after the frame's
    // values have been written.
    int OnEvent(std::function<void(const std::string&)> listener);
    void RemoveEventListener(int id);

    // Runs one evaluation now, as the frame would with this delta time; 0
    // writes the current pose without moving time.
    void Step(double deltaTime);

    float speed = 1;
    // Off: going inactive sends every layer back to its default state, so
    // the object plays from the start when shown again.
    bool keepStateOnDisable = false;

  private:
    struct Playing {
        int state = -1;
        double time = 0;         // clip seconds since the state started
        double checkedTime = 0;  // `time` when exit times were last checked
        bool fresh = true;       // not advanced yet: events at its start time are still due
    };
    struct LayerRun {
        Playing current;
        Playing next;
        bool inTransition = false;
        double fadeElapsed = 0;
        double fadeDuration = 0;
        float weight = 1;
    };
    struct BindingRun {
        Ref<GameObject> target;
        bool defaultRead = false;
        std::optional<float> defaultValue;
    };

    void Register();
    void Unregister();
    void ResetLayers();
    void CheckTransitions(int layer);
    bool ConditionsHold(const AnimatorTransition& transition) const;
    bool ExitTimeReached(int layer, const AnimatorTransition& transition,
                         const Playing& playing) const;
    void StartTransition(int layer, const AnimatorTransition& transition);
    void Advance(int layer, Playing& playing, double delta);
    void ApplyCurves();
    void SampleState(int layer, const Playing& playing, std::vector<float>& values,
                     std::vector<char>& has) const;
    GameObject* ResolveTarget(size_t binding);
    std::optional<float> ReadProperty(GameObject& target, const AnimatorBinding& binding) const;
    void WriteProperty(size_t binding, float value);
    const AnimationClip* ClipOf(int layer, int state) const;
    double LengthOf(int layer, int state) const;
    AnimatorStateInfo InfoOf(int layer, const Playing& playing) const;
    int ParameterIndex(std::string_view name, const char* use) const;
    bool CheckType(int index, std::initializer_list<AnimatorParameterType> types,
                   const char* use) const;
    void WarnOnce(const std::string& message) const;

    std::shared_ptr<const AnimatorController> _controller;
    std::vector<double> _parameters;
    std::vector<LayerRun> _layers;
    std::vector<BindingRun> _bindings;
    std::vector<std::string> _pendingEvents;
    std::vector<std::pair<int, std::function<void(const std::string&)>>> _listeners;
    int _nextListenerId = 1;
    bool _registered = false;
    mutable std::set<std::string> _warned;

    // Scratch buffers of ApplyCurves, kept to avoid allocating every frame.
    std::vector<float> _value, _layerValue, _a, _b;
    std::vector<char> _has, _hasA, _hasB;

    friend class AnimatorSystem;
};

// The animators of one engine, advanced at the engine's animator step in
// the order they became active and enabled.
class AnimatorSystem {
  public:
    void Step(double deltaTime);

  private:
    friend class Animator;
    std::vector<Animator*> _animators;
};

void RegisterAnimatorComponents(const KindAdder& add);

}  // namespace engine
