/*
 * Forwards the app's caller-show calls to static methods of a class reached through the engine's
 * bridge. Every call runs Bind first, so the class is defined before any method on it is looked
 * up. Getters return the bridge's answer directly and cache nothing, while a take-over change
 * hands over a proxy object through which the answer comes back.
 */
#include "toolbox/caller_show_config.h"

#include "platform/desktop_caller_show.h"

namespace oru {

// The callback moves into the proxy's handler and lives as long as the handler does. An
// "onFinished" without arguments counts as false, an empty callback is skipped, and any other
// method name gets an empty value back.
std::shared_ptr<engine::JProxy> CallTakeOverCallback::Make(OnCallback onCallback) {
    return std::make_shared<engine::JProxy>(
        kInterface,
        [onCallback = std::move(onCallback)](const std::string& method,
                                             const engine::JArgs& args) -> engine::JValue {
            if (method == "onFinished" && onCallback) {
                onCallback(!args.empty() && engine::JAs<bool>(args[0]));
            }
            return {};
        });
}

void CallerShowConfig::Bind() {
    // Checked at every call rather than once: tests forget the bridge's
    // classes between cases, and a class defined already (the phone's, or a
    // test's) is kept.
    if (!engine::Bridge::Instance().HasClass(kClassName)) {
        RegisterDesktopCallerShow();
    }
}

void CallerShowConfig::SetCallerShowState(bool enable) {
    Bind();
    engine::Bridge::Instance().CallStatic(kClassName, "setCallerShowState", {enable});
}

bool CallerShowConfig::GetCallerShowState() {
    Bind();
    return engine::Bridge::Instance().CallStatic<bool>(kClassName, "getCallerShowState");
}

void CallerShowConfig::SetCallerShowVoiceState(bool enable) {
    Bind();
    engine::Bridge::Instance().CallStatic(kClassName, "setCallerShowVoiceState", {enable});
}

bool CallerShowConfig::GetCallerShowVoiceState() {
    Bind();
    return engine::Bridge::Instance().CallStatic<bool>(kClassName, "getCallerShowVoiceState");
}

std::string CallerShowConfig::GetCallerShowVideoPath() {
    Bind();
    return engine::Bridge::Instance().CallStatic<std::string>(kClassName, "getCallerShowVideoPath");
}

void CallerShowConfig::SetCallTakeOverState(bool enable, OnCallback onCallback) {
    Bind();
    // This call's own return value is ignored; the outcome arrives only through the proxy, so
    // callers must not take the change as done when this returns.
    engine::Bridge::Instance().CallStatic(
        kClassName, "changeCallTakeOverState",
        {enable, CallTakeOverCallback::Make(std::move(onCallback))});
}

bool CallerShowConfig::GetCallTakeOverState() {
    Bind();
    return engine::Bridge::Instance().CallStatic<bool>(kClassName, "getCallTakeOverState");
}

bool CallerShowConfig::IsNeedShowCallTakeOver() {
    Bind();
    return engine::Bridge::Instance().CallStatic<bool>(kClassName, "isNeedShowCallTakeOver");
}

}  // namespace oru
