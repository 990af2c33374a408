#include "wardrobe/wardrobe_report.h"

#include "platform/klog.h"

namespace oru {

namespace {
WardrobeReport::Reporter& TheReporter() {
    static WardrobeReport::Reporter reporter;
    return reporter;
}
}  // namespace

void WardrobeReport::SetReporter(Reporter reporter) {
    TheReporter() = std::move(reporter);
}

void WardrobeReport::Send(const std::string& table, const Row& row) {
    if (TheReporter()) {
        TheReporter()(table, row);
        return;
    }
    KLog::Debug(KLog::Tag{"Report"}, "{0} {1}", table, row.dump());
}

void WardrobeReport::ReportAll(int action, const std::string& goodsId, const std::string& price) {
    KLog::Debug(KLog::Tag{"Wardrobe"}, "wardrobe report action {0} goods {1} price {2}", action,
                goodsId, price);
    Send(Table, {{"action", action}, {"clothes_id", goodsId}, {"clothes_price", price}});
}

void WardrobeReport::ReportWindow(int action, const std::string& goodsId,
                                  const std::string& price) {
    KLog::Debug(KLog::Tag{"Wardrobe"}, "buy window report action {0} goods {1} price {2}", action,
                goodsId, price);
    Send(WindowTable, {{"action", action}, {"clothes_id", goodsId}, {"clothes_price", price}});
}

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
    if (!WrappedGoods::IsValid(goods)) {
        return 0;
    }
    switch (goods->Bean()->category) {
        case GoodsType::HairStyle:
            return TypeHairStyle;
        case GoodsType::Bg:
            return TypeBackGround;
        case GoodsType::ClothesSuit:
            return TypeClothes;
        default:
            return 0;
    }
}

void ShopBuyReport::ReportGoods(int action, const WrappedGoods& goods) {
    if (!WrappedGoods::IsValid(&goods)) {
        return;
    }
    WardrobeReport::Send(Table, {{"action", action},
                                 {"item_id", goods.Bean()->product_id},
                                 {"item_type", GetItemType(&goods)},
                                 {"item_status", goods.IsOwned() ? StatusOwn : StatusNotOwn},
                                 {"item_price", goods.Bean()->price}});
}

void ShopBuyReport::ReportGoodsData(int action, const GoodsList& goods) {
    if (goods.empty()) {
        return;
    }
    int sum = 0;
    for (const auto& item : goods) {
        if (WrappedGoods::IsValid(item)) {
            sum += item->Bean()->price;
        }
    }
    WardrobeReport::Send(Table, {{"action", action},
                                 {"item_id", WardrobeReport::GoodsIdsText(goods)},
                                 {"item_type", 0},
                                 {"item_status", 0},
                                 {"item_price", sum}});
}

void ClothesGuideFlowReport::Report(int value) {
    WardrobeReport::Send(Table, {{"guide_type", GuideTypeChangeClothes}, {"value", value}});
}

}  // namespace oru
