/*
 * Keeps callbacks per event in two maps, standing ones and run-once ones. SendEvent runs the
 * standing list first, then the run-once list, which it drops afterwards. A callback that throws
 * ends the delivery, and the sender gets a TracedException naming the event.
 */
#include "app/core/event_manager.h"

#include <algorithm>
#include <exception>

#include "platform/klog.h"
#include "platform/stack_trace.h"

namespace oru {

namespace {
constexpr const char* kCallbackErrorFormat = "Excute Event CallBack Error: {0},{1}\n{2}";

// Runs in list order; param reaches each callback unchanged, null included.
void Deliver(EventID event, const std::vector<EventCallBack>& callbacks, const EventParams* param) {
    for (const auto& callback : callbacks) {
        try {
            callback(param);
        } catch (const std::exception& e) {
            throw TracedException(
                KLog::Format(kCallbackErrorFormat, EventIdName(event), e.what(), StackTraceOf(e)));
        } catch (...) {
            // A thrown value that is no std::exception carries no message or trace to read, so the
            // stack is captured here.
            throw TracedException(KLog::Format(kCallbackErrorFormat, EventIdName(event),
                                               "unknown error", CaptureStackTrace()));
        }
    }
}
}  // namespace

std::string EventIdName(EventID id) {
    switch (id) {
        case EventID::StartTime:
            return "StartTime";
        case EventID::EndTime:
            return "EndTime";
        case EventID::CoinRefresh:
            return "CoinRefresh";
    }
    // An id without a case above is shown as its number.
    return std::to_string(static_cast<int32_t>(id));
}

void EventManager::RegisterEvent(EventID event, EventCallBack func, bool execute_once) {
    auto& list = MapFor(execute_once)[event];
    // Erasing first keeps an equal callback from running twice and moves it to the end: with A, B
    // registered, adding A again gives B, A.
    std::erase(list, func);
    list.push_back(std::move(func));
}

void EventManager::UnregisterEvent(EventID event, const EventCallBack& func, bool execute_once) {
    auto& map = MapFor(execute_once);
    auto it = map.find(event);
    if (it == map.end()) {
        return;
    }
    std::erase(it->second, func);
    // HasEvent only looks for the key, so an emptied list must go with its last callback.
    if (it->second.empty()) {
        map.erase(it);
    }
}

void EventManager::SendEvent(EventID event, const EventParams* param) {
    // Copies: callbacks may (un)register while they run, which must not
    // change this delivery.
    std::vector<EventCallBack> standing;
    if (auto it = callback_dic.find(event); it != callback_dic.end()) {
        standing = it->second;
    }
    std::vector<EventCallBack> once;
    const bool hadOnce = callback_execute_once_dic.contains(event);
    if (hadOnce) {
        // Read only after the contains check, as operator[] would insert an empty list for an
        // unknown event.
        once = callback_execute_once_dic[event];
    }

    Deliver(event, standing, param);
    if (hadOnce || callback_execute_once_dic.contains(event)) {
        Deliver(event, once, param);
        callback_execute_once_dic.erase(event);
    }
}

size_t EventManager::CallbackCount(EventID event, bool execute_once) const {
    const auto& map = MapFor(execute_once);
    auto it = map.find(event);
    return it == map.end() ? 0 : it->second.size();
}

bool EventManager::HasEvent(EventID event, bool execute_once) const {
    return MapFor(execute_once).contains(event);
}

}  // namespace oru
