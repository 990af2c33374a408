/*
 * Exercises device registration and login over HTTP, from the digests a client computes to the
 * tokens it gets back. A register form proves the device with a key built from the digest of its
 * name, a login form with a keyed sign over that digest, and both travel with signed headers.
 * Login works only for a device registered earlier, so the order of the posts within a test
 * matters. A refusal is read from ret in the JSON answer.
 */
#include <gtest/gtest.h>

#include <functional>
#include <regex>

#include "service_client.h"

namespace svctest {
namespace {

using DeviceLoginTest = ServicesTest;

TEST(RequestTransforms, MatchKnownAnswers) {
    // Worked out once with the openssl command line, so the test's own
    // helpers are held to the documented transforms as well.
    EXPECT_EQ(HeaderSig("479377", "oru-salt-1"), "S6EH_0Tao-7-T7yanhgy03pnxmc");
    // The digest goes into the sign twice, alone as one argument and joined to the suffix as the
    // other. Md5 then runs over the text HmacSha256Hex returns.
    const std::string did = Md5("android-123");
    EXPECT_EQ(did, "033374c2cb64134b46f81ba691b53450");
    EXPECT_EQ(Md5(HmacSha256Hex(did, did + "oru-dev!")), "bb4199706d2b457f38ff74878c90c079");
    // The JSON is 22 bytes, which padding brings to two 16-byte blocks, hence 64 hex digits.
    EXPECT_EQ(Hex(AesCbc(R"({"token":"","exp":600})", "oru-dev-app-key!")),
              "31ea125fbd98849fec1a4b525f6714124b05fd70cc7e7312da51c674c25cd46e");
}

TEST_F(DeviceLoginTest, RegisterThenLoginIssueFreshTokens) {
    auto reg = PostForm("/6/cgi/device_register", RegisterForm("android-1"), LoginHeaders());
    // Fatal on purpose: without data in the answer, the string conversions below would throw on
    // null.
    ASSERT_EQ(reg["ret"], 1) << reg.dump();
    // A reference into reg, used down to the last check, so reg must stay alive and unchanged.
    const auto& user = reg["data"]["extra"]["user_info"];
    const std::string first = user["access_token"];
    // regex_match has to cover the whole string, so a longer token or an upper-case digit fails.
    EXPECT_TRUE(std::regex_match(first, std::regex("[0-9a-f]{32}"))) << first;
    EXPECT_FALSE(user["open_id"].get<std::string>().empty());
    EXPECT_FALSE(user["nickname"].get<std::string>().empty());
    EXPECT_TRUE(reg["data"]["extra"]["bind_info"].is_array());

    auto again = PostForm("/6/cgi/device_register", RegisterForm("android-1"), LoginHeaders());
    EXPECT_EQ(again["ret"], 12005);
    EXPECT_FALSE(again.contains("data"));

    auto login = PostForm("/6/cgi/device_login", LoginForm("android-1"), LoginHeaders());
    ASSERT_EQ(login["ret"], 1) << login.dump();
    const auto& logged = login["data"]["extra"]["user_info"];
    const std::string second = logged["access_token"];
    EXPECT_TRUE(std::regex_match(second, std::regex("[0-9a-f]{32}")));
    // Login replaces the token but keeps the identity: open_id is the same as at registration.
    EXPECT_NE(second, first);
    EXPECT_EQ(logged["open_id"], user["open_id"]);

    // Only the newest token is the user's.
    EXPECT_EQ(Call("/1/api/me", first).ret, 10001);
    auto me = Call("/1/api/me", second);
    EXPECT_EQ(me.ret, 0);
    EXPECT_EQ(me.data["open_id"], user["open_id"]);

    // Another device is another user.
    auto other = PostForm("/6/cgi/device_register", RegisterForm("android-2"), LoginHeaders());
    ASSERT_EQ(other["ret"], 1);
    EXPECT_NE(other["data"]["extra"]["user_info"]["open_id"], user["open_id"]);
}

TEST_F(DeviceLoginTest, RefusesRequestsThatDoNotProveTheDevice) {
    struct Case {
        const char* name;
        const char* path;
        std::function<void(httplib::Params&, httplib::Headers&)> spoil;
    };
    // Params is a multimap, so emplace alone would send the old value beside the new one.
    auto set = [](httplib::Params& form, const char* key, const std::string& value) {
        form.erase(key);
        form.emplace(key, value);
    };
    const std::string otherDid = Md5("android-other");
    // Read from the fixture's settings, so that the spoiled forms follow the suffix the services
    // run with.
    const std::string suffix = _settings.login_key_suffix;
    const Case cases[] = {
        {"register key without suffix", "/6/cgi/device_register",
         [&](auto& f, auto&) { set(f, "key", Did("android-10")); }},
        {"register key of another did", "/6/cgi/device_register",
         [&](auto& f, auto&) { set(f, "key", otherDid + suffix); }},
        {"register without key", "/6/cgi/device_register", [](auto& f, auto&) { f.erase("key"); }},
        {"did not a digest", "/6/cgi/device_register",
         [&](auto& f, auto&) {
             set(f, "did", "android-9");
             set(f, "key", "android-9" + suffix);
         }},
        {"upper-case did", "/6/cgi/device_register",
         [&](auto& f, auto&) {
             // The key is rebuilt from the changed did, so the two still agree and only the letter
             // case is wrong.
             std::string did = Did("android-9");
             for (auto& c : did)
                 c = static_cast<char>(std::toupper(c));
             set(f, "did", did);
             set(f, "key", did + suffix);
         }},
        {"no type", "/6/cgi/device_register", [](auto& f, auto&) { f.erase("type"); }},
        {"wrong appid", "/6/cgi/device_register",
         [](auto&, auto& h) {
             h.erase("appid");
             h.emplace("appid", "100000002");
         }},
        {"no appid", "/6/cgi/device_register", [](auto&, auto& h) { h.erase("appid"); }},
        {"sig of another sid", "/6/cgi/device_register",
         [](auto&, auto& h) {
             // The sig stays as it was made for the former sid, so the pair no longer matches.
             h.erase("sid");
             h.emplace("sid", "479378");
         }},
        {"sig with another salt", "/6/cgi/device_register",
         [](auto&, auto& h) {
             h.erase("sig");
             h.emplace("sig", HeaderSig("479377", "other-salt"));
         }},
        {"login sign with wrong suffix", "/6/cgi/device_login",
         [&](auto& f, auto&) {
             // Differs from the sign of the known-answer test only in the last character of the
             // suffix.
             const std::string did = Did("android-9");
             set(f, "sign", Md5(HmacSha256Hex(did, did + "oru-dev?")));
         }},
        {"login sign not hashed", "/6/cgi/device_login",
         [&](auto& f, auto&) {
             // Leaves out the outer Md5, the last step of the sign.
             const std::string did = Did("android-9");
             set(f, "sign", HmacSha256Hex(did, did + suffix));
         }},
        {"login of an unknown device", "/6/cgi/device_login",
         [&](auto& f, auto&) {
             // Did and sign agree with each other here; what is missing is the registration.
             const std::string did = Md5("android-never");
             set(f, "did", did);
             set(f, "sign", Md5(HmacSha256Hex(did, did + suffix)));
         }},
    };
    // A registered device, so the login cases fail on their fault alone.
    ASSERT_EQ(PostForm("/6/cgi/device_register", RegisterForm("android-9"), LoginHeaders())["ret"],
              1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Login spoils a registered device's form, register a new device's,
        // so only the spoiled part can be the reason for a refusal.
        const bool login = std::string(c.path) == "/6/cgi/device_login";
        // Built anew on each turn, so one case's fault cannot carry over into the next.
        httplib::Params form = login ? LoginForm("android-9") : RegisterForm("android-10");
        httplib::Headers headers = LoginHeaders();
        c.spoil(form, headers);
        auto answer = PostForm(c.path, form, headers);
        // The code is the same for each fault, so the answer does not tell which check failed.
        EXPECT_EQ(answer["ret"], 65532) << answer.dump();
        // A missing msg falls back to the empty string and fails here too.
        EXPECT_FALSE(answer.value("msg", "").empty());
        EXPECT_FALSE(answer.contains("data"));
    }
    // None of the refused registers left a device behind.
    EXPECT_EQ(PostForm("/6/cgi/device_register", RegisterForm("android-10"), LoginHeaders())["ret"],
              1);
}

TEST_F(DeviceLoginTest, RefusesAJsonBody) {
    // The device-login service takes forms; the JSON of the same fields is refused.
    nlohmann::json body = nlohmann::json::object();
    // The loop keeps the temporary form alive while its fields are copied.
    for (const auto& [k, v] : RegisterForm("android-3")) {
        body[k] = v;
    }
    // Posts through the client directly, because the body must go out with a JSON content type.
    auto res =
        Client().Post("/6/cgi/device_register", LoginHeaders(), body.dump(), "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(nlohmann::json::parse(res->body)["ret"], 65532);
}

}  // namespace
}  // namespace svctest
