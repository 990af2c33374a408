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
        std::string pattern = testing::TempDir() + "oru-album-XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root = pattern;
        MirrorAssets();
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
                reports.push_back(table + " " + row.dump());
            });
        E().SetScreenSize(540, 960);
    }
    void TearDown() override {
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
            ASSERT_EQ(oru::CoreDB::get().GetDao<oru::ChipDao>()->Insert(chip), 1);
        }
    }
    static oru::Memory Card(int64_t id) {
        auto card = oru::CoreDB::get().GetDao<oru::MemoryDao>()->GetItem("_id", id);
        EXPECT_TRUE(card) << "card " << id;
        return card.value_or(oru::Memory{});
    }

    oru::MemoryListPanelScript* OpenList() {
        auto* page = oru::PageManager::GetInstance().OpenPage("MemoryList");
        return dynamic_cast<oru::MemoryListPanelScript*>(page);
    }
    std::vector<std::string> Pages() { return oru::PageManager::GetInstance().OpenPageNames(); }

    std::filesystem::path root;
    std::vector<std::string> reports;

  private:
    // Links to every packaged file but those the test puts in their place:
    // the detail page is a stand-in, and the UI table leads to it.
    void MirrorAssets() {
        const std::filesystem::path from = ORU_ASSETS_DIR;
        const std::filesystem::path to = root / "assets";
        const std::filesystem::path detail = "Prefabs/Pages/MemoryDetail.json";
        const std::filesystem::path table = "Config/UIFormsConfigInfo.json";
        Mirror(from, to, {detail, table});
        nlohmann::json page = {
            {"name", "MemoryDetail"},
            {"rect", {{"anchorMin", {0, 0}}, {"anchorMax", {1, 1}}, {"size", {0, 0}}}},
            {"components", {{{"kind", "Canvas"}}, {{"kind", "DetailProbe"}}}}};
        std::ofstream(to / detail) << page.dump();
        std::ifstream in(from / table);
        nlohmann::json ui = nlohmann::json::parse(in);
        for (auto& entry : ui["ConfigInfo"]) {
            if (entry["Key"] == "MemoryDetail") {
                entry["Value"] = "Prefabs/Pages/MemoryDetail";
            }
        }
        std::ofstream(to / table) << ui.dump();
    }
    // Folders on the way to a replaced file are made, everything else linked.
    static void Mirror(const std::filesystem::path& from, const std::filesystem::path& to,
                       const std::vector<std::filesystem::path>& replaced) {
        std::filesystem::create_directories(to);
        for (const auto& entry : std::filesystem::directory_iterator(from)) {
            const auto name = entry.path().filename();
            std::vector<std::filesystem::path> inside;
            bool isReplaced = false;
            for (const auto& path : replaced) {
                if (*path.begin() != name) {
                    continue;
                }
                const auto rest = path.lexically_relative(name);
                if (rest == ".") {
                    isReplaced = true;
                } else {
                    inside.push_back(rest);
                }
            }
            if (isReplaced) {
                continue;
            }
            if (!inside.empty()) {
                Mirror(entry.path(), to / name, inside);
                continue;
            }
            std::filesystem::create_symlink(entry.path(), to / name);
        }
    }
};
