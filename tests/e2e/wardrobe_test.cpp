#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app_run.h"
#include "process.h"

namespace {

class WardrobeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dataDir = std::filesystem::path(testing::TempDir()) /
                  ("oru-e2e-wardrobe-" + std::to_string(getpid()));
        std::filesystem::remove_all(dataDir);
    }
    void TearDown() override { std::filesystem::remove_all(dataDir); }

    ProcessResult Run(const char* script) {
        return RunProcess(
            {Oru(), "--headless", "--data-dir", dataDir.string(), "--script", Script(script)});
    }
    static std::string TextOf(const nlohmann::json& dump, const std::string& suffix) {
        auto o = DumpedObject(dump, suffix);
        return o && o->at("text").is_string() ? o->at("text").get<std::string>() : "<none>";
    }
    static bool ActiveOf(const nlohmann::json& dump, const std::string& suffix) {
        auto o = DumpedObject(dump, suffix);
        return o && o->at("active").get<bool>();
    }
    static std::string Cell(int index, const std::string& part) {
        return "Viewport/Content/GoodsItem" + std::to_string(index) + "/" + part;
    }

    std::filesystem::path dataDir;
};

TEST_F(WardrobeTest, TooFewCoinsLeadToARechargeAfterWhichTheOutfitIsBoughtAndKept) {
    auto first = Run("returning_to_main.oru");
    ASSERT_EQ(first.status, 0) << first.err;

    auto run = Run("wardrobe_buy.oru");
    ASSERT_EQ(run.status, 0) << run.err;
    auto lines = JsonLines(run.out);
    ASSERT_EQ(lines.size(), 5u) << run.out;

    EXPECT_EQ(lines[0]["scene"], "ClothesScene");
    EXPECT_EQ(TextOf(lines[0], "CoinPanel/CoinAmountText"), "0");
    EXPECT_EQ(TextOf(lines[0], Cell(2, "IconPanel/CostPanel/PriceText")), "580");
    EXPECT_EQ(lines[1]["pages"], nlohmann::json::array({"UiCoinNotEnoughDialog"}));
    // The stand-in package of 680 coins comes with 100 more, and the
    // balance shown follows.
    EXPECT_EQ(lines[2]["pages"], nlohmann::json::array());
    EXPECT_EQ(TextOf(lines[2], "CoinPanel/CoinAmountText"), "780");
    // Bought: 580 coins taken, the price gone from the cell, the prompt up.
    EXPECT_EQ(TextOf(lines[3], "CoinPanel/CoinAmountText"), "200");
    EXPECT_FALSE(ActiveOf(lines[3], Cell(2, "IconPanel/CostPanel")));
    EXPECT_TRUE(ActiveOf(lines[3], Cell(2, "IconPanel/CheckedFlagImage")));
    EXPECT_EQ(TextOf(lines[3], "MessageBox/MessageText").substr(0, 3), "嗯");
    const auto& prefs = lines[4];
    EXPECT_EQ(prefs["preference_clothes_id"], "suit_college");
    EXPECT_EQ(prefs["oruhuman_model_skin"], 30);
    EXPECT_NE(prefs["owned_goods_ids"].get<std::string>().find("suit_college;"), std::string::npos);

    // After a restart the server's list of products keeps it owned, and
    // the toolbox's wardrobe shows it worn.
    auto again = Run("wardrobe_again.oru");
    ASSERT_EQ(again.status, 0) << again.err;
    auto later = JsonLines(again.out);
    ASSERT_EQ(later.size(), 2u) << again.out;
    EXPECT_EQ(later[0]["scene"], "ClothesScene");
    EXPECT_EQ(TextOf(later[0], "CoinPanel/CoinAmountText"), "200");
    EXPECT_TRUE(ActiveOf(later[0], Cell(2, "IconPanel/CheckedFlagImage")));
    EXPECT_FALSE(ActiveOf(later[0], Cell(2, "IconPanel/CostPanel")));
    EXPECT_FALSE(ActiveOf(later[0], Cell(0, "IconPanel/CheckedFlagImage")));
    EXPECT_EQ(later[1]["scene"], "ToolBoxScene");
}

}  // namespace
