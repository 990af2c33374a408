/*
 * Runs an HTTP/1.x server in which one event thread watches the sockets with epoll and a pool of
 * workers runs the handlers. Received bytes collect in a connection's buffer, a state machine
 * turns them into a request, and the request waits in a queue for a worker. The answer returns
 * through a second queue, and an eventfd wakes the event thread to send it. Each queue has its own
 * mutex, and both name connections by id, so a client can leave while its request is out. Callers
 * add routes, then call Bind(), then Serve(), which blocks until Stop() or an epoll failure.
 */
#include "http_server.h"

#include <httplib.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <iostream>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "crypto.h"

namespace services {

namespace {

using Clock = std::chrono::steady_clock;

// The kernel caps the queue of pending connections at net.core.somaxconn;
// asking for more takes whatever it allows.
constexpr int kBacklog = 65535;
constexpr size_t kReadChunk = 64 * 1024;
// The most asked of a content provider in one call. FinishAnswer() also uses it as the largest
// output buffer an idle connection may hold on to.
constexpr size_t kWriteChunk = 64 * 1024;
// A chunk-size line is a few hex digits; extensions are ignored but bounded.
constexpr size_t kMaxChunkLine = 1024;
// How long Accept() rests when the process is out of descriptors and no
// connection can make room; the listening socket would wake the loop at once.
constexpr std::chrono::milliseconds kAcceptPause{100};
// Epoll events carry an id rather than a pointer. These two are reserved for the server's own
// descriptors, so connection ids start at 2.
constexpr uint64_t kListenId = 0;
constexpr uint64_t kWakeId = 1;

// Handlers may set a status that is not listed here. It still gets a phrase, so the status line
// stays well formed.
const char* Reason(int status) {
    switch (status) {
        case 100:
            return "Continue";
        case 200:
            return "OK";
        case 206:
            return "Partial Content";
        case 400:
            return "Bad Request";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 413:
            return "Payload Too Large";
        case 416:
            return "Range Not Satisfiable";
        case 417:
            return "Expectation Failed";
        case 431:
            return "Request Header Fields Too Large";
        case 500:
            return "Internal Server Error";
        case 501:
            return "Not Implemented";
        case 503:
            return "Service Unavailable";
        case 505:
            return "HTTP Version Not Supported";
        default:
            return "Status";
    }
}

// The characters HTTP allows in a method or a header name. Space and colon are not among them,
// which is how ParseHead() catches a space before the colon.
bool IsTokenChar(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
        return true;
    }
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Changes ASCII letters and nothing else, so the result does not depend on the process locale.
std::string Lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

// Strips spaces and tabs at both ends. The result is a view into the caller's buffer and is valid
// for as long as that buffer is unchanged.
std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

// Broken escapes are kept as they are, as clients' paths have always been.
std::string PercentDecode(std::string_view text, bool plusIsSpace) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // Both digits have to be inside the text: "%41" has size 3, so at i = 0 the test is 2 < 3
        // and it becomes "A", while "%4" is copied through. The output is not scanned again, so
        // "%2541" gives "%41" and not "A".
        if (text[i] == '%' && i + 2 < text.size() && crypto::HexValue(text[i + 1]) >= 0 &&
            crypto::HexValue(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(crypto::HexValue(text[i + 1]) << 4 |
                                            crypto::HexValue(text[i + 2])));
            i += 2;
        } else if (plusIsSpace && text[i] == '+') {
            out.push_back(' ');
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

// Splits before decoding, so an escaped "&" or "=" stays part of its name or value. For example
// "a=1&&b&a=x+y" gives a = "1", b = "" and a second a = "x y"; the empty pair is skipped and
// repeated names are all kept.
void ParseQuery(std::string_view query, httplib::Params& params) {
    while (!query.empty()) {
        const size_t amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        if (pair.empty()) {
            continue;
        }
        const size_t eq = pair.find('=');
        params.emplace(
            PercentDecode(pair.substr(0, eq), true),
            PercentDecode(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1),
                          true));
    }
}

// Digits only: a sign, a space or a suffix would let two parsers disagree
// about where the body ends.
std::optional<size_t> ParseDecimal(std::string_view text) {
    // Eighteen digits stay below 10^18, which fits a 64-bit size_t, so the multiplication below
    // cannot overflow. Leading zeros count towards the eighteen.
    if (text.empty() || text.size() > 18) {
        return std::nullopt;
    }
    size_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + static_cast<size_t>(c - '0');
    }
    return value;
}

// Looks for a whole element of a comma-separated list, ignoring case, so "Keep-Alive, Upgrade"
// holds "keep-alive" but "keep-alive-x" does not. The token has to be passed in lower case,
// because only the list is lowered.
bool HasToken(std::string_view list, std::string_view token) {
    while (!list.empty()) {
        const size_t comma = list.find(',');
        if (Lower(Trim(list.substr(0, comma))) == token) {
            return true;
        }
        list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    }
    return false;
}

// What a Range header asks of an answer. The offsets have meaning for kSatisfiable alone; kNone
// means the whole answer is sent, and kUnsatisfiable leads to a 416.
struct ByteRange {
    enum class Kind { kNone, kSatisfiable, kUnsatisfiable };
    Kind kind = Kind::kNone;
    size_t from = 0;
    size_t length = 0;
};

// One range of "bytes"; several ranges, or a range that does not parse, are
// ignored and the whole answer goes out, as the protocol allows.
ByteRange ParseRange(std::string_view value, size_t total) {
    ByteRange range;
    value = Trim(value);
    if (value.size() < 6 || Lower(value.substr(0, 6)) != "bytes=") {
        return range;
    }
    const std::string_view set = Trim(value.substr(6));
    const size_t dash = set.find('-');
    if (set.find(',') != std::string_view::npos || dash == std::string_view::npos) {
        return range;
    }
    const std::string_view first = Trim(set.substr(0, dash));
    const std::string_view last = Trim(set.substr(dash + 1));
    // A missing first number asks for the end of the content: "bytes=-500" of 1200 bytes starts at
    // 700. With 300 bytes in total the length is cut to 300 and the range starts at 0.
    if (first.empty()) {
        auto suffix = ParseDecimal(last);
        if (!suffix) {
            return range;
        }
        if (*suffix == 0 || total == 0) {
            range.kind = ByteRange::Kind::kUnsatisfiable;
            return range;
        }
        range.kind = ByteRange::Kind::kSatisfiable;
        range.length = std::min(*suffix, total);
        range.from = total - range.length;
        return range;
    }
    auto from = ParseDecimal(first);
    // An open end runs to the last byte, so "bytes=200-" of 1000 bytes means 200 to 999. The test
    // for zero keeps total - 1 from wrapping around; empty content is then turned down by the from
    // >= total check below.
    auto to = last.empty() ? std::optional<size_t>(total == 0 ? 0 : total - 1) : ParseDecimal(last);
    if (!from || !to || (!last.empty() && *to < *from)) {
        return range;
    }
    if (*from >= total) {
        range.kind = ByteRange::Kind::kUnsatisfiable;
        return range;
    }
    range.kind = ByteRange::Kind::kSatisfiable;
    range.from = *from;
    // Both ends are inclusive, hence the + 1. For "bytes=900-2000" of 1000 bytes this is min(2000,
    // 999) - 900 + 1 = 100. The check above guarantees total is at least 1 here.
    range.length = std::min(*to, total - 1) - *from + 1;
    return range;
}

}  // namespace

