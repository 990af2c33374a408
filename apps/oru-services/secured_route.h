#pragma once

#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "context.h"

// The envelope the mall and the wallet share: POST with the client id in the
// "Appid" header and the request's JSON object encrypted in the body, the
// mall's as Base64 of AES-128-ECB under the app secret, the wallet's as
// lower-case hex of AES-128-CBC under the wallet secret (key and IV). The
// answer is JSON {"ret", "msg", "data"}, "data" being the same encryption of
// the answer record; refusals carry no "data", since the app takes any
// "data" that decrypts for a success.
namespace services {

enum class Envelope { kMall, kWallet };

namespace secured {
inline constexpr int kRetOk = 0;
inline constexpr int kRetNotEnoughCoins = 2;
inline constexpr int kRetBadToken = 10001;
inline constexpr int kRetBadParam = 10002;
inline constexpr int kRetUnknownId = 10003;
inline constexpr int kRetNotOnSale = 10009;
inline constexpr int kRetNotPaid = 10010;
inline constexpr int kRetApiError = 65532;
inline constexpr int kRetServiceError = 65535;
}  // namespace secured

struct SecuredReply {
    int ret = secured::kRetOk;
    std::string msg = "success";
    std::optional<nlohmann::json> data;
};

SecuredReply SecuredRefuse(int ret, std::string msg);
SecuredReply SecuredData(nlohmann::json data);

struct SecuredCall {
    const ServiceContext& context;
    const UserRecord& user;
    const nlohmann::json& params;
    int64_t now;
};

using SecuredHandler = std::function<SecuredReply(const SecuredCall&)>;

// The JSON object of a request body; none when any layer does not decode.
std::optional<nlohmann::json> OpenSecuredBody(const ServiceContext& context, Envelope envelope,
                                              const std::string& body);
// The "data" text of an answer; none when the key does not fit.
std::optional<std::string> SealSecured(const ServiceContext& context, Envelope envelope,
                                       const std::string& clear);

// A POST route that checks the Appid, opens the body and finds the user of
// its "token" before `handler` sees the call.
void AddSecuredRoute(HttpRouter& server, const ServiceContext& context, Envelope envelope,
                     const char* path, SecuredHandler handler);

}  // namespace services
