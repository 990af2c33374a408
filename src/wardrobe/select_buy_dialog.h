#pragma once

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/core/page.h"
#include "engine/object.h"
#include "engine/ui.h"
#include "engine/widgets.h"
#include "wardrobe/goods_item_bean.h"

namespace oru {

// One good in the buy dialog: price, name, icon and a check toggle that
// starts ticked. Layout paths: "PriceRow/PriceText", "TitleText", "GoodsImage",
// "CheckToggle".
class SelectGoodsItem : public engine::Component {
  public:
    static constexpr const char* PREFAB_PATH = "Prefabs/Wardrobe/SelectGoodsItem";
    using OnCheckChanged = std::function<void(bool checked)>;

    std::string_view Kind() const override { return "SelectGoodsItem"; }

    void Init(const GoodsItemBean& bean, OnCheckChanged onCheckChanged);
    const GoodsItemBean& Bean() const { return _bean; }
    bool IsChecked() const;
    engine::Toggle* CheckToggle() const { return _checkToggle.get(); }

  private:
    GoodsItemBean _bean;
    OnCheckChanged _onCheckChanged;
    engine::Ref<engine::Text> _priceText;
    engine::Ref<engine::Text> _titleText;
    engine::Ref<engine::Image> _goodsImage;
    engine::Ref<engine::Toggle> _checkToggle;
};

// The page "UiSelectBuyDialog": the goods about to be bought, each of which
// the user may untick. Page parameters: "goodsBeanData" (the goods),
// "dialogPositiveClick" and "dialogNegativeClick" (keys of the callbacks,
// see ShowDialog). Layout paths: "Background", "Panel/BuyButton",
// "Panel/CancelButton", "Panel/ItemLayout".
class SelectBuyDialog : public BasePageScript {
  public:
    static constexpr const char* PAGE_NAME = "UiSelectBuyDialog";
    static constexpr const char* GOODS_BEAN_DATA = "goodsBeanData";
    static constexpr const char* POSITIVE_CLICK = "dialogPositiveClick";
    static constexpr const char* NEGATIVE_CLICK = "dialogNegativeClick";
    static constexpr const char* NO_NETWORK = "网络不可用";
    static constexpr float DISABLED_ALPHA = 0.5f;

    using PositiveClick = std::function<void(const std::vector<GoodsItemBean>& goods)>;
    using NegativeClick = std::function<void()>;

    std::string_view Kind() const override { return "SelectBuyDialog"; }
    void OnCreate() override;
    void OnDestroy() override;

    // Opens the dialog over `goods`; nothing for an empty list.
    static SelectBuyDialog* ShowDialog(const std::vector<GoodsItemBean>& goods,
                                       PositiveClick positive, NegativeClick negative);
    // Whether the device is online; unset counts as online.
    static void SetNetworkReachable(std::function<bool()> reachable);

    // The goods as page parameters carry them, and back.
    static nlohmann::json ToParam(const std::vector<GoodsItemBean>& goods);
    static std::vector<GoodsItemBean> FromParam(const nlohmann::json& goods);

    void OnClickBuy();
    void OnClickCancel();

    const std::vector<GoodsItemBean>& SelectedGoods() const { return _selectGoodsList; }
    const std::vector<engine::Ref<SelectGoodsItem>>& Items() const { return _items; }
    engine::GameObject* BuyButton() const { return _buyButton.get(); }

  private:
    void OnItemCheckChanged();
    void ShowBuyButtonState();

    engine::Ref<engine::GameObject> _background;
    engine::Ref<engine::GameObject> _buyButton;
    engine::Ref<engine::GameObject> _cancelButton;
    engine::Ref<engine::GameObject> _itemLayout;
    std::vector<GoodsItemBean> _selectGoodsList;
    std::vector<engine::Ref<SelectGoodsItem>> _items;
    PositiveClick _positive;
    NegativeClick _negative;
    bool _answered = false;
};

}  // namespace oru
