/*
 * Builds the wallet and mall requests, sends them with the stored access token, and decrypts
 * answers by request type. Each request method fills its own parameters and passes them to
 * PostWithToken, which either posts them or answers the callback itself when there is no token.
 * Callbacks receive the envelope with its data still encrypted; the caller decrypts it with
 * RequestServerHelper::Decrypt, using the type the request was sent with.
 */
#include "business/logic/request_server.h"

#include "business/logic/business_sdk.h"
#include "business/login/login_manager.h"
#include "business/network/http_const.h"
#include "platform/klog.h"

namespace oru {

std::string RequestServerHelper::Decrypt(int requestType, const std::string& data) {
    switch (requestType) {
        case NetworkImp::TYPE_REQUEST_BUSINESS:
            return HttpUtils::BusinessApiResponseDecrypt(data);
        case NetworkImp::TYPE_REQUEST_WALLET:
            return HttpUtils::WalletApiResponseDecrypt(data);
        case NetworkImp::TYPE_REQUEST_SHOP:
            return HttpUtils::ShopApiResponseDecrypt(data);
        // An unknown type gives the same empty string that callers already treat as data that did
        // not decrypt.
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

void BusinessHttpManager::PostWithToken(int requestType, const std::string& url, Params params,
                                        EnvelopeCallback callback) {
    const std::string token = UserInfoManager::getAccessToken();
    if (token.empty()) {
        if (callback) {
            // This runs inside the caller's own call, before PostWithToken returns, so a caller
            // must not hold a lock its callback also takes.
            callback(HttpStringResult(-1, NoTokenMessage));
        }
        return;
    }
    // The services read the members in any order, but the token leads, as
    // every request of the package has it.
    Params ordered = Params::object();
    ordered[TOKEN] = token;
    // Parameters that are not an object add nothing, and the request then carries the token alone.
    if (params.is_object()) {
        for (auto& [key, value] : params.items()) {
            // A "token" among the caller's parameters is dropped, so the stored one is what gets
            // sent.
            if (key != TOKEN) {
                // Moving is fine here because `params` was taken by value and is not read again.
                ordered[key] = std::move(value);
            }
        }
    }
    RequestServerHelper::Post(requestType, url, ordered, std::move(callback));
}

namespace {
constexpr KLog::Tag kTag{"BusinessHttpManager"};

// Reports whether a token is stored and logs `logLine` if not; a null `logLine` keeps it quiet.
bool HasToken(const char* logLine) {
    if (!UserInfoManager::getAccessToken().empty()) {
        return true;
    }
    if (logLine) {
        KLog::Info(kTag, "{0}", logLine);
    }
    return false;
}
}  // namespace

void BusinessHttpManager::GetPayListByRequest(const std::string& coinType,
                                              EnvelopeCallback action) {
    // Called only for its log line. Without a token the code still goes on to PostWithToken, which
    // makes the deciding check and answers `action`.
    HasToken("获取支付列表： token为空返回");
    Params params = Params::object();
    params[COIN_TYPE] = coinType;
    params[APP_VERSION] = APP_VERSION_VALUE;
    PostWithToken(NetworkImp::TYPE_REQUEST_WALLET,
                  HttpConst::WalletUrl(HttpConst::GET_PAY_LIST_URL), std::move(params),
                  std::move(action));
}

void BusinessHttpManager::PayByRequest(int productId, EnvelopeCallback action) {
    Params params = Params::object();
    // The id is sent as text: product 12 goes out as "12".
    params[TID] = std::to_string(productId);
    params[PLAT] = "wx";
    params[MODE] = "sdk";
    params[OS] = os;
    PostWithToken(NetworkImp::TYPE_REQUEST_WALLET,
                  HttpConst::WalletUrl(HttpConst::GET_PAY_ORDER_URL), std::move(params),
                  std::move(action));
}

void BusinessHttpManager::VerifyOrderByRequest(const std::string& orderId,
                                               const std::string& certificate,
                                               EnvelopeCallback action) {
    Params params = Params::object();
    params[TRANSACTION_ID] = orderId;
    // With no certificate the key is left out altogether, not sent as an empty string.
    if (!certificate.empty()) {
        params[EXTRA] = certificate;
    }
    PostWithToken(NetworkImp::TYPE_REQUEST_WALLET,
                  HttpConst::WalletUrl(HttpConst::GET_VERIFY_ORDER_URL), std::move(params),
                  std::move(action));
}

void BusinessHttpManager::PayGamePropsByRequest(const std::vector<std::string>& propsIdList,
                                                EnvelopeCallback action) {
    Params params = Params::object();
    // The ids become one JSON array of strings, so a single request covers the whole purchase.
    params[PRODUCT_LIST] = propsIdList;
    params[PAY_TYPE] = 1;
    PostWithToken(NetworkImp::TYPE_REQUEST_SHOP, HttpConst::ShopUrl(HttpConst::PAY_SHOP_MULTI_URL),
                  std::move(params), std::move(action));
}

void BusinessHttpManager::GetShopPropsListByRequest(EnvelopeCallback action) {
    HasToken("获取商城商店列表： token为空返回");
    PostWithToken(NetworkImp::TYPE_REQUEST_SHOP,
                  HttpConst::ShopUrl(HttpConst::GET_SHOP_PROPS_LIST_URL), Params::object(),
                  std::move(action));
}

// Recognised by the message alone, so PostWithToken and this test must keep using the same
// NoTokenMessage. A missing answer gives false, and callers have to test for that separately.
bool BusinessHttpManager::IsNoTokenAnswer(const std::optional<HttpStringResult>& answer) {
    return answer && answer->msg == NoTokenMessage;
}

}  // namespace oru
