// The services' HTTP front end against clients that are slow, idle,
// oversized or malformed, on real loopback sockets with short deadlines.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "raw_connection.h"
#include "service_client.h"

namespace svctest {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// One MiB, the body limit the services apply without being configured here. The literal lengths
// 1048576 and 1048577 further down repeat it and must change with it.
constexpr size_t kLimit = 1 << 20;

// Runs the services with deadlines short enough to wait out in a test. Derived fixtures change
// single options through Configure.
class HttpServerTest : public ServicesTest {
  protected:
    void SetUp() override {
        _options.http.headerTimeout = 600ms;
        // Longer than the header deadline, so that deadline alone ends a
        // request whose header lines keep coming.
        _options.http.readTimeout = 1s;
        _options.http.bodyTimeout = 2s;
        _options.http.writeTimeout = 300ms;
        // Comes after the common values, so an override wins, and before the base set-up, so the
        // services start with the result.
        Configure();
        ServicesTest::SetUp();
    }
    virtual void Configure() {}

    // A client that gives up after a second, so a stalled server fails the
    // test instead of slowing it.
    httplib::Result Health() const {
        // A new client for each call means a new connection, so the server must accept and answer
        // it beside those already open.
        httplib::Client client("127.0.0.1", _services.port());
        client.set_connection_timeout(1);
        client.set_read_timeout(1);
        return client.Get("/health");
    }

