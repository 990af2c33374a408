/*
 * Runs downloads through NetManager against an HTTP server on loopback and checks both the
 * reported result and what is left on disk. The fixture's routes differ in how a transfer ends:
 * whole with an announced length, whole in chunks, or cut off halfway. Their handlers count GET
 * requests in `gets`, which shows a test whether a body was fetched again. Results come through a
 * callback while frames are advanced, so the tests step the engine until one is stored.
 */
#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "engine_fixture.h"
#include "loopback_server.h"
#include "net/net_manager.h"

namespace oru {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, so a missing download shows up as a
// content mismatch.
std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class NetManagerTest : public EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        dir = fs::path(testing::TempDir()) / ("net_manager_" + std::to_string(getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        server.Get("/pack.zip", [this](const httplib::Request& req, httplib::Response& res) {
            // httplib passes HEAD requests to Get handlers as well; checking the method keeps a
            // mere question about the length out of the count.
            gets += req.method == "GET";
            res.set_content(body, "application/zip");
        });
        // No length announced: the body comes in chunks.
        server.Get("/chunked.zip", [this](const httplib::Request& req, httplib::Response& res) {
            gets += req.method == "GET";
            res.set_chunked_content_provider(
                "application/zip", [this](size_t offset, httplib::DataSink& sink) {
                    // The provider is called again with the offset reached so far: the first call
                    // writes all 65539 bytes, the second finds offset 65539 and ends the body.
                    if (offset < body.size()) {
                        sink.write(body.data() + offset, body.size() - offset);
                    } else {
                        sink.done();
                    }
                    return true;
                });
        });
        // Announces the whole length, sends half, and hangs up.
        server.Get("/broken.zip", [this](const httplib::Request& req, httplib::Response& res) {
            gets += req.method == "GET";
            res.set_content_provider(body.size(), "application/zip",
                                     [this](size_t offset, size_t, httplib::DataSink& sink) {
                                         // The first call writes 32769 of the 65539 bytes; the
                                         // next one comes with offset 32769, and returning false
                                         // makes httplib give up the response.
                                         if (offset == 0) {
                                             sink.write(body.data(), body.size() / 2);
                                             return true;
                                         }
                                         return false;
                                     });
        });
        running.emplace(server);
        ASSERT_GT(running->Port(), 0);
    }
    void TearDown() override {
        // Client connections first: the server waits for open keep-alive
        // connections when it stops.
        engine::WebClient::ResetForTests();
        running.reset();
        EngineTest::TearDown();
        fs::remove_all(dir);
    }

    // Steps frames until the download reports.
    std::optional<bool> Download(const std::string& path, const fs::path& target) {
        std::optional<bool> result;
        NetManager::Instance().DownloadFile(running->Url(path), target.string(),
                                            [&](bool ok, const std::string& where) {
                                                EXPECT_EQ(where, target.string());
                                                result = ok;
                                            });
        // Bounded, so a download that never reports ends as nullopt, which equals neither true nor
        // false and fails the caller's check.
        for (int i = 0; i < 3000 && !result; ++i) {
            E().AdvanceFrames(1);
            engine::WebClient::Instance().WaitForActivity(5);
        }
        return result;
    }

    fs::path dir;
    const std::string body = std::string(64 * 1024, 'z') + "end";
    // Atomic because the handlers run on the server's threads while the test reads it.
    std::atomic<int> gets{0};
    httplib::Server server;
    // Declared after `server`, so it is destroyed before the server it runs.
    std::optional<RunningServer> running;
};

// The story package is fetched from the splash on: the scene that started
// the download may be gone long before it ends.
TEST_F(NetManagerTest, ADownloadOutlivesTheSceneThatStartedIt) {
    E().Scenes().Register("Next", [](engine::Scene&) {});
    auto target = dir / "pack.zip";
    std::optional<bool> result;
    NetManager::Instance().DownloadFile(running->Url("/pack.zip"), target.string(),
                                        [&](bool ok, const std::string&) { result = ok; });
    // Called before any frame is stepped, while the download has not reported. Download() would
    // not do here, as it waits for the result first.
    ASSERT_TRUE(E().Scenes().LoadScene("Next"));
    for (int i = 0; i < 3000 && !result; ++i) {
        E().AdvanceFrames(1);
        engine::WebClient::Instance().WaitForActivity(5);
    }
    EXPECT_EQ(result, true);
    EXPECT_EQ(ReadAll(target), body);
}

TEST_F(NetManagerTest, ATargetOfTheAnnouncedLengthIsNotFetchedAgain) {
    auto target = dir / "packs" / "pack.zip";
    ASSERT_EQ(Download("/pack.zip", target), true);
    EXPECT_EQ(ReadAll(target), body) << "the folder is made on the way";
    EXPECT_EQ(gets.load(), 1);
    ASSERT_EQ(Download("/pack.zip", target), true);
    EXPECT_EQ(gets.load(), 1) << "same length: nothing transferred";

    // A different length is fetched again.
    std::ofstream(target, std::ios::trunc) << "stale";
    // The file now holds 5 bytes against the 65539 announced, so the count goes from 1 to 2.
    ASSERT_EQ(Download("/pack.zip", target), true);
    EXPECT_EQ(gets.load(), 2);
    EXPECT_EQ(ReadAll(target), body);
}

// The second call finds a complete file but has no announced length to compare it with, so both
// calls count a GET.
TEST_F(NetManagerTest, WithoutALengthTheFileIsAlwaysFetched) {
    auto target = dir / "chunked.zip";
    ASSERT_EQ(Download("/chunked.zip", target), true);
    ASSERT_EQ(Download("/chunked.zip", target), true);
    EXPECT_EQ(gets.load(), 2);
    EXPECT_EQ(ReadAll(target), body);
}

TEST_F(NetManagerTest, AnAbortedTransferLeavesNoFile) {
    auto target = dir / "broken.zip";
    ASSERT_EQ(Download("/broken.zip", target), false);
    EXPECT_FALSE(fs::exists(target));
    EXPECT_FALSE(fs::exists(target.string() + ".part"));
    // A missing file on the server is a failure too, with nothing left.
    ASSERT_EQ(Download("/nothing.zip", dir / "nothing.zip"), false);
    EXPECT_FALSE(fs::exists(dir / "nothing.zip"));
}

TEST_F(NetManagerTest, AFailedDownloadKeepsTheFileThatWasThere) {
    // Lengths differ from the server's, so each download is really tried.
    for (const char* path : {"/broken.zip", "/nothing.zip"}) {
        SCOPED_TRACE(path);
        auto target = dir / "kept.zip";
        // These 24 bytes stand against 65539 announced by the first path; the second path has no
        // route, so the server answers 404.
        std::ofstream(target, std::ios::trunc) << "an earlier complete pack";
        ASSERT_EQ(Download(path, target), false);
        EXPECT_EQ(ReadAll(target), "an earlier complete pack");
        EXPECT_FALSE(fs::exists(target.string() + ".part"));
    }
}

// Neither success nor failure is reported: the callback stays uncalled through five frames.
TEST_F(NetManagerTest, AnEmptyAddressDoesNothing) {
    bool called = false;
    NetManager::Instance().DownloadFile("", (dir / "x").string(),
                                        [&](bool, const std::string&) { called = true; });
    E().AdvanceFrames(5);
    EXPECT_FALSE(called);
}

}  // namespace
}  // namespace oru
