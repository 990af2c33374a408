#pragma once

#include <httplib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

// Runs an httplib server on 127.0.0.1 in its own thread for its lifetime.
class RunningServer {
  public:
    explicit RunningServer(httplib::Server& server) : _server(server) {
        _port = _server.bind_to_any_port("127.0.0.1");
        if (_port <= 0) {
            return;
        }
        _thread = std::thread([this] { _server.listen_after_bind(); });
        // stop() only works once the accept loop runs.
        for (int i = 0; i < 5000 && !_server.is_running(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    ~RunningServer() {
        if (_thread.joinable()) {
            _server.stop();
            _thread.join();
        }
    }
    RunningServer(const RunningServer&) = delete;
    RunningServer& operator=(const RunningServer&) = delete;

    int Port() const { return _port; }
    std::string Url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(_port) + path;
    }

  private:
    httplib::Server& _server;
    int _port = -1;
    std::thread _thread;
};

// A throwaway self-signed certificate for 127.0.0.1, made with the openssl
// command; false when it could not be made.
inline bool MakeTestCertificate(const std::filesystem::path& key,
                                const std::filesystem::path& cert) {
    const std::string command =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
        " -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout '" +
        key.string() + "' -out '" + cert.string() + "' >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}