// Adding a second handler for the same path replaces the first. Routes have to be in place before
// Serve() starts, because the workers read these maps without a lock.
void HttpRouter::Get(const std::string& path, HttpHandler handler) {
    _get[path] = std::move(handler);
}

void HttpRouter::Post(const std::string& path, HttpHandler handler) {
    _post[path] = std::move(handler);
}

// The fallback for GET and HEAD when no exact path matches. There is one slot, so a later call
// replaces the earlier handler.
void HttpRouter::GetAny(HttpHandler handler) {
    _getAny = std::move(handler);
}

// Exact paths win over the fallback. HEAD runs the GET handler, and StartAnswer() later leaves the
// body out. False means no handler ran, which Work() turns into a 404; that includes methods such
// as PUT. Handlers may run on several workers at once, so state they share needs its own locking.
bool HttpRouter::Route(const httplib::Request& req, httplib::Response& res) const {
    const HttpHandler* handler = nullptr;
    if (req.method == "GET" || req.method == "HEAD") {
        auto it = _get.find(req.path);
        if (it != _get.end()) {
            handler = &it->second;
        } else if (_getAny) {
            handler = &_getAny;
        }
    } else if (req.method == "POST") {
        auto it = _post.find(req.path);
        if (it != _post.end()) {
            handler = &it->second;
        }
    }
    if (handler == nullptr) {
        return false;
    }
    (*handler)(req, res);
    return true;
}

// One run of Serve(): the connections, the workers and the queues between
// them. Everything but the queues belongs to the event thread.
class HttpServer::Loop {
  public:
    explicit Loop(HttpServer& server) : _server(server), _limits(server._limits) {}
    // Run() joins its workers before it returns from the event loop, so the epoll descriptor is
    // all that is left to release.
    ~Loop() {
        if (_epoll >= 0) {
            ::close(_epoll);
        }
    }

    bool Run();

  private:
    enum class State {
        kIdle,     // no request under way
        kHeaders,  // a request has begun; its headers are not all in
        kBody,
        kWorking,  // with a worker; nothing is read meanwhile
        kWriting,  // an answer is going out
        kLinger,   // answered and closing: what the client still sends is dropped
    };
    // The part of a chunked body expected next. The order is kSize, kData, kDataEnd and back to
    // kSize, until a chunk of size 0 leads to kTrailer.
    enum class Chunk { kSize, kData, kDataEnd, kTrailer };

    struct Connection {
        uint64_t id = 0;
        // Becomes -1 once closed. The object itself stays in the map until Reap(), so code that
        // may have closed a connection tests this before going on.
        int fd = -1;
        State state = State::kIdle;
        // The events epoll currently watches for this socket, kept so that UpdateMask() can skip
        // the system call when nothing changes.
        uint32_t mask = 0;
        // The last read or write that moved bytes.
        Clock::time_point lastActivity;
        // The request's first byte, or when lingering began.
        Clock::time_point started;
        Clock::time_point bodyStarted;
        std::string remoteAddr;
        int remotePort = -1;

        // Bytes received but not yet consumed. It may already hold the start of the next request
        // when a client sends several without waiting.
        std::string in;
        // How much of `in` has been searched for the end of the headers.
        size_t scanned = 0;
        // Filled while a request is being read, then moved to the worker with the job, so it is
        // null while the state is kWorking.
        std::unique_ptr<httplib::Request> req;
        size_t bodyLeft = 0;
        bool chunked = false;
        Chunk chunk = Chunk::kSize;
        size_t chunkLeft = 0;
        // Trailer bytes consumed so far, held against the same limit as the headers so that a
        // client cannot send trailer lines without end.
        size_t trailerBytes = 0;
        bool keepAlive = true;
        bool head = false;

        // Bytes waiting to be sent, of which the first outSent are already with the kernel.
        std::string out;
        size_t outSent = 0;
        // Tells Flush() whether an empty buffer means the answer is complete. It is false while an
        // interim "100 Continue" goes out, because the request is then still being read.
        bool answering = false;
        bool closeAfter = false;
        // The answer whose content provider is being drawn on.
        std::unique_ptr<httplib::Response> res;
        // The next offset to ask the provider for, and the offset to stop at. When they are equal
        // there is nothing to draw, as with a HEAD request or a body that is already in memory.
        size_t provided = 0;
        size_t provideEnd = 0;
    };

    struct Job {
        uint64_t id = 0;
        std::unique_ptr<httplib::Request> req;
    };

    // The request travels back with its answer because StartAnswer() still needs its method,
    // version and Range header, and the logger is given it too.
    struct Done {
        uint64_t id = 0;
        std::unique_ptr<httplib::Request> req;
        std::unique_ptr<httplib::Response> res;
    };

    void Work();
    void Wake();

    void Accept();
    bool EvictIdlest();
    void OnEvent(uint64_t id, uint32_t events);
    void OnReadable(Connection& c);
    void Advance(Connection& c);
    bool ParseHead(Connection& c);
    int Frame(Connection& c);
    bool ReadBody(Connection& c);
    bool ReadChunks(Connection& c);
    void Dispatch(Connection& c);
    void TakeDone();
    void Refuse(Connection& c, int status);
    void StartAnswer(Connection& c, const httplib::Request& req,
                     std::unique_ptr<httplib::Response> res);
    void Flush(Connection& c);
    bool Provide(Connection& c);
    void FinishAnswer(Connection& c);
    void StartLinger(Connection& c);
    void UpdateMask(Connection& c);
    void Close(Connection& c);
    void Abort(Connection& c);
    int Expire();
    void Reap();

