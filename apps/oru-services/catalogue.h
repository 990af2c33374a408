#pragma once

#include <cstdint>
#include <string>
#include <vector>

// What the mall sells for coins and what the wallet sells for money. The
// goods are the wardrobe's own catalogue, with the same ids and prices the
// app shows: the mall charges by this table, never by what a client says.
namespace services {

struct ShopProduct {
    std::string id;
    std::string name;
    int category = 0;   // 1 hair style, 2 background, 16 outfit
    int64_t price = 0;  // coins; 0 is free
    // Shown by the app as coming soon; not on sale until then.
    bool comingSoon = false;
};

const std::vector<ShopProduct>& ShopCatalogue();
// Null for an id the mall does not sell.
const ShopProduct* FindShopProduct(const std::string& id);
// "套装", "发型" or "背景".
const char* ShopCategoryName(int category);

struct CoinPackage {
    int id = 0;
    std::string name;
    std::string desc;
    int64_t coins = 0;
    int64_t bonus = 0;  // coins given on top
    int64_t price = 0;  // fen
};

// The packages of coin type 1, in the order the charge dialog lists them.
const std::vector<CoinPackage>& CoinPackages();
const CoinPackage* FindCoinPackage(int64_t id);

}  // namespace services
