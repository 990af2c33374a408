/*
 * Answers on the desktop the calls and field reads that the app sends to Android classes through
 * the engine bridge. RegisterDesktopShell binds the handlers in three groups: typed configuration
 * values, permissions, and device facts with the current activity. Configuration getters look
 * their value up in a JSON file of the data folder, while permission answers and the notch height
 * come from the settings store; both are read at call time, so a change needs no new registration.
 * Permission results travel back through a callback object on a separate thread. The permission
 * component and the splash counter are process-wide and outlive a repeated registration.
 */
#include "platform/desktop_shell.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/bridge.h"
#include "engine/resources.h"
#include "engine/settings_store.h"
#include "platform/android_object.h"
#include "platform/answer_threads.h"
#include "platform/app_info.h"
#include "platform/klog.h"
#include "platform/nimbo.h"
#include "platform/notch_utils.h"
#include "platform/permission.h"

#ifndef ORU_VERSION_CODE
// Used only when the build sets no version. The value is brace-initialised into an int32_t below,
// so a constant outside that range does not compile.
#define ORU_VERSION_CODE 1
#endif

namespace oru {

namespace {

using engine::JArgs;
using engine::JAs;
using engine::JValue;
using json = nlohmann::json;

constexpr KLog::Tag kTag{"DesktopShell"};
constexpr const char* kActivityClass = "com.oru.engine.OruActivity";

// A missing argument reads as an empty string, so a call with too few arguments never indexes past
// the end.
std::string ArgText(const JArgs& args, size_t index) {
    return index < args.size() ? JAs<std::string>(args[index]) : std::string();
}

// ---- Cloud configuration ------------------------------------------------

// The value at section/key of the configuration file, when there is one.
// The file is small and read rarely, so it is read afresh at every call and
// edits apply at once.
std::optional<json> NimboValue(const std::string& section, const std::string& key) {
    const auto file = engine::Resources::Instance().DataDir() / DesktopShellKeys::kNimboFile;
    // With an error code, exists() reports a failure as false instead of throwing. A missing file
    // is thus a silent, normal case; only a file that exists but can't be read or parsed is
    // logged.
    std::error_code ec;
    if (!std::filesystem::exists(file, ec)) {
        return std::nullopt;
    }
    auto text = engine::Resources::ReadFile(file);
    if (!text) {
        KLog::Warning(kTag, "cannot read {0}: {1}", file.string(), text.error().message);
        return std::nullopt;
    }
    // The last argument turns parse exceptions off: malformed text yields a discarded value, which
    // the next check catches.
    const json doc = json::parse(text.value(), nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) {
        KLog::Warning(kTag, "{0} is not a JSON object", file.string());
        return std::nullopt;
    }
    auto s = doc.find(section);
    if (s == doc.end() || !s->is_object()) {
        return std::nullopt;
    }
    auto k = s->find(key);
    // A JSON null counts as absent, so the caller's default applies without the warning about a
    // wrong type.
    if (k == s->end() || k->is_null()) {
        return std::nullopt;
    }
    // Returned as a copy, because the parsed document ends with this call.
    return *k;
}

// Answers `defValue` unless the file holds a value that `read` accepts.
template <typename T, typename Read>
JValue NimboGetter(const JArgs& args, Read read) {
    const std::string section = ArgText(args, 0);
    const std::string key = ArgText(args, 1);
    // Without a third argument the default is the type's zero value: empty text, 0 or false.
    const T defValue = args.size() > 2 ? JAs<T>(args[2]) : T{};
    if (auto value = NimboValue(section, key)) {
        // This tests whether `read` accepted the value, not the value itself, so a stored false or
        // 0 is returned and does not fall back to the default.
        if (auto typed = read(*value)) {
            return *typed;
        }
        KLog::Warning(kTag, "cloud value {0}.{1} has another type; the default applies", section,
                      key);
    }
    return defValue;
}

// Accepts a JSON integer only if it fits T, and never truncates. For example, 3000000000 exceeds
// the int32_t maximum of 2147483647, so getIntValue answers its default while getLongValue returns
// the number. A value written as 1.0 is a floating-point number and is refused by both.
template <typename T>
std::optional<T> IntegerIn(const json& v) {
    // Unsigned must be tested first, since is_number_integer() is also true for unsigned values.
    // Read as int64_t, 18446744073709551615 would wrap to -1 and pass the range check.
    if (v.is_number_unsigned()) {
        const auto u = v.get<uint64_t>();
        if (u <= static_cast<uint64_t>(std::numeric_limits<T>::max())) {
            return static_cast<T>(u);
        }
    } else if (v.is_number_integer()) {
        const auto i = v.get<int64_t>();
        if (i >= std::numeric_limits<T>::min() && i <= std::numeric_limits<T>::max()) {
            return static_cast<T>(i);
        }
    }
    return std::nullopt;
}

void DefineNimbo() {
    engine::Bridge::Instance()
        .Define(Nimbo::kClassName)
        .StaticMethod("getStringValue",
                      [](const JArgs& a) {
                          return NimboGetter<std::string>(a, [](const json& v) {
                              return v.is_string() ? std::optional(v.get<std::string>())
                                                   : std::nullopt;
                          });
                      })
        .StaticMethod("getIntValue",
                      [](const JArgs& a) { return NimboGetter<int32_t>(a, IntegerIn<int32_t>); })
        .StaticMethod("getLongValue",
                      [](const JArgs& a) { return NimboGetter<int64_t>(a, IntegerIn<int64_t>); })
        .StaticMethod("getBooleanValue",
                      [](const JArgs& a) {
                          return NimboGetter<bool>(a, [](const json& v) {
                              // Only true and false are accepted; a 1 or "true" in the file leads
                              // to the default.
                              return v.is_boolean() ? std::optional(v.get<bool>()) : std::nullopt;
                          });
                      })
        .StaticMethod("getDoubleValue", [](const JArgs& a) {
            // Any number serves: 1 and 1.0 are the same setting to whoever edits the file.
            return NimboGetter<double>(a, [](const json& v) {
                return v.is_number() ? std::optional(v.get<double>()) : std::nullopt;
            });
        });
}

// ---- Permission component -----------------------------------------------

constexpr const char* kAsk = "ask";
// Not a result code: what a check sees before the user was asked.
constexpr int kNotAskedYet = -1000;

// Turns the setting's text into a result code. An unset setting grants, and so does an unknown
// word, after a warning. kNotAskedYet is for callers in this component only and must be replaced
// before a code goes to the app.
int PermissionAnswer() {
    const std::string choice =
        engine::SettingsStore::Instance().GetString(DesktopShellKeys::kPermissionResult, "grant");
    if (choice == "refuse") {
        return PermissionManager::ResultFailed;
    }
    if (choice == "cancel") {
        return PermissionManager::ResultCancel;
    }
    if (choice == kAsk) {
        return kNotAskedYet;
    }
    if (choice != "grant") {
        KLog::Warning(kTag, "unknown {0} \"{1}\"; granting", DesktopShellKeys::kPermissionResult,
                      choice);
    }
    return PermissionManager::ResultSuccessful;
}

// Grants or refuses by the setting. Like the phone's, it answers a request
// on a thread of its own.
class DesktopPermissionComponent : public engine::MethodTable {
  public:
    DesktopPermissionComponent() {
        Def("check", [](const JArgs&) -> JValue {
            // Under "ask" this is false, as kNotAskedYet is not the success code. The first valid
            // request then stores "grant", and later checks are true.
            return PermissionAnswer() == PermissionManager::ResultSuccessful;
        });
        Def("request", [this](const JArgs& args) -> JValue {
            std::shared_ptr<engine::JProxy> proxy;
            if (args.size() > 2) {
                if (auto* p = std::get_if<std::shared_ptr<engine::JProxy>>(&args[2])) {
                    proxy = *p;
                }
            }
            // Checked before the setting is touched, so a request that can't be answered leaves
            // "ask" in place.
            if (!proxy) {
                KLog::Error(kTag, "permission request without a callback object");
                return false;
            }
            int32_t code = PermissionAnswer();
            if (code == kNotAskedYet) {
                // Read and written here, on the main thread that asks; the
                // answer still comes on a thread of its own.
                engine::SettingsStore::Instance().SetString(DesktopShellKeys::kPermissionResult,
                                                            "grant");
                code = PermissionManager::ResultSuccessful;
            }
            // The code is fixed before the thread starts, so a later change of the setting doesn't
            // alter this answer. The captured shared pointer keeps the callback object alive until
            // the call is made.
            _answers.Start([proxy, code] { proxy->Invoke("onCallback", {code}); });
            return true;
        });
    }
    // Waits in the destructor body, while _answers still exists; members are destroyed only
    // afterwards.
    ~DesktopPermissionComponent() override { Wait(); }