    HttpServer& _server;
    const HttpLimits& _limits;
    int _epoll = -1;
    // Counts up and is not reused, unlike descriptors, which the kernel hands out again. A late
    // answer for a closed connection therefore finds no entry instead of reaching another client.
    uint64_t _nextId = 2;
    std::unordered_map<uint64_t, std::unique_ptr<Connection>> _connections;
    // Connections with an open socket. It can be lower than the size of the map, which keeps
    // closed entries until Reap().
    size_t _open = 0;
    std::vector<uint64_t> _closed;
    std::optional<Clock::time_point> _acceptPausedUntil;
    // Shared by all connections: each read is copied into its own connection's buffer, or dropped,
    // before the next one starts.
    std::vector<char> _readBuffer = std::vector<char>(kReadChunk);

    std::vector<std::thread> _workers;
    // Guards _jobs and _workersStop. _doneMutex below guards _done, and no code here holds both at
    // once.
    std::mutex _jobsMutex;
    std::condition_variable _jobsReady;
    std::deque<Job> _jobs;
    bool _workersStop = false;
    std::mutex _doneMutex;
    std::vector<Done> _done;
};

// Blocks the calling thread, which becomes the event thread, until _stopping is set or epoll
// fails. The early returns come before a worker is started, so they have no threads to join.
bool HttpServer::Loop::Run() {
    _epoll = ::epoll_create1(EPOLL_CLOEXEC);
    if (_epoll < 0) {
        std::cerr << "oru-services: epoll: " << std::strerror(errno) << "\n";
        return false;
    }
    epoll_event listen{};
    listen.events = EPOLLIN;
    listen.data.u64 = kListenId;
    epoll_event wake{};
    wake.events = EPOLLIN;
    wake.data.u64 = kWakeId;
    if (::epoll_ctl(_epoll, EPOLL_CTL_ADD, _server._listenFd, &listen) != 0 ||
        ::epoll_ctl(_epoll, EPOLL_CTL_ADD, _server._wakeFd, &wake) != 0) {
        std::cerr << "oru-services: epoll: " << std::strerror(errno) << "\n";
        return false;
    }
    // A limit of zero or less picks one worker per hardware thread and at least four.
    // hardware_concurrency() may return 0 when the count is unknown, and the minimum covers that
    // as well.
    const int workers = _limits.workers > 0
                            ? _limits.workers
                            : std::max(4, static_cast<int>(std::thread::hardware_concurrency()));
    for (int i = 0; i < workers; ++i) {
        _workers.emplace_back([this] { Work(); });
    }
    _server._running = true;

    bool ok = true;
    // The most events taken in one round. The sockets are watched level-triggered, so those that
    // do not fit are reported again in the next one.
    std::vector<epoll_event> events(256);
    while (!_server._stopping) {
        const int timeout = Expire();
        const int n = ::epoll_wait(_epoll, events.data(), static_cast<int>(events.size()), timeout);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            std::cerr << "oru-services: epoll_wait: " << std::strerror(errno) << "\n";
            ok = false;
            break;
        }
        for (int i = 0; i < n; ++i) {
            const uint64_t id = events[i].data.u64;
            if (id == kListenId) {
                Accept();
            } else if (id == kWakeId) {
                uint64_t count = 0;
                // Reading an eventfd resets its counter, so the second read fails and ends the
                // loop. The counter is drained before TakeDone() collects: an answer queued after
                // the collection raises it again and wakes the next round.
                while (::read(_server._wakeFd, &count, sizeof count) > 0) {
                }
                TakeDone();
            } else {
                OnEvent(id, events[i].events);
            }
        }
        // Runs after the whole batch, when no handler further up the stack still refers to a
        // closed connection. Later events of the batch for such a connection are dropped in
        // OnEvent().
        Reap();
    }

    {
        // The flag changes under the mutex so that a worker which has just found nothing to do,
        // but is not yet asleep, cannot miss the notification and block the join below.
        std::lock_guard<std::mutex> lock(_jobsMutex);
        _workersStop = true;
    }
    _jobsReady.notify_all();
    // Waits for handlers that are already running, so a slow one delays the return. Jobs still in
    // the queue are dropped, because Work() tests the stop flag before it takes one.
    for (auto& worker : _workers) {
        worker.join();
    }
    for (auto& [id, c] : _connections) {
        Close(*c);
    }
    _connections.clear();
    _done.clear();
    _server._running = false;
    return ok;
}

// The body of each worker thread. It takes one job at a time, runs the handler without holding a
// lock and posts the result. The connection is not touched here; the job carries its id alone.
void HttpServer::Loop::Work() {
    while (true) {
        Job job;
        {
            std::unique_lock<std::mutex> lock(_jobsMutex);
            _jobsReady.wait(lock, [this] { return _workersStop || !_jobs.empty(); });
            if (_workersStop) {
                return;
            }
            job = std::move(_jobs.front());
            _jobs.pop_front();
        }
        auto res = std::make_unique<httplib::Response>();
        bool routed = false;
        try {
            routed = _server._router.Route(*job.req, *res);
        } catch (const std::exception& e) {
            std::cerr << "oru-services: " << job.req->path << " failed: " << e.what() << "\n";
            // A fresh response, so that headers or a body the handler set before it threw do not
            // go out with the 500.
            res = std::make_unique<httplib::Response>();
            res->status = 500;
        } catch (...) {
            std::cerr << "oru-services: " << job.req->path << " failed\n";
            res = std::make_unique<httplib::Response>();
            res->status = 500;
        }
        // httplib starts a response with status -1, so this value means the handler did not set
        // one. A handler that just fills in the body gets a 200.
        if (res->status == -1) {
            res->status = routed ? 200 : 404;
        }
        {
            std::lock_guard<std::mutex> lock(_doneMutex);
            _done.push_back(Done{job.id, std::move(job.req), std::move(res)});
        }
        Wake();
    }
}

void HttpServer::Loop::Wake() {
    const uint64_t one = 1;
    // A full counter already wakes the loop, so a failed write loses nothing.
    [[maybe_unused]] const ssize_t n = ::write(_server._wakeFd, &one, sizeof one);
}

