#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "business/logic/business_sdk.h"
#include "business/login/device_login.h"
#include "business/login/login_manager.h"
#include "business/utils/http_utils.h"
#include "engine/dispatcher.h"
#include "engine/settings_store.h"
#include "engine/web.h"
#include "engine_fixture.h"
#include "platform/deployment.h"
#include "services.h"
#include "storage/prefs.h"

// The reference services on loopback, the client pointed at them and a
// device that can log in; the shipped assets for view templates.
class AppServerTest : public EngineTest {
  protected:
    static constexpr const char* kDeviceId = "0123456789abcdef";

    void SetUp() override {
        EngineTest::SetUp();
        engine::SettingsStore::Install(engine::SettingsStore::Open(":memory:").value());
        dir =
            std::filesystem::path(testing::TempDir()) / ("app_server_" + std::to_string(getpid()));
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        engine::Resources::Configure(ORU_ASSETS_DIR, dir);
        oru::LoginParameterManager::ResetForTests();
        oru::UserInfoManager::ResetForTests();
        options.dataDir = dir / "services";
        ASSERT_GT(embedded.Start(oru::DeploymentSettings::Development(), options), 0);
        auto client = oru::DeploymentSettings::Development();
        client.FillEmptyHosts(embedded.BaseUrl());
        oru::Deployment::Set(client);
        oru::BusinessSDK::FromDeployment().Build();
        oru::LoginParameterManager::setAndroidId(kDeviceId);
        oru::HttpUtils::SetAndroidIdSource(&oru::LoginParameterManager::getAndroidId);
    }
    void TearDown() override {
        // Client connections first: the server waits for open keep-alive
        // connections when it stops.
        engine::WebClient::ResetForTests();
        embedded.Stop();
        EngineTest::TearDown();
        oru::HttpUtils::SetAndroidIdSource(nullptr);
        oru::Deployment::ResetForTests();
        std::filesystem::remove_all(dir);
    }
    // Steps frames until `done` (the transfers are real, the clock is not).
    bool Until(const std::function<bool()>& done, int frames = 2000) {
        for (int i = 0; i < frames && !done(); ++i) {
            E().AdvanceFrames(1);
            engine::WebClient::Instance().WaitForActivity(5);
            // Work handed to worker threads (the ad network's loads) ends
            // before the next frame looks for its answer.
            engine::Dispatcher::Instance().WaitForWorkers();
        }
        return done();
    }
    void LogIn() {
        bool called = false;
        oru::BusinessLoginHelper::Get().DeviceLogin(
            [&](bool, std::optional<oru::UserInfoBean>) { called = true; });
        ASSERT_TRUE(Until([&] { return called; }));
        ASSERT_FALSE(oru::UserInfoManager::getAccessToken().empty());
    }

    std::filesystem::path dir;
    services::ServiceOptions options;
    services::EmbeddedServices embedded;
};
