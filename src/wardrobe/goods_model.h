#pragma once

#include <string>
#include <utility>
#include <vector>

#include "wardrobe/goods_item_bean.h"

namespace oru {

// The wardrobe's three lists with what is chosen and owned, and the three
// preference keys behind them ("owned_goods_ids", "preference_clothes_id",
// "preference_bg_id"). One model per wardrobe screen: its lists are built
// once and then handed out again, so the screen's choices stay until it
// closes; only the Save* calls write anything.
class GoodsModel {
  public:
    // Outfits, hair styles, backgrounds, in this order.
    void InitAllData();

    GoodsList GetClothesSuitList(bool useCache);
    GoodsList GetHairStyleList(bool useCache);
    GoodsList GetBgList(bool useCache);

    // The first chosen entry of each cached list, in the order the lists
    // were first built.
    GoodsList GetAllCheckedItem() const;

    // The stored choice of a background (2) or an outfit (16); empty for
    // anything else. No hair style is stored.
    static std::string GetPreferenceOfGoods(int categoryId);
    static void SavePreferenceOfGoods(int categoryId, const std::string& goodsId);

    // Appends the id to the owned goods; false, and nothing written, for a
    // blank id, an unknown category or a good already owned.
    static bool SaveOwnedGoods(int categoryId, const std::string& goodsId);

    // Fresh lists from the catalogue: nothing chosen, nothing owned.
    static GoodsList GenClothesGoods();
    static GoodsList GenBgList();
    static GoodsList GenHairStyleList();

  private:
    GoodsList BuildMarked(int category, GoodsList list, const std::string& storedChoice);
    const GoodsList* Cached(int category) const;
    void Store(int category, const GoodsList& list);

    // Kept in the order the categories were first stored.
    std::vector<std::pair<int, GoodsList>> _allGroupedGoods;
};

}  // namespace oru
