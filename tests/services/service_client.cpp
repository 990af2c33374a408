/*
 * Builds the requests the app would send, posts them over HTTP to services started inside the test
 * process, and opens the encrypted answers. An encrypted call gathers its parameters as JSON,
 * encrypts and encodes them, posts them through a new client, and hands the reply to ReadEnvelope
 * with a function that undoes the encoding and the encryption. The fixture ties this to one data
 * directory, one settable clock and one set of secrets. SetUp must run first, as it fills the
 * options before it starts the services.
 */
#include "service_client.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <ctime>
#include <functional>
#include <memory>
#include <vector>

namespace svctest {

namespace {

// Returns raw HMAC bytes, not hex. The digest name decides the length, 20 bytes for SHA1 and 32
// for SHA256; the buffer of 64 would hold SHA-512 as well.
std::string Mac(const char* digest, const std::string& data, const std::string& key) {
    std::unique_ptr<EVP_MAC, decltype(&EVP_MAC_free)> mac(EVP_MAC_fetch(nullptr, "HMAC", nullptr),
                                                          EVP_MAC_free);
    std::unique_ptr<EVP_MAC_CTX, decltype(&EVP_MAC_CTX_free)> ctx(EVP_MAC_CTX_new(mac.get()),
                                                                  EVP_MAC_CTX_free);
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, const_cast<char*>(digest), 0),
        OSSL_PARAM_construct_end()};
    unsigned char out[64];
    size_t length = 0;
    EVP_MAC_init(ctx.get(), reinterpret_cast<const unsigned char*>(key.data()), key.size(), params);
    EVP_MAC_update(ctx.get(), reinterpret_cast<const unsigned char*>(data.data()), data.size());
    EVP_MAC_final(ctx.get(), out, &length, sizeof out);
    return std::string(reinterpret_cast<char*>(out), length);
}

// One routine for both directions and both modes. The key's bytes are passed as key and as IV, so
// it must hold at least 16; ECB takes no IV and ignores it. `ok` tells a failed run from an empty
// clear text, as both return an empty string.
std::string Cipher(const std::string& in, const std::string& key, bool encrypt, bool* ok,
                   const EVP_CIPHER* mode = EVP_aes_128_cbc()) {
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                        EVP_CIPHER_CTX_free);
    const auto* k = reinterpret_cast<const unsigned char*>(key.data());
    // Padding adds 1 to 16 bytes, so 16 bytes of clear text become 32. The 32 spare bytes leave
    // room for that.
    std::vector<unsigned char> out(in.size() + 32);
    // n counts the bytes of Update and m those of Final, which writes behind them. On decryption
    // Final also checks the padding, and a failure there empties the result.
    int n = 0;
    int m = 0;
    *ok = EVP_CipherInit_ex(ctx.get(), mode, nullptr, k, k, encrypt) == 1 &&
          EVP_CipherUpdate(ctx.get(), out.data(), &n,
                           reinterpret_cast<const unsigned char*>(in.data()),
                           static_cast<int>(in.size())) == 1 &&
          EVP_CipherFinal_ex(ctx.get(), out.data() + n, &m) == 1;
    return *ok ? std::string(reinterpret_cast<char*>(out.data()), n + m) : std::string();
}

int64_t LocalNoon() {
    std::tm day{};
    day.tm_year = 2024 - 1900;
    day.tm_mon = 4;
    day.tm_mday = 14;
    day.tm_hour = 12;
    // -1 lets mktime decide whether daylight saving applies; a fixed 0 would give 13:00 in a zone
    // where it does.
    day.tm_isdst = -1;
    return static_cast<int64_t>(std::mktime(&day));
}

}  // namespace

std::string Hex(const std::string& bytes) {
    std::string out;
    char two[3];
    // The bytes are read as unsigned: a signed char of 0x80 would print as ffffff80 and be cut to
    // ff.
    for (unsigned char b : bytes) {
        std::snprintf(two, sizeof two, "%02x", b);
        out += two;
    }
    return out;
}

