/*
 * Holds the fixed price tables of the mall and the wallet and looks entries up in them by id. Each
 * table is built on the first call of its accessor and then stays unchanged, so the pointers the
 * find functions return stay valid while the program runs. Both lookups scan their table from the
 * front, which suits lists this short.
 */
#include "catalogue.h"

#include <algorithm>

namespace services {

namespace {

constexpr int kHairStyle = 1;
constexpr int kBackground = 2;
constexpr int kOutfit = 16;

}  // namespace

const std::vector<ShopProduct>& ShopCatalogue() {
    // Columns follow the field order of ShopProduct: id, name, category, price, comingSoon. Rows
    // marked as coming soon are found by id like the others, so a caller that sells must check
    // that flag itself.
    static const std::vector<ShopProduct> goods = {
        {"suit_white_T_shirt", "白色T恤", kOutfit, 0, false},
        {"suit_doggy", "狗狗睡衣", kOutfit, 0, false},
        {"suit_college", "学院风", kOutfit, 580, false},
        {"suit_casual", "休闲套装", kOutfit, 680, false},
        {"suit_beidaiku", "背带裤", kOutfit, 450, true},
        {"suit_mofaxueyuan", "魔法学院", kOutfit, 500, true},
        {"suit_yundongtaozhuang", "运动套装", kOutfit, 350, true},
        {"suit_shenshi", "绅士", kOutfit, 500, true},
        {"suit_maoshan", "帽衫", kOutfit, 400, true},
        {"hair_style_default", "日常", kHairStyle, 0, false},
        {"hair_style_001", "韩式", kHairStyle, 50, true},
        {"hair_style_002", "阳光", kHairStyle, 50, true},
        {"hair_style_003", "银色", kHairStyle, 50, true},
        {"hair_style_004", "艺术家", kHairStyle, 50, true},
        {"hair_style_005", "嘻哈", kHairStyle, 50, true},
        {"bg_style_default", "几何蓝", kBackground, 0, false},
        {"bg_style_001", "北欧风", kBackground, 220, false},
        {"bg_style_002", "科技蓝", kBackground, 180, false},
        {"bg_style_003", "甜心草莓", kBackground, 220, false},
        {"bg_style_004", "樱花树下", kBackground, 320, false},
        {"bg_style_005", "巴黎夜", kBackground, 180, false},
        {"bg_style_006", "在云端", kBackground, 280, false},
    };
    return goods;
}

const ShopProduct* FindShopProduct(const std::string& id) {
    const auto& goods = ShopCatalogue();
    auto it = std::find_if(goods.begin(), goods.end(),
                           [&id](const ShopProduct& product) { return product.id == id; });
    return it == goods.end() ? nullptr : &*it;
}

const char* ShopCategoryName(int category) {
    switch (category) {
        case kHairStyle:
            return "发型";
        case kBackground:
            return "背景";
        // Outfits (16) land here, and so does an unknown number: 7 is named "套装" too.
        default:
            return "套装";
    }
}

// The texts repeat the figures, so a change must touch both: package 2 costs 3000 fen, which is 30
// yuan, for 300 coins plus 30.
const std::vector<CoinPackage>& CoinPackages() {
    // Ten coins a yuan, and the dearer the package the larger its bonus.
    static const std::vector<CoinPackage> packages = {
        {1, "60金币", "6元购买60金币", 60, 0, 600},
        {2, "300金币", "30元购买300金币，赠30金币", 300, 30, 3000},
        {3, "680金币", "68元购买680金币，赠100金币", 680, 100, 6800},
        {4, "1280金币", "128元购买1280金币，赠260金币", 1280, 260, 12800},
        {5, "3280金币", "328元购买3280金币，赠800金币", 3280, 800, 32800},
        {6, "6480金币", "648元购买6480金币，赠2000金币", 6480, 2000, 64800},
    };
    return packages;
}

// Null when no package has the id. The int64_t parameter is compared at full width, so 4294967297
// does not pass for package 1.
const CoinPackage* FindCoinPackage(int64_t id) {
    const auto& packages = CoinPackages();
    auto it = std::find_if(packages.begin(), packages.end(),
                           [id](const CoinPackage& package) { return package.id == id; });
    return it == packages.end() ? nullptr : &*it;
}

}  // namespace services
