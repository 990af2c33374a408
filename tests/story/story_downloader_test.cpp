#include "story/story_downloader.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "engine/dispatcher.h"
#include "engine/log.h"
#include "engine/web.h"
#include "engine_fixture.h"
#include "loopback_server.h"
#include "net/zip_fixture.h"
#include "platform/deployment.h"
#include "story/format/story_pack.h"
#include "story/story_config.h"
#include "story/story_container.h"

namespace oru {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using zipfix::MakeZip;
using zipfix::ReadAll;
using zipfix::WriteAll;

// A small main story whose one section says `word`.
std::string PackedStory(const fs::path& scratch, const std::string& word) {
    json doc = json::array(
        {json::array({{{"id", "1"}, {"sceneType", 2}, {"category", 0}, {"rootNodes", "1"}}}),
         json::array(
             {{{"sectionId", "1"}, {"type", 1}, {"id", "1"}, {"word", word}, {"score", 20}}})});
    const fs::path out = scratch / "packed.st";
    PackOptions options;
    PackReport report;
    auto written = PackStory(doc.dump(), out.string(), options, report);
    EXPECT_TRUE(written) << (written ? "" : written.error().message);
    std::string bytes = ReadAll(out);
    fs::remove(out);
    return bytes;
}

class StoryDownloaderTest : public EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        root = fs::path(testing::TempDir()) /
               ("story_download_" + std::to_string(getpid()) + "_" +
                testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        fs::create_directories(root / "data");
        fs::create_directories(root / "scratch");
        engine::Resources::Configure(ORU_TEST_DATA_DIR, root / "data");
        level2 = PackedStory(root / "scratch", "第二级的故事");
        level3 = PackedStory(root / "scratch", "第三级的故事");
        MakeZip(root / "host.zip", {{"level_2.st", level2}, {"level_3.st", level3}});
        server.Get("/story/story_v2.zip",
                   [this](const httplib::Request& req, httplib::Response& res) {
                       std::lock_guard<std::mutex> lock(servedMutex);
                       gets += req.method == "GET";
                       if (!serving) {
                           res.status = 404;
                           return;
                       }
                       res.set_content(ReadAll(root / "host.zip"), "application/zip");
                   });
        running.emplace(server);
        ASSERT_GT(running->Port(), 0);
        auto settings = DeploymentSettings::Development();
        settings.download_host = running->Url("");
        Deployment::Set(settings);
        StoryDownloader::ResetForTests();
    }
    void TearDown() override {
        engine::Dispatcher::Instance().WaitForWorkers();
        engine::WebClient::ResetForTests();
        running.reset();
        StoryDownloader::ResetForTests();
        Deployment::ResetForTests();
        EngineTest::TearDown();
        fs::remove_all(root);
    }

    fs::path StoryDir() const { return root / "data" / "story"; }

    // Steps frames until the download has reported and its unpack ended.
    void DownloadAndWait() {
        StoryDownloader& downloader = StoryDownloader::get();
        ASSERT_TRUE(downloader.start());
        for (int i = 0; i < 5000 && (downloader.IsDownloading() || downloader.IsUnpacking()); ++i) {
            E().AdvanceFrames(1);
            engine::WebClient::Instance().WaitForActivity(5);
        }
        ASSERT_FALSE(downloader.IsDownloading());
        engine::Dispatcher::Instance().WaitForWorkers();
        ASSERT_FALSE(downloader.IsUnpacking());
    }

    // The first line of the one section of the story at `path`, loaded the
    // way the player loads it; empty when it does not load.
    std::string FirstLine(const fs::path& path) {
        StoryContainer container(path.string());
        bool finished = false;
        container.SetJsonParseFinished([&](const engine::ErrorOr<void>&) { finished = true; });
        for (int i = 0; i < 2000 && !finished; ++i) {
            E().AdvanceFrames(1);
            engine::Dispatcher::Instance().WaitForWorkers();
        }
        EXPECT_TRUE(finished) << path;
        container.SetJsonParseFinished(nullptr);
        auto node = container.GetPlotNode("1");
        return node ? node->Word : std::string();
    }

    fs::path root;
    std::string level2;
    std::string level3;
    httplib::Server server;
    std::optional<RunningServer> running;
    std::mutex servedMutex;
    int gets = 0;
    bool serving = true;
};

