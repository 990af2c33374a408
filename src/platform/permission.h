#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/singleton.h"
#include "platform/android_object.h"

namespace oru {

// What a permission request is for; the shell decides which permissions
// each scene needs.
struct PermissionScene {
    static constexpr int SceneSplash = 1;
    static constexpr int SceneAlarmClock = 2;
    static constexpr int SceneCallerShow = 3;
};

// Permission ids of the shell's permission component.
struct QXPermissionIDs {
    static constexpr int PermissionFloatWindow = 1;
    static constexpr int PermissionListenNotification = 2;
    static constexpr int PermissionAutoStart = 3;
    static constexpr int PermissionAllowNotification = 10;
    static constexpr int PermissionWriteSettings = 31;
    static constexpr int PermissionScreenLockDisplay = 32;
    static constexpr int PermissionBackgroundStart = 100;
    static constexpr int PermissionCallPhone = 10001;
    static constexpr int PermissionReadPhoneState = 10002;
    static constexpr int PermissionReadExternalStorage = 10003;
    static constexpr int PermissionWriteExternalStorage = 10004;
    static constexpr int PermissionReadContacts = 10005;
    static constexpr int PermissionAnswerPhoneCalls = 10006;
    static constexpr int PermissionCamera = 10007;
    static constexpr int PermissionReadCallLog = 10008;
    static constexpr int PermissionWriteCallLog = 10009;
    static constexpr int PermissionWriteContacts = 10010;
    static constexpr int PermissionRecordAudio = 10011;
};

struct PermissionBean {
    int Id = 0;
    std::string Name;
};

// The shell's permission component, bound at first use. Check and Request
// run on the main thread; a request's answer may come on a shell thread.
class QXAndroidPermissionSDK : public BaseAndroidObject {
  public:
    static constexpr const char* kClassName = "com.qxqx.wrapper.QXPermissionSDK";
    static constexpr const char* kCallbackInterface = "com.qxqx.wrapper.QXPermissionSDK$ICallback";
    static constexpr const char* kUtilsClassName = "com.qxqx.common.permission.PermissionUtils";

    using OnCallback = std::function<void(int resultCode)>;

    static QXAndroidPermissionSDK& Instance() {
        return engine::SingleTon<QXAndroidPermissionSDK>::Instance();
    }
    // Drops the bound component (tests that redefine the shell).
    static void ResetForTests() { engine::SingleTon<QXAndroidPermissionSDK>::ResetForTests(); }

    // The permission ids of a scene; none when the shell has no list for it.
    static std::optional<std::vector<int32_t>> GetPermissionsBySceneId(int scene);

    bool Check(const std::vector<int32_t>& ids);
    // True when the shell started a request; `callback` then gets its result
    // code, possibly on another thread.
    bool Request(const std::vector<int32_t>& ids, OnCallback callback);

  protected:
    std::shared_ptr<engine::JObject> getBaseObject() override;

  private:
    friend class engine::SingleTon<QXAndroidPermissionSDK>;
    QXAndroidPermissionSDK() = default;
};

// Checks and requests the permissions of a scene. Results always reach the
// caller on the main thread.
class PermissionManager {
  public:
    static constexpr int ResultSuccessful = 1;
    static constexpr int ResultFailed = 2;
    static constexpr int ResultCancel = 3;

    using OnFinished = std::function<void(int code)>;

    // A new manager for this platform (the shell's); it keeps no state.
    static std::unique_ptr<PermissionManager> Get();

    virtual ~PermissionManager() = default;

    // True when the scene's permissions are granted (or it needs none).
    virtual bool Check(int scene) = 0;
    // Granted already: onFinished(1) at once and true. Otherwise asks the
    // platform and returns whether a request was started; onFinished then
    // runs on the main thread with the result code, after the platform
    // answered.
    bool Request(int scene, OnFinished onFinished);

    // Scene -> permission ids, for platforms that decide them on the app
    // side (the shell decides them itself).
    std::map<int, std::vector<int>> Permissions;

  protected:
    // `onFinished` may be called from any thread.
    virtual bool RequestOnPlatform(int scene, OnFinished onFinished) = 0;
};

class AndroidPermissionManager : public PermissionManager {
  public:
    bool Check(int scene) override;

  protected:
    bool RequestOnPlatform(int scene, OnFinished onFinished) override;
};

}  // namespace oru
