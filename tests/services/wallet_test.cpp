// The wallet sells coin packages: an order carries signed WeChat payment
// arguments, the stand-in provider marks it paid, and a verification of a
// paid order credits its coins and bonus exactly once, however often and
// however many at once ask.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <latch>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "service_client.h"

namespace svctest {
namespace {

// Values of "ret" expected with a refusal. kRetApiError is the one for a wrong envelope, such as a
// missing Appid or the wrong encryption; the others concern what the request asks for.
constexpr int kRetBadToken = 10001;
constexpr int kRetBadParam = 10002;
constexpr int kRetUnknownId = 10003;
constexpr int kRetNotPaid = 10010;
constexpr int kRetApiError = 65532;

class WalletTest : public ServicesTest {
  protected:
    // Asks the app server, not the wallet, so a credit is checked from outside the service that
    // made it. The -1 after a refusal matches no balance the tests expect.
    int64_t Balance(const std::string& token) const {
        auto me = Call("/1/api/me", token);
        EXPECT_EQ(me.ret, 0) << me.msg;
        return me.ret == 0 ? me.data["coin_list"][0]["count"].get<int64_t>() : -1;
    }
    // The order's "data", as "/1/pay/order" answers it.
    nlohmann::json Order(const std::string& token, const std::string& tid) const {
        // These values make a valid order; the refusal test spoils "tid" and "plat" in turn.
        auto order = Wallet("/1/pay/order", token,
                            {{"tid", tid}, {"plat", "wx"}, {"mode", "sdk"}, {"os", "android"}});
        EXPECT_EQ(order.ret, 0) << order.msg;
        return order.data;
    }
    // What the desktop payment page sends when the user confirms.
    nlohmann::json Confirm(const std::string& prepayId, const std::string& sign) const {
        // Plain JSON without encryption, token or Appid: prepayid and sign are all that identifies
        // the payment.
        auto res = Client().Post("/stand-in-pay/confirm",
                                 nlohmann::json{{"prepayid", prepayId}, {"sign", sign}}.dump(),
                                 "application/json");
        if (!res || res->status != 200) {
            ADD_FAILURE() << "no 200 answer from the stand-in provider";
            return {};
        }
        return nlohmann::json::parse(res->body);
    }
    // Confirms with the order's own arguments, as for a payment that goes through.
    nlohmann::json Confirm(const nlohmann::json& order) const {
        return Confirm(order["args"]["prepayid"], order["args"]["sign"]);
    }
    AppAnswer Verify(const std::string& token, const std::string& transactionId) const {
        return Wallet("/1/pay/order/verify", token,
                      {{"transaction_id", transactionId}, {"extra", "pay success"}});
    }
};

// WeChat's signature: the arguments in key order as key=value joined by
// "&", then "&key=" and the merchant key, MD5 in upper-case hex.
std::string WeChatSign(const nlohmann::json& args, const std::string& merchantKey) {
    // The map puts the keys in order, however the list below is arranged.
    std::map<std::string, std::string> sorted;
    // "sign" cannot sign itself, and "product_id" stays outside the signature although the order
    // carries it.
    for (const char* key : {"appid", "noncestr", "package", "partnerid", "prepayid", "timestamp"}) {
        sorted[key] = args[key].get<std::string>();
    }
    std::string text;
    for (const auto& [key, value] : sorted) {
        text += key + "=" + value + "&";
    }
    // Every pair ends in "&", so "key=" can follow straight on. Md5 returns lower-case hex, hence
    // the change of case afterwards.
    std::string md5 = Md5(text + "key=" + merchantKey);
    std::transform(md5.begin(), md5.end(), md5.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return md5;
}

TEST_F(WalletTest, TheListHoldsThePackagesWithTheirBonuses) {
    const std::string token = SignIn("lister");
    auto list = Wallet("/2/pay/list", token, {{"coin_type", "1"}, {"app_version", "2"}});
    ASSERT_EQ(list.ret, 0) << list.msg;
    ASSERT_TRUE(list.data.is_array());
    // The rows are compared as a whole, so the order of the packages counts too. An order credits
    // coins and bonus together: the third row gives 680 + 100 = 780.
    std::vector<std::tuple<int64_t, int64_t, int64_t>> rows;  // price, coins, bonus
    for (const auto& package : list.data) {
        rows.emplace_back(package["price"], package["coin_num"], package["extra_give"]);
        EXPECT_EQ(package["rebate_price"], package["price"]);
    }
    EXPECT_EQ(rows, (std::vector<std::tuple<int64_t, int64_t, int64_t>>{{600, 60, 0},
                                                                        {3000, 300, 30},
                                                                        {6800, 680, 100},
                                                                        {12800, 1280, 260},
                                                                        {32800, 3280, 800},
                                                                        {64800, 6480, 2000}}));
    // Another coin type is no error: "ret" is 0 and the list is empty. Leaving the type out
    // altogether is refused, as the refusal test shows.
    auto other = Wallet("/2/pay/list", token, {{"coin_type", "2"}, {"app_version", "2"}});
    ASSERT_EQ(other.ret, 0);
    EXPECT_EQ(other.data, nlohmann::json::array());
}

TEST_F(WalletTest, APaidOrderIsCreditedOnceAndItsCoinsBuyGoods) {
    const std::string token = SignIn("payer");
    const nlohmann::json order = Order(token, "3");
    const nlohmann::json& args = order["args"];
    for (const char* key :
         {"appid", "noncestr", "package", "partnerid", "prepayid", "sign", "timestamp"}) {
        // value gives "" for a missing key, so an absent argument fails like an empty one.
        EXPECT_FALSE(args.value(key, "").empty()) << key;
    }
    EXPECT_EQ(args["appid"], _settings.wechat_app_id);
    EXPECT_EQ(args["product_id"], "3");
    // The signature is computed again from the arguments received, with wallet_secret as the
    // merchant key.
    EXPECT_EQ(args["sign"], WeChatSign(args, _settings.wallet_secret));
    const std::string id = order["transaction_id"];
    ASSERT_FALSE(id.empty());

    // The order exists but is not paid yet, so verifying it must neither credit coins nor use it
    // up for the later verification.
    auto early = Verify(token, id);
    EXPECT_EQ(early.ret, kRetNotPaid);
    EXPECT_FALSE(early.hasData);
    EXPECT_EQ(Balance(token), 0);

    // Only the order's own signature pays it.
    EXPECT_EQ(Confirm(args["prepayid"], "0123456789ABCDEF0123456789ABCDEF")["ret"], kRetUnknownId);
    // The right sign with an unknown prepayid is answered just like the wrong sign above.
    EXPECT_EQ(Confirm("wx-unknown", args["sign"])["ret"], kRetUnknownId);
    // Neither attempt has marked the order as paid.
    EXPECT_EQ(Verify(token, id).ret, kRetNotPaid);

    auto paid = Confirm(order);
    ASSERT_EQ(paid["ret"], 0) << paid.dump();
    // Compares the whole object, so a field too many fails as well as one too few. The id is
    // spliced into the JSON text without escaping.
    EXPECT_EQ(paid["data"],
              nlohmann::json::parse(R"({"transaction_id":")" + id +
                                    R"(","product_id":"3","price":6800,"status":"paid"})"));

    auto verified = Verify(token, id);
    ASSERT_EQ(verified.ret, 0) << verified.msg;
    EXPECT_EQ(verified.data["status"], 1);
    EXPECT_EQ(verified.data["transaction_id"], id);
    // coin_num is what this call credited, not what the order is worth; the repeats below report 0
    // for the same order.
    EXPECT_EQ(verified.data["coin_num"], 780);
    EXPECT_EQ(Balance(token), 780);

    // Repeated notifications and verifications credit nothing more.
    EXPECT_EQ(Confirm(order)["ret"], 0);
    // A repeat still answers 0 in "ret", so only coin_num tells it from the first verification,
    // while "balance" keeps the full 780.
    for (int i = 0; i < 2; ++i) {
        auto again = Verify(token, id);
        EXPECT_EQ(again.ret, 0) << "the app reads a verified order as one";
        EXPECT_EQ(again.data["coin_num"], 0);
        EXPECT_EQ(again.data["balance"], 780);
    }
    EXPECT_EQ(Balance(token), 780);

    // The coins are the mall's to take.
    auto bought = Mall("/1/multibuy", token, {{"product_list", {"suit_college"}}, {"pay_type", 1}});
    ASSERT_EQ(bought.ret, 0) << bought.msg;
    // The suit costs 580, and 780 - 580 leaves 200.
    EXPECT_EQ(Balance(token), 200);
}

TEST_F(WalletTest, RefusedRequestsCarryNoDataAndCreditNothing) {
    const std::string token = SignIn("refused");
    const std::string other = SignIn("someone-else");
    // The order is paid beforehand, so nothing but the refusals keeps its 60 coins back. A case
    // let through by mistake would show in the balance.
    const nlohmann::json paidOrder = Order(token, "1");
    ASSERT_EQ(Confirm(paidOrder)["ret"], 0);
    const std::string id = paidOrder["transaction_id"];
    const nlohmann::json verify = {{"token", token}, {"transaction_id", id}};
    const nlohmann::json order = {
        {"token", token}, {"tid", "1"}, {"plat", "wx"}, {"mode", "sdk"}, {"os", "android"}};
    // Takes params by value and changes the copy, so `verify` and `order` stay valid and a case
    // built from them has one field wrong.
    auto with = [](nlohmann::json params, const nlohmann::json& change) {
        params.update(change);
        return params;
    };
    const httplib::Headers appid = {{"Appid", _settings.client_id}};
    struct Case {
        const char* name;
        const char* path;
        std::string body;
        httplib::Headers headers;
        int ret;
    };
    // The first five cases have a wrong envelope and expect kRetApiError. In the rest the envelope
    // holds, and the token, the order or a parameter is at fault. Another user's order is answered
    // like an unknown one. "1 OR 1" begins with a digit, so a parser that stopped at the first
    // space would take it for package 1.
    const std::vector<Case> cases = {
        {"no Appid header",
         "/1/pay/order/verify",
         SecuredBody(Secured::kWallet, verify),
         {},
         kRetApiError},
        {"an Appid of another client",
         "/1/pay/order/verify",
         SecuredBody(Secured::kWallet, verify),
         {{"Appid", "987654321"}},
         kRetApiError},
        {"a body in the mall's encryption", "/1/pay/order/verify",
         SecuredBody(Secured::kMall, verify), appid, kRetApiError},
        {"a body of odd hex", "/1/pay/order/verify", "abc", appid, kRetApiError},
        {"a body in the app server's encryption", "/1/pay/order/verify",
         Hex(AesCbc(verify.dump(), _settings.business_secret)), appid, kRetApiError},
        {"a token of nobody", "/1/pay/order/verify",
         SecuredBody(Secured::kWallet, with(verify, {{"token", "forged"}})), appid, kRetBadToken},
        {"another user's order", "/1/pay/order/verify",
         SecuredBody(Secured::kWallet, with(verify, {{"token", other}})), appid, kRetUnknownId},
        {"an unknown order", "/1/pay/order/verify",
         SecuredBody(Secured::kWallet, with(verify, {{"transaction_id", "oru0000"}})), appid,
         kRetUnknownId},
        {"no order", "/1/pay/order/verify",
         SecuredBody(Secured::kWallet, with(verify, {{"transaction_id", ""}})), appid,
         kRetBadParam},
        {"an unknown package", "/1/pay/order",
         SecuredBody(Secured::kWallet, with(order, {{"tid", "99"}})), appid, kRetUnknownId},
        {"a package id that is no number", "/1/pay/order",
         SecuredBody(Secured::kWallet, with(order, {{"tid", "1 OR 1"}})), appid, kRetBadParam},
        {"another payment platform", "/1/pay/order",
         SecuredBody(Secured::kWallet, with(order, {{"plat", "ali"}})), appid, kRetBadParam},
        {"a list without a coin type", "/2/pay/list",
         SecuredBody(Secured::kWallet, {{"token", token}}), appid, kRetBadParam},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Calls PostSecured directly, because Wallet would supply the right Appid and encryption
        // by itself.
        auto answer = PostSecured(Secured::kWallet, c.path, c.body, c.headers);
        EXPECT_EQ(answer.ret, c.ret) << answer.msg;
        EXPECT_FALSE(answer.hasData);
        // Both users are checked: in the case of another user's order, neither the one who asks
        // nor the owner may be credited.
        EXPECT_EQ(Balance(token), 0);
        EXPECT_EQ(Balance(other), 0);
    }
    // None of them used the order up.
    auto verified = Verify(token, id);
    // The order still pays its 60 coins, so the refusals above were not due to an order that could
    // not be credited anyway.
    EXPECT_EQ(verified.ret, 0) << verified.msg;
    EXPECT_EQ(Balance(token), 60);

    // The stand-in provider wants both fields as texts.
    for (const char* body : {"", "[]", R"({"prepayid":"x"})", R"({"prepayid":1,"sign":"s"})"}) {
        SCOPED_TRACE(body);
        auto res = Client().Post("/stand-in-pay/confirm", body, "application/json");
        // Only an answer is demanded, not status 200; the refusal is read from "ret".
        ASSERT_TRUE(res);
        auto answer = nlohmann::json::parse(res->body);
        EXPECT_EQ(answer["ret"], kRetBadParam);
        EXPECT_FALSE(answer.contains("data"));
    }
}

// Repeats the store's race for one credit a level higher, through HTTP and the wallet's
// encryption.
TEST_F(WalletTest, VerificationsSentAtOnceCreditTheOrderOnce) {
    constexpr int kThreads = 8;
    const std::string token = SignIn("eager");
    const nlohmann::json order = Order(token, "2");
    ASSERT_EQ(Confirm(order)["ret"], 0);
    // One body serves all threads. It leaves out the "extra" that Verify sends and is still
    // expected to be credited.
    const std::string body = SecuredBody(
        Secured::kWallet, {{"token", token}, {"transaction_id", order["transaction_id"]}});

    // Each thread fills the slot of its own number, so the answers need no lock and are read after
    // the joins.
    std::vector<AppAnswer> answers(kThreads);
    std::latch go(kThreads);
    std::vector<std::thread> pool;
    for (int i = 0; i < kThreads; ++i) {
        pool.emplace_back([&, i] {
            go.arrive_and_wait();
            // Each call makes a client of its own, so the requests arrive on separate connections.
            answers[i] = PostSecured(Secured::kWallet, "/1/pay/order/verify", body);
        });
    }
    for (auto& thread : pool) {
        thread.join();
    }
    const auto credited = std::count_if(answers.begin(), answers.end(), [](const AppAnswer& a) {
        // ret is tested first, because a refusal has no data to look into. 300 coins and the bonus
        // of 30 make 330.
        return a.ret == 0 && a.data["coin_num"] == 330;
    });
    const auto again = std::count_if(answers.begin(), answers.end(), [](const AppAnswer& a) {
        return a.ret == 0 && a.data["coin_num"] == 0;
    });
    EXPECT_EQ(credited, 1);
    // One and seven add up to the eight sent, so no request was refused or lost.
    EXPECT_EQ(again, kThreads - 1);
    // The replies could all be right and the coins still be added twice; the balance rules that
    // out.
    EXPECT_EQ(Balance(token), 330);
}

}  // namespace
}  // namespace svctest
