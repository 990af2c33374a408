/*
 * Loads, checks and holds the deployment settings. Load picks a path, parses the JSON found there
 * and hands it to FromJson, which fills the fields through the kKeys table and then runs Validate;
 * when the default file does not exist yet, it is created from the development values instead.
 * Load only returns its result: the process-wide settings behind Get start as the development
 * values and change through Set. Hosts may still be empty after loading, and FillEmptyHosts gives
 * those a common base address.
 */
#include "platform/deployment.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

namespace oru {

namespace {

// Ties a JSON name to a field by a pointer to member, so ToJson and FromJson walk one table and
// cannot disagree about a name.
struct Key {
    const char* name;
    std::string DeploymentSettings::*member;
    // Keys added after files were first written: a file without one takes
    // the development value, so a file that worked keeps working. A value
    // that is there is checked like any other.
    bool mayBeAbsent = false;
};

// A new setting needs a row here to be written and read, and a new host also needs an entry in
// HostsOf to be checked and filled. A row without the third value is a required key. Names in a
// file that have no row are ignored.
constexpr Key kKeys[] = {
    {"client_id", &DeploymentSettings::client_id},
    {"client_secret", &DeploymentSettings::client_secret},
    {"app_secret", &DeploymentSettings::app_secret},
    {"wallet_secret", &DeploymentSettings::wallet_secret},
    {"business_secret", &DeploymentSettings::business_secret},
    {"app_salt", &DeploymentSettings::app_salt},
    {"login_key_suffix", &DeploymentSettings::login_key_suffix},
    {"wechat_app_id", &DeploymentSettings::wechat_app_id},
    {"account_host", &DeploymentSettings::account_host},
    {"wallet_host", &DeploymentSettings::wallet_host},
    {"shop_host", &DeploymentSettings::shop_host},
    {"app_host", &DeploymentSettings::app_host},
    {"download_host", &DeploymentSettings::download_host},
    {"report_host", &DeploymentSettings::report_host},
    {"caller_show_host", &DeploymentSettings::caller_show_host, true},
    {"privacy_url", &DeploymentSettings::privacy_url},
    {"user_group", &DeploymentSettings::user_group, true},
    {"dashboard_key", &DeploymentSettings::dashboard_key, true},
};

// Returns nullptr past the last host, which is what ends the callers' loops. privacy_url is not in
// the list because its fallback is a page path rather than the bare base, so each caller handles
// it separately.
std::string* HostsOf(DeploymentSettings& s, size_t i) {
    std::string* hosts[] = {&s.account_host,  &s.wallet_host, &s.shop_host,       &s.app_host,
                            &s.download_host, &s.report_host, &s.caller_show_host};
    return i < std::size(hosts) ? hosts[i] : nullptr;
}

// An empty text passes, so callers test the length as well. The loop variable is unsigned because
// the <cctype> functions are undefined for negative values other than EOF.
bool AllOf(const std::string& text, bool (*test)(int)) {
    for (unsigned char c : text) {
        if (!test(c)) {
            return false;
        }
    }
    return true;
}

bool IsDigit(int c) {
    return std::isdigit(c) != 0;
}

// Lower-case digits are refused here, which std::isxdigit would let through.
bool IsUpperHex(int c) {
    return IsDigit(c) || (c >= 'A' && c <= 'F');
}

bool IsHex(int c) {
    return std::isxdigit(c) != 0;
}

engine::Error Wrong(const char* key, const std::string& what) {
    return engine::Error{std::string("deployment setting \"") + key + "\" " + what};
}

std::mutex& Lock() {
    static std::mutex lock;
    return lock;
}

// Built on first use. Callers hold Lock() while they touch it.
DeploymentSettings& Current() {
    static DeploymentSettings settings = DeploymentSettings::Development();
    return settings;
}

}  // namespace

DeploymentSettings DeploymentSettings::Development() {
    DeploymentSettings s;
    // Development values only: a deployment replaces every one of them.
    s.client_id = "100000001";
    // The values set here must satisfy Validate themselves: Load writes them on the first run, and
    // the next run reads them back through FromJson.
    s.client_secret = "0123456789ABCDEF0123456789ABCDEF";
    s.app_secret = "oru-dev-shop-key";
    s.wallet_secret = "oru-dev-wallet-k";
    s.business_secret = "oru-dev-app-key!";
    s.app_salt = "oru-salt-1";
    s.login_key_suffix = "oru-dev!";
    s.wechat_app_id = "wx0123456789abcdef";
    s.user_group = "100000001";
    return s;
}

nlohmann::json DeploymentSettings::ToJson() const {
    nlohmann::json json = nlohmann::json::object();
    for (const auto& key : kKeys) {
        json[key.name] = this->*key.member;
    }
    return json;
}

// Stops at the first problem, in table order, and returns either complete, validated settings or
// an error, never a half-filled object.
engine::ErrorOr<DeploymentSettings> DeploymentSettings::FromJson(const nlohmann::json& json) {
    if (!json.is_object()) {
        return engine::Error{"deployment settings must be a JSON object"};
    }
    DeploymentSettings s;
    const DeploymentSettings development = Development();
    for (const auto& key : kKeys) {
        auto it = json.find(key.name);
        if (it == json.end() && key.mayBeAbsent) {
            s.*key.member = development.*key.member;
            continue;
        }
        if (it == json.end()) {
            return Wrong(key.name, "is missing");
        }
        // A bare JSON number is refused too: client_id has to be written in quotes.
        if (!it->is_string()) {
            return Wrong(key.name, "is not a text");
        }
        s.*key.member = it->get<std::string>();
    }
    // Runs once all fields are filled, so values taken over from the development settings are
    // checked as well.
    if (auto valid = s.Validate(); !valid) {
        return valid.error();
    }
    return s;
}

engine::ErrorOr<void> DeploymentSettings::Validate() const {
    auto length = [](const char* key, const std::string& value,
                     size_t want) -> engine::ErrorOr<void> {
        // The size is counted in bytes, so a character outside ASCII counts as more than one.
        if (value.size() != want) {
            return Wrong(key, "must be " + std::to_string(want) + " characters, not " +
                                  std::to_string(value.size()));
        }
        return {};
    };
    if (client_id.size() != 9 || !AllOf(client_id, IsDigit)) {
        return Wrong("client_id", "must be 9 decimal digits");
    }
    if (client_secret.size() != 32 || !AllOf(client_secret, IsUpperHex)) {
        return Wrong("client_secret", "must be 32 upper-case hexadecimal digits");
    }
    for (auto [key, value, want] :
         {std::tuple<const char*, const std::string*, size_t>{"app_secret", &app_secret, 16},
          {"wallet_secret", &wallet_secret, 16},
          {"business_secret", &business_secret, 16},
          {"app_salt", &app_salt, 10},
          {"login_key_suffix", &login_key_suffix, 8}}) {
        if (auto ok = length(key, *value, want); !ok) {
            return ok.error();
        }
    }
    // The length test comes first for a reason: substr(2) throws on a text shorter than two
    // characters. The 18 are the two of "wx" plus 16 digits, and rfind at position 0 tests the
    // prefix alone.
    if (wechat_app_id.size() != 18 || wechat_app_id.rfind("wx", 0) != 0 ||
        !AllOf(wechat_app_id.substr(2), IsHex)) {
        return Wrong("wechat_app_id", "must be \"wx\" and 16 hexadecimal digits");
    }
    if (user_group.size() < 5 || user_group.size() > 12 || !AllOf(user_group, IsDigit)) {
        return Wrong("user_group", "must be 5 to 12 decimal digits");
    }
    if (!dashboard_key.empty() && dashboard_key.size() < 16) {
        return Wrong("dashboard_key", "must be empty or at least 16 characters");
    }
    // HostsOf wants a non-const object, so this const method works on a copy. The collected
    // pointers point into that copy and must not outlive it.
    DeploymentSettings copy = *this;
    std::vector<const std::string*> addresses{&copy.privacy_url};
    for (size_t i = 0; auto* host = HostsOf(copy, i); ++i) {
        addresses.push_back(host);
    }
    for (const std::string* address : addresses) {
        if (!address->empty() && address->rfind("http://", 0) != 0 &&
            address->rfind("https://", 0) != 0) {
            return engine::Error{
                "deployment settings: a host must start with http:// or "
                "https:// (" +
                *address + ")"};
        }
    }
    return {};
}

bool DeploymentSettings::HasAllHosts() const {
    DeploymentSettings copy = *this;
    for (size_t i = 0; auto* host = HostsOf(copy, i); ++i) {
        if (host->empty()) {
            return false;
        }
    }
    return !privacy_url.empty();
}

// Hosts that already have a value are kept. The privacy path is appended to the base as it stands,
// with no separator added. After a call with a non-empty base, HasAllHosts is true.
void DeploymentSettings::FillEmptyHosts(const std::string& base) {
    for (size_t i = 0; auto* host = HostsOf(*this, i); ++i) {
        if (host->empty()) {
            *host = base;
        }
    }
    if (privacy_url.empty()) {
        privacy_url = base + kEmbeddedPrivacyPath;
    }
}

std::filesystem::path Deployment::DefaultPath() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    // Only an absolute path counts; an unset, empty or relative value falls through to HOME. With
    // HOME at /home/me the result is /home/me/.config/oru/deployment.json. If neither variable
    // serves, the empty path makes Load use the development values without any file.
    if (xdg != nullptr && xdg[0] == '/') {
        return std::filesystem::path(xdg) / "oru" / "deployment.json";
    }
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') {
        return std::filesystem::path(home) / ".config" / "oru" / "deployment.json";
    }
    return {};
}

