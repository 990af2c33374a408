#pragma once

// The services' HTTP/1.1 front end. One event thread owns every socket: it
// accepts, reads requests under deadlines and writes answers without
// blocking. Only complete requests reach the workers, so a client that is
// slow to send, or never reads what it is sent, costs a connection slot and
// its buffers, never a thread.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace services {

// How long a client may take and how much it may send. The defaults suit the
// app on loopback; tests shorten the times.
struct HttpLimits {
    // From the first byte of a request to the blank line that ends its headers.
    std::chrono::milliseconds headerTimeout{5000};
    // The longest silence inside a request that has begun.
    std::chrono::milliseconds readTimeout{2000};
    // From the end of the headers to the last byte of the body.
    std::chrono::milliseconds bodyTimeout{10000};
    // A connection with no request under way is closed after this long.
    std::chrono::milliseconds idleTimeout{5000};
    // An answer the client takes none of for this long is dropped.
    std::chrono::milliseconds writeTimeout{10000};
    // The request line and the headers together.
    size_t maxHeaderBytes = 16 * 1024;
    // Bodies are small JSON, form or hex texts; anything larger is not a
    // client of ours. Counted as decoded for chunked bodies.
    size_t maxBodyBytes = 1 << 20;
    // When all are open, the longest-idle one is closed for a new one.
    size_t maxConnections = 1024;
    // Threads that run the route handlers; 0: max(4, cores).
    int workers = 0;
    // Complete requests waiting for a worker; more are answered 503.
    size_t maxQueued = 256;
};

// The handlers fill httplib's plain request and answer records; no httplib
// server code runs.
using HttpHandler = std::function<void(const httplib::Request&, httplib::Response&)>;

// Exact paths per method; HEAD takes the GET routes and is answered with the
// headers only.
class HttpRouter {
  public:
    void Get(const std::string& path, HttpHandler handler);
    void Post(const std::string& path, HttpHandler handler);
    // Takes every GET (and HEAD) that no exact path took.
    void GetAny(HttpHandler handler);

    // False when no route takes the request.
    bool Route(const httplib::Request& req, httplib::Response& res) const;

  private:
    std::map<std::string, HttpHandler> _get;
    std::map<std::string, HttpHandler> _post;
    HttpHandler _getAny;
};

class HttpServer {
  public:
    // Sees every answered request, also those refused before a route ran
    // (their method and path may then be empty). Runs on the event thread.
    using Logger = std::function<void(const httplib::Request&, const httplib::Response&)>;

    explicit HttpServer(HttpLimits limits);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    HttpRouter& router() { return _router; }
    void SetLogger(Logger logger) { _logger = std::move(logger); }

    // Listens on `host`:`port` (0 picks a free port). Returns the bound port,
    // or -1.
    int Bind(const std::string& host, int port);
    // Serves until Stop(); returns once every connection is closed and the
    // workers are joined. False when not bound or the event loop failed.
    bool Serve();
    // From any thread; a Stop() before Serve() makes Serve() return at once.
    void Stop();
    bool IsRunning() const { return _running; }

  private:
    class Loop;

    HttpLimits _limits;
    HttpRouter _router;
    Logger _logger;
    int _listenFd = -1;
    int _wakeFd = -1;
    std::atomic<bool> _stopping{false};
    std::atomic<bool> _running{false};
};

}  // namespace services
