#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace oru {

struct NimboConstant {
    static constexpr const char* SECION_VELA_AD_STATUS = "vela_ad_status";
    static constexpr const char* KEY_DOUBLE_COIN = "double_coin";
    static constexpr const char* KEY_UNLOCK_TIME = "unlock_time";
    static constexpr int VALUE_DEFAULT = 0;
};

// The cloud configuration of the shell. Each getter asks the shell, which
// answers the default when it has no value of that kind for the key; without
// the shell class the answers are "", 0, false, 0.0 and 0.
class Nimbo {
  public:
    static constexpr const char* kClassName = "com.qxqx.common.data.nimbo.Nimbo";

    static std::string getStringValue(const std::string& section, const std::string& key,
                                      const std::string& defValue);
    static int32_t getIntValue(const std::string& section, const std::string& key,
                               int32_t defValue);
    static bool getBooleanValue(const std::string& section, const std::string& key, bool defValue);
    static double getDoubleValue(const std::string& section, const std::string& key,
                                 double defValue);
    static int64_t getLongValue(const std::string& section, const std::string& key,
                                int64_t defValue);
};

// Brings the cloud configuration from the app host into the data folder's
// file that the desktop shell answers from (DesktopShellKeys::kNimboFile),
// the way the phone's configuration service keeps its own copy.
class NimboUpdater {
  public:
    static constexpr const char* kPath = "/1/config/nimbo";

    // Asks the deployment's app host once, over a web request that holds up
    // no frame. An answer that carries a configuration replaces the file,
    // whole; anything else leaves the file as it was, so what an earlier
    // start fetched keeps working while the host cannot be reached. `done`
    // runs on the main thread, told whether the file was replaced.
    static void Fetch(std::function<void(bool replaced)> done = {});
};

}  // namespace oru