namespace {

constexpr const char* kFormerDevelopmentPrivacyUrl = "https://example.invalid/oru/privacy.html";

// Writes the first settings file whole and readable by the user only, from
// its first byte: it holds the secrets. It is made under a name of its own
// and linked into place, so a program reading at the same moment finds no
// file or the whole one, and a file another first run put there first stays.
void WriteFirstFile(const std::filesystem::path& path, const std::string& text) {
    // The error code is not looked at: if the folder could not be made, the open below fails and
    // nothing is written.
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    // The process id keeps two programs starting together from writing into the same temporary
    // file. It lies in the target's own folder because a hard link cannot cross file systems.
    const std::filesystem::path temp =
        path.string() + ".new-" + std::to_string(static_cast<long>(::getpid()));
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        return;
    }
    size_t written = 0;
    while (written < text.size()) {
        // write may take fewer bytes than offered, so the loop goes on from where the last call
        // stopped.
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n <= 0) {
            break;
        }
        written += static_cast<size_t>(n);
    }
    // The content is flushed to disk before the final name appears. After an incomplete write or a
    // failed flush the file is not linked, only removed.
    const bool whole = written == text.size() && ::fsync(fd) == 0;
    ::close(fd);
    // link fails when the target exists, where rename would replace it. Removing the temporary
    // name afterwards leaves the linked file intact.
    if (whole) {
        (void)::link(temp.c_str(), path.c_str());
    }
    ::unlink(temp.c_str());
}

}  // namespace

