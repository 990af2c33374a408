/*
 * Turns an encrypted POST into a call for a known user, and the handler's reply into an encrypted
 * answer. AddSecuredRoute registers the route; for each request Dispatch checks the Appid, has
 * OpenSecuredBody decrypt and parse the body, looks the token up in the store and only then runs
 * the handler. The reply goes back to the route, which seals its data under the same Envelope and
 * sends ret and msg in the clear.
 */
#include "secured_route.h"

#include <httplib.h>

#include "crypto.h"
#include "http_server.h"

namespace services {

SecuredReply SecuredRefuse(int ret, std::string msg) {
    return SecuredReply{ret, std::move(msg), std::nullopt};
}

SecuredReply SecuredData(nlohmann::json data) {
    return SecuredReply{secured::kRetOk, "success", std::move(data)};
}

std::optional<nlohmann::json> OpenSecuredBody(const ServiceContext& context, Envelope envelope,
                                              const std::string& body) {
    std::optional<std::string> clear;
    if (envelope == Envelope::kMall) {
        auto cipher = crypto::Base64Decode(body);
        if (cipher) {
            clear = crypto::AesDecrypt(*cipher, context.settings.app_secret, crypto::AesMode::kEcb);
        }
    } else {
        auto cipher = crypto::HexDecode(body);
        if (cipher) {
            clear =
                crypto::AesDecrypt(*cipher, context.settings.wallet_secret, crypto::AesMode::kCbc);
        }
    }
    // Empty when either the text decoding or the decryption failed; callers cannot tell which.
    if (!clear) {
        return std::nullopt;
    }
    auto json = nlohmann::json::parse(*clear, nullptr, /*allow_exceptions=*/false);
    // A parse error gives a discarded value here, not an exception. Other JSON such as `[1]` is
    // turned away too, since Dispatch looks up "token" by key.
    if (json.is_discarded() || !json.is_object()) {
        return std::nullopt;
    }
    return json;
}

std::optional<std::string> SealSecured(const ServiceContext& context, Envelope envelope,
                                       const std::string& clear) {
    if (envelope == Envelope::kMall) {
        auto cipher = crypto::AesEncrypt(clear, context.settings.app_secret, crypto::AesMode::kEcb);
        return cipher ? std::optional(crypto::Base64Encode(*cipher)) : std::nullopt;
    }
    auto cipher = crypto::AesEncrypt(clear, context.settings.wallet_secret, crypto::AesMode::kCbc);
    return cipher ? std::optional(crypto::HexEncode(*cipher)) : std::nullopt;
}

namespace {

SecuredReply Dispatch(const ServiceContext& context, Envelope envelope, const httplib::Request& req,
                      const SecuredHandler& handler) {
    // A missing header reads as an empty string, which would match an empty client_id without the
    // has_header check.
    if (!req.has_header("Appid") || req.get_header_value("Appid") != context.settings.client_id) {
        return SecuredRefuse(secured::kRetApiError, "unknown Appid");
    }
    auto params = OpenSecuredBody(context, envelope, req.body);
    if (!params) {
        return SecuredRefuse(secured::kRetApiError, "request does not decrypt");
    }
    auto token = params->find("token");
    if (token == params->end() || !token->is_string() || token->get<std::string>().empty()) {
        return SecuredRefuse(secured::kRetBadToken, "token refused");
    }
    auto user = context.store->UserByToken(token->get<std::string>());
    // An unknown token gets the same reply as a missing or empty one; only a failing store is told
    // apart.
    if (user.status == StoreStatus::kNotFound) {
        return SecuredRefuse(secured::kRetBadToken, "token refused");
    }
    if (!user.ok()) {
        return SecuredRefuse(secured::kRetServiceError, "service error");
    }
    // The call holds references to locals of this function, so a handler must copy what it wants
    // to keep after it returns.
    return handler(SecuredCall{context, user.value, *params, context.Now()});
}

}  // namespace

void AddSecuredRoute(HttpRouter& server, const ServiceContext& context, Envelope envelope,
                     const char* path, SecuredHandler handler) {
    // The context is captured by reference and must outlive the router's use of this route.
    server.Post(path, [&context, envelope, handler = std::move(handler)](
                          const httplib::Request& req, httplib::Response& res) {
        SecuredReply reply = Dispatch(context, envelope, req, handler);
        nlohmann::json answer{{"ret", reply.ret}, {"msg", reply.msg}};
        if (reply.data) {
            auto sealed = SealSecured(context, envelope, reply.data->dump());
            if (!sealed) {
                // Replaces the whole answer, so that no ret of 0 goes out without the data it
                // promises.
                answer = {{"ret", secured::kRetServiceError}, {"msg", "service error"}};
            } else {
                answer["data"] = *sealed;
            }
        }
        SendJson(res, answer);
    });
}

}  // namespace services