    std::unique_ptr<RawConnection> Connect(int receiveBuffer = 0) const {
        auto c = std::make_unique<RawConnection>(_services.port(), receiveBuffer);
        // ASSERT cannot be used in a function that returns a value, so a failed connection is only
        // recorded here.
        EXPECT_TRUE(c->connected());
        return c;
    }
};

// Frames one chunk: the size in hex, the data, then a line end. Chunk(65536) starts with "10000"
// and a line end. The closing zero chunk is left to the caller.
std::string Chunk(size_t size, char fill = 'a') {
    char head[32];
    std::snprintf(head, sizeof head, "%zx\r\n", size);
    return head + std::string(size, fill) + "\r\n";
}

TEST_F(HttpServerTest, HealthIsAnsweredWhileSlowAndIdleConnectionsAreOpen) {
    std::vector<std::unique_ptr<RawConnection>> idle;
    for (int i = 0; i < 100; ++i) {
        idle.push_back(Connect());
    }
    // Before the first byte, so no connection can seem closed early.
    const auto begin = Clock::now();
    std::vector<std::unique_ptr<RawConnection>> slow;
    for (int i = 0; i < 32; ++i) {
        slow.push_back(Connect());
        // The blank line that ends the headers is never sent, so the request stays incomplete.
        ASSERT_TRUE(slow.back()->Send("GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n"));
    }
    // Each slow connection sends a header line well within the read
    // timeout, so only the deadline on the whole header section ends it.
    std::vector<std::optional<Clock::duration>> closedAfter(slow.size());
    size_t open = slow.size();
    // Ends once all slow connections are closed, or after 3 seconds, five times the header
    // deadline, when those left over fail the check below.
    for (int round = 0; open > 0 && Clock::now() - begin < 3s; ++round) {
        for (size_t i = 0; i < slow.size(); ++i) {
            // The close is looked for first, so nothing is sent on a connection known to be
            // closed. A failed send counts as a close too, and the time is set only once.
            if (!closedAfter[i] && (slow[i]->PeerClosed() || !slow[i]->Send("X-Drip: 1\r\n"))) {
                closedAfter[i] = Clock::now() - begin;
                --open;
            }
        }
        // Five rounds about 100 ms apart fall before the 600 ms deadline, so health is asked while
        // the slow connections are still held.
        if (round < 5) {
            auto res = Health();
            ASSERT_TRUE(res) << "round " << round << ": " << httplib::to_string(res.error());
            EXPECT_EQ(res->status, 200);
        }
        std::this_thread::sleep_for(100ms);
    }
    for (size_t i = 0; i < slow.size(); ++i) {
        ASSERT_TRUE(closedAfter[i]) << "slow connection " << i << " is still open";
        EXPECT_GE(*closedAfter[i], _options.http.headerTimeout) << "connection " << i;
    }
    // The idle ones are within their own timeout and still served.
    ASSERT_TRUE(idle.front()->Send("GET /health HTTP/1.1\r\n\r\n"));
    auto answer = idle.front()->Read();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
}

class FullHouseTest : public HttpServerTest {
    // The test below opens exactly this many connections, so the health request is the ninth.
    void Configure() override { _options.http.maxConnections = 8; }
};

TEST_F(FullHouseTest, ANewConnectionClosesTheLongestIdle) {
    std::vector<std::unique_ptr<RawConnection>> open;
    for (int i = 0; i < 8; ++i) {
        open.push_back(Connect());
        // An answer each, so the server has taken them in this order.
        ASSERT_TRUE(open.back()->Send("GET /health HTTP/1.1\r\n\r\n"));
        ASSERT_TRUE(open.back()->Read());
    }
    auto res = Health();
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    // The first connection was answered first and has been idle longest, so it gives up its place,
    // while the newest one is still served.
    EXPECT_TRUE(open.front()->ClosedWithin(1s));
    ASSERT_TRUE(open.back()->Send("GET /health HTTP/1.1\r\n\r\n"));
    auto answer = open.back()->Read();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
}

class IdleTimeoutTest : public HttpServerTest {
    // Much shorter than the 2 seconds the test allows for the close.
    void Configure() override { _options.http.idleTimeout = 200ms; }
};

TEST_F(IdleTimeoutTest, AKeptConnectionIsClosedOnceIdle) {
    auto c = Connect();
    ASSERT_TRUE(c->Send("GET /health HTTP/1.1\r\n\r\n"));
    ASSERT_TRUE(c->Read());
    EXPECT_TRUE(c->ClosedWithin(2s));
}

// A body over the limit is refused while it arrives: the client has sent 3
// of the 100 MiB it announced when the answer comes, and the server never
// waited for the rest.
TEST_F(HttpServerTest, AChunkedBodyPastTheLimitIsRefusedAsItArrives) {
    const std::string piece = Chunk(64 * 1024);
    // 6400000 in hex is 104857600 bytes, or 100 MiB. In the first case the pieces are raw data
    // inside that one chunk; in the second each piece is a whole chunk of its own.
    const struct {
        const char* name;
        std::string start;
        std::string next;
    } cases[] = {
        {"one chunk of 100 MiB", "6400000\r\n", std::string(64 * 1024, 'a')},
        {"chunks of 64 KiB", "", piece},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto conn = Connect();
        ASSERT_TRUE(conn->Send(
            "POST /1/api/me HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n" +
            c.start));
        // Sends at most 48 pieces in either case, and stops sooner if the server has closed the
        // connection.
        for (size_t sent = 0; sent < 3 * kLimit && conn->Send(c.next); sent += c.next.size()) {
        }
        // The answer must arrive although the client was still sending. Closing a socket with
        // unread input can reset the connection and lose an answer already written.
        auto answer = conn->Read();
        ASSERT_TRUE(answer) << "no answer before the body was complete";
        EXPECT_EQ(answer->status, 413);
        // The rest of the body is never read, so the connection cannot carry another request.
        EXPECT_EQ(answer->headers["connection"], "close");
        EXPECT_TRUE(conn->ClosedWithin(2s));
    }
}

TEST_F(HttpServerTest, BodiesUpToTheLimitAreTakenAndOneByteMoreIsNot) {
    // Splits the total into chunks of at most 100000 bytes: the limit becomes ten of those and one
    // of 48576. The limit counts data only, since the framing makes the sent body longer than 1
    // MiB and it is still taken.
    auto chunked = [](size_t total) {
        std::string body;
        for (size_t left = total; left > 0;) {
            const size_t size = std::min<size_t>(left, 100000);
            body += Chunk(size);
            left -= size;
        }
        return body + "0\r\n\r\n";
    };
    // The two refused lengths come with no body, so the answer has to follow from the header
    // alone.
    const struct {
        const char* name;
        std::string framing;
        std::string body;
        int status;
    } cases[] = {
        {"length at the limit", "Content-Length: 1048576\r\n", std::string(kLimit, 'a'), 200},
        {"length past the limit", "Content-Length: 1048577\r\n", "", 413},
        {"length of 100 MiB", "Content-Length: 104857600\r\n", "", 413},
        {"chunked at the limit", "Transfer-Encoding: chunked\r\n", chunked(kLimit), 200},
        {"chunked past the limit", "Transfer-Encoding: chunked\r\n", chunked(kLimit + 1), 413},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto conn = Connect();
        ASSERT_TRUE(
            conn->Send("POST /1/api/me HTTP/1.1\r\nHost: 127.0.0.1\r\n" + c.framing + "\r\n"));
        // The result is ignored, because the server may refuse and close before the whole body is
        // written.
        conn->Send(c.body);
        auto answer = conn->Read();
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, c.status);
        if (c.status == 200) {
            // The app server's own refusal of a body that does not decrypt.
            EXPECT_NE(answer->body.find("65532"), std::string::npos) << answer->body;
        } else {
            EXPECT_TRUE(conn->ClosedWithin(2s));
        }
    }
}

