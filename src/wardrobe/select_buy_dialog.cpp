/*
 * Asks the user which of several goods to buy and answers through one of two callbacks. ShowDialog
 * packs the goods as JSON page parameters and parks the callbacks in a static table; OnCreate
 * takes both back, makes one ticked item per good and starts with everything selected. Each toggle
 * rebuilds the selection and updates the buy button. Buy or cancel sets _answered, closes the page
 * and then calls its callback, so at most one answer is given.
 */
#include "wardrobe/select_buy_dialog.h"

#include <map>

#include "app/core/toast.h"
#include "engine/templates.h"
#include "platform/klog.h"
#include "wardrobe/goods_list_adapter.h"

namespace oru {

namespace {
constexpr KLog::Tag kTag{"SelectBuyDialog"};

// One test shared by all dialogs. It is empty until SetNetworkReachable is called, and OnClickBuy
// then goes on without asking.
std::function<bool()>& TheReachable() {
    static std::function<bool()> reachable;
    return reachable;
}

// Page parameters are plain values: the callbacks wait here under a key
// until the page takes them.
struct PendingCallbacks {
    std::map<std::string, SelectBuyDialog::PositiveClick> positive;
    std::map<std::string, SelectBuyDialog::NegativeClick> negative;
    // Counts up for every dialog, so that two openings never share a key; the first gets
    // "select-buy-1".
    int next = 0;
};

PendingCallbacks& Pending() {
    static PendingCallbacks pending;
    return pending;
}

template <typename T>
T* ComponentAt(engine::GameObject& root, std::string_view path) {
    engine::GameObject* object = root.Find(path);
    return object ? object->GetComponent<T>() : nullptr;
}

// Uses the object's own Button if it has one and a plain tap handler otherwise, so the background
// needs no Button to cancel the dialog.
void WireTap(engine::GameObject* object, std::function<void()> action) {
    if (object == nullptr) {
        return;
    }
    if (auto* button = object->GetComponent<engine::Button>()) {
        button->AddListener(std::move(action));
    } else {
        engine::OnTap(object, std::move(action));
    }
}
}  // namespace

// ---- SelectGoodsItem ----

void SelectGoodsItem::Init(const GoodsItemBean& bean, OnCheckChanged onCheckChanged) {
    // The item keeps its own copy of the good, because the dialog later collects the selection
    // from the items through Bean().
    _bean = bean;
    _onCheckChanged = std::move(onCheckChanged);
    engine::GameObject& root = gameObject();
    _priceText = engine::Ref<engine::Text>(ComponentAt<engine::Text>(root, "PriceRow/PriceText"));
    _titleText = engine::Ref<engine::Text>(ComponentAt<engine::Text>(root, "TitleText"));
    _goodsImage = engine::Ref<engine::Image>(ComponentAt<engine::Image>(root, "GoodsImage"));
    _checkToggle = engine::Ref<engine::Toggle>(ComponentAt<engine::Toggle>(root, "CheckToggle"));
    if (_priceText) {
        _priceText->text = std::to_string(_bean.price);
    }
    if (_titleText) {
        _titleText->text = _bean.name;
    }
    ShowGoodsPicture(_goodsImage.get(), _bean.image);
    if (_checkToggle) {
        // The dialog's selection starts as every good, so the ticks do too.
        _checkToggle->SetIsOn(true, false);
        // Listeners are cleared and added after the tick is set, so setting it cannot reach the
        // new callback while the dialog is still creating its items.
        _checkToggle->RemoveAllListeners();
        engine::Ref<SelectGoodsItem> self(this);
        _checkToggle->AddListener([self](bool on) {
            if (self && self->_onCheckChanged) {
                self->_onCheckChanged(on);
            }
        });
    }
}

// An item without a toggle counts as not ticked, so the next rebuild of the selection leaves it
// out.
bool SelectGoodsItem::IsChecked() const {
    return _checkToggle && _checkToggle->IsOn();
}

// ---- SelectBuyDialog ----

void SelectBuyDialog::SetNetworkReachable(std::function<bool()> reachable) {
    TheReachable() = std::move(reachable);
}

// Writes every field of the bean under the key FromParam reads. A new field has to be added in
// both functions, or it falls back to its default on the way to the page.
nlohmann::json SelectBuyDialog::ToParam(const std::vector<GoodsItemBean>& goods) {
    nlohmann::json list = nlohmann::json::array();
    for (const GoodsItemBean& bean : goods) {
        list.push_back({{"product_id", bean.product_id},
                        {"name", bean.name},
                        {"description", bean.description},
                        {"category", bean.category},
                        {"image", bean.image},
                        {"price", bean.price},
                        {"rebate_price", bean.rebate_price},
                        {"level", bean.level},
                        {"exp", bean.exp},
                        {"weight", bean.weight},
                        {"isComingSoon", bean.isComingSoon}});
    }
    return list;
}

// Anything but an array gives an empty list, and elements that are not objects are skipped. A
// missing key takes the default given here.
std::vector<GoodsItemBean> SelectBuyDialog::FromParam(const nlohmann::json& goods) {
    std::vector<GoodsItemBean> list;
    if (!goods.is_array()) {
        return list;
    }
    for (const auto& item : goods) {
        if (!item.is_object()) {
            continue;
        }
        GoodsItemBean bean;
        bean.product_id = item.value("product_id", "");
        bean.name = item.value("name", "");
        bean.description = item.value("description", "");
        bean.category = item.value("category", 0);
        bean.image = item.value("image", "");
        bean.price = item.value("price", 0);
        bean.rebate_price = item.value("rebate_price", 0);
        bean.level = item.value("level", 0);
        bean.exp = item.value("exp", 0);
        bean.weight = item.value("weight", 0);
        bean.isComingSoon = item.value("isComingSoon", false);
        list.push_back(std::move(bean));
    }
    return list;
}

// Returns null for an empty list, and also when the page did not open or is of another type.
SelectBuyDialog* SelectBuyDialog::ShowDialog(const std::vector<GoodsItemBean>& goods,
                                             PositiveClick positive, NegativeClick negative) {
    if (goods.empty()) {
        KLog::Debug(kTag, "no goods to buy; the dialog stays closed");
        return nullptr;
    }
    PendingCallbacks& pending = Pending();
    // One key serves both maps and travels as both parameters.
    const std::string key = "select-buy-" + std::to_string(++pending.next);
    pending.positive[key] = std::move(positive);
    pending.negative[key] = std::move(negative);
    // OnCreate has to run within this call: it moves the callbacks out of the table, and whatever
    // is still there afterwards is erased below. If the page took them, the erasing finds nothing.
    auto* page =
        PageManager::GetInstance().OpenPage(PAGE_NAME, PageParams{{GOODS_BEAN_DATA, ToParam(goods)},
                                                                  {POSITIVE_CLICK, key},
                                                                  {NEGATIVE_CLICK, key}});
    // A page that did not open leaves nobody to take the callbacks.
    pending.positive.erase(key);
    pending.negative.erase(key);
    return dynamic_cast<SelectBuyDialog*>(page);
}

void SelectBuyDialog::OnCreate() {
    engine::GameObject& root = gameObject();
    _background = engine::Ref<engine::GameObject>(root.Find("Background"));
    _buyButton = engine::Ref<engine::GameObject>(root.Find("Panel/BuyButton"));
    _cancelButton = engine::Ref<engine::GameObject>(root.Find("Panel/CancelButton"));
    _itemLayout = engine::Ref<engine::GameObject>(root.Find("Panel/ItemLayout"));
    // The handlers hold a Ref and test it, so a tap that arrives after the page has gone does
    // nothing.
    engine::Ref<SelectBuyDialog> self(this);
    WireTap(_background.get(), [self] {
        if (self) {
            self->OnClickCancel();
        }
    });
    WireTap(_cancelButton.get(), [self] {
        if (self) {
            self->OnClickCancel();
        }
    });
    WireTap(_buyButton.get(), [self] {
        if (self) {
            self->OnClickBuy();
        }
    });

    const std::vector<GoodsItemBean> goods =
        FromParam(GetParam<nlohmann::json>(GOODS_BEAN_DATA, nlohmann::json::array()));
    PendingCallbacks& pending = Pending();
    // The callback is moved into the page and its entry removed, so it cannot be taken twice. An
    // unknown key leaves _positive empty, which OnClickBuy allows for.
    if (auto it = pending.positive.find(GetParam<std::string>(POSITIVE_CLICK, ""));
        it != pending.positive.end()) {
        _positive = std::move(it->second);
        pending.positive.erase(it);
    }
    if (auto it = pending.negative.find(GetParam<std::string>(NEGATIVE_CLICK, ""));
        it != pending.negative.end()) {
        _negative = std::move(it->second);
        pending.negative.erase(it);
    }

    if (!_itemLayout) {
        KLog::Error(kTag, "the dialog has no item layout");
    } else {
        for (const GoodsItemBean& bean : goods) {
            auto made =
                engine::InstantiateResource(SelectGoodsItem::PREFAB_PATH, _itemLayout.get());
            engine::GameObject* object = made ? made.value() : nullptr;
            auto* item = object ? object->GetComponent<SelectGoodsItem>() : nullptr;
            if (item == nullptr) {
                KLog::Error(kTag, "no dialog item for {0}", bean.product_id);
                // An object made without the SelectGoodsItem component is destroyed, as it would
                // otherwise stay in the layout as a cell nobody fills.
                if (object != nullptr) {
                    engine::GameObject::Destroy(object);
                }
                continue;
            }
            object->SetName("SelectGoodsItem" + std::to_string(_items.size()));
            // The new toggle state is ignored, since OnItemCheckChanged reads all the ticks
            // afresh.
            item->Init(bean, [self](bool) {
                if (self) {
                    self->OnItemCheckChanged();
                }
            });
            _items.emplace_back(item);
        }
    }
    // Until a toggle changes, the selection is the list from the parameters; after that it is read
    // from the items.
    _selectGoodsList = goods;
    ShowBuyButtonState();
}

void SelectBuyDialog::OnDestroy() {
    // Closed by a scene change: nobody answered.
    _positive = nullptr;
    _negative = nullptr;
}

void SelectBuyDialog::OnItemCheckChanged() {
    // Rebuilding from the start keeps the goods in display order: unticking and reticking the
    // first of three puts it first again, not last.
    _selectGoodsList.clear();
    for (const auto& item : _items) {
        if (item && item->IsChecked()) {
            _selectGoodsList.push_back(item->Bean());
        }
    }
    ShowBuyButtonState();
}

// With nothing selected, the button is disabled and its image faded to DISABLED_ALPHA; one ticked
// good restores both.
void SelectBuyDialog::ShowBuyButtonState() {
    if (!_buyButton) {
        return;
    }
    const bool enabled = !_selectGoodsList.empty();
    if (auto* button = _buyButton->GetComponent<engine::Button>()) {
        button->interactable = enabled;
    }
    if (auto* image = _buyButton->GetComponent<engine::Image>()) {
        image->color.a = enabled ? 1.0f : DISABLED_ALPHA;
    }
}

void SelectBuyDialog::OnClickBuy() {
    if (_answered) {
        return;
    }
    // Tested before _answered is set, so after the message the dialog stays open and the user can
    // try again.
    if (TheReachable() && !TheReachable()()) {
        Toast::Show(NO_NETWORK, false);
        return;
    }
    // Needed besides the disabled button: a buy object without a Button is wired through OnTap,
    // which interactable does not govern.
    if (_selectGoodsList.empty()) {
        return;
    }
    _answered = true;
    // Selection and callback are moved into locals before finish(), because OnDestroy clears
    // _positive and the page may be gone by the time the callback runs. Nothing after finish()
    // touches a member.
    const std::vector<GoodsItemBean> selected = _selectGoodsList;
    PositiveClick positive = std::move(_positive);
    finish();
    if (positive) {
        positive(selected);
    }
}

void SelectBuyDialog::OnClickCancel() {
    if (_answered) {
        return;
    }
    // Set before closing, so a second tap on the background or on either button is ignored.
    _answered = true;
    // Taken out before finish() for the same reason as in OnClickBuy. Cancelling needs no network
    // test.
    NegativeClick negative = std::move(_negative);
    finish();
    if (negative) {
        negative();
    }
}

}  // namespace oru
