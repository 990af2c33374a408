// The wallet: POST "/2/pay/list", "/1/pay/order" and "/1/pay/order/verify"
// in the wallet's envelope (secured_route.h), and the stand-in WeChat
// payment provider that tells the wallet an order is paid.
//
// "/2/pay/list": "token", "coin_type", "app_version". "data" is a JSON
// array of packages {"id", "name", "desc", "icon" (empty: the app shows its
// own), "coin_num", "extra_give" (bonus coins), "price" and "rebate_price"
// (fen, the same: nothing is on offer)}; coin type "1" has the packages of
// catalogue.cpp, any other an empty array.
//
// "/1/pay/order": "token", "tid" (a package id, decimal text or integer),
// "plat" "wx", "mode", "os". Creates an order waiting for its payment;
// "data" is {"args": the WeChat payment arguments {"appid" (the WeChat id
// of the deployment), "noncestr", "package" "Sign=WXPay", "partnerid",
// "prepayid", "sign", "timestamp" (unix seconds), "product_id" (the
// package id)}, "redirectUri" "", "transaction_id" (the order)}. "sign" is
// WeChat's: the upper-case hex MD5 of the other six arguments as
// "key=value" joined by "&" in key order, then "&key=" and the merchant key
// (the wallet secret: it never leaves the services).
//
// "/1/pay/order/verify": "token", "transaction_id", optional "extra". A
// paid order of the user's is credited its coins and bonus, once; "data" is
// {"status" 1, "transaction_id", "coin_num" (coins credited), "balance"}.
// Verified again, it answers the same with "coin_num" 0.
//
// ret codes:
//   0      success
//   10001  "token" missing, empty or not the user's current token
//   10002  a parameter missing or malformed, or "plat" not "wx"
//   10003  unknown package, or an order that is not the user's
//   10010  the order's payment has not been confirmed
//   65532  no "Appid" header of the client id, or a body that does not
//          decrypt to a JSON object
//   65535  the server failed
//
// The stand-in provider, POST "/stand-in-pay/confirm": what the payment
// page of the desktop app calls when the user confirms, as a provider's
// notification would. Plain JSON both ways, no "Appid": the body is
// {"prepayid", "sign"}, both exactly as the order's "args" gave them (the
// signature serves as the order's secret). The answer is {"ret", "msg",
// "data"} with "data" {"transaction_id", "product_id", "price" (fen),
// "status" "paid"} in the clear; confirming a paid order again answers the
// same. Refusals carry no "data": 10002 a body that is no such object,
// 10003 an unknown prepay id or a signature that is not the order's, 65535
// the server failed.
#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <limits>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "catalogue.h"
#include "context.h"
#include "crypto.h"
#include "http_server.h"
#include "secured_route.h"

