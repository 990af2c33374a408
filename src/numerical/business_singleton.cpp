/*
 * Brings up the app's business side and logs the device in. Start builds the SDK, tells the
 * request signing where to read the device values, starts the device login data, and only then
 * logs in. A login that failed is tried again when the app regains focus; a success fetches the
 * user's coins.
 */
#include "numerical/business_singleton.h"

#include "business/logic/business_sdk.h"
#include "business/login/device_login.h"
#include "business/login/login_manager.h"
#include "business/network/single_ton.h"
#include "business/utils/http_utils.h"
#include "net/user_info.h"
#include "numerical/reward_video_ad.h"
#include "platform/klog.h"

namespace oru {

namespace {
constexpr KLog::Tag kTag{"BusinessSingleton"};
}

BusinessSingleton& BusinessSingleton::GetInstance() {
    // The first call makes the object; a Ref found empty later makes a new one.
    static engine::Ref<BusinessSingleton> instance;
    if (!instance) {
        engine::GameObject* object = engine::GameObject::Create(InstanceObjName);
        engine::GameObject::DontDestroyOnLoad(object);
        instance = object->AddComponent<BusinessSingleton>();
    }
    return *instance;
}

void BusinessSingleton::LoadAd() {
    // The doubling video, ready before the first upgrade dialog asks for it.
    SingleTon<RewardVideoAdManagerAlone>::Instance().preloadRewardVideoAd(
        PlaceIdConstant::UpGradeAd, nullptr);
}

void BusinessSingleton::Start() {
    auto builder = BusinessSDK::FromDeployment();
    builder.Build();
    BusinessSDK::Get().Init(builder);
    // The signing reads the device values the login class reports.
    HttpUtils::SetAndroidIdSource(&LoginParameterManager::getAndroidId);
    HttpUtils::SetVersionNameSource(&LoginParameterManager::getAndroidVersionName);
    HttpUtils::SetChannelIdSource(&LoginParameterManager::getAndroidChannelId);
    AndroidLogin::initAndroidDeviceLoginData();
    // Set only after the setup above, since a focus event before it must not start a login.
    _started = true;
    DeviceLogin();
}

void BusinessSingleton::OnApplicationFocus(bool hasFocus) {
    if (!hasFocus || !_started || _loggedIn || BusinessLoginHelper::Get().InFlight()) {
        return;
    }
    KLog::Info(kTag, "not logged in yet, logging in again");
    DeviceLogin();
}

void BusinessSingleton::DeviceLogin() {
    // The answer can come after this object is gone, so it is reached through the Ref and checked;
    // after a successful login the coins are fetched either way.
    engine::Ref<BusinessSingleton> self(this);
    BusinessLoginHelper::Get().DeviceLogin(
        [self](bool loggedIn, const std::optional<UserInfoBean>&) {
            KLog::Info(kTag, loggedIn ? "device login done" : "device login failed");
            if (auto* me = self.get()) {
                me->_loggedIn = loggedIn;
            }
            if (loggedIn) {
                UserInfo::RequestInfo();
            }
        });
}

}  // namespace oru
