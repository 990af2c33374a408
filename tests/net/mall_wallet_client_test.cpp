// The app's own mall and wallet envelopes (the "Appid" header, the mall's
// Base64 of AES-ECB, the wallet's hex of AES-CBC) against the reference
// services on loopback: what the transport sends, the services read, and
// what they answer, the app decrypts.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "business/logic/business_sdk.h"
#include "business/logic/request_server.h"
#include "business/login/device_login.h"
#include "business/login/login_manager.h"
#include "business/network/http_const.h"
#include "business/utils/http_utils.h"
#include "engine/settings_store.h"
#include "engine/web.h"
#include "engine_fixture.h"
#include "numerical/app_server_fixture.h"
#include "platform/deployment.h"
#include "services.h"
#include "store.h"

namespace oru {
namespace {

namespace fs = std::filesystem;

// Logs in during SetUp because PostWithToken, when there is no token, answers by itself and sends
// nothing.
class MallWalletClientTest : public AppServerTest {
  protected:
    void SetUp() override {
        AppServerTest::SetUp();
        LogIn();
    }

    // One request through the app's transport; the envelope and its clear
    // "data" (empty without one).
    std::pair<HttpStringResult, std::string> Post(int requestType, const std::string& url,
                                                  Params params) {
        // Two layers: the outer one is set once the callback has run, the inner one is empty when
        // no envelope came back.
        std::optional<std::optional<HttpStringResult>> answer;
        BusinessHttpManager::PostWithToken(requestType, url, std::move(params),
                                           [&](std::optional<HttpStringResult> a) { answer = a; });
        EXPECT_TRUE(Until([&] { return answer.has_value(); }));
        if (!answer || !*answer) {
            ADD_FAILURE() << url << ": no answer";
            // The -1 stops callers that assert ret 0. The verify step accepts any nonzero ret, so
            // there only the failure recorded above reveals a missing answer.
            return {HttpStringResult(-1, ""), ""};
        }
        const HttpStringResult envelope = **answer;
        // The request type also selects the decryption, so it must be the one the request was sent
        // with. Refusals without data skip this step.
        return {envelope, envelope.data.empty()
                              ? std::string()
                              : RequestServerHelper::Decrypt(requestType, envelope.data)};
    }
};

TEST_F(MallWalletClientTest, TheAppsEnvelopesReachTheMallAndTheWallet) {
    auto list =
        Post(NetworkImp::TYPE_REQUEST_WALLET, HttpConst::WalletUrl(HttpConst::GET_PAY_LIST_URL),
             Params{{"coin_type", "1"}, {"app_version", "2"}});
    ASSERT_EQ(list.first.ret, 0) << list.first.msg;
    // Parsing without exceptions turns bad text into a value that is no array, so the assertion
    // below fails and prints the text.
    auto packages = Params::parse(list.second, nullptr, false);
    ASSERT_TRUE(packages.is_array()) << list.second;
    EXPECT_EQ(packages.size(), 6u);

    auto order =
        Post(NetworkImp::TYPE_REQUEST_WALLET, HttpConst::WalletUrl(HttpConst::GET_PAY_ORDER_URL),
             Params{{"tid", "1"}, {"plat", "wx"}, {"mode", "sdk"}, {"os", "android"}});
    ASSERT_EQ(order.first.ret, 0) << order.first.msg;
    auto bean = Params::parse(order.second, nullptr, false);
    ASSERT_TRUE(bean.is_object()) << order.second;
    EXPECT_FALSE(bean.value("transaction_id", "").empty());
    EXPECT_FALSE(bean["args"].value("prepayid", "").empty());

    // Not paid yet: refused, and with nothing the app could take for a record.
    auto verify =
        Post(NetworkImp::TYPE_REQUEST_WALLET, HttpConst::WalletUrl(HttpConst::GET_VERIFY_ORDER_URL),
             Params{{"transaction_id", bean["transaction_id"]}});
    EXPECT_NE(verify.first.ret, 0);
    EXPECT_TRUE(verify.first.data.empty());

    // The order stays unpaid, so the coins are put straight into the services' store. Looking the
    // user up by the client's current token makes sure they reach the account that buys.
    auto* store = embedded.store();
    auto user = store->UserByToken(UserInfoManager::getAccessToken());
    ASSERT_TRUE(user.ok());
    ASSERT_TRUE(store->GrantCoins(user.value.id, 600).ok());
    auto bought = Post(
        NetworkImp::TYPE_REQUEST_SHOP, HttpConst::ShopUrl(HttpConst::PAY_SHOP_MULTI_URL),
        Params{{"product_list", Params::array({"suit_college", "bg_style_002"})}, {"pay_type", 1}});
    // Both products together cost 760. The purchase must fail as a whole, without taking the 580
    // that 600 would cover.
    EXPECT_EQ(bought.first.ret, 2) << "580 + 180 coins are more than 600";
    bought = Post(NetworkImp::TYPE_REQUEST_SHOP, HttpConst::ShopUrl(HttpConst::PAY_SHOP_MULTI_URL),
                  Params{{"product_list", Params::array({"suit_college"})}, {"pay_type", 1}});
    ASSERT_EQ(bought.first.ret, 0) << bought.first.msg;
    // 600 - 580 = 20, which also shows that the refused purchase before it took no coins. The
    // default -1 makes a missing balance fail.
    EXPECT_EQ(Params::parse(bought.second, nullptr, false).value("balance", -1), 20);
}

}  // namespace
}  // namespace oru
