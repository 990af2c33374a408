/*
 * Fills the wardrobe grid from a list of shared goods and reports taps on its cells. SetData only
 * stores the list; NotifyDataChanged, which Start also calls, brings the cells in line with it and
 * has Bind fill each shown one. Cells are kept and reused between lists, so Bind has to reset
 * whatever an earlier good left behind. Pictures arrive later through a callback, which
 * ShowGoodsPicture guards with a Ref to the image.
 */
#include "wardrobe/goods_list_adapter.h"

#include "app/core/resources_mgr.h"
#include "engine/templates.h"
#include "platform/klog.h"

namespace oru {

namespace {
constexpr KLog::Tag kTag{"GoodsListAdapter"};

void SetActive(engine::GameObject* object, bool active) {
    if (object != nullptr) {
        object->SetActive(active);
    }
}
}  // namespace

void ShowGoodsPicture(engine::Image* image, const std::string& uri) {
    if (image == nullptr) {
        return;
    }
    engine::Ref<engine::Image> target(image);
    // The sprite is set by the path without its scheme, while the loader gets the full address.
    const std::string path = uri.starts_with(ImageLoader::Scheme)
                                 ? uri.substr(ImageLoader::Scheme.size())
                                 : std::string();
    ImageLoader::LoadImage<engine::Picture>(
        uri, [target, path](std::shared_ptr<const engine::Picture> picture) {
            // The image is tested again here because it may have gone while the picture was
            // loading.
            if (picture && target) {
                target->sprite = path;
            }
        });
}

void GoodsListAdapter::Start() {
    NotifyDataChanged();
}

engine::GameObject* GoodsListAdapter::Cell(size_t index) const {
    return index < _cells.size() ? _cells[index].get() : nullptr;
}

void GoodsListAdapter::NotifyDataChanged() {
    // Dead cells go first, since the loops below use the remaining ones without a test.
    std::erase_if(_cells, [](const auto& cell) { return !cell; });
    const size_t n = _goods.size();
    // Surplus cells are hidden, not destroyed: going from 9 goods to 6 hides cells 6 to 8, and a
    // later list of 7 shows cell 6 again.
    for (size_t i = n; i < _cells.size(); ++i) {
        _cells[i]->SetActive(false);
    }
    while (_cells.size() < n) {
        auto made = engine::InstantiateResource(ITEM_PREFAB, &gameObject());
        if (!made) {
            KLog::Error(kTag, "no grid cell could be made: {0}", made.error().message);
            return;
        }
        made.value()->SetName("GoodsItem" + std::to_string(_cells.size()));
        _cells.emplace_back(made.value());
    }
    for (size_t i = 0; i < n; ++i) {
        _cells[i]->SetActive(true);
        Bind(*_cells[i], static_cast<int>(i));
    }
}

void GoodsListAdapter::Bind(engine::GameObject& cell, int index) {
    const std::shared_ptr<WrappedGoods> goods = _goods[static_cast<size_t>(index)];
    if (!WrappedGoods::IsValid(goods)) {
        return;
    }
    const GoodsItemBean& bean = *goods->Bean();
    if (auto* title = cell.Find("TitleText")) {
        if (auto* text = title->GetComponent<engine::Text>()) {
            text->text = bean.name;
        }
    }
    if (auto* image = cell.Find("IconPanel/GoodsImage")) {
        ShowGoodsPicture(image->GetComponent<engine::Image>(), bean.image);
    }
    engine::GameObject* costPanel = cell.Find("IconPanel/CostPanel");
    engine::GameObject* comingSoon = cell.Find("IconPanel/Comingsoon");
    engine::GameObject* checkedFlag = cell.Find("IconPanel/CheckedFlagImage");
    SetActive(cell.Find("LevelLimitPanel"), false);
    SetActive(costPanel, false);
    SetActive(comingSoon, false);
    // A good that is coming soon shows neither tick nor price, even if it is the chosen one.
    // Otherwise the price appears only when it is above 0 and the good is not yet owned.
    if (bean.isComingSoon) {
        SetActive(comingSoon, true);
        SetActive(checkedFlag, false);
    } else {
        SetActive(checkedFlag, goods->IsChecked());
        if (bean.price > 0 && !goods->IsOwned()) {
            SetActive(costPanel, true);
            if (auto* price = cell.Find("IconPanel/CostPanel/PriceText")) {
                if (auto* text = price->GetComponent<engine::Text>()) {
                    text->text = std::to_string(bean.price);
                }
            }
        }
    }
    if (auto* button = cell.GetComponent<engine::Button>()) {
        // A reused cell still has the listener of its last binding; without this, one tap would
        // also report the earlier good.
        button->RemoveAllListeners();
        engine::Ref<GoodsListAdapter> self(this);
        button->AddListener([self, index, goods] {
            if (self && self->_itemClick) {
                self->_itemClick(index, goods);
            }
        });
    }
}

}  // namespace oru
