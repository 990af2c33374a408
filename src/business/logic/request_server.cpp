#include "business/logic/request_server.h"

#include "business/logic/business_sdk.h"
#include "business/login/login_manager.h"

namespace oru {

std::string RequestServerHelper::Decrypt(int requestType, const std::string& data) {
    switch (requestType) {
        case NetworkImp::TYPE_REQUEST_BUSINESS:
            return HttpUtils::BusinessApiResponseDecrypt(data);
        case NetworkImp::TYPE_REQUEST_WALLET:
            return HttpUtils::WalletApiResponseDecrypt(data);
        case NetworkImp::TYPE_REQUEST_SHOP:
            return HttpUtils::ShopApiResponseDecrypt(data);
        default:
            return {};
    }
}

Params BusinessHttpManager::CreateCommonParams(const std::string& sceneId) {
    Params params = Params::object();
    params[APPID] = BusinessSDK::Get().clientId;
    params[VERSION] = LoginParameterManager::getAndroidVersionName();
    params[CHANNEL] = LoginParameterManager::getAndroidChannelId();
    params[OS] = os;
    params[SCENE_ID] = sceneId;
    return params;
}

void BusinessHttpManager::PostWithToken(
    int requestType, const std::string& url, Params params,
    std::function<void(std::optional<HttpStringResult>)> callback) {
    const std::string token = UserInfoManager::getAccessToken();
    if (token.empty()) {
        if (callback) {
            callback(HttpStringResult(-1, NoTokenMessage));
        }
        return;
    }
    params[TOKEN] = token;
    RequestServerHelper::Post(requestType, url, params, std::move(callback));
}

bool BusinessHttpManager::IsNoTokenAnswer(const std::optional<HttpStringResult>& answer) {
    return answer && answer->msg == NoTokenMessage;
}

}  // namespace oru
