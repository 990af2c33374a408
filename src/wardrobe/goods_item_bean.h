#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "storage/bean.h"

namespace oru {

// The kinds of goods; also the values of `GoodsItemBean::category`.
namespace GoodsType {
inline constexpr int HairStyle = 1;
inline constexpr int Bg = 2;
inline constexpr int ClothesSuit = 16;

inline bool IsKnown(int category) {
    return category == HairStyle || category == Bg || category == ClothesSuit;
}
}  // namespace GoodsType

// One good of the wardrobe. Shaped like a stored record so it can travel
// with the other records, but the catalogue lives in the app, not in the
// database. Fields keep their wire names: `product_id` is the mall's id.
struct GoodsItemBean : Bean {
    using Base = Bean;
    static constexpr std::string_view kClassName = "GoodsItemBean";

    std::string product_id;
    std::string name;
    std::string description;
    int32_t category = 0;
    std::string image;  // "resource://" and the icon's resource path
    int32_t price = 0;  // coins; 0 is free
    int32_t rebate_price = 0;
    int32_t level = 0;
    int32_t exp = 0;
    int32_t weight = 0;
    bool isComingSoon = false;

    const std::string& ProductId() const { return product_id; }
    const std::string& Name() const { return name; }
    const std::string& Description() const { return description; }
    int Category() const { return category; }
    const std::string& Image() const { return image; }
    int Price() const { return price; }
    int Weight() const { return weight; }
    bool IsComingSoon() const { return isComingSoon; }

    static std::vector<BeanField<GoodsItemBean>> OwnFields() {
        return {{"product_id", &GoodsItemBean::product_id},
                {"name", &GoodsItemBean::name},
                {"description", &GoodsItemBean::description},
                {"category", &GoodsItemBean::category},
                {"image", &GoodsItemBean::image},
                {"price", &GoodsItemBean::price},
                {"rebate_price", &GoodsItemBean::rebate_price},
                {"level", &GoodsItemBean::level},
                {"exp", &GoodsItemBean::exp},
                {"weight", &GoodsItemBean::weight},
                {"isComingSoon", &GoodsItemBean::isComingSoon}};
    }
};

enum class OwnStatus { No = 0, Owned = 1 };

// A catalogue entry as the wardrobe screen sees it: the good, whether it is
// the chosen one of its list and whether the user owns it. Lists share
// their entries (shared_ptr), so a choice made through one copy of a list
// is seen through every other.
class WrappedGoods {
  public:
    explicit WrappedGoods(std::shared_ptr<const GoodsItemBean> bean, bool isChecked = false)
        : _bean(std::move(bean)), _isChecked(isChecked) {}
    explicit WrappedGoods(GoodsItemBean bean, bool isChecked = false)
        : WrappedGoods(std::make_shared<const GoodsItemBean>(std::move(bean)), isChecked) {}

    // Null only for a wrapper made without a good; see IsValid.
    const GoodsItemBean* Bean() const { return _bean.get(); }

    bool IsChecked() const { return _isChecked; }
    void SetChecked(bool isChecked) { _isChecked = isChecked; }

    bool IsOwned() const { return static_cast<int>(_ownStatus) > 0; }
    void SetOwned(bool owned) { _ownStatus = owned ? OwnStatus::Owned : OwnStatus::No; }
    OwnStatus Status() const { return _ownStatus; }

    static bool IsValid(const WrappedGoods* goods) {
        return goods != nullptr && goods->_bean != nullptr;
    }
    static bool IsValid(const std::shared_ptr<WrappedGoods>& goods) { return IsValid(goods.get()); }

  private:
    std::shared_ptr<const GoodsItemBean> _bean;
    bool _isChecked = false;
    OwnStatus _ownStatus = OwnStatus::No;
};

using GoodsList = std::vector<std::shared_ptr<WrappedGoods>>;

}  // namespace oru
