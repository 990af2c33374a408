#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/deployment.h"
#include "store.h"

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace services {

class HttpRouter;

// What the route handlers share. Lives as long as the server.
struct ServiceContext {
    oru::DeploymentSettings settings;
    Store* store = nullptr;
    std::filesystem::path dataDir;
    std::filesystem::path filesDir;
    std::filesystem::path packagedDir;
    int viewsPerDay = 5;
    std::function<int64_t()> clock;

    int64_t Now() const;
    // The local calendar day of `unixSeconds` as yyyymmdd.
    static int64_t LocalDay(int64_t unixSeconds);
};

void SendJson(httplib::Response& res, const nlohmann::json& body);

// The JSON object an app-server request body carries: hex of AES-128-CBC
// under the business secret. None when any layer does not decode.
std::optional<nlohmann::json> DecryptBody(const ServiceContext& context, const std::string& body);
// "%" and two hexadecimal digits as that byte, "+" as a space; none when an
// escape is broken.
std::optional<std::string> PercentDecode(std::string_view text);
// The fields of an "application/x-www-form-urlencoded" body; none when an
// escape is broken or a name comes twice.
std::optional<std::map<std::string, std::string>> ParseForm(std::string_view body);

void AddDeviceLoginRoutes(HttpRouter& server, const ServiceContext& context);
void AddAppServerRoutes(HttpRouter& server, const ServiceContext& context);
void AddMallRoutes(HttpRouter& server, const ServiceContext& context);
// The wallet with its stand-in payment provider.
void AddWalletRoutes(HttpRouter& server, const ServiceContext& context);
// The analytics endpoint of the app's analytics queue.
void AddAnalyticsRoutes(HttpRouter& server, const ServiceContext& context);
// The ad-report host's "/rp/".
void AddAdReportRoutes(HttpRouter& server, const ServiceContext& context);
// The read-only report page.
void AddDashboardRoutes(HttpRouter& server, const ServiceContext& context);
// Added last: it answers every GET no other route took.
void AddDownloadRoutes(HttpRouter& server, const ServiceContext& context);

}  // namespace services
