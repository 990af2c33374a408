#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <type_traits>
#include <typeindex>
#include <typeinfo>
#include <utility>
#include <vector>

#include "business/network/single_ton.h"

namespace oru {

// The notifications that cross subsystem borders.
enum class EventID : int32_t {
    StartTime = 0,    // a freeze begins (the upgrade reward was paid)
    EndTime = 1,      // a freeze ends early, or a cycle closes without one
    CoinRefresh = 2,  // a new coin balance is in the preferences
};

// "StartTime", "EndTime", "CoinRefresh"; the number for any other value.
std::string EventIdName(EventID id);

// The argument of an event. Senders pass none (null); receivers read what
// they need from where the sender stored it.
struct EventParams {
    virtual ~EventParams() = default;
};

// A receiver of events, identified by its target object together with its
// method: two callbacks made from the same object and method are equal, so
// a screen can unregister with a freshly built callback.
class EventCallBack {
  public:
    using Function = std::function<void(const EventParams*)>;

    // `target->method(param)`. The target must outlive its registration.
    // The method may be declared in a base class of T.
    template <typename T, typename C>
    requires std::is_base_of_v<C, T>
    static EventCallBack Of(T* target, void (C::*method)(const EventParams*)) {
        C* self = target;
        return EventCallBack(self, typeid(method), BytesOf(method),
                             [self, method](const EventParams* p) { (self->*method)(p); });
    }

    // A free function; equal to any callback made from the same function.
    static EventCallBack Of(void (*function)(const EventParams*)) {
        return EventCallBack(nullptr, typeid(function), BytesOf(function), function);
    }

    // A lambda or other function object. It is identified by `target` (may
    // be null) and `key`: callbacks with the same pair are equal, whatever
    // their function.
    static EventCallBack Make(const void* target, std::string key, Function function) {
        return EventCallBack(target, typeid(std::string), std::move(key), std::move(function));
    }

    void operator()(const EventParams* param) const {
        if (_function) {
            _function(param);
        }
    }

    bool operator==(const EventCallBack& other) const {
        return _target == other._target && _kind == other._kind && _method == other._method;
    }

  private:
    EventCallBack(const void* target, std::type_index kind, std::string method, Function function)
        : _target(target),
          _kind(kind),
          _method(std::move(method)),
          _function(std::move(function)) {}

    // Member-function pointers cannot be compared across classes, so the
    // identity keeps their bytes together with their type.
    template <typename P>
    static std::string BytesOf(P pointer) {
        std::string bytes(sizeof(P), '\0');
        std::memcpy(bytes.data(), &pointer, sizeof(P));
        return bytes;
    }

    const void* _target;
    std::type_index _kind;
    std::string _method;
    Function _function;
};

// The app-wide bus for the three events above. Delivery is synchronous and
// everything runs on the main thread, so the maps have no lock.
class EventManager {
  public:
    static EventManager& Instance() { return SingleTon<EventManager>::Instance(); }

    // Adds `func` to the one-shot list of `event` when `execute_once`, else
    // to the standing list. A callback already in that list moves to its end.
    void RegisterEvent(EventID event, EventCallBack func, bool execute_once = false);
    // Removes `func` from the chosen list; unknown ids and callbacks are ignored.
    void UnregisterEvent(EventID event, const EventCallBack& func, bool execute_once = false);
    // Calls the standing callbacks of `event`, then its one-shot callbacks,
    // then forgets the one-shot list. Callbacks see the lists as they were
    // when the delivery began; one-shot registrations for `event` made during
    // it are forgotten with the list. A callback that throws stops the
    // delivery (the one-shot list stays) and SendEvent throws a TracedException
    // "Excute Event CallBack Error: <event>,<message>\n<stack trace>".
    void SendEvent(EventID event, const EventParams* param = nullptr);

    // How many callbacks the chosen list of `event` holds (0 when the id is absent).
    size_t CallbackCount(EventID event, bool execute_once = false) const;
    // Whether the chosen map holds `event` at all.
    bool HasEvent(EventID event, bool execute_once = false) const;

  private:
    friend class SingleTon<EventManager>;
    EventManager() = default;

    using CallbackMap = std::map<EventID, std::vector<EventCallBack>>;
    CallbackMap& MapFor(bool execute_once) {
        return execute_once ? callback_execute_once_dic : callback_dic;
    }
    const CallbackMap& MapFor(bool execute_once) const {
        return execute_once ? callback_execute_once_dic : callback_dic;
    }

    CallbackMap callback_dic;
    CallbackMap callback_execute_once_dic;
};

}  // namespace oru
