/*
 * Checks how deployment settings are loaded, validated and completed with fallback addresses. The
 * fixture points XDG_CONFIG_HOME at a folder of the test process, so the default settings path
 * falls inside it and the user's own configuration stays untouched. Tests either let Load create
 * the default file or hand it one made by Write, mostly the development settings with a single key
 * changed. Teardown puts the variable back, deletes the folder and resets the Deployment state for
 * the next test.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/deployment.h"

namespace oru {
namespace {

class DeploymentTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id keeps test processes that run side by side out of each other's folder.
        dir =
            std::filesystem::path(testing::TempDir()) / ("deployment_" + std::to_string(getpid()));
        // The first-run test needs a folder without settings and counts the files in it, so
        // leftovers under the same process id must go first.
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        const char* old = std::getenv("XDG_CONFIG_HOME");
        // Copied before setenv, which may invalidate the pointer getenv returned.
        savedXdg = old ? old : "";
        hadXdg = old != nullptr;
        setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
    }
    void TearDown() override {
        if (hadXdg) {
            setenv("XDG_CONFIG_HOME", savedXdg.c_str(), 1);
        } else {
            unsetenv("XDG_CONFIG_HOME");
        }
        std::filesystem::remove_all(dir);
        Deployment::ResetForTests();
    }
    // Returns the path as text, ready for Load. The stream is a temporary, so it is flushed and
    // closed when the statement ends, before Load opens the file. An existing file is replaced; a
    // folder in the name must already exist, because ofstream makes none.
    std::string Write(const std::string& name, const std::string& text) {
        auto path = dir / name;
        std::ofstream(path) << text;
        return path.string();
    }
    std::filesystem::path dir;
    std::string savedXdg;
    // Tells an unset variable from one set to an empty text; savedXdg is "" in both cases, yet
    // teardown must unset the first and restore the second.
    bool hadXdg = false;
};

TEST_F(DeploymentTest, FirstRunWritesTheDevelopmentValuesForTheUserOnly) {
    auto loaded = Deployment::Load("");
    ASSERT_TRUE(loaded) << loaded.error().message;
    EXPECT_EQ(loaded->ToJson(), DeploymentSettings::Development().ToJson());
    auto path = Deployment::DefaultPath();
    EXPECT_EQ(path, dir / "oru" / "deployment.json");
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    // The mask drops the file type bits; 0600 leaves read and write to the owner and nothing to
    // group or others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // Counts the entries beside the settings: a temporary file left behind would make it 2.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(path.parent_path()),
                            std::filesystem::directory_iterator{}),
              1)
        << "no file left half made";
    // A file that is there is never written over.
    Write("oru/deployment.json", "{\"kept\": 1}");
    // The text is valid JSON without the required keys, so the load fails. Had the defaults been
    // written over it, the load would succeed.
    EXPECT_FALSE(Deployment::Load(""));
    // With the file gone this is a first run again, and Load makes a new one.
    std::filesystem::remove(path);
    ASSERT_TRUE(Deployment::Load(""));
    // The next run reads what the first wrote.
    auto again = Deployment::Load("");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->business_secret, DeploymentSettings::Development().business_secret);
}

TEST_F(DeploymentTest, ANamedFileMustExistAndBeRight) {
    auto good = DeploymentSettings::Development().ToJson();
    good["app_host"] = "http://127.0.0.1:9000";
    auto ok = Deployment::Load(Write("good.json", good.dump()));
    ASSERT_TRUE(ok) << ok.error().message;
    EXPECT_EQ(ok->app_host, "http://127.0.0.1:9000");

    struct Case {
        std::string name;
        std::string text;
        std::string error;  // a part of the message
    };
    // Builds a fresh valid document on each call, so a case carries one wrong key and nothing from
    // the case before.
    auto with = [&](const char* key, nlohmann::json value) {
        auto json = DeploymentSettings::Development().ToJson();
        json[key] = std::move(value);
        return json.dump();
    };
    auto without = [&](const char* key) {
        auto json = DeploymentSettings::Development().ToJson();
        json.erase(key);
        return json.dump();
    };
    // The first two texts fail as documents, the others on a single key. Lengths sit just outside
    // their limits: "elevenchars" has 11 characters where 10 are wanted, and the groups have 4 and
    // 13 digits against a range of 5 to 12.
    const std::vector<Case> cases = {
        {"not json", "{\"client_id\": ", "not JSON"},
        {"not an object", "[1, 2]", "JSON object"},
        {"missing key", without("wallet_secret"), "\"wallet_secret\" is missing"},
        {"number for text", with("app_salt", 12345), "\"app_salt\" is not a text"},
        {"short key", with("business_secret", "short"), "\"business_secret\" must be 16"},
        {"long salt", with("app_salt", "elevenchars"), "\"app_salt\" must be 10"},
        {"client id", with("client_id", "12345678a"), "\"client_id\""},
        {"client secret", with("client_secret", "0123456789abcdef0123456789abcdef"),
         "\"client_secret\""},
        {"wechat id", with("wechat_app_id", "xx0123456789abcdef"), "\"wechat_app_id\""},
        {"host scheme", with("app_host", "ftp://x"), "http://"},
        {"caller-show host scheme", with("caller_show_host", "127.0.0.1:8470"), "http://"},
        {"privacy address scheme", with("privacy_url", "file:///etc/passwd"), "http://"},
        {"short group", with("user_group", "1234"), "\"user_group\" must be 5 to 12"},
        {"long group", with("user_group", "1234567890123"), "\"user_group\""},
        {"group with letters", with("user_group", "12345a"), "\"user_group\""},
        {"empty group", with("user_group", ""), "\"user_group\""},
        {"short operator key", with("dashboard_key", "short"), "\"dashboard_key\""},
    };
    for (const auto& c : cases) {
        auto loaded = Deployment::Load(Write("bad.json", c.text));
        // Must be an ASSERT, since the next check reads error(), which a successful load does not
        // have.
        ASSERT_FALSE(loaded) << c.name;
        EXPECT_NE(loaded.error().message.find(c.error), std::string::npos)
            << c.name << ": " << loaded.error().message;
    }
    // A file written before the group and the caller-show host existed
    // still loads, with their development values.
    auto older = DeploymentSettings::Development().ToJson();
    // These three keys may be absent, unlike wallet_secret above, whose absence is an error.
    older.erase("user_group");
    older.erase("caller_show_host");
    older.erase("dashboard_key");
    older["privacy_url"] = "https://www.example.com/policies/privacy.html";
    auto loadedOlder = Deployment::Load(Write("older.json", older.dump()));
    ASSERT_TRUE(loadedOlder) << loadedOlder.error().message;
    EXPECT_EQ(loadedOlder->user_group, DeploymentSettings::Development().user_group);
    EXPECT_EQ(loadedOlder->caller_show_host, "");
    EXPECT_EQ(loadedOlder->dashboard_key, "") << "the report page answers loopback only";
    EXPECT_EQ(loadedOlder->privacy_url, "https://www.example.com/policies/privacy.html");
    // The first versions' development address, which never resolves, reads
    // as none: the embedded services' policy takes its place.
    older["privacy_url"] = "https://example.invalid/oru/privacy.html";
    auto firstVersions = Deployment::Load(Write("first.json", older.dump()));
    ASSERT_TRUE(firstVersions) << firstVersions.error().message;
    EXPECT_EQ(firstVersions->privacy_url, "");

    // A named path that does not exist is an error; the defaults are written just for the empty
    // name.
    auto missing = Deployment::Load((dir / "nope.json").string());
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().message.find("no deployment settings file"), std::string::npos);
}

TEST_F(DeploymentTest, EmptyHostsPointAtTheEmbeddedServices) {
    auto settings = DeploymentSettings::Development();
    EXPECT_FALSE(settings.HasAllHosts());
    // Set before the fill, to show that filling touches gaps and leaves a given host alone.
    settings.shop_host = "https://shop.example";
    settings.FillEmptyHosts("http://127.0.0.1:5555");
    EXPECT_TRUE(settings.HasAllHosts());
    EXPECT_EQ(settings.shop_host, "https://shop.example");
    EXPECT_EQ(settings.account_host, "http://127.0.0.1:5555");
    EXPECT_EQ(settings.report_host, "http://127.0.0.1:5555");
    EXPECT_EQ(settings.caller_show_host, "http://127.0.0.1:5555");
    // This setting is a page and not a host, so it gets the base address plus a path.
    EXPECT_EQ(settings.privacy_url, "http://127.0.0.1:5555/policies/privacy.html");

    // The privacy policy alone left to the services still needs them; one
    // given is kept.
    auto hosts = DeploymentSettings::Development();
    // Fills everything first, so that clearing privacy_url makes it the one gap HasAllHosts can
    // object to.
    hosts.FillEmptyHosts("https://all.example");
    hosts.privacy_url.clear();
    EXPECT_FALSE(hosts.HasAllHosts());
    hosts.privacy_url = "https://www.example.com/policies/privacy.html";
    hosts.caller_show_host.clear();
    hosts.FillEmptyHosts("http://127.0.0.1:1");
    EXPECT_EQ(hosts.privacy_url, "https://www.example.com/policies/privacy.html");
    EXPECT_EQ(hosts.caller_show_host, "http://127.0.0.1:1");
    EXPECT_EQ(hosts.account_host, "https://all.example");
}

}  // namespace
}  // namespace oru