engine::ErrorOr<DeploymentSettings> Deployment::Load(const std::string& explicitPath) {
    std::filesystem::path path =
        explicitPath.empty() ? DefaultPath() : std::filesystem::path(explicitPath);
    if (path.empty()) {
        return DeploymentSettings::Development();
    }
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
        // A path the caller named must exist; only the default path may be missing and get
        // created.
        if (!explicitPath.empty()) {
            return engine::Error{"no deployment settings file " + path.string()};
        }
        // First run: the development values, written where the next run and
        // the services find them.
        DeploymentSettings settings = DeploymentSettings::Development();
        // A failed write is not reported: this run continues with the same values from memory.
        WriteFirstFile(path, settings.ToJson().dump(2) + "\n");
        return settings;
    }
    std::ifstream in(path);
    if (!in) {
        return engine::Error{"cannot read deployment settings " + path.string()};
    }
    std::ostringstream text;
    text << in.rdbuf();
    // With exceptions off, a syntax error gives a discarded value, tested next.
    auto json = nlohmann::json::parse(text.str(), nullptr, /*allow_exceptions=*/false);
    if (json.is_discarded()) {
        return engine::Error{"deployment settings " + path.string() + " are not JSON"};
    }
    auto settings = DeploymentSettings::FromJson(json);
    if (!settings) {
        // FromJson does not know which file it was given, so the path is added here.
        return engine::Error{path.string() + ": " + settings.error().message};
    }
    // Files made by the first versions hold the privacy address those
    // versions used as a development value, which names a host that never
    // resolves. It stands for "not set", as the empty address now does.
    if (settings->privacy_url == kFormerDevelopmentPrivacyUrl) {
        // Once cleared, the address makes HasAllHosts false and lets FillEmptyHosts supply one.
        settings->privacy_url.clear();
    }
    return settings;
}

const DeploymentSettings& Deployment::Get() {
    std::lock_guard lock(Lock());
    return Current();
}

void Deployment::Set(DeploymentSettings settings) {
    std::lock_guard lock(Lock());
    Current() = std::move(settings);
}

void Deployment::ResetForTests() {
    Set(DeploymentSettings::Development());
}

}  // namespace oru
