/*
 * Builds the wardrobe's lists from the catalogue, marks what is chosen and owned from the
 * preferences, and keeps them per category. A getter returns the kept list or builds and stores a
 * new one; both copies share their entries, so a tick set by the screen shows up in
 * GetAllCheckedItem. Outfits and backgrounds go through BuildMarked, while hair styles take a
 * shorter path without preferences. The static Save functions write preferences only and leave
 * lists already built as they are.
 */
#include "wardrobe/goods_model.h"

#include <algorithm>
#include <cctype>
#include <memory>

#include "platform/klog.h"
#include "storage/prefs.h"
#include "wardrobe/goods_catalogue.h"

namespace oru {

namespace {

constexpr KLog::Tag kTag{"GoodsModel"};

// Takes the beans by value so that each can be moved into its wrapper. The wrappers start unchosen
// and unowned.
GoodsList Wrap(std::vector<GoodsItemBean> beans) {
    GoodsList list;
    list.reserve(beans.size());
    for (GoodsItemBean& bean : beans) {
        list.push_back(std::make_shared<WrappedGoods>(std::move(bean)));
    }
    return list;
}

// True for an empty string too. The unsigned char parameter matters, as isspace is undefined for
// negative char values, which UTF-8 bytes can give.
bool IsBlank(const std::string& text) {
    return std::all_of(text.begin(), text.end(),
                       [](unsigned char c) { return std::isspace(c) != 0; });
}

// The pieces of a ";"-terminated list, the empty last piece included.
std::vector<std::string> SplitIds(const std::string& text) {
    std::vector<std::string> pieces;
    size_t start = 0;
    while (true) {
        const size_t end = text.find(';', start);
        if (end == std::string::npos) {
            pieces.push_back(text.substr(start));
            return pieces;
        }
        pieces.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

}  // namespace

// Passing true keeps lists that exist already, so a second call does not lose the choices made on
// the screen.
void GoodsModel::InitAllData() {
    GetClothesSuitList(true);
    GetHairStyleList(true);
    GetBgList(true);
}

// With useCache false the list is rebuilt with new wrappers and replaces the kept one. Copies
// handed out earlier then no longer share their ticks with the model.
GoodsList GoodsModel::GetClothesSuitList(bool useCache) {
    if (const GoodsList* cached = Cached(GoodsType::ClothesSuit); useCache && cached) {
        return *cached;
    }
    return BuildMarked(GoodsType::ClothesSuit, GenClothesGoods(),
                       PrefsUtils::GetPreferenceClothesId());
}

GoodsList GoodsModel::GetBgList(bool useCache) {
    if (const GoodsList* cached = Cached(GoodsType::Bg); useCache && cached) {
        return *cached;
    }
    return BuildMarked(GoodsType::Bg, GenBgList(), GetPreferenceOfGoods(GoodsType::Bg));
}

GoodsList GoodsModel::GetHairStyleList(bool useCache) {
    if (const GoodsList* cached = Cached(GoodsType::HairStyle); useCache && cached) {
        return *cached;
    }
    // Only one hair style can be worn so far: no choice is stored and the
    // default needs no ownership mark.
    GoodsList list = GenHairStyleList();
    if (!list.empty()) {
        list.front()->SetChecked(true);
    }
    Store(GoodsType::HairStyle, list);
    return list;
}

// Marks one chosen entry and the owned ones, then stores the list. An empty or unknown
// storedChoice falls back to the first entry: "bg_style_003" ticks the fourth background, "" the
// first.
GoodsList GoodsModel::BuildMarked(int category, GoodsList list, const std::string& storedChoice) {
    if (!list.empty()) {
        auto chosen = std::find_if(list.begin(), list.end(), [&](const auto& goods) {
            return !storedChoice.empty() && goods->Bean()->product_id == storedChoice;
        });
        (chosen == list.end() ? list.front() : *chosen)->SetChecked(true);

        // One preference holds the owned ids of all categories, so ids that belong to another list
        // simply match nothing here. "suit_college;suit_casual;" splits into two ids and an empty
        // last piece, which is skipped.
        for (const std::string& id : SplitIds(PrefsUtils::GetOwnedGoodsIds(""))) {
            if (id.empty()) {
                continue;
            }
            for (const auto& goods : list) {
                if (goods->Bean()->product_id == id) {
                    goods->SetOwned(true);
                }
            }
        }
        // The free default is everyone's, whatever the server last listed.
        list.front()->SetOwned(true);
    }
    Store(category, list);
    return list;
}

// Returns the shared entries themselves, not copies. A category whose list has not been built, or
// has no tick, adds nothing.
GoodsList GoodsModel::GetAllCheckedItem() const {
    GoodsList checked;
    for (const auto& [category, list] : _allGroupedGoods) {
        auto it = std::find_if(list.begin(), list.end(),
                               [](const auto& goods) { return goods && goods->IsChecked(); });
        if (it != list.end()) {
            checked.push_back(*it);
        }
    }
    return checked;
}

std::string GoodsModel::GetPreferenceOfGoods(int categoryId) {
    switch (categoryId) {
        case GoodsType::Bg:
            return Prefs::GetString(PrefsKeys::PREFERENCE_BG_ID, "");
        case GoodsType::ClothesSuit:
            return PrefsUtils::GetPreferenceClothesId();
        default:
            return "";
    }
}

void GoodsModel::SavePreferenceOfGoods(int categoryId, const std::string& goodsId) {
    switch (categoryId) {
        case GoodsType::Bg:
            Prefs::SetString(PrefsKeys::PREFERENCE_BG_ID, goodsId);
            break;
        case GoodsType::ClothesSuit:
            PrefsUtils::SetPreferenceClothesId(goodsId);
            break;
        default:
            break;
    }
}

// The category is only checked, not stored, because the id alone identifies a good in the shared
// list.
bool GoodsModel::SaveOwnedGoods(int categoryId, const std::string& goodsId) {
    if (IsBlank(goodsId) || !GoodsType::IsKnown(categoryId)) {
        return false;
    }
    std::string owned = PrefsUtils::GetOwnedGoodsIds("");
    if (IsBlank(owned)) {
        owned.clear();
    } else {
        // Whole pieces are compared instead of searching the text, so an id that is merely part of
        // a longer one does not count as owned.
        const std::vector<std::string> pieces = SplitIds(owned);
        if (std::find(pieces.begin(), pieces.end(), goodsId) != pieces.end()) {
            KLog::Debug(kTag, "已经拥有该资产 categoryId:{0},goodsId:{1}", categoryId, goodsId);
            return false;
        }
    }
    // Each id is followed by ";", so the next one can be appended directly: "suit_college;"
    // becomes "suit_college;suit_casual;".
    PrefsUtils::SetOwnedGoodsIds(owned + goodsId + ";");
    return true;
}

GoodsList GoodsModel::GenClothesGoods() {
    return Wrap(GoodsCatalogue::ClothesSuits());
}

GoodsList GoodsModel::GenBgList() {
    return Wrap(GoodsCatalogue::Bgs());
}

GoodsList GoodsModel::GenHairStyleList() {
    return Wrap(GoodsCatalogue::HairStyles());
}

// The pointer leads into _allGroupedGoods and is good only until Store next adds a category; the
// getters copy the list at once.
const GoodsList* GoodsModel::Cached(int category) const {
    for (const auto& [key, list] : _allGroupedGoods) {
        if (key == category) {
            return &list;
        }
    }
    return nullptr;
}

// Replacing in place keeps a rebuilt category at its old position, on which the order of
// GetAllCheckedItem depends.
void GoodsModel::Store(int category, const GoodsList& list) {
    for (auto& [key, stored] : _allGroupedGoods) {
        if (key == category) {
            stored = list;
            return;
        }
    }
    _allGroupedGoods.emplace_back(category, list);
}

}  // namespace oru
