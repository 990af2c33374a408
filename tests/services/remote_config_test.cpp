/*
 * Checks what a running service answers to a remote-config request with no file, with an
 * operator's file, and with a request or file it must refuse. A test puts remote_config.json into
 * the fixture's data directory while the service runs, then calls Ask and compares "ret" and
 * "data" in the JSON it returns. The file has to be written before the Ask that should see it.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "service_client.h"

namespace svctest {
namespace {

class RemoteConfigTest : public ServicesTest {
  protected:
    nlohmann::json Ask(const std::string& appid) {
        auto answer = Client().Get("/1/config/nimbo?appid=" + appid);
        EXPECT_TRUE(answer);
        if (!answer) {
            return {};
        }
        EXPECT_EQ(answer->status, 200);
        return nlohmann::json::parse(answer->body, nullptr, false);
    }
};

TEST_F(RemoteConfigTest, WithoutAFileBothRewardVideosAreOn) {
    const auto answer = Ask(_settings.client_id);
    ASSERT_EQ(answer.value("ret", -1), 0) << answer.dump();
    EXPECT_EQ(answer["data"],
              nlohmann::json::parse(R"({"vela_ad_status": {"double_coin": 1, "unlock_time": 1}})"));
}

// The operator's file is served as it stands, read afresh for each request.
TEST_F(RemoteConfigTest, TheDeploymentsFileIsServedAsItIs) {
    const char* config = R"({"vela_ad_status": {"double_coin": 0, "unlock_time": 1}, "other": {}})";
    // The temporary stream closes at the end of the statement, so the file is complete on disk
    // before Ask runs.
    std::ofstream(_dir / "remote_config.json") << config;
    auto answer = Ask(_settings.client_id);
    ASSERT_EQ(answer.value("ret", -1), 0) << answer.dump();
    EXPECT_EQ(answer["data"], nlohmann::json::parse(config));

    // Opening truncates the old file. double_coin is gone from the new one, and the answer must
    // not fill it in with the default 1.
    std::ofstream(_dir / "remote_config.json") << R"({"vela_ad_status": {"unlock_time": 0}})";
    answer = Ask(_settings.client_id);
    EXPECT_EQ(answer["data"]["vela_ad_status"], nlohmann::json::parse(R"({"unlock_time": 0})"));
}

TEST_F(RemoteConfigTest, RefusalsCarryNoConfiguration) {
    struct Case {
        const char* what;
        std::string appid;
        const char* file;  // null: no file
        int ret;
    };
    const Case cases[] = {
        {"no appid", "", nullptr, 65532},
        {"another app's id", "999999999", nullptr, 65532},
        {"a file that is no JSON", _settings.client_id, "{\"vela_ad_status\": ", 65535},
        {"a section that is no object", _settings.client_id, R"({"vela_ad_status": 1})", 65535},
        {"a list", _settings.client_id, "[]", 65535},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A file left by the previous case is cleared, so a null file really means none.
        std::filesystem::remove(_dir / "remote_config.json");
        if (c.file != nullptr) {
            std::ofstream(_dir / "remote_config.json") << c.file;
        }
        const auto answer = Ask(c.appid);
        EXPECT_EQ(answer.value("ret", -1), c.ret);
        EXPECT_FALSE(answer.contains("data"));
    }
}

}  // namespace
}  // namespace svctest
