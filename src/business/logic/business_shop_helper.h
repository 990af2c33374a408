#pragma once

#include <concepts>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "business/model/shop_beans.h"

namespace oru {

// What a purchase reports: whether the mall answered with an outcome it
// knows (bought, or refused for lack of coins) and whether it bought.
using ShopOutcome = std::function<void(bool requestSucceeded, bool bought)>;

class IBusinessShop {
  public:
    virtual ~IBusinessShop() = default;
    // Buys the products in one request; nothing is sent, and `action` not
    // called, for an empty list.
    virtual void StartShopPay(const std::vector<std::string>& productIds, ShopOutcome action) = 0;
};

// The goods the wardrobe sells name their mall product by `ProductId()` or
// `product_id`; the mall side needs nothing else of them.
template <typename Goods>
std::string ShopProductIdOf(const Goods& goods) {
    if constexpr (requires {
                      { goods.ProductId() } -> std::convertible_to<std::string>;
                  }) {
        return goods.ProductId();
    } else {
        return goods.product_id;
    }
}

// The mall purchase: bought (true, true), refused for lack of coins (true,
// false), failed (false, false).
class BusinessShopHelper : public IBusinessShop {
  public:
    static constexpr int SHOP_RESULT_SUCCESS = 0;
    static constexpr int SHOP_RESULT_NOT_ENGOUGH = 2;

    static BusinessShopHelper& Get();

    void StartShopPay(const std::vector<std::string>& productIds, ShopOutcome action) override;

    // The same for the wardrobe's goods; `action` gets the list back.
    template <typename Goods>
    void StartShopPay(const std::optional<std::vector<Goods>>& selectGoodsItemBeans,
                      std::function<void(bool, bool, std::vector<Goods>)> action) {
        if (!selectGoodsItemBeans || selectGoodsItemBeans->empty()) {
            StartShopPay(std::vector<std::string>{}, nullptr);
            return;
        }
        std::vector<std::string> ids;
        ids.reserve(selectGoodsItemBeans->size());
        for (const Goods& goods : *selectGoodsItemBeans) {
            ids.push_back(ShopProductIdOf(goods));
        }
        StartShopPay(ids, [list = *selectGoodsItemBeans, action = std::move(action)](
                              bool requestSucceeded, bool bought) {
            if (action) {
                action(requestSucceeded, bought, list);
            }
        });
    }
};

// Secondary-line props values in the preferences. The app keeps them but
// never calls these.
class SecondaryLinePropsManage {
  public:
    static bool savePropsBean(const std::optional<SecondaryLinePropsBean>& bean);
    static std::optional<SecondaryLinePropsBean> getPropsBean();
    static bool savePropsCount(int count);
    static int getPropsCount();
    static bool saveDiamondBuyTipCount(int count);
    static int getDiamondBuyTipCount();
};

}  // namespace oru
