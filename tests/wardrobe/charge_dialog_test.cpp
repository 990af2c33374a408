/*
 * Drives the coin recharge dialog with real page templates and frame steps while the test decides
 * how and when the wallet answers. Opening the dialog sends a list request, a tap on an item sends
 * a payment, and a paid result can send a verification. The fake wallet stores the callback of
 * each, and the test calls it later. Effects are then read from four places: toasts on screen,
 * report rows, the stored wallet calls and the answers given to the close callback. Most answers
 * need a frame step before they show. A derived fixture at the end replaces the fake wallet with a
 * local shop server and the desktop payment page.
 */
#include <gtest/gtest.h>

#include <httplib.h>

#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/core/page.h"
#include "app/core/toast.h"
#include "business/logic/business_recharge_helper.h"
#include "business/login/login_manager.h"
#include "business/network/network_manager.h"
#include "business/stand_in_shop.h"
#include "business/wechatpay/desktop_wechat_pay.h"
#include "engine/resources.h"
#include "engine/scene.h"
#include "engine/settings_store.h"
#include "engine/templates.h"
#include "engine/web.h"
#include "engine_fixture.h"
#include "loopback_server.h"
#include "platform/deployment.h"
#include "platform/desktop_shell.h"
#include "wardrobe/charge_dialog.h"

namespace oru {
namespace {

// A wallet that keeps every request and answers only when the test says,
// from whichever thread the test calls from.
class FakeWallet : public IBusinessRecharge {
  public:
    // One recorded verification request. The three values are what the dialog passed on from the
    // payment result, and calling `action` plays the server's answer.
    struct Verify {
        std::string orderId;
        int productIdWithInt;
        std::string message;
        VerifyAction action;
    };

    void Init() override {}
    // The callback is stored and not called, so the dialog keeps its spinner until the test
    // delivers a list. The size of `lists` also tells how often packages were asked for.
    void GetRechargeList(const std::string& coinType, RechargeListAction action) override {
        coinTypes.push_back(coinType);
        lists.push_back(std::move(action));
    }
    // The position in `recharges` is the order of the payments that really started. A tap the
    // dialog ignores leaves no entry, which is how tests detect it.
    void Recharge(int productId, RechargeAction action) override {
        recharges.emplace_back(productId, std::move(action));
    }
    void VerifyOrder(const std::string& orderId, int productIdWithInt, const std::string& message,
                     VerifyAction action) override {
        verifies.push_back({orderId, productIdWithInt, message, std::move(action)});
    }

    // All four lists only grow, in call order. A test that wants to start again at index 0 assigns
    // a fresh FakeWallet.
    std::vector<std::string> coinTypes;
    std::vector<RechargeListAction> lists;
    std::vector<std::pair<int, RechargeAction>> recharges;
    std::vector<Verify> verifies;
};

// The price is in fen, a hundredth of a yuan, so 600 shows as ￥6. An empty icon leaves the item
// with its packaged picture.
ProductBean Package(int id, int coins, int bonus, int price, std::string icon = "") {
    ProductBean bean;
    bean.id = id;
    bean.coinNum = coins;
    bean.extraGive = bonus;
    bean.price = price;
    bean.icon = std::move(icon);
    return bean;
}

// One row of the coin-recharge report.
nlohmann::json Row(int action, const std::string& item, int payWay, int source) {
    // `item` is the product id as text, or "0" when the row concerns no package. For example
    // Row(2, "2", 1, 1) is a tap on package 2 in a dialog opened from source 1, and Row(3, "0", 0,
    // 2) is the close of one opened from source 2.
    return {{"action", action}, {"item_type", item}, {"payment_way", payWay}, {"source", source}};
}

RechargeResult Result(bool success, RECHARGE_ERROR_CODE code, std::string orderId = "",
                      std::string message = "") {
    RechargeResult result;
    result.isRechargeSuccess = success;
    result.RechargeErrorCode = code;
    result.orderId = std::move(orderId);
    result.message = std::move(message);
    // The product id is 2 whichever item was tapped, so checks on the id handed to verification
    // pay for the second package.
    result.productIdWithInt = 2;
    return result;
}

// The shipped dialog, item and page templates, under a foreground canvas
// like the wardrobe's, talking to a wallet the test answers for.
class ChargeDialogTest : public EngineTest {
  protected:
    // The base fixture goes first, because the screen size and the canvas below are set on the
    // engine it prepares.
    void SetUp() override {
        EngineTest::SetUp();
        engine::Resources::Configure(ORU_ASSETS_DIR, ProcessDataDir());
        PageManager::ResetForTests();
        RegisterPageComponents();
        RegisterChargeComponents();
        UIDefines::LoadData();
        E().SetScreenSize(540, 960);
        // The dialog is given the address of a fixture member, so TearDown has to withdraw it
        // before the fixture is destroyed.
        ChargeDialog::SetRechargeService(&wallet);
        ChargeReport::SetReporter([this](const std::string& table, const nlohmann::json& row) {
            // A failed ASSERT here leaves the lambda and not the test: the row is dropped and the
            // test runs on, marked as failed.
            ASSERT_EQ(table, "vela_coin_recharge");
            reports.push_back(row);
        });
        // Anchors from 0 to 1 with size 0 stretch the canvas over the whole 540 by 960 screen, so
        // taps near a corner still fall inside the dialog's parent.
        auto made = engine::Instantiate(nlohmann::json::parse(R"({
            "name": "Foreground", "rect": {"anchorMin": [0, 0], "anchorMax": [1, 1], "size": [0, 0]},
            "components": [{"kind": "Canvas", "depth": 10}]})"));
        ASSERT_TRUE(made);
        foreground = made.value();
    }
    // The wallet pointer and the reporter, which captures `this`, are withdrawn before the base
    // fixture is torn down, so neither outlives the test.
    void TearDown() override {
        ChargeDialog::SetRechargeService(nullptr);
        ChargeReport::SetReporter(nullptr);
        PageManager::ResetForTests();
        EngineTest::TearDown();
    }