TEST_F(StoryDownloaderTest, DownloadsOnceAtATimeAndUnpacksTheStoriesOfLaterLevels) {
    engine::LogCapture log;
    StoryDownloader& downloader = StoryDownloader::get();
    ASSERT_TRUE(downloader.start());
    EXPECT_FALSE(downloader.start()) << "a second download while one runs";
    for (int i = 0; i < 5000 && (downloader.IsDownloading() || downloader.IsUnpacking()); ++i) {
        E().AdvanceFrames(1);
        engine::WebClient::Instance().WaitForActivity(5);
    }
    engine::Dispatcher::Instance().WaitForWorkers();
    EXPECT_TRUE(log.Contains("--- story download -- state = "));
    EXPECT_TRUE(log.Contains("--- unzip config successful ---"));
    EXPECT_EQ(ReadAll(StoryDir() / "level_2.st"), level2);
    EXPECT_EQ(FirstLine(StoryDir() / "level_3.st"), "第三级的故事");
    EXPECT_TRUE(StoryDownloader::IsConfigAlreadyUnZip());

    // The next launch finds the package of the announced length and fetches
    // nothing, but unpacks it again: a launch killed before its unpack
    // finished leaves a newer package that only this brings into play.
    fs::remove(StoryDir() / "level_3.st");
    DownloadAndWait();
    EXPECT_EQ(gets, 1);
    EXPECT_EQ(ReadAll(StoryDir() / "level_3.st"), level3);

    // With everything of this very package in place, nothing is rewritten.
    const auto before = zipfix::Tree(root);
    log.Clear();
    DownloadAndWait();
    EXPECT_TRUE(log.Contains("--- story package unpacked already ---"));
    EXPECT_FALSE(log.Contains("--- unzip config successful ---"));
    EXPECT_EQ(zipfix::Tree(root), before);

    // Nor in a data folder copied elsewhere (other files, same content).
    fs::copy_file(StoryDir() / "story_v2.zip", root / "scratch" / "copy.zip");
    fs::rename(root / "scratch" / "copy.zip", StoryDir() / "story_v2.zip");
    log.Clear();
    DownloadAndWait();
    EXPECT_TRUE(log.Contains("--- story package unpacked already ---"));

    // A level file cut short is put back whole.
    std::filesystem::resize_file(StoryDir() / "level_2.st", 10);
    log.Clear();
    DownloadAndWait();
    EXPECT_TRUE(log.Contains("--- unzip config successful ---"));
    EXPECT_EQ(ReadAll(StoryDir() / "level_2.st"), level2);

    // A package that was fetched but whose unpack a launch never finished:
    // a different file under the same name, even of the same length.
    MakeZip(root / "scratch" / "next.zip", {{"level_2.st", level3}, {"level_3.st", level2}});
    fs::rename(root / "scratch" / "next.zip", StoryDir() / "story_v2.zip");
    std::filesystem::resize_file(root / "host.zip", fs::file_size(StoryDir() / "story_v2.zip"));
    log.Clear();
    DownloadAndWait();
    EXPECT_TRUE(log.Contains("--- unzip config successful ---"));
    EXPECT_EQ(ReadAll(StoryDir() / "level_2.st"), level3);
}

TEST_F(StoryDownloaderTest, WithTheHostDownTheStoriesAlreadyThereStay) {
    DownloadAndWait();
    const auto before = zipfix::Tree(root);
    serving = false;
    engine::LogCapture log;
    DownloadAndWait();
    EXPECT_TRUE(log.Contains("state = false")) << "the failed download is logged";
    EXPECT_EQ(zipfix::Tree(root), before);
    EXPECT_EQ(FirstLine(StoryDir() / "level_2.st"), "第二级的故事");

    // No host at all: still nothing lost. (Client connections go first: the
    // server waits for kept connections when it stops.)
    engine::WebClient::ResetForTests();
    running.reset();
    DownloadAndWait();
    EXPECT_EQ(FirstLine(StoryDir() / "level_2.st"), "第二级的故事");
}

