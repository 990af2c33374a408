#pragma once

#include <memory>
#include <string>

namespace httplib {
class Server;
}

namespace services {

// The reference services the app talks to, served over HTTP on loopback.
// Each service adds its routes here as it arrives.
class ReferenceServices {
  public:
    ReferenceServices();
    ~ReferenceServices();

    // Binds `host`:`port` (0 picks a free port). Returns the bound port, or -1.
    int Bind(const std::string& host, int port);
    // Serves until Stop() is called from another thread.
    bool Serve();
    void Stop();

  private:
    void AddRoutes();
    std::unique_ptr<httplib::Server> _server;
};

}  // namespace services
