/*
 * Answers configuration lookups by passing them over the engine bridge to the shell class, and
 * refreshes the file the desktop shell reads from. A fetch goes from the deployment settings to a
 * web request, whose answer is checked for status, return code and shape before the file is
 * replaced. The getters keep no copy here, so each call asks the shell anew.
 */
#include "platform/nimbo.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

#include "engine/bridge.h"
#include "engine/resources.h"
#include "engine/web.h"
#include "platform/deployment.h"
#include "platform/desktop_shell.h"
#include "platform/klog.h"

namespace oru {

namespace {
// T settles both the type of the default that is sent and the type expected back, so it has to fit
// the shell method named by `method`.
template <typename T>
T Ask(const char* method, const std::string& section, const std::string& key, T defValue) {
    return engine::Bridge::Instance().CallStatic<T>(Nimbo::kClassName, method,
                                                    {section, key, defValue});
}
}  // namespace

std::string Nimbo::getStringValue(const std::string& section, const std::string& key,
                                  const std::string& defValue) {
    return Ask<std::string>("getStringValue", section, key, defValue);
}

int32_t Nimbo::getIntValue(const std::string& section, const std::string& key, int32_t defValue) {
    return Ask<int32_t>("getIntValue", section, key, defValue);
}

bool Nimbo::getBooleanValue(const std::string& section, const std::string& key, bool defValue) {
    return Ask<bool>("getBooleanValue", section, key, defValue);
}

double Nimbo::getDoubleValue(const std::string& section, const std::string& key, double defValue) {
    return Ask<double>("getDoubleValue", section, key, defValue);
}

int64_t Nimbo::getLongValue(const std::string& section, const std::string& key, int64_t defValue) {
    return Ask<int64_t>("getLongValue", section, key, defValue);
}

namespace {

constexpr KLog::Tag kUpdaterTag{"Nimbo"};
// The services answer their plain requests within this; a configuration is
// a few switches, so anything much larger is not one.
constexpr double kFetchTimeoutSeconds = 10;
constexpr int64_t kMaxConfigBytes = 64 * 1024;

// Trailing slashes go because kPath begins with one: a host ending in "//" still gives a single
// slash before "1/config/nimbo".
std::string ConfigUrl(const DeploymentSettings& settings) {
    std::string base = settings.app_host;
    while (!base.empty() && base.back() == '/') {
        base.pop_back();
    }
    return base + NimboUpdater::kPath + "?appid=" + settings.client_id;
}

// The configuration an answer carries: {"ret": 0, "data": {"section": {...}}}.
std::optional<nlohmann::json> ConfigurationIn(const engine::WebRequest& request) {
    if (request.Result() != engine::WebResult::Success || request.Status() != 200) {
        KLog::Warning(kUpdaterTag,
                      "no cloud configuration from the app host ({0}); the kept one applies",
                      request.ErrorMessage().empty() ? std::to_string(request.Status())
                                                     : request.ErrorMessage());
        return std::nullopt;
    }
    // With exceptions off, a body that is not JSON parses to a discarded value, which is not an
    // object and so counts as a refusal. A missing "ret" reads as -1 and is refused as well.
    const auto answer = nlohmann::json::parse(request.Body(), nullptr, /*allow_exceptions=*/false);
    if (!answer.is_object() || answer.value("ret", -1) != 0) {
        KLog::Warning(kUpdaterTag,
                      "the app host refused the cloud configuration; the kept one applies");
        return std::nullopt;
    }
    // Each value in "data" must itself be an object. An empty "data" passes this test, so it
    // replaces the kept sections with none.
    auto data = answer.find("data");
    if (data == answer.end() || !data->is_object() ||
        !std::all_of(data->begin(), data->end(), [](const auto& s) { return s.is_object(); })) {
        KLog::Warning(kUpdaterTag,
                      "the cloud configuration is not made of sections; the kept one applies");
        return std::nullopt;
    }
    return *data;
}

// Readers open the file at any moment, so it is replaced by a rename: they
// see the old file or the new one, never half of one.
bool ReplaceFile(const std::filesystem::path& file, const std::string& text) {
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    // The part file lies in the same folder, so the rename stays within one file system.
    auto part = file;
    part += ".part";
    {
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        out << text;
        // Flushing here brings out write errors, such as a full disk, while the old file is still
        // untouched. The end of this block closes the stream before the rename.
        out.flush();
        if (!out) {
            KLog::Warning(kUpdaterTag, "cannot write {0}", part.string());
            std::filesystem::remove(part, ec);
            return false;
        }
    }
    std::filesystem::rename(part, file, ec);
    if (ec) {
        // The message is logged before the clean-up, which reuses `ec` and would overwrite the
        // reason.
        KLog::Warning(kUpdaterTag, "cannot replace {0}: {1}", file.string(), ec.message());
        std::filesystem::remove(part, ec);
        return false;
    }
    return true;
}

}  // namespace

// Each path ends in one call of `finish`, which lets callers leave `done` empty. Without an app
// host it runs before Fetch returns; otherwise it runs when the request completes.
void NimboUpdater::Fetch(std::function<void(bool replaced)> done) {
    auto finish = [done = std::move(done)](bool replaced) {
        if (done) {
            done(replaced);
        }
    };
    const DeploymentSettings& settings = Deployment::Get();
    if (settings.app_host.empty()) {
        KLog::Info(kUpdaterTag, "no app host to ask for the cloud configuration");
        finish(false);
        return;
    }
    auto request = engine::WebRequest::Get(ConfigUrl(settings));
    request->SetTimeout(kFetchTimeoutSeconds);
    // Set before sending, so an oversized answer is held to the limit while it is received.
    request->SetMaxBodyBytes(kMaxConfigBytes);
    request->OnComplete([finish](engine::WebRequest& answer) {
        auto config = ConfigurationIn(answer);
        if (!config) {
            finish(false);
            return;
        }
        // A few hundred bytes, written and renamed in the frame the answer
        // comes: no worker, so a replayed run meets no work of another
        // thread that its recording does not hold.
        const auto file = engine::Resources::Instance().DataDir() / DesktopShellKeys::kNimboFile;
        // The checked sections alone are stored, without the "ret" and "data" wrapper around them.
        finish(ReplaceFile(file, config->dump(1) + "\n"));
    });
    engine::WebClient::Instance().Send(request);
}

}  // namespace oru
