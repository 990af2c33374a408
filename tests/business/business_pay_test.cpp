/*
 * Drives purchases and recharges from the public helpers down to loopback wallet and mall servers
 * and back up to the callbacks. Buying goods takes one request. A recharge takes an order request,
 * then a payment on the desktop page or an outcome set by the pay mode, then a result that still
 * needs a separate verification. Request answers are handled as frames run, while payment results
 * arrive on another thread, so tests run frames until idle and then wait for the payment answers.
 * The engine and settings store are shared by the whole process, so the fixtures renew them for
 * each test.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "business/logic/business_recharge_helper.h"
#include "business/logic/business_sdk.h"
#include "business/logic/business_shop_helper.h"
#include "business/logic/request_server.h"
#include "business/login/login_manager.h"
#include "business/network/network_manager.h"
#include "business/wechatpay/desktop_wechat_pay.h"
#include "business/wechatpay/wechat_pay.h"
#include "engine/resources.h"
#include "engine/settings_store.h"
#include "engine/templates.h"
#include "engine/web.h"
#include "engine_fixture.h"
#include "platform/deployment.h"
#include "platform/desktop_shell.h"
#include "stand_in_shop.h"
#include "storage/prefs.h"

namespace oru {
namespace {

constexpr const char* kClientId = StandInShop::kClientId;
constexpr const char* kToken = "tok-42";

// The wardrobe's goods as the mall side sees them.
struct Goods {
    std::string product_id;
};

// What the recharge callback heard, from whichever thread.
class Heard {
  public:
    // The callback holds this, so a Heard must outlive the recharge it is given to. Both lists
    // grow under one lock, so the same index in each belongs to the same call.
    RechargeAction Callback() {
        return [this](RechargeResult result) {
            std::lock_guard lock(_mutex);
            _results.push_back(std::move(result));
            _threads.push_back(std::this_thread::get_id());
        };
    }
    // Returns a copy made under the lock, because another thread may add to the list while the
    // test reads it.
    std::vector<RechargeResult> Results() const {
        std::lock_guard lock(_mutex);
        return _results;
    }
    std::vector<std::thread::id> Threads() const {
        std::lock_guard lock(_mutex);
        return _threads;
    }

  private:
    mutable std::mutex _mutex;
    std::vector<RechargeResult> _results;
    std::vector<std::thread::id> _threads;
};

class BusinessPayTest : public EngineTest {
  protected:
    // The engine is reset with the waiting time before this thread is recorded as the main one.
    // The settings live in memory, so nothing is carried over to the next test. The servers start
    // last, once everything else is in place.
    void SetUp() override {
        EngineTest::SetUp();
        engine::EngineConfig config;
        config.ioWaitMilliseconds = 10;  // frames wait for the loopback servers a little
        engine::Engine::Reset(config);
        engine::Dispatcher::Instance().RecordMainThread();
        engine::Resources::Configure(ORU_ASSETS_DIR, ProcessDataDir());
        engine::SettingsStore::Install(engine::SettingsStore::Open(":memory:").value());
        _standIn.emplace(kToken);
    }

    void TearDown() override {
        // Takes things down the other way round: first the servers, then the engine, and the
        // settings store at the end.
        _standIn.reset();
        EngineTest::TearDown();
        engine::SettingsStore::ResetForTests();
    }

    // Looks at the condition before each frame, so one that already holds runs no frame. After
    // maxFrames it gives up and returns the last answer, which turns a hang into a failed check.
    // At 10 ms of waiting per frame, 3000 frames come to about 30 s.
    bool RunUntil(const std::function<bool()>& done, int maxFrames = 3000) {
        for (int i = 0; i < maxFrames && !done(); ++i) {
            E().RunFrame();
        }
        return done();
    }
    void RunUntilIdle() {
        // One frame runs before the first look at IsBusy, so that work asked for just now has a
        // chance to begin. The result of RunUntil is dropped, so a timeout shows only in the
        // checks that follow.
        E().RunFrame();
        RunUntil([this] { return !E().IsBusy(); });
    }
    // Applies to payments started afterwards. Tests that set no mode get the payment page.
    void SetPayMode(const std::string& mode) {
        engine::SettingsStore::Instance().SetString(DesktopPayKeys::kPayMode, mode);
    }

    // The shop outcome of buying `ids`, once the answer is in.
    std::optional<std::pair<bool, bool>> Buy(const std::vector<std::string>& ids) {
        // Stays empty when the callback is not called, which is not the same as {false, false}.
        // The callback writes to this local by reference, so the wait for idle has to come before
        // the return.
        std::optional<std::pair<bool, bool>> outcome;
        BusinessShopHelper::Get().StartShopPay(ids, [&](bool requestSucceeded, bool bought) {
            outcome.emplace(requestSucceeded, bought);
        });
        RunUntilIdle();
        return outcome;
    }

    // Starts a recharge of package `productId` and runs until the order's
    // answer is handled.
    void StartRecharge(int productId, Heard& heard) {
        // On return the order has been handled but the payment may not be over: the page can be
        // open, or a result can still be on its way from another thread. Callers expecting such a
        // result wait for it separately.
        BusinessRechargeHelper::Get().Recharge(productId, heard.Callback());
        RunUntilIdle();
    }

    std::optional<StandInShop> _standIn;
};

// ---- the requests on the wire ----

TEST_F(BusinessPayTest, EachRequestGoesToItsHostEncryptedWithItsParametersInOrder) {
    using Send = std::function<void(BusinessHttpManager::EnvelopeCallback)>;
    struct Case {
        const char* name;
        Send send;
        const char* host;
        const char* path;
        const char* clear;
    };
    // Bodies are compared as whole strings, so the order of keys and the type of values count.
    // Package 6 goes out as the text "6" while pay_type stays the number 1, and an empty
    // certificate leaves the extra key out altogether.
    const Case cases[] = {
        {"pay list", [](auto cb) { BusinessHttpManager::GetPayListByRequest("1", cb); }, "wallet",
         "/2/pay/list", R"({"token":"tok-42","coin_type":"1","app_version":"2"})"},
        {"order", [](auto cb) { BusinessHttpManager::PayByRequest(6, cb); }, "wallet",
         "/1/pay/order", R"({"token":"tok-42","tid":"6","plat":"wx","mode":"sdk","os":"android"})"},
        {"verify", [](auto cb) { BusinessHttpManager::VerifyOrderByRequest("order-9", "", cb); },
         "wallet", "/1/pay/order/verify", R"({"token":"tok-42","transaction_id":"order-9"})"},
        {"verify with certificate",
         [](auto cb) { BusinessHttpManager::VerifyOrderByRequest("order-9", "cert", cb); },
         "wallet", "/1/pay/order/verify",
         R"({"token":"tok-42","transaction_id":"order-9","extra":"cert"})"},
        {"multibuy",
         [](auto cb) {
             BusinessHttpManager::PayGamePropsByRequest({"suit_college", "bg_sea"}, cb);
         },
         "mall", "/1/multibuy",
         R"({"token":"tok-42","product_list":["suit_college","bg_sea"],"pay_type":1})"},
        {"product list", [](auto cb) { BusinessHttpManager::GetShopPropsListByRequest(cb); },
         "mall", "/1/product/list", R"({"token":"tok-42"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The list of seen requests grows over all cases, so each case measures from its own start
        // and must add exactly one.
        const size_t before = _standIn->SeenRequests().size();
        std::optional<HttpStringResult> answer;
        int calls = 0;
        c.send([&](std::optional<HttpStringResult> a) {
            ++calls;
            answer = std::move(a);
        });
        RunUntilIdle();
        const auto seen = _standIn->SeenRequests();
        ASSERT_EQ(seen.size(), before + 1);
        EXPECT_EQ(seen.back().host, c.host);
        EXPECT_EQ(seen.back().path, c.path);
        EXPECT_EQ(seen.back().appid, kClientId);
        EXPECT_EQ(seen.back().contentType, "text/plain");
        EXPECT_EQ(seen.back().clear, c.clear);
        ASSERT_EQ(calls, 1);
        ASSERT_TRUE(answer);
        // No order was paid, so the wallet refuses the verifications.
        EXPECT_EQ(answer->ret, std::string(c.path) == "/1/pay/order/verify" ? 3 : 0);
    }
}

TEST_F(BusinessPayTest, WithoutATokenNothingIsSentAndTheAnswerIsTheTokenFailure) {
    // Removes the token the fixture's shop was set up with, so the missing token is all that
    // differs from the working cases.
    UserInfoManager::setAccessToken("");
    std::vector<std::optional<HttpStringResult>> answers;
    auto note = [&](std::optional<HttpStringResult> a) { answers.push_back(std::move(a)); };
    BusinessHttpManager::GetPayListByRequest("1", note);
    BusinessHttpManager::PayByRequest(1, note);
    BusinessHttpManager::VerifyOrderByRequest("order-1", "", note);
    BusinessHttpManager::PayGamePropsByRequest({"suit_college"}, note);
    BusinessHttpManager::GetShopPropsListByRequest(note);
    ASSERT_EQ(answers.size(), 5u);  // at once, before any frame
    for (const auto& a : answers) {
        EXPECT_TRUE(BusinessHttpManager::IsNoTokenAnswer(a));
    }
    // The helpers turn the token failure into their ordinary ones. The shop gives the same {false,
    // false} as for an HTTP error and the recharge gives kResultNull, so callers at that level
    // cannot tell the causes apart.
    EXPECT_EQ(Buy({"suit_college"}), std::make_pair(false, false));
    Heard heard;
    StartRecharge(1, heard);
    ASSERT_EQ(heard.Results().size(), 1u);
    EXPECT_EQ(heard.Results()[0].message, RechargeHelper::kResultNull);
    RunUntilIdle();
    EXPECT_TRUE(_standIn->SeenRequests().empty());
}

// ---- the mall purchase ----

TEST_F(BusinessPayTest, APurchaseReportsItsThreeOutcomesByTheEnvelopeAlone) {
    struct Case {
        WalletMallStandIn::Reply reply;
        std::pair<bool, bool> expected;
    };
    // The first bool tells whether the request succeeded, the second whether the goods were
    // bought. Ret 0 gives {true, true} and ret 2 gives {true, false}; ret 5 and an HTTP error both
    // give {false, false}.
    const Case cases[] = {
        {WalletMallStandIn::Reply::Data(R"([{"product_id":"suit_college","amount":1,"code":0}])"),
         {true, true}},
        {WalletMallStandIn::Reply::Ret(2), {true, false}},
        // The data is not read: even one that does not decrypt leaves a purchase bought.
        {WalletMallStandIn::Reply::Raw("not-base64!"), {true, true}},
        {WalletMallStandIn::Reply::Ret(5), {false, false}},
        {WalletMallStandIn::Reply::Status(500), {false, false}},
    };
    for (const Case& c : cases) {
        // Folds both values into one number for the trace: ret 5 adds 5000 to the HTTP status.
        SCOPED_TRACE(c.reply.ret * 1000 + c.reply.status);
        _standIn->Answer("/1/multibuy", c.reply);
        EXPECT_EQ(Buy({"suit_college"}), c.expected);
    }
}

TEST_F(BusinessPayTest, TwoGoodsAreBoughtInOneRequestAndTheListComesBack) {
    std::optional<std::vector<Goods>> list = std::vector<Goods>{{"suit_casual"}, {"bg_sea"}};
    std::vector<std::string> returned;
    int calls = 0;
    BusinessShopHelper::Get().StartShopPay<Goods>(
        list, [&](bool ok, bool bought, std::vector<Goods> goods) {
            ++calls;
            EXPECT_TRUE(ok);
            EXPECT_TRUE(bought);
            for (const auto& g : goods) {
                returned.push_back(g.product_id);
            }
        });
    RunUntilIdle();
    ASSERT_EQ(calls, 1);
    // The goods come back in the order they were given, so the caller can mark them as bought
    // without keeping a list of its own.
    EXPECT_EQ(returned, (std::vector<std::string>{"suit_casual", "bg_sea"}));
    const auto seen = _standIn->SeenAt("/1/multibuy");
    // A single entry proves that the two goods shared one request and were not sent one by one.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(seen[0].clear)["product_list"],
              nlohmann::json({"suit_casual", "bg_sea"}));
}

TEST_F(BusinessPayTest, AnEmptyOrAbsentGoodsListSendsAndCallsNothing) {
    int calls = 0;
    // Neither an empty list nor an absent one is reported back, so a caller that shows a waiting
    // state must check its list first and not count on the callback to end it.
    auto count = [&](bool, bool, std::vector<Goods>) { ++calls; };
    BusinessShopHelper::Get().StartShopPay<Goods>(std::vector<Goods>{}, count);
    BusinessShopHelper::Get().StartShopPay<Goods>(std::nullopt, count);
    RunUntilIdle();
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(_standIn->SeenRequests().empty());
}

// ---- the package list ----

TEST_F(BusinessPayTest, ThePackageListReadsEveryFieldAndStaysSilentWithoutPackages) {
    std::vector<ProductBean> packages;
    int calls = 0;
    // Keeps the latest delivery in packages and counts deliveries in calls, so a reply that is
    // swallowed shows as a count that stays put.
    auto fetch = [&] {
        BusinessRechargeHelper::Get().GetRechargeList("1", [&](std::vector<ProductBean> list) {
            ++calls;
            packages = std::move(list);
        });
        RunUntilIdle();
    };
    fetch();
    ASSERT_EQ(calls, 1);
    ASSERT_EQ(packages.size(), 2u);
    EXPECT_EQ(packages[1].id, 2);
    EXPECT_EQ(packages[1].name, "300金币");
    EXPECT_EQ(packages[1].coinNum, 300);
    EXPECT_EQ(packages[1].extraGive, 30);
    // Prices are whole fen: 3000 is ￥30, and the rebate price of 2850 is ￥28.5.
    EXPECT_EQ(packages[1].price, 3000);
    EXPECT_EQ(packages[1].rebatePrice, 2850);

    // An empty list, success without data, unreadable data, an object where a list belongs, and an
    // HTTP error. None of them reaches the callback, so the caller gets no sign that the fetch has
    // ended.
    const WalletMallStandIn::Reply silent[] = {
        WalletMallStandIn::Reply::Data("[]"),  WalletMallStandIn::Reply::Ret(0),
        WalletMallStandIn::Reply::Raw("zz"),   WalletMallStandIn::Reply::Data(R"({"id":1})"),
        WalletMallStandIn::Reply::Status(502),
    };
    for (const auto& reply : silent) {
        _standIn->Answer("/2/pay/list", reply);
        fetch();
    }
    EXPECT_EQ(calls, 1);
}

// ---- the recharge ----

TEST_F(BusinessPayTest, AnUnusableOrderAnswerFailsWithItsMessage) {
    struct Case {
        WalletMallStandIn::Reply reply;
        const char* message;
    };
    // The message tells how far the answer got. No data or an HTTP error gives kResultNull, data
    // that cannot be read gives kJsonNull, and readable JSON without usable payment arguments
    // gives kOrderNull.
    const Case cases[] = {
        {WalletMallStandIn::Reply::Ret(0), RechargeHelper::kResultNull},
        {WalletMallStandIn::Reply::Status(500), RechargeHelper::kResultNull},
        {WalletMallStandIn::Reply::Raw("0badc0de"), RechargeHelper::kJsonNull},
        {WalletMallStandIn::Reply::Data("[1,2]"), RechargeHelper::kOrderNull},
        {WalletMallStandIn::Reply::Data(R"({"args":"none"})"), RechargeHelper::kOrderNull},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        _standIn->Answer("/1/pay/order", c.reply);
        // Made anew for each case, so the single result belongs to this reply. The callback runs
        // exactly once even on failure.
        Heard heard;
        StartRecharge(1, heard);
        ASSERT_EQ(heard.Results().size(), 1u);
        EXPECT_FALSE(heard.Results()[0].isRechargeSuccess);
        EXPECT_EQ(heard.Results()[0].message, c.message);
    }
    // None of the failed orders got as far as opening a payment.
    EXPECT_EQ(OpenDesktopPayPage(), nullptr);
}

TEST_F(BusinessPayTest, IncompletePaymentArgumentsReachNoPaymentAndNoResult) {
    // Everything is filled in but the prepay id. The order passes as readable, yet no payment
    // starts and, unlike with the unusable answers above, the recharge callback is not called.
    _standIn->Answer(
        "/1/pay/order",
        WalletMallStandIn::Reply::Data(
            R"({"args":{"appid":"wx1","noncestr":"n","partnerid":"p","prepayid":"","sign":"s","timestamp":"1"},"transaction_id":"order-x"})"));
    Heard heard;
    StartRecharge(1, heard);
    // More frames, and then a wait for payment answers, give a late page or result time to appear.
    // Checking at once could pass merely by being early.
    for (int i = 0; i < 10; ++i) {
        E().RunFrame();
    }
    WaitForDesktopPayAnswers();
    EXPECT_TRUE(heard.Results().empty());
    EXPECT_EQ(OpenDesktopPayPage(), nullptr);
}

TEST_F(BusinessPayTest, AConfirmedPaymentNeedsVerificationAndThenVerifies) {
    Heard heard;
    // No pay mode is set, so the handled order leads to the payment page, which carries the prepay
    // id from the order and the package number asked for.
    StartRecharge(2, heard);
    DesktopWeChatPayScript* page = OpenDesktopPayPage();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->Order().prepayId, "wx_prepay_1");
    EXPECT_EQ(page->Order().productId, 2);
    // The page shows the package from the wallet's list, at its reduced price.
    RunUntilIdle();
    auto text = [page](const char* path) {
        return page->gameObject().Find(path)->GetComponent<engine::Text>()->text;
    };
    EXPECT_EQ(text("Panel/PackageName"), "300金币");
    EXPECT_EQ(text("Panel/Price"), "￥28.5");
    // An open page is not yet a result: the callback stays quiet until the user decides.
    EXPECT_TRUE(heard.Results().empty());

    Tap(page->gameObject().Find("Panel/ConfirmButton"));
    // The order of the two waits matters. Running frames brings back the answer to the
    // confirmation, and only then is there a payment result for WaitForDesktopPayAnswers to wait
    // for.
    RunUntilIdle();
    WaitForDesktopPayAnswers();
    EXPECT_EQ(_standIn->Confirmed(), std::vector<std::string>{"wx_prepay_1"});
    const auto confirm = _standIn->SeenAt(DesktopPayKeys::kConfirmPath);
    // One tap sends one confirmation. It is compared as parsed JSON, so the order of the keys does
    // not count here.
    ASSERT_EQ(confirm.size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(confirm[0].clear),
              nlohmann::json({{"prepayid", "wx_prepay_1"}, {"sign", "SIGN1"}}));
    EXPECT_EQ(OpenDesktopPayPage(), nullptr);

    const auto results = heard.Results();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(results[0].isRechargeSuccess);
    EXPECT_EQ(results[0].message, RechargeHelper::kPaySuccess);
    // A successful payment is not the end of a recharge. This code and the order id tell the
    // caller to ask for the verification itself, as done below.
    EXPECT_EQ(results[0].RechargeErrorCode, NEED_VERIFY_ORDER);
    EXPECT_EQ(results[0].orderId, "order-1");
    EXPECT_EQ(RechargeHelper::Token(), kToken);
    // Like the phone's, the answer comes from a thread of its own.
    EXPECT_NE(heard.Threads()[0], std::this_thread::get_id());

    // Stays empty if the callback is not called, so a missing answer fails the comparison just as
    // a wrong one does.
    std::optional<std::pair<bool, std::string>> verified;
    BusinessRechargeHelper::Get().VerifyOrder(
        results[0].orderId, 2, "",
        [&](bool ok, std::string message) { verified.emplace(ok, std::move(message)); });
    RunUntilIdle();
    EXPECT_EQ(verified, std::make_pair(true, std::string(RechargeHelper::kVerified)));
}

TEST_F(BusinessPayTest, VerificationFailsForAnEmptyUnpaidOrUnreadableOrder) {
    // Calls RechargeHelper directly and returns what the callback heard, or nothing if it was not
    // called.
    auto verify = [this](const std::string& order) {
        std::optional<std::pair<bool, std::string>> verified;
        RechargeHelper::verifyOrder(order, 1, "", [&](bool ok, std::string message) {
            verified.emplace(ok, std::move(message));
        });
        RunUntilIdle();
        return verified;
    };
    // An empty order id is turned down before anything is sent, with kPayFail. The later cases do
    // reach the wallet and end in kVerifyFail.
    EXPECT_EQ(verify(""), std::make_pair(false, std::string(RechargeHelper::kPayFail)));
    EXPECT_TRUE(_standIn->SeenRequests().empty());

    // An order that was made but never paid: the wallet refuses without data.
    Heard heard;
    // With this mode the order is made but its payment gets no answer, so order-1 exists at the
    // wallet and stays unpaid.
    SetPayMode("never");
    StartRecharge(1, heard);
    EXPECT_EQ(verify("order-1"), std::make_pair(false, std::string(RechargeHelper::kVerifyFail)));

    // From here on set replies take the place of the wallet's own check: first data that is a
    // list, then an HTTP error. Both count as not verified.
    _standIn->Answer("/1/pay/order/verify", WalletMallStandIn::Reply::Data("[]"));
    EXPECT_EQ(verify("order-1"), std::make_pair(false, std::string(RechargeHelper::kVerifyFail)));
    _standIn->Answer("/1/pay/order/verify", WalletMallStandIn::Reply::Status(500));
    EXPECT_EQ(verify("order-1"), std::make_pair(false, std::string(RechargeHelper::kVerifyFail)));
}

// ---- the desktop payment ----

// The listener as the shell's result object sees it, with the codes.
class Listener {
  public:
    // Both lambdas hold this, so no answer may arrive after the Listener is gone. A success passes
    // on the product id and a failure the error code.
    explicit Listener(WeChatPayHelper& helper) {
        helper.setWeChatPayCallBack([this](int32_t productId) { Note("success", productId); },
                                    [this](int32_t code) { Note("failed", code); });
    }
    // Successes and failures share one list, so a test can check their order across several
    // payments.
    std::vector<std::pair<std::string, int>> Calls() const {
        std::lock_guard lock(_mutex);
        return _calls;
    }

  private:
    void Note(std::string what, int value) {
        // Payment answers come from a thread of their own, so writing takes the same lock as
        // reading.
        std::lock_guard lock(_mutex);
        _calls.emplace_back(std::move(what), value);
    }
    mutable std::mutex _mutex;
    std::vector<std::pair<std::string, int>> _calls;
};

TEST_F(BusinessPayTest, EveryPayModeAnswersTheListenerAsItSays) {
    struct Case {
        const char* mode;
        bool page;
        std::vector<std::pair<std::string, int>> heard;
    };
    // "fail" and "cancel" answer without a page, each with its own code. "never" gives neither
    // page nor answer, and "ok" opens the page and stays quiet until a button is tapped.
    const Case cases[] = {
        {"fail", false, {{"failed", PayResultState::ERR_COMM}}},
        {"cancel", false, {{"failed", PayResultState::ERR_USER_CANCEL}}},
        {"never", false, {}},
        {"ok", true, {}},  // waits for the user
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        SetPayMode(c.mode);
        // The helper and its listener are made anew for each mode, so what was heard belongs to
        // that mode alone.
        WeChatPayHelper helper;
        Listener listener(helper);
        AndroidWeChatPay pay;
        // True means that the payment was started, not that it went well: the modes that fail or
        // cancel return it too.
        ASSERT_TRUE(pay.weChatPay("wx1", "p", "prepay-unknown", "n", "1", "s", 3));
        for (int i = 0; i < 5; ++i) {
            E().RunFrame();
        }
        WaitForDesktopPayAnswers();
        EXPECT_EQ(OpenDesktopPayPage() != nullptr, c.page);
        EXPECT_EQ(listener.Calls(), c.heard);
        // No mode confirms anything with the provider by itself; that takes the user's tap on the
        // page.
        EXPECT_TRUE(_standIn->SeenAt(DesktopPayKeys::kConfirmPath).empty());
    }
}

TEST_F(BusinessPayTest, ThePaymentPageCancelsAndReportsARefusedConfirmation) {
    WeChatPayHelper helper;
    Listener listener(helper);
    AndroidWeChatPay pay;

    // Cancelling tells the provider nothing.
    pay.weChatPay("wx1", "p", "prepay-a", "n", "1", "s", 3);
    ASSERT_NE(OpenDesktopPayPage(), nullptr);
    Tap(OpenDesktopPayPage()->gameObject().Find("Panel/CancelButton"));
    RunUntilIdle();
    WaitForDesktopPayAnswers();
    EXPECT_EQ(OpenDesktopPayPage(), nullptr);
    EXPECT_TRUE(_standIn->SeenAt(DesktopPayKeys::kConfirmPath).empty());

    // A prepay id the provider does not know is refused: the payment fails.
    pay.weChatPay("wx1", "p", "prepay-b", "n", "1", "s", 4);
    DesktopWeChatPayScript* page = OpenDesktopPayPage();
    ASSERT_NE(page, nullptr);
    // Called directly, with no frame in between, so the first confirmation is still under way for
    // the calls that follow. Cancel is ignored then as well: the checks find one request and a
    // single failure for this payment.
    page->Confirm();
    page->Confirm();  // a second tap while the first is under way does nothing
    page->Cancel();
    RunUntilIdle();
    WaitForDesktopPayAnswers();
    EXPECT_EQ(_standIn->SeenAt(DesktopPayKeys::kConfirmPath).size(), 1u);
    EXPECT_EQ(OpenDesktopPayPage(), nullptr);

    // A new payment while one is open ends the open one as cancelled.
    pay.weChatPay("wx1", "p", "prepay-c", "n", "1", "s", 5);
    pay.weChatPay("wx1", "p", "prepay-d", "n", "1", "s", 6);
    // No frames are run here: ending prepay-c sends no request, so its answer only has to arrive
    // from its thread.
    WaitForDesktopPayAnswers();
    ASSERT_NE(OpenDesktopPayPage(), nullptr);
    EXPECT_EQ(OpenDesktopPayPage()->Order().prepayId, "prepay-d");

    // One entry for each payment that has ended, in order: prepay-a cancelled, prepay-b refused
    // and prepay-c pushed out by the next. Prepay-d is still open and adds nothing.
    EXPECT_EQ(listener.Calls(), (std::vector<std::pair<std::string, int>>{
                                    {"failed", PayResultState::ERR_USER_CANCEL},
                                    {"failed", PayResultState::ERR_COMM},
                                    {"failed", PayResultState::ERR_USER_CANCEL}}));
}

TEST_F(BusinessPayTest, ThePaymentPageKeepsTapsFromTheAppBeneath) {
    // An app page with a button over the whole screen, deeper than any page.
    auto made = engine::Instantiate(nlohmann::json::parse(R"({
        "name": "AppPage", "rect": {"anchorMin": [0, 0], "anchorMax": [1, 1], "size": [0, 0]},
        "components": [{"kind": "Canvas", "depth": 50}, {"kind": "Image"}, {"kind": "Button"}]})"));
    ASSERT_TRUE(made);
    int appTaps = 0;
    made.value()->GetComponent<engine::Button>()->AddListener([&] { ++appTaps; });
    // Proves that the button hears taps while no page is open, so the unchanged count further down
    // means something.
    Tap(made.value());
    ASSERT_EQ(appTaps, 1);

    AndroidWeChatPay pay;
    pay.weChatPay("wx1", "p", "prepay-a", "n", "1", "s", 3);
    DesktopWeChatPayScript* page = OpenDesktopPayPage();
    ASSERT_NE(page, nullptr);
    // Neither the mask nor the title is a button. Taps there must stop at the page without closing
    // it or reaching the button beneath.
    Tap(page->gameObject().Find("Mask"));
    Tap(page->gameObject().Find("Panel/Title"));
    EXPECT_EQ(appTaps, 1);
    EXPECT_EQ(OpenDesktopPayPage(), page);  // and the page stays until a button is tapped
}

TEST_F(BusinessPayTest, ACancelledOrFailedPaymentReportsPayFail) {
    // The listener hears different codes for these two modes, but a recharge result has the same
    // message for both, so its callers cannot tell a cancelled payment from a failed one.
    for (const char* mode : {"cancel", "fail"}) {
        SCOPED_TRACE(mode);
        SetPayMode(mode);
        Heard heard;
        StartRecharge(1, heard);
        WaitForDesktopPayAnswers();
        const auto results = heard.Results();
        ASSERT_EQ(results.size(), 1u);
        EXPECT_FALSE(results[0].isRechargeSuccess);
        EXPECT_EQ(results[0].message, RechargeHelper::kPayFail);
    }
}

TEST(DesktopPayPrice, FenReadAsYuanWithoutTrailingZeros) {
    // A yuan has 100 fen. 650 gives 6.50 and drops the last zero, 64800 gives 648 without a point,
    // 1 needs the zeros in front to read 0.01, and 1205 keeps the zero inside 12.05.
    const std::pair<int64_t, const char*> cases[] = {{600, "￥6"},     {650, "￥6.5"},
                                                     {2850, "￥28.5"}, {1, "￥0.01"},
                                                     {64800, "￥648"}, {1205, "￥12.05"}};
    for (const auto& [fen, text] : cases) {
        EXPECT_EQ(DesktopWeChatPayScript::PriceText(fen), text) << fen;
    }
}

// ---- stored values ----

class SecondaryLinePropsTest : public EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        // A new store in memory for each test, so a value that was not saved really is absent.
        engine::SettingsStore::Install(engine::SettingsStore::Open(":memory:").value());
    }
    void TearDown() override {
        EngineTest::TearDown();
        engine::SettingsStore::ResetForTests();
    }
};

TEST_F(SecondaryLinePropsTest, ValuesRoundTripAndAbsentOnesReadAsNothing) {
    // Before anything is saved, the bean reads as empty and both counts read as 0. Saving an
    // absent bean is turned down with false.
    EXPECT_FALSE(SecondaryLinePropsManage::getPropsBean());
    EXPECT_EQ(SecondaryLinePropsManage::getPropsCount(), 0);
    EXPECT_EQ(SecondaryLinePropsManage::getDiamondBuyTipCount(), 0);
    EXPECT_FALSE(SecondaryLinePropsManage::savePropsBean(std::nullopt));

    const SecondaryLinePropsBean bean{7, 3, 2, 150, 4, "1"};
    EXPECT_TRUE(SecondaryLinePropsManage::savePropsBean(bean));
    EXPECT_TRUE(SecondaryLinePropsManage::savePropsCount(12));
    EXPECT_TRUE(SecondaryLinePropsManage::saveDiamondBuyTipCount(3));
    EXPECT_EQ(SecondaryLinePropsManage::getPropsBean(), bean);
    EXPECT_EQ(SecondaryLinePropsManage::getPropsCount(), 12);
    EXPECT_EQ(SecondaryLinePropsManage::getDiamondBuyTipCount(), 3);
    // The count is kept as text, so code that reads this preference directly has to parse it.
    EXPECT_EQ(Prefs::GetString(PrefsKeys::SECONDARY_LINE_PROPS_COUNT), "12");

    // The id is a number, 7 in the bean above, so text in its place makes the stored value
    // unreadable. The read then gives nothing at all, not a bean that is partly filled.
    Prefs::SetString(PrefsKeys::SECONDARY_LINE_PROPS_INFO, R"({"id":"seven"})");
    EXPECT_FALSE(SecondaryLinePropsManage::getPropsBean());
}

}  // namespace
}  // namespace oru
