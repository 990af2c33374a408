/*
 * Drives the network classes against a real HTTP server on the loopback address, while the test
 * steps the engine's frames by hand. A test starts a request with an Outcome as its callback, runs
 * frames until the callback has come or no transfer is left, and then compares the answer with
 * what the handlers noted in the Journal. Handlers run on server threads and callbacks inside
 * frames, so the Journal is locked and Outcome is not. The fixture changes much process-wide
 * state, and the order in which TearDown undoes it matters.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "business/network/http_const.h"
#include "business/network/http_image_loader.h"
#include "business/network/http_result.h"
#include "business/network/network_manager.h"
#include "business/network/ui_coroutine.h"
#include "business/utils/data_encipher_utils.h"
#include "business/utils/http_utils.h"
#include "engine/log.h"
#include "engine/settings_store.h"
#include "engine/ui.h"
#include "engine/web.h"
#include "engine_fixture.h"
#include "loopback_server.h"
#include "platform/deployment.h"
#include "storage/prefs.h"

namespace oru {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kForm = "application/x-www-form-urlencoded";
constexpr const char* kClientId = "123456789";

// What the server saw of one request.
struct Seen {
    // The target is the path and query as sent, still encoded. The params below are the decoded
    // fields of the query or form.
    std::string method, target, contentType, body;
    std::map<std::string, std::string> headers;  // only those present
    std::multimap<std::string, std::string> params;
};

// Every request the handlers saw, in arrival order (handlers run on the
// server's threads).
class Journal {
  public:
    // Headers are looked up without regard to case and stored under the lower-case names here, so
    // "Appid" on the wire is found as "appid". The record is built before the lock is taken, which
    // keeps the locked part short.
    void Note(const httplib::Request& req) {
        Seen seen{req.method, req.target, req.get_header_value("Content-Type"), req.body, {}, {}};
        for (const char* name : {"appid", "sid", "sig"}) {
            if (req.has_header(name)) {
                seen.headers[name] = req.get_header_value(name);
            }
        }
        seen.params.insert(req.params.begin(), req.params.end());
        std::lock_guard lock(_mutex);
        _seen.push_back(std::move(seen));
    }
    // Returns a copy, because a handler thread may append while the test is still reading.
    std::vector<Seen> SeenRequests() const {
        std::lock_guard lock(_mutex);
        return _seen;
    }

  private:
    mutable std::mutex _mutex;
    std::vector<Seen> _seen;
};

// What a callback was given, and in which frame.
template <typename T>
struct Outcome {
    // The value is empty both before a call and after a call that brought nothing; only this count
    // tells the two apart, and it also exposes a second call.
    int calls = 0;
    std::optional<T> value;
    uint64_t frame = 0;

    HttpCallback<T> Callback() {
        // The callback keeps this object's address, so an Outcome must stay alive and in place
        // until its request can no longer call back.
        return [this](std::optional<T> v) {
            ++calls;
            value = std::move(v);
            frame = engine::Engine::Get().FrameCount();
        };
    }
};

// Gives each test its own server, journal and keys. Requests really cross a socket, so a test must
// run frames until an answer is in before it checks anything.
class TransportTest : public EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        engine::EngineConfig config;
        config.ioWaitMilliseconds = 10;  // frames wait for the real server a little
        // Replaces the engine that the base SetUp prepared, so it has to come after that call and
        // before anything that uses the engine.
        engine::Engine::Reset(config);
        engine::Dispatcher::Instance().RecordMainThread();
        engine::SettingsStore::ResetForTests();
        DeploymentSettings settings = DeploymentSettings::Development();
        settings.client_id = kClientId;
        settings.wallet_secret = "W4l1etSecretKey!";
        settings.business_secret = "Bus1nessSecret16";
        settings.app_secret = "AppSecretKey1234";
        settings.app_salt = "Salt000022";
        Deployment::Set(settings);

        _server.Post("/echo", [this](const httplib::Request& req, httplib::Response& res) {
            _journal.Note(req);
            // The member "unknown" belongs to no record, so each test that reads this answer also
            // shows that extra members are ignored.
            res.set_content(R"({"ret":7,"msg":"echo","data":"cafe","unknown":[1]})",
                            "application/json");
        });
        _server.Get("/query", [this](const httplib::Request& req, httplib::Response& res) {
            _journal.Note(req);
            res.set_content(R"({"ret":1,"msg":"q"})", "application/json");
        });
        _server.Get("/missing", [this](const httplib::Request& req, httplib::Response& res) {
            _journal.Note(req);
            // The body is a readable record with ret 0, so only the status can make the request
            // count as failed.
            res.status = 404;
            res.set_content(R"({"ret":0})", "application/json");
        });
        _server.Post("/missing", [this](const httplib::Request& req, httplib::Response& res) {
            _journal.Note(req);
            res.status = 404;
            res.set_content(R"({"ret":0})", "application/json");
        });
        auto fixed = [](const httplib::Request& req, httplib::Response& res) {
            // at() throws for a path that isn't listed, so a test that uses a new path under
            // /body/ needs an entry here.
            static const std::map<std::string, std::string> bodies = {
                {"/body/empty", ""},
                {"/body/malformed", "ret=1&msg=ok"},
                {"/body/truncated", R"({"ret":1,"msg":"ab)"},
                {"/body/wrong-type", R"({"ret":"one","msg":"x"})"},
                {"/body/data-not-text", R"({"ret":0,"data":{"a":1}})"},
                {"/body/array", "[1,2]"},
                {"/body/bad-utf8", "{\"ret\":1,\"msg\":\"\xff\xfe\"}"},
            };
            res.set_content(bodies.at(req.path), "application/json");
        };
        _server.Get(R"(/body/.+)", fixed);
        _server.Post(R"(/body/.+)", fixed);
        auto stall = [this](const httplib::Request& req, httplib::Response& res) {
            _journal.Note(req);
            // Holds the answer back until Release is called, or for ten seconds at most, so a
            // handler can't keep the server from stopping for good.
            _released.wait_for(10s);
            res.set_content(R"({"ret":5,"msg":"late"})", "application/json");
        };
        _server.Post("/stall", stall);
        _server.Get("/stall", stall);
        // An answer far past any record's size, with or without its length;
        // `_served` counts what left the server.
        auto huge = [this](const httplib::Request& req, httplib::Response& res) {
            _journal.Note(req);
            auto provide = [this](size_t offset, httplib::DataSink& sink) {
                // The chunked form has no length to end it, so the provider itself must call
                // done() once everything is written.
                if (offset >= kHugeSize) {
                    sink.done();
                    return true;
                }
                // A write fails once the client has closed the connection. Returning false then
                // ends the transfer, so `_served` stops growing.
                if (!sink.write(_filler.data(), _filler.size())) {
                    return false;
                }
                _served += static_cast<int64_t>(_filler.size());
                return true;
            };
            // With a length announced, a client can refuse the answer from its headers; without
            // one it has to count the bytes as they come.
            if (req.has_param("announced")) {
                // The provider runs after this handler has returned, so it takes its own copy of
                // `provide`.
                res.set_content_provider(kHugeSize, "application/json",
                                         [provide](size_t offset, size_t, httplib::DataSink& sink) {
                                             return provide(offset, sink);
                                         });
            } else {
                res.set_chunked_content_provider("application/json", provide);
            }
        };
        _server.Get("/huge", huge);
        _server.Post("/huge", huge);
        _server.Get("/pixel.png", [this](const httplib::Request& req, httplib::Response& res) {
            _journal.Note(req);
            std::ifstream in(std::string(ORU_TEST_DATA_DIR) + "/pixel.png", std::ios::binary);
            res.set_content(std::string(std::istreambuf_iterator<char>(in), {}), "image/png");
        });
        // The server starts only now, when all routes are registered, because its threads read the
        // route table while it runs.
        _running.emplace(_server);
        ASSERT_GT(_running->Port(), 0);
    }

    void TearDown() override {
        // Must come first: a handler still waiting in a stalled request would hold up the server's
        // stop below.
        Release();
        engine::WebClient::ResetForTests();  // closes kept-alive connections first
        _running.reset();
        // Undoes the short limit that the stalled-server test sets for the whole process.
        NetworkImp::SetRequestTimeout(0);
        SingleTon<NetworkManager>::ResetForTests();
        // The request type is shared by the process, so it is set to a known value for the next
        // test.
        NetworkManager::Network().setRequestType(NetworkImp::TYPE_REQUEST_WALLET);
        Deployment::ResetForTests();
        engine::SettingsStore::ResetForTests();
        EngineTest::TearDown();
    }

    std::string Url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(_running->Port()) + path;
    }

    // Runs frames until `done` holds; false when it never does.
    bool RunUntil(const std::function<bool()>& done, int maxFrames = 3000) {
        // The condition is tested before each frame, so one that already holds runs no frame at
        // all. The limit turns a lost answer into a failed test instead of an endless loop: 3000
        // frames that each wait 10 milliseconds come to about 30 seconds.
        for (int i = 0; i < maxFrames && !done(); ++i) {
            E().RunFrame();
        }
        return done();
    }
    // Runs frames until no transfer is in flight any more.
    bool RunUntilIdle() {
        // One frame runs before the first look at IsBusy, so a request that only gets going inside
        // a frame isn't mistaken for a finished one.
        E().RunFrame();
        return RunUntil([this] { return !E().IsBusy(); });
    }

    void Release() {
        // A promise throws when its value is set twice. call_once lets a test release the handlers
        // early although TearDown calls this again.
        std::call_once(_releaseOnce, [this] { _release.set_value(); });
    }

    // Repeats the signing steps for the default sid and the salt from SetUp, so the result holds
    // only while no sid is stored in the preferences.
    static std::string ExpectedSig() {
        std::string sig = DataEncipherUtils::SHA1_HMAC("479377", "Salt000022");
        for (char& c : sig) {
            c = c == '+' ? '-' : c == '/' ? '_' : c;
        }
        sig.erase(sig.find_last_not_of('=') + 1);
        return sig;
    }

    // 256 << 20 is 256 MiB, which is exactly 4096 pieces of 64 KiB. The size must stay a whole
    // number of pieces, or the last one would overrun the announced length.
    static constexpr size_t kHugeSize = size_t{256} << 20;
    const std::string _filler = std::string(64 * 1024, ' ');
    std::atomic<int64_t> _served{0};
    Journal _journal;
    // Declared before the object that runs it, so it is destroyed after it.
    httplib::Server _server;
    std::optional<RunningServer> _running;
    std::promise<void> _release;
    // Members are initialized in the order of declaration, so the promise has to stand above this
    // line.
    std::shared_future<void> _released = _release.get_future().share();
    std::once_flag _releaseOnce;
};

TEST_F(TransportTest, EachRequestTypeSendsItsHeadersAndBody) {
    const Params params = {{"token", "abc"}, {"coin_type", 1}, {"names", {"奥鲁", "Pim"}}};
    const std::string json = HttpUtils::ParamsToJson(params);
    struct Case {
        int type;
        bool loginHeaders;  // appid, sid and sig
        bool appidOnly;     // "Appid" alone
        std::string contentType;
        std::string (*decode)(const std::string&);  // body back to the JSON
    };
    // The account type has no decoder because its body is the JSON itself, although its content
    // type says form. The other three send cipher text as plain text.
    const std::vector<Case> cases = {
        {NetworkImp::TYPE_REQUEST_ACCOUNT, true, false, kForm, nullptr},
        {NetworkImp::TYPE_REQUEST_SHOP, false, true, "text/plain",
         HttpUtils::ShopApiResponseDecrypt},
        {NetworkImp::TYPE_REQUEST_WALLET, false, true, "text/plain",
         HttpUtils::WalletApiResponseDecrypt},
        {NetworkImp::TYPE_REQUEST_BUSINESS, false, false, "text/plain",
         HttpUtils::BusinessApiResponseDecrypt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        Outcome<HttpStringResult> outcome;
        const uint64_t startFrame = E().FrameCount();
        NetworkManager::Instance().Post<HttpStringResult>(c.type, Url("/echo"), params,
                                                          outcome.Callback());
        // No frame has run since the call, so a callback by now would mean that it ran inside
        // Post.
        EXPECT_EQ(outcome.calls, 0) << "answers arrive in a later frame";
        ASSERT_TRUE(RunUntil([&] { return outcome.calls > 0; }));
        EXPECT_EQ(outcome.calls, 1);
        EXPECT_GT(outcome.frame, startFrame);
        ASSERT_TRUE(outcome.value);
        EXPECT_EQ(outcome.value->ret, 7);
        EXPECT_EQ(outcome.value->msg, "echo");
        EXPECT_EQ(outcome.value->data, "cafe");

        // Requests go out one at a time in this loop, so the last entry belongs to this case.
        const Seen seen = _journal.SeenRequests().back();
        EXPECT_EQ(seen.method, "POST");
        EXPECT_EQ(seen.contentType, c.contentType);
        std::map<std::string, std::string> headers;
        if (c.loginHeaders) {
            headers = {{"appid", kClientId}, {"sid", "479377"}, {"sig", ExpectedSig()}};
        } else if (c.appidOnly) {
            headers = {{"appid", kClientId}};  // header names ignore case on the wire
        }
        EXPECT_EQ(seen.headers, headers);
        EXPECT_EQ(c.decode ? c.decode(seen.body) : seen.body, json);
        // Account bodies are left out, since they carry the token as readable JSON.
        if (c.decode) {
            EXPECT_EQ(seen.body.find("abc"), std::string::npos) << "clear text on the wire";
        }
    }
}

TEST_F(TransportTest, RequestTypeIsTheOneSetAtEachCall) {
    Outcome<HttpStringResult> business, account;
    // Both posts start before any frame runs. Were the type looked up only at sending, the second
    // call's type would apply to both.
    NetworkManager::Instance().Post<HttpStringResult>(
        NetworkImp::TYPE_REQUEST_BUSINESS, Url("/echo"), {{"a", 1}}, business.Callback());
    NetworkManager::Instance().Post<HttpStringResult>(NetworkImp::TYPE_REQUEST_ACCOUNT,
                                                      Url("/echo"), {{"a", 1}}, account.Callback());
    ASSERT_TRUE(RunUntil([&] { return business.calls > 0 && account.calls > 0; }));
    // The two requests may arrive in either order, so the content types are compared as a set that
    // also counts repeats.
    std::multiset<std::string> types;
    for (const Seen& seen : _journal.SeenRequests()) {
        types.insert(seen.contentType);
    }
    EXPECT_EQ(types, (std::multiset<std::string>{kForm, "text/plain"}));
}

TEST_F(TransportTest, FormPostCarriesLoginHeadersAndEncodedFields) {
    Outcome<HttpStringResult> outcome;
    // The value holds a space, "&", "=" and "?". Unencoded, the "&" would split it into two
    // fields, and the server's decoded params would differ.
    const StringParams fields = {{"did", "d1"}, {"名字", "奥 鲁&=?"}, {"type", "1"}};
    NetworkManager::Instance().PostString<HttpStringResult>(
        NetworkImp::TYPE_REQUEST_BUSINESS, Url("/echo"), fields, outcome.Callback());
    ASSERT_TRUE(RunUntil([&] { return outcome.calls > 0; }));
    ASSERT_TRUE(outcome.value);
    EXPECT_EQ(outcome.value->ret, 7);

    const Seen seen = _journal.SeenRequests().back();
    EXPECT_EQ(seen.contentType, kForm);
    // A business request made with Post carries none of these three headers, but the form post
    // sends them under that same type.
    EXPECT_EQ(seen.headers, (std::map<std::string, std::string>{
                                {"appid", kClientId}, {"sid", "479377"}, {"sig", ExpectedSig()}}));
    // rfind with position 0 checks that the body starts with the first field given.
    EXPECT_EQ(seen.body.rfind("did=d1&", 0), 0u) << seen.body;
    EXPECT_EQ(seen.body.find("奥"), std::string::npos) << "fields are percent-encoded";
    EXPECT_EQ(seen.params, (std::multimap<std::string, std::string>{
                               {"did", "d1"}, {"名字", "奥 鲁&=?"}, {"type", "1"}}));
}

TEST_F(TransportTest, GetAppendsEveryParameterWithATrailingAmpersand) {
    Outcome<HttpStringResult> with, without;
    NetworkManager::Instance().Get<HttpStringResult>(Url("/query"), Params{{"a", 1}, {"b", "2"}},
                                                     with.Callback());
    ASSERT_TRUE(RunUntil([&] { return with.calls > 0; }));
    // Strings and numbers are both appended without quotes, and each pair is followed by its own
    // "&".
    EXPECT_EQ(_journal.SeenRequests().back().target, "/query?a=1&b=2&");
    ASSERT_TRUE(with.value);
    EXPECT_EQ(with.value->ret, 1);

    NetworkManager::Instance().Get<HttpStringResult>(Url("/query"), std::nullopt,
                                                     without.Callback());
    ASSERT_TRUE(RunUntil([&] { return without.calls > 0; }));
    // With no parameters the address stays as it was, without even a "?".
    EXPECT_EQ(_journal.SeenRequests().back().target, "/query");
}

TEST_F(TransportTest, FailedOrUnreadableAnswersGiveNothing) {
    // Nothing listens on this port, so the connection itself fails and no status or body ever
    // comes.
    const std::string refused = "http://127.0.0.1:" + std::to_string(UnusedLoopbackPort()) + "/x";
    struct Case {
        std::string url;
        bool getCallsBack;  // a GET calls back (with nothing) only for an empty body
        std::string logged;
    };
    // The token stands in each address, and the post repeats it in its parameters, so that a log
    // line quoting either would be noticed.
    const std::vector<Case> cases = {
        {Url("/missing?token=hunter2"), false, "response code404 mesage"},
        {refused + "?token=hunter2", false, "请求出错"},
        {Url("/body/empty?token=hunter2"), true, "请求成功 数据解析出错"},
        {Url("/body/malformed?token=hunter2"), false, "请求成功 数据解析出错"},
        {Url("/body/truncated?token=hunter2"), false, "请求成功 数据解析出错"},
        {Url("/body/wrong-type?token=hunter2"), false, "请求成功 数据解析出错"},
        {Url("/body/data-not-text?token=hunter2"), false, "请求成功 数据解析出错"},
        {Url("/body/array?token=hunter2"), false, "请求成功 数据解析出错"},
        {Url("/body/bad-utf8?token=hunter2"), false, "请求成功 数据解析出错"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        engine::LogCapture log;
        Outcome<HttpStringResult> post, get;
        NetworkManager::Instance().Post<HttpStringResult>(NetworkImp::TYPE_REQUEST_BUSINESS, c.url,
                                                          {{"token", "hunter2"}}, post.Callback());
        NetworkManager::Instance().Get<HttpStringResult>(c.url, std::nullopt, get.Callback());
        ASSERT_TRUE(RunUntilIdle());
        // Two more frames give a surplus callback the chance to show up in the counts below.
        E().AdvanceFrames(2);
        EXPECT_EQ(post.calls, 1);
        EXPECT_FALSE(post.value);
        // A post reports each failure by calling back with nothing, while a get mostly stays
        // silent. Code that waits for a get therefore can't rely on its callback.
        EXPECT_EQ(get.calls, c.getCallsBack ? 1 : 0);
        EXPECT_FALSE(get.value);
        EXPECT_TRUE(log.Contains(c.logged));
        EXPECT_FALSE(log.Contains("hunter2")) << "the token in the query reached the log";
    }
}

TEST_F(TransportTest, HttpResultReadsPlainDataRecords) {
    using Answer = HttpResult<std::map<std::string, int>>;
    // Calls the reading step directly, so these cases need neither the server nor any frames.
    auto read = [](const std::string& body) {
        return http_detail::ReadAnswer<Answer>("http://127.0.0.1/x", body);
    };
    auto full = read(R"({"ret":1,"msg":"ok","data":{"a":2},"extra":true})");
    ASSERT_TRUE(full);
    EXPECT_EQ(full->ret, 1);
    EXPECT_EQ(full->msg, "ok");
    EXPECT_EQ(full->data, (std::map<std::string, int>{{"a", 2}}));

    // Absent and null data mean the same: the record is still read, its ret is kept and its data
    // stays empty.
    for (const char* noData : {R"({"ret":12005})", R"({"ret":12005,"data":null})"}) {
        auto answer = read(noData);
        ASSERT_TRUE(answer) << noData;
        EXPECT_EQ(answer->ret, 12005);
        EXPECT_EQ(answer->msg, "");
        EXPECT_FALSE(answer->data);
    }
    // One wrong type rejects the whole record, even deep inside data. The last body, "7", is valid
    // JSON but not an object.
    for (const char* bad : {R"({"ret":1,"data":{"a":"x"}})", R"({"ret":1,"msg":3})", "", "7"}) {
        EXPECT_FALSE(read(bad)) << bad;
    }
}

// A stalled host ends every kind of request: the POST after its three
// seconds, the GET and the form post (the device login) after the settable
// limit, with the form post's failure reported to whoever asked for it.
TEST_F(TransportTest, EveryRequestEndsAgainstAStalledServer) {
    NetworkImp::SetRequestTimeout(0.3);
    engine::LogCapture log;
    Outcome<HttpStringResult> post, get, form;
    int formFailures = 0;
    NetworkManager::Instance().PostString<HttpStringResult>(
        NetworkImp::TYPE_REQUEST_ACCOUNT, Url("/stall"), {{"did", "d"}}, form.Callback(),
        [&] { ++formFailures; });
    NetworkManager::Instance().Get<HttpStringResult>(Url("/stall"), std::nullopt, get.Callback());
    // The get has no callback to wait for, so IsBusy tells when it has ended. The larger frame
    // limit leaves room for time limits that run in real time.
    ASSERT_TRUE(RunUntil([&] { return formFailures > 0 && !E().IsBusy(); }, 100000));
    EXPECT_EQ(formFailures, 1);
    EXPECT_EQ(form.calls, 0) << "a failed form post does not call back";
    EXPECT_EQ(get.calls, 0);
    EXPECT_TRUE(log.Contains("请求出错"));

    // Started only after the other two have ended, so the wait below is for this request alone.
    NetworkManager::Instance().Post<HttpStringResult>(NetworkImp::TYPE_REQUEST_BUSINESS,
                                                      Url("/stall"), {{"a", 1}}, post.Callback());
    ASSERT_TRUE(RunUntil([&] { return post.calls > 0; }, 100000));
    EXPECT_FALSE(post.value);
    // Three calls made three requests, so a request that timed out isn't sent again.
    EXPECT_EQ(_journal.SeenRequests().size(), 3u);
}

// An answer far past the size of any record fails like a broken
// connection, and the transfer is stopped rather than read to its end.
TEST_F(TransportTest, AnOversizedAnswerIsANetworkError) {
    for (const char* path : {"/huge", "/huge?announced=1"}) {
        SCOPED_TRACE(path);
        // Both rounds share the counter, so it starts from zero for each path.
        _served = 0;
        engine::LogCapture log;
        Outcome<HttpStringResult> post, get;
        int formFailures = 0;
        NetworkManager::Instance().Post<HttpStringResult>(NetworkImp::TYPE_REQUEST_BUSINESS,
                                                          Url(path), {{"a", 1}}, post.Callback());
        NetworkManager::Instance().Get<HttpStringResult>(Url(path), std::nullopt, get.Callback());
        // A form post may have no callback at all and only a failure handler.
        NetworkManager::Instance().PostString<HttpStringResult>(NetworkImp::TYPE_REQUEST_ACCOUNT,
                                                                Url(path), {{"did", "d"}}, nullptr,
                                                                [&] { ++formFailures; });
        ASSERT_TRUE(RunUntil([&] { return post.calls > 0 && formFailures > 0 && !E().IsBusy(); }));
        EXPECT_EQ(post.calls, 1);
        EXPECT_FALSE(post.value);
        EXPECT_EQ(get.calls, 0);
        EXPECT_TRUE(log.Contains("请求出错"));
        // Each of the three transfers may deliver up to the limit. The extra 32 MiB allow for
        // bytes that the server has written but the client hasn't read, such as those in socket
        // buffers. Reading all three to the end would come to 768 MiB.
        EXPECT_LT(_served.load(), NetworkImp::MAX_ANSWER_BYTES * 3 + (int64_t{32} << 20));
    }
}

TEST_F(TransportTest, NothingIsSentWithoutAUrlAKnownTypeOrAKey) {
    engine::LogCapture log;
    Outcome<HttpStringResult> noUrlPost, noUrlGet, noUrlForm, unknownType, noKey;
    NetworkManager::Instance().Post<HttpStringResult>(4, "", {{"a", 1}}, noUrlPost.Callback());
    NetworkManager::Instance().Get<HttpStringResult>("", std::nullopt, noUrlGet.Callback());
    NetworkManager::Instance().PostString<HttpStringResult>(1, "", {}, noUrlForm.Callback());
    // An empty address is logged and drops the request without a callback, unlike the two cases
    // below, which each call back once with nothing.
    EXPECT_TRUE(log.Contains("网络请求地址为空"));

    // Type 9 is none of the known ones, so there is no rule for its body or headers.
    NetworkManager::Instance().Post<HttpStringResult>(9, Url("/echo"), {{"a", 1}},
                                                      unknownType.Callback());
    DeploymentSettings settings = Deployment::Get();
    settings.wallet_secret = "short";
    // The key is read when the request is made, so this change already applies to the next call.
    Deployment::Set(settings);
    NetworkManager::Instance().Post<HttpStringResult>(NetworkImp::TYPE_REQUEST_WALLET, Url("/echo"),
                                                      {{"a", 1}}, noKey.Callback());
    // Gives late callbacks, or a request sent by mistake, five frames to show up before the counts
    // are checked.
    E().AdvanceFrames(5);

    EXPECT_EQ(noUrlPost.calls + noUrlGet.calls + noUrlForm.calls, 0);
    EXPECT_EQ(unknownType.calls, 1);
    EXPECT_FALSE(unknownType.value);
    EXPECT_EQ(noKey.calls, 1);
    EXPECT_FALSE(noKey.value);
    EXPECT_FALSE(E().IsBusy());
    EXPECT_TRUE(_journal.SeenRequests().empty());
}

TEST_F(TransportTest, ExtraCaPreferenceLetsATestServerBeTrusted) {
    // The process id in the name keeps test programs that run at the same time out of each other's
    // files.
    const fs::path dir =
        fs::path(testing::TempDir()) / ("oru_biz_tls_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path key = dir / "key.pem";
    const fs::path cert = dir / "cert.pem";
    if (!MakeTestCertificate(key, cert)) {
        GTEST_SKIP() << "openssl could not make a test certificate";
    }
    httplib::SSLServer tls(cert.string().c_str(), key.string().c_str());
    ASSERT_TRUE(tls.is_valid());
    tls.Post("/echo", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"ret":0,"msg":"secure"})", "application/json");
    });
    // Built in place around the TLS server and declared after it, so it is destroyed first even
    // when an ASSERT leaves the test early.
    std::optional<RunningServer> running(std::in_place, tls);
    ASSERT_GT(running->Port(), 0);
    const std::string url = "https://127.0.0.1:" + std::to_string(running->Port()) + "/echo";

    Outcome<HttpStringResult> untrusted, trusted;
    NetworkManager::Instance().Post<HttpStringResult>(4, url, {{"a", 1}}, untrusted.Callback());
    ASSERT_TRUE(RunUntil([&] { return untrusted.calls > 0; }));
    EXPECT_FALSE(untrusted.value) << "a self-signed certificate was accepted";

    // Takes effect from the next request: the same address that was just refused must now answer,
    // with no restart in between.
    ASSERT_TRUE(Prefs::SetString(DESKTOP_EXTRA_CA_FILE, cert.string()));
    NetworkManager::Instance().Post<HttpStringResult>(4, url, {{"a", 1}}, trusted.Callback());
    ASSERT_TRUE(RunUntil([&] { return trusted.calls > 0; }));
    ASSERT_TRUE(trusted.value);
    EXPECT_EQ(trusted.value->msg, "secure");

    // The same order as in TearDown: kept-alive connections are closed before their server stops,
    // and the certificate files go last.
    engine::WebClient::ResetForTests();
    running.reset();
    fs::remove_all(dir);
}

TEST_F(TransportTest, PicturesLoadIntoCallbacksAndTargets) {
    engine::GameObject* holder = engine::GameObject::Create("picture");
    auto* raw = holder->AddComponent<engine::RawImage>();

    std::optional<engine::Picture> texture;
    std::optional<HttpSprite> sprite;
    std::string seenUrl;
    // With a target given as the last argument, the picture goes both to the callback and into the
    // component.
    HttpImageLoader::Instance().LoadImg<engine::Picture>(
        Url("/pixel.png"), ImageLoaderType::png,
        [&](engine::Picture p, const std::string& url) {
            texture = std::move(p);
            seenUrl = url;
        },
        raw);
    // The file is the same PNG, but the type says jpg, so the picture must load although the two
    // don't match.
    NetworkManager::Network().LoadImg<HttpSprite>(
        Url("/pixel.png"), ImageLoaderType::jpg,
        [&](HttpSprite s, const std::string&) { sprite = std::move(s); });
    ASSERT_TRUE(RunUntil([&] { return texture && sprite; }));
    EXPECT_EQ(texture->width, 2);
    EXPECT_EQ(texture->height, 1);
    // The first four bytes are the first pixel in red, green, blue, alpha order: opaque red.
    EXPECT_EQ((std::vector<uint8_t>(texture->rgba.begin(), texture->rgba.begin() + 4)),
              (std::vector<uint8_t>{255, 0, 0, 255}));
    EXPECT_EQ(seenUrl, Url("/pixel.png"));
    EXPECT_EQ(raw->Pixels().width, 2);
    EXPECT_EQ(sprite->pivot, (engine::Vec2{0.5f, 0.5f}));

    // A missing picture, an answer that is no picture and a type that does
    // not fit call nothing.
    int calls = 0;
    auto count = [&](engine::Picture, const std::string&) { ++calls; };
    // The first two calls below reach the server and fail on their answers. The wav type and the
    // empty address are turned away before anything is sent, so the journal grows by two, not
    // four.
    const size_t before = _journal.SeenRequests().size();
    HttpImageLoader::Instance().LoadImg<engine::Picture>(Url("/missing"), ImageLoaderType::png,
                                                         count);
    HttpImageLoader::Instance().LoadImg<engine::Picture>(Url("/query"), ImageLoaderType::png,
                                                         count);
    HttpImageLoader::Instance().LoadImg<engine::Picture>(Url("/pixel.png"), ImageLoaderType::wav,
                                                         count);
    HttpImageLoader::Instance().LoadImg<engine::Picture>("", ImageLoaderType::png, count);
    ASSERT_TRUE(RunUntilIdle());
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(_journal.SeenRequests().size(), before + 2);
}

TEST_F(TransportTest, LocalPicturesComeFromThePackagedResources) {
    // Packaged pictures go by their resource name, without folder or extension.
    auto sprite = HttpImageLoader::Instance().LoadLocalImg("pixel");
    ASSERT_TRUE(sprite);
    EXPECT_EQ(sprite->texture.width, 2);

    engine::LogCapture log;
    EXPECT_FALSE(HttpImageLoader::Instance().LoadLocalImg("no/such/picture"));
    EXPECT_TRUE(log.Contains("本地图片加载失败no/such/picture"));

    auto* image = engine::GameObject::Create("image")->AddComponent<engine::Image>();
    HttpImageLoader::Instance().LoadLocalImg("pixel", image);
    EXPECT_EQ(image->sprite, "pixel");
    // A failed load leaves the target as it was, so the earlier picture stays.
    HttpImageLoader::Instance().LoadLocalImg("no/such/picture", image);
    EXPECT_EQ(image->sprite, "pixel");
}

TEST_F(TransportTest, RequestsOutliveSceneChangesOnTheirKeptRunner) {
    Outcome<HttpStringResult> outcome;
    // No frame runs between this call and the scene change, so the answer can only arrive after
    // it.
    NetworkManager::Instance().Post<HttpStringResult>(4, Url("/echo"), {{"a", 1}},
                                                      outcome.Callback());
    engine::GameObject* runner = UiCoroutine::Instance().owner();
    ASSERT_NE(runner, nullptr);
    EXPECT_EQ(runner->Name(), "UiCoroutine");
    E().Scenes().Register("Other", [](engine::Scene&) {});
    ASSERT_TRUE(E().Scenes().LoadScene("Other"));
    ASSERT_TRUE(RunUntil([&] { return outcome.calls > 0; }));
    EXPECT_TRUE(outcome.value);
    // Comparing addresses shows that the same runner came through the change, rather than a new
    // one made on demand.
    EXPECT_EQ(&UiCoroutine::Instance(), runner->GetComponent<UiCoroutine>());
}

// Uses no fixture, since joining addresses needs neither an engine nor a server; the test
// therefore has to reset Deployment itself.
TEST(HttpConst, HostsComeFromTheDeploymentAndJoinWithOneSlash) {
    DeploymentSettings settings = DeploymentSettings::Development();
    // One host ends in a slash and the next doesn't, yet both results must have exactly one
    // between host and path.
    settings.account_host = "https://login.example/";
    settings.wallet_host = "https://wallet.example";
    settings.shop_host = "";
    Deployment::Set(settings);
    EXPECT_EQ(HttpConst::AccountUrl(HttpConst::DEVICE_LOGIN_URL),
              "https://login.example/6/cgi/device_login");
    EXPECT_EQ(HttpConst::WalletUrl(HttpConst::GET_PAY_LIST_URL),
              "https://wallet.example/2/pay/list");
    // The empty result matters to the callers: the request functions drop an empty address,
    // whereas a bare path would be passed on as if it were one.
    EXPECT_EQ(HttpConst::ShopUrl(HttpConst::GET_SHOP_PROPS_LIST_URL), "")
        << "an unset host must give no address at all";
    Deployment::ResetForTests();
}

}  // namespace
}  // namespace oru
