#pragma once

#include <cstdint>
#include <functional>
#include <string>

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
    int viewsPerDay = 5;
    std::function<int64_t()> clock;

    int64_t Now() const;
    // The local calendar day of `unixSeconds` as yyyymmdd.
    static int64_t LocalDay(int64_t unixSeconds);
};

void SendJson(httplib::Response& res, const nlohmann::json& body);

void AddDeviceLoginRoutes(HttpRouter& server, const ServiceContext& context);
void AddAppServerRoutes(HttpRouter& server, const ServiceContext& context);
// Added last: it answers every GET no other route took.
void AddDownloadRoutes(HttpRouter& server, const ServiceContext& context);

}  // namespace services
