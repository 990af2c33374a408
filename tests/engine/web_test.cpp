/*
 * Runs the web client against a real HTTP server on the loopback address and checks the result,
 * body, headers, files and callbacks of its requests. The fixture registers routes that answer,
 * stall, drip or send without end, and starts the server once they are in place. Handlers run on
 * the server's threads, while the test thread sends requests and drives them by pumping the client
 * until they are done. The two sides meet in atomic counters, which show how far a handler has
 * got, and in a one-shot release, which lets waiting handlers go on. Teardown resets the client
 * before the server goes away.
 */
#include "engine/web.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include "loopback_server.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "engine/log.h"

namespace engine {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The odd 17 bytes keep the size off a 64 KiB boundary: /large-chunked sends 48 full chunks and
// then a last one of 17 bytes, so a lost tail shows up.
constexpr size_t kLargeSize = 3 * 1024 * 1024 + 17;
constexpr size_t kPartialSize = 64 * 1024;
// Caps the rounds in PumpUntil, so a request that never ends fails its test instead of hanging the
// run.
constexpr int kPumpCap = 1500;
constexpr size_t kChunk = 64 * 1024;
// 256 MiB is exactly 4096 chunks of kChunk, so the announced variant of the endless answer ends
// precisely on its announced length.
constexpr size_t kEndlessSize = size_t{256} << 20;
// Eight bytes with a pause before each but the first make at least 700 ms in all. The stall test
// needs one pause to be shorter than its 0.4 s limit and the whole transfer to be longer.
constexpr size_t kDrips = 8;
constexpr auto kDripPause = std::chrono::milliseconds(100);

// Fills a string with letters whose order shifts by one every 251 bytes, so equal-sized blocks at
// different offsets differ. Offset 0 gives 'a', while offset 65536 gives (458752 + 261) % 26 = 9,
// which is 'j'. A block that is repeated, dropped or swapped therefore breaks a comparison, which
// a plain 26-letter cycle could hide.
std::string Pattern(size_t size) {
    std::string data(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        data[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    }
    return data;
}

// A file that can't be opened reads as an empty string, so a missing download shows up as a
// content mismatch in the caller.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A loopback port with nobody listening: bound once by us, then released.
int UnusedPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 asks the system to pick a free port; getsockname below then tells which one it was.
    // The socket never listens, so a connection to that port is refused.
    address.sin_port = 0;
    socklen_t length = sizeof(address);
    // Stays -1 when the bind or the lookup fails.
    int port = -1;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    ::close(fd);
    return port;
}

class WebTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id and the test's name keep parallel runs apart. A parameterized test has a
        // slash in its name, so its folder is nested and needs create_directories rather than
        // create_directory.
        _dir = fs::temp_directory_path() /
               ("oru_web_test_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an earlier process with the same id may have left, since several tests check
        // that a file does not exist.
        fs::remove_all(_dir);
        fs::create_directories(_dir);

        _server.Get("/hello", [](const httplib::Request&, httplib::Response& res) {
            res.set_header("X-Reply", "hi there");
            res.set_content("hello world", "text/plain");
        });
        _server.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
            res.status = 404;
            res.set_content("nope", "text/plain");
        });
        _server.Get("/redirect", [](const httplib::Request&, httplib::Response& res) {
            // Set on the redirect answer alone, so a test can tell whether headers of an earlier
            // hop leak into the final response.
            res.set_header("X-Hop", "first");
            res.set_redirect("/hello");
        });
        // Sends back what arrived: the method and two request headers as response headers, the
        // body unchanged. Tests can so check what the client really put on the wire.
        auto echo = [](const httplib::Request& req, httplib::Response& res) {
            res.set_header("X-Method", req.method);
            res.set_header("X-Content-Type", req.get_header_value("Content-Type"));
            res.set_header("X-Token", req.get_header_value("X-Token"));
            res.set_content(req.body, "application/octet-stream");
        };
        _server.Get("/echo", echo);
        _server.Post("/echo", echo);
        _server.Post("/form", [](const httplib::Request& req, httplib::Response& res) {
            res.set_header("X-Content-Type", req.get_header_value("Content-Type"));
            // The raw body shows the exact escaping, while the parameters below show that a server
            // decodes it to the original values.
            res.set_header("X-Raw-Body", req.body);
            res.set_content(req.get_param_value("memo") + "|" + req.get_param_value("名字"),
                            "text/plain");
        });
        _server.Get("/large", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(_large, "application/octet-stream");
        });
        _server.Get("/block", [this](const httplib::Request&, httplib::Response& res) {
            // Counted before the wait, so a test that sees the number knows that this many
            // requests are being held in the handler.
            ++_blocked;
            // The time limit lets the server thread go on even if a test never calls Release.
            _released.wait_for(10s);
            res.set_content("released", "text/plain");
        });
        _server.Get("/slow", [this](const httplib::Request&, httplib::Response& res) {
            // Far longer than the 0.2 s timeout of the test that uses this route, so the client
            // gives up first.
            _released.wait_for(5s);
            res.set_content("too late", "text/plain");
        });
        // Half of the body, then nothing until the test releases the rest.
        _server.Get("/partial", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content_provider(kPartialSize, "application/octet-stream",
                                     [this](size_t offset, size_t, httplib::DataSink& sink) {
                                         return WritePartial(offset, sink);
                                     });
        });
        _server.Get("/partial-chunked", [this](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("application/octet-stream",
                                             [this](size_t offset, httplib::DataSink& sink) {
                                                 const bool ok = WritePartial(offset, sink);
                                                 // A chunked answer has no length to end on, so the
                                                 // provider must say when it is done. The first call
                                                 // has offset 0 and sends 32768 bytes; the second has
                                                 // offset 32768, sends the rest and finishes.
                                                 if (offset >= kPartialSize / 2) {
                                                     sink.done();
                                                 }
                                                 return ok;
                                             });
        });

        _server.Get("/large-chunked", [this](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider(
                "application/octet-stream", [this](size_t offset, httplib::DataSink& sink) {
                    // The provider is called again with the offset moved on by what was written;
                    // the call that finds everything sent only closes the answer.
                    if (offset >= _large.size()) {
                        sink.done();
                        return true;
                    }
                    return sink.write(_large.data() + offset,
                                      std::min<size_t>(64 * 1024, _large.size() - offset));
                });
        });
        // Far more than any limit, announced or not; `_served` counts what
        // actually left the server.
        auto endless = [this](bool announced) {
            // The handler outlives SetUp and with it the local that makes it, so it takes copies
            // of the pointer and the flag, not references.
            return [this, announced](const httplib::Request&, httplib::Response& res) {
                auto provide = [this](size_t offset, httplib::DataSink& sink) {
                    if (offset >= kEndlessSize) {
                        sink.done();
                        return true;
                    }
                    // Sends the same first chunk of the pattern each time, as only the amount
                    // matters here. A failed write means the client has hung up, and ends the
                    // answer.
                    if (!sink.write(_large.data(), kChunk)) {
                        return false;
                    }
                    // Added after the write has succeeded, so a chunk the connection refused is
                    // not counted.
                    _served += kChunk;
                    return true;
                };
                if (announced) {
                    res.set_content_provider(
                        kEndlessSize, "application/octet-stream",
                        [provide](size_t offset, size_t, httplib::DataSink& sink) {
                            return provide(offset, sink);
                        });
                } else {
                    res.set_chunked_content_provider("application/octet-stream", provide);
                }
            };
        };
        _server.Get("/endless", endless(false));
        _server.Get("/endless-announced", endless(true));
        // A few bytes at a time, with pauses shorter than a stall limit.
        _server.Get("/drip", [this](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider(
                "text/plain", [this](size_t offset, httplib::DataSink& sink) {
                    if (offset >= kDrips) {
                        sink.done();
                        return true;
                    }
                    // The pause doubles as a stop signal: the wait runs its full 100 ms unless the
                    // test has released the handlers, and then the drip is broken off. The first
                    // byte goes out without a pause.
                    if (offset > 0 && _released.wait_for(kDripPause) == std::future_status::ready) {
                        return false;
                    }
                    return sink.write("d", 1);
                });
        });

        // Comes after all routes are registered, so no server thread looks up a route while the
        // table is still being filled.
        _running.emplace(_server);
        ASSERT_GT(_running->Port(), 0);
    }

    // The order matters. The client lets go of its connections first, then waiting handlers are
    // woken, and then the server is taken down; without the release it could be held up by
    // handlers sitting out their ten seconds. The error code overload keeps a failed cleanup from
    // throwing.
    void TearDown() override {
        WebClient::ResetForTests();
        Release();
        _running.reset();
        std::error_code ec;
        fs::remove_all(_dir, ec);
    }

    // Sends the first half at once and holds the second until Release or ten seconds. It relies on
    // each write being taken whole: the first call moves the offset from 0 to 32768, which is what
    // leads the next call to the wait.
    bool WritePartial(size_t offset, httplib::DataSink& sink) {
        const size_t half = kPartialSize / 2;
        if (offset < half) {
            return sink.write(_partial.data(), half);
        }
        _released.wait_for(10s);
        return sink.write(_partial.data() + offset, kPartialSize - offset);
    }

    std::string Url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(_running->Port()) + path;
    }

    // Tests call this midway and TearDown calls it again. Setting a promise a second time throws,
    // so the once flag makes later calls do nothing.
    void Release() {
        std::call_once(_releaseOnce, [this] { _release.set_value(); });
    }

    static WebClient& Client() { return WebClient::Instance(); }

    // Drives the client on the calling thread until the condition holds or the rounds run out. The
    // condition is tested before each round and once more at the end, so it must have no side
    // effects; if it holds from the start, nothing is pumped.
    static bool PumpUntil(const std::function<bool()>& done) {
        for (int i = 0; i < kPumpCap && !done(); ++i) {
            Client().Pump();
            Client().WaitForActivity(20);
        }
        return done();
    }

    static bool Finish(const std::shared_ptr<WebRequest>& request) {
        return PumpUntil([&] { return request->IsDone(); });
    }

    // Reports a request that does not finish without ending the test, and hands the request back
    // so that a call can be built and checked in one expression.
    std::shared_ptr<WebRequest> SendAndFinish(std::shared_ptr<WebRequest> request) {
        Client().Send(request);
        EXPECT_TRUE(Finish(request)) << request->Url();
        return request;
    }

    fs::path _dir;
    // Read by handlers on server threads without a lock, which works because neither string
    // changes after construction.
    const std::string _large = Pattern(kLargeSize);
    const std::string _partial = Pattern(kPartialSize);
    // Written by handlers and read by the test thread, hence atomic; the same goes for the byte
    // count below.
    std::atomic<int> _blocked{0};
    std::atomic<int64_t> _served{0};
    std::promise<void> _release;
    // Initialized from the promise, so it must stay declared after it. It is shared because
    // several handlers may wait on it at once, and once set it stays ready for handlers that start
    // later.
    std::shared_future<void> _released = _release.get_future().share();
    std::once_flag _releaseOnce;
    httplib::Server _server;
    // Declared after the server it refers to, so it is destroyed first even if SetUp ends early.
    std::optional<RunningServer> _running;
};