TEST_F(HttpServerTest, MalformedRequestsAreRefusedAndClosed) {
    // Conflicting or unreadable framing leaves the end of the body unknown, so it is refused, not
    // guessed at. The overflowing chunk size has more than sixteen hex digits and would read as 1
    // if it wrapped at 64 bits. The last case never ends its headers, so their size alone must
    // bring the 431.
    const struct {
        const char* name;
        std::string request;
        int status;
    } cases[] = {
        {"no request line", "GARBAGE\r\n\r\n", 400},
        {"target not a path", "GET health HTTP/1.1\r\n\r\n", 400},
        {"two spaces", "GET  /health HTTP/1.1\r\n\r\n", 400},
        {"unknown version", "GET /health HTTP/2.0\r\n\r\n", 505},
        {"not http", "GET /health FTP/1.1\r\n\r\n", 400},
        {"header without colon", "GET /health HTTP/1.1\r\nHost\r\n\r\n", 400},
        {"space before colon", "GET /health HTTP/1.1\r\nHost : x\r\n\r\n", 400},
        {"folded header", "GET /health HTTP/1.1\r\nX-A: b\r\n c\r\n\r\n", 400},
        {"bare line feed", "GET /health HTTP/1.1\r\nX-A: b\nX-B: c\r\n\r\n", 400},
        {"length and chunked",
         "POST /1/api/me HTTP/1.1\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n"
         "0\r\n\r\n",
         400},
        {"length not a number", "POST /1/api/me HTTP/1.1\r\nContent-Length: 5x\r\n\r\nhello", 400},
        {"negative length", "POST /1/api/me HTTP/1.1\r\nContent-Length: -1\r\n\r\n", 400},
        {"two lengths",
         "POST /1/api/me HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab", 400},
        {"unknown coding", "POST /1/api/me HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n", 501},
        {"chunked not last", "POST /1/api/me HTTP/1.1\r\nTransfer-Encoding: chunked, gzip\r\n\r\n",
         501},
        {"chunked in HTTP/1.0", "POST /1/api/me HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n",
         400},
        {"bad chunk size", "POST /1/api/me HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
         400},
        {"chunk longer than its size",
         "POST /1/api/me HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nabc\r\n0\r\n\r\n", 400},
        {"chunk size overflows",
         "POST /1/api/me HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n1000000000000000001\r\n",
         400},
        {"unknown expectation", "POST /1/api/me HTTP/1.1\r\nExpect: magic\r\n\r\n", 417},
        {"headers past 16 KiB",
         "GET /health HTTP/1.1\r\nX-Big: " + std::string(17 * 1024, 'a') + "\r\n\r\n", 431},
        {"headers past 16 KiB and no end",
         "GET /health HTTP/1.1\r\nX-Big: " + std::string(100 * 1024, 'a'), 431},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto conn = Connect();
        // May fail for the 100 KiB header, as the server can answer and close before taking all of
        // it.
        conn->Send(c.request);
        auto answer = conn->Read();
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, c.status);
        // Where the next request would start cannot be told after such input, so the connection
        // must not be reused.
        EXPECT_TRUE(conn->ClosedWithin(2s));
    }
    // None of it disturbed the server.
    auto res = Health();
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
}

