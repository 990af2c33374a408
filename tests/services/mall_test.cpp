// The mall sells the wardrobe's goods for coins: a purchase owns all its
// goods and takes their coins together or changes nothing, goods owned
// before are free, and purchases sent at once never take more coins than
// the user has.
#include <gtest/gtest.h>

#include <algorithm>
#include <latch>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "crypto.h"
#include "service_client.h"
#include "store.h"

namespace svctest {
namespace {

// The mall's refusals arrive as HTTP 200 too, so the tests tell them apart by these ret values and
// not by the status.
constexpr int kRetNotEnough = 2;
constexpr int kRetBadToken = 10001;
constexpr int kRetBadParam = 10002;
constexpr int kRetUnknownId = 10003;
constexpr int kRetNotOnSale = 10009;
constexpr int kRetApiError = 65532;

// Coins are put in through the store, while balances and owned goods are read back over the app's
// own routes. A purchase is thus checked by what other routes report afterwards, not only by its
// own answer.
class MallTest : public ServicesTest {
  protected:
    // A signed-in user with `coins` granted.
    std::string UserWith(const std::string& androidId, int64_t coins) {
        // The sign-in comes first because the grant needs a user id, and the id is looked up by
        // the token the sign-in returned.
        const std::string token = SignIn(androidId);
        auto user = _services.store()->UserByToken(token);
        EXPECT_TRUE(user.ok());
        EXPECT_TRUE(_services.store()->GrantCoins(user.value.id, coins).ok());
        return token;
    }
    int64_t Balance(const std::string& token) const {
        auto me = Call("/1/api/me", token);
        EXPECT_EQ(me.ret, 0) << me.msg;
        // -1 equals no balance a test here expects, so a refused call also fails the caller's
        // comparison.
        return me.ret == 0 ? me.data["coin_list"][0]["count"].get<int64_t>() : -1;
    }
    std::set<std::string> Owned(const std::string& token) const {
        auto products = Call("/1/api/user_product", token);
        EXPECT_EQ(products.ret, 0) << products.msg;
        // A set, so that comparisons do not depend on the order in which the route lists the
        // goods.
        std::set<std::string> owned;
        for (const auto& id : products.data["list"]) {
            owned.insert(id.get<std::string>());
        }
        return owned;
    }
    AppAnswer Buy(const std::string& token, const nlohmann::json& ids) const {
        return Mall("/1/multibuy", token, {{"product_list", ids}, {"pay_type", 1}});
    }
};

TEST_F(MallTest, APurchaseTakesTheCoinsOfWhatWasNotOwnedBefore) {
    const std::string token = UserWith("buyer", 1000);

    // 580 + 220 = 800 of the 1000 coins, which leaves the balance of 200.
    auto first = Buy(token, {"suit_college", "bg_style_001"});
    ASSERT_EQ(first.ret, 0) << first.msg;
    EXPECT_EQ(first.data, nlohmann::json::parse(R"({"balance":200,"list":[
        {"product_id":"suit_college","amount":580,"code":0,"message":"bought"},
        {"product_id":"bg_style_001","amount":220,"code":0,"message":"bought"}]})"));
    EXPECT_EQ(Balance(token), 200);
    EXPECT_EQ(Owned(token), (std::set<std::string>{"suit_college", "bg_style_001"}));

    // The outfit again, beside a new background listed twice: only the
    // background is paid, and once.
    auto second = Buy(token, {"suit_college", "bg_style_002", "bg_style_002"});
    ASSERT_EQ(second.ret, 0) << second.msg;
    // Three ids were sent but two rows come back: the repeated background is one row and is
    // charged once.
    ASSERT_EQ(second.data["list"].size(), 2u);
    EXPECT_EQ(second.data["list"][0]["amount"], 0);
    // Code 1 with amount 0 marks goods owned before the call; the goods bought above had code 0.
    EXPECT_EQ(second.data["list"][0]["code"], 1);
    EXPECT_EQ(second.data["list"][1]["amount"], 180);
    // 200 - 180, the price of the one new background.
    EXPECT_EQ(second.data["balance"], 20);