// Takes connections until the queue is empty. It depends on Bind() having made the listening
// socket non-blocking; otherwise the last accept would stall the event thread.
void HttpServer::Loop::Accept() {
    while (true) {
        sockaddr_storage addr{};
        socklen_t length = sizeof addr;
        const int fd = ::accept4(_server._listenFd, reinterpret_cast<sockaddr*>(&addr), &length,
                                 SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            // These concern a single connection, or an interrupted call, so the next one in the
            // queue is tried.
            if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO) {
                continue;
            }
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                return;
            }
            // Out of descriptors or memory: closing the idlest connection frees some, and the
            // accept is tried again. If there is none to close, the listening socket leaves epoll
            // and Expire() puts it back after the pause.
            if ((errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) &&
                EvictIdlest()) {
                continue;
            }
            std::cerr << "oru-services: accept: " << std::strerror(errno) << "\n";
            ::epoll_ctl(_epoll, EPOLL_CTL_DEL, _server._listenFd, nullptr);
            _acceptPausedUntil = Clock::now() + kAcceptPause;
            return;
        }
        // At the limit a newcomer displaces the idlest connection. If every open one is with a
        // worker, the newcomer is closed instead.
        if (_open >= _limits.maxConnections && !EvictIdlest()) {
            ::close(fd);
            continue;
        }
        // Answers go out as they are written: with Nagle's wait, the body of
        // an answer sent after its headers sat behind the client's delayed ACK.
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

        auto c = std::make_unique<Connection>();
        c->id = _nextId++;
        c->fd = fd;
        c->lastActivity = Clock::now();
        char host[NI_MAXHOST];
        char port[NI_MAXSERV];
        // The numeric flags keep this from asking a name server, which would hold up every
        // connection. If it fails, the address stays empty and the port stays -1.
        if (::getnameinfo(reinterpret_cast<sockaddr*>(&addr), length, host, sizeof host, port,
                          sizeof port, NI_NUMERICHOST | NI_NUMERICSERV) == 0) {
            c->remoteAddr = host;
            c->remotePort = std::atoi(port);
        }
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.u64 = c->id;
        if (::epoll_ctl(_epoll, EPOLL_CTL_ADD, fd, &event) != 0) {
            ::close(fd);
            continue;
        }
        c->mask = EPOLLIN;
        ++_open;
        _connections.emplace(c->id, std::move(c));
    }
}

// Makes room for a new connection. One whose request is with a worker is
// left alone: its answer is owed.
bool HttpServer::Loop::EvictIdlest() {
    Connection* idlest = nullptr;
    // Closing leaves entries in the map, so those without a socket have to be passed over here.
    // The search visits every connection, but it runs only when room is needed.
    for (auto& [id, c] : _connections) {
        if (c->fd >= 0 && c->state != State::kWorking &&
            (idlest == nullptr || c->lastActivity < idlest->lastActivity)) {
            idlest = c.get();
        }
    }
    if (idlest == nullptr) {
        return false;
    }
    Abort(*idlest);
    return true;
}

// Each step may close the connection, so the descriptor is tested again before the next one. Input
// is handled before a hang-up, so bytes that arrived just ahead of it are still read in the states
// that read.
void HttpServer::Loop::OnEvent(uint64_t id, uint32_t events) {
    auto it = _connections.find(id);
    if (it == _connections.end() || it->second->fd < 0) {
        return;
    }
    Connection& c = *it->second;
    if ((events & EPOLLIN) != 0) {
        OnReadable(c);
    }
    if (c.fd >= 0 && (events & EPOLLOUT) != 0) {
        Flush(c);
    }
    // Reported whatever the mask: the peer is gone, also while a worker has
    // its request.
    if (c.fd >= 0 && (events & (EPOLLERR | EPOLLHUP)) != 0) {
        Close(c);
    }
}

void HttpServer::Loop::OnReadable(Connection& c) {
    // In the other states the bytes stay in the kernel's buffer, which slows down a client that
    // keeps sending. An earlier event of the same batch may have changed the state, so the event
    // mask alone does not settle it.
    if (c.state != State::kIdle && c.state != State::kHeaders && c.state != State::kBody &&
        c.state != State::kLinger) {
        return;
    }
    // One read per event, at most kReadChunk bytes, so a client with a lot to send does not hold
    // up the others. What is left over is reported again in the next round.
    const ssize_t n = ::recv(c.fd, _readBuffer.data(), _readBuffer.size(), 0);
    if (n < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            Close(c);
        }
        return;
    }
    // The client has ended its side. This is seen only in the reading states, so a client that
    // shuts down its sending side right after a complete request can still be answered.
    if (n == 0) {
        Close(c);
        return;
    }
    // Returns before lastActivity is updated. The linger deadline counts from its start in any
    // case, so a client that keeps sending cannot stretch it.
    if (c.state == State::kLinger) {
        return;
    }
    c.lastActivity = Clock::now();
    c.in.append(_readBuffer.data(), static_cast<size_t>(n));
    Advance(c);
}

// Moves the connection through its reading states for as long as the buffered bytes allow. Each
// step returns false when it needs more input or has refused the request, and true when the state
// has moved on. It stops once a worker has the request or an answer is under way.
void HttpServer::Loop::Advance(Connection& c) {
    while (c.fd >= 0) {
        switch (c.state) {
            case State::kIdle:
                if (c.in.empty()) {
                    return;
                }
                // Everything about the previous request is reset here. The buffer is not, because
                // it already holds the first bytes of this one.
                c.state = State::kHeaders;
                c.started = Clock::now();
                c.scanned = 0;
                c.req = std::make_unique<httplib::Request>();
                c.req->remote_addr = c.remoteAddr;
                c.req->remote_port = c.remotePort;
                c.bodyLeft = 0;
                c.chunked = false;
                c.chunk = Chunk::kSize;
                c.chunkLeft = 0;
                c.trailerBytes = 0;
                c.keepAlive = true;
                c.head = false;
                c.closeAfter = false;
                break;
            case State::kHeaders:
                if (!ParseHead(c)) {
                    return;
                }
                break;
            case State::kBody:
                if (!ReadBody(c)) {
                    return;
                }
                break;
            default:
                return;
        }
    }
}