    // Opens the dialog and lets it start; `closed` hears its callback.
    ChargeDialog* Open(int source = ChargeSource::SourceCoinBalance) {
        // Each call of the callback adds one entry to `closed`, so its size shows how often the
        // dialog answered and its values show what.
        ChargeDialog::Show(foreground, source, [this](bool success) { closed.push_back(success); });
        E().RunFrame();
        return ChargeDialog::Live();
    }
    // Answers the newest list request, so a test that opens several dialogs in turn feeds the
    // current one. With no request the ASSERT leaves just this helper, and the caller's own checks
    // must notice the missing items.
    void Deliver(const std::vector<ProductBean>& packages) {
        ASSERT_FALSE(wallet.lists.empty());
        wallet.lists.back()(packages);
        E().RunFrame();  // and the grid places the items
    }
    // Collects the items in grid order and skips children without the item component. It gives an
    // empty list when no dialog is live, so callers check the size or use at() before relying on
    // an index.
    std::vector<ChargeCoinItem*> Items() {
        std::vector<ChargeCoinItem*> items;
        if (ChargeDialog* dialog = ChargeDialog::Live(); dialog && dialog->Grid()) {
            for (size_t i = 0; i < dialog->Grid()->ChildCount(); ++i) {
                if (auto* item = dialog->Grid()->Child(i)->GetComponent<ChargeCoinItem>()) {
                    items.push_back(item);
                }
            }
        }
        return items;
    }
    // Every toast on screen as "+text" (success) or "-text" (failure).
    std::vector<std::string> Toasts() {
        std::vector<std::string> shown;
        for (ToastScript* toast : engine::FindObjectsOfType<ToastScript>()) {
            // A toast already marked as destroyed can still turn up in the search, and counting it
            // would make an expired message look current.
            if (toast->gameObject().IsDestroyed() || !toast->ContentText()) {
                continue;
            }
            // Success is recognised by the sprite name. A toast without a status image therefore
            // counts as a failure and gets the "-" sign.
            const bool success =
                toast->StatusImage() &&
                toast->StatusImage()->sprite.find(Toast::STATUS_SUCCESS) != std::string::npos;
            shown.push_back((success ? "+" : "-") + toast->ContentText()->text);
        }
        return shown;
    }
    // A row without an action becomes -1, so it spoils the comparison with the expected sequence
    // instead of vanishing from it.
    std::vector<int> Actions() const {
        std::vector<int> actions;
        for (const auto& row : reports) {
            actions.push_back(row.value("action", -1));
        }
        return actions;
    }
    // Press and release are injected at the same point with a frame after each, so the engine
    // handles them as two steps. The position decides what is hit, which lets a test check what
    // lies on top.
    void TapAt(float x, float y) {
        E().Pointer().Inject({engine::PointerAction::Down, x, y, 0});
        E().RunFrame();
        E().Pointer().Inject({engine::PointerAction::Up, x, y, 10});
        E().RunFrame();
    }
    // A dialog showing the two packages of the wallet stand-in: 60 coins
    // for ￥6, and 300 with 30 more for ￥30.
    ChargeDialog* OpenWithPackages(int source = ChargeSource::SourceCoinBalance) {
        // Opening already writes a row with action 1. Tests that compare later rows either clear
        // `reports` first or expect that leading 1.
        ChargeDialog* dialog = Open(source);
        Deliver({Package(1, 60, 0, 600), Package(2, 300, 30, 3000)});
        return dialog;
    }

