#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "wardrobe/goods_item_bean.h"

namespace oru {

// The goods the wardrobe sells, fixed in the app; the mall service knows
// the same ids and prices.
class GoodsCatalogue {
  public:
    // Where every icon of the catalogue lives.
    static constexpr std::string_view kIconRoot = "resource://Drawable/Wardrobe/";

    // Each list in the order the wardrobe shows it; the first entry is the
    // free default, which every user owns.
    static std::vector<GoodsItemBean> ClothesSuits();
    static std::vector<GoodsItemBean> HairStyles();
    static std::vector<GoodsItemBean> Bgs();
    static std::vector<GoodsItemBean> ListOf(int category);

    // The value of Oru's outfit parameter an outfit sets; -1 (leave the
    // outfit alone) for ids the rig has no outfit for. Two outfits of
    // earlier releases keep their values though they are no longer sold.
    static int SkinValueOf(std::string_view productId);

    // The full-screen picture of a background ("resource://..."); the
    // default background's for any other id.
    static std::string BgPictureOf(const std::string& productId);
};

}  // namespace oru