// True when the headers are in and the request moved on.
bool HttpServer::Loop::ParseHead(Connection& c) {
    // Empty lines before a request line are allowed (some clients end a body
    // with one); they count against the header deadline all the same.
    size_t skip = 0;
    while (skip + 1 < c.in.size() && c.in[skip] == '\r' && c.in[skip + 1] == '\n') {
        skip += 2;
    }
    if (skip > 0) {
        c.in.erase(0, skip);
        c.scanned = 0;
    }
    // The end marker may be split between two reads, so the search backs up three bytes. If 100
    // bytes were searched and ended in "\\r\\n\\r", the next "\\n" completes a marker at 97, where
    // this search starts. Starting near the old end also avoids searching the whole buffer again
    // after each small read.
    const size_t end = c.in.find("\r\n\r\n", c.scanned > 3 ? c.scanned - 3 : 0);
    if (end == std::string::npos) {
        c.scanned = c.in.size();
        if (c.in.size() > _limits.maxHeaderBytes) {
            Refuse(c, 431);
        }
        return false;
    }
    if (end + 4 > _limits.maxHeaderBytes) {
        Refuse(c, 431);
        return false;
    }

    httplib::Request& req = *c.req;
    // Includes the line break of the last header, so every line ends in one. For "GET / HTTP/1.1",
    // "A: b" and the blank line, 24 bytes in all, end is 20 and this view has 22 bytes, with lines
    // at 0 and 16.
    const std::string_view head(c.in.data(), end + 2);
    size_t pos = 0;
    bool first = true;
    int status = 0;
    while (pos < head.size() && status == 0) {
        const size_t eol = head.find("\r\n", pos);
        const std::string_view line = head.substr(pos, eol - pos);
        pos = eol + 2;
        for (char ch : line) {
            if ((ch < 0x20 && ch != '\t') || ch == 0x7f) {
                status = 400;
            }
        }
        if (status != 0) {
            break;
        }
        if (first) {
            first = false;
            const size_t sp1 = line.find(' ');
            const size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
            // A request line has exactly two spaces, so a target with a raw space in it is refused
            // rather than guessed at.
            if (sp2 == std::string_view::npos ||
                line.find(' ', sp2 + 1) != std::string_view::npos) {
                status = 400;
                break;
            }
            const std::string_view method = line.substr(0, sp1);
            const std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
            const std::string_view version = line.substr(sp2 + 1);
            if (method.empty() || !std::all_of(method.begin(), method.end(), IsTokenChar) ||
                target.empty() || target[0] != '/') {
                status = 400;
                break;
            }
            if (version != "HTTP/1.1" && version != "HTTP/1.0") {
                // Another HTTP version such as "HTTP/2.0" gets a 505; a word that is not an HTTP
                // version at all gets a 400.
                status = version.rfind("HTTP/", 0) == 0 ? 505 : 400;
                break;
            }
            req.method = method;
            req.target = target;
            req.version = version;
            const size_t query = target.find('?');
            // The query is cut off before decoding, so "%3F" gives a question mark inside the
            // path. Handlers and the route lookup see the decoded path, where "%2F" has become a
            // slash and "+" is still a plus.
            req.path = PercentDecode(target.substr(0, query), false);
            if (query != std::string_view::npos) {
                ParseQuery(target.substr(query + 1), req.params);
            }
            continue;
        }
        // Folded lines and a space before the colon are how one request is
        // read as two by different parsers; neither is taken.
        const size_t colon = line.find(':');
        if (line.empty() || line[0] == ' ' || line[0] == '\t' || colon == std::string_view::npos ||
            colon == 0 ||
            !std::all_of(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(colon),
                         IsTokenChar)) {
            status = 400;
            break;
        }
        req.headers.emplace(std::string(line.substr(0, colon)),
                            std::string(Trim(line.substr(colon + 1))));
    }
    // The views used above point into this buffer, so it is erased only after the last line has
    // been copied into the request. What remains is the body or the next request.
    c.in.erase(0, end + 4);
    c.scanned = 0;
    if (status == 0) {
        status = Frame(c);
    }
    if (status != 0) {
        Refuse(c, status);
        return false;
    }
    if (c.chunked || c.bodyLeft > 0) {
        c.state = State::kBody;
        c.bodyStarted = Clock::now();
    } else {
        Dispatch(c);
    }
    return true;
}

// Where the body ends and whether the connection stays; 0, or the status
// that refuses the request.
int HttpServer::Loop::Frame(Connection& c) {
    const httplib::Request& req = *c.req;
    const bool http10 = req.version == "HTTP/1.0";
    const std::string connection = req.get_header_value("Connection");
    // HTTP/1.1 connections stay open unless the client says "close"; HTTP/1.0 ones close unless it
    // says "keep-alive".
    c.keepAlive = http10 ? HasToken(connection, "keep-alive") : !HasToken(connection, "close");
    c.head = req.method == "HEAD";

    const size_t lengths = req.get_header_value_count("Content-Length");
    const size_t codings = req.get_header_value_count("Transfer-Encoding");
    if (codings > 0) {
        // With both headers present, two parsers could disagree about where the body ends, so the
        // request is refused. HTTP/1.0 has no chunked coding.
        if (lengths > 0 || http10) {
            return 400;
        }
        if (codings != 1 || Lower(req.get_header_value("Transfer-Encoding")) != "chunked") {
            return 501;
        }
        c.chunked = true;
    } else if (lengths > 0) {
        std::optional<size_t> length;
        // Repeated lengths are accepted if they agree: 5 and 5 pass, 5 and 6 get a 400. A single
        // header reading "5, 5" is refused too, since ParseDecimal() takes digits alone.
        for (size_t i = 0; i < lengths; ++i) {
            auto value = ParseDecimal(req.get_header_value("Content-Length", i));
            if (!value || (length && *length != *value)) {
                return 400;
            }
            length = value;
        }
        // Refused from the headers alone, before any of the body is stored.
        if (*length > _limits.maxBodyBytes) {
            return 413;
        }
        c.bodyLeft = *length;
    }
    if (req.has_header("Expect")) {
        if (Lower(req.get_header_value("Expect")) != "100-continue") {
            return 417;
        }
        // Only a client still waiting is told to go on.
        if (!http10 && (c.chunked || c.bodyLeft > 0) && c.in.empty()) {
            c.out += "HTTP/1.1 100 Continue\r\n\r\n";
            // May close the connection if the send fails. ParseHead() still sets the next state,
            // and the loop in Advance() then ends on the closed descriptor.
            Flush(c);
        }
    }
    return 0;
}

// True when the body is in and the request went to a worker.
bool HttpServer::Loop::ReadBody(Connection& c) {
    if (c.chunked) {
        return ReadChunks(c);
    }
    // Takes no more than the body needs. With 10 bytes left and 14 in the buffer, the last 4 stay
    // there as the start of the next request.
    const size_t take = std::min(c.bodyLeft, c.in.size());
    c.req->body.append(c.in, 0, take);
    c.in.erase(0, take);
    c.bodyLeft -= take;
    if (c.bodyLeft > 0) {
        return false;
    }
    Dispatch(c);
    return true;
}