std::string Unhex(const std::string& hex) {
    std::string out;
    // Writing the bound as i + 1 keeps an empty string from wrapping around and drops a last odd
    // digit: "abc" gives the one byte ab. A pair that does not begin with a number makes stoi
    // throw.
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

std::string Md5(const std::string& text) {
    unsigned char out[16];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), out, &length, EVP_md5(), nullptr);
    return Hex(std::string(reinterpret_cast<char*>(out), length));
}

std::string HmacSha256Hex(const std::string& message, const std::string& key) {
    return Hex(Mac("SHA256", message, key));
}

// Base64 of the HMAC-SHA1 in the URL-safe alphabet, without padding. The 20 raw bytes encode to 28
// characters, the last of them "=", which leaves 27.
std::string HeaderSig(const std::string& sid, const std::string& salt) {
    const std::string raw = Mac("SHA1", sid, salt);
    // Four characters for every three bytes begun, plus one for the NUL that EVP_EncodeBlock
    // appends: for 20 bytes 4 * 7 + 1 = 29. The resize cuts the NUL off again.
    std::string b64(4 * ((raw.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()),
                                  reinterpret_cast<const unsigned char*>(raw.data()),
                                  static_cast<int>(raw.size()));
    b64.resize(n);
    std::string out;
    for (char c : b64) {
        if (c != '=') {
            out.push_back(c == '+' ? '-' : c == '/' ? '_' : c);
        }
    }
    return out;
}

std::string AesCbc(const std::string& clear, const std::string& key) {
    bool ok = false;
    return Cipher(clear, key, true, &ok);
}

std::string AesCbcOpen(const std::string& cipher, const std::string& key) {
    bool ok = false;
    return Cipher(cipher, key, false, &ok);
}

std::string AesEcb(const std::string& clear, const std::string& key) {
    bool ok = false;
    return Cipher(clear, key, true, &ok, EVP_aes_128_ecb());
}

std::string AesEcbOpen(const std::string& cipher, const std::string& key) {
    bool ok = false;
    return Cipher(cipher, key, false, &ok, EVP_aes_128_ecb());
}

std::string Base64(const std::string& bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()),
                                  static_cast<int>(bytes.size()));
    out.resize(n);
    return out;
}

std::string Unbase64(const std::string& text) {
    std::string out(3 * (text.size() / 4) + 3, '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(text.data()),
                                  static_cast<int>(text.size()));
    // Negative for text that is no Base64 or whose length is no multiple of 4; the caller then
    // gets an empty string.
    if (n < 0) {
        return {};
    }
    // EVP_DecodeBlock counts padding as zero bytes: "QQ==" returns 3, and taking off its two "="
    // leaves the one byte "A".
    size_t pad = 0;
    for (size_t i = text.size(); i > 0 && text[i - 1] == '='; --i) {
        ++pad;
    }
    out.resize(static_cast<size_t>(n) - pad);
    return out;
}

void ServicesTest::SetUp() {
    static int counter = 0;
    // Process id and counter keep the tests apart, also when several processes run at once. An
    // earlier process with the same id may have left the directory behind, so it is cleared first.
    _dir = std::filesystem::path(::testing::TempDir()) /
           ("oru-services-" + std::to_string(::getpid()) + "-" + std::to_string(++counter));
    std::filesystem::remove_all(_dir);
    std::filesystem::create_directories(_dir);
    // The time is set before Start, because the services may ask for it as soon as they run. The
    // lambda reads _now on each call, so a test moves the clock by storing a new value.
    _now = LocalNoon();
    _options.dataDir = _dir;
    _options.clock = [this] { return _now.load(); };
    Start();
}

void ServicesTest::TearDown() {
    // The services stop before their directory goes, and before the fixture that their clock
    // points into is destroyed.
    _services.Stop();
    std::filesystem::remove_all(_dir);
}

