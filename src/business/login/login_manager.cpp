/*
 * Keeps the device values, the user record, the tokens and the wallet in the preferences, with
 * copies of some of them in one mutex-guarded Memory. At start-up initAndroidDeviceLoginData makes
 * the shell's login object through the bridge, hands it the parameters and stores what it reports;
 * the getters serve those values afterwards. On the desktop, RegisterDesktopLoginActivity defines
 * that object's class under the same name, so it belongs before the start-up call. Wallet and bind
 * records are served from memory first and from the preferences otherwise.
 */
#include "business/login/login_manager.h"

#include <mutex>
#include <sstream>

#include "engine/bridge.h"
#include "platform/android_object.h"
#include "platform/deployment.h"
#include "platform/device_id.h"
#include "platform/klog.h"
#include "storage/prefs.h"

#ifndef ORU_VERSION
// Fallback for a build that does not set it; the desktop login class reports it as the version
// name.
#define ORU_VERSION "0.0.0"
#endif
#ifndef ORU_CHANNEL_ID
#define ORU_CHANNEL_ID "oru-desktop"
#endif

namespace oru {

namespace {

constexpr KLog::Tag kTag{"Login"};

// An empty string means not loaded yet, and an empty optional means no record saved in this run.
// The lock covers all the other members.
struct Memory {
    std::mutex lock;
    std::string androidId, channelId, versionName;
    std::optional<UserMoneyBean> money;
    std::optional<BindInfoBean> bindInfo;
};

// Built on first use, which C++ makes thread-safe for a local static. Callers take the lock
// themselves.
Memory& Held() {
    static Memory memory;
    return memory;
}

// An empty report leaves the stored value as it was. The copy in Memory is not updated here.
void SetIfNotEmpty(const char* key, const std::string& value) {
    if (!value.empty() && !Prefs::SetString(key, value)) {
        KLog::Warning(kTag, "cannot store {0}", key);
    }
}

// `copy` must be a member of Held(), since that is the lock taken here, and the caller must not
// hold the lock already. Example: after a first read of "A", storing "B" still gives "A" until the
// copy is cleared. An empty result is not remembered, so the next call asks the preferences again.
std::string Cached(std::string& copy, const char* key) {
    std::lock_guard lock(Held().lock);
    if (copy.empty()) {
        copy = Prefs::GetString(key, "");
    }
    return copy;
}

// A stored record that does not fit T is logged and treated like an absent one, so callers have a
// single empty case to handle.
template <typename T>
std::optional<T> ReadRecord(const char* key) {
    auto json = Prefs::GetJson(key);
    if (!json) {
        return std::nullopt;
    }
    try {
        return json->get<T>();
    } catch (const nlohmann::json::exception& e) {
        KLog::Warning(kTag, "stored {0} is not readable: {1}", key, e.what());
        return std::nullopt;
    }
}

}  // namespace

// ---- LoginParameterManager ----

void LoginParameterManager::setAndroidId(const std::string& id) {
    SetIfNotEmpty(ANDROID_ID, id);
}
std::string LoginParameterManager::getAndroidId() {
    return Cached(Held().androidId, ANDROID_ID);
}
void LoginParameterManager::setAndroidChannelId(const std::string& id) {
    SetIfNotEmpty(ANDROID_CHANNEL_ID, id);
}
std::string LoginParameterManager::getAndroidChannelId() {
    return Cached(Held().channelId, ANDROID_CHANNEL_ID);
}
void LoginParameterManager::setAndroidVersionName(const std::string& name) {
    SetIfNotEmpty(ANDROID_VERSION_NAME, name);
}
std::string LoginParameterManager::getAndroidVersionName() {
    return Cached(Held().versionName, ANDROID_VERSION_NAME);
}
// Not held in memory, so a new code is seen by the next get; 0 stands for nothing stored.
void LoginParameterManager::setAndroidVersionCode(int code) {
    Prefs::SetInt(ANDROID_VERSION_CODE, code);
}
int LoginParameterManager::getAndroidVersionCode() {
    return Prefs::GetInt(ANDROID_VERSION_CODE, 0);
}
// MNC, MCC and IMEI skip the empty check and the memory copy: an empty value is written too, and
// reads go to the preferences.
void LoginParameterManager::setAndroidMNC(const std::string& mnc) {
    Prefs::SetString(ANDROID_MNC, mnc);
}
std::string LoginParameterManager::getAndroidMNC() {
    return Prefs::GetString(ANDROID_MNC, "");
}
void LoginParameterManager::setAndroidMCC(const std::string& mcc) {
    Prefs::SetString(ANDROID_MCC, mcc);
}
std::string LoginParameterManager::getAndroidMCC() {
    return Prefs::GetString(ANDROID_MCC, "");
}
void LoginParameterManager::setAndroidIMEI(const std::string& imei) {
    Prefs::SetString(ANDROID_IMEI, imei);
}
std::string LoginParameterManager::getAndroidIMEI() {
    return Prefs::GetString(ANDROID_IMEI, "");
}
void LoginParameterManager::ResetForTests() {
    // The preferences stay untouched, so the next getter loads the stored value again.
    std::lock_guard lock(Held().lock);
    Held().androidId.clear();
    Held().channelId.clear();
    Held().versionName.clear();
}

// ---- AndroidLogin ----

std::string AndroidLogin::WE_CHAT_APP_ID() {
    return Deployment::Get().wechat_app_id;
}
std::string AndroidLogin::LOGIN_SDK_APPID() {
    return Deployment::Get().client_id;
}
std::string AndroidLogin::LOGIN_SDK_APPSALT() {
    return Deployment::Get().app_salt;
}

void AndroidLogin::initAndroidDeviceLoginData() {
    KLog::Info(kTag, "Login init");
    auto login = engine::Bridge::Instance().New(kClassName);
    // The context and the parameters go in before the values are asked for; keep this order.
    login->Call("initContext", {AndroidContextUtils::GetCurrentActivityContext()});
    login->Call("LoginPublicParameterInit", {WE_CHAT_APP_ID(), LOGIN_SDK_APPID(),
                                             LOGIN_SDK_APPSALT(), std::string(APPLICATION_ID)});
    // Going through the setters means an empty answer keeps the value of an earlier run. A getter
    // that has already read a non-empty value goes on returning it.
    LoginParameterManager::setAndroidChannelId(login->Call<std::string>("getAndroidChannelId"));
    LoginParameterManager::setAndroidId(login->Call<std::string>("getAndroidId"));
    LoginParameterManager::setAndroidVersionName(login->Call<std::string>("getAndroidVersionName"));
}

// ---- UserInfoManager ----

bool UserInfoManager::saveUserInfo(const UserInfoBean& info) {
    // No memory copy is kept, so getUserInfo parses the stored record on each call.
    return Prefs::SetJson(PrefsKeys::USERINFO, info);
}

std::optional<UserInfoBean> UserInfoManager::getUserInfo() {
    return ReadRecord<UserInfoBean>(PrefsKeys::USERINFO);
}

void UserInfoManager::setAccessToken(const std::string& ssoToken) {
    Prefs::SetString(PrefsKeys::ACCESS_TOKEN, ssoToken);
}

std::string UserInfoManager::getAccessToken() {
    return Prefs::GetString(PrefsKeys::ACCESS_TOKEN, "");
}

void UserInfoManager::setLocalHeaderSid(const std::string& sid) {
    Prefs::SetString(PrefsKeys::SID, sid);
}

std::string UserInfoManager::getLocalHeaderSid() {
    return Prefs::GetString(PrefsKeys::SID, "");
}

bool UserInfoManager::saveUserMoneyBean(const UserMoneyBean& bean) {
    {
        // The lock covers only the memory copy and is released before the preferences are written.
        // When that write fails the result is false, yet getUserMoneyBean returns the new record
        // for the rest of the run.
        std::lock_guard lock(Held().lock);
        Held().money = bean;
    }
    return Prefs::SetJson(PrefsKeys::USER_MONEY_BEAN, bean);
}

std::optional<UserMoneyBean> UserInfoManager::getUserMoneyBean() {
    {
        std::lock_guard lock(Held().lock);
        if (Held().money) {
            return Held().money;
        }
    }
    // A record loaded here is not put into memory; only saving does that.
    return ReadRecord<UserMoneyBean>(PrefsKeys::USER_MONEY_BEAN);
}

bool UserInfoManager::saveWeichatBindInfo(const BindInfoBean& bean) {
    {
        std::lock_guard lock(Held().lock);
        Held().bindInfo = bean;
    }
    return Prefs::SetJson(PrefsKeys::BIND_INFO_BEAN, bean);
}

// Same order as for the wallet: the record saved in this run first, then the stored one.
std::optional<BindInfoBean> UserInfoManager::getWeichatBindInfo() {
    {
        std::lock_guard lock(Held().lock);
        if (Held().bindInfo) {
            return Held().bindInfo;
        }
    }
    return ReadRecord<BindInfoBean>(PrefsKeys::BIND_INFO_BEAN);
}

int UserInfoManager::GetUserDimondsCount(const std::optional<UserMoneyBean>& bean) {
    // A given record wins even when it has no matching coin; the stored one is consulted only when
    // none is given.
    auto record = bean ? bean : getUserMoneyBean();
    if (!record) {
        return 0;
    }
    for (const auto& coin : record->coinList) {
        // The first match decides: with type and count pairs (1, 50), (2, 30), (2, 5) the result
        // is 30. Without a match it is 0, the same as without a record.
        if (coin.type == 2) {
            return coin.count;
        }
    }
    return 0;
}

void UserInfoManager::ResetForTests() {
    std::lock_guard lock(Held().lock);
    Held().money.reset();
    Held().bindInfo.reset();
}

// ---- the desktop login class ----

void AddDesktopLoginMethods(engine::MethodTable& methods) {
    // The names must match the calls in initAndroidDeviceLoginData. The two init methods ignore
    // their arguments, and the macros are wrapped in std::string to fit the Call<std::string> that
    // reads them.
    methods.Def("initContext", [](const engine::JArgs&) { return engine::JValue{}; })
        .Def("LoginPublicParameterInit", [](const engine::JArgs&) { return engine::JValue{}; })
        .Def("getAndroidChannelId",
             [](const engine::JArgs&) { return engine::JValue{std::string(ORU_CHANNEL_ID)}; })
        .Def("getAndroidId", [](const engine::JArgs&) { return engine::JValue{DesktopDeviceId()}; })
        .Def("getAndroidVersionName",
             [](const engine::JArgs&) { return engine::JValue{std::string(ORU_VERSION)}; });
}

void RegisterDesktopLoginActivity() {
    // The constructor builds a new method table on each run, so objects do not share one.
    engine::Bridge::Instance().Define(AndroidLogin::kClassName).Ctor([](const engine::JArgs&) {
        auto methods = std::make_shared<engine::MethodTable>();
        AddDesktopLoginMethods(*methods);
        return methods;
    });
}

}  // namespace oru