    // 20 coins cover neither, so the free outfit beside the dear one is not
    // owned either.
    auto short_ = Buy(token, {"suit_doggy", "suit_casual"});
    EXPECT_EQ(short_.ret, kRetNotEnough);
    EXPECT_FALSE(short_.hasData);
    EXPECT_EQ(Balance(token), 20);
    // suit_doggy stands first in the list, so goods handed over one by one before the sum was
    // checked would show up here.
    EXPECT_EQ(Owned(token).count("suit_doggy"), 0u);

    // Free goods need no coins; a list sent as the text of a JSON array
    // is read as the array.
    auto free =
        Mall("/1/multibuy", token, {{"product_list", R"(["suit_doggy"])"}, {"pay_type", "1"}});
    // The pay type went as the text "1" here and is accepted like the number.
    ASSERT_EQ(free.ret, 0) << free.msg;
    EXPECT_EQ(Balance(token), 20);
    EXPECT_EQ(Owned(token), (std::set<std::string>{"suit_college", "bg_style_001", "bg_style_002",
                                                   "suit_doggy"}));
}

// Each case spoils one thing in a purchase that is otherwise valid and costs 580 of 2000 coins, so
// lack of coins is not what refuses it. The balance and the goods are checked after each case,
// which ties a wrong change to the case that made it.
TEST_F(MallTest, RefusedPurchasesChangeNoBalanceAndOwnNothing) {
    const std::string token = UserWith("refused", 2000);
    const std::string other = UserWith("other", 0);
    const nlohmann::json good = {
        {"token", token}, {"product_list", {"suit_college"}}, {"pay_type", 1}};
    // Works on a copy of the good parameters: update() replaces the keys named in the change and
    // keeps the rest, so a case about the token still sends a proper product list and pay type.
    auto with = [&good](const nlohmann::json& change) {
        nlohmann::json params = good;
        params.update(change);
        return params;
    };
    // The body is kept as finished text and not as parameters, since some cases spoil the Base64,
    // the key or the encryption itself.
    struct Case {
        const char* name;
        std::string body;
        httplib::Headers headers;
        int ret;
    };
    // The cases after the first two send this right header, so their refusal has to come from the
    // body.
    const httplib::Headers appid = {{"Appid", _settings.client_id}};
    // A wrong header, encoding, key or JSON shape expects kRetApiError in each case. A wrong
    // token, wrong goods and wrong parameters have codes of their own. One bad id refuses the
    // whole list, even beside a known product.
    const std::vector<Case> cases = {
        {"no Appid header", SecuredBody(Secured::kMall, good), {}, kRetApiError},
        {"an Appid of another client",
         SecuredBody(Secured::kMall, good),
         {{"Appid", "123456789"}},
         kRetApiError},
        {"a body that is no Base64", "not base64!", appid, kRetApiError},
        {"a body in the wallet's encryption", SecuredBody(Secured::kWallet, good), appid,
         kRetApiError},
        {"a body under another key", Base64(AesEcb(good.dump(), "0123456789abcdef")), appid,
         kRetApiError},
        {"a body that is no JSON object", Base64(AesEcb("[1,2]", _settings.app_secret)), appid,
         kRetApiError},
        {"no token", SecuredBody(Secured::kMall, with({{"token", ""}})), appid, kRetBadToken},
        {"a token of nobody", SecuredBody(Secured::kMall, with({{"token", "forged"}})), appid,
         kRetBadToken},
        {"an unknown product beside a known one",
         SecuredBody(Secured::kMall, with({{"product_list", {"suit_college", "suit_golden"}}})),
         appid, kRetUnknownId},
        {"a product coming soon",
         SecuredBody(Secured::kMall, with({{"product_list", {"bg_style_003", "suit_maoshan"}}})),
         appid, kRetNotOnSale},
        {"an empty list",
         SecuredBody(Secured::kMall, with({{"product_list", nlohmann::json::array()}})), appid,
         kRetBadParam},
        {"ids that are not texts", SecuredBody(Secured::kMall, with({{"product_list", {1, 2}}})),
         appid, kRetBadParam},
        {"another pay type", SecuredBody(Secured::kMall, with({{"pay_type", 2}})), appid,
         kRetBadParam},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto answer = PostSecured(Secured::kMall, "/1/multibuy", c.body, c.headers);
        EXPECT_EQ(answer.status, 200);
        EXPECT_EQ(answer.ret, c.ret) << answer.msg;
        EXPECT_FALSE(answer.hasData);
        EXPECT_EQ(Balance(token), 2000);
        EXPECT_TRUE(Owned(token).empty());
    }
    // The other user's token buys with the other user's coins, of which
    // there are none.
    EXPECT_EQ(Buy(other, {"suit_college"}).ret, kRetNotEnough);
    // A purchase charged to the wrong account would have lowered these 2000 coins.
    EXPECT_EQ(Balance(token), 2000);
}

// Which purchases win is left to chance, so the checks have to hold for any outcome: the sum taken
// fits the balance, the balance fell by exactly that sum, and the goods owned are those whose
// answer had ret 0.
TEST_F(MallTest, PurchasesSentAtOnceTakeAtMostTheBalance) {
    constexpr int kThreads = 8;
    // Sends each body from a thread of its own and returns the answers in the order of the bodies,
    // so answers[i] belongs to bodies[i].
    auto atOnce = [this](const std::vector<std::string>& bodies) {
        // Sized before the threads start: each thread writes its own element, which needs no lock
        // as long as the vector does not grow.
        std::vector<AppAnswer> answers(bodies.size());
        // The count has to equal the number of threads. With a higher count arrive_and_wait()
        // would never return.
        std::latch go(static_cast<std::ptrdiff_t>(bodies.size()));
        std::vector<std::thread> pool;
        for (size_t i = 0; i < bodies.size(); ++i) {
            // i is copied because the loop goes on changing it; the rest is taken by reference and
            // outlives the threads through the joins below.
            pool.emplace_back([&, i] {
                go.arrive_and_wait();
                answers[i] = PostSecured(Secured::kMall, "/1/multibuy", bodies[i]);
            });
        }
        for (auto& thread : pool) {
            thread.join();
        }
        return answers;
    };

    // Different goods worth 2260 coins against 1000.
    const std::string token = UserWith("racer", 1000);
    // The prices have to match the catalogue, because the sum taken is worked out from this list
    // and not from the answers.
    const std::vector<std::pair<std::string, int64_t>> goods = {
        {"suit_college", 580}, {"suit_casual", 680},  {"bg_style_001", 220},
        {"bg_style_004", 320}, {"bg_style_006", 280}, {"bg_style_002", 180}};
    // Encrypted ahead, so that the threads have nothing left to do but send.
    std::vector<std::string> bodies;
    for (const auto& [id, price] : goods) {
        bodies.push_back(SecuredBody(Secured::kMall,
                                     {{"token", token}, {"product_list", {id}}, {"pay_type", 1}}));
    }
    auto answers = atOnce(bodies);
    int64_t taken = 0;
    std::set<std::string> bought;
    for (size_t i = 0; i < answers.size(); ++i) {
        if (answers[i].ret == 0) {
            taken += goods[i].second;
            bought.insert(goods[i].first);
        } else {
            EXPECT_EQ(answers[i].ret, kRetNotEnough) << answers[i].msg;
        }
    }
    // Equality is possible: 680 + 320 takes all 1000 coins, while 580 + 220 + 180 leaves 20.
    EXPECT_LE(taken, 1000);
    // Each of the goods alone costs less than 1000, so whichever purchase is settled first has to
    // succeed.
    EXPECT_FALSE(bought.empty());
    EXPECT_EQ(Balance(token), 1000 - taken);
    EXPECT_EQ(Owned(token), bought);

    // One outfit asked for by every thread at once is paid once.
    const std::string same = UserWith("same", 600);
    // All copies are the same text and each is expected to succeed: unlike a claim, a repeated
    // purchase is not refused as a replay, it costs nothing once the outfit is owned.
    const std::vector<std::string> copies(
        kThreads,
        SecuredBody(Secured::kMall,
                    {{"token", same}, {"product_list", {"suit_college"}}, {"pay_type", 1}}));
    answers = atOnce(copies);
    const auto charged = std::count_if(answers.begin(), answers.end(), [](const AppAnswer& a) {
        return a.ret == 0 && a.data["list"][0]["amount"] == 580;
    });
    EXPECT_EQ(charged, 1);
    for (const AppAnswer& answer : answers) {
        EXPECT_EQ(answer.ret, 0) << answer.msg;
    }
    // 600 - 580. The rest could not cover a second charge, so the ret of each answer is checked
    // too: a thread that came late must find the outfit owned, not run out of coins.
    EXPECT_EQ(Balance(same), 20);
}

TEST_F(MallTest, TheProductListIsTheWardrobeCatalogue) {
    const std::string token = SignIn("browser");
    auto list = Mall("/1/product/list", token);
    ASSERT_EQ(list.ret, 0) << list.msg;
    // Keyed by id, so an id listed twice would lower the count checked below.
    std::map<std::string, nlohmann::json> byId;
    for (const auto& product : list.data["list"]) {
        byId[product["product_id"].get<std::string>()] = product;
    }
    EXPECT_EQ(byId.size(), 22u);
    struct Row {
        const char* id;
        int64_t price;
        int status;
        const char* category;
    };
    // Samples of both states: status 1 for goods on sale, 0 for those that are not. suit_maoshan,
    // with status 0 here, is the one whose purchase is refused with kRetNotOnSale above.
    for (const Row& row : {Row{"suit_college", 580, 1, "16"}, Row{"suit_maoshan", 400, 0, "16"},
                           Row{"hair_style_default", 0, 1, "1"}, Row{"hair_style_003", 50, 0, "1"},
                           Row{"bg_style_004", 320, 1, "2"}}) {
        SCOPED_TRACE(row.id);
        // Stops before byId[row.id], which would add an empty entry for a missing id.
        ASSERT_EQ(byId.count(row.id), 1u);
        EXPECT_EQ(byId[row.id]["price"], row.price);
        EXPECT_EQ(byId[row.id]["status"], row.status);
        EXPECT_EQ(byId[row.id]["category_id"], row.category);
    }
}

TEST(Base64DecodeTest, TakesOnlyPaddedStandardBase64) {
    using services::crypto::Base64Decode;
    EXPECT_EQ(Base64Decode("b3J1"), std::optional<std::string>("oru"));
    EXPECT_EQ(Base64Decode("b3I="), std::optional<std::string>("or"));
    EXPECT_EQ(Base64Decode("bw=="), std::optional<std::string>("o"));
    // Covers the two signs of the standard alphabet: + is 62, / is 63 and 8 is 60, so the bits
    // 111110 111111 111100 give the bytes fb ff and two spare bits.
    EXPECT_EQ(Base64Decode("+/8="), std::optional<std::string>("\xfb\xff"));
    EXPECT_EQ(Base64Decode(""), std::optional<std::string>(""));
    // In turn: missing padding, = in the middle, data after =, one = too many, the two signs of
    // the URL-safe alphabet, a space inside, and padding alone.
    for (const char* bad : {"b3I", "b=I=", "bw=a", "b3J1=", "b3-1", "b3_1", "b3J 1", "===="}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(Base64Decode(bad).has_value());
    }
}

}  // namespace
}  // namespace svctest
