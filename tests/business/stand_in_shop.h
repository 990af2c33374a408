#pragma once

#include <string>

#include "business/logic/business_recharge_helper.h"
#include "business/login/login_manager.h"
#include "business/network/network_manager.h"
#include "business/wechatpay/desktop_wechat_pay.h"
#include "engine/web.h"
#include "platform/deployment.h"
#include "platform/desktop_shell.h"
#include "wallet_mall_stand_in.h"

namespace oru {

// The loopback mall and wallet as the app's deployment, with a user logged
// in and the desktop's payment page: what every test of a purchase or a
// recharge sets up, and takes down again in the order that leaves no
// answer of a payment running into the next test.
class StandInShop : public WalletMallStandIn {
  public:
    static constexpr const char* kClientId = "123456789";
    static constexpr const char* kAppSecret = "AppSecretKey1234";
    static constexpr const char* kWalletSecret = "W4l1etSecretKey!";

    explicit StandInShop(const std::string& token)
        : WalletMallStandIn(kClientId, kAppSecret, kWalletSecret) {
        DeploymentSettings settings = DeploymentSettings::Development();
        settings.client_id = kClientId;
        settings.app_secret = kAppSecret;
        settings.wallet_secret = kWalletSecret;
        settings.shop_host = MallBase();
        settings.wallet_host = WalletBase();
        // No app server: asking it for the balance reaches the mall's
        // address, which does not know the path, and changes nothing.
        settings.app_host = MallBase();
        Deployment::Set(settings);
        UserInfoManager::ResetForTests();
        UserInfoManager::setAccessToken(token);
        RechargeHelper::ResetForTests();
        RegisterDesktopShell();
        RegisterDesktopLoginActivity();
        RegisterDesktopWeChatPay();
    }
    StandInShop(const StandInShop&) = delete;
    StandInShop& operator=(const StandInShop&) = delete;

    ~StandInShop() {
        WaitForDesktopPayAnswers();
        RechargeHelper::ResetForTests();
        engine::WebClient::ResetForTests();
        NetworkManager::Network().setRequestType(NetworkImp::TYPE_REQUEST_WALLET);
        Deployment::ResetForTests();
    }
};

}  // namespace oru
