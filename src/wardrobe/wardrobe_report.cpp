/*
 * Builds the wardrobe's analytics rows and gives a row either to the hook kept in TheReporter or
 * to the table's own class. A sender first offers its row to Capture and turns to the table class
 * when that returns false, so a row does not go out twice. The list texts and the price sum skip
 * invalid goods in the same way, which keeps ids and prices in step.
 */
#include "wardrobe/wardrobe_report.h"

#include <cstdint>

namespace oru {

namespace {
// Being a function-local static, the hook is built on first use, so it can be set before other
// globals are ready.
WardrobeReport::Reporter& TheReporter() {
    static WardrobeReport::Reporter reporter;
    return reporter;
}
}  // namespace

// An empty function removes the hook, and rows go to the table classes again.
void WardrobeReport::SetReporter(Reporter reporter) {
    TheReporter() = std::move(reporter);
}

bool WardrobeReport::Capture(const std::string& table, const Row& row) {
    if (!TheReporter()) {
        return false;
    }
    TheReporter()(table, row);
    return true;
}

void WardrobeReport::ReportAll(int action, const std::string& goodsId, const std::string& price) {
    // The hook sees the whole int, while the table class gets its low 8 bits, so an action has to
    // lie within 0 to 255.
    if (!Capture(Table, {{"action", action}, {"clothes_id", goodsId}, {"clothes_price", price}})) {
        Rows::ReportAll(static_cast<uint8_t>(action), goodsId, price);
    }
}

void WardrobeReport::ReportWindow(int action, const std::string& goodsId,
                                  const std::string& price) {
    if (!Capture(WindowTable,
                 {{"action", action}, {"clothes_id", goodsId}, {"clothes_price", price}})) {
        WindowRows::ReportAll(static_cast<uint8_t>(action), goodsId, price);
    }
}

// Ids "a" and "b" give "a;b;", with the closing separator kept; an empty list gives an empty text.
std::string WardrobeReport::GoodsIdsText(const GoodsList& goods) {
    std::string text;
    for (const auto& item : goods) {
        if (WrappedGoods::IsValid(item)) {
            text += item->Bean()->product_id + ";";
        }
    }
    return text;
}

std::string WardrobeReport::PricesText(const GoodsList& goods) {
    std::string text;
    for (const auto& item : goods) {
        if (WrappedGoods::IsValid(item)) {
            text += std::to_string(item->Bean()->price) + ";";
        }
    }
    return text;
}

int ShopBuyReport::GetItemType(const WrappedGoods* goods) {
    return Rows::GetItemType(goods);
}

void ShopBuyReport::ReportGoods(int action, const WrappedGoods& goods) {
    // Checked before Bean() is dereferenced; an invalid good sends no row by either route.
    if (!WrappedGoods::IsValid(&goods)) {
        return;
    }
    const GoodsItemBean& bean = *goods.Bean();
    const int type = GetItemType(&goods);
    const int status = goods.IsOwned() ? StatusOwn : StatusNotOwn;
    if (WardrobeReport::Capture(Table, {{"action", action},
                                        {"item_id", bean.product_id},
                                        {"item_type", type},
                                        {"item_status", status},
                                        {"item_price", bean.price}})) {
        return;
    }
    Rows()
        .SetAction(action)
        .SetProductId(bean.product_id)
        .SetItemType(type)
        .SetStatus(status)
        .SetPrice(bean.price)
        .report();
}

void ShopBuyReport::ReportGoodsData(int action, const GoodsList& goods) {
    if (goods.empty()) {
        return;
    }
    Rows row;
    row.SetAction(action).SetGoodsData(goods);
    // Prices 30 and 45 give 75 here, where PricesText would give "30;45;".
    int32_t sum = 0;
    for (const auto& item : goods) {
        if (WrappedGoods::IsValid(item)) {
            sum += item->Bean()->price;
        }
    }
    if (!WardrobeReport::Capture(Table, {{"action", action},
                                         {"item_id", WardrobeReport::GoodsIdsText(goods)},
                                         {"item_type", 0},
                                         {"item_status", 0},
                                         {"item_price", sum}})) {
        row.report();
    }
}

void ClothesGuideFlowReport::Report(int value) {
    if (!WardrobeReport::Capture(Table,
                                 {{"guide_type", GuideTypeChangeClothes}, {"value", value}})) {
        Rows::Report(static_cast<uint8_t>(GuideTypeChangeClothes), static_cast<uint8_t>(value));
    }
}

}  // namespace oru
