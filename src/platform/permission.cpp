/*
 * Turns a scene number into permission ids, then checks or requests those ids through the shell's
 * permission component. PermissionManager::Request asks only when the check fails, and wraps the
 * caller's callback so that the platform's answer is queued for the main thread. The scene's list
 * is looked up separately for the check and for the request.
 */
#include "platform/permission.h"

#include "engine/dispatcher.h"
#include "platform/klog.h"

namespace oru {

namespace {
constexpr KLog::Tag kTag{"Permission"};
}  // namespace

std::optional<std::vector<int32_t>> QXAndroidPermissionSDK::GetPermissionsBySceneId(int scene) {
    const engine::JValue ids = engine::Bridge::Instance().CallStatic(
        kUtilsClassName, "getPermissionsBySceneId", {int32_t{scene}});
    if (const auto* list = std::get_if<std::vector<int32_t>>(&ids)) {
        return *list;
    }
    // An empty answer is the ordinary case of a scene without a list; any other type is logged,
    // and then treated the same way.
    if (!std::holds_alternative<std::monostate>(ids)) {
        KLog::Warning(kTag, "scene {0}: the permission list is not an int array", scene);
    }
    return std::nullopt;
}

std::shared_ptr<engine::JObject> QXAndroidPermissionSDK::getBaseObject() {
    return engine::Bridge::Instance().CallStatic<std::shared_ptr<engine::JObject>>(kClassName,
                                                                                   "getInstance");
}

bool QXAndroidPermissionSDK::Check(const std::vector<int32_t>& ids) {
    return AndroidObject()->Call<bool>("check",
                                       {AndroidContextUtils::GetCurrentActivityContext(), ids});
}

bool QXAndroidPermissionSDK::Request(const std::vector<int32_t>& ids, OnCallback callback) {
    auto proxy = std::make_shared<engine::JProxy>(
        kCallbackInterface,
        [callback = std::move(callback)](const std::string& method,
                                         const engine::JArgs& args) -> engine::JValue {
            // An answer without arguments is passed on as 0, which is none of the three result
            // codes.
            if (method == "onCallback" && callback) {
                callback(args.empty() ? 0 : engine::JAs<int32_t>(args[0]));
            }
            return {};
        });
    return AndroidObject()->Call<bool>(
        "request", {AndroidContextUtils::GetCurrentActivityContext(), ids, proxy});
}

std::unique_ptr<PermissionManager> PermissionManager::Get() {
    return std::make_unique<AndroidPermissionManager>();
}

// When the check succeeds the callback runs inside this call, before it returns, so callers must
// be ready for that.
bool PermissionManager::Request(int scene, OnFinished onFinished) {
    if (Check(scene)) {
        if (onFinished) {
            onFinished(ResultSuccessful);
        }
        return true;
    }
    // The platform may answer on its own thread; page code runs only on the
    // main thread, so the answer travels through the main-thread queue.
    OnFinished onMainThread = [onFinished = std::move(onFinished)](int code) {
        if (!onFinished) {
            return;
        }
        engine::Dispatcher::Instance().QueueOnMainThread([onFinished, code] { onFinished(code); });
    };
    return RequestOnPlatform(scene, std::move(onMainThread));
}

bool AndroidPermissionManager::Check(int scene) {
    const auto ids = QXAndroidPermissionSDK::GetPermissionsBySceneId(scene);
    // No list means the scene needs nothing. An empty list is different: it still goes to the
    // shell.
    if (!ids) {
        return true;
    }
    return QXAndroidPermissionSDK::Instance().Check(*ids);
}

bool AndroidPermissionManager::RequestOnPlatform(int scene, OnFinished onFinished) {
    const auto ids = QXAndroidPermissionSDK::GetPermissionsBySceneId(scene);
    // Request has already passed Check, which returns true without a list, so this applies only
    // when the list is gone by the second lookup. False says that no request was started, yet the
    // callback still reports success.
    if (!ids) {
        onFinished(ResultSuccessful);
        return false;
    }
    return QXAndroidPermissionSDK::Instance().Request(*ids, std::move(onFinished));
}

}  // namespace oru
