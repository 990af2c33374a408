/*
 * Runs device login, token storage, user-data requests and envelope decoding against reference
 * services started in the test process on loopback. The main fixture gives each test an in-memory
 * settings store, an emptied directory and reset login state, then starts the services and points
 * the client's deployment at their address. Tests start a call and step frames until its callback
 * has changed a local variable. The other two suites start no services: one feeds hand-made
 * envelopes to the decoder, the other hands answers straight to the user handler or posts without
 * a token.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "app/core/event_manager.h"
#include "business/logic/business_sdk.h"
#include "business/logic/request_server.h"
#include "business/login/device_login.h"
#include "business/login/login_manager.h"
#include "business/utils/http_utils.h"
#include "engine/settings_store.h"
#include "engine/web.h"
#include "engine_fixture.h"
#include "loopback_server.h"
#include "net/http_common_params.h"
#include "net/user_info.h"
#include "platform/deployment.h"
#include "services.h"
#include "storage/prefs.h"

namespace oru {
namespace {

namespace fs = std::filesystem;

// The client against the reference services on loopback, as the app runs
// them when no hosts are configured.
class AppClientTest : public EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        engine::SettingsStore::Install(engine::SettingsStore::Open(":memory:").value());
        // The process id keeps test processes running at the same time out of each other's
        // directory; remove_all clears what an earlier run with the same id left.
        dir = fs::path(testing::TempDir()) / ("app_client_" + std::to_string(getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        engine::Resources::Configure(ORU_TEST_DATA_DIR, dir);
        LoginParameterManager::ResetForTests();
        UserInfoManager::ResetForTests();
        // Kept last: a failed ASSERT inside StartServices leaves only that function, so statements
        // placed after this call would still run.
        StartServices(DeploymentSettings::Development());
    }
    void TearDown() override {
        // Client connections first: the server waits for open keep-alive
        // connections when it stops.
        engine::WebClient::ResetForTests();
        embedded.Stop();
        // Undoes the 0.3 set by the stalled-login test; the setting belongs to no fixture object
        // and would carry over into later tests.
        NetworkImp::SetRequestTimeout(0);
        EngineTest::TearDown();
        HttpUtils::SetAndroidIdSource(nullptr);
        Deployment::ResetForTests();
        fs::remove_all(dir);
    }

    // The services know `serverSettings`; the client uses the development
    // values unless a test changes them.
    void StartServices(const DeploymentSettings& serverSettings) {
        // SetUp has already started the services once, so a test calling this again with other
        // settings has to stop them first.
        embedded.Stop();
        ASSERT_GT(embedded.Start(serverSettings, dir / "services"), 0);
        auto client = DeploymentSettings::Development();
        // Has to follow Start, since the loopback address is only known once the services are
        // running.
        client.FillEmptyHosts(embedded.BaseUrl());
        Deployment::Set(client);
        BusinessSDK::FromDeployment().Build();
        LoginParameterManager::setAndroidId(deviceId);
        HttpUtils::SetAndroidIdSource(&LoginParameterManager::getAndroidId);
    }

    // Steps frames until `done` (the transfers are real, the clock is not).
    bool Until(const std::function<bool()>& done) {
        // The bound turns a callback that never comes into a false result instead of a hang. A
        // condition that already holds steps no frame at all.
        for (int i = 0; i < 2000 && !done(); ++i) {
            E().AdvanceFrames(1);
            engine::WebClient::Instance().WaitForActivity(5);
        }
        // Asked once more because the last round may have fulfilled it.
        return done();
    }

    // `called` tells a callback that reported failure from one that never ran; both leave
    // `loggedIn` false.
    struct LoginOutcome {
        bool called = false;
        bool loggedIn = false;
        std::optional<UserInfoBean> info;
    };
    // Starts a device login and steps frames until it calls back. If it never does, Until uses up
    // its rounds and the outcome comes back with `called` still false, which is what the refusal
    // tests look for.
    LoginOutcome Login() {
        LoginOutcome outcome;
        BusinessLoginHelper::Get().DeviceLogin([&](bool ok, std::optional<UserInfoBean> info) {
            outcome = {true, ok, std::move(info)};
        });
        Until([&] { return outcome.called; });
        return outcome;
    }

    fs::path dir;
    std::string deviceId = "0123456789abcdef";
    services::EmbeddedServices embedded;
};

TEST_F(AppClientTest, ANewDeviceRegistersThenLogsInAndKeepsItsToken) {
    auto first = Login();
    ASSERT_TRUE(first.called);
    EXPECT_TRUE(first.loggedIn);
    ASSERT_TRUE(first.info);
    // Kept as a copy, because the second login replaces the stored token and is compared with this
    // one.
    const std::string token = UserInfoManager::getAccessToken();
    EXPECT_EQ(token, first.info->accessToken);
    EXPECT_EQ(token.size(), 32u);
    auto stored = UserInfoManager::getUserInfo();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->openId, first.info->openId);
    // Sealed at rest: the raw store never holds the token in the clear.
    EXPECT_EQ(engine::SettingsStore::Instance().GetString(PrefsKeys::ACCESS_TOKEN, "").find(token),
              std::string::npos);

    // The same device again: the service knows it (12005) and only logs in.
    auto second = Login();
    EXPECT_TRUE(second.loggedIn);
    EXPECT_NE(UserInfoManager::getAccessToken(), token) << "a new login gives a new token";
    // The account stays the same while its token changes.
    EXPECT_EQ(UserInfoManager::getUserInfo()->openId, stored->openId);
}

// StartServices gives the changed suffix to the services only; the client keeps the development
// one, so the two sides disagree on the login key.
TEST_F(AppClientTest, AWrongLoginKeyIsRefusedAndNobodyIsCalled) {
    auto server = DeploymentSettings::Development();
    server.login_key_suffix = "other!!!";
    StartServices(server);
    auto outcome = Login();
    EXPECT_FALSE(outcome.called) << "a refused register ends the login quietly";
    EXPECT_FALSE(BusinessLoginHelper::Get().InFlight()) << "and lets a later one start";
    EXPECT_EQ(UserInfoManager::getAccessToken(), "");
}

// A stalled account host ends the login instead of holding it for the whole
// run; while it is in flight no second one starts, and once it has failed
// the next one goes through.
TEST_F(AppClientTest, AStalledLoginEndsAndOnlyOneIsInFlight) {
    // A copy of the working settings, put back after the stall. Only the account host is swapped,
    // so the other hosts still point at the running services.
    const DeploymentSettings reachable = Deployment::Get();
    NetworkImp::SetRequestTimeout(0.3);
    {
        // The block ends the stalled host's life before the working settings return; the client's
        // connections to it are dropped on the block's last line.
        StalledServer stalled;
        DeploymentSettings settings = reachable;
        settings.account_host = stalled.Url("");
        Deployment::Set(settings);
        int calls = 0;
        auto count = [&](bool, std::optional<UserInfoBean>) { ++calls; };
        BusinessLoginHelper::Get().DeviceLogin(count);
        EXPECT_TRUE(BusinessLoginHelper::Get().InFlight());
        // Made while the first login is in flight, so it must be dropped: two calls, but the host
        // counts one request.
        BusinessLoginHelper::Get().DeviceLogin(count);
        // Waits on InFlight rather than on `calls`, which stays 0 when the transfer fails.
        ASSERT_TRUE(Until([] { return !BusinessLoginHelper::Get().InFlight(); }));
        EXPECT_EQ(stalled.Requests(), 1);
        EXPECT_EQ(calls, 0) << "a failed transfer does not call back";
        EXPECT_EQ(UserInfoManager::getAccessToken(), "");
        engine::WebClient::ResetForTests();  // before the host stops
    }
    // The short timeout still applies here, so the login that follows also has to finish within
    // it.
    Deployment::Set(reachable);
    auto outcome = Login();
    EXPECT_TRUE(outcome.loggedIn);
    EXPECT_FALSE(UserInfoManager::getAccessToken().empty());
}

// SetUp has already given the client an id, so both the stored one and the source that supplies it
// are replaced.
TEST_F(AppClientTest, NoDeviceIdMeansNoRequest) {
    LoginParameterManager::ResetForTests();
    HttpUtils::SetAndroidIdSource([] { return std::string(); });
    auto outcome = Login();
    EXPECT_FALSE(outcome.called);
}

TEST_F(AppClientTest, UserDataFromTheAppServer) {
    ASSERT_TRUE(Login().loggedIn);
    int refreshes = 0;
    auto counter = EventCallBack::Make(this, "coins", [&](const EventParams*) { ++refreshes; });
    EventManager::Instance().RegisterEvent(EventID::CoinRefresh, counter);
    // Differs from the server's balance of 0, so the check below can only pass if the answer
    // overwrote it.
    PrefsUtils::SetCurrentCoins(77);
    UserInfo::RequestInfo();
    ASSERT_TRUE(Until([&] { return refreshes == 1; }));
    EXPECT_EQ(PrefsUtils::GetCurrentCoins(), 0) << "the server's balance of a new user";

    std::optional<UserProducts> products;
    PrefsUtils::SetOwnedGoodsIds("stale;");
    UserInfo::GetUserProduct([&](const UserProducts& p) { products = p; });
    ASSERT_TRUE(Until([&] { return products.has_value(); }));
    EXPECT_EQ(products->ret, 0);
    // The default "x" would come back if the key were missing; getting "" shows that the empty
    // text was really stored over "stale;".
    EXPECT_EQ(PrefsUtils::GetOwnedGoodsIds("x"), "") << "an empty list stores the empty text";
    // The callback holds a reference to the local `refreshes`, so it must not stay registered
    // after the test returns.
    EventManager::Instance().UnregisterEvent(EventID::CoinRefresh, counter);
}

TEST_F(AppClientTest, RequestsBeforeTheFirstLoginCarryAnEmptyTokenAndAreRefused) {
    auto params = HttpCommonParams::CreateCommonParams();
    std::vector<std::string> keys;
    for (const auto& [key, value] : params.items()) {
        keys.push_back(key);
    }
    // Order counts as well as content: sorted keys would begin with "appid", so Params has to keep
    // the order of insertion.
    EXPECT_EQ(keys, (std::vector<std::string>{"token", "appid", "version", "channel", "xaid",
                                              "brand", "ts"}));
    EXPECT_EQ(params["token"], "");
    EXPECT_EQ(params["xaid"], deviceId);
    EXPECT_TRUE(params["ts"].is_number_integer());

    // The outer optional says whether the callback ran, the inner one whether the answer became a
    // record.
    std::optional<std::optional<UserMessageBean>> answer;
    RequestServerHelper::PostRequest<UserMessageBean>(
        NetworkImp::TYPE_REQUEST_BUSINESS, HttpUrlConstant::Url(HttpUrlConstant::UserInfo), params,
        [&](std::optional<UserMessageBean> a) { answer = a; });
    ASSERT_TRUE(Until([&] { return answer.has_value(); }));
    ASSERT_TRUE(answer->has_value());
    EXPECT_NE((*answer)->ret, 0) << "the server refuses an empty token";
    EXPECT_TRUE((*answer)->coinsList.empty());
}

TEST(RequestServerTest, EnvelopesBecomeRecords) {
    Deployment::ResetForTests();
    auto with = [](std::string data) {
        HttpStringResult envelope(0, "");
        envelope.data = std::move(data);
        return envelope;
    };
    // Encrypts with the business key, the one ToRecord uses for the request type passed below.
    auto sealed = [&](const std::string& json) {
        return with(HttpUtils::BusinessApiRequestEncrypt(Params::parse(json)));
    };
    struct Case {
        std::string name;
        std::optional<HttpStringResult> envelope;
        bool record;
        int ret;
        int64_t coins;  // of the first entry, -1 for none
    };
    // A nonzero ret needs no data: ret 3 still gives a record carrying 3. With ret 0 the data must
    // decrypt and parse, so "zz" gives no record. A caller can thus tell a refusal from an
    // unreadable answer.
    const std::vector<Case> cases = {
        {"no envelope", std::nullopt, false, 0, -1},
        {"ret 3 without data", HttpStringResult(3, "no"), true, 3, -1},
        {"a record", sealed(R"({"coin_list":[{"type":1,"count":12}]})"), true, 0, 12},
        {"not hexadecimal", with("zz"), false, 0, -1},
        {"another key", with(HttpUtils::WalletApiRequestEncrypt(Params::parse("{}"))), false, 0,
         -1},
        {"not a record", sealed("[1,2]"), false, 0, -1},
        {"a field of the wrong type", sealed(R"({"coin_list":"many"})"), false, 0, -1},
    };
    for (const auto& c : cases) {
        auto record = RequestServerHelper::ToRecord<UserMessageBean>(
            NetworkImp::TYPE_REQUEST_BUSINESS, c.envelope);
        ASSERT_EQ(record.has_value(), c.record) << c.name;
        if (record) {
            EXPECT_EQ(record->ret, c.ret) << c.name;
            // For the sealed list with count 12 this compares 12 with 12; the ret 3 record has no
            // entries, so -1 meets -1.
            EXPECT_EQ(record->coinsList.empty() ? -1 : record->coinsList[0].count, c.coins)
                << c.name;
        }
    }
}

// Needs only a fresh settings store, since these tests never wait for a transfer.
class UserAnswerTest : public EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        engine::SettingsStore::Install(engine::SettingsStore::Open(":memory:").value());
    }
};

TEST_F(UserAnswerTest, AnEmptyCoinListChangesNothing) {
    int refreshes = 0;
    auto counter = EventCallBack::Make(this, "coins", [&](const EventParams*) { ++refreshes; });
    EventManager::Instance().RegisterEvent(EventID::CoinRefresh, counter);
    PrefsUtils::SetCurrentCoins(42);
    UserMessageBean empty;
    UserInfo::OnUserInfo(empty);
    UserMessageBean refused;
    refused.ret = 5;
    // An entry that would show up if it were applied: the nonzero ret must win over the coins sent
    // with it.
    refused.coinsList.push_back({1, 9});
    UserInfo::OnUserInfo(refused);
    UserInfo::OnUserInfo(std::nullopt);
    EXPECT_EQ(PrefsUtils::GetCurrentCoins(), 42);
    EXPECT_EQ(refreshes, 0);
    EventManager::Instance().UnregisterEvent(EventID::CoinRefresh, counter);
}

// No frame is stepped, so the callback has to run before PostWithToken returns.
TEST_F(UserAnswerTest, NoTokenNoRequest) {
    std::optional<HttpStringResult> answer;
    BusinessHttpManager::PostWithToken(NetworkImp::TYPE_REQUEST_WALLET, "http://127.0.0.1:9/x",
                                       Params::object(),
                                       [&](std::optional<HttpStringResult> a) { answer = a; });
    ASSERT_TRUE(answer.has_value()) << "answered at once";
    EXPECT_TRUE(BusinessHttpManager::IsNoTokenAnswer(answer));
    EXPECT_EQ(answer->msg, "token为空");
}

}  // namespace
}  // namespace oru
