/*
 * Holds the goods on sale as constant tables and turns them into bean lists on request. ListOf
 * picks the function for a category, and the three list functions go through Build, which copies
 * one table row into one bean. Two lookups by product id stand beside the lists: an outfit's skin
 * value comes from a table here, a background's picture from BgHelper. Nothing is cached, so a
 * caller gets fresh beans that it may change.
 */
#include "wardrobe/goods_catalogue.h"

#include <utility>

#include "app/main_scene_utils.h"
#include "models/model_skins.h"

namespace oru {

namespace {

struct Entry {
    const char* id;
    const char* name;
    const char* icon;
    int price;
    bool comingSoon;
};

// The free default must stay in the first row: GoodsModel marks the front of the list as owned and
// chooses it when no stored choice matches.
constexpr Entry kSuits[] = {
    {"suit_white_T_shirt", "白色T恤", "wardrobe_clothes_suit_1", 0, false},
    {"suit_doggy", "狗狗睡衣", "wardrobe_clothes_suit_2", 0, false},
    {"suit_college", "学院风", "wardrobe_clothes_suit_4", 580, false},
    {"suit_casual", "休闲套装", "wardrobe_clothes_suit_6", 680, false},
    {"suit_beidaiku", "背带裤", "wardrobe_clothes_suit_7", 450, true},
    {"suit_mofaxueyuan", "魔法学院", "wardrobe_clothes_suit_8", 500, true},
    {"suit_yundongtaozhuang", "运动套装", "wardrobe_clothes_suit_9", 350, true},
    {"suit_shenshi", "绅士", "wardrobe_clothes_suit_10", 500, true},
    {"suit_maoshan", "帽衫", "wardrobe_clothes_suit_11", 400, true},
};

constexpr Entry kHairStyles[] = {
    {"hair_style_default", "日常", "hair_style_default", 0, false},
    {"hair_style_001", "韩式", "hair_style_001", 50, true},
    {"hair_style_002", "阳光", "hair_style_002", 50, true},
    {"hair_style_003", "银色", "hair_style_003", 50, true},
    {"hair_style_004", "艺术家", "hair_style_004", 50, true},
    {"hair_style_005", "嘻哈", "hair_style_005", 50, true},
};

constexpr Entry kBgs[] = {
    {"bg_style_default", "几何蓝", "wardrobe_bg_default", 0, false},
    {"bg_style_001", "北欧风", "bg_icon_001", 220, false},
    {"bg_style_002", "科技蓝", "bg_icon_002", 180, false},
    {"bg_style_003", "甜心草莓", "bg_icon_003", 220, false},
    {"bg_style_004", "樱花树下", "bg_icon_004", 320, false},
    {"bg_style_005", "巴黎夜", "bg_icon_005", 180, false},
    {"bg_style_006", "在云端", "bg_icon_006", 280, false},
};

// The ids differ from those of kSuits: suit_baron and suit_summer have a value but no row there,
// while the suits marked as coming soon have a row there but no value here.
constexpr std::pair<const char*, int> kSkinValues[] = {
    {"suit_white_T_shirt", ModelSkinConstants::Normal}, {"suit_doggy", ModelSkinConstants::Yellow},
    {"suit_college", ModelSkinConstants::CollegeStyle}, {"suit_casual", ModelSkinConstants::Jack},
    {"suit_baron", ModelSkinConstants::Noble},          {"suit_summer", ModelSkinConstants::None},
};

// N is deduced from the table, so a new row needs no count elsewhere. Fields without a column,
// such as rebate_price and level, keep the bean's defaults.
template <size_t N>
std::vector<GoodsItemBean> Build(const Entry (&entries)[N], int category) {
    std::vector<GoodsItemBean> goods;
    goods.reserve(N);
    for (const Entry& entry : entries) {
        GoodsItemBean bean;
        bean.product_id = entry.id;
        bean.name = entry.name;
        bean.category = category;
        bean.image = std::string(GoodsCatalogue::kIconRoot) + entry.icon;
        bean.price = entry.price;
        bean.isComingSoon = entry.comingSoon;
        goods.push_back(std::move(bean));
    }
    return goods;
}

}  // namespace

std::vector<GoodsItemBean> GoodsCatalogue::ClothesSuits() {
    return Build(kSuits, GoodsType::ClothesSuit);
}

std::vector<GoodsItemBean> GoodsCatalogue::HairStyles() {
    std::vector<GoodsItemBean> goods = Build(kHairStyles, GoodsType::HairStyle);
    // front() needs a non-empty list, which kHairStyles ensures. The other styles keep weight 0.
    goods.front().weight = 1;
    return goods;
}

std::vector<GoodsItemBean> GoodsCatalogue::Bgs() {
    return Build(kBgs, GoodsType::Bg);
}

std::vector<GoodsItemBean> GoodsCatalogue::ListOf(int category) {
    switch (category) {
        case GoodsType::ClothesSuit:
            return ClothesSuits();
        case GoodsType::HairStyle:
            return HairStyles();
        case GoodsType::Bg:
            return Bgs();
        default:
            return {};
    }
}

// Compares the text, not the pointers: "suit_doggy" gives Yellow, while "suit_shenshi" matches no
// row and ends at None.
int GoodsCatalogue::SkinValueOf(std::string_view productId) {
    for (const auto& [id, value] : kSkinValues) {
        if (productId == id) {
            return value;
        }
    }
    return ModelSkinConstants::None;
}

// The main scene draws the same pictures and sits below the wardrobe, so
// its helper holds the one table of them.
std::string GoodsCatalogue::BgPictureOf(const std::string& productId) {
    return BgHelper::GetBgUriFromId(productId);
}

}  // namespace oru