TEST_F(HttpServerTest, AKeptConnectionServesRequestsInTheirOrder) {
    auto conn = Connect();
    ASSERT_TRUE(conn->Send("GET /health HTTP/1.1\r\n\r\n"));
    auto first = conn->Read();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->status, 200);
    // HTTP/1.1 keeps a connection by default, so the server has nothing to announce.
    EXPECT_EQ(first->headers.count("connection"), 0u);

    // Sent at once: each is answered in turn on the same connection.
    ASSERT_TRUE(conn->Send(
        "POST /1/api/me HTTP/1.1\r\nContent-Length: 2\r\n\r\nzz"
        "POST /1/api/none HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nz\r\n0\r\n\r\n"
        "GET /health?x=1 HTTP/1.1\r\nConnection: close\r\n\r\n"));
    auto me = conn->Read();
    auto none = conn->Read();
    auto last = conn->Read();
    ASSERT_TRUE(me && none && last);
    EXPECT_EQ(me->status, 200);
    EXPECT_NE(me->body.find("65532"), std::string::npos) << me->body;
    // The chunked body of an unknown path still has to be consumed, or its bytes would be read as
    // the start of the next request.
    EXPECT_EQ(none->status, 404);
    EXPECT_EQ(last->status, 200);
    // The query takes no part in choosing the route, so the answer is the same as without it.
    EXPECT_EQ(last->body, first->body);
    EXPECT_EQ(last->headers["connection"], "close");
    EXPECT_TRUE(conn->ClosedWithin(1s));
}

TEST_F(HttpServerTest, AnOldClientIsKeptOnlyWhenItAsks) {
    const struct {
        const char* name;
        const char* request;
        bool kept;
    } cases[] = {
        {"1.0", "GET /health HTTP/1.0\r\n\r\n", false},
        {"1.0 keep-alive", "GET /health HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto conn = Connect();
        ASSERT_TRUE(conn->Send(c.request));
        auto answer = conn->Read();
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 200);
        if (c.kept) {
            // Only a second answer on the same socket proves that the connection was kept.
            ASSERT_TRUE(conn->Send(c.request));
            EXPECT_TRUE(conn->Read());
        } else {
            EXPECT_TRUE(conn->ClosedWithin(1s));
        }
    }
}

TEST_F(HttpServerTest, AnExpectingClientIsToldToGoOn) {
    auto conn = Connect();
    ASSERT_TRUE(
        conn->Send("POST /1/api/me HTTP/1.1\r\nContent-Length: 2\r\nExpect: 100-continue\r\n\r\n"));
    // An interim answer has no body; the final one follows on the same connection once the two
    // bytes are sent.
    auto go = conn->Read(/*head=*/true);
    ASSERT_TRUE(go);
    EXPECT_EQ(go->status, 100);
    ASSERT_TRUE(conn->Send("zz"));
    auto answer = conn->Read();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);

    // Told no at once when the body would be refused anyway.
    ASSERT_TRUE(conn->Send(
        "POST /1/api/me HTTP/1.1\r\nContent-Length: 104857600\r\nExpect: 100-continue\r\n\r\n"));
    // The first thing read must be the 413 itself, with no 100 before it.
    auto refused = conn->Read();
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 413);
}

class StalledReaderTest : public HttpServerTest {
  protected:
    // With a single worker, one that blocked while writing to the stalled client would leave the
    // health requests unanswered.
    void Configure() override { _options.http.workers = 1; }
};

