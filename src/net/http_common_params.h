#pragma once

#include <string>

#include "business/utils/http_utils.h"

namespace oru {

// The parameters every app-server request starts from.
class HttpCommonParams {
  public:
    static constexpr const char* Token = "token";
    static constexpr const char* AppId = "appid";
    static constexpr const char* Version = "version";
    static constexpr const char* Channel = "channel";
    static constexpr const char* Xaid = "xaid";
    static constexpr const char* Brand = "brand";
    static constexpr const char* CurrentTime = "ts";

    // A fresh map: token, appid, version, channel, xaid, brand, ts, in
    // that order.
    static Params CreateCommonParams();

    // The device's model name as the desktop knows it.
    static std::string DeviceModel();
};

}  // namespace oru
