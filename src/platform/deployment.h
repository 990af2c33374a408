#pragma once

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "engine/error.h"

namespace oru {

// What one installation is set up with: the service addresses and the
// secrets agreed with them. `oru` and `oru-services` read the same file, so
// the two always agree. The development values are the defaults; a real
// deployment ships its own file.
struct DeploymentSettings {
    std::string client_id;         // 9 decimal digits
    std::string client_secret;     // 32 upper-case hexadecimal digits
    std::string app_secret;        // 16 characters: the mall's AES key
    std::string wallet_secret;     // 16 characters: the wallet's AES key
    std::string business_secret;   // 16 characters: the app server's AES key
    std::string app_salt;          // 10 characters: the "sig" header's HMAC key
    std::string login_key_suffix;  // 8 characters: ends the device-login key
    std::string wechat_app_id;     // "wx" and 16 hexadecimal digits
    // Base addresses ("http://127.0.0.1:8470"); empty: the app starts the
    // reference services itself and points every empty one at them.
    std::string account_host;
    std::string wallet_host;
    std::string shop_host;
    std::string app_host;
    std::string download_host;
    std::string report_host;
    // The caller-show pages (the frequent questions among them).
    std::string caller_show_host;
    // The whole address of the privacy policy; empty: the one the reference
    // services serve.
    std::string privacy_url;
    // The users' chat group the about page hands out: 5 to 12 digits.
    std::string user_group;
    // The operator's key to the services' report page from anywhere but
    // loopback: empty (the page answers loopback only) or at least 16
    // characters.
    std::string dashboard_key;

    static DeploymentSettings Development();

    // Every key with its value; the secrets included, so it is for files,
    // never for the log.
    nlohmann::json ToJson() const;
    // A settings object read from JSON: every key present and a text, every
    // secret of its form. The error names the first key at fault.
    static engine::ErrorOr<DeploymentSettings> FromJson(const nlohmann::json& json);
    engine::ErrorOr<void> Validate() const;

    // True when every host and the privacy address are set, so nothing
    // needs starting.
    bool HasAllHosts() const;
    // Points every empty host at `base`, and an empty privacy address at the
    // policy `base` serves.
    void FillEmptyHosts(const std::string& base);
    static constexpr const char* kEmbeddedPrivacyPath = "/policies/privacy.html";
};

// The settings of this process.
class Deployment {
  public:
    // $XDG_CONFIG_HOME/oru/deployment.json, else ~/.config/oru/deployment.json;
    // empty when neither gives an absolute folder.
    static std::filesystem::path DefaultPath();

    // With a path given (--config), the file must exist and be right. Without
    // one, the default file is read, and made with the development values
    // (readable by the user only) when it does not exist; when no default
    // location exists the development values are used as they are.
    static engine::ErrorOr<DeploymentSettings> Load(const std::string& explicitPath);

    static const DeploymentSettings& Get();
    static void Set(DeploymentSettings settings);
    // Back to the development values (tests).
    static void ResetForTests();
};

}  // namespace oru
