/*
 * Builds the parameters common to app-server requests from the login state, the SDK settings, the
 * machine's name and the current time. Each call gathers the values anew, so a changed token takes
 * effect with the next request.
 */
#include "net/http_common_params.h"

#include <sys/utsname.h>

#include <fstream>

#include "business/logic/business_sdk.h"
#include "business/login/login_manager.h"
#include "business/utils/time_utils.h"

namespace oru {

std::string HttpCommonParams::DeviceModel() {
    // The board's product name where the system offers it, else the kind of
    // machine.
    std::ifstream product("/sys/class/dmi/id/product_name");
    std::string name;
    if (product && std::getline(product, name) && !name.empty()) {
        return name;
    }
    struct utsname host {};
    if (uname(&host) == 0) {
        // Gives, for instance, "Linux x86_64".
        return std::string(host.sysname) + " " + host.machine;
    }
    return "desktop";
}

Params HttpCommonParams::CreateCommonParams() {
    Params params = Params::object();
    params[Token] = UserInfoManager::getAccessToken();
    params[AppId] = BusinessSDK::Get().clientId;
    // Version and channel go out as empty texts, so their keys are still present.
    params[Version] = "";
    params[Channel] = "";
    params[Xaid] = LoginParameterManager::getAndroidId();
    params[Brand] = DeviceModel();
    params[CurrentTime] = business::TimeUtils::CurrentTimeMillis(false);
    return params;
}

}  // namespace oru
