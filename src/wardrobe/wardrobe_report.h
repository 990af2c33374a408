#pragma once

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "analytics/tables.h"
#include "wardrobe/goods_item_bean.h"

namespace oru {

// The wardrobe's analytics rows. They go out through the tables' classes;
// a test hook, when set, takes them instead, each row keeping its fields in
// the table's order.
struct WardrobeReport {
    using Row = nlohmann::ordered_json;
    using Reporter = std::function<void(const std::string& table, const Row& row)>;
    static void SetReporter(Reporter reporter);
    // Hands the row to the hook; false when there is none.
    static bool Capture(const std::string& table, const Row& row);

    // "vela_cn_wardrobe": the screen.
    using Rows = wardrobe::report::vela_cn_wardrobe;
    static constexpr const char* Table = Rows::TABLE_NAME;
    static constexpr int action_show = Rows::action_show;
    static constexpr int action_back = Rows::action_back;
    static constexpr int action_save = Rows::action_save;
    static constexpr int action_click_tab_clothes = Rows::action_click_tab_clothes;
    static constexpr int action_click_tab_hair_style = Rows::action_click_tab_hair_style;
    static constexpr int action_click_tab_bg = Rows::action_click_tab_bg;
    static constexpr int action_click_recharge = Rows::action_click_recharge;
    static constexpr int action_save_success = Rows::action_save_success;  // never sent
    // The goods and price texts of a row about no goods.
    static constexpr const char* NO_PRICE = "-1";
    static void ReportAll(int action, const std::string& goodsId, const std::string& price);

    // "vela_cn_wardrobe_window": the buy dialog.
    using WindowRows = wardrobe::report::vela_cn_wardrobe_window;
    static constexpr const char* WindowTable = WindowRows::TABLE_NAME;
    static constexpr int window_show = WindowRows::action_show;
    static constexpr int window_click_buy = WindowRows::action_click_buy;
    static constexpr int window_click_cancel = WindowRows::action_click_cancel;
    static constexpr int window_buy_success = WindowRows::action_buy_success;
    static constexpr int window_buy_failure = WindowRows::action_buy_failure;
    static void ReportWindow(int action, const std::string& goodsId, const std::string& price);

    // Each product id followed by ";", and each price in decimal followed
    // by ";", over the goods in their order.
    static std::string GoodsIdsText(const GoodsList& goods);
    static std::string PricesText(const GoodsList& goods);
};

// "vela_shop_buy": what happened to the goods, one row per event.
struct ShopBuyReport {
    using Rows = business::report::vela_shop_buy;
    static constexpr const char* Table = Rows::TABLE_NAME;
    static constexpr int ActionPreView = Rows::ActionPreView;
    static constexpr int ActionClickSave = Rows::ActionClickSave;
    static constexpr int ActionClickBuy = Rows::ActionClickBuy;
    static constexpr int ActionBuyCancel = Rows::ActionBuyCancel;
    static constexpr int ActionBuySuccess = Rows::ActionBuySuccess;
    static constexpr int ActionBuyCoinNotEnough = Rows::ActionBuyCoinNotEnough;
    static constexpr int ActionBuyFailure = Rows::ActionBuyFailure;
    static constexpr int TypeClothes = Rows::TypeClothes;
    static constexpr int TypeHairStyle = Rows::TypeHairStyle;
    static constexpr int TypeBackGround = Rows::TypeBackGround;
    static constexpr int StatusNotOwn = Rows::StatusNotOwn;
    static constexpr int StatusOwn = Rows::StatusOwn;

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
    using Rows = vela_guide_flow;
    static constexpr const char* Table = Rows::TABLE_NAME;
    static constexpr int GuideTypeChangeClothes = Rows::GuideTypeChangeClothes;
    static constexpr int ValueShow = Rows::ValueShow;
    static constexpr int ValueSuccessful = Rows::ValueSuccessful;
    static constexpr int ValueFailed = Rows::ValueFailed;
    static void Report(int value);
};

}  // namespace oru