// A failed assertion leaves only this function. Called from SetUp it keeps the test body from
// running; after a Restart in mid-test the body goes on.
void ServicesTest::Start() {
    ASSERT_GT(_services.Start(_settings, _options), 0);
}

// Directory, settings and clock stay as they are, so the services come back to the data they left
// on disk.
void ServicesTest::Restart() {
    _services.Stop();
    Start();
}

// Makes a new client and reads the port each time, so it also fits services that Restart has
// started again.
httplib::Client ServicesTest::Client() const {
    httplib::Client client("127.0.0.1", _services.port());
    client.set_connection_timeout(5);
    client.set_read_timeout(10);
    return client;
}

// "sig" holds only for this sid under this salt, so the two must change together.
httplib::Headers ServicesTest::LoginHeaders() const {
    return {{"appid", _settings.client_id},
            {"sid", "479377"},
            {"sig", HeaderSig("479377", _settings.app_salt)}};
}

httplib::Params ServicesTest::RegisterForm(const std::string& androidId) const {
    const std::string did = Did(androidId);
    return {{"did", did},
            {"key", did + _settings.login_key_suffix},
            {"type", "1"},
            {"extra", "getuser"}};
}

httplib::Params ServicesTest::LoginForm(const std::string& androidId) const {
    const std::string did = Did(androidId);
    // The HMAC goes into MD5 as its 64 hex characters, not as 32 raw bytes. Its key is the value
    // that RegisterForm sends as "key".
    return {{"did", did},
            {"sign", Md5(HmacSha256Hex(did, did + _settings.login_key_suffix))},
            {"type", "1"},
            {"extra", "getuser"}};
}

nlohmann::json ServicesTest::PostForm(const std::string& path, const httplib::Params& form,
                                      httplib::Headers headers) const {
    auto res = Client().Post(path, headers, form);
    if (!res || res->status != 200) {
        ADD_FAILURE() << path << ": no 200 answer";
        return {};
    }
    // Parses with exceptions on, unlike ReadEnvelope: a 200 body that is no JSON ends the test
    // with a parse error.
    return nlohmann::json::parse(res->body);
}

std::string ServicesTest::SignIn(const std::string& androidId) {
    auto reg = PostForm("/6/cgi/device_register", RegisterForm(androidId), LoginHeaders());
    // Accepting 12005 lets a second sign-in with the same id go on to its login.
    EXPECT_TRUE(reg["ret"] == 1 || reg["ret"] == 12005) << reg.dump();
    auto login = PostForm("/6/cgi/device_login", LoginForm(androidId), LoginHeaders());
    EXPECT_EQ(login["ret"], 1) << login.dump();
    // After a refused login there is no token to read and get throws, which ends the test here.
    return login["data"]["extra"]["user_info"]["access_token"].get<std::string>();
}

nlohmann::json ServicesTest::Params(const std::string& token, const nlohmann::json& extra) const {
    nlohmann::json params = nlohmann::json::object();
    params["token"] = token;
    params["appid"] = _settings.client_id;
    params["version"] = "";
    params["channel"] = "";
    params["xaid"] = "test-xaid";
    params["brand"] = "test-brand";
    // The clock counts seconds, "ts" milliseconds.
    params["ts"] = _now.load() * 1000;
    // Runs last, so a key in `extra` replaces a common one of the same name. The default `extra`
    // is null, not an object, and adds nothing.
    for (auto it = extra.begin(); extra.is_object() && it != extra.end(); ++it) {
        params[it.key()] = it.value();
    }
    return params;
}

