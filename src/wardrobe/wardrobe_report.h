#pragma once

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "wardrobe/goods_item_bean.h"

namespace oru {

// The wardrobe's analytics rows. Each row keeps its fields in the table's
// order, which the row text follows.
struct WardrobeReport {
    using Row = nlohmann::ordered_json;
    // Where the rows go; by default the log.
    using Reporter = std::function<void(const std::string& table, const Row& row)>;
    static void SetReporter(Reporter reporter);
    static void Send(const std::string& table, const Row& row);

    // "vela_cn_wardrobe": the screen.
    static constexpr const char* Table = "vela_cn_wardrobe";
    static constexpr int action_show = 1;
    static constexpr int action_back = 2;
    static constexpr int action_save = 3;
    static constexpr int action_click_tab_clothes = 4;
    static constexpr int action_click_tab_hair_style = 5;
    static constexpr int action_click_tab_bg = 6;
    static constexpr int action_click_recharge = 7;
    static constexpr int action_save_success = 8;  // kept for the table; never sent
    // The goods and price texts of a row about no goods.
    static constexpr const char* NO_PRICE = "-1";
    static void ReportAll(int action, const std::string& goodsId, const std::string& price);

    // "vela_cn_wardrobe_window": the buy dialog.
    static constexpr const char* WindowTable = "vela_cn_wardrobe_window";
    static constexpr int window_show = 1;
    static constexpr int window_click_buy = 2;
    static constexpr int window_click_cancel = 3;
    static constexpr int window_buy_success = 4;
    static constexpr int window_buy_failure = 5;
    static void ReportWindow(int action, const std::string& goodsId, const std::string& price);

    // Each product id followed by ";", and each price in decimal followed
    // by ";", over the goods in their order.
    static std::string GoodsIdsText(const GoodsList& goods);
    static std::string PricesText(const GoodsList& goods);
};

// "vela_shop_buy": what happened to the goods, one row per event.
struct ShopBuyReport {
    static constexpr const char* Table = "vela_shop_buy";
    static constexpr int ActionPreView = 1;
    static constexpr int ActionClickSave = 2;
    static constexpr int ActionClickBuy = 3;
    static constexpr int ActionBuyCancel = 4;
    static constexpr int ActionBuySuccess = 101;
    static constexpr int ActionBuyCoinNotEnough = 102;
    static constexpr int ActionBuyFailure = 103;
    static constexpr int TypeClothes = 1;
    static constexpr int TypeHairStyle = 2;
    static constexpr int TypeBackGround = 3;
    static constexpr int StatusNotOwn = 1;
    static constexpr int StatusOwn = 2;

    // 1 outfit, 2 hair style, 3 background; 0 for anything else.
    static int GetItemType(const WrappedGoods* goods);
    // One good: its id, kind, whether it is owned and its price.
    static void ReportGoods(int action, const WrappedGoods& goods);
    // Several goods: the ids each followed by ";", kind and status 0, the
    // prices summed. Nothing for an empty list.
    static void ReportGoodsData(int action, const GoodsList& goods);
};

// The wardrobe's part of "vela_guide_flow".
struct ClothesGuideFlowReport {
    static constexpr const char* Table = "vela_guide_flow";
    static constexpr int GuideTypeChangeClothes = 3;
    static constexpr int ValueShow = 1;
    static constexpr int ValueSuccessful = 2;
    static constexpr int ValueFailed = 3;
    static void Report(int value);
};

}  // namespace oru
