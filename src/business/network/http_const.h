#pragma once

#include <cstdint>
#include <string>

namespace oru {

// The maker's endpoints. The paths are fixed; the base addresses are
// deployment settings, read at each use.
struct HttpConst {
    // Device-login service.
    static constexpr const char* DEVICE_REGIST_URL = "/6/cgi/device_register";
    static constexpr const char* DEVICE_LOGIN_URL = "/6/cgi/device_login";
    static constexpr const char* DEVICE_LOGOUT_URL = "/6/cgi/logout";
    // Mall service.
    static constexpr const char* GET_SHOP_PROPS_LIST_URL = "/1/product/list";
    static constexpr const char* PAY_SHOP_PROPS_URL = "/1/product/pay";
    static constexpr const char* PAY_SHOP_MULTI_URL = "/1/multibuy";
    // Wallet service.
    static constexpr const char* GET_PAY_LIST_URL = "/2/pay/list";
    static constexpr const char* GET_PAY_ORDER_URL = "/1/pay/order";
    static constexpr const char* GET_VERIFY_ORDER_URL = "/1/pay/order/verify";

    static std::string ACCOUNT_HOST();
    static std::string WALLET_HOST();
    static std::string SHOP_HOST();

    // A base address followed by a path, with one "/" between them.
    static std::string Join(const std::string& host, const std::string& path);
    static std::string AccountUrl(const std::string& path) { return Join(ACCOUNT_HOST(), path); }
    static std::string WalletUrl(const std::string& path) { return Join(WALLET_HOST(), path); }
    static std::string ShopUrl(const std::string& path) { return Join(SHOP_HOST(), path); }
};

// The `ret` values of the device-login service. The wallet, the mall and
// the app server use 0 for success instead.
struct HttpCode {
    static constexpr int32_t CODE_REQUEST_SUCCESS = 1;
    static constexpr int32_t CODE_USUER_IS_EXIST = 12005;
    static constexpr int32_t CODE_API_IS_ERROR = 65532;
    static constexpr int32_t CODE_SERVICE_IS_ERROR = 65535;
};

struct Constant {
    static constexpr const char* DEVICE_TYPE_ANDROID = "1";
    static constexpr const char* DEVICE_TYPE_IOS = "0";
};

}  // namespace oru
