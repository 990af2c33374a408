#pragma once

#include <string>

namespace oru {

class IBusinessLogin;
class IBusinessRecharge;
class IBusinessShop;

// The service configuration of the business package: the client id and the
// keys its requests are signed and encrypted with.
class BusinessSDK {
  public:
    class Builder {
      public:
        Builder& setClientId(std::string v) {
            clientId = std::move(v);
            return *this;
        }
        Builder& setClientSecret(std::string v) {
            clientSecret = std::move(v);
            return *this;
        }
        Builder& setWalletSecret(std::string v) {
            walletSecret = std::move(v);
            return *this;
        }
        Builder& setIosWalletSecret(std::string v) {
            IOSwalletSecret = std::move(v);
            return *this;
        }
        Builder& setAppSecret(std::string v) {
            appSecret = std::move(v);
            return *this;
        }
        Builder& setAppSalt(std::string v) {
            appSalt = std::move(v);
            return *this;
        }
        Builder& setPackageId(std::string v) {
            packageId = std::move(v);
            return *this;
        }
        Builder& setWeichatAppId(std::string v) {
            weichatAppId = std::move(v);
            return *this;
        }
        Builder& setBusinessSecret(std::string v) {
            businessSecret = std::move(v);
            return *this;
        }
        Builder& setIosClientId(std::string v) {
            iosClientId = std::move(v);
            return *this;
        }
        Builder& setIosClientSecret(std::string v) {
            iosClientSecret = std::move(v);
            return *this;
        }
        Builder& setIosAppSalt(std::string v) {
            iosAppSalt = std::move(v);
            return *this;
        }
        // Copies every field into the process's configuration.
        Builder& Build();

        std::string clientId, clientSecret, walletSecret, IOSwalletSecret, appSecret, appSalt,
            packageId, weichatAppId, iosClientId, iosClientSecret, iosAppSalt, businessSecret;
    };

    static BusinessSDK& Get();
    // The builder's values were copied by Build(); nothing else is needed.
    void Init(const Builder& builder);
    void Destroy() {}

    // The service objects, each a process-wide single instance.
    IBusinessLogin& LoginHelper();
    IBusinessRecharge& RechargeHelper();
    IBusinessShop& ShopHelper();

    // A builder filled from the deployment settings.
    static Builder FromDeployment();

    std::string clientId, clientSecret, walletSecret, IOSwalletSecret, appSecret, appSalt,
        packageId, weichatAppId, iosClientId, iosClientSecret, iosAppSalt, businessSecret;
};

// The app server's paths; the base address is a deployment setting.
struct HttpUrlConstant {
    static constexpr const char* Version = "1";
    static constexpr const char* UserInfo = "/1/api/me";
    static constexpr const char* CoolingTimeAdStart = "/1/api/ad/cool/start";
    static constexpr const char* CoolingTimeAdEnd = "/1/api/ad/cool/finish";
    static constexpr const char* UpGradeAdStart = "/1/api/ad/double/start";
    static constexpr const char* UpGradeAdEnd = "/1/api/ad/double/finish";
    static constexpr const char* UpGradeCoins = "/1/api/upgrade";
    static constexpr const char* UserProduct = "/1/api/user_product";
    static constexpr const char* ResList = "/1/api/res_list";
    static constexpr const char* CoolTime = "/1/api/cool_time";
    static std::string BaseUrl();
    // The base address followed by `path`.
    static std::string Url(const std::string& path);
};

// The reward-video placements.
struct PlaceIdConstant {
    static constexpr const char* CoolingTimeAd = "927342289";
    static constexpr const char* UpGradeAd = "927342474";
};

}  // namespace oru
