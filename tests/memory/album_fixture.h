/*
 * Builds a private world for each album test: a temporary folder with mirrored assets, a data
 * folder and a settings file, with the page and scene managers reset and their components
 * registered. Tests insert chips, open the list page and then look at the open page names, the
 * stored cards or the collected report rows. Teardown detaches the reporter and closes the stores
 * before the folder is deleted.
 */
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/core/page.h"
#include "app/core/resources_mgr.h"
#include "app/core/scene_router.h"
#include "app/core/toast.h"
#include "app/scene_router.h"
#include "app/transition_scene.h"
#include "engine/audio.h"
#include "engine/render.h"
#include "engine/scene.h"
#include "engine/settings_store.h"
#include "engine/templates.h"
#include "engine/widgets.h"
#include "engine_fixture.h"
#include "memory/album/memory_list.h"
#include "memory/album/memory_scene.h"
#include "mirrored_assets.h"
#include "models/audio_manager.h"
#include "storage/core_db.h"
#include "storage/sqlite_db.h"

// Stands in for the detail page, which lives elsewhere: it keeps what it
// was opened with.
class DetailProbe : public oru::BasePageScript {
  public:
    std::string_view Kind() const override { return "DetailProbe"; }
    void OnCreate() override {}
};

// The packaged assets as the app ships them, but for a stand-in detail page,
// over a private data folder (the packaged memory cards seed its database)
// and a settings file that outlives a restart of the store.
class AlbumTest : public EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        // mkdtemp replaces the X characters in place, so pattern holds the real folder name
        // afterwards.
        std::string pattern = testing::TempDir() + "oru-album-XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root = pattern;
        MirrorAssets();
        // The settings file opened below lives in this folder, so the folder has to exist first.
        std::filesystem::create_directories(root / "data");
        engine::Resources::Configure(root / "assets", root / "data");
        OpenSettings();
        engine::AudioDevice::Instance().Open(engine::AudioMode::Silent);
        oru::PageManager::ResetForTests();
        oru::MSceneManager::ResetForTests();
        oru::RegisterPageComponents();
        oru::RegisterRouterComponents();
        oru::RegisterRouterScenes();
        oru::RegisterMemoryListComponents();
        engine::ComponentFactory::Register<DetailProbe>("DetailProbe");
        oru::MemoriesListReport::SetReporter(
            [this](const std::string& table, const nlohmann::json& row) {
                // Table and compact JSON are joined by a space: table "t" with a row whose id is 3
                // is kept as t {"id":3}.
                reports.push_back(table + " " + row.dump());
            });
        E().SetScreenSize(540, 960);
    }
    void TearDown() override {
        // The reporter captures this fixture, so it must be gone before the fixture is.
        oru::MemoriesListReport::SetReporter(nullptr);
        engine::Graphics::Stop();
        EngineTest::TearDown();
        oru::PageManager::ResetForTests();
        oru::MSceneManager::ResetForTests();
        oru::CoreDB::ResetForTests();
        oru::SQLiteDB::Instance()->Dispose();
        engine::AudioDevice::ResetForTests();
        engine::SettingsStore::ResetForTests();
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }

    // The store closed and opened again from its file, as at a new launch.
    void OpenSettings() {
        // The installed store is dropped first, so that the values read afterwards come from the
        // file and not from the old instance.
        engine::SettingsStore::ResetForTests();
        auto store = engine::SettingsStore::Open((root / "data" / "settings.db").string());
        ASSERT_TRUE(store);
        engine::SettingsStore::Install(std::move(store).release_value());
    }

    static void Chips(const std::vector<std::pair<int64_t, int>>& pieces) {
        for (auto [group, pos] : pieces) {
            oru::Chip chip;
            chip._groupId = group;
            chip._pos = pos;
            // Insert must return 1 for each piece; the first that does not ends the loop with a
            // fatal failure.
            ASSERT_EQ(oru::CoreDB::get().GetDao<oru::ChipDao>()->Insert(chip), 1);
        }
    }
    static oru::Memory Card(int64_t id) {
        auto card = oru::CoreDB::get().GetDao<oru::MemoryDao>()->GetItem("_id", id);
        EXPECT_TRUE(card) << "card " << id;
        // A missing card fails the test but does not stop it: the caller goes on with a default
        // Memory.
        return card.value_or(oru::Memory{});
    }

    oru::MemoryListPanelScript* OpenList() {
        auto* page = oru::PageManager::GetInstance().OpenPage("MemoryList");
        // Gives null if the page that opened has another script type, so callers should check
        // before use.
        return dynamic_cast<oru::MemoryListPanelScript*>(page);
    }
    std::vector<std::string> Pages() { return oru::PageManager::GetInstance().OpenPageNames(); }

    std::filesystem::path root;
    // Rows in the order they were reported; empty at the start of each test, since gtest builds a
    // new fixture for each.
    std::vector<std::string> reports;

  private:
    // The detail page is a stand-in that notes what it was opened with.
    void MirrorAssets() {
        const std::filesystem::path detail = "Prefabs/Pages/MemoryDetail.json";
        MirrorPackagedAssets(ORU_ASSETS_DIR, root / "assets", {detail});
        // In these braces a list whose items are all pairs starting with a string becomes an
        // object, and other lists become arrays. So rect is an object, {0, 0} an array of two
        // numbers, and components an array of two objects.
        nlohmann::json page = {
            {"name", "MemoryDetail"},
            {"rect", {{"anchorMin", {0, 0}}, {"anchorMax", {1, 1}}, {"size", {0, 0}}}},
            {"components", {{{"kind", "Canvas"}}, {{"kind", "DetailProbe"}}}}};
        // Written after the mirroring because a file stream creates no folders. The temporary
        // stream closes at the end of the statement, so the page is complete on disk before a test
        // can open it.
        std::ofstream(root / "assets" / detail) << page.dump();
    }
};
