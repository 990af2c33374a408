#pragma once

#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "business/model/base_result_bean.h"
#include "business/network/http_result.h"
#include "business/network/network_imp.h"
#include "business/network/network_manager.h"
#include "business/utils/http_utils.h"
#include "platform/klog.h"

namespace oru {

// The generic encrypted request: every app-server request goes through it.
class RequestServerHelper {
  public:
    // Posts through the transport and turns the envelope into a T: no
    // envelope gives nothing; an envelope without "data" an empty T with its
    // `ret` and `msg`; otherwise "data" decrypted by request type and read
    // into T. A "data" that does not decrypt, or does not read as a T, gives
    // nothing too, so no caller waits for an answer that never comes.
    template <typename T>
    static void PostRequest(int requestType, const std::string& url, const Params& params,
                            std::function<void(std::optional<T>)> callback) {
        static_assert(std::is_base_of_v<BaseResultBean, T>);
        NetworkManager::Instance().Post<HttpStringResult>(
            requestType, url, params,
            [requestType, url,
             callback = std::move(callback)](std::optional<HttpStringResult> envelope) {
                if (callback) {
                    callback(ToRecord<T>(requestType, envelope));
                }
            });
    }

    // The envelope as a T (see PostRequest).
    template <typename T>
    static std::optional<T> ToRecord(int requestType,
                                     const std::optional<HttpStringResult>& envelope) {
        if (!envelope) {
            return std::nullopt;
        }
        T record{};
        if (!envelope->data.empty()) {
            const std::string clear = Decrypt(requestType, envelope->data);
            if (clear.empty()) {
                KLog::Warning(KLog::Tag{"RequestServerHelper"},
                              "an answer's data does not decrypt");
                return std::nullopt;
            }
            auto json = nlohmann::json::parse(clear, nullptr, /*allow_exceptions=*/false);
            if (json.is_discarded() || !json.is_object()) {
                KLog::Warning(KLog::Tag{"RequestServerHelper"}, "an answer's data is not a record");
                return std::nullopt;
            }
            try {
                from_json(json, record);
            } catch (const nlohmann::json::exception&) {
                KLog::Warning(KLog::Tag{"RequestServerHelper"}, "an answer's data does not fit");
                return std::nullopt;
            }
        }
        record.ret = envelope->ret;
        record.msg = envelope->msg;
        return record;
    }

    static void Post(int requestType, const std::string& url, const Params& params,
                     std::function<void(std::optional<HttpStringResult>)> callback) {
        NetworkManager::Instance().Post<HttpStringResult>(requestType, url, params,
                                                          std::move(callback));
    }
    static void Get(const std::string& url, const Params& params,
                    std::function<void(std::optional<HttpStringResult>)> callback) {
        NetworkManager::Instance().Get<HttpStringResult>(url, params, std::move(callback));
    }

    // The clear text of a "data", by request type; empty when it does not
    // decrypt or the type has no encryption.
    static std::string Decrypt(int requestType, const std::string& data);
};

// The request parameters shared by the wallet and mall requests, and their
// rule that nothing is sent without an access token.
class BusinessHttpManager {
  public:
    static constexpr const char* TOKEN = "token";
    static constexpr const char* COIN_TYPE = "coin_type";
    static constexpr const char* APP_VERSION = "app_version";
    static constexpr const char* APP_VERSION_VALUE = "2";
    static constexpr const char* APPID = "appid";
    static constexpr const char* VERSION = "version";
    static constexpr const char* CHANNEL = "channel";
    static constexpr const char* SCENE_ID = "scene_id";
    static constexpr const char* TID = "tid";
    static constexpr const char* OS = "os";
    static constexpr const char* os = "android";
    static constexpr const char* PLAT = "plat";
    static constexpr const char* MODE = "mode";
    static constexpr const char* TRANSACTION_ID = "transaction_id";
    static constexpr const char* EXTRA = "extra";
    static constexpr const char* PRODUCT_LIST = "product_list";
    static constexpr const char* PAY_TYPE = "pay_type";
    static constexpr const char* SECONDARY_LINE_TYPE = "type";
    static constexpr const char* SECONDARY_LINE_TYPE_VALUE = "1";
    static constexpr const char* SECONDARY_LINE_ITEM_ID = "item_id";
    static constexpr const char* SECONDARY_LINE_PAY_TYPE = "pay_type";
    static constexpr const char* SECONDARY_LINE_COUNT = "count";
    static constexpr int VELA_ORU_TYPE = 1;
    static constexpr const char* NoTokenMessage = "token为空";

    static Params CreateCommonParams(const std::string& sceneId);

    using EnvelopeCallback = std::function<void(std::optional<HttpStringResult>)>;

    // Posts with the stored access token as "token", the first parameter;
    // without one nothing is sent and `callback` gets, at once, a failed
    // answer whose `msg` is "token为空".
    static void PostWithToken(int requestType, const std::string& url, Params params,
                              EnvelopeCallback callback);

    // Wallet (request type 3). The coin packages of `coinType`.
    static void GetPayListByRequest(const std::string& coinType, EnvelopeCallback action);
    // An order for the package `productId`, paid through WeChat's SDK.
    static void PayByRequest(int productId, EnvelopeCallback action);
    // Verifies a paid order; `certificate` goes as "extra" only when given.
    static void VerifyOrderByRequest(const std::string& orderId, const std::string& certificate,
                                     EnvelopeCallback action);

    // Mall (request type 2). Buys the listed products in one request.
    static void PayGamePropsByRequest(const std::vector<std::string>& propsIdList,
                                      EnvelopeCallback action);
    static void GetShopPropsListByRequest(EnvelopeCallback action);
    // A failed answer of the token rule.
    static bool IsNoTokenAnswer(const std::optional<HttpStringResult>& answer);
};

}  // namespace oru