// Decodes as the bytes come, so the body limit holds on what was decoded
// and nothing past it is ever kept.
bool HttpServer::Loop::ReadChunks(Connection& c) {
    std::string& body = c.req->body;
    while (c.fd >= 0) {
        switch (c.chunk) {
            case Chunk::kSize: {
                const size_t eol = c.in.find("\r\n");
                // Without a line end, a short buffer waits for more input, and one past the limit
                // is refused. A line end found beyond the limit is refused as well.
                if (eol == std::string::npos || eol > kMaxChunkLine) {
                    if (c.in.size() > kMaxChunkLine) {
                        Refuse(c, 400);
                    }
                    return false;
                }
                const std::string_view line(c.in.data(), eol);
                size_t digits = 0;
                size_t size = 0;
                while (digits < line.size() && crypto::HexValue(line[digits]) >= 0) {
                    // Fifteen hex digits are 60 bits, so the size fits a 64-bit size_t without
                    // overflow. A line "1a;x" has two digits and gives 26; the part from the
                    // semicolon on is ignored.
                    if (digits == 15) {
                        Refuse(c, 400);
                        return false;
                    }
                    size = size * 16 + static_cast<size_t>(crypto::HexValue(line[digits]));
                    ++digits;
                }
                const std::string_view rest = Trim(line.substr(digits));
                if (digits == 0 || (!rest.empty() && rest[0] != ';')) {
                    Refuse(c, 400);
                    return false;
                }
                c.in.erase(0, eol + 2);
                // Written as a subtraction because adding size to the body's length could wrap.
                // The body stays within the limit, so the right side cannot go below zero. With a
                // limit of 100 and 60 bytes stored, a chunk of 41 is refused before its data is
                // read.
                if (size > _limits.maxBodyBytes - body.size()) {
                    Refuse(c, 413);
                    return false;
                }
                if (size == 0) {
                    c.chunk = Chunk::kTrailer;
                } else {
                    c.chunkLeft = size;
                    c.chunk = Chunk::kData;
                }
                break;
            }
            // Moves whatever has arrived, even part of a chunk, so the raw buffer does not have to
            // hold a whole one.
            case Chunk::kData: {
                const size_t take = std::min(c.chunkLeft, c.in.size());
                body.append(c.in, 0, take);
                c.in.erase(0, take);
                c.chunkLeft -= take;
                if (c.chunkLeft > 0) {
                    return false;
                }
                c.chunk = Chunk::kDataEnd;
                break;
            }
            case Chunk::kDataEnd:
                if (c.in.size() < 2) {
                    return false;
                }
                if (c.in.compare(0, 2, "\r\n") != 0) {
                    Refuse(c, 400);
                    return false;
                }
                c.in.erase(0, 2);
                c.chunk = Chunk::kSize;
                break;
            case Chunk::kTrailer: {
                // Trailer fields are read past and dropped.
                const size_t eol = c.in.find("\r\n");
                // An unfinished line counts in full, so one endless trailer line meets the limit
                // as surely as many short ones.
                const size_t have = eol == std::string::npos ? c.in.size() : eol + 2;
                if (c.trailerBytes + have > _limits.maxHeaderBytes) {
                    Refuse(c, 431);
                    return false;
                }
                if (eol == std::string::npos) {
                    return false;
                }
                c.trailerBytes += have;
                c.in.erase(0, have);
                // An empty line ends the trailers and with them the request. After "5", "hello"
                // and "0" on their own lines, this blank line sends the five-byte body to a
                // worker.
                if (eol == 0) {
                    Dispatch(c);
                    return true;
                }
                break;
            }
        }
    }
    return false;
}

void HttpServer::Loop::Dispatch(Connection& c) {
    {
        std::lock_guard<std::mutex> lock(_jobsMutex);
        // The limit applies to requests waiting in the queue, not to those already with a worker.
        // When the queue is full the request has not been moved, so Refuse() below can still use
        // it.
        if (_jobs.size() < _limits.maxQueued) {
            _jobs.push_back(Job{c.id, std::move(c.req)});
            c.state = State::kWorking;
        }
    }
    if (c.state != State::kWorking) {
        Refuse(c, 503);
        return;
    }
    _jobsReady.notify_one();
    // With the state now kWorking, reading is switched off, so the client's next request waits
    // until this answer is out.
    UpdateMask(c);
}

void HttpServer::Loop::TakeDone() {
    std::vector<Done> done;
    {
        std::lock_guard<std::mutex> lock(_doneMutex);
        // The swap keeps the lock short: the answers are written after it is released, while
        // workers go on adding new ones.
        done.swap(_done);
    }
    for (auto& d : done) {
        auto it = _connections.find(d.id);
        // The client may have gone while its request was with a worker.
        if (it == _connections.end() || it->second->fd < 0 ||
            it->second->state != State::kWorking) {
            continue;
        }
        StartAnswer(*it->second, *d.req, std::move(d.res));
    }
}

// Answers and closes: after a framing fault, what follows cannot be trusted
// to be the next request.
void HttpServer::Loop::Refuse(Connection& c, int status) {
    auto res = std::make_unique<httplib::Response>();
    res->status = status;
    c.closeAfter = true;
    c.in.clear();
    // A request refused while its headers are being parsed may be only partly filled in, so the
    // logger can see an empty method or path here.
    auto req = c.req ? std::move(c.req) : std::make_unique<httplib::Request>();
    StartAnswer(c, *req, std::move(res));
}

