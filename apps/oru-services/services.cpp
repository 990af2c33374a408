/*
 * Puts the services together and runs them, either under the caller's control or in a background
 * thread. ReferenceServices must be used in the order Open, Bind, Serve: Open checks the settings,
 * opens the store, fills the ServiceContext and hands it to every group of routes, and Bind
 * refuses until that is done. EmbeddedServices goes through the same steps on a free port and
 * keeps the thread that serves. The store and the context are shared by the routes and live as
 * long as the ReferenceServices object.
 */
#include "services.h"

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <iostream>

#include <nlohmann/json.hpp>

#include "context.h"
#include "store.h"

namespace services {

bool IsLoopback(const std::string& host) {
    return host == "127.0.0.1" || host == "::1" || host == "localhost";
}

int64_t ServiceContext::Now() const {
    if (clock) {
        return clock();
    }
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The local calendar day as one number that can be compared: tm_year 100, tm_mon 2 and tm_mday 5
// give 2000 * 10000 + 3 * 100 + 5 = 20000305. It follows the time zone of the process.
int64_t ServiceContext::LocalDay(int64_t unixSeconds) {
    const std::time_t t = static_cast<std::time_t>(unixSeconds);
    std::tm local{};
    localtime_r(&t, &local);
    return (local.tm_year + 1900) * 10000 + (local.tm_mon + 1) * 100 + local.tm_mday;
}

void SendJson(httplib::Response& res, const nlohmann::json& body) {
    res.set_content(body.dump(), "application/json");
}

ReferenceServices::ReferenceServices(oru::DeploymentSettings settings, ServiceOptions options)
    : _settings(std::move(settings)),
      _options(std::move(options)),
      _server(std::make_unique<HttpServer>(_options.http)) {}

// After this the members go in reverse order of declaration: the server first, then the context
// and the store its routes refer to.
ReferenceServices::~ReferenceServices() {
    Stop();
}

bool ReferenceServices::Open(std::string* error) {
    // A second call must not add the routes again. A failed call leaves _store null, so Open can
    // be tried once more.
    if (_store) {
        return true;
    }
    if (_options.dataDir.empty()) {
        if (error != nullptr) {
            *error = "no data dir given";
        }
        return false;
    }
    if (auto valid = _settings.Validate(); !valid) {
        if (error != nullptr) {
            *error = valid.error().message;
        }
        return false;
    }
    _store = Store::Open(_options.dataDir / "services.db", error);
    if (!_store) {
        return false;
    }
    // On the heap, so the address the routes keep stays the same; its store pointer is borrowed
    // from _store.
    _context = std::make_unique<ServiceContext>();
    _context->settings = _settings;
    _context->store = _store.get();
    _context->dataDir = _options.dataDir;
    _context->filesDir = _options.filesDir.empty() ? _options.dataDir / "files" : _options.filesDir;
    _context->packagedDir = _options.packagedDir;
    _context->viewsPerDay = _options.viewsPerDay;
    _context->clock = _options.clock;

    if (_options.logRequests) {
        // Paths and statuses only: bodies and headers carry tokens and
        // signatures. One write per line, as workers log at the same time.
        _server->SetLogger([](const httplib::Request& req, const httplib::Response& res) {
            std::cerr << "oru-services: " + (req.method.empty() ? "-" : req.method) + " " +
                             (req.path.empty() ? "-" : req.path) + " " +
                             std::to_string(res.status) + "\n";
        });
    }
    HttpRouter& router = _server->router();
    router.Get("/health", [](const httplib::Request&, httplib::Response& res) {
        SendJson(res, nlohmann::json{{"status", "ok"}, {"service", "oru-services"}});
    });
    AddDeviceLoginRoutes(router, *_context);
    AddAppServerRoutes(router, *_context);
    AddMallRoutes(router, *_context);
    AddWalletRoutes(router, *_context);
    AddAnalyticsRoutes(router, *_context);
    AddAdReportRoutes(router, *_context);
    AddDashboardRoutes(router, *_context);
    AddDownloadRoutes(router, *_context);
    return true;
}

int ReferenceServices::Bind(const std::string& host, int port) {
    if (!IsLoopback(host) || !_store) {
        return -1;
    }
    return _server->Bind(host, port);
}

bool ReferenceServices::Serve() {
    return _server->Serve();
}

void ReferenceServices::Stop() {
    if (_server) {
        _server->Stop();
    }
}

bool ReferenceServices::IsRunning() const {
    return _server && _server->IsRunning();
}

EmbeddedServices::EmbeddedServices() = default;

EmbeddedServices::~EmbeddedServices() {
    Stop();
}

int EmbeddedServices::Start(const oru::DeploymentSettings& settings,
                            const std::filesystem::path& dataDir) {
    ServiceOptions options;
    options.dataDir = dataDir;
    return Start(settings, std::move(options));
}

int EmbeddedServices::Start(const oru::DeploymentSettings& settings, ServiceOptions options) {
    // Comes first, so a failed start leaves nothing running and port() at -1.
    Stop();
    auto services = std::make_unique<ReferenceServices>(settings, std::move(options));
    std::string error;
    if (!services->Open(&error)) {
        std::cerr << "oru-services: " << error << "\n";
        return -1;
    }
    const int port = services->Bind("127.0.0.1", 0);
    if (port <= 0) {
        std::cerr << "oru-services: cannot listen on a loopback port\n";
        return -1;
    }
    // The socket listens already, so clients need not wait for the serving
    // thread, and neither does the caller: a stop asked before it serves
    // makes it end at once. The app starts these services on its frame
    // thread at launch.
    ReferenceServices* serving = services.get();
    // The thread gets the plain pointer because the unique_ptr moves into _services below; the
    // object itself stays where it is.
    _thread = std::thread([serving] {
        if (!serving->Serve()) {
            std::cerr << "oru-services: the server ended at once\n";
        }
    });
    _services = std::move(services);
    _port = port;
    return port;
}

// The order matters: the server is told to end, the thread is joined, and only then is the object
// it serves from destroyed. Calling it again, or before any Start, does nothing. Pointers from
// store() are dead afterwards.
void EmbeddedServices::Stop() {
    if (_services) {
        _services->Stop();
    }
    if (_thread.joinable()) {
        _thread.join();
    }
    _services.reset();
    _port = -1;
}

std::string EmbeddedServices::BaseUrl() const {
    return _port > 0 ? "http://127.0.0.1:" + std::to_string(_port) : std::string();
}

Store* EmbeddedServices::store() const {
    return _services ? _services->store() : nullptr;
}

}  // namespace services
