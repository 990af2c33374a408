#pragma once

#include <string>

namespace oru {

// Device values that go into reports.
class DeviceUtils {
  public:
    static std::string GetDeviceId();
    static std::string GetPhoneMac();  // "00:00:00:00"
    static std::string GetLanguage();  // "zh"
    static std::string GetCountry();   // "cn"
    // The stored version code ("android_code"), 0 when none is stored.
    static int GetVersionCode();
    static std::string GetVersionName();
    static std::string GetMCC();
    static std::string GetMNC();
    static std::string GetIMEI();
    static int GetChannelId();  // 10086
};

}  // namespace oru