// Turns a response into the bytes of its head, adds or arranges the body, and starts sending. The
// caller keeps the request alive during the call; it is not stored. The answer may be finished,
// and the connection reading again or closed, by the time this returns.
void HttpServer::Loop::StartAnswer(Connection& c, const httplib::Request& req,
                                   std::unique_ptr<httplib::Response> res) {
    c.state = State::kWriting;
    c.answering = true;
    c.lastActivity = Clock::now();
    if (!c.keepAlive) {
        c.closeAfter = true;
    }

    // A provider has to come with its length, because every answer states a Content-Length and
    // none is sent chunked.
    const bool provided = static_cast<bool>(res->content_provider_);
    const size_t total = provided ? res->content_length_ : res->body.size();
    size_t from = 0;
    size_t length = total;
    std::string contentRange;
    // Ranges apply to plain 200 answers only, so an error page is not cut up. For 1000 bytes,
    // "bytes=200-299" sets from to 200 and length to 100 and sends "bytes 200-299/1000".
    if (res->status == 200 && (req.method == "GET" || req.method == "HEAD") &&
        req.has_header("Range")) {
        const ByteRange range = ParseRange(req.get_header_value("Range"), total);
        if (range.kind == ByteRange::Kind::kSatisfiable) {
            res->status = 206;
            from = range.from;
            length = range.length;
            contentRange = "bytes " + std::to_string(from) + "-" +
                           std::to_string(from + length - 1) + "/" + std::to_string(total);
        } else if (range.kind == ByteRange::Kind::kUnsatisfiable) {
            res->status = 416;
            length = 0;
            contentRange = "bytes */" + std::to_string(total);
        }
    }
    // Called on the event thread once the status is final but before anything is sent, so a slow
    // logger delays every connection.
    if (_server._logger) {
        _server._logger(req, *res);
    }

    // The head is appended rather than assigned, because part of an earlier "100 Continue" may
    // still be waiting in the buffer.
    std::string& out = c.out;
    out += "HTTP/1.1 " + std::to_string(res->status) + " " + Reason(res->status) + "\r\n";
    for (const auto& [name, value] : res->headers) {
        // The framing is ours to state.
        const std::string lower = Lower(name);
        // Handler headers with a line break in them are dropped as well, since they would
        // otherwise start a header line of their own.
        if (lower == "content-length" || lower == "transfer-encoding" || lower == "connection" ||
            name.find_first_of("\r\n") != std::string::npos ||
            value.find_first_of("\r\n") != std::string::npos) {
            continue;
        }
        out += name + ": " + value + "\r\n";
    }
    if (!contentRange.empty()) {
        out += "Content-Range: " + contentRange + "\r\n";
    }
    out += "Content-Length: " + std::to_string(length) + "\r\n";
    if (c.closeAfter) {
        out += "Connection: close\r\n";
    } else if (req.version == "HTTP/1.0") {
        out += "Connection: keep-alive\r\n";
    }
    out += "\r\n";
    c.provided = 0;
    c.provideEnd = 0;
    // A HEAD answer still states the length of the body it leaves out, and its provider is not
    // called.
    if (!c.head && length > 0) {
        if (provided) {
            c.provided = from;
            c.provideEnd = from + length;
        } else {
            out.append(res->body, from, length);
        }
    }
    // Kept with the connection because the provider may be needed over many rounds of the event
    // loop.
    c.res = std::move(res);
    Flush(c);
}

// Sends what is buffered, draws the next piece when the buffer is empty and goes on until the
// answer is done or the socket takes no more. In that case UpdateMask() asks for EPOLLOUT, which
// brings control back here.
void HttpServer::Loop::Flush(Connection& c) {
    while (c.fd >= 0) {
        if (c.outSent < c.out.size()) {
            const ssize_t n =
                ::send(c.fd, c.out.data() + c.outSent, c.out.size() - c.outSent, MSG_NOSIGNAL);
            if (n < 0) {
                if (errno == EINTR) {
                    continue;
                }
                if (errno == EAGAIN || errno == EWOULDBLOCK) {
                    UpdateMask(c);
                    return;
                }
                Close(c);
                return;
            }
            c.outSent += static_cast<size_t>(n);
            c.lastActivity = Clock::now();
            continue;
        }
        c.out.clear();
        c.outSent = 0;
        if (!c.answering) {
            UpdateMask(c);
            return;
        }
        if (c.provided < c.provideEnd) {
            if (!Provide(c)) {
                // The head has already promised a length that can no longer be met. The reset lets
                // the client tell a broken answer from a complete one.
                Abort(c);
                return;
            }
            continue;
        }
        FinishAnswer(c);
        return;
    }
}

// The next piece of a provided answer (a file of the download host). It
// runs here rather than on a worker: the pieces are small reads of local
// files, and only the event thread knows when the client took the last one.
bool HttpServer::Loop::Provide(Connection& c) {
    // Flush() calls this with an empty buffer, so its size afterwards is what the provider wrote.
    // A shorter piece is fine, as the next call starts where it ended. An excess is cut off, which
    // keeps the body at the promised length.
    const size_t want = std::min(kWriteChunk, c.provideEnd - c.provided);
    httplib::DataSink sink;
    sink.write = [&c](const char* data, size_t length) {
        c.out.append(data, length);
        return true;
    };
    sink.is_writable = [] { return true; };
    sink.done = [] {};
    bool ok = false;
    try {
        ok = c.res->content_provider_(c.provided, want, sink);
    } catch (const std::exception& e) {
        std::cerr << "oru-services: an answer failed: " << e.what() << "\n";
    }
    // A provider that reports success without writing anything counts as failed; otherwise Flush()
    // would call it again without end.
    if (!ok || c.out.empty()) {
        return false;
    }
    if (c.out.size() > want) {
        c.out.resize(want);
    }
    c.provided += c.out.size();
    return true;
}

void HttpServer::Loop::FinishAnswer(Connection& c) {
    c.answering = false;
    if (c.res) {
        // httplib hands this flag to the provider's release callback when the response is
        // destroyed. An answer cut short leaves it unset.
        c.res->content_provider_success_ = true;
        c.res.reset();
    }
    // clear() keeps the memory, so after a large body the buffer is swapped for an empty one
    // instead of staying with an idle connection.
    if (c.out.capacity() > kWriteChunk) {
        std::string().swap(c.out);
    }
    if (c.closeAfter) {
        StartLinger(c);
        return;
    }
    c.state = State::kIdle;
    c.lastActivity = Clock::now();
    UpdateMask(c);
    // The next request may already be in the buffer. No further event would announce those bytes,
    // so they have to be handled now.
    Advance(c);
}

// Closing at once with unread bytes from the client would reset the
// connection and could take the answer with it, so the client's rest is
// read and dropped for a while first.
void HttpServer::Loop::StartLinger(Connection& c) {
    ::shutdown(c.fd, SHUT_WR);
    c.state = State::kLinger;
    c.started = Clock::now();
    std::string().swap(c.in);
    c.req.reset();
    UpdateMask(c);
}

// Derives the wanted events from the state and the unsent output, so it has to be called after
// either one changes. It closes the connection if epoll refuses, so callers have to look at the
// descriptor before using it again.
void HttpServer::Loop::UpdateMask(Connection& c) {
    if (c.fd < 0) {
        return;
    }
    uint32_t mask = 0;
    if (c.state == State::kIdle || c.state == State::kHeaders || c.state == State::kBody ||
        c.state == State::kLinger) {
        mask |= EPOLLIN;
    }
    if (c.outSent < c.out.size()) {
        mask |= EPOLLOUT;
    }
    if (mask == c.mask) {
        return;
    }
    epoll_event event{};
    event.events = mask;
    event.data.u64 = c.id;
    if (::epoll_ctl(_epoll, EPOLL_CTL_MOD, c.fd, &event) != 0) {
        Close(c);
        return;
    }
    c.mask = mask;
}

