#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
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

// The services' own record of the user: the balance, what is owned and
// the paid orders with how many were credited.
struct ServerRecord {
    int64_t coins = -1;
    std::string owned;
    int64_t paidOrders = 0;
    int64_t creditedOrders = 0;
};

ServerRecord ReadServer(const std::filesystem::path& dataDir) {
    ServerRecord record;
    sqlite3* db = nullptr;
    const auto file = dataDir / "services" / "services.db";
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return record;
    }
    auto each = [db](const char* sql, auto&& row) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK) {
            while (sqlite3_step(statement) == SQLITE_ROW) {
                row(statement);
            }
        }
        sqlite3_finalize(statement);
    };
    each("SELECT coins FROM users",
         [&](sqlite3_stmt* s) { record.coins = sqlite3_column_int64(s, 0); });
    each("SELECT goods_id FROM owned_goods ORDER BY goods_id", [&](sqlite3_stmt* s) {
        record.owned += reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
        record.owned += ";";
    });
    each("SELECT COUNT(*), SUM(credited > 0) FROM pay_orders WHERE paid > 0", [&](sqlite3_stmt* s) {
        record.paidOrders = sqlite3_column_int64(s, 0);
        record.creditedOrders = sqlite3_column_int64(s, 1);
    });
    sqlite3_close(db);
    return record;
}

// A script of the folder with its SHOT_ marks pointed at files of `shots`.
std::filesystem::path WithShots(const char* name, const std::filesystem::path& shots,
                                const std::filesystem::path& into) {
    std::ifstream in(Script(name));
    std::string script((std::istreambuf_iterator<char>(in)), {});
    for (size_t at = script.find("SHOT_"); at != std::string::npos; at = script.find("SHOT_")) {
        size_t end = at + 5;
        while (end < script.size() && std::isupper(static_cast<unsigned char>(script[end]))) {
            ++end;
        }
        const std::string mark = script.substr(at + 5, end - at - 5);
        script.replace(at, end - at, (shots / (mark + ".png")).string());
    }
    const auto path = into / name;
    std::ofstream(path) << script;
    return path;
}

