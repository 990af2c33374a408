#pragma once

#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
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

// A host that takes every request and does not answer it until Release
// (which its end calls), counting what it was sent.
class StalledServer {
  public:
    StalledServer() {
        auto stall = [this](const httplib::Request&, httplib::Response& res) {
            ++_requests;
            _released.wait_for(std::chrono::seconds(60));
            res.status = 503;
        };
        _server.Get(".*", stall);
        _server.Post(".*", stall);
        _running.emplace(_server);
    }
    // The handlers first: the server waits for them when it stops.
    ~StalledServer() {
        Release();
        _running.reset();
    }
    StalledServer(const StalledServer&) = delete;
    StalledServer& operator=(const StalledServer&) = delete;

    void Release() {
        std::call_once(_once, [this] { _release.set_value(); });
    }
    int Requests() const { return _requests; }
    std::string Url(const std::string& path) const { return _running->Url(path); }

  private:
    std::atomic<int> _requests{0};
    std::promise<void> _release;
    std::shared_future<void> _released = _release.get_future().share();
    std::once_flag _once;
    httplib::Server _server;
    std::optional<RunningServer> _running;
};

// A loopback port nobody listens on: bound once, then let go, so a request
// sent there is refused at once.
inline int UnusedLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    int port = -1;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    ::close(fd);
    return port;
}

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
