/*
 * Drives the wardrobe screen with simulated taps and checks what it shows, stores, reports and
 * buys, and where it leads. The fixture collects report rows and guide results in vectors, which
 * tests clear just before the step they judge. Open has to come before the helpers that look for
 * cells and buttons, because they go through the screen pointer it sets. Saving free goods stores
 * the choice at once; saving paid ones opens the buy dialog, whose purchase goes to a loopback
 * mall and needs more frames before its answer takes effect.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app_setup.h"
#include "app/core/page.h"
#include "app/core/scene_router.h"
#include "app/core/toast.h"
#include "app/scene_router.h"
#include "app/transition_scene.h"
#include "business/login/login_manager.h"
#include "business/network/network_manager.h"
#include "business/stand_in_shop.h"
#include "engine/audio.h"
#include "engine/settings_store.h"
#include "engine/web.h"
#include "engine_fixture.h"
#include "models/controllers/model_components.h"
#include "platform/deployment.h"
#include "platform/desktop_shell.h"
#include "storage/prefs.h"
#include "story/chat_message.h"
#include "tallyx_rows.h"
#include "wardrobe/charge_dialog.h"
#include "wardrobe/select_buy_dialog.h"
#include "wardrobe/wardrobe_report.h"
#include "wardrobe/wardrobe_root_panel_script.h"

namespace oru {
namespace {

using Ids = std::vector<std::string>;

// The shipped wardrobe scene and buy dialog over the loopback mall; the
// main scene and the toolbox are empty stand-ins, so only where the screen
// leads is seen.
class WardrobeScreenTest : public EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        engine::EngineConfig config;
        config.ioWaitMilliseconds = 10;  // frames wait for the loopback servers a little
        // The base class has already set up an engine; this replaces it with one that uses the
        // short wait, so it must come before anything is registered on the engine.
        engine::Engine::Reset(config);
        engine::Dispatcher::Instance().RecordMainThread();
        engine::AudioDevice::ResetForTests();
        engine::SettingsStore::ResetForTests();
        engine::Resources::Configure(ORU_ASSETS_DIR, ProcessDataDir());
        engine::SettingsStore::Install(engine::SettingsStore::Open(":memory:").value());
        ASSERT_TRUE(engine::AudioDevice::Instance().Open(engine::AudioMode::Silent));
        PageManager::ResetForTests();
        MSceneManager::ResetForTests();
        // The app's own kinds, the not-enough-coins page's template among them.
        RegisterAppComponents();
        RegisterRouterScenes();
        RegisterModelComponents();
        RegisterChatComponents();
        RegisterWardrobeComponents();
        RegisterChargeComponents();
        // Leaving the wardrobe needs a registered scene to arrive at. These do nothing when
        // loaded, so only their names matter.
        for (const char* name : {SceneName::MAIN_SCENE, SceneName::TOOLBOX_SCENE}) {
            E().Scenes().Register(name, [](engine::Scene&) {});
        }
        E().SetScreenSize(540, 960);
        RegisterDesktopShell();

        standIn.emplace("tok-42");

        // A row is kept as the table name, one space and the JSON text; RowsOf splits it at that
        // same space.
        WardrobeReport::SetReporter(
            [this](const std::string& table, const WardrobeReport::Row& row) {
                reports.push_back(table + " " + row.dump());
            });
        SetGuideResultSender(
            [this](const std::string& action, int state) { sent.emplace_back(action, state); });
    }
    void TearDown() override {
        // The two callbacks capture this fixture and must not outlive it. The network override is
        // cleared here as well, because a failed ASSERT leaves the test before its own line that
        // restores it.
        WardrobeReport::SetReporter(nullptr);
        SetGuideResultSender(nullptr);
        SelectBuyDialog::SetNetworkReachable(nullptr);
        PageManager::ResetForTests();
        MSceneManager::ResetForTests();
        // Held in an optional so that the loopback servers can be stopped at this point, before
        // the engine is torn down.
        standIn.reset();
        EngineTest::TearDown();
        engine::AudioDevice::ResetForTests();
        engine::SettingsStore::ResetForTests();
    }

    // Opens the wardrobe and runs until the first tab shows.
    WardrobeRootPanelScript* Open(std::optional<SceneParams> params = std::nullopt) {
        EXPECT_TRUE(MSceneManager::LoadScene(SceneName::CLOTHES_SCENE, std::move(params)));
        // The load is not finished when LoadScene returns; these frames let the scene start and
        // show its first tab.
        for (int i = 0; i < 3; ++i) {
            E().RunFrame();
        }
        // The pointer is null when no wardrobe came up, which is why tests wrap Open in
        // ASSERT_TRUE before using any helper. Opening again replaces it, and cells found earlier
        // should be looked up anew.
        screen = engine::FindObjectOfType<WardrobeRootPanelScript>();
        return screen;
    }
    // Runs one frame first, so that work started by the last tap can get going before IsBusy is
    // asked, and one more at the end, so that the results reach the screen. The limit of 3000
    // frames makes a request that never ends fail the test instead of hanging it.
    void RunUntilIdle() {
        E().RunFrame();
        for (int i = 0; i < 3000 && E().IsBusy(); ++i) {
            E().RunFrame();
        }
        E().RunFrame();
    }

    engine::GameObject* Find(const std::string& path) { return screen->gameObject().Find(path); }
    // Cells belong to the adapter and are reused across tabs, so an index means the entry of
    // whichever tab is shown.
    engine::GameObject* Cell(size_t index) { return screen->Adapter()->Cell(index); }
    // The tab objects are named by number, and the TAB_ constants are those numbers.
    void TapTab(int index) { Tap(Find("BottomAreaPanel/TabBar/Tab" + std::to_string(index))); }
    void TapCell(size_t index) { Tap(Cell(index)); }
    void TapSave() { Tap(Find("SaveButton")); }
    // Taps the bubble until it is gone: the first tap may only finish the
    // typing.
    void TapAwayBubble() {
        for (int i = 0; i < 3 && ChatMessageView::Current(); ++i) {
            Tap(ChatMessageView::Current()->Find("MessageBox"));
        }
    }
    // Reading has an effect: it finishes the typing, so that the whole text can be compared. The
    // result is empty when no bubble is up.
    static std::string BubbleText() {
        auto* bubble = ChatMessageView::Current();
        auto* view = bubble ? bubble->GetComponent<ChatMessageView>() : nullptr;
        if (view == nullptr || view->Printer() == nullptr) {
            return "";
        }
        view->Printer()->FinishPrint();
        return view->Printer()->Content();
    }
    // Gives null when the top page is of another kind, such as the page for too few coins.
    SelectBuyDialog* BuyDialog() {
        return dynamic_cast<SelectBuyDialog*>(PageManager::GetInstance().TopPage());
    }
    std::vector<std::string> Pages() { return PageManager::GetInstance().OpenPageNames(); }
    static std::vector<std::string> Toasts() {
        std::vector<std::string> toasts;
        engine::ForEachObject([&](engine::GameObject& o) {
            if (auto* toast = o.GetComponent<ToastScript>(); toast && toast->ContentText()) {
                toasts.push_back(toast->ContentText()->text);
            }
        });
        return toasts;
    }
    // Runs ten frames so that a pending scene change can happen. A name with "~" means that the
    // transition scene is up and heading there; a plain name is the scene that was loaded
    // directly.
    std::string Reached() {
        for (int i = 0; i < 10; ++i) {
            E().RunFrame();
        }
        if (auto* transition = engine::FindObjectOfType<TransitionScene>()) {
            return "~" + transition->TargetSceneName();
        }
        return E().Scenes().ActiveSceneName();
    }
    // The fallback shows that a key was never written, which proves that a step stored nothing.
    static std::string Pref(const char* key) {
        return engine::SettingsStore::Instance().GetString(key, "<absent>");
    }
    static Ids Checked(const GoodsList& list) {
        Ids ids;
        for (const auto& goods : list) {
            if (goods->IsChecked()) {
                ids.push_back(goods->Bean()->product_id);
            }
        }
        return ids;
    }
    // The space after the table name matters: without it, "vela_cn_wardrobe" would also match the
    // rows of "vela_cn_wardrobe_window".
    std::vector<std::string> RowsOf(const std::string& table) const {
        std::vector<std::string> rows;
        for (const auto& r : reports) {
            if (r.starts_with(table + " ")) {
                rows.push_back(r.substr(table.size() + 1));
            }
        }
        return rows;
    }
    // A missing object counts as not shown, so only a true result proves that the path exists.
    static bool Shown(engine::GameObject* object) { return object && object->ActiveSelf(); }
    // The mall's "product_list" of each purchase sent.
    std::vector<Ids> Purchases() const {
        std::vector<Ids> lists;
        for (const auto& seen : standIn->SeenAt("/1/multibuy")) {
            // Parsing without exceptions turns a bad body into a value that is no object. Such a
            // request still adds an empty list below, so the number of lists equals the number of
            // requests.
            const auto body = nlohmann::json::parse(seen.clear, nullptr, false);
            Ids ids;
            if (body.is_object() && body.contains("product_list")) {
                auto list = body["product_list"];
                // The ids may come as a JSON array or as a string that itself holds JSON; the
                // string is parsed a second time.
                if (list.is_string()) {
                    list = nlohmann::json::parse(list.get<std::string>(), nullptr, false);
                }
                for (const auto& id : list) {
                    ids.push_back(id.is_string() ? id.get<std::string>() : id.dump());
                }
            }
            lists.push_back(ids);
        }
        return lists;
    }

    std::optional<StandInShop> standIn;
    WardrobeRootPanelScript* screen = nullptr;
    // Rows in the order they were sent, as the tests compare whole sequences.
    std::vector<std::string> reports;
    std::vector<std::pair<std::string, int>> sent;
};

// Cell indices of the catalogue.
constexpr size_t kDoggy = 1;
// Costs 580 coins, so saving it unowned goes through the buy dialog.
constexpr size_t kCollege = 2;
constexpr size_t kBeidaiku = 4;  // coming soon
constexpr size_t kBg1 = 1;       // 220 coins
// Also 220 coins. The default background sits at index 0, so here the index and the number in the
// id agree.
constexpr size_t kBg3 = 3;

TEST_F(WardrobeScreenTest, OpensOnTheOutfitsWithTheBalanceAndTheStoredBackground) {
    // Both values are stored before Open, because the screen reads them as it comes up.
    PrefsUtils::SetCurrentCoins(1234);
    engine::SettingsStore::Instance().SetString("preference_bg_id", "bg_style_004");
    ASSERT_TRUE(Open());
    EXPECT_EQ(screen->CurrentTab(), WardrobeRootPanelScript::TAB_CLOTHES);
    EXPECT_EQ(screen->CoinAmountText()->text, "1234");
    EXPECT_EQ(screen->Background()->sprite, "Drawable/Bg/Bg4");
    ASSERT_EQ(screen->Adapter()->Data().size(), 9u);
    // The first outfit is chosen and owned; the paid ones show their price;
    // the ones to come show their mark and no price.
    EXPECT_TRUE(Shown(Cell(0)->Find("IconPanel/CheckedFlagImage")));
    EXPECT_FALSE(Shown(Cell(0)->Find("IconPanel/CostPanel")));
    // The free outfit shows no price although it is not owned yet; the price panel depends on the
    // cost as well as on ownership.
    EXPECT_FALSE(Shown(Cell(kDoggy)->Find("IconPanel/CostPanel")));
    ASSERT_TRUE(Shown(Cell(kCollege)->Find("IconPanel/CostPanel")));
    EXPECT_EQ(
        Cell(kCollege)->Find("IconPanel/CostPanel/PriceText")->GetComponent<engine::Text>()->text,
        "580");
    EXPECT_EQ(Cell(kCollege)->Find("TitleText")->GetComponent<engine::Text>()->text, "学院风");
    EXPECT_EQ(Cell(kCollege)->Find("IconPanel/GoodsImage")->GetComponent<engine::Image>()->sprite,
              "Drawable/Wardrobe/wardrobe_clothes_suit_4");
    EXPECT_TRUE(Shown(Cell(kBeidaiku)->Find("IconPanel/Comingsoon")));
    EXPECT_FALSE(Shown(Cell(kBeidaiku)->Find("IconPanel/CostPanel")));
    // Opening alone sends two rows: action 1, then action 4, which is also sent whenever the
    // outfits tab is switched to. Rows about no particular goods carry an empty id and "-1" as the
    // price.
    EXPECT_EQ(reports,
              (std::vector<std::string>{
                  R"(vela_cn_wardrobe {"action":1,"clothes_id":"","clothes_price":"-1"})",
                  R"(vela_cn_wardrobe {"action":4,"clothes_id":"","clothes_price":"-1"})"}));

    // The balance opens the charge dialog on the foreground.
    reports.clear();
    Tap(Find("CoinPanel"));
    ASSERT_TRUE(ChargeDialog::Live());
    EXPECT_EQ(ChargeDialog::Live()->Source(), ChargeSource::SourceCoinBalance);
    EXPECT_EQ(reports,
              std::vector<std::string>{
                  R"(vela_cn_wardrobe {"action":7,"clothes_id":"","clothes_price":"-1"})"});
    ChargeDialog::Close();
    EXPECT_EQ(screen->CoinAmountText()->text, "1234") << "an unpaid dialog changes nothing";

    // The balance follows the coin refresh.
    PrefsUtils::SetCurrentCoins(77);
    // Storing the number is not enough; the event tells the open screen to take it over.
    EventManager::Instance().SendEvent(EventID::CoinRefresh);
    EXPECT_EQ(screen->CoinAmountText()->text, "77");
}

TEST_F(WardrobeScreenTest, ATapPreviewsAtOnceAndEachTabKeepsItsChoice) {
    ASSERT_TRUE(Open());
    reports.clear();
    TapCell(kDoggy);
    // Each outfit has its own skin number for the model: 0 for this one and 30 for the college
    // outfit.
    EXPECT_EQ(screen->SkinController()->Skin(), 0) << "the pyjamas' outfit value";
    EXPECT_EQ(Checked(screen->Adapter()->Data()), Ids{"suit_doggy"});
    EXPECT_FALSE(Shown(Cell(0)->Find("IconPanel/CheckedFlagImage")));
    EXPECT_TRUE(Shown(Cell(kDoggy)->Find("IconPanel/CheckedFlagImage")));
    TapCell(kCollege);
    EXPECT_EQ(screen->SkinController()->Skin(), 30);

    TapTab(WardrobeRootPanelScript::TAB_BG);
    ASSERT_EQ(screen->Adapter()->Data().size(), 7u);
    // Cells are kept and refilled when the tab changes. With 9 outfits and then 7 backgrounds,
    // cells 7 and 8 have nothing to show and are switched off rather than removed.
    ASSERT_EQ(screen->Adapter()->CellCount(), 9u) << "the outfits' cells stay";
    for (size_t i = 7; i < 9; ++i) {
        EXPECT_FALSE(Cell(i)->ActiveSelf()) << "cells beyond the list are hidden: " << i;
    }
    TapCell(kBg3);
    EXPECT_EQ(screen->Background()->sprite, "Drawable/Bg/Bg3");
    EXPECT_EQ(screen->SkinController()->Skin(), 30) << "a background leaves the outfit alone";

    // Going away over two tabs and back checks that the choice lives in each tab's list and not in
    // the cells, which were refilled in between.
    TapTab(WardrobeRootPanelScript::TAB_HAIR_STYLE);
    TapTab(WardrobeRootPanelScript::TAB_CLOTHES);
    EXPECT_EQ(Checked(screen->Adapter()->Data()), Ids{"suit_college"});
    EXPECT_TRUE(Shown(Cell(kCollege)->Find("IconPanel/CheckedFlagImage")));
    TapTab(WardrobeRootPanelScript::TAB_BG);
    EXPECT_EQ(Checked(screen->Adapter()->Data()), Ids{"bg_style_003"});

    // Choosing goods sends a vela_shop_buy row with the type (1 for an outfit, 3 for a background)
    // and the price. Switching tabs sends a vela_cn_wardrobe row: 6 for backgrounds, 5 for hair
    // styles, 4 for outfits. The seven rows follow the seven taps that had an effect.
    EXPECT_EQ(
        reports,
        (std::vector<std::string>{
            R"(vela_shop_buy {"action":1,"item_id":"suit_doggy","item_type":1,"item_status":1,"item_price":0})",
            R"(vela_shop_buy {"action":1,"item_id":"suit_college","item_type":1,"item_status":1,"item_price":580})",
            R"(vela_cn_wardrobe {"action":6,"clothes_id":"","clothes_price":"-1"})",
            R"(vela_shop_buy {"action":1,"item_id":"bg_style_003","item_type":3,"item_status":1,"item_price":220})",
            R"(vela_cn_wardrobe {"action":5,"clothes_id":"","clothes_price":"-1"})",
            R"(vela_cn_wardrobe {"action":4,"clothes_id":"","clothes_price":"-1"})",
            R"(vela_cn_wardrobe {"action":6,"clothes_id":"","clothes_price":"-1"})"}));
    // Nothing was stored by choosing.
    EXPECT_EQ(Pref("preference_clothes_id"), "<absent>");
    EXPECT_EQ(Pref("preference_bg_id"), "<absent>");
}

TEST_F(WardrobeScreenTest, TapsThatChooseNothingDoNothing) {
    struct Case {
        const char* label;
        int tab;
        size_t cell;
    };
    const std::vector<Case> cases = {
        {"an outfit to come", WardrobeRootPanelScript::TAB_CLOTHES, kBeidaiku},
        {"the outfit already chosen", WardrobeRootPanelScript::TAB_CLOTHES, 0},
        {"a hair style to come", WardrobeRootPanelScript::TAB_HAIR_STYLE, 1},
        {"the background already chosen", WardrobeRootPanelScript::TAB_BG, 0},
    };
    ASSERT_TRUE(Open());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TapTab(c.tab);
        // Taken after the tab change, since the adapter holds the entries of the shown tab only.
        const Ids before = Checked(screen->Adapter()->Data());
        const std::string bg = screen->Background()->sprite;
        // Cleared after the tab change too, because switching tabs sends a row of its own.
        reports.clear();
        TapCell(c.cell);
        EXPECT_EQ(Checked(screen->Adapter()->Data()), before);
        // The skin is still -1 because no tap in this test has previewed an outfit; a preview by
        // mistake would put an outfit's number here.
        EXPECT_EQ(screen->SkinController()->Skin(), -1);
        EXPECT_EQ(screen->Background()->sprite, bg);
        // The message is built only when the check fails, so front() is never called on an empty
        // vector.
        EXPECT_TRUE(reports.empty()) << reports.front();
    }
    // A re-tap on the tab shown reloads nothing and reports nothing.
    reports.clear();
    // The last case left the backgrounds tab open, so this tap hits the tab already shown.
    TapTab(WardrobeRootPanelScript::TAB_BG);
    EXPECT_TRUE(reports.empty());
}

TEST_F(WardrobeScreenTest, SavingFreeGoodsSavesAtOnceAndOwnsThem) {
    ASSERT_TRUE(Open());
    TapCell(kDoggy);
    // Drops the rows of opening and previewing, so that the comparison below starts with the save.
    reports.clear();
    TapSave();
    EXPECT_TRUE(Pages().empty()) << "no buy dialog for free goods";
    EXPECT_TRUE(standIn->SeenAt("/1/multibuy").empty());
    EXPECT_EQ(Pref("preference_clothes_id"), "suit_doggy");
    EXPECT_EQ(Pref("preference_bg_id"), "bg_style_default");
    // All three chosen goods are written, outfit first, even the default background that counts as
    // owned anyway. The white T-shirt is missing because it was not chosen any more.
    EXPECT_EQ(Pref("owned_goods_ids"), "suit_doggy;hair_style_default;bg_style_default;")
        << "the free goods saved join the owned ones";
    // The list on show already knows of the new ownership; the screen need not be reopened.
    EXPECT_TRUE(screen->Adapter()->Data()[kDoggy]->IsOwned());
    EXPECT_EQ(PrefsUtils::GetCurrentHumanSkin("oru"), 0) << "the pyjamas are her saved outfit";
    EXPECT_EQ(BubbleText(), WardrobeRootPanelScript::SAVE_MESSAGE);
    // The basket is one text with each id closed by a semicolon, and the prices follow in the same
    // order. The vela_shop_buy row carries their sum instead, here 0.
    EXPECT_EQ(
        reports,
        (std::vector<std::string>{
            R"(vela_guide_flow {"guide_type":3,"value":2})",
            R"(vela_cn_wardrobe {"action":3,"clothes_id":"suit_doggy;hair_style_default;bg_style_default;","clothes_price":"0;0;0;"})",
            R"(vela_shop_buy {"action":2,"item_id":"suit_doggy;hair_style_default;bg_style_default;","item_type":0,"item_status":0,"item_price":0})"}));
    TapAwayBubble();
    EXPECT_EQ(ChatMessageView::Current(), nullptr) << "a tap hides the prompt";
    EXPECT_TRUE(sent.empty()) << "outside the guide the story hears nothing";
}

TEST_F(WardrobeScreenTest, SavingAPaidOutfitAsksFirstAndReportsTheWholeChoice) {
    ASSERT_TRUE(Open());
    TapCell(kCollege);
    reports.clear();
    TapSave();
    ASSERT_EQ(Pages(), std::vector<std::string>{"UiSelectBuyDialog"});
    auto* dialog = BuyDialog();
    ASSERT_TRUE(dialog);
    // The basket has three goods, but the default hair style and background cost nothing, so only
    // the outfit is offered.
    ASSERT_EQ(dialog->Items().size(), 1u) << "only what is not owned and costs coins";
    EXPECT_EQ(dialog->Items()[0]->Bean().product_id, "suit_college");
    EXPECT_TRUE(dialog->Items()[0]->IsChecked()) << "ticked from the start";
    auto textOf = [dialog](const char* path) {
        auto* object = dialog->Items()[0]->gameObject().Find(path);
        auto* text = object ? object->GetComponent<engine::Text>() : nullptr;
        return text ? text->text : std::string("<none>");
    };
    EXPECT_EQ(textOf("PriceRow/PriceText"), "580");
    EXPECT_EQ(textOf("TitleText"), "学院风");
    EXPECT_EQ(Pref("preference_clothes_id"), "<absent>") << "nothing saved before buying";
    // The dialog's own row comes before the two rows of the save, since it is opened while the
    // save is still being handled. The total is 580 + 0 + 0 = 580.
    EXPECT_EQ(
        reports,
        (std::vector<std::string>{
            R"(vela_cn_wardrobe_window {"action":1,"clothes_id":"","clothes_price":"-1"})",
            R"(vela_cn_wardrobe {"action":3,"clothes_id":"suit_college;hair_style_default;bg_style_default;","clothes_price":"580;0;0;"})",
            R"(vela_shop_buy {"action":2,"item_id":"suit_college;hair_style_default;bg_style_default;","item_type":0,"item_status":0,"item_price":580})"}));

    // Cancelling buys and saves nothing.
    reports.clear();
    Tap(dialog->gameObject().Find("Panel/CancelButton"));
    EXPECT_TRUE(Pages().empty());
    EXPECT_TRUE(standIn->SeenAt("/1/multibuy").empty());
    EXPECT_EQ(Pref("preference_clothes_id"), "<absent>");
    // The cancel row names the whole basket, not just the outfit that was on offer in the dialog.
    EXPECT_EQ(
        RowsOf("vela_cn_wardrobe_window"),
        std::vector<std::string>{
            R"({"action":3,"clothes_id":"suit_college;hair_style_default;bg_style_default;","clothes_price":"580;0;0;"})"});
    EXPECT_EQ(RowsOf("vela_shop_buy").size(), 1u);
    EXPECT_TRUE(RowsOf("vela_shop_buy")[0].starts_with(R"({"action":4,)"));
}

TEST_F(WardrobeScreenTest, ThePreviewAndSaveRowsReachTheShellsAnalyticsClassInTheTablesOrder) {
    // The fixture's reporter would catch the rows; removing it lets them take the normal way to
    // the shell.
    WardrobeReport::SetReporter(nullptr);
    TallyxRows shell;
    shell.Install();
    ASSERT_TRUE(Open());
    // Drops the rows sent by opening, so that the list below starts with the tap on the outfit.
    shell.Clear();
    TapCell(kCollege);
    TapSave();
    ASSERT_EQ(Pages(), std::vector<std::string>{"UiSelectBuyDialog"});
    const std::string basket = "suit_college;hair_style_default;bg_style_default;";
    // These are the rows of the JSON tests as key=value pairs. The keys must keep this order,
    // which an unordered map would not promise.
    EXPECT_EQ(
        shell.Rows(),
        (std::vector<TallyxRow>{
            {"vela_shop_buy",
             "action=1&item_id=suit_college&item_type=1&item_status=1&item_price=580", true},
            {"vela_cn_wardrobe_window", "action=1&clothes_id=&clothes_price=-1", true},
            {"vela_cn_wardrobe", "action=3&clothes_id=" + basket + "&clothes_price=580;0;0;", true},
            {"vela_shop_buy",
             "action=2&item_id=" + basket + "&item_type=0&item_status=0&item_price=580", true},
        }));
}

TEST_F(WardrobeScreenTest, UntickingOneOfTwoGoodsBuysAndWearsOnlyTheOther) {
    // The stored background differs from the default and is owned, so it can be told apart from a
    // fallback when the unticked one is left out.
    engine::SettingsStore::Instance().SetString("preference_bg_id", "bg_style_002");
    engine::SettingsStore::Instance().SetString("owned_goods_ids", "bg_style_002;");
    ASSERT_TRUE(Open());
    TapCell(kCollege);
    TapTab(WardrobeRootPanelScript::TAB_BG);
    TapCell(kBg1);
    TapSave();
    auto* dialog = BuyDialog();
    ASSERT_TRUE(dialog);
    // The items come in the order of the basket: the outfit for 580 at index 0, then the
    // background for 220 at index 1.
    ASSERT_EQ(dialog->Items().size(), 2u);
    engine::Image* buyImage = dialog->BuyButton()->GetComponent<engine::Image>();
    // Unticks the background. One ticked item is still left, so the buy button has to stay on.
    Tap(dialog->Items()[1]->CheckToggle() ? &dialog->Items()[1]->CheckToggle()->gameObject()
                                          : nullptr);
    EXPECT_FALSE(dialog->Items()[1]->IsChecked());
    ASSERT_EQ(dialog->SelectedGoods().size(), 1u);
    EXPECT_EQ(buyImage->color.a, 1.0f);
    // With both unticked the buy button is off, at half opacity.
    Tap(&dialog->Items()[0]->CheckToggle()->gameObject());
    EXPECT_TRUE(dialog->SelectedGoods().empty());
    EXPECT_EQ(buyImage->color.a, SelectBuyDialog::DISABLED_ALPHA);
    EXPECT_FALSE(dialog->BuyButton()->GetComponent<engine::Button>()->interactable);
    // Ticks the outfit again, which must switch the button back on; the background stays unticked
    // for the purchase.
    Tap(&dialog->Items()[0]->CheckToggle()->gameObject());
    EXPECT_EQ(buyImage->color.a, 1.0f);

    // Offline the dialog stays and says so.
    SelectBuyDialog::SetNetworkReachable([] { return false; });
    Tap(dialog->BuyButton());
    EXPECT_EQ(Pages(), std::vector<std::string>{"UiSelectBuyDialog"});
    EXPECT_EQ(Toasts(), std::vector<std::string>{SelectBuyDialog::NO_NETWORK});
    SelectBuyDialog::SetNetworkReachable(nullptr);

    reports.clear();
    // This tap closes the dialog, so its pointer and the button's image are not used from here on.
    Tap(dialog->BuyButton());
    EXPECT_TRUE(Pages().empty());
    EXPECT_TRUE(Shown(screen->LoadingObject())) << "loading while the mall answers";
    // The purchase is answered over the loopback connection, so the stored values can be checked
    // only after these frames.
    RunUntilIdle();
    EXPECT_FALSE(Shown(screen->LoadingObject()));
    EXPECT_EQ(Purchases(), std::vector<Ids>{{"suit_college"}});
    EXPECT_EQ(Pref("preference_clothes_id"), "suit_college");
    EXPECT_EQ(Pref("preference_bg_id"), "bg_style_002")
        << "the unticked background's stored choice stays";
    // The text starts with "bg_style_002;" from above, and the bought outfit and the free hair
    // style are appended. The unticked bg_style_001 was not paid for and must not appear.
    EXPECT_EQ(Pref("owned_goods_ids"), "bg_style_002;suit_college;hair_style_default;");
    EXPECT_EQ(PrefsUtils::GetCurrentHumanSkin("oru"), 30);
    EXPECT_EQ(BubbleText(), WardrobeRootPanelScript::SAVE_MESSAGE);
    // The outfit and the hair style; the unticked background has been taken out of what gets
    // saved.
    ASSERT_EQ(screen->GoodsOfWannaSave().size(), 2u);
    // The row still names the whole basket, with the unticked background and its 220, although
    // only the outfit was bought.
    EXPECT_EQ(
        RowsOf("vela_cn_wardrobe_window").back(),
        R"({"action":4,"clothes_id":"suit_college;hair_style_default;bg_style_001;","clothes_price":"580;0;220;"})");
    EXPECT_EQ(RowsOf("vela_guide_flow"), std::vector<std::string>{R"({"guide_type":3,"value":2})"});
    EXPECT_TRUE(RowsOf("vela_shop_buy")
                    .back()
                    .starts_with(R"({"action":101,"item_id":"suit_college;hair_style_default;")"));
}

struct FailureCase {
    const char* label;
    WalletMallStandIn::Reply reply;
    std::vector<std::string> toasts;
    std::vector<std::string> pages;
    // The action number expected in the last vela_shop_buy row: 102 for too few coins, 103 for the
    // other failures.
    int shopAction;
};

TEST_F(WardrobeScreenTest, AFailedOrRefusedPurchaseSavesNothing) {
    // The mall's result 2 leads to the page for too few coins and shows no toast. Another result,
    // or a failed request, shows the toast and opens no page.
    const std::vector<FailureCase> cases = {
        {"the mall is down",
         WalletMallStandIn::Reply::Status(500),
         {WardrobeRootPanelScript::BUY_FAILED},
         {},
         103},
        {"the mall answers an error",
         WalletMallStandIn::Reply::Ret(5),
         {WardrobeRootPanelScript::BUY_FAILED},
         {},
         103},
        {"too few coins",
         WalletMallStandIn::Reply::Ret(2),
         {},
         {WardrobeRootPanelScript::COIN_NOT_ENOUGH_PAGE},
         102},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Set before the purchase, so the next request to this path gets the failing reply.
        standIn->Answer("/1/multibuy", c.reply);
        ASSERT_TRUE(Open());
        TapCell(kCollege);
        TapSave();
        ASSERT_TRUE(BuyDialog());
        // Cleared after the dialog is up, so the rows below come from the purchase alone.
        reports.clear();
        Tap(BuyDialog()->BuyButton());
        RunUntilIdle();
        EXPECT_FALSE(Shown(screen->LoadingObject()));
        EXPECT_EQ(Toasts(), c.toasts);
        EXPECT_EQ(Pages(), c.pages);
        EXPECT_EQ(Pref("preference_clothes_id"), "<absent>");
        EXPECT_EQ(Pref("owned_goods_ids"), "<absent>");
        // Here -1 means that no outfit was saved for her; the preview of the college outfit must
        // not leave its 30 behind.
        EXPECT_EQ(PrefsUtils::GetCurrentHumanSkin("oru"), -1);
        EXPECT_EQ(ChatMessageView::Current(), nullptr) << "no save prompt";
        // The first 11 characters end right after the action number, so the basket that follows is
        // not compared.
        EXPECT_EQ(RowsOf("vela_cn_wardrobe_window").back().substr(0, 11), R"({"action":5)");
        EXPECT_TRUE(RowsOf("vela_shop_buy")
                        .back()
                        .starts_with(R"({"action":)" + std::to_string(c.shopAction) + ","));
        // Only the case of too few coins sends a guide row; the other two send none.
        EXPECT_EQ(RowsOf("vela_guide_flow").size(), c.shopAction == 102 ? 1u : 0u);
        if (!c.pages.empty()) {
            // The page's way to more coins opens the charge dialog over the
            // wardrobe, as bought from goods.
            auto* page = PageManager::GetInstance().TopPage();
            ASSERT_TRUE(page);
            Tap(page->gameObject().Find("Panel/ChargeButton"));
            EXPECT_TRUE(Pages().empty());
            ASSERT_TRUE(ChargeDialog::Live());
            EXPECT_EQ(ChargeDialog::Live()->Source(), ChargeSource::SourceBuyGoods);
            // The dialog hangs below the screen's own object, so it opens inside the wardrobe and
            // the player does not leave it.
            EXPECT_EQ(ChargeDialog::Live()->gameObject().Parent(), &screen->gameObject());
            ChargeDialog::Close();
        }
        // Removes what a case may have left open, so that the next one starts without pages.
        PageManager::ResetForTests();
    }
}

struct BackCase {
    const char* label;
    std::optional<SceneParams> params;
    // Written as Reached gives it: "~" in front when the way leads through the transition scene.
    std::string reached;
    std::vector<std::pair<std::string, int>> sent;
    std::vector<std::string> reports;
};

TEST_F(WardrobeScreenTest, BackLeadsWhereTheScreenWasOpenedFrom) {
    // Without parameters the screen goes straight back to the toolbox. From the main screen or the
    // guide it takes the transition to the main scene. Leaving the guide without saving also tells
    // the story 12, the state for an unchanged outfit, and sends an extra guide row.
    const std::vector<BackCase> cases = {
        {"from the toolbox",
         std::nullopt,
         SceneName::TOOLBOX_SCENE,
         {},
         {R"(vela_cn_wardrobe {"action":2,"clothes_id":"","clothes_price":"-1"})"}},
        {"from the main screen", SceneParams{{"isFromMainScene", true}}, "~MainScene", {}, {}},
        {"from the clothes guide",
         SceneParams{{"guide", 1}},
         "~MainScene",
         {{"ClothesGuide", 12}},
         {R"(vela_guide_flow {"guide_type":3,"value":3})",
          R"(vela_cn_wardrobe {"action":2,"clothes_id":"","clothes_price":"-1"})"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_TRUE(Open(c.params));
        // Only the guide greets with a bubble; in the other cases there is none and this does
        // nothing.
        TapAwayBubble();
        reports.clear();
        sent.clear();
        Tap(Find("BackButton"));
        Tap(Find("BackButton"));  // a second tap starts nothing more
        EXPECT_EQ(Reached(), c.reached);
        EXPECT_EQ(sent, c.sent);
        EXPECT_EQ(reports, c.reports);
    }
}

TEST_F(WardrobeScreenTest, TheGuideHearsOnceWhetherTheOutfitChanged) {
    struct Case {
        const char* label;
        std::optional<size_t> cell;
        int state;
    };
    // The order matters because both cases share one store. The first saves the white T-shirt,
    // which is also the fallback, so the second starts with the same outfit. The other way round,
    // the pyjamas would already be the stored choice.
    const std::vector<Case> cases = {
        {"saved as she was", std::nullopt, 12},
        {"saved in the pyjamas", kDoggy, 11},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The flag is set again for each case, since opening the guide clears it, as checked
        // below.
        PrefsUtils::SetNeedShowClothesGuide(true);
        // The skin she wears before the guide, against which the outcome shows: -30 again means
        // unchanged and gives state 12, while 0 is the pyjamas and gives state 11.
        PrefsUtils::SetCurrentHumanSkin(-30, "oru");
        reports.clear();
        sent.clear();
        ASSERT_TRUE(Open(SceneParams{{"guide", 1}}));
        ASSERT_TRUE(screen->IsGuide());
        EXPECT_FALSE(PrefsUtils::IsNeedShowClothesGuide());
        EXPECT_EQ(RowsOf("vela_guide_flow"),
                  std::vector<std::string>{R"({"guide_type":3,"value":1})"});
        // The message first; the goods and the save button wait behind it.
        EXPECT_EQ(BubbleText(), WardrobeRootPanelScript::GUIDE_MESSAGE);
        EXPECT_FALSE(Shown(Find("BottomAreaPanel")));
        EXPECT_FALSE(Shown(Find("SaveButton")));
        TapAwayBubble();
        // The goods and the button come back in the frame after the bubble has gone.
        E().RunFrame();
        EXPECT_TRUE(Shown(Find("BottomAreaPanel")));
        EXPECT_TRUE(Shown(Find("SaveButton")));
        EXPECT_EQ(screen->CurrentTab(), WardrobeRootPanelScript::TAB_CLOTHES);
        if (c.cell) {
            TapCell(*c.cell);
        } else {
            // Back to her stored outfit, the white T-shirt.
            TapCell(kDoggy);
            TapCell(0);
        }
        // Both outfits are free, so the save goes through without the buy dialog.
        TapSave();
        // In the guide the save itself leads back to the main scene, without a tap on the back
        // button, and it does so once.
        EXPECT_EQ(screen->MainSceneLoads(), 1);
        EXPECT_EQ(PrefsUtils::GetCurrentHumanSkin("oru"), c.state == 11 ? 0 : -30);
        EXPECT_EQ(Reached(), "~MainScene");
        EXPECT_EQ(sent, (std::vector<std::pair<std::string, int>>{{"ClothesGuide", c.state}}));
        EXPECT_EQ(ChatMessageView::Current(), nullptr) << "no save prompt in the guide";
        // Clears the finished scene change and its pages, so that the next case can open the
        // wardrobe again.
        MSceneManager::ResetForTests();
        PageManager::ResetForTests();
    }
}

}  // namespace
}  // namespace oru
