/*
 * Compares the wardrobe's built-in goods with tables written out here, then checks that the
 * catalogue agrees with the packaged assets and with the main scene. The tables fix content and
 * order of the three lists, and a shared helper compares them field by field. Later tests follow
 * ids from those lists into other lookups: skin values, background pictures, image files and the
 * layers of the character's rig. Adding or reordering goods therefore usually means changing a
 * table here and packaging the matching files.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/main_scene_utils.h"
#include "wardrobe/goods_catalogue.h"

namespace oru {
namespace {

namespace fs = std::filesystem;

// The expected values that differ from row to row. Fields with the same value or a simple rule
// throughout a list are checked in ExpectList instead.
struct Row {
    const char* id;
    const char* name;
    const char* icon;
    int price;
    bool comingSoon;
};

void ExpectList(const std::vector<GoodsItemBean>& goods, int category,
                const std::vector<Row>& rows) {
    // Stops before the loop when the sizes differ, so no index runs past the shorter list. It
    // leaves just this helper, and the calling test goes on to its next list.
    ASSERT_EQ(goods.size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].id);
        EXPECT_EQ(goods[i].product_id, rows[i].id);
        EXPECT_EQ(goods[i].name, rows[i].name);
        EXPECT_EQ(goods[i].image, std::string("resource://Drawable/Wardrobe/") + rows[i].icon);
        EXPECT_EQ(goods[i].price, rows[i].price);
        EXPECT_EQ(goods[i].isComingSoon, rows[i].comingSoon);
        EXPECT_EQ(goods[i].category, category);
        // The weight is 1 for the first entry of category 1, the default hair style, and 0 for all
        // other goods.
        EXPECT_EQ(goods[i].weight, category == 1 && i == 0 ? 1 : 0);
        EXPECT_TRUE(goods[i].description.empty());
        EXPECT_EQ(goods[i].rebate_price + goods[i].level + goods[i].exp, 0);
    }
}

// The order counts, since rows are compared by index. The four rows not marked as coming soon are
// the outfits that the rig test expects to find a layer for.
const std::vector<Row> kSuits = {
    {"suit_white_T_shirt", "白色T恤", "wardrobe_clothes_suit_1", 0, false},
    {"suit_doggy", "狗狗睡衣", "wardrobe_clothes_suit_2", 0, false},
    {"suit_college", "学院风", "wardrobe_clothes_suit_4", 580, false},
    {"suit_casual", "休闲套装", "wardrobe_clothes_suit_6", 680, false},
    {"suit_beidaiku", "背带裤", "wardrobe_clothes_suit_7", 450, true},
    {"suit_mofaxueyuan", "魔法学院", "wardrobe_clothes_suit_8", 500, true},
    {"suit_yundongtaozhuang", "运动套装", "wardrobe_clothes_suit_9", 350, true},
    {"suit_shenshi", "绅士", "wardrobe_clothes_suit_10", 500, true},
    {"suit_maoshan", "帽衫", "wardrobe_clothes_suit_11", 400, true},
};
const std::vector<Row> kHair = {
    {"hair_style_default", "日常", "hair_style_default", 0, false},
    {"hair_style_001", "韩式", "hair_style_001", 50, true},
    {"hair_style_002", "阳光", "hair_style_002", 50, true},
    {"hair_style_003", "银色", "hair_style_003", 50, true},
    {"hair_style_004", "艺术家", "hair_style_004", 50, true},
    {"hair_style_005", "嘻哈", "hair_style_005", 50, true},
};
// These are the icons of the list. The picture shown as the background has a different name:
// "bg_style_001" has the icon "bg_icon_001" but the picture "Bg1".
const std::vector<Row> kBgs = {
    {"bg_style_default", "几何蓝", "wardrobe_bg_default", 0, false},
    {"bg_style_001", "北欧风", "bg_icon_001", 220, false},
    {"bg_style_002", "科技蓝", "bg_icon_002", 180, false},
    {"bg_style_003", "甜心草莓", "bg_icon_003", 220, false},
    {"bg_style_004", "樱花树下", "bg_icon_004", 320, false},
    {"bg_style_005", "巴黎夜", "bg_icon_005", 180, false},
    {"bg_style_006", "在云端", "bg_icon_006", 280, false},
};

TEST(GoodsCatalogueTest, EveryListHoldsItsGoodsInOrder) {
    ExpectList(GoodsCatalogue::ClothesSuits(), 16, kSuits);
    ExpectList(GoodsCatalogue::HairStyles(), 1, kHair);
    ExpectList(GoodsCatalogue::Bgs(), 2, kBgs);
    EXPECT_EQ(GoodsCatalogue::ListOf(16).size(), kSuits.size());
    EXPECT_EQ(GoodsCatalogue::ListOf(2).front().product_id, "bg_style_default");
    // A category without goods gives an empty list, so callers can loop over the result without a
    // special case.
    EXPECT_TRUE(GoodsCatalogue::ListOf(4).empty());
}

// -1 means that the id has no skin value. Real values can be negative too, such as -30 and -15, so
// callers must compare with -1 and not test for less than zero. Ids are matched with exact case,
// so "Suit_college" is unknown.
TEST(GoodsCatalogueTest, OutfitsSetTheirSkinValues) {
    const std::vector<std::pair<std::string, int>> cases = {
        {"suit_white_T_shirt", -30}, {"suit_doggy", 0},  {"suit_college", 30},
        {"suit_casual", -15},        {"suit_baron", 15}, {"suit_summer", -1},
        {"suit_beidaiku", -1},       {"", -1},           {"Suit_college", -1},
    };
    for (const auto& [id, value] : cases) {
        EXPECT_EQ(GoodsCatalogue::SkinValueOf(id), value) << id;
    }
}

// Unknown ids, an empty id and even an outfit's id fall back to the default picture, so the lookup
// always yields something to show.
TEST(GoodsCatalogueTest, BackgroundsShowTheirPicturesAndTheDefaultForAnythingElse) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"bg_style_default", "BgDefault"}, {"bg_style_001", "Bg1"},       {"bg_style_002", "Bg2"},
        {"bg_style_003", "Bg3"},           {"bg_style_004", "Bg4"},       {"bg_style_005", "Bg5"},
        {"bg_style_006", "Bg6"},           {"bg_style_007", "BgDefault"}, {"", "BgDefault"},
        {"suit_college", "BgDefault"},
    };
    for (const auto& [id, picture] : cases) {
        EXPECT_EQ(GoodsCatalogue::BgPictureOf(id), "resource://Drawable/Bg/" + picture) << id;
    }
    // The main scene offers the same backgrounds, in the same order.
    std::vector<std::string> ids;
    for (const GoodsItemBean& bg : GoodsCatalogue::Bgs()) {
        ids.push_back(bg.product_id);
    }
    // Two separate lists are compared as wholes, so a background added to one of them, or moved,
    // fails here until the other follows.
    EXPECT_EQ(BgHelper::CatalogueIds(), ids);
}

// Every picture the catalogue names is packaged.
TEST(GoodsCatalogueTest, EveryIconAndPictureIsPackaged) {
    const fs::path assets = ORU_ASSETS_DIR;
    auto packaged = [&assets](const std::string& uri) {
        const std::string scheme = "resource://";
        if (uri.rfind(scheme, 0) != 0) {
            return false;
        }
        return fs::is_regular_file(assets / (uri.substr(scheme.size()) + ".png"));
    };
    for (int category : {16, 1, 2}) {
        for (const GoodsItemBean& goods : GoodsCatalogue::ListOf(category)) {
            EXPECT_TRUE(packaged(goods.image)) << goods.image;
            // Backgrounds name two files, the icon in the list and the full picture, so they need
            // a second check.
            if (category == 2) {
                EXPECT_TRUE(packaged(GoodsCatalogue::BgPictureOf(goods.product_id)))
                    << goods.product_id;
            }
        }
    }
}

// Oru's rig shows one outfit layer per value of its outfit parameter; every
// outfit that can be worn must pick exactly one, and a different one from
// every other outfit.
TEST(GoodsCatalogueTest, EveryWearableOutfitShowsALayerOfItsOwnOnOru) {
    std::ifstream in(fs::path(ORU_ASSETS_DIR) / "Models" / "Oru.json");
    ASSERT_TRUE(in) << "the packaged rig";
    const nlohmann::json rig = nlohmann::json::parse(in);
    // The range of parameter values in which the rig shows one outfit picture. Both ends belong to
    // the range.
    struct Layer {
        std::string name;
        float min, max;
    };
    std::vector<Layer> layers;
    for (const auto& group : rig.at("children")) {
        // Other groups of the rig are passed over, and only drawables can supply outfit layers.
        if (group.value("name", "") != "Drawables") {
            continue;
        }
        for (const auto& drawable : group.at("children")) {
            for (const auto& component : drawable.at("components")) {
                // A component without bindings yields an empty array and so adds nothing, whereas
                // a missing "components" key throws and fails the test.
                for (const auto& binding : component.value("bindings", nlohmann::json::array())) {
                    // A binding must match on both parameter and effect. One that drives something
                    // other than visibility would add a false layer.
                    if (binding.value("param", "") == "Param" &&
                        binding.value("effect", "") == "show") {
                        layers.push_back({component.value("picture", std::string()),
                                          binding.at("min").get<float>(),
                                          binding.at("max").get<float>()});
                    }
                }
            }
        }
    }
    std::vector<std::string> shown;
    for (const GoodsItemBean& suit : GoodsCatalogue::ClothesSuits()) {
        // Goods that are still to come cannot be worn, so they need no skin value and no layer.
        if (suit.isComingSoon) {
            continue;
        }
        const int value = GoodsCatalogue::SkinValueOf(suit.product_id);
        ASSERT_NE(value, -1) << suit.product_id;
        std::vector<std::string> hits;
        for (const Layer& layer : layers) {
            // Because both ends count, two ranges that share a limit would both match a value
            // lying on it, and the size check below would report 2 hits.
            if (value >= layer.min && value <= layer.max) {
                hits.push_back(layer.name);
            }
        }
        // No hit would leave the character without an outfit and two would draw one over the
        // other. The ASSERT also guards the use of hits[0].
        ASSERT_EQ(hits.size(), 1u) << suit.product_id;
        const fs::path picture = fs::path(ORU_ASSETS_DIR) / (hits[0] + ".png");
        EXPECT_TRUE(fs::is_regular_file(picture)) << picture;
        for (const std::string& other : shown) {
            EXPECT_NE(other, hits[0]) << suit.product_id << " looks like another outfit";
        }
        shown.push_back(hits[0]);
    }
    // The wearable outfits have the values -30, 0, 30 and -15, which makes four layers. The count
    // also fails if the loop skipped outfits and so checked too little.
    EXPECT_EQ(shown.size(), 4u);
}

}  // namespace
}  // namespace oru
