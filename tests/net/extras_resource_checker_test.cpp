#include "net/extras_resource_checker.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "business/logic/business_sdk.h"
#include "business/login/device_login.h"
#include "business/login/login_manager.h"
#include "business/utils/data_encipher_utils.h"
#include "business/utils/http_utils.h"
#include "engine/log.h"
#include "engine/settings_store.h"
#include "engine/web.h"
#include "engine_fixture.h"
#include "net/zip_fixture.h"
#include "platform/deployment.h"
#include "services.h"
#include "storage/prefs.h"

namespace oru {
namespace {

namespace fs = std::filesystem;
using Status = ExtrasResourceChecker::Status;
using zipfix::ReadAll;
using zipfix::Tree;
using zipfix::WriteAll;
using zipfix::ZipEntry;

// The checker against the reference services on loopback: the services
// list the test's packs and serve them from their download host.
class ExtrasCheckerTest : public EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        engine::SettingsStore::Install(engine::SettingsStore::Open(":memory:").value());
        dir = fs::path(testing::TempDir()) / ("extras_checker_" + std::to_string(getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir / "app");
        engine::Resources::Configure(ORU_TEST_DATA_DIR, dir / "app");
        LoginParameterManager::ResetForTests();
        UserInfoManager::ResetForTests();
        StartServices();
    }

    // The services on a fresh port, the client pointed at them and logged
    // in: the app server answers only a logged-in user.
    void StartServices(const fs::path& packagedDir = {}) {
        engine::WebClient::ResetForTests();
        services::ServiceOptions options;
        options.dataDir = dir / "services";
        options.packagedDir = packagedDir;
        ASSERT_GT(services.Start(DeploymentSettings::Development(), options), 0);
        auto client = DeploymentSettings::Development();
        client.FillEmptyHosts(services.BaseUrl());
        Deployment::Set(client);
        BusinessSDK::FromDeployment().Build();
        LoginParameterManager::setAndroidId("0123456789abcdef");
        HttpUtils::SetAndroidIdSource(&LoginParameterManager::getAndroidId);
        bool loggedIn = false;
        BusinessLoginHelper::Get().DeviceLogin(
            [&](bool ok, std::optional<UserInfoBean>) { loggedIn = ok; });
        ASSERT_TRUE(Until([&] { return loggedIn; }));
    }
    void TearDown() override {
        // Client connections first: the server waits for open keep-alive
        // connections when it stops.
        engine::WebClient::ResetForTests();
        services.Stop();
        EngineTest::TearDown();
        HttpUtils::SetAndroidIdSource(nullptr);
        Deployment::ResetForTests();
        fs::remove_all(dir);
    }

    // Steps frames until `done` (the transfers are real, the clock is not).
    bool Until(const std::function<bool()>& done) {
        for (int i = 0; i < 2000 && !done(); ++i) {
            E().AdvanceFrames(1);
            engine::WebClient::Instance().WaitForActivity(5);
        }
        return done();
    }

    fs::path HostFile(const std::string& name) const {
        return dir / "services" / "files" / "extras" / (name + ".zip");
    }

    // Puts a pack on the download host; its list entry, with the MD5 of
    // the bytes unless `md5` says otherwise.
    nlohmann::json Publish(const std::string& name, const std::vector<ZipEntry>& entries,
                           std::optional<std::string> md5 = std::nullopt) {
        const fs::path file = HostFile(name);
        fs::create_directories(file.parent_path());
        zipfix::MakeZip(file, entries);
        const std::string bytes = ReadAll(file);
        return {{"id", static_cast<int>(++published)},
                {"name", name},
                {"link", "/extras/" + name + ".zip"},
                {"size", bytes.size()},
                {"md5", md5.value_or(DataEncipherUtils::Md5(bytes))}};
    }

    void List(const nlohmann::json& packs) {
        WriteAll(dir / "services" / "res_list.json", nlohmann::json{{"list", packs}}.dump());
    }

    // Runs one AutoCheck; the status it reported, or none when it reported
    // nothing by the time its downloads (`downloads` of them) had finished.
    std::optional<Status> AutoCheck(int downloads = -1) {
        const int before = Finished();
        std::vector<Status> reports;
        ExtrasResourceChecker checker;
        checker.SetOnCallback([&](Status status) { reports.push_back(status); });
        checker.AutoCheck();
        if (downloads < 0) {
            Until([&] { return !reports.empty(); });
        } else {
            Until([&] { return !reports.empty() || Finished() - before == downloads; });
            EXPECT_EQ(Finished() - before, downloads);
            // The last download's report comes in the frame it finishes.
            E().AdvanceFrames(2);
        }
        EXPECT_LE(reports.size(), 1u) << "one report per check";
        return reports.empty() ? std::nullopt : std::optional(reports.front());
    }

    // Downloads that have finished, by their log lines.
    int Finished() const {
        int count = 0;
        for (const engine::LogLine& line : log.Lines()) {
            count += line.message.find("ExtrasResourceManager DownloadRes:") != std::string::npos &&
                     line.message.find(", s:") != std::string::npos;
        }
        return count;
    }