// Calling it twice does no harm. The entry stays in the map, so references and loops over the map
// remain valid until Reap().
void HttpServer::Loop::Close(Connection& c) {
    if (c.fd < 0) {
        return;
    }
    ::epoll_ctl(_epoll, EPOLL_CTL_DEL, c.fd, nullptr);
    ::close(c.fd);
    c.fd = -1;
    --_open;
    _closed.push_back(c.id);
}

// Closes with a reset, so what the kernel still holds for the client is
// dropped rather than kept trying.
void HttpServer::Loop::Abort(Connection& c) {
    if (c.fd < 0) {
        return;
    }
    const linger reset{1, 0};
    ::setsockopt(c.fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    Close(c);
}

// Closes the connections past their deadline; the wait until the next one
// in ms, or -1.
int HttpServer::Loop::Expire() {
    const auto now = Clock::now();
    std::optional<Clock::time_point> next;
    // Accepting resumes here rather than on an event, since the listening socket is not in epoll
    // during the pause. Until then the end of the pause counts as a deadline, so the wait cannot
    // outlast it.
    if (_acceptPausedUntil) {
        if (*_acceptPausedUntil <= now) {
            epoll_event listen{};
            listen.events = EPOLLIN;
            listen.data.u64 = kListenId;
            ::epoll_ctl(_epoll, EPOLL_CTL_ADD, _server._listenFd, &listen);
            _acceptPausedUntil.reset();
        } else {
            next = _acceptPausedUntil;
        }
    }
    for (auto& [id, connection] : _connections) {
        Connection& c = *connection;
        if (c.fd < 0) {
            continue;
        }
        Clock::time_point deadline;
        switch (c.state) {
            case State::kIdle:
                deadline = c.lastActivity + _limits.idleTimeout;
                break;
            case State::kHeaders:
                // Two deadlines apply: one for the headers as a whole and one for the gap between
                // reads. Without the first, a client sending a byte now and then could hold the
                // connection open; the second ends a silent one sooner. The body below works the
                // same way.
                deadline = std::min(c.started + _limits.headerTimeout,
                                    c.lastActivity + _limits.readTimeout);
                break;
            case State::kBody:
                deadline = std::min(c.bodyStarted + _limits.bodyTimeout,
                                    c.lastActivity + _limits.readTimeout);
                break;
            // No deadline while a worker has the request, so a handler may take as long as it
            // needs.
            case State::kWorking:
                continue;
            case State::kWriting:
                deadline = c.lastActivity + _limits.writeTimeout;
                break;
            case State::kLinger:
                deadline = c.started + _limits.readTimeout;
                break;
        }
        if (deadline <= now) {
            // Half a request or a stalled answer: nothing worth a word.
            if (c.state == State::kWriting) {
                Abort(c);
            } else {
                Close(c);
            }
            continue;
        }
        if (!next || deadline < *next) {
            next = deadline;
        }
    }
    Reap();
    if (!next) {
        return -1;
    }
    // Rounded up, because 0.4 ms cut to 0 would make the loop spin until the deadline passed. The
    // cap of one minute keeps the value within an int; waking early only computes the next wait.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*next - now).count();
    return static_cast<int>(std::min<int64_t>(wait, 60 * 1000));
}

// Destroys the connections, so it may run only when no reference to one is in use: after a batch
// of events, or after the loop in Expire().
void HttpServer::Loop::Reap() {
    for (uint64_t id : _closed) {
        _connections.erase(id);
    }
    _closed.clear();
}

HttpServer::HttpServer(HttpLimits limits)
    : _limits(limits), _wakeFd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
    if (_wakeFd < 0) {
        std::cerr << "oru-services: eventfd: " << std::strerror(errno) << "\n";
    }
}

// Stop() does not wait for Serve() to return, so Serve() has to be finished before the server is
// destroyed.
HttpServer::~HttpServer() {
    Stop();
    if (_listenFd >= 0) {
        ::close(_listenFd);
    }
    if (_wakeFd >= 0) {
        ::close(_wakeFd);
    }
}

// Returns the port actually bound, or -1 on failure or when already bound. Port 0 lets the system
// choose a free one, which the caller learns from the result. Clients can connect from here on,
// but they wait in the backlog until Serve() accepts them.
int HttpServer::Bind(const std::string& host, int port) {
    if (_listenFd >= 0 || port < 0 || port > 65535) {
        return -1;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV | AI_PASSIVE;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) {
        return -1;
    }
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> addresses(found, ::freeaddrinfo);
    // The name may resolve to several addresses. The first that can be bound and listened on is
    // used, and the rest are ignored.
    for (const addrinfo* ai = found; ai != nullptr; ai = ai->ai_next) {
        const int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                                ai->ai_protocol);
        if (fd < 0) {
            continue;
        }
        const int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (::bind(fd, ai->ai_addr, ai->ai_addrlen) == 0 && ::listen(fd, kBacklog) == 0) {
            _listenFd = fd;
            break;
        }
        ::close(fd);
    }
    if (_listenFd < 0) {
        return -1;
    }
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    if (::getsockname(_listenFd, reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
        ::close(_listenFd);
        _listenFd = -1;
        return -1;
    }
    if (bound.ss_family == AF_INET6) {
        return ntohs(reinterpret_cast<const sockaddr_in6*>(&bound)->sin6_port);
    }
    return ntohs(reinterpret_cast<const sockaddr_in*>(&bound)->sin_port);
}

// Runs on the caller's thread and returns false if Bind() has not succeeded or the loop failed. A
// Stop() that came first skips the loop. The listening socket is closed at the end either way, and
// nothing here clears _stopping, so the server runs once.
bool HttpServer::Serve() {
    if (_listenFd < 0 || _wakeFd < 0) {
        return false;
    }
    bool ok = true;
    if (!_stopping) {
        Loop loop(*this);
        ok = loop.Run();
    }
    ::close(_listenFd);
    _listenFd = -1;
    return ok;
}

void HttpServer::Stop() {
    // The flag is set before the write, so the event thread finds it when the eventfd wakes it
    // from epoll_wait(). Without the write, an idle loop would notice only at its next deadline.
    _stopping = true;
    if (_wakeFd >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(_wakeFd, &one, sizeof one);
    }
}

}  // namespace services