namespace services {

namespace {

constexpr const char* kPackage = "Sign=WXPay";
// The stand-in merchant's number at its provider.
constexpr const char* kPartnerId = "1600000001";

std::string Upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

std::optional<std::string> TextParam(const nlohmann::json& params, const char* key) {
    auto it = params.find(key);
    if (it == params.end()) {
        return std::nullopt;
    }
    if (it->is_string()) {
        return it->get<std::string>();
    }
    if (it->is_number_integer()) {
        return std::to_string(it->get<int64_t>());
    }
    return std::nullopt;
}

// A package id written as decimal digits, or as a JSON integer.
std::optional<int64_t> PackageId(const nlohmann::json& params) {
    auto text = TextParam(params, "tid");
    if (!text || text->empty() || text->size() > 9 ||
        !std::all_of(text->begin(), text->end(),
                     [](unsigned char c) { return std::isdigit(c) != 0; })) {
        return std::nullopt;
    }
    return std::stoll(*text);
}

nlohmann::json PackageRecord(const CoinPackage& package) {
    return {{"id", package.id},          {"name", package.name},
            {"desc", package.desc},      {"icon", ""},
            {"coin_num", package.coins}, {"extra_give", package.bonus},
            {"price", package.price},    {"rebate_price", package.price}};
}

SecuredReply PayList(const SecuredCall& call) {
    auto coinType = TextParam(call.params, "coin_type");
    if (!coinType) {
        return SecuredRefuse(secured::kRetBadParam, "bad coin_type");
    }
    nlohmann::json list = nlohmann::json::array();
    if (*coinType == "1") {
        for (const CoinPackage& package : CoinPackages()) {
            list.push_back(PackageRecord(package));
        }
    }
    return SecuredData(list);
}

SecuredReply Order(const SecuredCall& call) {
    auto id = PackageId(call.params);
    if (!id) {
        return SecuredRefuse(secured::kRetBadParam, "bad tid");
    }
    if (TextParam(call.params, "plat") != std::optional<std::string>("wx")) {
        return SecuredRefuse(secured::kRetBadParam, "bad plat");
    }
    const CoinPackage* package = FindCoinPackage(*id);
    if (package == nullptr) {
        return SecuredRefuse(secured::kRetUnknownId, "unknown package");
    }
    // Ordered by key, as WeChat signs them.
    std::map<std::string, std::string> args = {
        {"appid", call.context.settings.wechat_app_id},
        {"noncestr", crypto::RandomHex(16)},
        {"package", kPackage},
        {"partnerid", kPartnerId},
        {"prepayid", "wx" + crypto::RandomHex(16)},
        {"timestamp", std::to_string(call.now)},
    };
    std::string signed_;
    for (const auto& [key, value] : args) {
        signed_ += key + "=" + value + "&";
    }
    signed_ += "key=" + call.context.settings.wallet_secret;
    const std::string sign = Upper(crypto::Md5Hex(signed_));

    PayOrder order;
    order.transactionId = "oru" + crypto::RandomHex(12);
    order.userId = call.user.id;
    order.packageId = package->id;
    order.coins = package->coins + package->bonus;
    order.price = package->price;
    order.prepayId = args["prepayid"];
    order.sign = sign;
    order.created = call.now;
    if (!call.context.store->AddPayOrder(order).ok()) {
        return SecuredRefuse(secured::kRetServiceError, "service error");
    }
    nlohmann::json argsJson(args);
    argsJson["sign"] = sign;
    argsJson["product_id"] = std::to_string(package->id);
    return SecuredData(
        {{"args", argsJson}, {"redirectUri", ""}, {"transaction_id", order.transactionId}});
}

SecuredReply Verify(const SecuredCall& call) {
    auto id = TextParam(call.params, "transaction_id");
    if (!id || id->empty()) {
        return SecuredRefuse(secured::kRetBadParam, "bad transaction_id");
    }
    auto credited = call.context.store->CreditPayOrder(call.user.id, *id, call.now);
    switch (credited.status) {
        case StoreStatus::kOk:
            return SecuredData({{"status", 1},
                                {"transaction_id", *id},
                                {"coin_num", credited.value.credited},
                                {"balance", credited.value.coins}});
        case StoreStatus::kNotFound:
            return SecuredRefuse(secured::kRetUnknownId, "unknown order");
        case StoreStatus::kUnpaid:
            return SecuredRefuse(secured::kRetNotPaid, "order not paid");
        case StoreStatus::kConflict:
            // Verified again (the app retries, or its first answer was
            // lost): the same record, and no coin more. A refusal would show
            // the user a failed recharge that in fact went through.
            return SecuredData({{"status", 1},
                                {"transaction_id", *id},
                                {"coin_num", 0},
                                {"balance", call.user.coins}});
        default:
            return SecuredRefuse(secured::kRetServiceError, "service error");
    }
}

nlohmann::json ConfirmPayment(const ServiceContext& context, const std::string& body) {
    auto request = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
    const bool wellFormed = request.is_object() && request.contains("prepayid") &&
                            request["prepayid"].is_string() && request.contains("sign") &&
                            request["sign"].is_string();
    if (!wellFormed) {
        return {{"ret", secured::kRetBadParam}, {"msg", "body needs prepayid and sign"}};
    }
    auto paid = context.store->ConfirmPayment(request["prepayid"].get<std::string>(),
                                              request["sign"].get<std::string>(), context.Now());
    if (paid.status == StoreStatus::kNotFound) {
        return {{"ret", secured::kRetUnknownId}, {"msg", "unknown order"}};
    }
    if (!paid.ok()) {
        return {{"ret", secured::kRetServiceError}, {"msg", "service error"}};
    }
    return {{"ret", secured::kRetOk},
            {"msg", "success"},
            {"data",
             {{"transaction_id", paid.value.transactionId},
              {"product_id", std::to_string(paid.value.packageId)},
              {"price", paid.value.price},
              {"status", "paid"}}}};
}

}  // namespace

void AddWalletRoutes(HttpRouter& server, const ServiceContext& context) {
    AddSecuredRoute(server, context, Envelope::kWallet, "/2/pay/list", PayList);
    AddSecuredRoute(server, context, Envelope::kWallet, "/1/pay/order", Order);
    AddSecuredRoute(server, context, Envelope::kWallet, "/1/pay/order/verify", Verify);
    server.Post("/stand-in-pay/confirm",
                [&context](const httplib::Request& req, httplib::Response& res) {
                    SendJson(res, ConfirmPayment(context, req.body));
                });
}

}  // namespace services