// A client that asks for a large file and reads none of it holds neither
// the only worker nor its connection past the write timeout.
TEST_F(StalledReaderTest, IsDroppedWithoutHoldingAWorker) {
    // Has to exceed what the socket buffers on both sides can hold, or the server could finish
    // writing without the client reading.
    constexpr size_t kSize = 16 << 20;
    std::filesystem::create_directories(_dir / "files");
    std::ofstream(_dir / "files" / "big.zip", std::ios::binary) << std::string(kSize, 'z');
    auto conn = Connect(/*receiveBuffer=*/4096);
    ASSERT_TRUE(conn->Send("GET /big.zip HTTP/1.1\r\n\r\n"));
    for (int i = 0; i < 3; ++i) {
        auto res = Health();
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 200);
    }
    // Three write timeouts, 900 ms, pass without a byte being read.
    std::this_thread::sleep_for(_options.http.writeTimeout * 3);
    size_t received = 0;
    EXPECT_TRUE(conn->ClosedWithin(3s, &received));
    // The client still gets what was buffered before the drop; less than the full size shows that
    // the transfer was cut off.
    EXPECT_LT(received, kSize);
}

// Holds one connection in each of four states: no byte sent, headers unfinished, 3 of 100 body
// bytes sent, and kept after an answer.
TEST_F(HttpServerTest, StopClosesOpenConnectionsAndReturns) {
    auto idle = Connect();
    auto slow = Connect();
    ASSERT_TRUE(slow->Send("GET /health HTTP/1.1\r\n"));
    auto body = Connect();
    ASSERT_TRUE(body->Send("POST /1/api/me HTTP/1.1\r\nContent-Length: 100\r\n\r\nabc"));
    auto kept = Connect();
    ASSERT_TRUE(kept->Send("GET /health HTTP/1.1\r\n\r\n"));
    ASSERT_TRUE(kept->Read());
    const int port = _services.port();

    // Stop runs on another thread so that the time it takes can be checked against a limit.
    auto stopped = std::async(std::launch::async, [this] { _services.Stop(); });
    ASSERT_EQ(stopped.wait_for(2s), std::future_status::ready);
    for (auto* conn : {idle.get(), slow.get(), body.get(), kept.get()}) {
        EXPECT_TRUE(conn->ClosedWithin(1s));
    }
    // The listening socket must be gone too, so a new connection fails.
    EXPECT_FALSE(RawConnection(port).connected());
}

// The front end alone, with routes of the test's own.
class BareServer {
  public:
    // Routes are added before the serving thread starts, so the router is not changed while
    // requests run. Port 0 lets the system choose a free port, which Bind returns.
    BareServer(services::HttpLimits limits,
               const std::function<void(services::HttpRouter&)>& routes)
        : _server(limits) {
        routes(_server.router());
        _port = _server.Bind("127.0.0.1", 0);
        // The socket listens already; clients need not wait for Serve().
        _thread = std::thread([this] { _server.Serve(); });
    }
    // Stop makes Serve return, which the join waits for. Destroying a thread that is still
    // joinable would end the program.
    ~BareServer() {
        _server.Stop();
        _thread.join();
    }
    int port() const { return _port; }

  private:
    services::HttpServer _server;
    int _port = -1;
    std::thread _thread;
};

// Holds every request of "/wait" in its worker until opened.
class Gate {
  public:
    ~Gate() { Open(); }
    void Open() {
        // Tests, guards and the destructor may each call Open, and setting a promise twice throws.
        std::call_once(_opened, [this] { _open.set_value(); });
    }
    void Pass() {
        // Only the first request to arrive reports its entry, as a second set_value would throw.
        if (_entries++ == 0) {
            _entered.set_value();
        }
        // Returns at once when the gate is already open, so later requests pass straight through.
        _released.wait();
    }
    bool WaitEntered() { return _enteredFuture.wait_for(2s) == std::future_status::ready; }

