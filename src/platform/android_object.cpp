/*
 * Fetches the shell's current activity and keeps one lazily obtained shell object, putting a null
 * object in place of a missing one so that callers get a usable pointer.
 */
#include "platform/android_object.h"

namespace oru {

namespace {
std::shared_ptr<engine::JObject> NullObject(const char* className) {
    return std::make_shared<engine::JObject>(className, nullptr);
}
}  // namespace

std::shared_ptr<engine::JObject> AndroidContextUtils::GetCurrentActivityContext() {
    auto activity = engine::Bridge::Instance().GetStatic<std::shared_ptr<engine::JObject>>(
        kPlayerClass, "currentActivity");
    return activity ? activity : NullObject("android.app.Activity");
}

const std::shared_ptr<engine::JObject>& BaseAndroidObject::AndroidObject() {
    if (!_object) {
        if (!_disposed) {
            _object = getBaseObject();
        }
        // A fetch that gave nothing is remembered too: the null object is stored, and
        // getBaseObject() is not asked again.
        if (!_object) {
            _object = NullObject("null");
        }
    }
    return _object;
}

void BaseAndroidObject::Dispose() {
    _disposed = true;
    _object.reset();
}

}  // namespace oru
