/*
 * Turns parameters into encrypted request bodies, reads answers back and builds the login and
 * signature values, comparing them with stored vectors. The fixture puts fixed keys, salt and
 * suffix into Deployment before each test, because the vectors hold only for those. Deployment,
 * the settings store and the Android id source are shared by the whole process, so they are
 * cleared after each test. Wallet and business bodies are compared with the CBC hex vectors, shop
 * bodies with the ECB Base64 ones.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "business/utils/data_encipher_utils.h"
#include "business/utils/device_utils.h"
#include "business/utils/http_utils.h"
#include "engine/log.h"
#include "engine/settings_store.h"
#include "platform/deployment.h"
#include "storage/prefs.h"

namespace oru {
namespace {

// The expected value of a line of data/vectors.txt (made with openssl).
std::string Expected(const std::string& prefix) {
    std::ifstream in(std::string(ORU_TEST_DATA_DIR) + "/vectors.txt");
    std::string line;
    while (std::getline(in, line)) {
        // rfind with position 0 matches only at the start of the line. The first match wins, so a
        // prefix must be long enough to single out its line.
        if (line.rfind(prefix, 0) == 0) {
            return line.substr(line.rfind('|') + 1);
        }
    }
    // ADD_FAILURE marks the test as failed but lets it run on; the ASSERT macros can't be used in
    // a function that returns a value.
    ADD_FAILURE() << "no vector starts with " << prefix;
    return {};
}

class HttpUtilsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Clears any sid or Android id left in the store, since the header tests count on the
        // defaults.
        engine::SettingsStore::ResetForTests();
        DeploymentSettings settings = DeploymentSettings::Development();
        // The three secrets have 16 characters each, the length the AES helpers accept. A change
        // to any value here also needs new vectors.
        settings.wallet_secret = "W4l1etSecretKey!";
        settings.business_secret = "Bus1nessSecret16";
        settings.app_secret = "AppSecretKey1234";
        settings.app_salt = "Salt000022";
        settings.login_key_suffix = "K8s2Lq9Z";
        Deployment::Set(settings);
    }
    void TearDown() override {
        // A null source puts the default one back, which reads the preference.
        HttpUtils::SetAndroidIdSource(nullptr);
        Deployment::ResetForTests();
        engine::SettingsStore::ResetForTests();
    }
};

TEST_F(HttpUtilsTest, RequestBodiesMatchOpensslForTheSameJson) {
    const Params wallet = {{"token", "abc"}, {"coin_type", 1}, {"app_version", "2"}};
    // Members stay in the order they were written, and numbers stay unquoted. The cipher text
    // depends on both.
    EXPECT_EQ(HttpUtils::ParamsToJson(wallet),
              R"({"token":"abc","coin_type":1,"app_version":"2"})");
    EXPECT_EQ(HttpUtils::WalletApiRequestEncrypt(wallet),
              Expected("aes_cbc_hex|W4l1etSecretKey!|{\"token\""));

    Params business;  // insertion order, not key order, decides the text
    business["名字"] = "奥鲁";
    business["list"] = {1, 2, 3};
    EXPECT_EQ(HttpUtils::BusinessApiRequestEncrypt(business), Expected("aes_cbc_hex|Bus1ness"));

    Params shop;
    shop["token"] = "abc";
    shop["product_list"] = Params::array({Params{{"id", "7"}, {"count", 1}}});
    EXPECT_EQ(HttpUtils::ShopApiRequestEncrypt(shop),
              Expected("aes_ecb_base64|AppSecretKey1234|{"));
}

TEST_F(HttpUtilsTest, AnswersDecryptBackAndBadDataGivesNothing) {
    const Params params = {{"token", "abc"}, {"count", 3}};
    const std::string json = HttpUtils::ParamsToJson(params);
    EXPECT_EQ(HttpUtils::WalletApiResponseDecrypt(HttpUtils::WalletApiRequestEncrypt(params)),
              json);
    EXPECT_EQ(HttpUtils::BusinessApiResponseDecrypt(HttpUtils::BusinessApiRequestEncrypt(params)),
              json);
    EXPECT_EQ(HttpUtils::ShopApiResponseDecrypt(HttpUtils::ShopApiRequestEncrypt(params)), json);

    engine::LogCapture log;
    const std::string walletHex = HttpUtils::WalletApiRequestEncrypt(params);
    struct Case {
        const char* name;
        // The decrypt helpers are static functions, so a plain pointer is enough to let each case
        // choose its service.
        std::string (*decrypt)(const std::string&);
        std::string data;
    };
    // The JSON has 25 bytes, which pad to 32 and give 64 hex digits. The first 32 digits are one
    // whole block whose clear text ends in a quote, 0x22 or 34, too large for padding. All 64
    // digits are also valid Base64 for 48 bytes, so the last case gets as far as decryption.
    const std::vector<Case> cases = {
        {"empty wallet data", HttpUtils::WalletApiResponseDecrypt, ""},
        {"odd hex", HttpUtils::WalletApiResponseDecrypt, walletHex.substr(1)},
        {"not hex", HttpUtils::BusinessApiResponseDecrypt, "zz00"},
        {"whole blocks cut short", HttpUtils::WalletApiResponseDecrypt, walletHex.substr(0, 32)},
        {"another service's key", HttpUtils::BusinessApiResponseDecrypt, walletHex},
        {"mall data not Base64", HttpUtils::ShopApiResponseDecrypt, "@@@@"},
        {"mall data of hex", HttpUtils::ShopApiResponseDecrypt, walletHex},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.decrypt(c.data), "") << c.name;
    }
    // The failures above may be logged, but no message may contain a key.
    for (const auto& line : log.Lines()) {
        for (const char* secret : {"W4l1etSecretKey!", "Bus1nessSecret16", "AppSecretKey1234"}) {
            EXPECT_EQ(line.message.find(secret), std::string::npos) << line.message;
        }
    }
}

TEST_F(HttpUtilsTest, AKeyOfTheWrongLengthGivesNoBody) {
    DeploymentSettings settings = Deployment::Get();
    // Fifteen characters are one short of a usable key, and the empty shop key fails too. Both
    // calls must return an empty body instead of throwing.
    settings.wallet_secret = "fifteen-chars!!";
    settings.app_secret = "";
    Deployment::Set(settings);
    engine::LogCapture log;
    EXPECT_EQ(HttpUtils::WalletApiRequestEncrypt({{"a", 1}}), "");
    EXPECT_EQ(HttpUtils::ShopApiRequestEncrypt({{"a", 1}}), "");
    EXPECT_FALSE(log.Contains("fifteen-chars!!"));
}

TEST_F(HttpUtilsTest, LoginValuesFollowTheAndroidId) {
    // login|suffix|Android id|digest,signature
    const std::string line = Expected("login|K8s2Lq9Z|8f14e45fceea167a|");
    // The field after the last bar holds two values: the digest up to the comma and the signature
    // after it.
    const std::string did = line.substr(0, line.find(','));
    const std::string sign = line.substr(line.find(',') + 1);

    HttpUtils::SetAndroidIdSource([] { return std::string("8f14e45fceea167a"); });
    EXPECT_EQ(HttpUtils::GetLoginDid(), did);
    EXPECT_EQ(HttpUtils::GetLoginKey(), did + "K8s2Lq9Z");
    EXPECT_EQ(HttpUtils::GetLoginSign(), sign);
    EXPECT_EQ(DeviceUtils::GetDeviceId(), "8f14e45fceea167a");

    // Back to the default source: the preference, empty until the shell reports one.
    HttpUtils::SetAndroidIdSource(nullptr);
    // An empty id gives an empty did instead of a digest, so the login key shrinks to the suffix
    // alone.
    EXPECT_EQ(HttpUtils::GetLoginDid(), "");
    EXPECT_EQ(HttpUtils::GetLoginKey(), "K8s2Lq9Z");
    ASSERT_TRUE(Prefs::SetString("android_id", "8f14e45fceea167a"));
    // The preference is read at the time of the call, so the id counts as soon as it is stored.
    EXPECT_EQ(HttpUtils::GetLoginSign(), sign);
}

TEST_F(HttpUtilsTest, SidHeaderAndItsUrlSafeSignature) {
    EXPECT_EQ(HttpUtils::getHeaderSid(), "479377");
    // The MAC of the default sid with this salt has "+", "/" and "=" to replace.
    std::string sig = Expected("hmac_sha1|Salt000022|479377|");
    // Without both characters in the vector, the replacements below would go untested.
    ASSERT_NE(sig.find('+'), std::string::npos);
    ASSERT_NE(sig.find('/'), std::string::npos);
    for (char& c : sig) {
        c = c == '+' ? '-' : c == '/' ? '_' : c;
    }
    // Cuts the trailing "=" signs: the 28 Base64 characters of a SHA-1 MAC become 27.
    sig.erase(sig.find_last_not_of('=') + 1);
    EXPECT_EQ(HttpUtils::getHeaderSig(), sig);

    ASSERT_TRUE(Prefs::SetString("sid", "my-sid"));
    EXPECT_EQ(HttpUtils::getHeaderSid(), "my-sid");
    // The signature covers the current sid, so it must change along with it.
    EXPECT_NE(HttpUtils::getHeaderSig(), sig);
}

}  // namespace
}  // namespace oru
