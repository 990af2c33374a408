#pragma once

#include "app/app_setup.h"
#include "app/core/page.h"
#include "app/scene_router.h"
#include "engine/audio.h"
#include "engine/render.h"
#include "engine/settings_store.h"
#include "engine_fixture.h"
#include "numerical/numerical_manager.h"
#include "platform/desktop_shell.h"
#include "platform/permission.h"

// The app's packaged assets on a fresh in-memory store, silent sound and no
// process-wide app state left from another test.
class AppFixture : public EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        engine::Resources::Configure(ORU_ASSETS_DIR, testing::TempDir());
        engine::SettingsStore::Install(engine::SettingsStore::Open(":memory:").value());
        engine::AudioDevice::Instance().Open(engine::AudioMode::Silent);
        oru::PageManager::ResetForTests();
        oru::MSceneManager::ResetForTests();
        oru::QXAndroidPermissionSDK::ResetForTests();
    }
    void TearDown() override {
        oru::WaitForDesktopPermissionAnswers();
        engine::Graphics::Stop();
        EngineTest::TearDown();
        oru::PageManager::ResetForTests();
        oru::MSceneManager::ResetForTests();
        engine::AudioDevice::ResetForTests();
        engine::SettingsStore::ResetForTests();
    }
};

// The app's components registered and the main scene known by its packaged
// template, with the growth state fresh before and after.
class MainSceneFixture : public AppFixture {
  protected:
    void SetUp() override {
        AppFixture::SetUp();
        oru::NumericalManager::ResetForTests();
        oru::RegisterAppComponents();
        E().Scenes().RegisterTemplate(oru::SceneName::MAIN_SCENE, "Scenes/MainScene");
    }
    void TearDown() override {
        AppFixture::TearDown();
        oru::NumericalManager::ResetForTests();
    }
};