TEST_F(WebTest, GetReportsStatusBodyAndHeadersOfTheLastResponse) {
    struct Case {
        std::string path;
        WebResult result;
        long status;
        std::string body;
        std::string header;  // looked up in lower case
        std::string headerValue;
    };
    const Case cases[] = {
        {"/hello", WebResult::Success, 200, "hello world", "x-reply", "hi there"},
        {"/missing", WebResult::ProtocolError, 404, "nope", "content-type", "text/plain"},
        // The redirect's own headers are gone; the final answer's are there.
        {"/redirect", WebResult::Success, 200, "hello world", "x-reply", "hi there"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        int calls = 0;
        auto request = WebRequest::Get(Url(c.path));
        // The callback runs inside the pump, when the request already counts as done and its
        // result is final. It captures locals by reference, which holds as long as the request
        // finishes within this loop round.
        request->OnComplete([&](WebRequest& done) {
            ++calls;
            EXPECT_TRUE(done.IsDone());
            EXPECT_EQ(done.Result(), c.result);
        });
        SendAndFinish(request);
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(request->Result(), c.result);
        EXPECT_EQ(request->Status(), c.status);
        EXPECT_EQ(request->Body(), c.body);
        EXPECT_EQ(request->ResponseHeader(c.header), c.headerValue);
        EXPECT_EQ(request->ResponseHeader("X-Hop"), "");
        // Found in upper case here and in lower case above: header names are matched without
        // regard to case.
        EXPECT_EQ(request->ResponseHeaders().count("CONTENT-LENGTH"), 1u);
    }
}

TEST_F(WebTest, HeadHasHeadersButNoBody) {
    auto request = SendAndFinish(WebRequest::Head(Url("/hello")));
    EXPECT_EQ(request->Method(), HttpMethod::Head);
    EXPECT_EQ(request->Result(), WebResult::Success);
    EXPECT_EQ(request->Status(), 200);
    EXPECT_EQ(request->Body(), "");
    EXPECT_EQ(request->ResponseHeader("X-Reply"), "hi there");
    // The length of "hello world", which the server announces although it sends no body.
    EXPECT_EQ(request->ResponseHeader("Content-Length"), "11");
}

TEST_F(WebTest, PostSendsBodyContentTypeAndHeaders) {
    // A NUL byte in the middle: the body is sent by size, not as a C string.
    const std::string body("{\"a\":1}\0tail", 12);
    auto request = WebRequest::Post(Url("/echo"), body, "application/json");
    request->SetHeader("X-Token", "t0k3n");
    SendAndFinish(request);
    EXPECT_EQ(request->Result(), WebResult::Success);
    EXPECT_EQ(request->ResponseHeader("X-Method"), "POST");
    EXPECT_EQ(request->ResponseHeader("X-Content-Type"), "application/json");
    EXPECT_EQ(request->ResponseHeader("X-Token"), "t0k3n");
    // Compares all 12 bytes; a body cut at the NUL would have only 7 and fail.
    EXPECT_EQ(request->Body(), body);
}

TEST_F(WebTest, PostFormEncodesNamesAndValues) {
    auto request = SendAndFinish(
        WebRequest::PostForm(Url("/form"), {{"memo", "a&b=c d"}, {"名字", "回忆度"}}));
    EXPECT_EQ(request->Result(), WebResult::Success);
    EXPECT_EQ(request->ResponseHeader("X-Content-Type"), "application/x-www-form-urlencoded");
    // Separators inside a value must be escaped or they would split the pair: & becomes %26 and =
    // becomes %3D. A space becomes %20, not a plus sign, and names are escaped like values, byte
    // by byte in UTF-8.
    EXPECT_EQ(request->ResponseHeader("X-Raw-Body"),
              "memo=a%26b%3Dc%20d&%E5%90%8D%E5%AD%97=%E5%9B%9E%E5%BF%86%E5%BA%A6");
    EXPECT_EQ(request->Body(), "a&b=c d|回忆度");
}

TEST_F(WebTest, DownloadWritesTheFileAndEndsAtFullProgress) {
    const fs::path target = _dir / "large.bin";
    auto request = SendAndFinish(WebRequest::Download(Url("/large"), target.string()));
    EXPECT_EQ(request->Result(), WebResult::Success);
    EXPECT_EQ(request->Body(), "");
    EXPECT_EQ(request->Progress(), 1.0);
    EXPECT_EQ(request->BytesReceived(), static_cast<int64_t>(kLargeSize));
    EXPECT_FALSE(fs::exists(target.string() + ".part"));
    // Compared inside EXPECT_TRUE so that a failure does not print two strings of 3 MiB.
    EXPECT_TRUE(ReadFile(target) == _large) << "downloaded file differs";
}

struct ProgressCase {
    const char* path;
    double midProgress;  // -1 when the server announces no length
};

// Adds only the parameter interface, because WebTest already derives from the test base class;
// TestWithParam would bring in that base a second time.
class DownloadProgressTest : public WebTest, public ::testing::WithParamInterface<ProgressCase> {};

TEST_P(DownloadProgressTest, ProgressWhileHalfTheBodyHasArrived) {
    const fs::path target = _dir / "partial.bin";
    const std::string part = target.string() + ".part";
    auto request = WebRequest::Download(Url(GetParam().path), target.string());
    Client().Send(request);
    // The server holds the second half back, so the count stops at 32768 of 65536 bytes. That
    // makes the progress exactly 0.5 and lets it be compared without a tolerance.
    ASSERT_TRUE(PumpUntil(
        [&] { return request->BytesReceived() >= static_cast<int64_t>(kPartialSize / 2); }));
    EXPECT_FALSE(request->IsDone());
    EXPECT_EQ(request->Progress(), GetParam().midProgress);
    // Bytes gather in the .part file, and the target name appears only after success, so nobody
    // can take half a file for a whole one.
    EXPECT_TRUE(fs::exists(part));
    EXPECT_FALSE(fs::exists(target));

    Release();
    ASSERT_TRUE(Finish(request));
    EXPECT_EQ(request->Result(), WebResult::Success);
    EXPECT_EQ(request->Progress(), 1.0);
    EXPECT_FALSE(fs::exists(part));
    EXPECT_TRUE(ReadFile(target) == _partial) << "downloaded file differs";
}

INSTANTIATE_TEST_SUITE_P(Lengths, DownloadProgressTest,
                         ::testing::Values(ProgressCase{"/partial", 0.5},
                                           ProgressCase{"/partial-chunked", -1.0}),
                         [](const auto& info) {
                             return info.param.midProgress < 0 ? "UnknownLength" : "KnownLength";
                         });

TEST_F(WebTest, FailedDownloadsLeaveNoFile) {
    struct Case {
        std::string name;
        std::string url;
        fs::path target;
        WebResult result;
    };
    // Three ways to fail: the server answers with an error, the target's folder does not exist,
    // and no connection comes about. Each must still call back exactly once.
    const Case cases[] = {
        {"not found", Url("/missing"), _dir / "missing.bin", WebResult::ProtocolError},
        {"no such folder", Url("/large"), _dir / "absent" / "large.bin", WebResult::FileError},
        {"refused", "http://127.0.0.1:" + std::to_string(UnusedPort()) + "/large",
         _dir / "refused.bin", WebResult::ConnectionError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int calls = 0;
        auto request = WebRequest::Download(c.url, c.target.string());
        request->OnComplete([&](WebRequest&) { ++calls; });
        SendAndFinish(request);
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(request->Result(), c.result);
        EXPECT_FALSE(request->ErrorMessage().empty());
        EXPECT_FALSE(fs::exists(c.target));
        EXPECT_FALSE(fs::exists(c.target.string() + ".part"));
    }
}

TEST_F(WebTest, RefusedConnectionIsLoggedWithoutSecrets) {
    // Must exist before the request is sent, to catch the lines logged on the way.
    LogCapture log;
    const std::string base = "http://127.0.0.1:" + std::to_string(UnusedPort()) + "/private";
    auto request = WebRequest::Get(base + "?token=hunter2");
    request->SetHeader("Authorization", "Bearer hunter2");
    SendAndFinish(request);
    EXPECT_EQ(request->Result(), WebResult::ConnectionError);
    EXPECT_EQ(request->Status(), 0);
    EXPECT_FALSE(request->ErrorMessage().empty());

    bool warned = false;
    // No line at any level may hold the secret from the query or the header, yet one warning must
    // name the address up to the query, so that the failure can still be traced.
    for (const LogLine& line : log.Lines()) {
        EXPECT_EQ(line.message.find("hunter2"), std::string::npos) << line.message;
        warned = warned || (line.level == LogLevel::Warning && line.tag == "WebClient" &&
                            line.message.find(base) != std::string::npos);
    }
    EXPECT_TRUE(warned);
}

TEST_F(WebTest, SilentServerEndsInTimeout) {
    auto request = WebRequest::Get(Url("/slow"));
    request->SetTimeout(0.2);
    SendAndFinish(request);
    EXPECT_EQ(request->Result(), WebResult::Timeout);
    EXPECT_EQ(request->Status(), 0);
    EXPECT_FALSE(request->ErrorMessage().empty());
}

TEST_F(WebTest, AnswersUpToTheLimitArriveAndLongerOnesEndTooLarge) {
    struct Case {
        std::string path;
        int64_t limit;
        WebResult result;
    };
    const int64_t size = static_cast<int64_t>(kLargeSize);
    // The limit is inclusive: 3145745 bytes pass a limit of 3145745 and fail one of 3145744. Both
    // ways of sending are tried because the chunked one announces no length to refuse beforehand.
    const Case cases[] = {
        {"/large", size, WebResult::Success},
        {"/large", size - 1, WebResult::TooLarge},  // refused on its announced length
        {"/large-chunked", size, WebResult::Success},
        {"/large-chunked", size - 1, WebResult::TooLarge},  // cut off as it passes
    };
    for (const Case& c : cases) {
        for (const bool download : {false, true}) {
            SCOPED_TRACE(c.path + " limit " + std::to_string(c.limit) +
                         (download ? " download" : " in memory"));
            const fs::path target = _dir / "limited.bin";
            auto request = download ? WebRequest::Download(Url(c.path), target.string())
                                    : WebRequest::Get(Url(c.path));
            request->SetMaxBodyBytes(c.limit);
            SendAndFinish(request);
            EXPECT_EQ(request->Result(), c.result) << request->ErrorMessage();
            EXPECT_LE(static_cast<int64_t>(request->Body().size()), c.limit);
            const bool ok = c.result == WebResult::Success;
            if (download) {
                EXPECT_EQ(fs::exists(target), ok);
                EXPECT_FALSE(fs::exists(target.string() + ".part"));
            } else {
                EXPECT_EQ(request->Body().size(), ok ? kLargeSize : 0u);
            }
            // The cases share one target, so a file left by a success would make the next failure
            // look as if it had written one. Removing a file that isn't there is no error.
            fs::remove(target);
        }
    }
}

// A huge answer is stopped once it passes the limit, not received and then
// judged: the client holds at most the limit and the server gets to send
// only a little more (what the socket buffers take) before the hang-up.
TEST_F(WebTest, AHugeAnswerIsStoppedAtTheLimit) {
    struct Case {
        std::string path;
        std::optional<int64_t> limit;  // none: the default of requests in memory
    };
    const Case cases[] = {
        {"/endless", int64_t{1} << 20},
        {"/endless-announced", int64_t{1} << 20},
        {"/endless", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + (c.limit ? " explicit limit" : " default limit"));
        // The counter adds up over requests, so each case starts it anew.
        _served = 0;
        auto request = WebRequest::Get(Url(c.path));
        if (c.limit) {
            request->SetMaxBodyBytes(*c.limit);
        }
        SendAndFinish(request);
        const int64_t limit = c.limit.value_or(kDefaultMaxBodyBytes);
        EXPECT_EQ(request->Result(), WebResult::TooLarge);
        EXPECT_FALSE(request->ErrorMessage().empty());
        EXPECT_TRUE(request->Body().empty()) << "a cut-off answer is not handed on";
        // Leaves 1 MiB of slack, 16 chunks of 64 KiB, for data that was already arriving when the
        // limit was passed.
        EXPECT_LE(request->BytesReceived(), limit + static_cast<int64_t>(kChunk) * 16);
        // With a 1 MiB limit the server may send less than 65 of its 256 MiB. The check has force
        // only while limit plus 64 MiB stays within the full size, so a default above 192 MiB
        // would need a larger endless answer.
        EXPECT_LT(_served.load(), limit + (int64_t{64} << 20));
    }
}

TEST_F(WebTest, ADownloadEndsWhenNoBytesComeForItsStallLimit) {
    const fs::path target = _dir / "kept.bin";
    // The temporary stream is closed at the end of the statement, so the old file is complete on
    // disk before the download starts.
    std::ofstream(target, std::ios::binary) << "the complete old file";
    auto stalled = WebRequest::Download(Url("/partial"), target.string());
    stalled->SetStallTimeout(0.3);
    SendAndFinish(stalled);
    EXPECT_EQ(stalled->Result(), WebResult::Timeout);
    EXPECT_EQ(stalled->BytesReceived(), static_cast<int64_t>(kPartialSize / 2));
    EXPECT_EQ(ReadFile(target), "the complete old file") << "a failed download kept the old file";
    EXPECT_FALSE(fs::exists(target.string() + ".part"));

    // Bytes that keep coming keep a download alive past its stall limit:
    // it is not a limit on the whole transfer.
    auto dripping = WebRequest::Download(Url("/drip"), target.string());
    dripping->SetStallTimeout(0.4);
    const auto start = std::chrono::steady_clock::now();
    SendAndFinish(dripping);
    EXPECT_EQ(dripping->Result(), WebResult::Success) << dripping->ErrorMessage();
    // Proves that the transfer really outlasted the stall limit; otherwise its success would say
    // nothing about how the limit is counted.
    EXPECT_GT(std::chrono::steady_clock::now() - start, 0.4s);
    EXPECT_EQ(ReadFile(target), std::string(kDrips, 'd'));
}

TEST_F(WebTest, PumpReturnsWhileTheServerHasNotAnswered) {
    auto first = WebRequest::Get(Url("/block"));
    auto second = WebRequest::Get(Url("/block"));
    Client().Send(first);
    Client().Send(second);
    EXPECT_EQ(Client().InFlight(), 2u);
    // Both handlers are waiting at the same time, which shows that the second request is not
    // queued behind the first.
    ASSERT_TRUE(PumpUntil([&] { return _blocked == 2; }));
    // If Pump waited for an answer, the handlers would time out and reply, and the checks below
    // would find the requests done.
    for (int i = 0; i < 5; ++i) {
        Client().Pump();
    }
    EXPECT_FALSE(first->IsDone());
    EXPECT_FALSE(second->IsDone());
    EXPECT_EQ(first->Result(), WebResult::InProgress);
    EXPECT_EQ(Client().InFlight(), 2u);

    Release();
    ASSERT_TRUE(PumpUntil([&] { return first->IsDone() && second->IsDone(); }));
    EXPECT_EQ(first->Body(), "released");
    EXPECT_EQ(second->Body(), "released");
    EXPECT_EQ(Client().InFlight(), 0u);
    Client().WaitForActivity(10000);  // nothing in flight: returns at once
}

TEST_F(WebTest, AbortEndsAtTheNextPumpWithOneCallback) {
    const fs::path target = _dir / "aborted.bin";
    auto request = WebRequest::Download(Url("/partial"), target.string());
    int calls = 0;
    request->OnComplete([&](WebRequest& done) {
        ++calls;
        EXPECT_EQ(done.Result(), WebResult::Aborted);
    });
    Client().Send(request);
    // Waits until data flows, so the abort hits a download in progress and not one still
    // connecting.
    ASSERT_TRUE(PumpUntil([&] { return request->BytesReceived() > 0; }));

    // Abort only asks for the end; the request stays in flight until the next Pump completes it
    // and calls back.
    request->Abort();
    EXPECT_FALSE(request->IsDone());
    EXPECT_EQ(Client().InFlight(), 1u);
    Client().Pump();
    EXPECT_TRUE(request->IsDone());
    EXPECT_EQ(request->Result(), WebResult::Aborted);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(Client().InFlight(), 0u);
    EXPECT_FALSE(fs::exists(target));
    EXPECT_FALSE(fs::exists(target.string() + ".part"));

    // A second abort on a finished request must change nothing, and a few more pumps give a stray
    // callback the chance to show.
    request->Abort();
    for (int i = 0; i < 3; ++i) {
        Client().Pump();
    }
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(request->Result(), WebResult::Aborted);
}

TEST_F(WebTest, CallbacksMayDropTheirOwnAndOtherRequests) {
    // Both aborted, so both complete in the same Pump, each callback dropping
    // the caller's references to itself and to the other request.
    std::shared_ptr<WebRequest> held[2] = {WebRequest::Get(Url("/block")),
                                           WebRequest::Get(Url("/block"))};
    int calls[2] = {0, 0};
    for (int i = 0; i < 2; ++i) {
        // The index is captured by value, as the loop variable is gone by the time the callback
        // runs.
        held[i]->OnComplete([&, i](WebRequest& done) {
            ++calls[i];
            // Whichever callback runs first drops the caller's last references to both requests.
            // The client must hold its own, or the lines below would use a destroyed request and
            // the other callback would never come.
            held[0].reset();
            held[1].reset();
            EXPECT_EQ(done.Result(), WebResult::Aborted);
            EXPECT_EQ(done.Url(), Url("/block"));
        });
        Client().Send(held[i]);
    }
    ASSERT_TRUE(PumpUntil([&] { return _blocked == 2; }));
    held[0]->Abort();
    held[1]->Abort();
    Client().Pump();
    EXPECT_EQ(calls[0], 1);
    EXPECT_EQ(calls[1], 1);
    EXPECT_EQ(Client().InFlight(), 0u);
}

TEST_F(WebTest, CallbackCanSendTheNextRequest) {
    std::shared_ptr<WebRequest> next;
    // A start value that no correct run gives, so a callback that never ran can't pass the check
    // for 1.
    size_t inFlightInCallback = 99;
    auto first = WebRequest::Get(Url("/hello"));
    first->OnComplete([&](WebRequest& done) {
        next = WebRequest::Post(Url("/echo"), done.Body() + " again", "text/plain");
        Client().Send(next);
        inFlightInCallback = Client().InFlight();
    });
    SendAndFinish(first);
    ASSERT_TRUE(next);
    // The finished request has already left the count when its callback runs, so only the newly
    // sent one is in it.
    EXPECT_EQ(inFlightInCallback, 1u);
    ASSERT_TRUE(Finish(next));
    EXPECT_EQ(next->Result(), WebResult::Success);
    EXPECT_EQ(next->Body(), "hello world again");
    EXPECT_EQ(Client().InFlight(), 0u);
}

TEST_F(WebTest, ResetLeavesHeldRequestsAbortedAndSafe) {
    int calls = 0;
    auto request = WebRequest::Get(Url("/block"));
    request->OnComplete([&](WebRequest&) { ++calls; });
    Client().Send(request);
    ASSERT_TRUE(PumpUntil([&] { return _blocked == 1; }));

    // Ends the request at once, without a pump and without its callback.
    WebClient::ResetForTests();
    EXPECT_TRUE(request->IsDone());
    EXPECT_EQ(request->Result(), WebResult::Aborted);
    request->Abort();  // must not reach the destroyed client
    EXPECT_EQ(calls, 0);

    // Asking for the client after a reset gives a usable one with nothing in flight, as the next
    // request shows.
    EXPECT_EQ(Client().InFlight(), 0u);
    auto fresh = SendAndFinish(WebRequest::Get(Url("/hello")));
    EXPECT_EQ(fresh->Result(), WebResult::Success);
    EXPECT_EQ(calls, 0);
}

#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
TEST_F(WebTest, ExtraCaFileIsTrustedAndCertificatesAreChecked) {
    const fs::path key = _dir / "key.pem";
    const fs::path cert = _dir / "cert.pem";
    if (!MakeTestCertificate(key, cert)) {
        GTEST_SKIP() << "openssl could not make a test certificate";
    }
    httplib::SSLServer tls(cert.string().c_str(), key.string().c_str());
    ASSERT_TRUE(tls.is_valid());
    tls.Get("/hello", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("secure hello", "text/plain");
    });
    RunningServer running(tls);
    ASSERT_GT(running.Port(), 0);
    const std::string url = "https://127.0.0.1:" + std::to_string(running.Port()) + "/hello";

    // Sent before the extra CA file is set, so the handshake must fail and no HTTP status is ever
    // received.
    auto untrusted = SendAndFinish(WebRequest::Get(url));
    EXPECT_EQ(untrusted->Result(), WebResult::ConnectionError);
    EXPECT_EQ(untrusted->Status(), 0);

    // The server's own certificate serves as the trusted authority, so the same address that was
    // refused above must now succeed.
    Client().SetExtraCaFile(cert.string());
    auto trusted = SendAndFinish(WebRequest::Get(url));
    EXPECT_EQ(trusted->Result(), WebResult::Success) << trusted->ErrorMessage();
    EXPECT_EQ(trusted->Body(), "secure hello");

    // The server here is local to the test and is destroyed before TearDown runs, so the fixture's
    // own reset would come too late.
    WebClient::ResetForTests();  // closes connections before the server stops
}
#endif

}  // namespace
}  // namespace engine