    FakeWallet wallet;
    // Belongs to the engine's scene. A test that resets the engine must build a new canvas and
    // assign it here before it opens a dialog.
    engine::GameObject* foreground = nullptr;
    std::vector<nlohmann::json> reports;
    std::vector<bool> closed;
};

// One hundred fen make a yuan, and only zeros at the end of the fraction go. 1205 keeps its inner
// zero as ￥12.05, 1010 becomes ￥10.1, and 100000 stays ￥1000 because those zeros belong to the
// whole yuan.
TEST_F(ChargeDialogTest, PricesAreYuanWithoutTrailingZeros) {
    const std::vector<std::pair<int64_t, std::string>> cases = {
        {600, "￥6"},  {650, "￥6.5"},     {2850, "￥28.5"}, {1205, "￥12.05"},
        {1, "￥0.01"}, {10, "￥0.1"},      {99, "￥0.99"},   {0, "￥0"},
        {100, "￥1"},  {100000, "￥1000"}, {64800, "￥648"}, {1010, "￥10.1"},
    };
    for (const auto& [fen, text] : cases) {
        EXPECT_EQ(ChargeCoinItem::PriceText(fen), text) << fen;
    }
}

TEST_F(ChargeDialogTest, StartingAsksForCoinPackagesAndShowsThemInListOrder) {
    ChargeDialog* dialog = Open(ChargeSource::SourceBuyGoods);
    ASSERT_NE(dialog, nullptr);
    // Comparing the whole list also proves that starting the dialog asks exactly once.
    EXPECT_EQ(wallet.coinTypes, std::vector<std::string>{"1"});
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], Row(1, "0", 0, ChargeSource::SourceBuyGoods));
    ASSERT_NE(dialog->Loading(), nullptr);
    EXPECT_TRUE(dialog->Loading()->ActiveSelf());
    // The angle is taken before one more frame and compared after it, since an active spinner
    // could still be frozen.
    const float turn = dialog->Loading()->transform.localRotation;
    E().RunFrame();
    EXPECT_NE(dialog->Loading()->transform.localRotation, turn) << "the spinner stands still";

    // The ids 7, 3, 5 are not in numeric order, so a dialog that sorted its packages by id would
    // fail the comparison below.
    Deliver({Package(7, 60, 0, 600), Package(3, 300, 30, 2850), Package(5, 1200, 200, 10000)});
    EXPECT_FALSE(dialog->Loading()->ActiveSelf());
    const auto items = Items();
    ASSERT_EQ(items.size(), 3u);
    struct Shown {
        int id;
        std::string coins, price;
        bool bonus;
        std::string bonusText;
    };
    const std::vector<Shown> expected = {
        {7, "60", "￥6", false, ""},
        {3, "300", "￥28.5", true, "赠 30"},
        {5, "1200", "￥100", true, "赠 200"},
    };
    for (size_t i = 0; i < items.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(items[i]->Bean().id, expected[i].id);
        ASSERT_NE(items[i]->CoinText(), nullptr);
        EXPECT_EQ(items[i]->CoinText()->text, expected[i].coins);
        ASSERT_NE(items[i]->PriceLabel(), nullptr);
        EXPECT_EQ(items[i]->PriceLabel()->text, expected[i].price);
        ASSERT_NE(items[i]->BonusTag(), nullptr);
        // The tag exists on every item, and its visibility follows the bonus: hidden for package 7
        // with 0 extra coins, shown as "赠 30" for package 3.
        EXPECT_EQ(items[i]->BonusTag()->ActiveInHierarchy(), expected[i].bonus);
        if (expected[i].bonus) {
            EXPECT_EQ(items[i]->BonusText()->text, expected[i].bonusText);
        }
        // No address: the packaged pile shows, nothing is fetched.
        EXPECT_FALSE(items[i]->FetchedIcon()->gameObject().ActiveSelf());
    }
    // The items sit inside the dialog's panel, side by side without overlap.
    const auto panel = engine::ScreenRectOf(*dialog->gameObject().Find("BackgroundImage"));
    // The rectangles are optional, so each is asserted before it is dereferenced.
    ASSERT_TRUE(panel);
    std::optional<engine::ScreenRect> previous;
    for (ChargeCoinItem* item : items) {
        const auto rect = engine::ScreenRectOf(item->gameObject());
        ASSERT_TRUE(rect);
        EXPECT_GE(rect->x, panel->x);
        EXPECT_LE(rect->x + rect->w, panel->x + panel->w);
        EXPECT_GE(rect->y, panel->y);
        EXPECT_LE(rect->y + rect->h, panel->y + panel->h);
        // Neighbours are compared only within one row. The first item of a new row starts at the
        // left again and would wrongly seem to overlap the one before it.
        if (previous && rect->y == previous->y) {
            EXPECT_GE(rect->x, previous->x + previous->w);
        }
        previous = rect;
    }
}

