#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace engine {

class JObject;
class JProxy;

// A value crossing the bridge to the phone shell: null, a boolean, numbers,
// text, an int array, a shell object or an app-side callback object.
using JValue =
    std::variant<std::monostate, bool, int32_t, int64_t, double, std::string, std::vector<int32_t>,
                 std::shared_ptr<JObject>, std::shared_ptr<JProxy>>;
using JArgs = std::vector<JValue>;

// Reads a bridge value as T; null or another kind gives T's neutral value
// (false, 0, 0.0, "", empty array, null object). Integers and doubles
// convert to one another.
template <typename T>
T JAs(const JValue& value);

// The shell side of one object: what a desktop implementation provides.
class NativeInstance {
  public:
    virtual ~NativeInstance() = default;
    // Returns false when there is no such method.
    virtual bool Call(const std::string& method, const JArgs& args, JValue& result) = 0;
};

// A NativeInstance whose methods are a table of functions.
class MethodTable : public NativeInstance {
  public:
    using Method = std::function<JValue(const JArgs&)>;
    MethodTable& Def(std::string name, Method method);
    bool Call(const std::string& method, const JArgs& args, JValue& result) override;

  private:
    std::map<std::string, Method, std::less<>> _methods;
};

// An app-side object handed to the shell, implementing one of the shell's
// callback interfaces. The shell calls Invoke on a thread of its own; the
// app moves the result to the main thread through the dispatcher.
class JProxy {
  public:
    using Handler = std::function<JValue(const std::string& method, const JArgs& args)>;
    JProxy(std::string interfaceName, Handler handler)
        : _interface(std::move(interfaceName)), _handler(std::move(handler)) {}
    const std::string& InterfaceName() const { return _interface; }
    JValue Invoke(const std::string& method, const JArgs& args) const {
        return _handler ? _handler(method, args) : JValue{};
    }

  private:
    std::string _interface;
    Handler _handler;
};

// An object of a shell class. A null object (unknown class, failed
// construction) answers every call with null, and says so in the log.
class JObject {
  public:
    JObject(std::string className, std::shared_ptr<NativeInstance> instance)
        : _className(std::move(className)), _instance(std::move(instance)) {}

    const std::string& ClassName() const { return _className; }
    bool IsNull() const { return _instance == nullptr; }
    JValue Call(const std::string& method, const JArgs& args = {}) const;
    template <typename T>
    T Call(const std::string& method, const JArgs& args = {}) const {
        return JAs<T>(Call(method, args));
    }
    NativeInstance* Native() const { return _instance.get(); }

  private:
    std::string _className;
    std::shared_ptr<NativeInstance> _instance;
};

// Reaches shell classes by name. Desktop implementations define classes:
// constructors, static methods and static fields. Calls into unknown classes
// or methods are logged and give null.
class Bridge {
  public:
    using Constructor = std::function<std::shared_ptr<NativeInstance>(const JArgs&)>;
    using Static = std::function<JValue(const JArgs&)>;
    using Field = std::function<JValue()>;

    class ClassDef {
      public:
        ClassDef& Ctor(Constructor ctor);
        ClassDef& StaticMethod(std::string name, Static fn);
        ClassDef& StaticField(std::string name, Field fn);

      private:
        friend class Bridge;
        Constructor _ctor;
        std::map<std::string, Static, std::less<>> _statics;
        std::map<std::string, Field, std::less<>> _fields;
    };

    static Bridge& Instance();
    // Forgets every defined class (tests).
    static void ResetForTests();

    // Defines (or extends) a class by its full name.
    ClassDef& Define(const std::string& className);
    bool HasClass(std::string_view className) const;

    std::shared_ptr<JObject> New(const std::string& className, const JArgs& args = {});
    JValue CallStatic(const std::string& className, const std::string& method,
                      const JArgs& args = {});
    JValue GetStatic(const std::string& className, const std::string& field);
    template <typename T>
    T CallStatic(const std::string& className, const std::string& method, const JArgs& args = {}) {
        return JAs<T>(CallStatic(className, method, args));
    }
    template <typename T>
    T GetStatic(const std::string& className, const std::string& field) {
        return JAs<T>(GetStatic(className, field));
    }

  private:
    mutable std::mutex _mutex;
    std::map<std::string, std::shared_ptr<ClassDef>, std::less<>> _classes;
};

}  // namespace engine

namespace engine {
template <>
bool JAs<bool>(const JValue& v);
template <>
int32_t JAs<int32_t>(const JValue& v);
template <>
int64_t JAs<int64_t>(const JValue& v);
template <>
double JAs<double>(const JValue& v);
template <>
std::string JAs<std::string>(const JValue& v);
template <>
std::vector<int32_t> JAs<std::vector<int32_t>>(const JValue& v);
template <>
std::shared_ptr<JObject> JAs<std::shared_ptr<JObject>>(const JValue& v);
}  // namespace engine