    // What a plain Check marks for an update, by pack name.
    std::optional<std::vector<std::string>> NeedingUpdate() {
        std::optional<std::optional<std::vector<ResBean>>> result;
        ExtrasResourceChecker().Check([&](bool success, std::optional<std::vector<ResBean>> list) {
            EXPECT_TRUE(success);
            result = std::move(list);
        });
        EXPECT_TRUE(Until([&] { return result.has_value(); }));
        if (!result || !*result) {
            return std::nullopt;
        }
        std::vector<std::string> names;
        for (const ResBean& pack : **result) {
            if (pack.NeedUpdate) {
                names.push_back(pack.name);
            }
        }
        return names;
    }

    static std::string Saved() { return ReadAll(ExtrasResourceChecker::SavedConfigPath()); }
    static fs::path Abs() { return ExtrasResourceChecker::AssetBundleDir(); }

    engine::LogCapture log;
    fs::path dir;
    int published = 0;
    services::EmbeddedServices services;
};

TEST_F(ExtrasCheckerTest, TheFirstCheckDeploysEveryPackAndTheNextFindsNothingToDo) {
    const auto a = Publish("a", {{"a.txt", "pack a"}, {"pics/", ""}, {"pics/a.png", "png a"}});
    const auto b = Publish("b", {{"b.txt", "pack b"}});
    List(nlohmann::json::array({a, b}));
    EXPECT_EQ(ExtrasResourceChecker::ExtraDir(), (dir / "app" / "extras").string());

    ASSERT_EQ(AutoCheck(), Status::AllDone);
    EXPECT_TRUE(log.Contains("ExtrasResourceManager FlagWhichNeedUpdate：本地没有下载过资源"));
    EXPECT_TRUE(log.Contains("所有资源都完成部署"));
    EXPECT_EQ(
        Tree(Abs()),
        (std::map<std::string, std::string>{
            {"a.txt", "pack a"}, {"pics/", ""}, {"pics/a.png", "png a"}, {"b.txt", "pack b"}}));
    EXPECT_EQ(Saved(), a["md5"].get<std::string>() + "\n" + b["md5"].get<std::string>() + "\n");
    EXPECT_EQ(ReadAll(ExtrasResourceChecker::ZipDir() + "/" + a["md5"].get<std::string>() + ".zip"),
              ReadAll(HostFile("a")));

    log.Clear();
    EXPECT_EQ(AutoCheck(), Status::NotNeedUpdate);
    EXPECT_FALSE(log.Contains("DownloadRes")) << "nothing is fetched again";
    EXPECT_EQ(NeedingUpdate(), std::nullopt);
}

// Beside a good pack, one that must not be deployed: the good one is, the
// other is not, no AllDone comes, nothing is saved, and the next check
// lists both again; nothing lands outside the pack folder.
TEST_F(ExtrasCheckerTest, APackThatFailsItsChecksIsNotDeployed) {
    struct Case {
        const char* label;
        std::function<nlohmann::json()> publish;
        int downloads;  // the good pack's and the hostile one's, if it is fetched
        const char* logged;
    };
    const Case cases[] = {
        {"bytes that are not the listed MD5, listed as deployed already",
         [&] {
             auto pack =
                 Publish("bad", {{"bad.txt", "evil"}}, DataEncipherUtils::Md5("some other pack"));
             // What the app keeps for itself is not the server's to say.
             pack["HadDeployed"] = true;
             pack["NeedUpdate"] = false;
             return pack;
         },
         2, "not the listed"},
        {"an MD5 that is a path",
         [&] {
             return Publish("bad", {{"bad.txt", "evil"}}, "../../../escape");
         },
         1, "is no MD5"},
        {"an archive that climbs out",
         [&] {
             return Publish("bad", {{"../bad.txt", "evil"}});
         },
         2, "is not deployed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(dir / "app");
        const auto good = Publish("good", {{"good.txt", "fine"}});
        List(nlohmann::json::array({good, c.publish()}));

        log.Clear();
        EXPECT_EQ(AutoCheck(c.downloads), std::nullopt);
        EXPECT_TRUE(log.Contains(c.logged));
        EXPECT_FALSE(log.Contains("所有资源都完成部署"));
        EXPECT_EQ(Tree(Abs()), (std::map<std::string, std::string>{{"good.txt", "fine"}}));
        EXPECT_FALSE(fs::exists(ExtrasResourceChecker::SavedConfigPath()));
        EXPECT_FALSE(fs::exists(dir / "app" / "bad.txt"));
        EXPECT_FALSE(fs::exists(dir / "app" / "extras" / "bad.txt"));
        EXPECT_FALSE(fs::exists(dir / "escape.zip"));
        EXPECT_EQ(NeedingUpdate(), (std::vector<std::string>{"good", "bad"}));
    }
}

// A pack whose download did not match is gone from the download folder, so
// the next check fetches it again rather than taking the file of the same
// length for the pack.
TEST_F(ExtrasCheckerTest, AMismatchedPackIsFetchedAgainOnceTheHostServesTheListedBytes) {
    auto pack = Publish("card", {{"card.txt", "the right card"}});
    const std::string rightBytes = ReadAll(HostFile("card"));
    std::string wrongBytes = rightBytes;
    wrongBytes[wrongBytes.size() / 2] ^= 0x55;
    WriteAll(HostFile("card"), wrongBytes);
    List(nlohmann::json::array({pack}));
    EXPECT_EQ(AutoCheck(1), std::nullopt);
    EXPECT_FALSE(fs::exists(Abs() / "card.txt"));

    WriteAll(HostFile("card"), rightBytes);
    ASSERT_EQ(AutoCheck(), Status::AllDone);
    EXPECT_EQ(ReadAll(Abs() / "card.txt"), "the right card");
}

TEST_F(ExtrasCheckerTest, TheSavedListBecomesExactlyTheServersList) {
    const auto a = Publish("a", {{"a.txt", "pack a"}});
    const auto b = Publish("b", {{"b.txt", "pack b"}});
    const std::string md5a = a["md5"];
    const std::string md5b = b["md5"];
    WriteAll(ExtrasResourceChecker::SavedConfigPath(),
             md5a + "\n" + std::string(32, 'e') + "\n" + std::string(32, 'f') + "\n");
    List(nlohmann::json::array({a, b}));
    EXPECT_EQ(NeedingUpdate(), (std::vector<std::string>{"b"}));

    log.Clear();
    ASSERT_EQ(AutoCheck(), Status::AllDone);
    EXPECT_EQ(Finished(), 1) << "only the pack not saved is fetched";
    EXPECT_EQ(Saved(), md5a + "\n" + md5b + "\n");
    EXPECT_EQ(ReadAll(Abs() / "b.txt"), "pack b");
}

TEST_F(ExtrasCheckerTest, AnEmptyListOrNoServicesAreReported) {
    List(nlohmann::json::array());
    EXPECT_EQ(AutoCheck(), Status::NotNeedUpdate);
    EXPECT_TRUE(log.Contains("ExtrasResourceManager 不需要更新资源"));

    engine::WebClient::ResetForTests();
    services.Stop();
    EXPECT_EQ(AutoCheck(), Status::Error);
    EXPECT_TRUE(log.Contains("ExtrasResourceManager 获取额外资源 请求失败"));
    EXPECT_TRUE(log.Contains("网络请求失败"));
}

// The pack the build ships, listed by the list the build made, deploys as
// its source files.
TEST_F(ExtrasCheckerTest, TheShippedSamplePackDeploys) {
    StartServices(fs::path(ORU_ASSETS_DIR) / "services");
    ASSERT_EQ(AutoCheck(), Status::AllDone);
    const fs::path source = fs::path(ORU_ASSETS_DIR) / "extras-src" / "sample_extra";
    EXPECT_EQ(Tree(Abs()), Tree(source));
    EXPECT_EQ(AutoCheck(), Status::NotNeedUpdate);
}

TEST(ResBeanTest, PacksAreTheirMd5AndPrintAsTheLogShowsThem) {
    ResBean pack;
    pack.id = 7;
    pack.name = "card";
    pack.link = "http://host/card.zip";
    pack.size = 2048;
    pack.md5 = "0123456789abcdef0123456789abcdef";
    pack.NeedUpdate = true;
    EXPECT_EQ(pack.ToString(),
              "id: 7, name: card, link: http://host/card.zip, size: 2048, md5: "
              "0123456789abcdef0123456789abcdef, NeedUpdate: True");

    ResBean same;
    same.md5 = pack.md5;
    same.name = "another name";
    ResBean other = pack;
    other.md5 = "fedcba9876543210fedcba9876543210";
    EXPECT_EQ(pack, same);
    EXPECT_NE(pack, other);
    EXPECT_EQ(std::hash<ResBean>()(pack), std::hash<ResBean>()(same));
    EXPECT_EQ(std::hash<ResBean>()(ResBean{}), 0u);

    const auto read =
        nlohmann::json::parse(R"({"id": 3, "name": "n", "link": "l", "size": 9, "md5": "m"})")
            .get<ResBean>();
    EXPECT_EQ(read.id, 3);
    EXPECT_EQ(read.name, "n");
    EXPECT_EQ(read.link, "l");
    EXPECT_EQ(read.size, 9);
    EXPECT_EQ(read.md5, "m");
    EXPECT_FALSE(read.NeedUpdate);

    ResListBean list;
    EXPECT_FALSE(list.HasRes());
    nlohmann::json::parse(R"({"list": []})").get_to(list);
    EXPECT_FALSE(list.HasRes());
    nlohmann::json::parse(R"({"list": [{"md5": "m"}]})").get_to(list);
    EXPECT_TRUE(list.HasRes());
}

}  // namespace
}  // namespace oru