// All cases run in one test, so each pass has to close its dialog. A live dialog would be kept by
// the next Show and would not ask for a new list.
TEST_F(ChargeDialogTest, TheBonusBannerShowsOnlyWhenAPackageHasABonus) {
    struct Case {
        const char* label;
        std::vector<ProductBean> packages;
        size_t items;
        bool banner;
    };
    const std::vector<Case> cases = {
        {"no bonus anywhere", {Package(1, 60, 0, 600), Package(2, 300, 0, 3000)}, 2, false},
        {"one bonus among several", {Package(1, 60, 0, 600), Package(2, 300, 30, 3000)}, 2, true},
        {"an empty list", {}, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ChargeDialog* dialog = Open();
        ASSERT_NE(dialog, nullptr);
        ASSERT_NE(dialog->TitlePanel(), nullptr);
        Deliver(c.packages);
        EXPECT_EQ(Items().size(), c.items);
        // The banner belongs to the list as a whole: a single package with extra coins turns it
        // on, and an empty list leaves it off.
        EXPECT_EQ(dialog->TitlePanel()->ActiveInHierarchy(), c.banner);
        // The first row sits below the heading and the banner, inside the card.
        if (c.items > 0) {
            const auto heading =
                engine::ScreenRectOf(*dialog->gameObject().Find("BackgroundImage/Heading"));
            const auto banner = engine::ScreenRectOf(*dialog->TitlePanel());
            const auto card = engine::ScreenRectOf(*dialog->gameObject().Find("BackgroundImage"));
            const auto first = engine::ScreenRectOf(Items().front()->gameObject());
            const auto last = engine::ScreenRectOf(Items().back()->gameObject());
            ASSERT_TRUE(heading && banner && card && first && last);
            EXPECT_GE(first->y, heading->y + heading->h);
            // The first item has to clear the banner only when the banner is visible. Without it,
            // the heading is the upper limit.
            if (c.banner) {
                EXPECT_GE(first->y, banner->y + banner->h);
            }
            EXPECT_LE(last->y + last->h, card->y + card->h);
        }
        // Checked for the empty list too: an answer with no packages still ends the loading state.
        EXPECT_FALSE(dialog->Loading()->ActiveSelf());
        ChargeDialog::Close();
        // Gives the engine a frame to remove the closed dialog before the next pass opens another
        // under the same parent.
        E().RunFrame();
    }
}

// The close answer and the report row come from within Close itself, so they are checked before a
// frame runs. The object leaves the canvas with the next frame, which is why the child lookup
// comes after it.
TEST_F(ChargeDialogTest, ClosingWithoutPayingAnswersFalseOnceAndReportsTheClose) {
    ChargeDialog* dialog = OpenWithPackages();
    ASSERT_NE(dialog, nullptr);
    reports.clear();
    ChargeDialog::Close();
    EXPECT_EQ(closed, std::vector<bool>{false});
    EXPECT_EQ(reports, std::vector<nlohmann::json>{Row(3, "0", 0, 2)});
    EXPECT_EQ(ChargeDialog::Live(), nullptr);
    E().RunFrame();
    EXPECT_EQ(foreground->FindChild(ChargeDialog::ChargeDialogPrefabName), nullptr);
    // Nothing is open any more: a second close says nothing.
    ChargeDialog::Close();
    EXPECT_EQ(closed.size(), 1u);
    EXPECT_EQ(reports.size(), 1u);
}

TEST_F(ChargeDialogTest, TheDimmedAreaAndTheCrossCloseButThePanelDoesNot) {
    OpenWithPackages();
    // A tap on the panel between the items keeps the dialog.
    const auto panel =
        engine::ScreenRectOf(*ChargeDialog::Live()->gameObject().Find("BackgroundImage/Heading"));
    ASSERT_TRUE(panel);
    // Two pixels inside the heading's corner is still panel. If the panel let taps through, this
    // one would reach the closing button of the root behind it.
    TapAt(panel->x + 2, panel->y + 2);
    EXPECT_NE(ChargeDialog::Live(), nullptr);
    EXPECT_TRUE(closed.empty());

    TapAt(4, 4);  // the dimmed corner: the root's button
    EXPECT_EQ(ChargeDialog::Live(), nullptr);
    EXPECT_EQ(closed, std::vector<bool>{false});

    // Lets the first dialog leave the scene, so the cross is looked up on a newly built one.
    E().RunFrame();
    OpenWithPackages();
    Tap(ChargeDialog::Live()->gameObject().Find(ChargeDialog::CLOSE_ICON_PATH));
    EXPECT_EQ(ChargeDialog::Live(), nullptr);
    // The inner parentheses keep the preprocessor from splitting the macro's arguments at the
    // comma between the braces.
    EXPECT_EQ(closed, (std::vector<bool>{false, false}));
}

TEST_F(ChargeDialogTest, ASecondShowKeepsTheDialogAndOnlyReplacesCallbackAndSource) {
    // Without a parent nothing opens. If this callback were ever run it would add an entry to
    // `closed`, so the empty check at the end covers it too.
    ChargeDialog::Show(nullptr, 1, [this](bool) { closed.push_back(true); });
    EXPECT_EQ(ChargeDialog::Live(), nullptr);

    ChargeDialog* first = Open(ChargeSource::SourceBuyGoods);
    ASSERT_NE(first, nullptr);
    std::vector<bool> second;
    ChargeDialog::Show(foreground, ChargeSource::SourceCoinBalance,
                       [&second](bool success) { second.push_back(success); });
    E().RunFrame();
    EXPECT_EQ(ChargeDialog::Live(), first);
    // Still one list request, so the second Show did not restart the dialog.
    EXPECT_EQ(wallet.lists.size(), 1u);
    size_t dialogs = 0;
    for (size_t i = 0; i < foreground->ChildCount(); ++i) {
        // The comparison adds 1 for each child that carries the dialog component and 0 for the
        // others, which counts the dialogs under the canvas.
        dialogs += foreground->Child(i)->GetComponent<ChargeDialog>() != nullptr;
    }
    EXPECT_EQ(dialogs, 1u);

    ChargeDialog::Close();
    // The first callback is dropped without being told anything. Just the replacement hears the
    // close, and the close row carries the new source.
    EXPECT_TRUE(closed.empty());
    EXPECT_EQ(second, std::vector<bool>{false});
    EXPECT_EQ(reports.back().value("source", 0), ChargeSource::SourceCoinBalance);
}

// How a payment ends, from the wallet's answers to what the user sees.
TEST_F(ChargeDialogTest, EachPaymentOutcomeReachesToastReportAndTheCloseAnswer) {
    // One payment with its answers and what must follow. An absent `verification` means the wallet
    // must not be asked to verify, and an absent `toast` or `action` means nothing may be shown or
    // reported.
    struct Case {
        const char* label;
        RechargeResult payment;
        // The verification answer, when the payment asks for one.
        std::optional<std::pair<bool, std::string>> verification;
        std::optional<std::string> toast;  // "+..." success, "-..." failure
        std::optional<int> action;
        bool closesWith;
    };
    // A refused verification is told apart by its text: "-2" counts as cancelled and reports 102,
    // while other text reports 103. Both show the same toast. A success without NEED_VERIFY_ORDER
    // is not treated as paid: no toast, no row, and the close answers false.
    const std::vector<Case> cases = {
        {"paid and verified", Result(true, NEED_VERIFY_ORDER, "order-9", "pay success"),
         std::make_pair(true, "成功"), "+充值成功，金币+300", 101, true},
        {"cancelled in WeChat at verification",
         Result(true, NEED_VERIFY_ORDER, "order-9", "pay success"), std::make_pair(false, "-2"),
         "-充值失败，请重试一下", 102, false},
        {"verification refused", Result(true, NEED_VERIFY_ORDER, "order-9", "pay success"),
         std::make_pair(false, "校验订单 失败"), "-充值失败，请重试一下", 103, false},
        {"payment cancelled", Result(false, CANCEL_RECHARGE), std::nullopt, "-充值失败，请重试一下",
         102, false},
        {"payment failed", Result(false, RECHARGE_NONE, "", "pay fail"), std::nullopt,
         "-充值失败，请重试一下", 103, false},
        {"order failed", Result(false, ORDER_FAIL, "", "result is null"), std::nullopt,
         "-充值失败，请重试一下", 103, false},
        {"success without the verification code", Result(true, RECHARGE_NONE, "order-9"),
         std::nullopt, std::nullopt, std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // With a fresh wallet and an empty `closed`, index 0 and the expected sizes hold for each
        // case separately.
        wallet = FakeWallet();
        closed.clear();
        OpenWithPackages(ChargeSource::SourceBuyGoods);
        reports.clear();
        ChargeCoinItem* item = Items().at(1);
        Tap(item->PayButton());
        ASSERT_EQ(wallet.recharges.size(), 1u);
        EXPECT_EQ(wallet.recharges[0].first, 2);
        // The tap is reported at once, before the wallet has answered. Clearing the rows
        // afterwards leaves just the outcome for the later check.
        EXPECT_EQ(reports, std::vector<nlohmann::json>{Row(2, "2", 1, 1)});
        reports.clear();
        EXPECT_TRUE(item->IsChargeLoading());

        wallet.recharges[0].second(c.payment);
        // The waiting state ends inside the wallet's callback, before a frame runs. Verification,
        // toast and report are looked for only after the frame step.
        EXPECT_FALSE(item->IsChargeLoading());
        E().RunFrame();
        if (c.verification) {
            ASSERT_EQ(wallet.verifies.size(), 1u);
            EXPECT_EQ(wallet.verifies[0].orderId, "order-9");
            EXPECT_EQ(wallet.verifies[0].productIdWithInt, 2);
            EXPECT_EQ(wallet.verifies[0].message, "pay success");
            // A payment that still needs verifying must not announce success yet.
            EXPECT_TRUE(Toasts().empty());
            wallet.verifies[0].action(c.verification->first, c.verification->second);
            E().RunFrame();
        } else {
            EXPECT_TRUE(wallet.verifies.empty());
        }
        E().RunFrame();
        EXPECT_EQ(Toasts(),
                  c.toast ? std::vector<std::string>{*c.toast} : std::vector<std::string>{});
        if (c.action) {
            EXPECT_EQ(reports, std::vector<nlohmann::json>{Row(*c.action, "2", 1, 1)});
        } else {
            EXPECT_TRUE(reports.empty());
        }
        // Worked off once: later frames repeat nothing.
        for (int i = 0; i < 3; ++i) {
            E().RunFrame();
        }
        EXPECT_EQ(wallet.verifies.size(), c.verification ? 1u : 0u);
        EXPECT_EQ(reports.size(), c.action ? 1u : 0u);

        ChargeDialog::Close();
        EXPECT_EQ(closed, std::vector<bool>{c.closesWith});
        // Toasts outlive the dialog. Without these frames the next case would find the old message
        // and compare it with its own.
        for (int i = 0; i < 200; ++i) {
            E().RunFrame();  // the toasts go
        }
    }
}

TEST_F(ChargeDialogTest, TheCloseAnswerFollowsTheLastPaymentNotAnyEarlier) {
    OpenWithPackages();
    // Plays one complete payment: tap, wallet answer and, when `verified` is set, the verification
    // answer. Using back() picks the request that this tap has just caused, so the lambda can be
    // called repeatedly.
    auto pay = [this](int index, RechargeResult result, std::optional<bool> verified) {
        Tap(Items().at(index)->PayButton());
        wallet.recharges.back().second(std::move(result));
        E().RunFrame();
        if (verified) {
            wallet.verifies.back().action(*verified, *verified ? "成功" : "-2");
            E().RunFrame();
        }
    };
    pay(0, Result(true, NEED_VERIFY_ORDER, "order-1"), true);
    pay(1, Result(true, NEED_VERIFY_ORDER, "order-2"), true);
    EXPECT_TRUE(ChargeDialog::Live()->ChargeSuccess());
    pay(1, Result(false, CANCEL_RECHARGE), std::nullopt);
    // The leading 1 is the opening, and each payment then adds a 2 for the tap and its outcome:
    // 101, 101 and finally 102. The last cancellation sets the close answer back to false although
    // two payments went through.
    EXPECT_EQ(Actions(), (std::vector<int>{1, 2, 101, 2, 101, 2, 102}));
    ChargeDialog::Close();
    EXPECT_EQ(closed, std::vector<bool>{false});
}

TEST_F(ChargeDialogTest, ATapDuringAPaymentIsIgnoredUntilTheAnswerOrTheReturnToTheApp) {
    OpenWithPackages();
    ChargeCoinItem* item = Items().at(0);
    ChargeCoinItem* other = Items().at(1);
    Tap(item->PayButton());
    Tap(item->PayButton());
    // The second tap comes while the first payment is unanswered, so it starts no request and
    // writes no second row with action 2.
    EXPECT_EQ(wallet.recharges.size(), 1u);
    EXPECT_EQ(Actions(), (std::vector<int>{1, 2}));

    // The user left for WeChat and came back without an answer.
    E().SetFocus(false);
    E().RunFrame();
    // Losing focus alone does not end the wait. Only the return of focus lets the item be tapped
    // again.
    Tap(item->PayButton());
    EXPECT_EQ(wallet.recharges.size(), 1u);
    E().SetFocus(true);
    E().RunFrame();
    Tap(item->PayButton());
    EXPECT_EQ(wallet.recharges.size(), 2u);

    // An answer ends the wait as well; each item waits for its own.
    Tap(other->PayButton());
    EXPECT_EQ(wallet.recharges.size(), 3u);
    wallet.recharges[1].second(Result(false, CANCEL_RECHARGE));
    E().RunFrame();
    EXPECT_FALSE(item->IsChargeLoading());
    EXPECT_TRUE(other->IsChargeLoading());
    Tap(item->PayButton());
    EXPECT_EQ(wallet.recharges.size(), 4u);
}

TEST_F(ChargeDialogTest, AnswersFromAnotherThreadWaitForTheFrameStep) {
    OpenWithPackages();
    Tap(Items().at(1)->PayButton());
    const size_t reported = reports.size();
    // The answer, then its verification, each from a thread of their own;
    // no frame runs in between, so nothing on screen may have changed.
    std::thread([this] {
        // Joining the thread before the checks means the callback has fully run and nothing races
        // with the test, so an unchanged screen shows that the answer is waiting for a frame.
        wallet.recharges[0].second(Result(true, NEED_VERIFY_ORDER, "order-5", "pay success"));
    }).join();
    EXPECT_TRUE(wallet.verifies.empty());
    E().RunFrame();
    ASSERT_EQ(wallet.verifies.size(), 1u);
    std::thread([this] { wallet.verifies[0].action(true, "成功"); }).join();
    // The verification answer has arrived but no frame has run, so there must be neither a toast
    // nor a new row. The frame below brings both.
    EXPECT_TRUE(Toasts().empty());
    EXPECT_EQ(reports.size(), reported);
    E().RunFrame();
    EXPECT_EQ(Toasts(), std::vector<std::string>{"+充值成功，金币+300"});
    EXPECT_EQ(reports.size(), reported + 1);

    // An answer after the dialog is gone lands nowhere.
    Tap(Items().at(0)->PayButton());
    // A copy of the callback is kept so that it can be called after the dialog has closed and two
    // frames have passed. It must then add no row, leaving the close as the last one.
    RechargeAction late = wallet.recharges.back().second;
    ChargeDialog::Close();
    E().RunFrame();
    E().RunFrame();
    std::thread([&late] { late(Result(false, ORDER_FAIL)); }).join();
    E().RunFrame();
    EXPECT_EQ(reports.back().value("action", 0), ChargeReport::ActionClose);
}

TEST_F(ChargeDialogTest, AnIconAddressIsFetchedAndShownOverThePackagedPile) {
    std::ifstream file(std::string(ORU_ASSETS_DIR) + "/Drawable/Common/coin.png", std::ios::binary);
    std::stringstream png;
    png << file.rdbuf();
    ASSERT_FALSE(png.str().empty());
    httplib::Server server;
    // The handler reads `png` by reference from the server's side. Locals are destroyed in reverse
    // order, so `running` goes before `server`, and `server` before `png`.
    server.Get("/icon.png", [&png](const httplib::Request&, httplib::Response& res) {
        res.set_content(png.str(), "image/png");
    });
    RunningServer running(server);
    engine::EngineConfig config;
    config.ioWaitMilliseconds = 10;
    // The reset discards the scene built in SetUp. The main thread, pages, screen size and canvas
    // are therefore set up again before the dialog is opened.
    engine::Engine::Reset(config);
    engine::Dispatcher::Instance().RecordMainThread();
    PageManager::ResetForTests();
    E().SetScreenSize(540, 960);
    auto made = engine::Instantiate(nlohmann::json::parse(
        R"({"name": "Foreground", "rect": {"anchorMin": [0, 0], "anchorMax": [1, 1], "size": [0, 0]}})"));
    ASSERT_TRUE(made);
    foreground = made.value();

    Open();
    Deliver({Package(1, 60, 0, 600, running.Url("/icon.png")), Package(2, 300, 0, 3000)});
    ChargeCoinItem* fetched = Items().at(0);
    // The download finishes after an unknown number of frames. The limit turns an icon that never
    // arrives into a failed check instead of an endless loop.
    for (int i = 0; i < 3000 && !fetched->FetchedIcon()->HasPixels(); ++i) {
        E().RunFrame();
    }
    EXPECT_EQ(fetched->FetchedIcon()->Pixels().width, 96);
    EXPECT_TRUE(fetched->FetchedIcon()->gameObject().ActiveInHierarchy());
    // The second package has no address, so its packaged picture must stay uncovered even after
    // the first icon was fetched.
    EXPECT_FALSE(Items().at(1)->FetchedIcon()->gameObject().ActiveInHierarchy());
    // Done while the server and the picture bytes still exist, because both are locals of this
    // test.
    engine::WebClient::ResetForTests();
}

TEST_F(ChargeDialogTest, TheNotEnoughPageClosesAndOnlyItsChargeButtonCallsBack) {
    struct Case {
        const char* tapped;
        bool charges;
    };
    for (const Case& c : {Case{"Panel/ChargeButton", true}, Case{"Panel/CancelButton", false},
                          Case{"Mask", false}}) {
        SCOPED_TRACE(c.tapped);
        // The cast gives null if the page is missing or of another type, and the ASSERT stops the
        // test before it is used.
        auto* page = dynamic_cast<CoinNotEnoughDialog*>(
            PageManager::GetInstance().OpenPage(CoinNotEnoughDialog::PAGE_NAME));
        ASSERT_NE(page, nullptr);
        E().RunFrame();
        // One entry per call, holding the pages open at that moment. A single empty inner list
        // thus proves both that the callback ran once and that the page was already closed.
        std::vector<std::vector<std::string>> pagesAtCall;
        page->SetClickChargeCallBack(
            [&] { pagesAtCall.push_back(PageManager::GetInstance().OpenPageNames()); });
        if (std::string(c.tapped) == "Mask") {
            // The mask is tapped by position and not by object, so this also checks that it
            // reaches the screen's corner.
            TapAt(4, 4);
        } else {
            Tap(page->gameObject().Find(c.tapped));
        }
        EXPECT_TRUE(PageManager::GetInstance().OpenPageNames().empty());
        if (c.charges) {
            // Closed first, then the callback.
            EXPECT_EQ(pagesAtCall, std::vector<std::vector<std::string>>{{}});
        } else {
            EXPECT_TRUE(pagesAtCall.empty());
        }
        E().RunFrame();
    }
}

// The dialog against the wallet stand-in and the desktop payment page, as
// the app runs it on a desktop.
class ChargeDialogPaymentTest : public ChargeDialogTest {
  protected:
    // The base SetUp runs in full first, then the engine is reset with its own settings. That
    // discards the first canvas, so a second one is built after the reset.
    void SetUp() override {
        ChargeDialogTest::SetUp();
        engine::EngineConfig config;
        config.ioWaitMilliseconds = 10;
        engine::Engine::Reset(config);
        engine::Dispatcher::Instance().RecordMainThread();
        PageManager::ResetForTests();
        E().SetScreenSize(540, 960);
        // The store lives in memory, so a pay mode set by a test is never written to disk.
        engine::SettingsStore::Install(engine::SettingsStore::Open(":memory:").value());
        _standIn.emplace("tok-7");
        // Takes back the fake wallet that the base SetUp installed, so the requests of these tests
        // reach the local shop instead.
        ChargeDialog::SetRechargeService(nullptr);
        auto made = engine::Instantiate(nlohmann::json::parse(R"({
            "name": "Foreground", "rect": {"anchorMin": [0, 0], "anchorMax": [1, 1], "size": [0, 0]},
            "components": [{"kind": "Canvas", "depth": 10}]})"));
        ASSERT_TRUE(made);
        foreground = made.value();
    }
    void TearDown() override {
        // The shop goes before the base fixture takes the engine down, and the settings are reset
        // last.
        _standIn.reset();
        ChargeDialogTest::TearDown();
        engine::SettingsStore::ResetForTests();
    }
    // Runs frames until `done` holds and returns its final value, so a condition met by the very
    // last frame still counts. `done` is called before each frame and once more at the end, so it
    // must tolerate repeated calls.
    bool RunUntil(const std::function<bool()>& done, int maxFrames = 3000) {
        for (int i = 0; i < maxFrames && !done(); ++i) {
            E().RunFrame();
        }
        return done();
    }

    // Optional so that it can be created in SetUp after the engine reset and destroyed at a chosen
    // point in TearDown.
    std::optional<StandInShop> _standIn;
};

TEST_F(ChargeDialogPaymentTest, ATapOpensThePaymentPageAboveAndConfirmingEndsInSuccess) {
    Open(ChargeSource::SourceCoinBalance);
    ASSERT_TRUE(RunUntil([this] { return Items().size() == 2; }));
    Tap(Items().at(1)->PayButton());
    ASSERT_TRUE(RunUntil([] { return OpenDesktopPayPage() != nullptr; }));
    DesktopWeChatPayScript* page = OpenDesktopPayPage();
    const auto* pageCanvas = page->gameObject().GetComponent<engine::Canvas>();
    const auto* dialogCanvas = ChargeDialog::Live()->gameObject().GetComponent<engine::Canvas>();
    ASSERT_NE(pageCanvas, nullptr);
    ASSERT_NE(dialogCanvas, nullptr);
    // Both canvases can cover the same point, and the greater depth has to belong to the payment
    // page for its buttons to be reachable.
    EXPECT_GT(pageCanvas->depth, dialogCanvas->depth);
    // The confirm button is what a tap there reaches, not the dialog below.
    Tap(page->gameObject().Find("Panel/ConfirmButton"));
    // Each round first waits for the payment answers still on their way, then looks for a toast.
    // The toast marks the end of the whole chain, verification included.
    ASSERT_TRUE(RunUntil([this] {
        WaitForDesktopPayAnswers();
        return !Toasts().empty();
    }));
    EXPECT_EQ(Toasts(), std::vector<std::string>{"+充值成功，金币+300"});
    // The shop must have been asked to verify exactly once, even though many frames ran meanwhile.
    EXPECT_EQ(_standIn->SeenAt("/1/pay/order/verify").size(), 1u);
    EXPECT_EQ(Actions(), (std::vector<int>{1, 2, 101}));
    ChargeDialog::Close();
    EXPECT_EQ(closed, std::vector<bool>{true});
}

TEST_F(ChargeDialogPaymentTest, ACancelledOrFailedDesktopPaymentShowsTheFailure) {
    for (const char* mode : {"cancel", "fail"}) {
        SCOPED_TRACE(mode);
        // With either mode the payment ends without a tap on the payment page, so the loop goes
        // straight from the pay button to waiting for the toast.
        engine::SettingsStore::Instance().SetString(DesktopPayKeys::kPayMode, mode);
        reports.clear();
        Open();
        ASSERT_TRUE(RunUntil([this] { return Items().size() == 2; }));
        Tap(Items().at(0)->PayButton());
        ASSERT_TRUE(RunUntil([this] {
            WaitForDesktopPayAnswers();
            return !Toasts().empty();
        }));
        EXPECT_EQ(Toasts(), std::vector<std::string>{"-充值失败，请重试一下"});
        // The shell's cancel arrives as a plain failure of the payment.
        EXPECT_EQ(Actions(), (std::vector<int>{1, 2, 103}));
        // A payment that did not succeed must never reach the verification address.
        EXPECT_TRUE(_standIn->SeenAt("/1/pay/order/verify").empty());
        ChargeDialog::Close();
        // The toast of the first mode has to disappear, or the second pass would take it for its
        // own answer and stop waiting at once.
        RunUntil([this] { return Toasts().empty(); });
    }
}

}  // namespace
}  // namespace oru
