#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "http_server.h"
#include "platform/deployment.h"

namespace services {

class Store;
struct ServiceContext;

struct ServiceOptions {
    // Holds the database ("services.db") and the resource list ("res_list.json").
    std::filesystem::path dataDir;
    // Served by the download host; empty: dataDir / "files".
    std::filesystem::path filesDir;
    // What ships with the services, read only: "files/" is served after
    // filesDir (a file there of the same name wins), and "res_list.json"
    // stands in when dataDir has none. Empty: nothing packaged.
    std::filesystem::path packagedDir;
    // Reward-video views each user may finish per local day.
    int viewsPerDay = 5;
    // Unix seconds; empty: the system clock. Tests move a clock of their own.
    std::function<int64_t()> clock;
    // One line per request (method, path, status) on stderr; never bodies.
    bool logRequests = false;
    // Deadlines and sizes that keep slow or oversized clients from holding
    // the services.
    HttpLimits http;
};

bool IsLoopback(const std::string& host);

// The reference services the app talks to, all on one loopback server: the
// device-login service, the app server, the mall, the wallet (with a
// stand-in payment provider) and the download host.
class ReferenceServices {
  public:
    ReferenceServices(oru::DeploymentSettings settings, ServiceOptions options);
    ~ReferenceServices();
    ReferenceServices(const ReferenceServices&) = delete;
    ReferenceServices& operator=(const ReferenceServices&) = delete;

    // Opens the database and adds the routes; false with the reason in `error`.
    bool Open(std::string* error);
    // Binds `host`:`port` (0 picks a free port) on loopback only. Returns the
    // bound port, or -1.
    int Bind(const std::string& host, int port);
    // Serves until Stop() is called from another thread.
    bool Serve();
    void Stop();
    bool IsRunning() const;

    // The state behind the services, for the parts of the system that hand
    // out goods; null before Open().
    Store* store() const { return _store.get(); }

  private:
    oru::DeploymentSettings _settings;
    ServiceOptions _options;
    std::unique_ptr<Store> _store;
    std::unique_ptr<ServiceContext> _context;
    std::unique_ptr<HttpServer> _server;
};

// The reference services in a thread of their own on a free loopback port,
// for an app with no hosts configured.
class EmbeddedServices {
  public:
    EmbeddedServices();
    ~EmbeddedServices();
    EmbeddedServices(const EmbeddedServices&) = delete;
    EmbeddedServices& operator=(const EmbeddedServices&) = delete;

    // The bound port, or -1 (logged) when the data dir or the port cannot be
    // had. A running server is stopped first.
    int Start(const oru::DeploymentSettings& settings, const std::filesystem::path& dataDir);
    int Start(const oru::DeploymentSettings& settings, ServiceOptions options);
    void Stop();

    int port() const { return _port; }
    // "http://127.0.0.1:<port>", or empty when not running.
    std::string BaseUrl() const;
    Store* store() const;

  private:
    std::unique_ptr<ReferenceServices> _services;
    std::thread _thread;
    int _port = -1;
};

}  // namespace services
