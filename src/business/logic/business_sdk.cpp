/*
 * Holds the process-wide service configuration and gives access to the login, recharge and shop
 * helpers. Values travel from the deployment settings through FromDeployment into a Builder, and
 * reach the shared instance only when Build is called. HttpUrlConstant reads its base address from
 * the deployment settings directly, so it does not depend on Build.
 */
#include "business/logic/business_sdk.h"

#include "business/logic/business_recharge_helper.h"
#include "business/logic/business_shop_helper.h"
#include "business/login/device_login.h"
#include "business/login/login_manager.h"
#include "business/network/single_ton.h"
#include "platform/deployment.h"

namespace oru {

BusinessSDK& BusinessSDK::Get() {
    return SingleTon<BusinessSDK>::Instance();
}

// Overwrites the whole configuration, including fields the builder never set. FromDeployment sets
// eight of the twelve, so building its result leaves the four iOS values empty.
BusinessSDK::Builder& BusinessSDK::Builder::Build() {
    auto& sdk = BusinessSDK::Get();
    sdk.clientId = clientId;
    sdk.clientSecret = clientSecret;
    sdk.walletSecret = walletSecret;
    sdk.IOSwalletSecret = IOSwalletSecret;
    sdk.appSecret = appSecret;
    sdk.appSalt = appSalt;
    sdk.packageId = packageId;
    sdk.weichatAppId = weichatAppId;
    sdk.iosClientId = iosClientId;
    sdk.iosClientSecret = iosClientSecret;
    sdk.iosAppSalt = iosAppSalt;
    sdk.businessSecret = businessSecret;
    return *this;
}

void BusinessSDK::Init(const Builder&) {
    LoginHelper();
    RechargeHelper();
}

IBusinessLogin& BusinessSDK::LoginHelper() {
    return BusinessLoginHelper::Get();
}

IBusinessRecharge& BusinessSDK::RechargeHelper() {
    return BusinessRechargeHelper::Get();
}

IBusinessShop& BusinessSDK::ShopHelper() {
    return BusinessShopHelper::Get();
}

BusinessSDK::Builder BusinessSDK::FromDeployment() {
    const auto& d = Deployment::Get();
    Builder builder;
    builder.setAppSalt(d.app_salt)
        .setClientId(d.client_id)
        .setClientSecret(d.client_secret)
        .setWalletSecret(d.wallet_secret)
        .setBusinessSecret(d.business_secret)
        .setAppSecret(d.app_secret)
        .setPackageId(AndroidLogin::APPLICATION_ID)
        .setWeichatAppId(d.wechat_app_id);
    return builder;
}

std::string HttpUrlConstant::BaseUrl() {
    return Deployment::Get().app_host;
}

std::string HttpUrlConstant::Url(const std::string& path) {
    std::string base = BaseUrl();
    // The paths begin with a slash, so trailing ones are cut from the base: "host//" with
    // "/1/api/me" gives "host/1/api/me". The empty test comes first because back() on an empty
    // string is undefined.
    while (!base.empty() && base.back() == '/') {
        base.pop_back();
    }
    return base + path;
}

}  // namespace oru