    void Wait() { _answers.Wait(); }

  private:
    AnswerThreads _answers;
};

// One component for the whole process, so objects bound before the shell
// was defined again stay valid.
const std::shared_ptr<DesktopPermissionComponent>& PermissionComponent() {
    // Built at first use and then kept; initialisation of a local static is thread-safe.
    static const auto component = std::make_shared<DesktopPermissionComponent>();
    return component;
}

JValue PermissionsOfScene(int32_t scene) {
    using Ids = QXPermissionIDs;
    switch (scene) {
        case PermissionScene::SceneSplash:
            return std::vector<int32_t>{Ids::PermissionAllowNotification,
                                        Ids::PermissionWriteExternalStorage};
        case PermissionScene::SceneAlarmClock:
            return std::vector<int32_t>{Ids::PermissionAllowNotification, Ids::PermissionAutoStart,
                                        Ids::PermissionScreenLockDisplay,
                                        Ids::PermissionBackgroundStart};
        case PermissionScene::SceneCallerShow:
            return std::vector<int32_t>{
                Ids::PermissionFloatWindow,      Ids::PermissionListenNotification,
                Ids::PermissionWriteSettings,    Ids::PermissionReadPhoneState,
                Ids::PermissionAnswerPhoneCalls, Ids::PermissionReadContacts};
        default:
            // An unknown scene yields a null value, not an empty list.
            return std::monostate{};
    }
}

void DefinePermissions() {
    auto& bridge = engine::Bridge::Instance();
    bridge.Define(QXAndroidPermissionSDK::kClassName)
        .StaticMethod("getInstance", [](const JArgs&) -> JValue {
            // Each call makes a new wrapper object, but all of them share the one component and
            // its pending answers.
            return std::make_shared<engine::JObject>(QXAndroidPermissionSDK::kClassName,
                                                     PermissionComponent());
        });
    bridge.Define(QXAndroidPermissionSDK::kUtilsClassName)
        .StaticMethod("getPermissionsBySceneId", [](const JArgs& a) {
            return PermissionsOfScene(a.empty() ? 0 : JAs<int32_t>(a[0]));
        });
}

// ---- Notch, app information, activity ------------------------------------

int32_t NotchHeightSetting() {
    // A height of 0 or less means no notch: -5 gives false and a height of 0, while 80 gives true
    // and 80.
    return engine::SettingsStore::Instance().GetInt(DesktopShellKeys::kNotchHeight, 0);
}

std::atomic<int> g_hideSplashCalls{0};

class DesktopActivity : public engine::MethodTable {
  public:
    DesktopActivity() {
        // The desktop window has no launch picture to remove; the call is
        // only counted.
        Def("hideSplash", [](const JArgs&) -> JValue {
            g_hideSplashCalls.fetch_add(1);
            return {};
        });
    }
};

void DefineDevice() {
    auto& bridge = engine::Bridge::Instance();
    bridge.Define(NotchUtils::kClassName)
        .StaticMethod("checkNotchScreen",
                      [](const JArgs&) -> JValue { return NotchHeightSetting() > 0; })
        .StaticMethod("getNotchHeight",
                      [](const JArgs&) -> JValue { return std::max(0, NotchHeightSetting()); });
    bridge.Define(AppInfo::kClassName).StaticField("getCurrentVersion", []() -> JValue {
        return int32_t{ORU_VERSION_CODE};
    });

    // Created once per registration and captured by the getter, so repeated reads of
    // currentActivity return the same object.
    auto activity =
        std::make_shared<engine::JObject>(kActivityClass, std::make_shared<DesktopActivity>());
    bridge.Define(kPlayerClass).StaticField("currentActivity", [activity]() -> JValue {
        return activity;
    });
}

}  // namespace

void RegisterDesktopShell() {
    // Comes first so that answers still under way from earlier requests are finished before the
    // counter is reset and the classes are defined again.
    WaitForDesktopPermissionAnswers();
    g_hideSplashCalls.store(0);
    DefineNimbo();
    DefinePermissions();
    DefineDevice();
}

int DesktopHideSplashCalls() {
    return g_hideSplashCalls.load();
}

void WaitForDesktopPermissionAnswers() {
    PermissionComponent()->Wait();
}

}  // namespace oru
