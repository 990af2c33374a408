#pragma once

// Speaks to the reference services the way the app does, with crypto of its
// own so that a fault on either side shows as a mismatch.

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/deployment.h"
#include "services.h"

namespace svctest {

std::string Hex(const std::string& bytes);
std::string Unhex(const std::string& hex);
std::string Md5(const std::string& text);
std::string HmacSha256Hex(const std::string& message, const std::string& key);
std::string HeaderSig(const std::string& sid, const std::string& salt);
std::string AesCbc(const std::string& clear, const std::string& key);
// Empty when the cipher text does not decrypt.
std::string AesCbcOpen(const std::string& cipher, const std::string& key);
std::string AesEcb(const std::string& clear, const std::string& key);
std::string AesEcbOpen(const std::string& cipher, const std::string& key);
std::string Base64(const std::string& bytes);
std::string Unbase64(const std::string& text);

// The two services that share the "Appid" envelope.
enum class Secured { kMall, kWallet };

struct AppAnswer {
    int status = 0;
    int ret = -1;
    std::string msg;
    bool hasData = false;
    nlohmann::json data;  // decrypted
};

class ServicesTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    void Start();
    void Restart();
    httplib::Client Client() const;

    std::string Did(const std::string& androidId) const { return Md5(androidId); }
    // Form POST of the device-login service with the headers the app sends.
    nlohmann::json PostForm(const std::string& path, const httplib::Params& form,
                            httplib::Headers headers) const;
    httplib::Headers LoginHeaders() const;
    httplib::Params RegisterForm(const std::string& androidId) const;
    httplib::Params LoginForm(const std::string& androidId) const;
    // Registers when new, then logs in; the token of the login.
    std::string SignIn(const std::string& androidId);

    // The common parameters with `token`, then `extra`'s keys.
    nlohmann::json Params(const std::string& token, const nlohmann::json& extra = {}) const;
    AppAnswer PostRaw(const std::string& path, const std::string& body) const;
    AppAnswer Call(const std::string& path, const std::string& token,
                   const nlohmann::json& extra = {}) const;

    // The mall's and the wallet's requests as the app sends them: "token"
    // first, then `extra`'s keys, encrypted for `service`, with the client
    // id in "Appid".
    std::string SecuredBody(Secured service, const nlohmann::json& params) const;
    AppAnswer PostSecured(Secured service, const std::string& path, const std::string& body,
                          const httplib::Headers& headers) const;
    AppAnswer PostSecured(Secured service, const std::string& path, const std::string& body) const;
    AppAnswer Mall(const std::string& path, const std::string& token,
                   const nlohmann::json& extra = {}) const;
    AppAnswer Wallet(const std::string& path, const std::string& token,
                     const nlohmann::json& extra = {}) const;

    std::filesystem::path _dir;
    oru::DeploymentSettings _settings = oru::DeploymentSettings::Development();
    services::ServiceOptions _options;
    services::EmbeddedServices _services;
    // Noon of a local day, so a step of 24 hours always lands on the next day.
    std::atomic<int64_t> _now{0};
};

}  // namespace svctest
