/*
 * Runs the web view pages against a real HTTP server on the loopback and checks their loading,
 * shown and failed states, their links and the ways to close them. Two clocks are kept apart: the
 * server holds an answer until the test releases it, and AnswerNow() completes the transfer
 * without running a frame. A test can thus place the answer at a chosen engine time and see how it
 * interacts with the minimum loading time. Link resolution is tested last, as a plain table
 * without server or engine.
 */
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "app/core/page.h"
#include "engine/input.h"
#include "engine/settings_store.h"
#include "engine/ui.h"
#include "engine/webview.h"
#include "engine_fixture.h"
#include "toolbox/webview_script.h"

namespace oru {
namespace {

// Gives six text rows: the heading, a paragraph, two list items that gain a bullet, and two links.
// One link is an ordinary path, the other uses the oru scheme.
constexpr const char* kPage =
    "<html><head><title>常见问题</title></head><body><h1>常见问题</h1>"
    "<p>第一段</p><ul><li>一</li><li>二</li></ul>"
    "<p><a href=\"/more.html\">更多</a></p><p><a href=\"oru://close\">关闭</a></p></body></html>";

// A loopback server whose answers wait until the test lets them go, so
// the moment a page finishes loading is the test's to choose.
class PageServer {
  public:
    PageServer() {
        _server.Get("/page.html", [this](const httplib::Request&, httplib::Response& res) {
            std::unique_lock lock(_mutex);
            // This blocks a server thread, not the test. The condition is tested under the lock,
            // so a release that comes before the request is not lost. _stopping is the second way
            // out; without it a request still held would keep the server from shutting down.
            _released.wait(lock, [this] { return _open || _stopping; });
            res.set_content(_body, "text/html; charset=utf-8");
        });
        _server.Get("/gone.html",
                    [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
        // The system picks a free port, so test runs do not compete for one. Binding happens
        // before the thread starts, so _port is already set when the first URL is built.
        _port = _server.bind_to_any_port("127.0.0.1");
        _thread = std::thread([this] { _server.listen_after_bind(); });
        // stop() only works once the accept loop runs.
        for (int i = 0; i < 5000 && !_server.is_running(); ++i) {
            // Gives up after 5000 sleeps of 1 ms, so a server that never starts cannot hang the
            // constructor.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    // The order matters: held requests are let go, then the server stops, then the thread is
    // joined. Destroying a thread that is still joinable would end the process.
    ~PageServer() {
        {
            std::lock_guard lock(_mutex);
            _stopping = true;
        }
        _released.notify_all();
        _server.stop();
        _thread.join();
    }
    std::string Url(const char* path) const {
        return "http://127.0.0.1:" + std::to_string(_port) + path;
    }
    // Wakes nobody, so it belongs before the request is made. A request that is already waiting is
    // let go by Release().
    void Serve(std::string body, bool open) {
        std::lock_guard lock(_mutex);
        _body = std::move(body);
        _open = open;
    }
    void Release() {
        {
            std::lock_guard lock(_mutex);
            _open = true;
        }
        _released.notify_all();
    }

  private:
    httplib::Server _server;
    std::thread _thread;
    int _port = 0;
    // Guards _body, _open and _stopping, which the test thread writes and the request handler
    // reads.
    std::mutex _mutex;
    std::condition_variable _released;
    std::string _body = kPage;
    bool _open = true;
    bool _stopping = false;
};

class WebviewTest : public EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        engine::SettingsStore::ResetForTests();
        engine::Resources::Configure(ORU_ASSETS_DIR, testing::TempDir());
        engine::WebView::ResetForTests();
        engine::WebView::SetOpener({});  // record links, start no browser
        RegisterPageComponents();
        RegisterWebviewComponents();
        PageManager::ResetForTests();
        PageManager::GetInstance();
    }
    // The server is a fixture member and outlives this method, so a request it still holds is let
    // go only in its destructor.
    void TearDown() override {
        PageManager::ResetForTests();
        EngineTest::TearDown();
        engine::WebView::ResetForTests();
        engine::SettingsStore::ResetForTests();
    }
    BaseWebview* Open(const char* page, const std::string& url) {
        auto* opened = PageManager::GetInstance().OpenPage(page, PageParams{{"url", url}});
        E().RunFrame();
        return dynamic_cast<BaseWebview*>(opened);
    }
    // Frames until the page has an answer or gives up; the engine waits
    // for the loopback answer within each frame.
    void RunUntil(const std::function<bool()>& done, int frames = 600) {
        // Running out of frames is not reported, so callers check the state again afterwards.
        for (int i = 0; i < frames && !done(); ++i) {
            E().RunFrame();
        }
    }
    // Completes the transfer without letting engine time pass, so the page
    // gets its answer at the moment the test chose.
    static void AnswerNow(BaseWebview* page) {
        // The limit turns a lost answer into a failed assertion instead of a hang. That assertion
        // leaves only this helper, and the calling test goes on.
        for (int i = 0; i < 500 && !page->HasAnswer(); ++i) {
            engine::WebClient::Instance().WaitForActivity(20);
            engine::WebClient::Instance().Pump();
        }
        ASSERT_TRUE(page->HasAnswer());
    }
    // False for a missing object as well as for a hidden one. An object below an inactive parent
    // also counts as hidden.
    static bool Active(BaseWebview* page, const char* path) {
        engine::GameObject* object = page->gameObject().Find(path);
        return object != nullptr && object->ActiveInHierarchy();
    }
    static std::vector<std::string> RowTexts(BaseWebview* page) {
        std::vector<std::string> texts;
        engine::GameObject* content =
            page->gameObject().Find("WebView/ScrollView/Viewport/Content");
        // Rows are numbered from Row0 without gaps, and the first number not found ends the list.
        for (size_t i = 0;; ++i) {
            engine::GameObject* row = content->Find("Row" + std::to_string(i) + "/Text");
            if (row == nullptr) {
                break;
            }
            texts.push_back(row->GetComponent<engine::Text>()->text);
        }
        return texts;
    }
    PageServer server;
};

// The answer is in at 0.3 s and already parsed, yet the loading screen must stay until
// MIN_LOADING_TIME, which the check at 1.45 s shows to be later than that.
TEST_F(WebviewTest, AFastPageStaysBehindTheLoadingScreenForTheMinimumTime) {
    server.Serve(kPage, false);
    const double start = E().Time();
    BaseWebview* page = Open("UiFullScreenWebview", server.Url("/page.html"));
    ASSERT_NE(page, nullptr);
    E().Advance(0.3);
    server.Release();
    AnswerNow(page);
    EXPECT_NEAR(E().Time() - start, 0.3, 0.02);
    EXPECT_EQ(page->Document().title, "常见问题");
    E().RunFrame();
    EXPECT_EQ(page->GetState(), BaseWebview::State::Loading);
    EXPECT_TRUE(Active(page, "Loading"));
    EXPECT_FALSE(Active(page, "WebView"));
    RunUntil([&] { return E().Time() - start >= 1.45; });
    EXPECT_EQ(page->GetState(), BaseWebview::State::Loading) << "still loading at 1.45 s";
    RunUntil([&] { return page->GetState() != BaseWebview::State::Loading; });
    // The tiny allowance absorbs rounding in the summed frame times; the 0.1 s on the other side
    // leaves room for the frame step.
    EXPECT_GE(E().Time() - start, BaseWebview::MIN_LOADING_TIME - 1e-9);
    EXPECT_LT(E().Time() - start, BaseWebview::MIN_LOADING_TIME + 0.1);
    EXPECT_EQ(page->GetState(), BaseWebview::State::Shown);
    EXPECT_FALSE(Active(page, "Loading"));
    EXPECT_TRUE(Active(page, "WebView"));
    EXPECT_EQ(RowTexts(page),
              (std::vector<std::string>{"常见问题", "第一段", "• 一", "• 二", "更多", "关闭"}));
}

TEST_F(WebviewTest, ASlowPageShowsAsSoonAsItArrives) {
    server.Serve(kPage, false);
    const double start = E().Time();
    BaseWebview* page = Open("UiFullScreenWebview", server.Url("/page.html"));
    ASSERT_NE(page, nullptr);
    // By 2.0 s the minimum time is over, so only the missing answer keeps the page loading. One
    // frame after the answer it must be shown.
    E().Advance(2.0);
    EXPECT_EQ(page->GetState(), BaseWebview::State::Loading);
    server.Release();
    AnswerNow(page);
    E().RunFrame();
    EXPECT_EQ(page->GetState(), BaseWebview::State::Shown) << "no second wait after a slow load";
    EXPECT_LT(E().Time() - start, 2.0 + 0.1);
}

TEST_F(WebviewTest, LinksOpenTheBrowserAndTheOruSchemeClosesThePage) {
    BaseWebview* page = Open("UiNormalWebview", server.Url("/page.html"));
    ASSERT_NE(page, nullptr);
    AnswerNow(page);
    RunUntil([&] { return page->GetState() != BaseWebview::State::Loading; });
    ASSERT_EQ(page->GetState(), BaseWebview::State::Shown);
    engine::GameObject* title = page->gameObject().Find("Title/Text");
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->GetComponent<engine::Text>()->text, "常见问题")
        << "the title bar names the page";

    // The path is resolved against the page's own address, so it becomes the server's URL for
    // /more.html.
    page->FollowLink("/more.html");
    EXPECT_EQ(engine::WebView::CurrentUrl(), server.Url("/more.html"));
    EXPECT_EQ(PageManager::GetInstance().PageCount(), 1u) << "an ordinary link keeps the page";
    // The recorded address is still that of the previous link, which shows that this one was
    // dropped.
    page->FollowLink("javascript:alert(1)");
    EXPECT_EQ(engine::WebView::CurrentUrl(), server.Url("/more.html")) << "no other scheme";

    // In capitals here and in small letters in the page's own link: the scheme is matched without
    // regard to case.
    page->FollowLink("ORU://close");
    E().RunFrame();
    EXPECT_EQ(PageManager::GetInstance().PageCount(), 0u);
}

TEST_F(WebviewTest, TheBackButtonClosesThePageWhileItLoads) {
    // Holding the answer back guarantees that the page is still loading when back is pressed.
    server.Serve(kPage, false);
    BaseWebview* page = Open("UiNormalWebview", server.Url("/page.html"));
    ASSERT_NE(page, nullptr);
    engine::GameObject* back = page->gameObject().Find("Title/BackButton");
    ASSERT_NE(back, nullptr);
    back->GetComponent<engine::Button>()->OnPointerClick({});
    E().RunFrame();
    EXPECT_EQ(PageManager::GetInstance().PageCount(), 0u);
    server.Release();
    E().Advance(2.0);  // the aborted answer finds no page
}

// A refused connection, a 404 status and an unsupported scheme must all end in the same failure
// view, and none of them may cut the minimum loading time short.
TEST_F(WebviewTest, APageThatCannotBeHadSaysSoWithAWayBack) {
    // Port 1 of the loopback: nothing listens there, the connection is refused.
    const std::string unreachable = "http://127.0.0.1:1/x.html";
    for (const std::string& url :
         {unreachable, server.Url("/gone.html"), std::string("ftp://x/y")}) {
        SCOPED_TRACE(url);
        const double start = E().Time();
        BaseWebview* page = Open("UiFullScreenWebview", url);
        ASSERT_NE(page, nullptr);
        // A failure counts as an answer too, so this returns for all three addresses.
        AnswerNow(page);
        RunUntil([&] { return page->GetState() != BaseWebview::State::Loading; });
        EXPECT_EQ(page->GetState(), BaseWebview::State::Failed);
        EXPECT_GE(E().Time() - start, BaseWebview::MIN_LOADING_TIME - 1e-9);
        EXPECT_FALSE(Active(page, "Loading"));
        EXPECT_FALSE(Active(page, "WebView"));
        ASSERT_TRUE(Active(page, "Failure/BackButton"));
        EXPECT_EQ(page->gameObject().Find("Failure/Message")->GetComponent<engine::Text>()->text,
                  BaseWebview::FAILURE_MESSAGE);
        // Also closes the page, so the next address starts with none open.
        page->gameObject()
            .Find("Failure/BackButton")
            ->GetComponent<engine::Button>()
            ->OnPointerClick({});
        E().RunFrame();
        EXPECT_EQ(PageManager::GetInstance().PageCount(), 0u);
    }
}

// A plain name replaces the last path segment and drops the query: question.html?a=1 becomes
// answer.html under /h5/v1/. One leading slash keeps scheme, host and port, two keep only the
// scheme. An empty result stands for a link with nothing to open, as with a fragment, a mailto
// address or an empty href.
TEST(WebviewLinks, RelativeLinksResolveAgainstThePage) {
    const std::string base = "https://h.example:8/h5/v1/question.html?a=1";
    const struct {
        const char* href;
        std::string want;
    } cases[] = {
        {"answer.html", "https://h.example:8/h5/v1/answer.html"},
        {"/policies/privacy.html", "https://h.example:8/policies/privacy.html"},
        {"//other.example/x", "https://other.example/x"},
        {"http://a.example/", "http://a.example/"},
        {"#top", ""},
        {"mailto:a@b.example", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(BaseWebview::ResolveLink(base, c.href), c.want) << c.href;
    }
}

}  // namespace
}  // namespace oru
