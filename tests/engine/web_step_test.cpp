#include <gtest/gtest.h>
#include <httplib.h>

#include <thread>

#include "engine/coroutine.h"
#include "engine/web.h"
#include "engine_fixture.h"

namespace {

engine::Task Fetch(std::string url, std::string* body, uint64_t* frameDone) {
    auto request = engine::WebRequest::Get(std::move(url));
    engine::WebClient::Instance().Send(request);
    co_await engine::WaitDone(request);
    *body = request->Body();
    *frameDone = engine::Engine::Get().FrameCount();
}

}  // namespace

// The frame loop pumps transfers: a step that awaits a request resumes in a
// later frame with the answer, and the engine counts as busy meanwhile.
TEST_F(EngineTest, StepsAwaitWebRequestsPumpedByTheFrameLoop) {
    engine::EngineConfig config;
    config.ioWaitMilliseconds = 10;
    engine::Engine::Reset(config);

    httplib::Server server;
    server.Get("/hello", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("你好", "text/plain; charset=utf-8");
    });
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { server.listen_after_bind(); });

    std::string body;
    uint64_t frameDone = 0;
    E().Steps().StartDetached(
        Fetch("http://127.0.0.1:" + std::to_string(port) + "/hello", &body, &frameDone));
    EXPECT_TRUE(E().IsBusy());
    for (int i = 0; i < 600 && frameDone == 0; ++i) {
        E().RunFrame();
    }
    engine::WebClient::ResetForTests();  // closes the kept-alive connection
    server.stop();
    serving.join();
    EXPECT_EQ(body, "你好");
    EXPECT_GT(frameDone, 0u);
    EXPECT_FALSE(E().IsBusy());
}
