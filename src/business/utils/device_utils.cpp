/*
 * Collects device values from three places: fixed texts and numbers, the readers held by
 * HttpUtils, and the preferences. A reader installed in HttpUtils therefore changes the device id
 * and version name here too, while the other stored values are looked up on each call.
 */
#include "business/utils/device_utils.h"

#include "business/utils/http_utils.h"
#include "storage/prefs.h"

namespace oru {

std::string DeviceUtils::GetDeviceId() {
    return HttpUtils::AndroidId();
}
std::string DeviceUtils::GetPhoneMac() {
    return "00:00:00:00";
}
std::string DeviceUtils::GetLanguage() {
    return "zh";
}
std::string DeviceUtils::GetCountry() {
    return "cn";
}
int DeviceUtils::GetVersionCode() {
    return Prefs::GetInt(PrefsKeys::ANDROID_CODE, 0);
}
std::string DeviceUtils::GetVersionName() {
    return HttpUtils::GetAppVesionCode();
}
std::string DeviceUtils::GetMCC() {
    return Prefs::GetString(PrefsKeys::ANDROID_MCC, "");
}
std::string DeviceUtils::GetMNC() {
    return Prefs::GetString(PrefsKeys::ANDROID_MNC, "");
}
std::string DeviceUtils::GetIMEI() {
    return Prefs::GetString(PrefsKeys::ANDROID_IMEI, "");
}
int DeviceUtils::GetChannelId() {
    return 10086;
}

}  // namespace oru