namespace {

// An answer's envelope: the status, "ret", "msg", and "data" opened by
// `open`; the data must read as an object or, with `anyJson`, as any JSON.
AppAnswer ReadEnvelope(const std::string& path, const httplib::Result& res,
                       const std::function<std::string(const std::string&)>& open, bool anyJson) {
    // ret starts at -1, so an answer that never came or has no "ret" cannot pass for success.
    AppAnswer answer;
    if (!res) {
        ADD_FAILURE() << path << ": no answer: " << httplib::to_string(res.error());
        return answer;
    }
    answer.status = res->status;
    auto envelope = nlohmann::json::parse(res->body, nullptr, false);
    if (!envelope.is_object()) {
        ADD_FAILURE() << path << ": answer is not a JSON object";
        return answer;
    }
    answer.ret = envelope.value("ret", -1);
    answer.msg = envelope.value("msg", "");
    if (envelope.contains("data")) {
        // Records that the field was there, even when its contents cannot be opened.
        answer.hasData = true;
        // A failed decryption returns an empty string. Parsing that gives a discarded value rather
        // than an exception, and the check below reports it.
        answer.data =
            nlohmann::json::parse(open(envelope["data"].get<std::string>()), nullptr, false);
        if (anyJson) {
            EXPECT_FALSE(answer.data.is_discarded()) << path << ": data does not decrypt to JSON";
        } else {
            EXPECT_TRUE(answer.data.is_object()) << path << ": data does not decrypt to an object";
        }
    }
    return answer;
}

}  // namespace

// Takes the body as it is, so a test can send one that Call would not build. The reply is opened
// from hex and AES-CBC, the reverse of what Call does to the request.
AppAnswer ServicesTest::PostRaw(const std::string& path, const std::string& body) const {
    return ReadEnvelope(
        path, Client().Post(path, body, "text/plain"),
        [this](const std::string& data) {
            return AesCbcOpen(Unhex(data), _settings.business_secret);
        },
        false);
}

AppAnswer ServicesTest::Call(const std::string& path, const std::string& token,
                             const nlohmann::json& extra) const {
    return PostRaw(path, Hex(AesCbc(Params(token, extra).dump(), _settings.business_secret)));
}

// The mall takes Base64 over AES-ECB with app_secret, the wallet hex over AES-CBC with
// wallet_secret. PostSecured must undo the same pairs.
std::string ServicesTest::SecuredBody(Secured service, const nlohmann::json& params) const {
    if (service == Secured::kMall) {
        return Base64(AesEcb(params.dump(), _settings.app_secret));
    }
    return Hex(AesCbc(params.dump(), _settings.wallet_secret));
}

// `service` decides only how the reply is opened; body and headers go out untouched. A test can
// thus send the wallet a body made for the mall and still read the refusal. Any JSON passes as
// data, since the wallet's package list is an array.
AppAnswer ServicesTest::PostSecured(Secured service, const std::string& path,
                                    const std::string& body,
                                    const httplib::Headers& headers) const {
    return ReadEnvelope(
        path, Client().Post(path, headers, body, "text/plain"),
        [this, service](const std::string& data) {
            return service == Secured::kMall ? AesEcbOpen(Unbase64(data), _settings.app_secret)
                                             : AesCbcOpen(Unhex(data), _settings.wallet_secret);
        },
        true);
}

AppAnswer ServicesTest::PostSecured(Secured service, const std::string& path,
                                    const std::string& body) const {
    return PostSecured(service, path, body, {{"Appid", _settings.client_id}});
}

namespace {

// Adds nothing but the token, unlike Params; a "token" in `extra` would replace it.
nlohmann::json TokenFirst(const std::string& token, const nlohmann::json& extra) {
    nlohmann::json params = nlohmann::json::object();
    params["token"] = token;
    for (auto it = extra.begin(); extra.is_object() && it != extra.end(); ++it) {
        params[it.key()] = it.value();
    }
    return params;
}

}  // namespace

AppAnswer ServicesTest::Mall(const std::string& path, const std::string& token,
                             const nlohmann::json& extra) const {
    return PostSecured(Secured::kMall, path, SecuredBody(Secured::kMall, TokenFirst(token, extra)));
}

AppAnswer ServicesTest::Wallet(const std::string& path, const std::string& token,
                               const nlohmann::json& extra) const {
    return PostSecured(Secured::kWallet, path,
                       SecuredBody(Secured::kWallet, TokenFirst(token, extra)));
}

}  // namespace svctest
