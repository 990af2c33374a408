/*
 * Plays state machines of keyframe clips on game objects. A reader turns JSON into a shared,
 * read-only controller in which states, clips, parameters and bindings refer to each other by
 * index, and each Animator keeps its own parameter values and playing times beside it. In a step
 * every layer first looks for a transition, then moves its time on and queues the events it
 * passed; after that the layers are blended into one value per binding, the values are written,
 * and the queued events go to the listeners. Events come last because listeners may change the
 * animator.
 */
#include "engine/animator.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "engine/engine.h"
#include "engine/graphics.h"
#include "engine/log.h"
#include "engine/resources.h"
#include "engine/ui.h"

namespace engine {

namespace {

constexpr const char* kTag = "Animator";
// Times accumulate frame steps that are not exact in binary; a point this
// close counts as reached, so a 1 s clip ends on frame 60 and not 61.
constexpr double kTimeEpsilon = 1e-6;
// A frame that jumps over many loops of a short clip reports each event at
// most this many times.
constexpr long kMaxEventRepeats = 64;

using Json = nlohmann::json;

// Turns a property name from a curve into the kind that ReadProperty and WriteProperty switch on.
// An unknown name is no error: it becomes Custom and is offered by name to the target's
// AnimatedProperties components.
AnimatedProperty PropertyKind(std::string_view name) {
    static const std::map<std::string_view, AnimatedProperty> kinds = {
        {"position.x", AnimatedProperty::PositionX}, {"position.y", AnimatedProperty::PositionY},
        {"scale.x", AnimatedProperty::ScaleX},       {"scale.y", AnimatedProperty::ScaleY},
        {"rotation", AnimatedProperty::Rotation},    {"active", AnimatedProperty::Active},
        {"alpha", AnimatedProperty::Alpha},          {"anchor.x", AnimatedProperty::AnchorX},
        {"anchor.y", AnimatedProperty::AnchorY},
    };
    auto it = kinds.find(name);
    return it == kinds.end() ? AnimatedProperty::Custom : it->second;
}

// Holding the map inside a function means it is built on first use, whatever the order in which
// other statics start.
std::map<std::string, std::shared_ptr<const AnimatorController>>& Cache() {
    static std::map<std::string, std::shared_ptr<const AnimatorController>> cache;
    return cache;
}

}  // namespace

// ---- Curves ----

float AnimationCurve::Evaluate(float time) const {
    // Relies on keys sorted by time, as ReadCurve leaves them. Outside the keyed range the nearest
    // end value holds; between two keys the value is linear, so keys (1, 10) and (3, 20) give f =
    // 0.25 and 12.5 at time 1.5.
    if (keys.empty()) {
        return 0;
    }
    if (time <= keys.front().first) {
        return keys.front().second;
    }
    if (time >= keys.back().first) {
        return keys.back().second;
    }
    // Finds the first key later than `time`, so of several keys at one time the last counts. With
    // (0, 0), (1, 5), (1, 8), (2, 10) the curve climbs towards 5 and reads 8 at time 1, which
    // makes a jump. The early returns above guarantee a key on both sides.
    auto after = std::upper_bound(keys.begin(), keys.end(), time,
                                  [](float t, const auto& key) { return t < key.first; });
    auto before = after - 1;
    if (step) {
        return before->second;
    }
    const float span = after->first - before->first;
    const float f = span > 0 ? (time - before->first) / span : 1.0f;
    return before->second + (after->second - before->second) * f;
}

// Accepts the short name or "layer.state" and returns the state's index, or -1. Transitions, the
// default state and Play all look states up here, so each of them takes both forms.
int AnimatorLayer::FindState(std::string_view stateName) const {
    for (size_t i = 0; i < states.size(); ++i) {
        if (states[i].name == stateName || states[i].fullName == stateName) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// ---- Reading controllers ----

// Fills a controller from JSON, stopping at the first problem with a
// message that names where it is.
class ControllerReader {
  public:
    // A reader serves one controller: Read moves the result out, so a second call would have
    // nothing to fill.
    explicit ControllerReader(std::string name) : _c(std::make_shared<AnimatorController>()) {
        _c->_name = std::move(name);
    }

    ErrorOr<std::shared_ptr<const AnimatorController>> Read(const Json& json) {
        if (!json.is_object()) {
            // The order matters: states look up clips and conditions look up parameters, both by
            // name, and store the indices. Reading layers first would make each such reference
            // fail as unknown.
            Fail("a controller is a JSON object");
        } else if (ReadParameters(json) && ReadClips(json)) {
            ReadLayers(json);
        }
        // The outcome is judged by the message alone, so every failing path has to go through
        // Fail; a bare false would let a half-filled controller out.
        if (!_error.empty()) {
            return Error{_c->_name + ": " + _error};
        }
        return std::shared_ptr<const AnimatorController>(std::move(_c));
    }

  private:
    // Returns false so that callers can write `return Fail(...)`. Only the first message is kept,
    // which leaves the cause in place when an outer step fails as a result.
    bool Fail(std::string message) {
        if (_error.empty()) {
            _error = std::move(message);
        }
        return false;
    }

    // Optional members: absent leaves `out` alone; present with the wrong
    // type is an error.
    bool Number(const Json& j, const char* key, double& out, const std::string& where) {
        auto it = j.find(key);
        if (it == j.end()) {
            return true;
        }
        if (!it->is_number()) {
            return Fail(where + ": '" + key + "' must be a number");
        }
        out = it->get<double>();
        return true;
    }
    bool Number(const Json& j, const char* key, float& out, const std::string& where) {
        // Starting from the current value lets an absent member pass through the double version
        // and come back unchanged.
        double value = out;
        if (!Number(j, key, value, where)) {
            return false;
        }
        out = static_cast<float>(value);
        return true;
    }
    bool Bool(const Json& j, const char* key, bool& out, const std::string& where) {
        auto it = j.find(key);
        if (it == j.end()) {
            return true;
        }
        if (!it->is_boolean()) {
            return Fail(where + ": '" + key + "' must be true or false");
        }
        out = it->get<bool>();
        return true;
    }
    bool String(const Json& j, const char* key, std::string& out, const std::string& where,
                bool required) {
        auto it = j.find(key);
        if (it == j.end()) {
            // Required strings must be present and not empty; an optional one may be either, and
            // its caller decides what that means.
            return required ? Fail(where + ": '" + key + "' is missing") : true;
        }
        if (!it->is_string()) {
            return Fail(where + ": '" + key + "' must be a string");
        }
        out = it->get<std::string>();
        if (required && out.empty()) {
            return Fail(where + ": '" + key + "' is empty");
        }
        return true;
    }
    // A member that must be an array when present; null when absent.
    const Json* Array(const Json& j, const char* key, const std::string& where, bool required) {
        // Null stands for both an absent array and one of the wrong type. Callers of an optional
        // array therefore have to look at `_error` afterwards to tell the two apart.
        auto it = j.find(key);
        if (it == j.end()) {
            if (required) {
                Fail(where + ": '" + key + "' is missing");
            }
            return nullptr;
        }
        if (!it->is_array()) {
            Fail(where + ": '" + key + "' must be an array");
            return nullptr;
        }
        return &*it;
    }

    bool ReadParameters(const Json& json) {
        const Json* list = Array(json, "parameters", "controller", false);
        if (!list) {
            // No list at all is fine and gives a controller without parameters; a list of the
            // wrong type has left a message.
            return _error.empty();
        }
        for (const Json& p : *list) {
            if (!p.is_object()) {
                return Fail("each parameter is an object");
            }
            AnimatorParameter param;
            std::string type;
            if (!String(p, "name", param.name, "a parameter", true) ||
                !String(p, "type", type, "parameter '" + param.name + "'", true)) {
                return false;
            }
            const std::string where = "parameter '" + param.name + "'";
            if (type == "trigger") {
                param.type = AnimatorParameterType::Trigger;
            } else if (type == "bool") {
                param.type = AnimatorParameterType::Bool;
            } else if (type == "int") {
                param.type = AnimatorParameterType::Int;
            } else if (type == "float") {
                param.type = AnimatorParameterType::Float;
            } else {
                return Fail(where + ": type '" + type + "' is not trigger, bool, int or float");
            }
            // A default may be written as a number or as true/false whatever the parameter's type;
            // true counts as 1.
            if (auto d = p.find("default"); d != p.end()) {
                if (d->is_boolean()) {
                    param.defaultValue = d->get<bool>() ? 1 : 0;
                } else if (d->is_number()) {
                    param.defaultValue = d->get<double>();
                } else {
                    return Fail(where + ": 'default' must be a number or true/false");
                }
            }
            // Brings the default to what its type can hold, since every parameter is stored as a
            // double. An int default of 2.6 becomes 3, and a bool or trigger default of 0.5
            // becomes 1; floats stay as written.
            if (param.type == AnimatorParameterType::Int) {
                param.defaultValue = std::round(param.defaultValue);
            } else if (param.type != AnimatorParameterType::Float) {
                param.defaultValue = param.defaultValue != 0 ? 1 : 0;
            }
            // Lookups return the first match, so a second parameter of the same name could never
            // be reached.
            if (_c->FindParameter(param.name) >= 0) {
                return Fail(where + " is declared twice");
            }
            _c->_parameters.push_back(std::move(param));
        }
        return true;
    }

    // Gives every distinct pair of path and property one index, shared by all clips of the
    // controller. Blending depends on this: two states that move the same property meet in the
    // same slot of the value arrays. The index stays valid because bindings are only ever
    // appended.
    int Binding(const std::string& path, const std::string& property) {
        auto& bindings = _c->_bindings;
        for (size_t i = 0; i < bindings.size(); ++i) {
            if (bindings[i].path == path && bindings[i].property == property) {
                return static_cast<int>(i);
            }
        }
        bindings.push_back({path, property, PropertyKind(property)});
        return static_cast<int>(bindings.size() - 1);
    }

    bool ReadCurve(const Json& c, AnimationClip& clip, const std::string& where) {
        if (!c.is_object()) {
            return Fail(where + ": each curve is an object");
        }
        std::string path;
        std::string property;
        AnimationCurve curve;
        if (!String(c, "path", path, where, false) ||
            !String(c, "property", property, where + ": a curve", true) ||
            !Bool(c, "step", curve.step, where + ": curve '" + property + "'")) {
            return false;
        }
        const std::string at = where + ": curve '" + path + ":" + property + "'";
        const Json* keys = Array(c, "keys", at, true);
        if (!keys) {
            return false;
        }
        // Later code takes the last key of a curve without looking, both for the clip length and
        // in Evaluate's range test, so an empty curve is refused here.
        if (keys->empty()) {
            return Fail(at + " has no keys");
        }
        for (const Json& k : *keys) {
            if (!k.is_array() || k.size() != 2 || !k[0].is_number() || !k[1].is_number()) {
                return Fail(at + ": each key is [time, value]");
            }
            curve.keys.emplace_back(k[0].get<float>(), k[1].get<float>());
        }
        // Keys may be listed in any order. The sort is stable so that keys at the same time keep
        // their listed order, which decides the value on each side of a jump.
        std::stable_sort(curve.keys.begin(), curve.keys.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        curve.binding = Binding(path, property);
        // Halfway between hidden and shown means nothing; the flag switches on keys.
        if (_c->_bindings[curve.binding].kind == AnimatedProperty::Active) {
            curve.step = true;
        }
        clip.curves.push_back(std::move(curve));
        return true;
    }

    bool ReadClip(const std::string& name, const Json& j) {
        const std::string where = "clip '" + name + "'";
        if (!j.is_object()) {
            return Fail(where + " must be an object");
        }
        AnimationClip clip;
        clip.name = name;
        // A negative length marks one to be worked out from the curves and events below.
        double length = -1;
        if (!Number(j, "length", length, where) || !Bool(j, "loop", clip.loop, where)) {
            return false;
        }
        if (const Json* curves = Array(j, "curves", where, false)) {
            for (const Json& c : *curves) {
                if (!ReadCurve(c, clip, where)) {
                    return false;
                }
            }
        }
        if (const Json* events = Array(j, "events", where, false)) {
            for (const Json& e : *events) {
                if (!e.is_object()) {
                    return Fail(where + ": each event is an object");
                }
                AnimationEvent event;
                if (!Number(e, "time", event.time, where + ": an event") ||
                    !String(e, "name", event.name, where + ": an event", true)) {
                    return false;
                }
                clip.events.push_back(std::move(event));
            }
        }
        // Catches 'curves' or 'events' of the wrong type, for which Array returned null and the
        // loops were simply skipped.
        if (!_error.empty()) {
            return false;
        }
        if (length < 0) {
            // Without a stated length the clip lasts until its last key or event.
            length = 0;
            for (const auto& curve : clip.curves) {
                length = std::max(length, static_cast<double>(curve.keys.back().first));
            }
            for (const auto& event : clip.events) {
                length = std::max(length, static_cast<double>(event.time));
            }
        }
        // Times are divided by the clip length and looping clips wrap by it, so zero cannot be let
        // through. A clip with no stated length whose only key is at time 0 ends up here too.
        if (!(length > 0)) {
            return Fail(where + " needs a positive 'length'");
        }
        clip.length = static_cast<float>(length);
        // An event past the end moves onto it, since a clip that does not loop would otherwise be
        // left holding an event outside its length. In a clip of length 2, an event at 2.5 becomes
        // one at 2.
        for (auto& event : clip.events) {
            event.time = std::clamp(event.time, 0.0f, clip.length);
        }
        std::stable_sort(clip.events.begin(), clip.events.end(),
                         [](const auto& a, const auto& b) { return a.time < b.time; });
        _c->_clips.push_back(std::move(clip));
        return true;
    }

    bool ReadClips(const Json& json) {
        auto it = json.find("clips");
        if (it == json.end()) {
            return true;
        }
        if (!it->is_object()) {
            return Fail("'clips' must be an object of clips by name");
        }
        for (const auto& [name, clip] : it->items()) {
            if (!ReadClip(name, clip)) {
                return false;
            }
        }
        return true;
    }

    // Returns the position that states store as their clip; it must stay the index into the
    // finished controller's clips.
    int ClipIndex(std::string_view name) const {
        for (size_t i = 0; i < _c->_clips.size(); ++i) {
            if (_c->_clips[i].name == name) {
                return static_cast<int>(i);
            }
        }
        return -1;
    }

    bool ReadCondition(const Json& j, AnimatorTransition& t, const std::string& where) {
        if (!j.is_object()) {
            return Fail(where + ": each condition is an object");
        }
        std::string param;
        std::string mode;
        if (!String(j, "param", param, where + ": a condition", true) ||
            !String(j, "mode", mode, where + ": condition on '" + param + "'", true)) {
            return false;
        }
        const std::string at = where + ": condition on '" + param + "'";
        AnimatorCondition c;
        c.parameter = _c->FindParameter(param);
        if (c.parameter < 0) {
            return Fail(at + ": no such parameter");
        }
        static const std::map<std::string_view, AnimatorConditionMode> modes = {
            {"if", AnimatorConditionMode::If},
            {"ifnot", AnimatorConditionMode::IfNot},
            {"equals", AnimatorConditionMode::Equals},
            {"notequal", AnimatorConditionMode::NotEqual},
            {"greater", AnimatorConditionMode::Greater},
            {"less", AnimatorConditionMode::Less},
        };
        auto m = modes.find(mode);
        if (m == modes.end()) {
            return Fail(at + ": mode '" + mode +
                        "' is not if, ifnot, equals, notequal, greater or less");
        }
        c.mode = m->second;
        // Flags can only be tested with if and ifnot, numbers only with the four comparisons. A
        // bool with "greater" or an int with "if" is refused here, so ConditionsHold need not look
        // at the pairing again.
        const auto type = _c->_parameters[c.parameter].type;
        const bool flag =
            type == AnimatorParameterType::Bool || type == AnimatorParameterType::Trigger;
        const bool flagMode =
            c.mode == AnimatorConditionMode::If || c.mode == AnimatorConditionMode::IfNot;
        if (flag != flagMode) {
            return Fail(at + ": mode '" + mode + "' does not fit a " +
                        (flag ? "true/false" : "number") + " parameter");
        }
        // For if and ifnot a value is optional and plays no part in the test; the comparisons
        // cannot do without one.
        if (auto v = j.find("value"); v != j.end()) {
            if (v->is_boolean()) {
                c.value = v->get<bool>() ? 1 : 0;
            } else if (v->is_number()) {
                c.value = v->get<double>();
            } else {
                return Fail(at + ": 'value' must be a number");
            }
        } else if (!flagMode) {
            return Fail(at + ": 'value' is missing");
        }
        t.conditions.push_back(c);
        return true;
    }

    // Needs the layer's states to be complete, because both ends are stored as state indices. The
    // order in the file is kept and acts as priority: CheckTransitions takes the first one that
    // fits.
    bool ReadTransition(const Json& j, AnimatorLayer& layer) {
        const std::string where = "layer '" + layer.name + "'";
        if (!j.is_object()) {
            return Fail(where + ": each transition is an object");
        }
        std::string from;
        std::string to;
        if (!String(j, "from", from, where + ": a transition", true) ||
            !String(j, "to", to, where + ": a transition", true)) {
            return false;
        }
        const std::string at = where + ": transition " + from + " -> " + to;
        AnimatorTransition t;
        // For "Any" no state is looked up and `from` keeps its initial value; CheckTransitions
        // recognises these transitions by kAnyState.
        if (from != "Any") {
            t.from = layer.FindState(from);
            if (t.from < 0) {
                return Fail(at + ": no state '" + from + "'");
            }
        }
        t.to = layer.FindState(to);
        if (t.to < 0) {
            return Fail(at + ": no state '" + to + "'");
        }
        if (!Bool(j, "hasExitTime", t.hasExitTime, at) || !Number(j, "exitTime", t.exitTime, at) ||
            !Number(j, "duration", t.duration, at) ||
            !Bool(j, "canTransitionToSelf", t.canTransitionToSelf, at)) {
            return false;
        }
        if (t.exitTime < 0 || t.duration < 0) {
            return Fail(at + ": 'exitTime' and 'duration' cannot be negative");
        }
        if (const Json* conditions = Array(j, "conditions", at, false)) {
            for (const Json& c : *conditions) {
                if (!ReadCondition(c, t, at)) {
                    return false;
                }
            }
        }
        // 'conditions' of the wrong type reads as no conditions, so it must be caught before the
        // test below gives a misleading message.
        if (!_error.empty()) {
            return false;
        }
        if (t.conditions.empty() && !t.hasExitTime) {
            // It would fire on every frame it is checked.
            return Fail(at + " needs conditions or an exit time");
        }
        layer.transitions.push_back(std::move(t));
        return true;
    }

    bool ReadLayer(const Json& j) {
        if (!j.is_object()) {
            return Fail("each layer is an object");
        }
        AnimatorLayer layer;
        if (!String(j, "name", layer.name, "a layer", true)) {
            return false;
        }
        const std::string where = "layer '" + layer.name + "'";
        // The layer is appended only once it is complete, so this compares it with earlier layers
        // and never with itself.
        if (_c->FindLayer(layer.name) >= 0) {
            return Fail(where + " is declared twice");
        }
        if (!Number(j, "weight", layer.weight, where)) {
            return false;
        }
        layer.weight = std::clamp(layer.weight, 0.0f, 1.0f);
        const Json* states = Array(j, "states", where, true);
        if (!states) {
            return false;
        }
        if (states->empty()) {
            return Fail(where + " has no states");
        }
        // States come before the default and the transitions, which both refer to them by name.
        for (const Json& s : *states) {
            if (!s.is_object()) {
                return Fail(where + ": each state is an object");
            }
            AnimatorState state;
            std::string clip;
            if (!String(s, "name", state.name, where + ": a state", true)) {
                return false;
            }
            const std::string at = where + ": state '" + state.name + "'";
            if (!String(s, "clip", clip, at, false) || !Number(s, "speed", state.speed, at)) {
                return false;
            }
            // The name is taken: a transition from "Any" would never be read as one from a state
            // called that.
            if (state.name == "Any") {
                return Fail(at + ": 'Any' stands for every state in transitions");
            }
            if (layer.FindState(state.name) >= 0) {
                return Fail(at + " is declared twice");
            }
            // A state without a clip is allowed. It drives no property and counts as 1 long, see
            // LengthOf.
            if (!clip.empty()) {
                state.clip = ClipIndex(clip);
                if (state.clip < 0) {
                    return Fail(at + ": no clip '" + clip + "'");
                }
            }
            // The prefix tells apart states of the same name in different layers when Play
            // searches them all.
            state.fullName = layer.name + "." + state.name;
            layer.states.push_back(std::move(state));
        }
        std::string defaultState;
        if (!String(j, "default", defaultState, where, false)) {
            return false;
        }
        if (!defaultState.empty()) {
            layer.defaultState = layer.FindState(defaultState);
            if (layer.defaultState < 0) {
                return Fail(where + ": no default state '" + defaultState + "'");
            }
        }
        if (const Json* transitions = Array(j, "transitions", where, false)) {
            for (const Json& t : *transitions) {
                if (!ReadTransition(t, layer)) {
                    return false;
                }
            }
        }
        // Only 'transitions' of the wrong type can have left a message at this point.
        if (!_error.empty()) {
            return false;
        }
        _c->_layers.push_back(std::move(layer));
        return true;
    }

    bool ReadLayers(const Json& json) {
        const Json* layers = Array(json, "layers", "controller", true);
        if (!layers) {
            return false;
        }
        if (layers->empty()) {
            return Fail("'layers' is empty");
        }
        for (const Json& l : *layers) {
            if (!ReadLayer(l)) {
                return false;
            }
        }
        return true;
    }

    std::shared_ptr<AnimatorController> _c;
    std::string _error;
};

// ---- Controllers ----

ErrorOr<std::shared_ptr<const AnimatorController>> AnimatorController::FromJson(
    const nlohmann::json& json, std::string name) {
    // Each call has a reader of its own, so a failed read leaves nothing behind for the next.
    return ControllerReader(std::move(name)).Read(json);
}

// Returns the one shared controller for a path, or null after logging the reason. Failures are not
// cached, so a later call reads the file again.
std::shared_ptr<const AnimatorController> AnimatorController::Load(std::string_view resourcePath) {
    const Resources& resources = Resources::Instance();
    // Tests point the packaged folder elsewhere; a path means a file there.
    const std::string key = resources.AssetsDir().string() + "\n" + std::string(resourcePath);
    auto& cache = Cache();
    if (auto it = cache.find(key); it != cache.end()) {
        return it->second;
    }
    auto json = resources.LoadJson(resourcePath);
    if (!json) {
        Log::Error(kTag, "cannot load controller '" + std::string(resourcePath) +
                             "': " + json.error().message);
        return nullptr;
    }
    auto controller = FromJson(json.value(), std::string(resourcePath));
    if (!controller) {
        Log::Error(kTag, "bad controller " + controller.error().message);
        return nullptr;
    }
    cache[key] = controller.value();
    return controller.value();
}

void AnimatorController::ClearCache() {
    // Animators hold shared pointers, so those already running keep their controller; only later
    // loads read the files again.
    Cache().clear();
}

int AnimatorController::FindParameter(std::string_view name) const {
    for (size_t i = 0; i < _parameters.size(); ++i) {
        if (_parameters[i].name == name) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

int AnimatorController::FindLayer(std::string_view name) const {
    for (size_t i = 0; i < _layers.size(); ++i) {
        if (_layers[i].name == name) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

bool AnimatorController::FirstNote(const std::string& key) const {
    // True the first time a key is seen. The notes live in the controller, so many animators
    // sharing it report a missing object or property once between them, unlike WarnOnce, which
    // counts per animator.
    return _noted.insert(key).second;
}

// ---- The animator step ----

void AnimatorSystem::Step(double deltaTime) {
    // Event listeners may enable, disable or destroy animators.
    std::vector<Ref<Animator>> due(_animators.begin(), _animators.end());
    for (auto& ref : due) {
        Animator* a = ref.get();
        // The list was copied, so each entry is tested again when its turn comes: an earlier
        // animator's listeners may have destroyed it, disabled it or taken it off the live list.
        if (a && a->_registered && a->IsActiveAndEnabled()) {
            a->Step(deltaTime);
        }
    }
}

// ---- Animator ----

Animator::~Animator() {
    // Usually OnDisable or OnDestroy has done this already and the call does nothing; here it
    // makes sure that no dead pointer stays in the engine's list.
    Unregister();
}

// Members that are absent or of the wrong type leave the current setting alone. A controller path
// that fails to load does not: it leaves the animator without a controller.
void Animator::Configure(const nlohmann::json& properties) {
    if (auto it = properties.find("speed"); it != properties.end() && it->is_number()) {
        speed = it->get<float>();
    }
    if (auto it = properties.find("keepStateOnDisable");
        it != properties.end() && it->is_boolean()) {
        keepStateOnDisable = it->get<bool>();
    }
    if (auto it = properties.find("controller"); it != properties.end() && it->is_string()) {
        SetController(it->get<std::string>());
    }
}

void Animator::OnEnable() {
    Register();
}

void Animator::OnDisable() {
    Unregister();
    // Unless told to keep its place, an animator starts again from the default states when it is
    // next enabled. Parameters, layer weights and the remembered starting values of properties
    // survive either way.
    if (!keepStateOnDisable) {
        ResetLayers();
    }
}

void Animator::OnDestroy() {
    Unregister();
}

void Animator::Register() {
    // The flag keeps an animator from entering the list twice, which would step it twice per
    // frame.
    if (_registered) {
        return;
    }
    Engine::Get().Animation()._animators.push_back(this);
    _registered = true;
}

void Animator::Unregister() {
    if (!_registered) {
        return;
    }
    // Cleared before the list is touched, so a step in progress that still holds a copy of this
    // entry skips it.
    _registered = false;
    // Exists() is false while an engine is being torn down, and its list
    // goes with it.
    if (Engine::Exists()) {
        std::erase(Engine::Get().Animation()._animators, this);
    }
}

bool Animator::SetController(std::string_view resourcePath) {
    auto controller = AnimatorController::Load(resourcePath);
    // Called even when the load failed, so the old controller does not go on playing after a
    // failed change.
    SetController(controller);
    return controller != nullptr;
}

void Animator::SetController(std::shared_ptr<const AnimatorController> controller) {
    // All run-time data is indexed by the controller's positions, so it is thrown away and built
    // anew, even when the same controller is set again. Events still queued are dropped.
    // Properties keep the values last written to them, and the next step takes those as the values
    // to return to.
    _controller = std::move(controller);
    _parameters.clear();
    _layers.clear();
    _bindings.clear();
    _pendingEvents.clear();
    _warned.clear();
    if (!_controller) {
        return;
    }
    // One value per parameter in the controller's order, so a condition's parameter index works on
    // both lists.
    for (const auto& p : _controller->Parameters()) {
        _parameters.push_back(p.defaultValue);
    }
    _layers.resize(_controller->Layers().size());
    for (size_t i = 0; i < _layers.size(); ++i) {
        _layers[i].weight = _controller->Layers()[i].weight;
    }
    _bindings.resize(_controller->Bindings().size());
    ResetLayers();
}

void Animator::ResetLayers() {
    if (!_controller) {
        return;
    }
    // Sends each layer back to its default state and drops any cross-fade, but leaves its weight
    // as set.
    for (size_t i = 0; i < _layers.size(); ++i) {
        LayerRun& run = _layers[i];
        run.current = Playing{_controller->Layers()[i].defaultState};
        run.next = Playing{};
        run.inTransition = false;
        run.fadeElapsed = 0;
        run.fadeDuration = 0;
    }
}

// ---- Parameters ----

void Animator::WarnOnce(const std::string& message) const {
    // Each distinct message is logged once per animator until the controller is replaced, so a
    // call made every frame does not flood the log.
    if (_warned.insert(message).second) {
        Log::Warning(kTag, message + " (on " + (owner() ? gameObject().Path() : "?") + ")");
    }
}

// `use` is the name of the public method, put in front of the warning so that the log shows which
// call was wrong.
int Animator::ParameterIndex(std::string_view name, const char* use) const {
    if (!_controller) {
        return -1;  // the load already reported why
    }
    const int index = _controller->FindParameter(name);
    if (index < 0) {
        WarnOnce(std::string(use) + ": controller '" + _controller->Name() +
                 "' has no parameter '" + std::string(name) + "'");
    }
    return index;
}

bool Animator::CheckType(int index, std::initializer_list<AnimatorParameterType> types,
                         const char* use) const {
    // A missing parameter was dealt with by ParameterIndex, so this adds no second message.
    // Callers may index `_parameters` only after a true result.
    if (index < 0) {
        return false;
    }
    const AnimatorParameter& p = _controller->Parameters()[index];
    if (std::find(types.begin(), types.end(), p.type) != types.end()) {
        return true;
    }
    WarnOnce(std::string(use) + ": parameter '" + p.name + "' has another type");
    return false;
}

// Gives an object from layer name to state name, or nothing when there is no controller. A layer
// that is not fading has an empty next state, which is how the choice below is made.
std::optional<nlohmann::json> Animator::DumpState() const {
    if (!_controller) {
        return std::nullopt;
    }
    nlohmann::json layers = nlohmann::json::object();
    for (int i = 0; i < LayerCount(); ++i) {
        const AnimatorStateInfo next = GetNextAnimatorStateInfo(i);
        // A cross-fade shows where it is going.
        layers[_controller->Layers()[static_cast<size_t>(i)].name] =
            next.name.empty() ? GetCurrentAnimatorStateInfo(i).name : next.name;
    }
    return layers;
}

void Animator::SetTrigger(std::string_view name) {
    const int i = ParameterIndex(name, "SetTrigger");
    if (CheckType(i, {AnimatorParameterType::Trigger}, "SetTrigger")) {
        // The trigger stays set until a transition that tests it is taken or ResetTrigger is
        // called. One set during a cross-fade therefore waits, since no transition is looked for
        // until the fade ends.
        _parameters[i] = 1;
    }
}

void Animator::ResetTrigger(std::string_view name) {
    const int i = ParameterIndex(name, "ResetTrigger");
    if (CheckType(i, {AnimatorParameterType::Trigger}, "ResetTrigger")) {
        _parameters[i] = 0;
    }
}

void Animator::SetBool(std::string_view name, bool value) {
    const int i = ParameterIndex(name, "SetBool");
    // Triggers are accepted too; true then acts like SetTrigger and is used up by the next
    // transition that tests it.
    if (CheckType(i, {AnimatorParameterType::Bool, AnimatorParameterType::Trigger}, "SetBool")) {
        _parameters[i] = value ? 1 : 0;
    }
}

void Animator::SetInteger(std::string_view name, int value) {
    const int i = ParameterIndex(name, "SetInteger");
    if (CheckType(i, {AnimatorParameterType::Int}, "SetInteger")) {
        _parameters[i] = value;
    }
}

void Animator::SetFloat(std::string_view name, float value) {
    const int i = ParameterIndex(name, "SetFloat");
    if (CheckType(i, {AnimatorParameterType::Float}, "SetFloat")) {
        _parameters[i] = value;
    }
}

bool Animator::GetBool(std::string_view name) const {
    const int i = ParameterIndex(name, "GetBool");
    return CheckType(i, {AnimatorParameterType::Bool, AnimatorParameterType::Trigger}, "GetBool") &&
           _parameters[i] != 0;
}

int Animator::GetInteger(std::string_view name) const {
    const int i = ParameterIndex(name, "GetInteger");
    // Int values are whole by construction, from a rounded default or SetInteger, so the cast
    // loses no fraction. A missing parameter or one of another type reads as 0.
    return CheckType(i, {AnimatorParameterType::Int}, "GetInteger")
               ? static_cast<int>(_parameters[i])
               : 0;
}

float Animator::GetFloat(std::string_view name) const {
    const int i = ParameterIndex(name, "GetFloat");
    // Reading an int as a float is allowed, although SetFloat refuses to write one.
    return CheckType(i, {AnimatorParameterType::Float, AnimatorParameterType::Int}, "GetFloat")
               ? static_cast<float>(_parameters[i])
               : 0.0f;
}

bool Animator::HasParameter(std::string_view name) const {
    // Asks the controller directly, so looking for an optional parameter leaves no warning.
    return _controller && _controller->FindParameter(name) >= 0;
}

// ---- States ----

const AnimationClip* Animator::ClipOf(int layer, int state) const {
    // Both indices must be valid; callers test for a negative state first. Null means a state
    // without a clip.
    const int clip = _controller->Layers()[layer].states[state].clip;
    return clip >= 0 ? &_controller->Clips()[clip] : nullptr;
}

double Animator::LengthOf(int layer, int state) const {
    const AnimationClip* clip = ClipOf(layer, state);
    // A state without a clip still needs a length for exit times and normalized times. With 1.0,
    // an exit time of 0.5 is reached after half a unit of the state's own time.
    return clip ? clip->length : 1.0;
}

// Jumps to a state with no fade and ignores the conditions of transitions. Layer -1 searches the
// layers in order and plays only the first that has the state. Parameters are untouched, so a
// trigger still set can move the layer on at the next step, which is also when the new pose is
// first written.
bool Animator::Play(std::string_view state, int layer, float normalizedTime) {
    if (!_controller) {
        WarnOnce("Play('" + std::string(state) + "') without a controller");
        return false;
    }
    const int count = LayerCount();
    if (layer >= count || layer < -1) {
        WarnOnce("Play('" + std::string(state) + "'): no layer " + std::to_string(layer));
        return false;
    }
    const int first = layer < 0 ? 0 : layer;
    const int last = layer < 0 ? count - 1 : layer;
    for (int l = first; l <= last; ++l) {
        const int index = _controller->Layers()[l].FindState(state);
        if (index < 0) {
            continue;
        }
        LayerRun& run = _layers[l];
        // A start before 0 becomes 0. A normalizedTime of 0.5 in a clip of length 2 starts at time
        // 1.
        const double time = std::max(0.0, static_cast<double>(normalizedTime)) * LengthOf(l, index);
        // The second time is the one transitions were last checked at; setting it to the start
        // keeps exit points before the start from counting as passed. The flag marks a fresh
        // start, so an event exactly at the start time is still reported.
        run.current = Playing{index, time, time, true};
        run.next = Playing{};
        run.inTransition = false;
        return true;
    }
    WarnOnce("Play: controller '" + _controller->Name() + "' has no state '" + std::string(state) +
             "'");
    return false;
}

AnimatorStateInfo Animator::InfoOf(int layer, const Playing& playing) const {
    AnimatorStateInfo info;
    // No state gives an empty name, which DumpState takes as the sign that there is none.
    if (playing.state < 0) {
        return info;
    }
    const AnimatorState& state = _controller->Layers()[layer].states[playing.state];
    const AnimationClip* clip = ClipOf(layer, playing.state);
    const double length = LengthOf(layer, playing.state);
    info.name = state.name;
    info.fullName = state.fullName;
    // Not wrapped for loops: 3 units into a looping clip of length 2 gives 1.5, which is the
    // second pass at its middle.
    info.normalizedTime = static_cast<float>(playing.time / length);
    info.length = static_cast<float>(length);
    info.loop = clip && clip->loop;
    // The state's own speed, without the animator's overall `speed`.
    info.speed = state.speed;
    return info;
}

AnimatorStateInfo Animator::GetCurrentAnimatorStateInfo(int layer) const {
    if (!_controller || layer < 0 || layer >= LayerCount()) {
        return {};
    }
    return InfoOf(layer, _layers[layer].current);
}

AnimatorStateInfo Animator::GetNextAnimatorStateInfo(int layer) const {
    // Outside a cross-fade there is no next state, so the answer is empty.
    if (!_controller || layer < 0 || layer >= LayerCount() || !_layers[layer].inTransition) {
        return {};
    }
    return InfoOf(layer, _layers[layer].next);
}

bool Animator::IsInTransition(int layer) const {
    return _controller && layer >= 0 && layer < LayerCount() && _layers[layer].inTransition;
}

int Animator::GetLayerIndex(std::string_view name) const {
    return _controller ? _controller->FindLayer(name) : -1;
}

int Animator::LayerCount() const {
    return static_cast<int>(_layers.size());
}

float Animator::GetLayerWeight(int layer) const {
    // A layer that does not exist reads as weight 0 instead of failing.
    return layer >= 0 && layer < LayerCount() ? _layers[layer].weight : 0.0f;
}

void Animator::SetLayerWeight(int layer, float weight) {
    if (layer >= 0 && layer < LayerCount()) {
        _layers[layer].weight = std::clamp(weight, 0.0f, 1.0f);
    }
}

int Animator::OnEvent(std::function<void(const std::string&)> listener) {
    // Ids are counted up and not reused, so removing a listener twice cannot take out a newer one.
    const int id = _nextListenerId++;
    _listeners.emplace_back(id, std::move(listener));
    return id;
}

void Animator::RemoveEventListener(int id) {
    std::erase_if(_listeners, [id](const auto& l) { return l.first == id; });
}

// ---- Evaluation ----

bool Animator::ConditionsHold(const AnimatorTransition& transition) const {
    // All conditions must hold. An empty list holds as well, which is what lets a transition with
    // only an exit time go ahead.
    for (const AnimatorCondition& c : transition.conditions) {
        const double p = _parameters[c.parameter];
        const bool integer =
            _controller->Parameters()[c.parameter].type == AnimatorParameterType::Int;
        // An int parameter is compared with a rounded value, since the file may give a fraction.
        // "greater 2.6" becomes a test against 3, so 3 fails and 4 passes.
        const double v = integer ? std::round(c.value) : c.value;
        bool holds = false;
        switch (c.mode) {
            case AnimatorConditionMode::If:
                holds = p != 0;
                break;
            case AnimatorConditionMode::IfNot:
                holds = p == 0;
                break;
            case AnimatorConditionMode::Equals:
                holds = p == v;
                break;
            case AnimatorConditionMode::NotEqual:
                holds = p != v;
                break;
            case AnimatorConditionMode::Greater:
                holds = p > v;
                break;
            case AnimatorConditionMode::Less:
                holds = p < v;
                break;
        }
        if (!holds) {
            return false;
        }
    }
    return true;
}

// Works in passes of the clip, where 1 is one full length. The small margin on both ends makes a
// time that falls just short through rounding count as reached, and keeps the point from being
// counted again at the next check.
bool Animator::ExitTimeReached(int layer, const AnimatorTransition& transition,
                               const Playing& playing) const {
    const double length = LengthOf(layer, playing.state);
    const double from = playing.checkedTime / length + kTimeEpsilon;
    const double to = playing.time / length + kTimeEpsilon;
    const double exit = transition.exitTime;
    if (exit >= 1) {
        // From 1 upwards the exit time is a total, not a point in every pass: 2.5 is met halfway
        // through the third pass and stays met from then on.
        return to >= exit;
    }
    // Below 1 the exit point recurs in every pass; it counts when the time
    // since the last check went over one of its repeats.
    const double first = std::max(0.0, std::floor(from - exit) + 1);
    const double last = std::floor(to - exit);
    return first <= last;
}

// Picks at most one transition for the layer and starts it. Nothing is looked for while a
// cross-fade runs, so a fade cannot be interrupted by another transition, only by Play, a reset or
// a new controller.
void Animator::CheckTransitions(int layer) {
    LayerRun& run = _layers[layer];
    if (run.current.state < 0 || run.inTransition) {
        return;
    }
    const AnimatorLayer& def = _controller->Layers()[layer];
    const AnimatorTransition* chosen = nullptr;
    // Transitions from "Any" go first and beat those of the current state, wherever they stand in
    // the file. Within a pass the file order decides.
    for (int pass = 0; pass < 2 && !chosen; ++pass) {
        const bool anyState = pass == 0;
        for (const AnimatorTransition& t : def.transitions) {
            if (anyState) {
                // An "Any" transition into the state already playing is skipped unless allowed;
                // with a bool that stays true it would otherwise restart the state again and
                // again. A transition that names the state as both ends is not held back.
                if (t.from != AnimatorTransition::kAnyState ||
                    (t.to == run.current.state && !t.canTransitionToSelf)) {
                    continue;
                }
            } else if (t.from != run.current.state) {
                continue;
            }
            if (t.hasExitTime && !ExitTimeReached(layer, t, run.current)) {
                continue;
            }
            if (ConditionsHold(t)) {
                chosen = &t;
                break;
            }
        }
    }
    // Moves on even when nothing was chosen. An exit point below 1 that went by while the
    // conditions failed is then spent, and the transition has to wait for the next pass.
    run.current.checkedTime = run.current.time;
    if (chosen) {
        StartTransition(layer, *chosen);
    }
}

void Animator::StartTransition(int layer, const AnimatorTransition& transition) {
    // Only the transition that is taken uses up triggers, and it uses up all that it tests.
    // Clearing them during the search would lose a trigger to a transition that failed on another
    // condition.
    for (const AnimatorCondition& c : transition.conditions) {
        if (_controller->Parameters()[c.parameter].type == AnimatorParameterType::Trigger) {
            _parameters[c.parameter] = 0;
        }
    }
    LayerRun& run = _layers[layer];
    const Playing entered{transition.to};
    // Without a duration the layer switches at once; otherwise the old state keeps playing beside
    // the new one until Step ends the fade.
    if (transition.duration <= 0) {
        run.current = entered;
        run.inTransition = false;
        return;
    }
    run.next = entered;
    run.inTransition = true;
    run.fadeElapsed = 0;
    run.fadeDuration = transition.duration;
}

// Moves one playing state by `delta` and queues the events on the way. Time stops at 0 when
// running backwards, and no events are reported in that direction.
void Animator::Advance(int layer, Playing& playing, double delta) {
    const AnimationClip* clip = ClipOf(layer, playing.state);
    const double from = playing.time;
    const double to = std::max(0.0, from + delta);
    // Read before it is cleared: the first advance includes an event exactly at the start time,
    // later ones leave it out because the step before has reported it.
    const bool fresh = playing.fresh;
    playing.time = to;
    playing.fresh = false;
    if (!clip || clip->events.empty() || (to <= from && !fresh)) {
        return;
    }
    // An event at time e is due at e, e + length, ... for a looping clip and
    // at e alone otherwise. Due in this step: after `from` (or at it, when
    // the state has just started) and up to `to`.
    const double length = clip->length;
    std::vector<std::pair<double, const std::string*>> due;
    for (const AnimationEvent& event : clip->events) {
        const double e = event.time;
        long first = 0;
        long last = 0;
        if (clip->loop) {
            // Counts the repeats k for which e + k * length falls in this step. With length 1, an
            // event at 0.25 and a step from 0.2 to 2.3, first is floor(-0.05) + 1 = 0 and last is
            // floor(2.05) = 2, so it is due at 0.25, 1.25 and 2.25.
            first = fresh ? static_cast<long>(std::ceil((from - kTimeEpsilon - e) / length))
                          : static_cast<long>(std::floor((from + kTimeEpsilon - e) / length)) + 1;
            // Repeats before the first pass do not exist, so negative numbers are cut off.
            first = std::max(first, 0L);
            last = static_cast<long>(std::floor((to + kTimeEpsilon - e) / length));
            // After a very long frame the earliest repeats are kept and the rest dropped.
            last = std::min(last, first + kMaxEventRepeats - 1);
        } else {
            const bool after = fresh ? e >= from - kTimeEpsilon : e > from + kTimeEpsilon;
            // The range 0 to 0 runs the loop below once, 0 to -1 not at all.
            last = after && e <= to + kTimeEpsilon ? 0 : -1;
        }
        for (long k = first; k <= last; ++k) {
            due.emplace_back(e + static_cast<double>(k) * length, &event.name);
        }
    }
    // The list was built event by event, so repeats have to be merged by time. Events at 0.2 and
    // 0.6 over two passes come out as 0.2, 0.6, 1.2, 1.6; events at the same time keep the clip's
    // order.
    std::stable_sort(due.begin(), due.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [time, name] : due) {
        // The name is copied because `due` points into the clip, which need not outlive a change
        // of controller.
        _pendingEvents.push_back(*name);
    }
}

void Animator::Step(double deltaTime) {
    if (!_controller) {
        return;
    }
    // A listener or a written property may swap the controller; keep this one alive.
    const auto controller = _controller;
    const double scaled = deltaTime * speed;
    for (int layer = 0; layer < LayerCount(); ++layer) {
        // Checked before time moves on, so the decision rests on the time shown by the last step
        // and a state entered now already advances by this step's time.
        CheckTransitions(layer);
        LayerRun& run = _layers[layer];
        if (run.current.state < 0) {
            continue;
        }
        const auto& states = controller->Layers()[layer].states;
        Advance(layer, run.current, scaled * states[run.current.state].speed);
        if (run.inTransition) {
            // Both states run during a fade, each at its own speed, and both report their events.
            Advance(layer, run.next, scaled * states[run.next.state].speed);
            // The fade follows the animator's speed but not the speed of either state. At a
            // negative speed it stands still.
            run.fadeElapsed += std::max(0.0, scaled);
            if (run.fadeElapsed >= run.fadeDuration - kTimeEpsilon) {
                // The new state keeps the time it gathered during the fade. It was not checked for
                // transitions meanwhile, so an exit point it passed in the fade still counts at
                // the next check.
                run.current = run.next;
                run.next = Playing{};
                run.inTransition = false;
            }
        }
    }
    // Runs once for all layers, since higher ones blend over the result of lower ones. If a write
    // here replaces the controller, SetController also drops the queued events, and the old
    // controller's are not reported.
    ApplyCurves();

    if (_pendingEvents.empty()) {
        return;
    }
    // Queue and listeners are both taken as local copies. A listener can then add or remove
    // listeners or change the controller without upsetting the loops; a listener removed during
    // the round still hears the rest of it.
    auto events = std::move(_pendingEvents);
    _pendingEvents.clear();
    auto listeners = _listeners;
    for (const std::string& event : events) {
        for (auto& [id, listener] : listeners) {
            listener(event);
        }
    }
}

void Animator::SampleState(int layer, const Playing& playing, std::vector<float>& values,
                           std::vector<char>& has) const {
    // Only the flags are cleared, so `values` may hold numbers from an earlier call; an entry
    // means something only where its flag is set.
    std::fill(has.begin(), has.end(), 0);
    const AnimationClip* clip = playing.state >= 0 ? ClipOf(layer, playing.state) : nullptr;
    if (!clip) {
        return;
    }
    // Reported time keeps growing; sampling wraps a loop and holds the last
    // pose of a clip that has ended.
    double t = playing.time;
    if (clip->loop) {
        // At 2.5 in a looping clip of length 1 the pose is that of 0.5; exactly at the end it is
        // that of the start again.
        t = std::fmod(t, static_cast<double>(clip->length));
    } else {
        t = std::min(t, static_cast<double>(clip->length));
    }
    for (const AnimationCurve& curve : clip->curves) {
        values[curve.binding] = curve.Evaluate(static_cast<float>(t));
        has[curve.binding] = 1;
    }
}

// Builds one value per binding in `_value`, with `_has` marking those that have one, and writes
// them only when all layers are in. Writing layer by layer would show objects in half-blended
// poses and run side effects such as SetActive several times.
void Animator::ApplyCurves() {
    const auto controller = _controller;
    const size_t count = controller->Bindings().size();
    _value.assign(count, 0);
    _has.assign(count, 0);
    _a.resize(count);
    _b.resize(count);
    _hasA.resize(count);
    _hasB.resize(count);

    // Every property some clip drives starts from its value before any
    // animation, so one that no playing state drives returns to it.
    for (size_t i = 0; i < count; ++i) {
        GameObject* target = ResolveTarget(i);
        if (!target) {
            continue;
        }
        BindingRun& run = _bindings[i];
        // Read once per target and before the first write to it; reading it again later would take
        // an animated value for the original. A property that cannot be read keeps an empty
        // default and then gets a value only from a clip.
        if (!run.defaultRead) {
            run.defaultRead = true;
            run.defaultValue = ReadProperty(*target, controller->Bindings()[i]);
        }
        if (run.defaultValue) {
            _value[i] = *run.defaultValue;
            _has[i] = 1;
        }
    }

    for (int layer = 0; layer < LayerCount(); ++layer) {
        const LayerRun& run = _layers[layer];
        if (run.current.state < 0) {
            continue;
        }
        const float weight = run.weight;
        SampleState(layer, run.current, _a, _hasA);
        float progress = 0;
        if (run.inTransition) {
            SampleState(layer, run.next, _b, _hasB);
            // Goes from 0 at the old state to 1 at the new one.
            progress = static_cast<float>(
                run.fadeDuration > 0 ? std::min(1.0, run.fadeElapsed / run.fadeDuration) : 1.0);
        }
        for (size_t i = 0; i < count; ++i) {
            const bool inA = _hasA[i] != 0;
            const bool inB = run.inTransition && _hasB[i] != 0;
            if (!inA && !inB) {
                continue;  // this layer leaves the value to the ones below
            }
            // Right as it stands outside a fade, because then only the current state can have
            // brought the layer this far.
            float layerValue = _a[i];
            if (run.inTransition) {
                // A state that does not drive the property fades from or to
                // what is below this layer.
                const float below = _has[i] ? _value[i] : (inA ? _a[i] : _b[i]);
                const float a = inA ? _a[i] : below;
                const float b = inB ? _b[i] : below;
                // With a = 10, b = 20 and progress 0.25 the layer gives 12.5; over a value of 0
                // from below and with weight 0.5 the result is 6.25.
                layerValue = a + (b - a) * progress;
            }
            if (_has[i]) {
                // Weight 1 replaces what is below, weight 0 leaves it as it was.
                _value[i] += (layerValue - _value[i]) * weight;
            } else if (weight > 0) {
                _value[i] = layerValue;
                _has[i] = 1;
            }
        }
    }

    for (size_t i = 0; i < count; ++i) {
        // `_bindings` then belongs to the new controller and may be shorter, so going on could
        // index past its end.
        if (_controller != controller) {
            return;  // a written property's side effects replaced the controller
        }
        if (_has[i]) {
            WriteProperty(i, _value[i]);
        }
    }
}

// Keeps the object found for a binding until it is destroyed, then searches again. A failed search
// is repeated at each step, so an object created later under that path is picked up.
GameObject* Animator::ResolveTarget(size_t binding) {
    BindingRun& run = _bindings[binding];
    if (GameObject* target = run.target.get(); target && !target->IsDestroyed()) {
        return target;
    }
    const AnimatorBinding& b = _controller->Bindings()[binding];
    GameObject* found = gameObject().Find(b.path);
    if (found && found->IsDestroyed()) {
        found = nullptr;
    }
    if (!found) {
        // Only a debug note, once per controller and path: clips may name objects that this
        // particular object does not have.
        if (_controller->FirstNote("path\n" + b.path)) {
            Log::Debug(kTag, _controller->Name() + ": no object '" + b.path + "' under " +
                                 gameObject().Path());
        }
        return nullptr;
    }
    run.target = found;
    run.defaultRead = false;  // a new object: its own value is the one to return to
    return found;
}

// Reads the value a property returns to when no clip drives it; empty means that the target has
// nothing of the kind. It must choose the same component as WriteProperty, or one component's
// value would be written to another.
std::optional<float> Animator::ReadProperty(GameObject& target,
                                            const AnimatorBinding& binding) const {
    Transform& t = target.transform;
    switch (binding.kind) {
        case AnimatedProperty::PositionX:
            return t.localPosition.x;
        case AnimatedProperty::PositionY:
            return t.localPosition.y;
        case AnimatedProperty::ScaleX:
            return t.localScale.x;
        case AnimatedProperty::ScaleY:
            return t.localScale.y;
        case AnimatedProperty::Rotation:
            return t.localRotation;
        case AnimatedProperty::Active:
            return target.ActiveSelf() ? 1.0f : 0.0f;
        case AnimatedProperty::Alpha:
            // A CanvasGroup comes before a Graphic on the same object, here and when writing.
            if (auto* group = target.GetComponent<CanvasGroup>()) {
                return group->alpha;
            }
            if (auto* graphic = target.GetComponent<Graphic>()) {
                return graphic->color.a;
            }
            return std::nullopt;
        case AnimatedProperty::AnchorX:
        case AnimatedProperty::AnchorY:
            if (auto* rect = target.GetComponent<RectTransform>()) {
                return binding.kind == AnimatedProperty::AnchorX ? rect->anchoredPosition.x
                                                                 : rect->anchoredPosition.y;
            }
            return std::nullopt;
        case AnimatedProperty::Custom:
            // The first component that knows the name supplies the value, while a write is offered
            // to all of them.
            for (auto* properties : target.GetComponents<AnimatedProperties>()) {
                if (auto value = properties->GetAnimatedFloat(binding.property)) {
                    return value;
                }
            }
            return std::nullopt;
    }
    return std::nullopt;
}

void Animator::WriteProperty(size_t binding, float value) {
    // Null when the path was never found, even though a clip supplied a value. The cached target
    // is used without a new search, so the write goes to the object whose default was read.
    GameObject* target = _bindings[binding].target.get();
    if (!target) {
        return;
    }
    const AnimatorBinding& b = _controller->Bindings()[binding];
    Transform& t = target->transform;
    bool written = true;
    switch (b.kind) {
        case AnimatedProperty::PositionX:
            t.localPosition.x = value;
            break;
        case AnimatedProperty::PositionY:
            t.localPosition.y = value;
            break;
        case AnimatedProperty::ScaleX:
            t.localScale.x = value;
            break;
        case AnimatedProperty::ScaleY:
            t.localScale.y = value;
            break;
        case AnimatedProperty::Rotation:
            t.localRotation = value;
            break;
        case AnimatedProperty::Active:
            // Curves of this kind step, but a cross-fade still mixes them. Between shown and
            // hidden the object switches where the mix crosses one half; at exactly 0.5 it is
            // hidden.
            target->SetActive(value > 0.5f);
            break;
        case AnimatedProperty::Alpha:
            if (auto* group = target->GetComponent<CanvasGroup>()) {
                group->alpha = value;
            } else if (auto* graphic = target->GetComponent<Graphic>()) {
                graphic->color.a = value;
            } else {
                written = false;
            }
            break;
        case AnimatedProperty::AnchorX:
        case AnimatedProperty::AnchorY:
            if (auto* rect = target->GetComponent<RectTransform>()) {
                (b.kind == AnimatedProperty::AnchorX ? rect->anchoredPosition.x
                                                     : rect->anchoredPosition.y) = value;
            } else {
                written = false;
            }
            break;
        case AnimatedProperty::Custom:
            written = false;
            for (auto* properties : target->GetComponents<AnimatedProperties>()) {
                // The call stands left of `||` so that each component gets the value even after an
                // earlier one has accepted it.
                written = properties->SetAnimatedFloat(b.property, value) || written;
            }
            break;
    }
    // The note is taken only when the write failed; asked first, FirstNote would use up the key on
    // a write that succeeded.
    if (!written && _controller->FirstNote("property\n" + b.path + "\n" + b.property)) {
        Log::Debug(kTag, _controller->Name() + ": nothing on '" + target->Path() + "' takes '" +
                             b.property + "'");
    }
}

void RegisterAnimatorComponents(const KindAdder& add) {
    // Makes the kind name "Animator" create this component; the new object has no controller until
    // one is set, for instance by Configure.
    add("Animator", [] { return std::make_unique<Animator>(); });
}

}  // namespace engine
