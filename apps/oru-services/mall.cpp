// The mall: POST "/1/multibuy" and "/1/product/list" in the mall's envelope
// (secured_route.h). The goods and their prices are the services' own
// catalogue (catalogue.cpp); what a user owns is what the app server's
// "/1/api/user_product" lists.
//
// "/1/multibuy": "token", "product_list" (a JSON array of product id texts;
// a text holding such an array is taken as well), "pay_type" 1 (coins). The
// listed goods are bought in one transaction: every one is owned and the
// coins taken, or nothing changes. Goods owned before are not charged again
// (an id listed twice counts once). The answer "data" is {"list": one line
// per distinct id {"product_id", "amount" (coins taken), "code" (0 bought, 1
// owned before), "message"}, "balance": the coins left}.
//
// "/1/product/list": "token"; "data" is {"list": the catalogue as product
// records}, with "status" 1 for goods on sale and 0 for those coming soon.
//
// ret codes:
//   0      success
//   2      the coins do not cover the goods not owned yet
//   10001  "token" missing, empty or not the user's current token
//   10002  "product_list" missing, empty, longer than 64 or not of texts,
//          or "pay_type" not 1
//   10003  a listed product the mall does not sell
//   10009  a listed product is coming soon, not on sale yet
//   65532  no "Appid" header of the client id, or a body that does not
//          decrypt to a JSON object
//   65535  the server failed
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "catalogue.h"
#include "context.h"
#include "secured_route.h"

namespace services {

namespace {

constexpr size_t kMaxListed = 64;
constexpr int kPayTypeCoins = 1;
constexpr int kLineBought = 0;
constexpr int kLineOwnedBefore = 1;

std::optional<std::vector<std::string>> ProductList(const nlohmann::json& params) {
    auto it = params.find("product_list");
    if (it == params.end()) {
        return std::nullopt;
    }
    nlohmann::json list = *it;
    if (list.is_string()) {
        list = nlohmann::json::parse(list.get<std::string>(), nullptr, /*allow_exceptions=*/false);
    }
    if (!list.is_array() || list.empty() || list.size() > kMaxListed) {
        return std::nullopt;
    }
    std::vector<std::string> ids;
    for (const auto& id : list) {
        if (!id.is_string() || id.get<std::string>().empty()) {
            return std::nullopt;
        }
        ids.push_back(id.get<std::string>());
    }
    return ids;
}

bool PaysWithCoins(const nlohmann::json& params) {
    auto it = params.find("pay_type");
    if (it == params.end()) {
        return false;
    }
    if (it->is_number_integer()) {
        return it->get<int64_t>() == kPayTypeCoins;
    }
    return it->is_string() && it->get<std::string>() == std::to_string(kPayTypeCoins);
}

SecuredReply MultiBuy(const SecuredCall& call) {
    auto ids = ProductList(call.params);
    if (!ids) {
        return SecuredRefuse(secured::kRetBadParam, "bad product_list");
    }
    if (!PaysWithCoins(call.params)) {
        return SecuredRefuse(secured::kRetBadParam, "bad pay_type");
    }
    std::vector<PricedGoods> goods;
    for (const std::string& id : *ids) {
        const ShopProduct* product = FindShopProduct(id);
        if (product == nullptr) {
            return SecuredRefuse(secured::kRetUnknownId, "unknown product");
        }
        if (product->comingSoon) {
            return SecuredRefuse(secured::kRetNotOnSale, "product not on sale yet");
        }
        goods.push_back({product->id, product->price});
    }
    auto bought = call.context.store->Buy(call.user.id, goods);
    if (bought.status == StoreStatus::kNotEnough) {
        return SecuredRefuse(secured::kRetNotEnoughCoins, "coins not enough");
    }
    if (!bought.ok()) {
        return SecuredRefuse(secured::kRetServiceError, "service error");
    }
    nlohmann::json lines = nlohmann::json::array();
    for (const PurchaseLine& line : bought.value.lines) {
        lines.push_back({{"product_id", line.id},
                         {"amount", line.charged},
                         {"code", line.ownedBefore ? kLineOwnedBefore : kLineBought},
                         {"message", line.ownedBefore ? "owned before" : "bought"}});
    }
    return SecuredData({{"list", lines}, {"balance", bought.value.coins}});
}

SecuredReply ProductListRoute(const SecuredCall&) {
    nlohmann::json list = nlohmann::json::array();
    for (const ShopProduct& product : ShopCatalogue()) {
        list.push_back({{"product_id", product.id},
                        {"product_name", product.name},
                        {"product_desc", ""},
                        {"product_images", ""},
                        {"product_thumbnail", ""},
                        {"category_name", ShopCategoryName(product.category)},
                        {"product_extra", ""},
                        {"category_id", std::to_string(product.category)},
                        // 0: owned for good once bought.
                        {"product_duration", 0},
                        {"status", product.comingSoon ? 0 : 1},
                        {"pay_type", kPayTypeCoins},
                        {"price", product.price}});
    }
    return SecuredData({{"list", list}});
}

}  // namespace

void AddMallRoutes(HttpRouter& server, const ServiceContext& context) {
    AddSecuredRoute(server, context, Envelope::kMall, "/1/multibuy", MultiBuy);
    AddSecuredRoute(server, context, Envelope::kMall, "/1/product/list", ProductListRoute);
}

}  // namespace services
