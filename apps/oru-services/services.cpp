#include "services.h"

#include <httplib.h>

#include <nlohmann/json.hpp>

namespace services {

ReferenceServices::ReferenceServices() : _server(std::make_unique<httplib::Server>()) {
    AddRoutes();
}

ReferenceServices::~ReferenceServices() {
    Stop();
}

void ReferenceServices::AddRoutes() {
    _server->Get("/health", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(nlohmann::json{{"status", "ok"}, {"service", "oru-services"}}.dump(),
                        "application/json");
    });
}

int ReferenceServices::Bind(const std::string& host, int port) {
    if (port == 0) {
        return _server->bind_to_any_port(host);
    }
    return _server->bind_to_port(host, port) ? port : -1;
}

bool ReferenceServices::Serve() {
    return _server->listen_after_bind();
}

void ReferenceServices::Stop() {
    if (_server) {
        _server->stop();
    }
}

}  // namespace services
