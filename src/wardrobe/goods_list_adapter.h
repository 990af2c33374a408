#pragma once

#include <functional>
#include <string>
#include <vector>

#include "engine/object.h"
#include "engine/ui.h"
#include "wardrobe/goods_item_bean.h"

namespace oru {

// Shows a "resource://" picture in an image once it is read; other
// addresses and missing pictures leave the image as it is.
void ShowGoodsPicture(engine::Image* image, const std::string& uri);

// The wardrobe's grid: one "Prefabs/Wardrobe/GoodsItem" cell per good,
// under its own object (the scroll view's content). A cell's children are
// "IconPanel" (holding "GoodsImage", "CostPanel" with "PriceText",
// "CheckedFlagImage" and "Comingsoon"), "TitleText" and "LevelLimitPanel";
// its own button is the tap.
class GoodsListAdapter : public engine::Component {
  public:
    static constexpr const char* ITEM_PREFAB = "Prefabs/Wardrobe/GoodsItem";
    using OnItemClick = std::function<void(int index, std::shared_ptr<WrappedGoods> goods)>;

    std::string_view Kind() const override { return "GoodsListAdapter"; }
    void Start() override;

    // Keeps a copy of the list (the entries stay shared with the model).
    void SetData(const GoodsList& goods) { _goods = goods; }
    const GoodsList& Data() const { return _goods; }
    void SetOnItemClick(OnItemClick callback) { _itemClick = std::move(callback); }

    // Hides the cells beyond the list, makes the missing ones and binds
    // each shown cell to its good.
    void NotifyDataChanged();

    // The cell of good `index`, or null.
    engine::GameObject* Cell(size_t index) const;
    size_t CellCount() const { return _cells.size(); }

  private:
    void Bind(engine::GameObject& cell, int index);

    GoodsList _goods;
    OnItemClick _itemClick;
    std::vector<engine::Ref<engine::GameObject>> _cells;
};

}  // namespace oru
