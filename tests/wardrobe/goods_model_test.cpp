/*
 * Puts the model behind the wardrobe lists to the test over an in-memory settings store. A test
 * writes choices and owned ids into the store, builds lists through GoodsModel and reads back
 * which entries are chosen or owned; the static save calls run the other way and are judged by the
 * text they leave behind. A list takes its state from the store when it is built, so a store
 * change must come before the build or be followed by a rebuild. The last test needs no store and
 * handles single wrapped entries.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/log.h"
#include "engine/settings_store.h"
#include "storage/prefs.h"
#include "wardrobe/goods_catalogue.h"
#include "wardrobe/goods_model.h"

namespace oru {
namespace {

using engine::LogCapture;
using engine::SettingsStore;

class GoodsModelTest : public ::testing::Test {
  protected:
    // Each test gets its own empty store, so ids saved by one test cannot mark goods as owned in
    // the next.
    void SetUp() override { SettingsStore::Install(SettingsStore::Open(":memory:").value()); }
    void TearDown() override { SettingsStore::ResetForTests(); }

    // The fallback tells a key that was never written from one that holds empty text.
    static std::string Owned() {
        return SettingsStore::Instance().GetString("owned_goods_ids", "<absent>");
    }

    // The ids of a list's entries that are chosen, and those owned.
    static std::vector<std::string> Checked(const GoodsList& list) {
        std::vector<std::string> ids;
        for (const auto& goods : list) {
            if (goods->IsChecked()) {
                ids.push_back(goods->Bean()->product_id);
            }
        }
        return ids;
    }
    static std::vector<std::string> OwnedIn(const GoodsList& list) {
        std::vector<std::string> ids;
        for (const auto& goods : list) {
            if (goods->IsOwned()) {
                ids.push_back(goods->Bean()->product_id);
            }
        }
        return ids;
    }
    using Ids = std::vector<std::string>;
};

TEST_F(GoodsModelTest, AFreshUserWearsAndOwnsOnlyTheFreeDefaults) {
    GoodsModel model;
    model.InitAllData();
    const GoodsList suits = model.GetClothesSuitList(true);
    const GoodsList hair = model.GetHairStyleList(true);
    const GoodsList bgs = model.GetBgList(true);
    EXPECT_EQ(Checked(suits), Ids{"suit_white_T_shirt"});
    EXPECT_EQ(OwnedIn(suits), Ids{"suit_white_T_shirt"})
        << "the free doggy outfit is not owned yet";
    EXPECT_EQ(Checked(bgs), Ids{"bg_style_default"});
    EXPECT_EQ(OwnedIn(bgs), Ids{"bg_style_default"});
    EXPECT_EQ(Checked(hair), Ids{"hair_style_default"});
    // Chosen does not imply owned: the default hair style is worn but not marked as owned, while
    // the default outfit and background are both.
    EXPECT_EQ(OwnedIn(hair), Ids{});
    EXPECT_EQ(Owned(), "<absent>") << "building the lists writes nothing";
}

TEST_F(GoodsModelTest, TheStoredChoiceIsChosenAndAnUnknownOneFallsBackToTheFirst) {
    struct Case {
        std::string clothes, bg, wantSuit, wantBg;
    };
    const Case cases[] = {
        {"suit_college", "bg_style_004", "suit_college", "bg_style_004"},
        // An outfit of an earlier release, no longer sold.
        {"suit_baron", "bg_style_007", "suit_white_T_shirt", "bg_style_default"},
        {"", "", "suit_white_T_shirt", "bg_style_default"},
        // Ids are matched whole and with their case.
        {"suit_College", "bg_style_00", "suit_white_T_shirt", "bg_style_default"},
    };
    // The model is made inside the loop, after the store is written, because a list built earlier
    // would keep the previous case's choice.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.clothes + " / " + c.bg);
        PrefsUtils::SetPreferenceClothesId(c.clothes);
        Prefs::SetString("preference_bg_id", c.bg);
        GoodsModel model;
        // No InitAllData is needed here: asking for the cached list when there is none yet builds
        // it.
        EXPECT_EQ(Checked(model.GetClothesSuitList(true)), Ids{c.wantSuit});
        EXPECT_EQ(Checked(model.GetBgList(true)), Ids{c.wantBg});
    }
}

TEST_F(GoodsModelTest, OwnedIdsMarkTheirGoodsAndTheDefaultsStayOwned) {
    // As the server writes it: each id closed by ";", so the last piece is
    // empty; an id of another kind and one not in the catalogue mark nothing.
    PrefsUtils::SetOwnedGoodsIds(
        "suit_casual;bg_style_002;hair_style_001;suit_baron;bg_style_006;");
    // One text holds the owned ids of all kinds, and each list picks out its own. Of the five ids
    // above, one marks an outfit and two mark backgrounds; the defaults are owned without being
    // named.
    GoodsModel model;
    model.InitAllData();
    EXPECT_EQ(OwnedIn(model.GetClothesSuitList(true)), (Ids{"suit_white_T_shirt", "suit_casual"}));
    EXPECT_EQ(OwnedIn(model.GetBgList(true)),
              (Ids{"bg_style_default", "bg_style_002", "bg_style_006"}));
    EXPECT_EQ(OwnedIn(model.GetHairStyleList(true)), Ids{})
        << "hair styles never consult the store";

    // A text without the closing ";" still names its last id; ";;" and a
    // prefix of an id mark nothing.
    PrefsUtils::SetOwnedGoodsIds(";;suit_coll;suit_doggy");
    // A new model is needed to see the new text, since the one above would hand back its cached
    // list. "suit_coll" must not mark suit_college, although it is the start of that id.
    EXPECT_EQ(OwnedIn(GoodsModel().GetClothesSuitList(true)),
              (Ids{"suit_white_T_shirt", "suit_doggy"}));
}

TEST_F(GoodsModelTest, SaveOwnedGoodsAppendsEachNewIdOnce) {
    struct Case {
        const char* what;
        std::string before;
        // In these tests 16 goes with outfits, 2 with backgrounds and 1 with hair styles; 4
        // belongs to none of them and is refused.
        int category;
        std::string id;
        bool saved;
        std::string after;
    };
    // Ids are compared as whole pieces between the semicolons. With "suit_college;" stored,
    // "suit_col" is still new and gives "suit_college;suit_col;", where a plain substring search
    // would refuse it. A last piece without its semicolon counts as owned too.
    const Case cases[] = {
        {"first purchase", "", 16, "suit_college", true, "suit_college;"},
        {"blank text starts afresh", "  ", 2, "bg_style_003", true, "bg_style_003;"},
        {"appends after the server's list", "suit_college;", 2, "bg_style_001", true,
         "suit_college;bg_style_001;"},
        {"a prefix of an owned id is another id", "suit_college;", 16, "suit_col", true,
         "suit_college;suit_col;"},
        {"hair styles can be owned", "", 1, "hair_style_default", true, "hair_style_default;"},
        {"unknown category", "", 4, "suit_college", false, ""},
        {"empty id", "", 16, "", false, ""},
        {"id of spaces", "", 16, "   ", false, ""},
        {"already owned, in the middle", "a;suit_college;b;", 16, "suit_college", false,
         "a;suit_college;b;"},
        {"already owned, last without ';'", "a;suit_college", 16, "suit_college", false,
         "a;suit_college"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PrefsUtils::SetOwnedGoodsIds(c.before);
        // The result is true only when the id was added; in the refused cases the stored text must
        // come out exactly as it went in.
        EXPECT_EQ(GoodsModel::SaveOwnedGoods(c.category, c.id), c.saved);
        EXPECT_EQ(PrefsUtils::GetOwnedGoodsIds(""), c.after);
    }
}

TEST_F(GoodsModelTest, SavingAnOwnedGoodTwiceChangesNothingAndSaysSo) {
    // The capture has to be in place before the saves, or the message of the second one would be
    // missed.
    LogCapture log;
    EXPECT_TRUE(GoodsModel::SaveOwnedGoods(16, "suit_college"));
    EXPECT_FALSE(GoodsModel::SaveOwnedGoods(16, "suit_college"));
    EXPECT_EQ(Owned(), "suit_college;");
    // The message says that this asset is already owned and names both the category and the id.
    EXPECT_TRUE(log.Contains("已经拥有该资产 categoryId:16,goodsId:suit_college"));
}

TEST_F(GoodsModelTest, ChoicesOfOutfitAndBackgroundGoToTheirKeysAndHairStylesToNone) {
    GoodsModel::SavePreferenceOfGoods(16, "suit_casual");
    GoodsModel::SavePreferenceOfGoods(2, "bg_style_005");
    GoodsModel::SavePreferenceOfGoods(1, "hair_style_003");
    GoodsModel::SavePreferenceOfGoods(4, "suit_doggy");
    // Reading the raw keys pins their names, which other tests write directly to prepare a stored
    // choice.
    auto& store = SettingsStore::Instance();
    EXPECT_EQ(store.GetString("preference_clothes_id", ""), "suit_casual");
    EXPECT_EQ(store.GetString("preference_bg_id", ""), "bg_style_005");
    EXPECT_EQ(GoodsModel::GetPreferenceOfGoods(16), "suit_casual");
    EXPECT_EQ(GoodsModel::GetPreferenceOfGoods(2), "bg_style_005");
    // Hair styles have no key, so the choice saved above is dropped and reads back as empty, just
    // like that of the unknown category 4.
    EXPECT_EQ(GoodsModel::GetPreferenceOfGoods(1), "");
    EXPECT_EQ(GoodsModel::GetPreferenceOfGoods(4), "");
}

TEST_F(GoodsModelTest, ABoughtAndSavedChoiceIsWornAndOwnedByTheNextScreen) {
    GoodsModel screen;
    screen.InitAllData();
    for (const auto& goods : screen.GetClothesSuitList(true)) {
        // Checking one entry does not uncheck the others, so the loop sets every entry and leaves
        // exactly one chosen.
        goods->SetChecked(goods->Bean()->product_id == "suit_college");
    }
    for (const auto& goods : screen.GetBgList(true)) {
        goods->SetChecked(goods->Bean()->product_id == "bg_style_004");
    }
    // What the save does with each chosen good.
    for (const auto& goods : screen.GetAllCheckedItem()) {
        GoodsModel::SaveOwnedGoods(goods->Bean()->category, goods->Bean()->product_id);
        GoodsModel::SavePreferenceOfGoods(goods->Bean()->category, goods->Bean()->product_id);
    }
    // The order follows the lists: outfit, hair style, background. The default hair style is
    // written because it was chosen, while the white T-shirt is not, yet it still counts as owned
    // below.
    EXPECT_EQ(Owned(), "suit_college;hair_style_default;bg_style_004;");

    GoodsModel next;
    next.InitAllData();
    EXPECT_EQ(Checked(next.GetClothesSuitList(true)), Ids{"suit_college"});
    EXPECT_EQ(OwnedIn(next.GetClothesSuitList(true)), (Ids{"suit_white_T_shirt", "suit_college"}));
    EXPECT_EQ(Checked(next.GetBgList(true)), Ids{"bg_style_004"});
    EXPECT_EQ(OwnedIn(next.GetBgList(true)), (Ids{"bg_style_default", "bg_style_004"}));
}

TEST_F(GoodsModelTest, TheCachedListsAreSharedUntilRebuilt) {
    GoodsModel model;
    model.InitAllData();
    // This copy of the list shares its entries with the model's cache, so checking an entry here
    // is seen through the model as well.
    GoodsList suits = model.GetClothesSuitList(true);
    suits[0]->SetChecked(false);
    suits[3]->SetChecked(true);  // the screen's tap on the casual outfit
    EXPECT_EQ(Checked(model.GetClothesSuitList(true)), Ids{"suit_casual"});
    EXPECT_EQ(model.GetClothesSuitList(true)[3], suits[3]) << "the same entry, not a copy";

    // Every list's first chosen entry, outfits first as InitAllData built them.
    auto checkedIds = [&model] {
        Ids ids;
        for (const auto& goods : model.GetAllCheckedItem()) {
            ids.push_back(goods->Bean()->product_id);
        }
        return ids;
    };
    // Now entries 3 and 5 are both chosen. Only the first in list order is returned, so
    // suit_casual stays the outfit to save.
    suits[5]->SetChecked(true);
    EXPECT_EQ(checkedIds(), (Ids{"suit_casual", "hair_style_default", "bg_style_default"}));

    // A rebuild reads the store again and replaces the cached list in its place.
    PrefsUtils::SetPreferenceClothesId("suit_doggy");
    // Passing false forces the rebuild; passing true afterwards returns the rebuilt list, not the
    // old one.
    EXPECT_EQ(Checked(model.GetClothesSuitList(false)), Ids{"suit_doggy"});
    EXPECT_EQ(Checked(model.GetClothesSuitList(true)), Ids{"suit_doggy"});
    EXPECT_EQ(checkedIds(), (Ids{"suit_doggy", "hair_style_default", "bg_style_default"}));
    EXPECT_NE(model.GetClothesSuitList(true)[3], suits[3]) << "the old entries are dropped";
}

TEST_F(GoodsModelTest, AListWithNothingChosenGivesNothingToSave) {
    GoodsModel model;
    EXPECT_TRUE(model.GetAllCheckedItem().empty()) << "no list built yet";
    // Built in another order, the lists come back in that order.
    model.GetBgList(true)[0]->SetChecked(false);
    model.GetClothesSuitList(true);
    ASSERT_EQ(model.GetAllCheckedItem().size(), 1u);
    EXPECT_EQ(model.GetAllCheckedItem()[0]->Bean()->product_id, "suit_white_T_shirt");
}

TEST(WrappedGoodsTest, ValidityAndOwnership) {
    // The cast gives the null its raw pointer type, while the next call passes a shared_ptr. That
    // one is not null itself but wraps a null bean, which is just as invalid.
    EXPECT_FALSE(WrappedGoods::IsValid(static_cast<const WrappedGoods*>(nullptr)));
    EXPECT_FALSE(WrappedGoods::IsValid(
        std::make_shared<WrappedGoods>(std::shared_ptr<const GoodsItemBean>())));
    // The second argument sets the chosen state only; ownership starts as not owned until SetOwned
    // is called.
    WrappedGoods goods(GoodsCatalogue::ClothesSuits()[2], true);
    EXPECT_TRUE(WrappedGoods::IsValid(&goods));
    EXPECT_TRUE(goods.IsChecked());
    EXPECT_FALSE(goods.IsOwned());
    goods.SetOwned(true);
    EXPECT_EQ(goods.Status(), OwnStatus::Owned);
    goods.SetOwned(false);
    EXPECT_EQ(goods.Status(), OwnStatus::No);
}

}  // namespace
}  // namespace oru
