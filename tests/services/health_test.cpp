/*
 * Pins the exact health answer and checks that the embedded services refuse to start on invalid
 * settings.
 */
#include <gtest/gtest.h>
#include <httplib.h>

#include "service_client.h"

namespace svctest {
namespace {

using HealthTest = ServicesTest;

TEST_F(HealthTest, AnswersJson) {
    auto res = Client().Get("/health");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
    EXPECT_EQ(res->body, R"({"service":"oru-services","status":"ok"})");
}

TEST(EmbeddedServices, RefusesSettingsThatDoNotValidate) {
    oru::DeploymentSettings settings = oru::DeploymentSettings::Development();
    // The other settings keep their development values, so this one alone causes the refusal.
    settings.business_secret = "short";
    services::EmbeddedServices embedded;
    const auto dir = std::filesystem::path(::testing::TempDir()) / "oru-services-bad-settings";
    EXPECT_EQ(embedded.Start(settings, dir), -1);
    EXPECT_EQ(embedded.BaseUrl(), "");
    // Clears whatever Start left there; a missing folder is no error.
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace svctest