  private:
    std::promise<void> _open;
    // Initialized from _open, which must therefore be declared before it; the same holds for
    // _enteredFuture and _entered.
    std::shared_future<void> _released = _open.get_future().share();
    std::once_flag _opened;
    std::atomic<int> _entries{0};
    std::promise<void> _entered;
    std::future<void> _enteredFuture = _entered.get_future();
};

TEST(HttpServer, RequestsPastTheQueueAreAnswered503) {
    // Declared before the server, so it outlives the handlers that refer to it. Its own destructor
    // then runs too late to free a worker the server is joining.
    Gate gate;
    services::HttpLimits limits;
    limits.workers = 1;
    limits.maxQueued = 1;
    BareServer server(limits, [&gate](services::HttpRouter& router) {
        router.Get("/wait", [&gate](const httplib::Request&, httplib::Response& res) {
            gate.Pass();
            res.set_content("done", "text/plain");
        });
    });
    // Opens before the server is stopped, which joins the held worker.
    const struct OpenOnExit {
        // Declared after the server and so destroyed before it, also when a failed ASSERT leaves
        // the test early.
        Gate& gate;
        ~OpenOnExit() { gate.Open(); }
    } openOnExit{gate};
    RawConnection busy(server.port());
    ASSERT_TRUE(busy.Send("GET /wait HTTP/1.1\r\n\r\n"));
    // Until the first request is inside its handler, a later one could still take the worker.
    ASSERT_TRUE(gate.WaitEntered());

    // The only worker is held: one request may wait for it, the other is
    // turned away at once.
    RawConnection second(server.port());
    RawConnection third(server.port());
    ASSERT_TRUE(second.Send("GET /wait HTTP/1.1\r\n\r\n"));
    ASSERT_TRUE(third.Send("GET /wait HTTP/1.1\r\n\r\n"));
    RawConnection* queued = &second;
    // Either request may have been queued, and the queued one gets no answer while the gate is
    // shut. An empty read here means the 503 went to the other connection.
    auto refused = third.Read();
    if (!refused) {
        // The event thread took the third request first.
        refused = second.Read();
        queued = &third;
    }
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 503);

    gate.Open();
    // The held request finishes first and frees the worker, which then takes the queued one
    // through the open gate.
    for (RawConnection* conn : {&busy, queued}) {
        auto answer = conn->Read();
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 200);
        EXPECT_EQ(answer->body, "done");
    }
}

TEST(HttpServer, AFailingHandlerIsAnswered500AndTheServerGoesOn) {
    BareServer server(services::HttpLimits{}, [](services::HttpRouter& router) {
        router.Post("/throw", [](const httplib::Request&, httplib::Response& res) {
            // Set before the throw to check that a half-made answer is dropped: the 500 arrives
            // with an empty body.
            res.set_content("half", "text/plain");
            throw std::runtime_error("handler failed");
        });
    });
    RawConnection conn(server.port());
    ASSERT_TRUE(
        conn.Send("POST /throw HTTP/1.1\r\nContent-Length: 0\r\n\r\n"
                  "GET /throw HTTP/1.1\r\n\r\n"));
    auto failed = conn.Read();
    // Only POST is routed for this path, so GET gets 404. That it is answered at all shows that
    // the connection outlived the exception.
    auto unrouted = conn.Read();
    ASSERT_TRUE(failed && unrouted);
    EXPECT_EQ(failed->status, 500);
    EXPECT_EQ(failed->body, "");
    EXPECT_EQ(unrouted->status, 404);
}

TEST(HttpServer, StopBeforeServeEndsServeAtOnce) {
    services::HttpServer server(services::HttpLimits{});
    ASSERT_GT(server.Bind("127.0.0.1", 0), 0);
    // The request to stop must be remembered, since Serve has not been called yet.
    server.Stop();
    auto served = std::async(std::launch::async, [&server] { return server.Serve(); });
    ASSERT_EQ(served.wait_for(2s), std::future_status::ready);
    // Serve reports success when it ends because it was told to stop.
    EXPECT_TRUE(served.get());
    EXPECT_FALSE(server.IsRunning());
}

}  // namespace
}  // namespace svctest
