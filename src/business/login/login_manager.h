#pragma once

#include <optional>
#include <string>

#include "business/login/login_beans.h"
#include "engine/bridge.h"

namespace oru {

// The device values the shell reports, kept in the preferences. The three
// main ones are also held in memory from their first read on, so a value
// reported later is only seen after a restart.
class LoginParameterManager {
  public:
    static constexpr const char* ANDROID_ID = "android_id";
    static constexpr const char* ANDROID_VERSION_NAME = "android_version";
    static constexpr const char* ANDROID_VERSION_CODE = "android_code";
    static constexpr const char* ANDROID_MNC = "android_mnc";
    static constexpr const char* ANDROID_MCC = "android_mcc";
    static constexpr const char* ANDROID_IMEI = "android_imei";
    static constexpr const char* ANDROID_CHANNEL_ID = "android_channel_id";

    static void setAndroidId(const std::string& id);
    static std::string getAndroidId();
    static void setAndroidChannelId(const std::string& id);
    static std::string getAndroidChannelId();
    static void setAndroidVersionName(const std::string& name);
    static std::string getAndroidVersionName();
    static void setAndroidVersionCode(int code);
    static int getAndroidVersionCode();
    static void setAndroidMNC(const std::string& mnc);
    static std::string getAndroidMNC();
    static void setAndroidMCC(const std::string& mcc);
    static std::string getAndroidMCC();
    static void setAndroidIMEI(const std::string& imei);
    static std::string getAndroidIMEI();

    // Forgets the in-memory copies (tests).
    static void ResetForTests();
};

// Values handed to the shell's login class, and its start-up call.
class AndroidLogin {
  public:
    static constexpr const char* kClassName = "com.logic.MainActivity";
    static constexpr const char* APPLICATION_ID = "com.quill.vela";
    static std::string WE_CHAT_APP_ID();
    static std::string LOGIN_SDK_APPID();
    static std::string LOGIN_SDK_APPSALT();

    // Makes the shell object, hands it the login parameters and stores the
    // channel id, the device id and the version name it reports.
    static void initAndroidDeviceLoginData();
};

// The user record, the access token and the wallet record in the
// preferences. The token and the user record are sealed at rest.
class UserInfoManager {
  public:
    static bool saveUserInfo(const UserInfoBean& info);
    static std::optional<UserInfoBean> getUserInfo();
    static void setAccessToken(const std::string& ssoToken);
    static std::string getAccessToken();
    static void setLocalHeaderSid(const std::string& sid);
    static std::string getLocalHeaderSid();
    static bool saveUserMoneyBean(const UserMoneyBean& bean);
    static std::optional<UserMoneyBean> getUserMoneyBean();
    static bool saveWeichatBindInfo(const BindInfoBean& bean);
    static std::optional<BindInfoBean> getWeichatBindInfo();
    // The diamonds (coin type 2) of `bean`, or of the stored record.
    static int GetUserDimondsCount(const std::optional<UserMoneyBean>& bean = std::nullopt);

    // Forgets the records held in memory (tests).
    static void ResetForTests();
};

// The desktop stand-in for the shell's login class: each data folder is one
// device, with an id made at random the first time and kept in the folder.
void RegisterDesktopLoginActivity();
// The login methods of that stand-in, for stand-ins that extend the class.
void AddDesktopLoginMethods(engine::MethodTable& methods);

}  // namespace oru