TEST_F(WardrobeTest, CoinsEarnedInPlayAndARechargeBuyTheCollegeOutfitKeptAfterARestart) {
    const auto shots = dataDir / "shots";
    std::filesystem::create_directories(shots);
    auto run = RunProcess({Oru(), "--headless", "--data-dir", dataDir.string(), "--script",
                           WithShots("wardrobe_buy.oru", shots, dataDir).string()});
    ASSERT_EQ(run.status, 0) << run.err;
    auto lines = JsonLines(run.out);
    ASSERT_EQ(lines.size(), 11u) << run.out;
    auto skin = [](const nlohmann::json& dump) {
        auto oru = DumpedObject(dump, "Models/Human/oru");
        return oru ? oru->at("state")["ModelSkinController"].value("skin", -99) : -99;
    };
    auto picture = [](const nlohmann::json& dump, const std::string& suffix) {
        auto o = DumpedObject(dump, suffix);
        return o && o->at("picture").is_string() ? o->at("picture").get<std::string>() : "";
    };

    // One growth cycle with its video: 20 coins, on the wardrobe's panel.
    EXPECT_EQ(lines[0]["user_coins"], "20");
    EXPECT_EQ(lines[1]["scene"], "ClothesScene");
    EXPECT_EQ(TextOf(lines[1], "CoinPanel/CoinAmountText"), "20");
    EXPECT_EQ(TextOf(lines[1], Cell(2, "IconPanel/CostPanel/PriceText")), "580");
    // A tap dresses Oru at once; a background shows behind her at once.
    EXPECT_EQ(skin(lines[2]), 0) << "the dog pyjamas";
    EXPECT_EQ(picture(lines[3], "BgCanvas/Background"), "Drawable/Bg/Bg5");
    // Free goods are saved at once: no dialog, owned and worn.
    EXPECT_EQ(lines[4]["pages"], nlohmann::json::array());
    EXPECT_EQ(picture(lines[4], "BgCanvas/Background"), "Drawable/Bg/BgDefault");
    EXPECT_EQ(lines[5]["preference_clothes_id"], "suit_doggy");
    EXPECT_EQ(lines[5]["oruhuman_model_skin"], 0);
    EXPECT_EQ(lines[5]["preference_bg_id"], "bg_style_default");
    // The college outfit with 20 coins: the mall refuses, the page offers
    // a recharge, whose dialog lists the wallet's packages under the
    // payment page of ours.
    EXPECT_EQ(lines[6]["pages"], nlohmann::json::array({"UiCoinNotEnoughDialog"}));
    EXPECT_EQ(TextOf(lines[6], "CoinPanel/CoinAmountText"), "20");
    EXPECT_TRUE(ActiveOf(lines[7], "ChargeDialog/BackgroundImage/TitlePanel"));
    EXPECT_NE(run.out.find("确认支付"), std::string::npos);
    // Paid: 680 coins and the bonus of 100, once, shown through the refresh.
    EXPECT_EQ(TextOf(lines[8], "CoinPanel/CoinAmountText"), "800");
    // Bought: 580 coins taken, the price gone from the cell, worn.
    EXPECT_EQ(TextOf(lines[9], "CoinPanel/CoinAmountText"), "220");
    EXPECT_FALSE(ActiveOf(lines[9], Cell(2, "IconPanel/CostPanel")));
    EXPECT_TRUE(ActiveOf(lines[9], Cell(2, "IconPanel/CheckedFlagImage")));
    EXPECT_EQ(TextOf(lines[9], "MessageBox/MessageText"),
              "嗯，保存成功啦。\n我的心里现在暖暖的呢。");
    EXPECT_EQ(lines[10]["preference_clothes_id"], "suit_college");
    EXPECT_EQ(lines[10]["oruhuman_model_skin"], 30);
    EXPECT_NE(lines[10]["owned_goods_ids"].get<std::string>().find("suit_college;"),
              std::string::npos);
    for (const char* shot : {"CLOTHES", "BG", "HAIR", "BUY", "CHARGE", "PAY"}) {
        EXPECT_GT(std::filesystem::file_size(shots / (std::string(shot) + ".png")), 1000u) << shot;
    }

    // The services hold the same: the balance, the outfit, one order paid
    // and credited once.
    const ServerRecord server = ReadServer(dataDir);
    EXPECT_EQ(server.coins, 220);
    EXPECT_EQ(server.owned, "suit_college;");
    EXPECT_EQ(server.paidOrders, 1);
    EXPECT_EQ(server.creditedOrders, 1);

    // After a restart Oru wears it on the main scene; the toolbox's
    // wardrobe shows it owned and worn, and back leads to the toolbox.
    auto again = RunProcess({Oru(), "--headless", "--data-dir", dataDir.string(), "--script",
                             WithShots("wardrobe_again.oru", shots, dataDir).string()});
    ASSERT_EQ(again.status, 0) << again.err;
    auto later = JsonLines(again.out);
    ASSERT_EQ(later.size(), 3u) << again.out;
    EXPECT_EQ(later[0]["scene"], "MainScene");
    EXPECT_EQ(skin(later[0]), 30);
    EXPECT_EQ(later[1]["scene"], "ClothesScene");
    EXPECT_EQ(TextOf(later[1], "CoinPanel/CoinAmountText"), "220");
    EXPECT_TRUE(ActiveOf(later[1], Cell(2, "IconPanel/CheckedFlagImage")));
    EXPECT_FALSE(ActiveOf(later[1], Cell(2, "IconPanel/CostPanel")));
    EXPECT_FALSE(ActiveOf(later[1], Cell(1, "IconPanel/CheckedFlagImage")));
    EXPECT_EQ(later[2]["scene"], "ToolBoxScene");
    EXPECT_EQ(ReadServer(dataDir).coins, 220);
}

}  // namespace
