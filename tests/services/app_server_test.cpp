/*
 * Drives the app server's "/1/api/" endpoints over HTTP and checks coins, cooling times, ad views
 * and resource lists. Most tests sign in for a token and use Call; those about refusals build the
 * encrypted body by hand and send it with PostRaw. The outcome is in `ret`, where 0 means success.
 * An upgrade yields an order_id, a video start yields a view_id and the matching finish spends it,
 * so the calls must come in that order. Tests advance `_now` to let time pass, and call Restart
 * after changing `_options`.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "service_client.h"
#include "store.h"

namespace svctest {
namespace {

using AppServerTest = ServicesTest;

// Comparing whole key sets catches an extra field as well as a missing one, which separate checks
// of each field would not.
std::set<std::string> Keys(const nlohmann::json& object) {
    std::set<std::string> keys;
    for (auto it = object.begin(); it != object.end(); ++it) {
        keys.insert(it.key());
    }
    return keys;
}

// Needs a successful "/1/api/me" answer, whose coin_list holds a single entry of type 1.
int64_t Coins(const AppAnswer& me) {
    return me.data["coin_list"][0]["count"].get<int64_t>();
}

TEST_F(AppServerTest, RefusesMissingAndUnknownTokens) {
    // A user exists before the bad tokens are tried, so the refusals do not come merely from an
    // empty store. The token itself is not needed.
    SignIn("android-1");
    nlohmann::json noToken = Params("");
    // Leaving the key out is a different case from sending it empty, and both are tried below.
    noToken.erase("token");
    nlohmann::json numberToken = Params("");
    numberToken["token"] = 12345;
    // All of these are encrypted with the right key, so the token is the only thing wrong with
    // them.
    const std::pair<const char*, std::string> bodies[] = {
        {"empty token", Hex(AesCbc(Params("").dump(), _settings.business_secret))},
        {"unknown token",
         Hex(AesCbc(Params(std::string(32, 'a')).dump(), _settings.business_secret))},
        {"no token", Hex(AesCbc(noToken.dump(), _settings.business_secret))},
        {"token not a text", Hex(AesCbc(numberToken.dump(), _settings.business_secret))},
    };
    for (const auto& [name, body] : bodies) {
        for (const char* path : {"/1/api/me", "/1/api/upgrade", "/1/api/cool_time"}) {
            SCOPED_TRACE(std::string(name) + " " + path);
            auto answer = PostRaw(path, body);
            // The refusal travels in the envelope: HTTP still says 200, and `ret` carries the
            // error.
            EXPECT_EQ(answer.status, 200);
            EXPECT_EQ(answer.ret, 10001);
            EXPECT_FALSE(answer.msg.empty());
            EXPECT_FALSE(answer.hasData);
        }
    }
}

TEST_F(AppServerTest, RefusesBodiesThatDoNotDecrypt) {
    const std::string token = SignIn("android-1");
    // The bad bodies below are cut from this text or built like it, and it is posted itself at the
    // end.
    const std::string good = Hex(AesCbc(Params(token).dump(), _settings.business_secret));
    nlohmann::json wrongApp = Params(token);
    wrongApp["appid"] = "100000002";
    // Dropping one hex digit leaves an odd number of them, while dropping 32 removes exactly one
    // 16-byte cipher block and leaves the rest valid hex. The last three decrypt properly and fail
    // only on what is inside.
    const std::pair<const char*, std::string> bodies[] = {
        {"empty", ""},
        {"plain JSON", Params(token).dump()},
        {"odd hex", good.substr(1)},
        {"one block short", good.substr(0, good.size() - 32)},
        {"wrong key", Hex(AesCbc(Params(token).dump(), "oru-dev-wallet-k"))},
        {"Base64 instead of hex", "MTIzNDU2Nzg5MDEyMzQ1Ng=="},
        {"not JSON", Hex(AesCbc("token=" + token, _settings.business_secret))},
        {"a JSON array", Hex(AesCbc("[1,2]", _settings.business_secret))},
        {"another appid", Hex(AesCbc(wrongApp.dump(), _settings.business_secret))},
    };
    for (const auto& [name, body] : bodies) {
        SCOPED_TRACE(name);
        auto answer = PostRaw("/1/api/me", body);
        // One code answers every case, whichever step failed.
        EXPECT_EQ(answer.ret, 65532);
        EXPECT_FALSE(answer.hasData);
    }
    // The untouched body works, so the refusals above came from the damage, and none of them
    // spoiled the token.
    EXPECT_EQ(PostRaw("/1/api/me", good).ret, 0);
}

TEST_F(AppServerTest, MeAndUserProductAnswerTheDocumentedRecords) {
    // Registers by hand instead of through SignIn, because the open_id and nickname in this answer
    // are compared with what "me" returns.
    auto login = PostForm("/6/cgi/device_register", RegisterForm("android-1"), LoginHeaders());
    const auto user = login["data"]["extra"]["user_info"];
    auto me = Call("/1/api/me", user["access_token"]);
    ASSERT_EQ(me.ret, 0) << me.msg;
    EXPECT_EQ(Keys(me.data),
              (std::set<std::string>{"open_id", "nickname", "avatar", "user_type", "coin_list"}));
    EXPECT_EQ(me.data["open_id"], user["open_id"]);
    EXPECT_EQ(me.data["nickname"], user["nickname"]);
    EXPECT_EQ(me.data["avatar"], "");
    EXPECT_EQ(me.data["user_type"], 1);
    EXPECT_EQ(me.data["coin_list"], nlohmann::json::parse(R"([{"type":1,"count":0}])"));

    auto products = Call("/1/api/user_product", user["access_token"]);
    ASSERT_EQ(products.ret, 0);
    EXPECT_EQ(products.data, nlohmann::json::parse(R"({"list":[]})"));

    // Goods are added directly in the store, and the endpoint is then asked for them again.
    auto* store = _services.store();
    ASSERT_NE(store, nullptr);
    auto found = store->UserByToken(user["access_token"]);
    ASSERT_TRUE(found.ok());
    ASSERT_TRUE(store->AddOwnedGoods(found.value.id, "1001").ok());
    ASSERT_TRUE(store->AddOwnedGoods(found.value.id, "2002").ok());
    // Adding the same goods twice succeeds but leaves one entry, so the list below has two ids and
    // not three.
    ASSERT_TRUE(store->AddOwnedGoods(found.value.id, "1001").ok());
    products = Call("/1/api/user_product", user["access_token"]);
    EXPECT_EQ(products.data["list"], nlohmann::json::parse(R"(["1001","2002"])"));
}

TEST_F(AppServerTest, UpgradePaysCoinsAndLaterClaimsStartTheCoolingTime) {
    const std::string token = SignIn("android-1");
    auto cool = Call("/1/api/cool_time", token);
    ASSERT_EQ(cool.ret, 0);
    // A new user has no cooling time and all five of the day's views.
    EXPECT_EQ(cool.data, nlohmann::json::parse(R"({"Interval":0,"today_last_time":5})"));

    auto first = Call("/1/api/upgrade", token, {{"exp", 600}});
    ASSERT_EQ(first.ret, 0) << first.msg;
    EXPECT_EQ(Keys(first.data),
              (std::set<std::string>{"coin", "pim_level", "cool_time", "order_id"}));
    EXPECT_EQ(first.data["coin"], 10);
    EXPECT_EQ(first.data["cool_time"], 0) << "the app collects its first fill without a freeze";
    EXPECT_EQ(first.data["pim_level"], 1);
    EXPECT_GT(first.data["order_id"].get<int64_t>(), 0);
    EXPECT_EQ(Coins(Call("/1/api/me", token)), 10);
    // The first claim pays without a freeze, so tests that need a running cooling time have to
    // upgrade twice.
    EXPECT_EQ(Call("/1/api/cool_time", token).data["Interval"], 0);

    _now += 30;
    auto second = Call("/1/api/upgrade", token, {{"exp", 1200}});
    ASSERT_EQ(second.ret, 0) << second.msg;
    EXPECT_NE(second.data["order_id"], first.data["order_id"]);
    // The level follows exp in steps of 600 here: 600 gives 1, 1200 gives 2 and 1800 gives 3.
    EXPECT_EQ(second.data["pim_level"], 2);
    EXPECT_EQ(second.data["cool_time"], 600);
    EXPECT_EQ(Coins(Call("/1/api/me", token)), 20);

    EXPECT_EQ(Call("/1/api/cool_time", token).data["Interval"], 600);
    // The interval is what remains and not a fixed length: 600 - 250 = 350, and 350 seconds later
    // it is 0.
    _now += 250;
    EXPECT_EQ(Call("/1/api/cool_time", token).data["Interval"], 350);
    _now += 350;
    EXPECT_EQ(Call("/1/api/cool_time", token).data["Interval"], 0);
    // Long after the end it must stay at 0 and not turn negative.
    _now += 1000;
    EXPECT_EQ(Call("/1/api/cool_time", token).data["Interval"], 0);

    // Claimed once the cooling time is over; during it an upgrade is refused with 10006, as the
    // restart test shows. A success starts a full 600 seconds again.
    auto third = Call("/1/api/upgrade", token, {{"exp", 1800}});
    ASSERT_EQ(third.ret, 0);
    EXPECT_EQ(third.data["pim_level"], 3);
    EXPECT_EQ(Coins(Call("/1/api/me", token)), 30);
    EXPECT_EQ(Call("/1/api/cool_time", token).data["Interval"], 600);

    // Another user's balance is their own.
    EXPECT_EQ(Coins(Call("/1/api/me", SignIn("android-2"))), 0);
}

TEST_F(AppServerTest, UpgradeRefusesABadExpAndPaysNothing) {
    const std::string token = SignIn("android-1");
    // 1 << 33 is 8589934592, a whole number that does not fit in 32 bits. It is built as int64_t
    // because shifting a plain int that far is undefined.
    const std::pair<const char*, nlohmann::json> cases[] = {
        {"missing", nlohmann::json::object()},
        {"negative", {{"exp", -600}}},
        {"a text", {{"exp", "600"}}},
        {"a fraction", {{"exp", 600.5}}},
        {"beyond 32 bits", {{"exp", int64_t{1} << 33}}},
    };
    for (const auto& [name, extra] : cases) {
        SCOPED_TRACE(name);
        auto answer = Call("/1/api/upgrade", token, extra);
        EXPECT_EQ(answer.ret, 10002);
        EXPECT_FALSE(answer.hasData);
    }
    // The balance is the telling check here: a first claim that went through would also leave the
    // interval at 0, but it would have paid 10 coins.
    EXPECT_EQ(Coins(Call("/1/api/me", token)), 0);
    EXPECT_EQ(Call("/1/api/cool_time", token).data["Interval"], 0);
}

TEST_F(AppServerTest, CoolingVideoEndsTheCoolingTimeOnce) {
    const std::string token = SignIn("android-1");
    ASSERT_EQ(Call("/1/api/upgrade", token, {{"exp", 600}}).ret, 0);
    // The second upgrade is the one that starts the 600 seconds, of which 500 are left after the
    // step below.
    ASSERT_EQ(Call("/1/api/upgrade", token, {{"exp", 1200}}).ret, 0);
    _now += 100;

    auto start = Call("/1/api/ad/cool/start", token);
    ASSERT_EQ(start.ret, 0) << start.msg;
    EXPECT_EQ(Keys(start.data), std::set<std::string>{"view_id"});
    const int64_t view = start.data["view_id"];
    // Starting a video changes nothing yet; only its finish ends the wait.
    EXPECT_EQ(Call("/1/api/cool_time", token).data["Interval"], 500);

    auto finish = Call("/1/api/ad/cool/finish", token, {{"view_id", view}});
    ASSERT_EQ(finish.ret, 0) << finish.msg;
    // The finish uses one of the five views and pays no coins, since the reward is the end of the
    // cooling time.
    EXPECT_EQ(finish.data, nlohmann::json::parse(R"({"today_left":4,"coin":0})"));
    EXPECT_EQ(Call("/1/api/cool_time", token).data,
              nlohmann::json::parse(R"({"Interval":0,"today_last_time":4})"));

    EXPECT_EQ(Call("/1/api/ad/cool/finish", token, {{"view_id", view}}).ret, 10008)
        << "the same request again";
    // With the clock unmoved, the identical request is answered as a repeat with 10008. One second
    // later it gets as far as the view, which is already spent, and the answer is 10004.
    _now += 1;
    EXPECT_EQ(Call("/1/api/ad/cool/finish", token, {{"view_id", view}}).ret, 10004);
    // An id that no start handed out gives 10003, and a missing one gives 10002.
    EXPECT_EQ(Call("/1/api/ad/cool/finish", token, {{"view_id", view + 100}}).ret, 10003);
    EXPECT_EQ(Call("/1/api/ad/cool/finish", token).ret, 10002);
    // A view is its user's: another user cannot finish it.
    const std::string other = SignIn("android-2");
    // This view belongs to the first user, despite its name; the second user is the one who tries
    // to finish it.
    const int64_t otherView = Call("/1/api/ad/cool/start", token).data["view_id"];
    EXPECT_EQ(Call("/1/api/ad/cool/finish", other, {{"view_id", otherView}}).ret, 10003);
    // Only the one good finish has been counted. Neither the refused ones nor the view left open
    // took anything from the first user's day.
    EXPECT_EQ(Call("/1/api/cool_time", token).data["today_last_time"], 4);
    EXPECT_EQ(Call("/1/api/cool_time", other).data["today_last_time"], 5);
}

TEST_F(AppServerTest, ViewsRunOutForTheDayAndComeBackTheNext) {
    const std::string token = SignIn("android-1");
    // Uses four of the five views, with today_left going 4, 3, 2, 1. No cooling time is running
    // here, and the finishes count all the same.
    for (int left = 4; left >= 1; --left) {
        const int64_t view = Call("/1/api/ad/cool/start", token).data["view_id"];
        EXPECT_EQ(Call("/1/api/ad/cool/finish", token, {{"view_id", view}}).data["today_left"],
                  left);
    }
    // Two videos started on the last view: only one of them is paid.
    const int64_t a = Call("/1/api/ad/cool/start", token).data["view_id"];
    // A start does not reserve a view, so both are allowed while one is left, and the limit is
    // applied at the finish.
    const int64_t b = Call("/1/api/ad/cool/start", token).data["view_id"];
    EXPECT_EQ(Call("/1/api/ad/cool/finish", token, {{"view_id", a}}).data["today_left"], 0);
    auto late = Call("/1/api/ad/cool/finish", token, {{"view_id", b}});
    EXPECT_EQ(late.ret, 10005);
    EXPECT_FALSE(late.hasData);
    // With no views left, even the start is refused.
    EXPECT_EQ(Call("/1/api/ad/cool/start", token).ret, 10005);
    EXPECT_EQ(Call("/1/api/cool_time", token).data["today_last_time"], 0);

    // A full day ahead lands on the next date whatever the time was, and the count is back at
    // five.
    _now += 24 * 3600;
    EXPECT_EQ(Call("/1/api/cool_time", token).data["today_last_time"], 5);
    const int64_t next = Call("/1/api/ad/cool/start", token).data["view_id"];
    EXPECT_EQ(Call("/1/api/ad/cool/finish", token, {{"view_id", next}}).data["today_left"], 4);
}

TEST_F(AppServerTest, DoublingVideoPaysTheOrderOnceMore) {
    const std::string token = SignIn("android-1");
    ASSERT_EQ(Call("/1/api/upgrade", token, {{"exp", 600}}).ret, 0);
    // Brings the balance to 20 and starts a cooling time, so the checks below can show that
    // doubling leaves it running.
    const int64_t order = Call("/1/api/upgrade", token, {{"exp", 1200}}).data["order_id"];

    auto start = Call("/1/api/ad/double/start", token, {{"order_id", order}});
    ASSERT_EQ(start.ret, 0) << start.msg;
    const int64_t view = start.data["view_id"];
    // A second video for the same order may start; only the first finish pays.
    const int64_t spare =
        Call("/1/api/ad/double/start", token, {{"order_id", order}}).data["view_id"];
    // A doubling view does not end a cooling time.
    EXPECT_EQ(Call("/1/api/ad/cool/finish", token, {{"view_id", view}}).ret, 10003);

    auto finish = Call("/1/api/ad/double/finish", token, {{"view_id", view}});
    ASSERT_EQ(finish.ret, 0) << finish.msg;
    EXPECT_EQ(finish.data, nlohmann::json::parse(R"({"today_left":4,"coin":10})"));
    // Two upgrades and one doubling at 10 coins each make 30.
    EXPECT_EQ(Coins(Call("/1/api/me", token)), 30);
    EXPECT_EQ(Call("/1/api/cool_time", token).data["Interval"], 600);

    EXPECT_EQ(Call("/1/api/ad/double/finish", token, {{"view_id", view}}).ret, 10008)
        << "the same request again";
    _now += 1;
    EXPECT_EQ(Call("/1/api/ad/double/finish", token, {{"view_id", view}}).ret, 10004);
    // The spare view was never used, but its order has been doubled already, so it is refused like
    // a spent view.
    EXPECT_EQ(Call("/1/api/ad/double/finish", token, {{"view_id", spare}}).ret, 10004);
    EXPECT_EQ(Call("/1/api/ad/double/start", token, {{"order_id", order}}).ret, 10004);
    EXPECT_EQ(Coins(Call("/1/api/me", token)), 30);
    // Doubling videos draw on the same daily views as cooling videos: one finish leaves 4 of 5.
    EXPECT_EQ(Call("/1/api/cool_time", token).data["today_last_time"], 4);

    // Orders that are not the user's cannot be doubled.
    const std::string other = SignIn("android-2");
    const int64_t otherOrder = Call("/1/api/upgrade", other, {{"exp", 600}}).data["order_id"];
    EXPECT_EQ(Call("/1/api/ad/double/start", token, {{"order_id", otherOrder}}).ret, 10003);
    // An order that does not exist gets the same code as one that belongs to somebody else.
    EXPECT_EQ(Call("/1/api/ad/double/start", token, {{"order_id", otherOrder + 50}}).ret, 10003);
    EXPECT_EQ(Call("/1/api/ad/double/start", token).ret, 10002);
    const int64_t coolView = Call("/1/api/ad/cool/start", token).data["view_id"];
    // The mirror of the earlier check: a cooling view cannot pay for a doubling.
    EXPECT_EQ(Call("/1/api/ad/double/finish", token, {{"view_id", coolView}}).ret, 10003);
}

TEST_F(AppServerTest, ResListServesTheDataDirFile) {
    const std::string token = SignIn("android-1");
    // With no file in the data directory the answer is an empty list and not an error.
    auto absent = Call("/1/api/res_list", token);
    ASSERT_EQ(absent.ret, 0);
    EXPECT_EQ(absent.data, nlohmann::json::parse(R"({"list":[]})"));

    const auto packs = nlohmann::json::parse(
        R"([{"id":3,"name":"extra","link":"http://127.0.0.1/extra.zip","size":2048,"md5":"0123456789abcdef0123456789abcdef"}])");
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // next call. The server picks it up without a restart, and a bare array in it comes back under
    // "list".
    std::ofstream(_dir / "res_list.json") << packs.dump();
    EXPECT_EQ(Call("/1/api/res_list", token).data["list"], packs);

    std::ofstream(_dir / "res_list.json") << "{\"list\": [";
    auto broken = Call("/1/api/res_list", token);
    // A file that cannot be parsed is reported as an error, not passed off as an empty list.
    EXPECT_EQ(broken.ret, 65535);
    EXPECT_FALSE(broken.hasData);
}

// The operator's list wins; without it the packaged one answers. Links that
// are paths come back completed with the address the request reached, other
// links as they are written.
TEST_F(AppServerTest, ResListFallsBackToThePackagedListAndCompletesPathLinks) {
    const auto packaged = _dir / "packaged";
    std::filesystem::create_directories(packaged);
    // This file wraps its entries in an object with "list", while the operator's file further down
    // is a bare array; both forms are accepted.
    std::ofstream(packaged / "res_list.json") << R"({"list": [
        {"id": 1, "name": "a", "link": "/extras/a.zip", "md5": "0123456789abcdef0123456789abcdef"},
        {"id": 2, "name": "b", "link": "http://elsewhere.test/b.zip", "md5": "b"},
        {"id": 3, "name": "c", "md5": "c"}]})";
    _options.packagedDir = packaged;
    // The services have to start again with the new packagedDir before they can answer from it.
    Restart();
    const std::string token = SignIn("android-1");

    auto answer = Call("/1/api/res_list", token);
    ASSERT_EQ(answer.ret, 0) << answer.msg;
    const auto& list = answer.data["list"];
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0]["link"],
              "http://127.0.0.1:" + std::to_string(_services.port()) + "/extras/a.zip");
    EXPECT_EQ(list[0]["md5"], "0123456789abcdef0123456789abcdef");
    EXPECT_EQ(list[1]["link"], "http://elsewhere.test/b.zip");
    // An entry without a link is passed on without one; completing the paths must not invent it.
    EXPECT_FALSE(list[2].contains("link"));

    // A Host that is no host name leaves the path as it is.
    auto client = Client();
    // Posted by hand because the Host header has to be replaced. The encrypted answer is then
    // opened here step by step: envelope, hex, cipher, JSON.
    auto raw =
        client.Post("/1/api/res_list", {{"Host", "evil.test/x?"}},
                    Hex(AesCbc(Params(token).dump(), _settings.business_secret)), "text/plain");
    ASSERT_TRUE(raw);
    auto envelope = nlohmann::json::parse(raw->body);
    ASSERT_EQ(envelope["ret"], 0);
    auto data = nlohmann::json::parse(
        AesCbcOpen(Unhex(envelope["data"].get<std::string>()), _settings.business_secret));
    EXPECT_EQ(data["list"][0]["link"], "/extras/a.zip");

    std::ofstream(_dir / "res_list.json") << R"([{"id": 9, "name": "own", "link": "/own.zip"}])";
    auto own = Call("/1/api/res_list", token);
    // The operator's list replaces the packaged one and is not merged with it: one entry remains,
    // not four.
    ASSERT_EQ(own.data["list"].size(), 1u);
    EXPECT_EQ(own.data["list"][0]["name"], "own");
    EXPECT_EQ(own.data["list"][0]["link"],
              "http://127.0.0.1:" + std::to_string(_services.port()) + "/own.zip");
}

// The list the build makes names the pack the build zipped, and the host
// serves those very bytes at the completed link.
TEST_F(AppServerTest, ThePackagedListNamesThePackTheHostServes) {
    _options.packagedDir = std::filesystem::path(ORU_ASSETS_DIR) / "services";
    Restart();
    auto answer = Call("/1/api/res_list", SignIn("android-1"));
    ASSERT_EQ(answer.ret, 0) << answer.msg;
    const auto& list = answer.data["list"];
    // Without this an empty list would skip the loop and the test would pass having checked
    // nothing.
    ASSERT_FALSE(list.empty());
    const std::string base = "http://127.0.0.1:" + std::to_string(_services.port());
    for (const auto& pack : list) {
        SCOPED_TRACE(pack.dump());
        const std::string link = pack["link"];
        // rfind with position 0 looks only at the start, so this asks whether the link begins with
        // the server's own address and "/extras/".
        ASSERT_EQ(link.rfind(base + "/extras/", 0), 0u);
        // The client is already bound to the server, so only the path after the base address is
        // requested.
        auto file = Client().Get(link.substr(base.size()));
        ASSERT_TRUE(file);
        ASSERT_EQ(file->status, 200);
        EXPECT_EQ(Md5(file->body), pack["md5"]);
        EXPECT_EQ(file->body.size(), pack["size"].get<size_t>());
        // Zip files begin with these two letters, so this tells a real archive from some other
        // file under the same name.
        EXPECT_EQ(file->body.substr(0, 2), "PK");
    }
}

TEST_F(AppServerTest, StateSurvivesARestart) {
    const std::string token = SignIn("android-1");
    ASSERT_EQ(Call("/1/api/upgrade", token, {{"exp", 600}}).ret, 0);
    const int64_t order = Call("/1/api/upgrade", token, {{"exp", 1200}}).data["order_id"];
    const int64_t view =
        Call("/1/api/ad/double/start", token, {{"order_id", order}}).data["view_id"];
    ASSERT_EQ(Call("/1/api/ad/double/finish", token, {{"view_id", view}}).ret, 0);
    // Puts the restart in the middle of a cooling time, where a lost or reset end time would show.
    _now += 100;

    Restart();

    // Registering the same device again is refused, so the server still knows it, and the old
    // token goes on working in the calls below.
    EXPECT_EQ(PostForm("/6/cgi/device_register", RegisterForm("android-1"), LoginHeaders())["ret"],
              12005);
    EXPECT_EQ(Coins(Call("/1/api/me", token)), 30);
    // 600 - 100 = 500 seconds remain, and the one view used before the restart still counts.
    EXPECT_EQ(Call("/1/api/cool_time", token).data,
              nlohmann::json::parse(R"({"Interval":500,"today_last_time":4})"));
    EXPECT_EQ(Call("/1/api/ad/double/start", token, {{"order_id", order}}).ret, 10004);
    // 500 seconds of the cooling time are left, so the claim is refused; once they have passed,
    // the same exp is accepted.
    EXPECT_EQ(Call("/1/api/upgrade", token, {{"exp", 1800}}).ret, 10006);
    _now += 500;
    const int64_t next = Call("/1/api/upgrade", token, {{"exp", 1800}}).data["order_id"];
    // Order ids keep rising across a restart, so a new order cannot take the number of one that
    // was already doubled.
    EXPECT_GT(next, order);
}

}  // namespace
}  // namespace svctest