TEST_F(StoryDownloaderTest, TellsWhetherEveryEntryOfThePackageIsUnpacked) {
    const fs::path zip = StoryDir() / "story_v2.zip";
    const struct {
        const char* name;
        std::function<void()> arrange;
        bool unpacked;
    } cases[] = {
        {"no story folder yet", [] {}, true},
        {"an empty story folder", [] {}, true},
        {"the package and one of its two levels",
         [&] {
             MakeZip(zip, {{"level_2.st", level2}, {"level_3.st", level3}});
             WriteAll(StoryDir() / "level_2.st", level2);
         },
         false},
        {"the package and both levels",
         [&] {
             MakeZip(zip, {{"level_2.st", level2}, {"level_3.st", level3}});
             WriteAll(StoryDir() / "level_2.st", level2);
             WriteAll(StoryDir() / "level_3.st", level3);
         },
         true},
        {"a level but no readable package",
         [&] {
             WriteAll(StoryDir() / "level_2.st", level2);
             WriteAll(zip, "no zip at all");
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(StoryDir());
        if (std::string(c.name) != "no story folder yet") {
            fs::create_directories(StoryDir());
        }
        c.arrange();
        EXPECT_EQ(StoryDownloader::IsConfigAlreadyUnZip(), c.unpacked);
    }
}

// A launch that downloaded the package and was ended before unpacking it:
// the loader of a missing level unpacks the package itself and plays it.
TEST_F(StoryDownloaderTest, ALoaderUnpacksAPackageLeftPackedAndLoadsItsLevel) {
    fs::create_directories(StoryDir());
    MakeZip(StoryDir() / "story_v2.zip", {{"level_2.st", level2}, {"level_3.st", level3}});
    EXPECT_EQ(FirstLine(StoryDir() / "level_3.st"), "第三级的故事");
    EXPECT_EQ(ReadAll(StoryDir() / "level_2.st"), level2);

    // A level the package does not hold stays empty, and unpacks nothing.
    engine::LogCapture log;
    EXPECT_EQ(FirstLine(StoryDir() / "level_4.st"), "");
    EXPECT_FALSE(log.Contains("unzip config"));
}

// A user at level 2 on a fresh data folder: the story is asked for before
// the package has come, so it loads empty; once the file is there the next
// ask reads it, and only once.
TEST_F(StoryDownloaderTest, AStoryThatArrivesAfterItWasAskedForIsReadOnTheNextAsk) {
    auto waitLoaded = [&](const std::shared_ptr<StoryContainer>& story) {
        for (int i = 0; i < 200 && !story->IsLoaded(); ++i) {
            E().AdvanceFrames(1);
        }
        ASSERT_TRUE(story->IsLoaded());
    };
    auto early = StoryConfig::GetStory(2);
    waitLoaded(early);
    EXPECT_FALSE(early->LoadResult());
    EXPECT_EQ(StoryConfig::GetStory(2), early) << "nothing new yet: the same empty story";

    DownloadAndWait();
    auto arrived = StoryConfig::GetStory(2);
    EXPECT_NE(arrived, early);
    waitLoaded(arrived);
    ASSERT_TRUE(arrived->LoadResult());
    EXPECT_EQ(arrived->GetPlotNode("1")->Word, "第二级的故事");
    EXPECT_EQ(StoryConfig::GetStory(2), arrived);
    StoryConfig::Destroy();
}

// Archives that try to write outside the story folder or to exhaust the
// disk, served by the download host as the package: each is refused with a
// log line, nothing changes outside the downloaded file, and the stories
// that were there still play.
TEST_F(StoryDownloaderTest, HostileArchivesFromTheHostAreRefusedAndTheStoriesStay) {
    const fs::path host = root / "host.zip";
    const std::string good = level2;
    const struct {
        const char* name;
        std::function<void()> make;
    } cases[] = {
        {"parent",
         [&] {
             MakeZip(host, {{"level_2.st", "new"}, {"../x", "out"}});
         }},
        {"absolute",
         [&] {
             MakeZip(host, {{"/abs", "out"}});
         }},
        {"drive and backslash",
         [&] {
             MakeZip(host, {{"C:\\x", "out"}});
         }},
        {"backslash parent",
         [&] {
             MakeZip(host, {{"a\\..\\b", "out"}});
         }},
        {"link then a write through it",
         [&] {
             MakeZip(host, {{"level_2.st", "new"},
                            {"link", (root / "scratch").string(), S_IFLNK | 0777},
                            {"link/x", "through the link"}});
         }},
        {"duplicate names",
         [&] {
             MakeZip(host, {{"level_2.st", "first"}, {"level_3.st", "second"}});
             zipfix::PatchBytes(host, "level_3.st", "level_2.st");
         }},
        {"declared size far beyond the data",
         [&] {
             MakeZip(host, {{"level_2.st", "new"}, {"big.st", std::string(100, 'b')}});
             zipfix::PatchDeclaredSize(host, "big.st", 0xFFFFFF00u);
         }},
        {"a million empty entries", [&] { zipfix::MakeManyEmptyEntries(host, 1'000'000); }},
        {"truncated",
         [&] {
             MakeZip(host, {{"level_2.st", "new"}, {"level_3.st", std::string(5000, 'c')}});
             std::string bytes = ReadAll(host);
             WriteAll(host, bytes.substr(0, bytes.size() / 2));
         }},
    };
    DownloadAndWait();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.make();
        // A new package: one of the old one's length would not be fetched.
        fs::remove(StoryDir() / "story_v2.zip");
        auto before = zipfix::Tree(root);
        before.erase("data/story/story_v2.zip");
        engine::LogCapture log;
        DownloadAndWait();
        EXPECT_TRUE(log.Contains("Zip --- refused")) << "refused with a reason in the log";
        EXPECT_TRUE(log.Contains("--- unzip config failed ---"));
        auto after = zipfix::Tree(root);
        EXPECT_EQ(ReadAll(StoryDir() / "story_v2.zip"), ReadAll(host));
        after.erase("data/story/story_v2.zip");
        EXPECT_EQ(after, before);
        EXPECT_EQ(FirstLine(StoryDir() / "level_2.st"), "第二级的故事");
    }
}

}  // namespace
}  // namespace oru
