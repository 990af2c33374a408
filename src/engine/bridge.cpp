/*
 * Looks up shell classes, methods and fields by name and runs the functions registered for them.
 * Define finds or creates a class entry, whose setters fill in its functions; New, CallStatic and
 * GetStatic then find that entry under the bridge's mutex and run the function once the mutex is
 * released. A failed lookup logs a warning and gives a null value or a null object instead of an
 * error, and JAs turns a null value into T's neutral value.
 */
#include "engine/bridge.h"

#include "engine/log.h"

namespace engine {

namespace {
constexpr std::string_view kTag = "Bridge";

// Guards creation and reset of the one Bridge, not use of the reference that Instance() hands out,
// which dangles after ResetForTests().
std::mutex g_instanceMutex;
std::unique_ptr<Bridge>& Slot() {
    static std::unique_ptr<Bridge> slot;
    return slot;
}
}  // namespace

template <>
bool JAs<bool>(const JValue& v) {
    if (auto* b = std::get_if<bool>(&v)) {
        return *b;
    }
    return false;
}

template <>
int32_t JAs<int32_t>(const JValue& v) {
    if (auto* i = std::get_if<int32_t>(&v)) {
        return *i;
    }
    if (auto* l = std::get_if<int64_t>(&v)) {
        // Narrowing keeps the low 32 bits, so 4294967297 arrives as 1.
        return static_cast<int32_t>(*l);
    }
    if (auto* d = std::get_if<double>(&v)) {
        // The cast drops the fraction toward zero: 2.9 gives 2 and -2.9 gives -2.
        return static_cast<int32_t>(*d);
    }
    return 0;
}

template <>
int64_t JAs<int64_t>(const JValue& v) {
    if (auto* i = std::get_if<int32_t>(&v)) {
        return *i;
    }
    if (auto* l = std::get_if<int64_t>(&v)) {
        return *l;
    }
    if (auto* d = std::get_if<double>(&v)) {
        return static_cast<int64_t>(*d);
    }
    return 0;
}

template <>
double JAs<double>(const JValue& v) {
    if (auto* d = std::get_if<double>(&v)) {
        return *d;
    }
    if (auto* i = std::get_if<int32_t>(&v)) {
        return *i;
    }
    if (auto* l = std::get_if<int64_t>(&v)) {
        // A double holds 53 significant bits, so 9007199254740993 becomes 9007199254740992.
        return static_cast<double>(*l);
    }
    return 0.0;
}

template <>
std::string JAs<std::string>(const JValue& v) {
    if (auto* s = std::get_if<std::string>(&v)) {
        return *s;
    }
    return {};
}

template <>
std::vector<int32_t> JAs<std::vector<int32_t>>(const JValue& v) {
    if (auto* a = std::get_if<std::vector<int32_t>>(&v)) {
        return *a;
    }
    return {};
}

template <>
std::shared_ptr<JObject> JAs<std::shared_ptr<JObject>>(const JValue& v) {
    if (auto* o = std::get_if<std::shared_ptr<JObject>>(&v)) {
        return *o;
    }
    return nullptr;
}

MethodTable& MethodTable::Def(std::string name, Method method) {
    // Defining a name again replaces its function.
    _methods[std::move(name)] = std::move(method);
    return *this;
}

// Returns true even if the method's own result is null, which lets JObject::Call warn only about
// missing methods; on false, result is left untouched.
bool MethodTable::Call(const std::string& method, const JArgs& args, JValue& result) {
    auto it = _methods.find(method);
    if (it == _methods.end()) {
        return false;
    }
    result = it->second(args);
    return true;
}

JValue JObject::Call(const std::string& method, const JArgs& args) const {
    if (!_instance) {
        Log::Warning(kTag, "call of " + method + " on a null object of " + _className);
        return {};
    }
    JValue result;
    if (!_instance->Call(method, args, result)) {
        Log::Warning(kTag, "no method " + method + " on " + _className);
        return {};
    }
    return result;
}

Bridge::ClassDef& Bridge::ClassDef::Ctor(Constructor ctor) {
    _ctor = std::move(ctor);
    return *this;
}

Bridge::ClassDef& Bridge::ClassDef::StaticMethod(std::string name, Static fn) {
    _statics[std::move(name)] = std::move(fn);
    return *this;
}

Bridge::ClassDef& Bridge::ClassDef::StaticField(std::string name, Field fn) {
    _fields[std::move(name)] = std::move(fn);
    return *this;
}

Bridge& Bridge::Instance() {
    std::lock_guard lock(g_instanceMutex);
    auto& slot = Slot();
    if (!slot) {
        slot = std::make_unique<Bridge>();
    }
    return *slot;
}

void Bridge::ResetForTests() {
    std::lock_guard lock(g_instanceMutex);
    Slot().reset();
}

Bridge::ClassDef& Bridge::Define(const std::string& className) {
    std::lock_guard lock(_mutex);
    auto& def = _classes[className];
    if (!def) {
        def = std::make_shared<ClassDef>();
    }
    // The entry lives on the heap, so the reference survives later additions to the map. The lock
    // ends here, before any chained Ctor, StaticMethod or StaticField runs, so finish defining a
    // class before other threads use it.
    return *def;
}

bool Bridge::HasClass(std::string_view className) const {
    std::lock_guard lock(_mutex);
    return _classes.find(className) != _classes.end();
}

std::shared_ptr<JObject> Bridge::New(const std::string& className, const JArgs& args) {
    std::shared_ptr<ClassDef> def;
    {
        std::lock_guard lock(_mutex);
        if (auto it = _classes.find(className); it != _classes.end()) {
            // Sharing ownership keeps the entry alive after the lock is released.
            def = it->second;
        }
    }
    if (!def || !def->_ctor) {
        Log::Warning(kTag, "no class " + className + " to construct");
        return std::make_shared<JObject>(className, nullptr);
    }
    // The constructor may itself return null: the object is then null with no warning here, and
    // JObject::Call logs each later use.
    return std::make_shared<JObject>(className, def->_ctor(args));
}

JValue Bridge::CallStatic(const std::string& className, const std::string& method,
                          const JArgs& args) {
    Static fn;
    {
        std::lock_guard lock(_mutex);
        auto it = _classes.find(className);
        if (it == _classes.end()) {
            Log::Warning(kTag, "no class " + className + " for static " + method);
            return {};
        }
        auto m = it->second->_statics.find(method);
        if (m == it->second->_statics.end()) {
            Log::Warning(kTag, "no static method " + method + " on " + className);
            return {};
        }
        // The copy stays callable after the lock is released; std::mutex is not recursive, so
        // calling under it would deadlock an implementation that re-enters the bridge.
        fn = m->second;
    }
    // Called outside the lock: an implementation may use the bridge itself.
    return fn(args);
}

JValue Bridge::GetStatic(const std::string& className, const std::string& field) {
    Field fn;
    {
        std::lock_guard lock(_mutex);
        auto it = _classes.find(className);
        if (it == _classes.end()) {
            Log::Warning(kTag, "no class " + className + " for field " + field);
            return {};
        }
        auto f = it->second->_fields.find(field);
        if (f == it->second->_fields.end()) {
            Log::Warning(kTag, "no static field " + field + " on " + className);
            return {};
        }
        fn = f->second;
    }
    // Runs on every read, outside the lock, so a field can give a changing value.
    return fn();
}

}  // namespace engine
