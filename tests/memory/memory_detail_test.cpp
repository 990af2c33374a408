/*
 * Drives the memory detail page and the memory button inside a running engine that uses the
 * packaged assets. AlbumTest prepares that world, and its helpers open a page from a card given as
 * JSON, tap controls by path and read back the label, icon and player. What the page reports
 * reaches the fixture's rows through a callback, so tests compare whole sequences of actions.
 * Narration and animation need engine time, so tests step frames or seconds before checking them.
 * The managers and stores are shared singletons, which is why teardown resets them before the next
 * test.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app_setup.h"
#include "app/core/page.h"
#include "app/core/scene_router.h"
#include "app/scene_router.h"
#include "engine/animator.h"
#include "engine/audio.h"
#include "engine/log.h"
#include "engine/render.h"
#include "engine/settings_store.h"
#include "engine/templates.h"
#include "engine_fixture.h"
#include "memory/album/memory_button.h"
#include "memory/album/memory_detail.h"
#include "memory/memory_model.h"
#include "mirrored_assets.h"
#include "models/audio_manager.h"
#include "storage/core_db.h"
#include "storage/prefs.h"
#include "storage/sqlite_db.h"
#include "tallyx_rows.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using oru::MemoryDetailPanelScript;
using oru::MemoryDetailReport;
using oru::MemoryDetailRow;

// Both the generated clip and the progress arithmetic below rest on this length. The pause test
// needs the clip to outlast 0.2 seconds, so a shorter value would end the narration before the
// second tap.
constexpr double kClipSeconds = 0.5;

// A silent mono WAV of `seconds`.
std::string SilentWav(double seconds) {
    // At 8000 samples a second and 2 bytes a sample, half a second gives 4000 samples and 8000
    // data bytes.
    const uint32_t rate = 8000;
    const uint32_t samples = static_cast<uint32_t>(seconds * rate);
    const uint32_t dataBytes = samples * 2;
    std::string wav;
    // WAV numbers are little-endian, so the low byte goes first whatever the host's own order:
    // 8000, or 0x1F40, is written as 40 1F 00 00.
    auto u32 = [&wav](uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            wav.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
        }
    };
    auto u16 = [&wav](uint16_t v) {
        wav.push_back(static_cast<char>(v & 0xFF));
        wav.push_back(static_cast<char>(v >> 8));
    };
    wav += "RIFF";
    // The RIFF size counts what follows this field: 4 bytes for WAVE, 24 for the format chunk and
    // 8 for the data chunk's header make 36, plus the samples. The half-second clip writes 8036.
    u32(36 + dataBytes);
    wav += "WAVEfmt ";
    // The format chunk holds exactly 16 bytes: two 16-bit fields, two 32-bit ones and two more
    // 16-bit ones. Adding a field means changing this size and the 36 above.
    u32(16);
    // Format 1 is plain PCM, and the next 1 is the channel count.
    u16(1);
    u16(1);
    u32(rate);
    // Bytes per second, 16000 here. It has to agree with the 2-byte frame and the 16-bit depth
    // written next.
    u32(rate * 2);
    u16(2);
    u16(16);
    wav += "data";
    u32(dataBytes);
    // Samples are signed 16-bit numbers, for which zero is silence.
    wav.append(dataBytes, '\0');
    return wav;
}

// The packaged assets seen through a folder of links, with a half-second
// narration clip beside them; a fresh data folder, preferences and database; silent sound.
class AlbumTest : public EngineTest {
  protected:
    // A failed assertion in here makes gtest skip the test body, but TearDown still runs, so
    // teardown has to cope with a half-finished setup.
    void SetUp() override {
        EngineTest::SetUp();
        // mkdtemp replaces the six X characters in place, so the string must be writable and must
        // end with them. It also creates the folder, which gives each test its own.
        std::string pattern = testing::TempDir() + "oru-album-XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root = pattern;
        const fs::path assets = root / "assets";
        MirrorPackagedAssets(ORU_ASSETS_DIR, assets);
        fs::create_directories(assets / "Fixtures");
        fs::create_directories(root / "data");
        // The temporary stream closes at the end of this statement, so the whole clip is on disk
        // before anything tries to load it.
        std::ofstream(assets / "Fixtures" / "narration.wav", std::ios::binary)
            << SilentWav(kClipSeconds);

        engine::Resources::Configure(assets, root / "data");
        engine::SettingsStore::Install(engine::SettingsStore::Open(":memory:").value());
        engine::AudioDevice::Instance().Open(engine::AudioMode::Silent);
        oru::PageManager::ResetForTests();
        oru::MSceneManager::ResetForTests();
        oru::MemoryModel::ClearChipStoredListenersForTests();
        oru::RegisterAppComponents();
        oru::RegisterRouterScenes();
        oru::RegisterMemoryDetailComponents();
        // The callback holds a pointer to this fixture, so it has to be taken away before the
        // fixture is destroyed.
        oru::SetMemoryDetailReporter([this](const MemoryDetailRow& row) { rows.push_back(row); });
        // The memory scene hosts the pages under test, and the main scene gives the back button of
        // a directly opened page somewhere to arrive. Both must be registered before the load
        // below.
        RegisterCanvasScene(oru::SceneName::MEMORY_SCENE);
        RegisterCanvasScene(oru::SceneName::MAIN_SCENE);
        ASSERT_TRUE(oru::MSceneManager::SysLoadScene(oru::SceneName::MEMORY_SCENE));
    }
    // The reporter goes first, so nothing the later steps set off can still write into rows.
    void TearDown() override {
        oru::SetMemoryDetailReporter(nullptr);
        engine::Graphics::Stop();
        EngineTest::TearDown();
        oru::MemoryModel::ClearChipStoredListenersForTests();
        oru::PageManager::ResetForTests();
        oru::MSceneManager::ResetForTests();
        oru::CoreDB::ResetForTests();
        oru::SQLiteDB::Instance()->Dispose();
        engine::AudioDevice::ResetForTests();
        engine::SettingsStore::ResetForTests();
        // With an error code remove_all does not throw, so a folder that cannot be deleted does
        // not fail the test. It removes links themselves and does not follow them, which leaves
        // the packaged assets alone.
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }

    // The loader runs when the scene is loaded, not here. Its root has anchors at opposite corners
    // and no extra size, so it fills the screen. ASSERT_TRUE is allowed inside because the lambda
    // returns nothing.
    void RegisterCanvasScene(const std::string& name) {
        E().Scenes().Register(name, [](engine::Scene&) {
            const json view = {
                {"name", "Root"},
                {"rect", {{"anchorMin", {0, 0}}, {"anchorMax", {1, 1}}, {"size", {0, 0}}}},
                {"components", {{{"kind", "Canvas"}}}}};
            ASSERT_TRUE(engine::Instantiate(view));
        });
    }

    // The audio path carries no extension although the file on disk is narration.wav. The defaults
    // give a card with a clip and a cover that both load, and tests override just the part they
    // want to break.
    static json Card(int64_t id = 3, const std::string& audio = "Fixtures/narration",
                     const std::string& cover = "Drawable/Memory/memory_card_frame") {
        return {{"_id", id},           {"_title", "灯塔"},
                {"_coverPath", cover}, {"_textContent", "海边有一座白色的灯塔。"},
                {"_audioPath", audio}, {"_amountChips", 1}};
    }
    // Gives null when the opened page is of another class, so tests assert the result before using
    // it. The direct flag is left out, not set to false, for an ordinary opening.
    MemoryDetailPanelScript* Open(const json& card, bool directly = false) {
        oru::PageParams params{{"memory", card}};
        if (directly) {
            params["needShowDetailDirectly"] = true;
        }
        auto* page =
            oru::PageManager::GetInstance().OpenPage(MemoryDetailPanelScript::UiName, params);
        return dynamic_cast<MemoryDetailPanelScript*>(page);
    }
    engine::GameObject* Child(MemoryDetailPanelScript* page, const char* path) {
        return page->gameObject().Find(path);
    }
    std::string Label(MemoryDetailPanelScript* page) {
        return Child(page, "Root/ButtonPanel/Text")->GetComponent<engine::Text>()->text;
    }
    std::string Icon(MemoryDetailPanelScript* page) {
        return Child(page, "Root/ButtonPanel/Image")->GetComponent<engine::Image>()->sprite;
    }
    // Calls the button's click handler directly, so no pointer position or hit test is involved. A
    // failed assertion here leaves this helper but not the calling test.
    void Tap(MemoryDetailPanelScript* page, const char* path) {
        auto* button = Child(page, path)->GetComponent<engine::Button>();
        ASSERT_NE(button, nullptr) << path;
        button->OnPointerClick({});
    }
    static engine::AudioSource* Bgm() { return oru::MAudioManager::GetInstance().Bgm(); }
    // Steps frames until the scene is active or the time is used up; 10 seconds allows 600 frames.
    // The final comparison tells an arrival from a timeout.
    bool RunUntilActive(const std::string& scene, double seconds = 10) {
        for (int i = 0;
             i < static_cast<int>(seconds * 60) && E().Scenes().ActiveSceneName() != scene; ++i) {
            E().RunFrame();
        }
        return E().Scenes().ActiveSceneName() == scene;
    }

    fs::path root;
    std::vector<MemoryDetailRow> rows;
};

// Whether a viewing is the first depends on the stored browsed list: the first opening adds "3;",
// and the second finds it there. The last number in a row is 1 for a first viewing and 2
// otherwise.
TEST_F(AlbumTest, TheFirstViewingNarratesByItselfAndTheSecondDoesNot) {
    auto* first = Open(Card(3));
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->IsFirst());
    EXPECT_FALSE(first->Player()->isPlaying()) << "the narration waits for the end of the frame";
    E().RunFrame();
    EXPECT_TRUE(first->Player()->isPlaying());
    EXPECT_EQ(Label(first), "暂停");
    EXPECT_EQ(oru::PrefsUtils::GetBrowsedMemoryList(), "3;");
    first->finish();
    E().RunFrame();

    auto* second = Open(Card(3));
    ASSERT_NE(second, nullptr);
    EXPECT_FALSE(second->IsFirst());
    // On the first viewing one frame was enough to start the narration, so three frames would
    // reveal an unwanted start.
    E().AdvanceFrames(3);
    EXPECT_FALSE(second->Player()->isPlaying());
    EXPECT_EQ(Label(second), "播放");
    EXPECT_EQ(Icon(second), MemoryDetailPanelScript::PlayIconPath);
    EXPECT_EQ(oru::PrefsUtils::GetBrowsedMemoryList(), "3;") << "an id is listed once";

    const std::vector<MemoryDetailRow> shows = {{MemoryDetailReport::action_show, 3, 1},
                                                {MemoryDetailReport::action_show, 3, 2}};
    // The full comparison also shows that the narration starting by itself and finish() report
    // nothing.
    EXPECT_EQ(rows, shows);
}

TEST_F(AlbumTest, TheDetailRowsReachTheShellsAnalyticsClassWithTheFirstViewingCoded) {
    // With no reporter set, the rows take their normal route to the shell, where TallyxRows
    // records them.
    oru::SetMemoryDetailReporter(nullptr);
    TallyxRows shell;
    shell.Install();
    // This id is above 2147483647, so it would come out wrong if it passed through a signed 32-bit
    // number on its way to the row.
    auto* page = Open(Card(4000000000LL));
    ASSERT_NE(page, nullptr);
    E().RunFrame();
    ASSERT_TRUE(page->Player()->isPlaying());
    // The card is already narrating by itself, so this tap pauses it. The three rows are therefore
    // the showing, the pause and the way back.
    Tap(page, "Root/ButtonPanel");
    Tap(page, "Root/BackImage");
    // Only the showing tells a first viewing; every other row says "not
    // first".
    EXPECT_EQ(shell.Rows(),
              (std::vector<TallyxRow>{
                  {"vela_memories_detail", "action=1&memories_id=4000000000&is_first=1", true},
                  {"vela_memories_detail", "action=2&memories_id=4000000000&is_first=2", true},
                  {"vela_memories_detail", "action=6&memories_id=4000000000&is_first=2", true},
              }));
}

TEST_F(AlbumTest, BrowsedEntriesAreWholeIds) {
    // "13;" does not make card 3 browsed, nor card 1.
    oru::PrefsUtils::SetBrowsedMemoryList("13;");
    // A plain text search for "3;" would find it inside "13;" and wrongly call this card browsed.
    // The new id is appended after the old entry with its own semicolon.
    auto* page = Open(Card(3));
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(page->IsFirst());
    EXPECT_EQ(oru::PrefsUtils::GetBrowsedMemoryList(), "13;3;");
    EXPECT_TRUE(oru::IsMemoryBrowsed("13;3;", 13));
    EXPECT_FALSE(oru::IsMemoryBrowsed("13;3;", 1));
}

TEST_F(AlbumTest, PlayAndPauseSwitchIconLabelAndReport) {
    // Marking the card as browsed keeps it from narrating by itself, so the first tap means play.
    oru::PrefsUtils::SetBrowsedMemoryList("3;");
    auto* page = Open(Card(3));
    ASSERT_NE(page, nullptr);
    // Drops the row for the showing, so that the final comparison holds taps alone.
    rows.clear();
    Tap(page, "Root/ButtonPanel");
    EXPECT_TRUE(page->Player()->isPlaying());
    EXPECT_EQ(Label(page), "暂停");
    EXPECT_EQ(Icon(page), MemoryDetailPanelScript::PauseIconPath);
    // 0.2 seconds of a half-second clip is about 0.4 of the bar, well clear of the 0.2 limit
    // checked below.
    E().Advance(0.2);
    const float before = page->Progress();
    EXPECT_GT(before, 0.2f);

    Tap(page, "Root/ButtonPanel");
    EXPECT_FALSE(page->Player()->isPlaying());
    EXPECT_EQ(Label(page), "播放");
    EXPECT_EQ(Icon(page), MemoryDetailPanelScript::PlayIconPath);
    // This wait is as long as the whole clip, so a bar that kept running would be full by now.
    E().Advance(0.5);
    EXPECT_FLOAT_EQ(page->Progress(), before) << "a paused narration holds its bar";

    Tap(page, "Root/ButtonPanel");
    EXPECT_TRUE(page->Player()->isPlaying());
    // A narration that started over would read 0, below the value kept from before the pause.
    EXPECT_GE(page->Progress(), before) << "play goes on where pause stopped";
    EXPECT_EQ(rows, (std::vector<MemoryDetailRow>{{MemoryDetailReport::action_to_play, 3, 2},
                                                  {MemoryDetailReport::action_to_pause, 3, 2},
                                                  {MemoryDetailReport::action_to_play, 3, 2}}));
}

TEST_F(AlbumTest, TheBarFollowsTheClipAndIsFullAtItsEnd) {
    auto* page = Open(Card(3));
    ASSERT_NE(page, nullptr);
    // The narration starts during this frame, so the bar still reads 0 afterwards.
    E().RunFrame();
    ASSERT_TRUE(page->Player()->isPlaying());
    EXPECT_FLOAT_EQ(page->Progress(), 0);
    float last = 0;
    bool rising = true;
    for (int i = 0; i < 20; ++i) {
        E().RunFrame();
        rising = rising && page->Progress() >= last;
        last = page->Progress();
    }
    EXPECT_TRUE(rising);
    // Twenty frames at 60 a second last 0.333 seconds, or 0.667 of the clip. One frame moves the
    // bar by 0.033, so the tolerance allows about three frames of drift.
    EXPECT_NEAR(last, 20.0 / 60.0 / kClipSeconds, 0.1);
    // With the twenty frames before it, this adds up to 0.83 seconds, well past the end of the
    // clip.
    E().Advance(kClipSeconds);
    EXPECT_FALSE(page->Player()->isPlaying());
    // The bar stays full after the player stops, while the label and icon go back to play.
    EXPECT_FLOAT_EQ(page->Progress(), 1);
    EXPECT_EQ(Label(page), "播放");
    EXPECT_EQ(Icon(page), MemoryDetailPanelScript::PlayIconPath);
}

TEST_F(AlbumTest, TheSecondaryMusicIsSilentWhileThePageIsOpen) {
    oru::GlobalAudioController::GetInstance().PlaSecondPageBgm();
    ASSERT_TRUE(Bgm()->isPlaying());
    auto* page = Open(Card(3));
    ASSERT_NE(page, nullptr);
    // No frame has run yet, so it is the opening of the page that silences the music, not the
    // start of the narration.
    EXPECT_FALSE(Bgm()->isPlaying());
    page->finish();
    EXPECT_TRUE(Bgm()->isPlaying());
    ASSERT_TRUE(Bgm()->Clip());
    EXPECT_EQ(oru::GlobalAudioController::GetInstance().Bgm(),
              oru::GlobalAudioController::SecondBgm);
}

TEST_F(AlbumTest, BackClosesThePageOrFromAStoryLineLeadsToTheMainScene) {
    auto* page = Open(Card(3));
    ASSERT_NE(page, nullptr);
    Tap(page, "Root/BackImage");
    EXPECT_EQ(oru::PageManager::GetInstance().PageCount(), 0u);
    E().RunFrame();
    EXPECT_EQ(E().Scenes().ActiveSceneName(), oru::SceneName::MEMORY_SCENE);

    auto* direct = Open(Card(3), true);
    ASSERT_NE(direct, nullptr);
    EXPECT_TRUE(direct->NeedShowDetailDirectly());
    Tap(direct, "Root/BackImage");
    // The way to the main scene may take many frames, so the test waits for the arrival instead of
    // counting them.
    EXPECT_TRUE(RunUntilActive(oru::SceneName::MAIN_SCENE));
    ASSERT_GE(rows.size(), 2u);
    // Row 0 is the first page's showing, so row 1 is its back. It says 2 although this was a first
    // viewing, because only the showing carries that mark.
    EXPECT_EQ(rows[1], (MemoryDetailRow{MemoryDetailReport::action_back, 3, 2}));
    EXPECT_EQ(rows.back(), (MemoryDetailRow{MemoryDetailReport::action_back, 3, 2}));
}

// A card whose clip or cover is missing, or named by an address no loader
// takes, shows what it can: no narration, no picture, no error page.
TEST_F(AlbumTest, MissingClipOrCoverLeavesTheNarrationSilentOrThePictureEmpty) {
    // Sound and picture are expected separately, since a broken clip must not cost the cover and a
    // broken cover must not cost the narration.
    struct Case {
        const char* label;
        const char* audio;
        const char* cover;
        bool narrates;
        bool pictured;
    };
    const Case cases[] = {
        {"whole card", "Fixtures/narration", "Drawable/Memory/memory_card_frame", true, true},
        {"resource address", "resource://Fixtures/narration",
         "resource://Drawable/Memory/memory_card_frame", true, true},
        {"missing clip", "Audio/Memory/no_such_clip", "Drawable/Memory/memory_card_frame", false,
         true},
        {"empty clip", "", "Drawable/Memory/memory_card_frame", false, true},
        {"download clip", "https://example.invalid/a.wav", "Drawable/Memory/memory_card_frame",
         false, true},
        {"missing cover", "Fixtures/narration", "Drawable/Memory/no_such_cover", true, false},
        {"download cover", "Fixtures/narration", "https://example.invalid/c.png", true, false},
    };
    // Each case gets a new id, so each opening is a first viewing and should narrate by itself if
    // its clip loads.
    int64_t id = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        auto* page = Open(Card(id++, c.audio, c.cover));
        ASSERT_NE(page, nullptr);
        E().RunFrame();
        EXPECT_EQ(page->Player()->isPlaying(), c.narrates);
        EXPECT_EQ(Label(page), c.narrates ? "暂停" : "播放");
        auto* cover = Child(page, "Root/MemoryImage")->GetComponent<engine::RawImage>();
        EXPECT_EQ(cover->HasPixels(), c.pictured);
        EXPECT_EQ(oru::PageManager::GetInstance().OpenPageNames(),
                  std::vector<std::string>{MemoryDetailPanelScript::UiName});
        Tap(page, "Root/ButtonPanel");
        // A tap pauses the narration, or finds nothing to play.
        EXPECT_FALSE(page->Player()->isPlaying());
        EXPECT_EQ(Label(page), "播放");
        page->finish();
        E().RunFrame();
    }
}

TEST_F(AlbumTest, ThePageShowsTheCardAndHidesTheShades) {
    auto* page = Open(Card(3));
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(Child(page, "Root/TitleText")->GetComponent<engine::Text>()->text, "灯塔");
    EXPECT_EQ(Child(page, "Root/ContentTextPanel/Viewport/Content/ContentText")
                  ->GetComponent<engine::Text>()
                  ->text,
              "海边有一座白色的灯塔。");
    EXPECT_FALSE(Child(page, "Root/ContentTextPanel/TopShadePanel")->ActiveSelf());
    EXPECT_FALSE(Child(page, "Root/ContentTextPanel/BottomShadePanel")->ActiveSelf());
    EXPECT_FLOAT_EQ(page->Progress(), 0);
}

TEST_F(AlbumTest, APageWithoutACardShowsNothingAndReportsNoShow) {
    engine::LogCapture log;
    // The argument is a string where a card object is expected. The page still opens, but holds no
    // memory, reports no showing and marks nothing as browsed.
    auto* page = dynamic_cast<MemoryDetailPanelScript*>(oru::PageManager::GetInstance().OpenPage(
        MemoryDetailPanelScript::UiName, oru::PageParams{{"memory", "not a card"}}));
    ASSERT_NE(page, nullptr);
    EXPECT_FALSE(page->CurrentMemory());
    EXPECT_TRUE(rows.empty());
    EXPECT_EQ(oru::PrefsUtils::GetBrowsedMemoryList(), "");
    Tap(page, "Root/BackImage");
    EXPECT_EQ(oru::PageManager::GetInstance().PageCount(), 0u) << "back still works";
}

// ---- the memory button ----

class MemoryButtonTest : public AlbumTest {
  protected:
    // The button starts inactive so that a test can store a chip before it is ever shown. Its
    // kinds are looked up by name, so the base SetUp, which registers the components, has to run
    // first.
    void SetUp() override {
        AlbumTest::SetUp();
        const json view = {{"name", "MemoryButton"},
                           {"active", false},
                           {"rect", {{"size", {160, 160}}}},
                           {"components",
                            {{{"kind", "Image"}},
                             {{"kind", "Animator"}, {"controller", "Animators/MemoryButton"}},
                             {{"kind", "MemoryButton"}}}}};
        auto made = engine::Instantiate(view);
        ASSERT_TRUE(made);
        object = made.value();
        button = object->GetComponent<oru::MemoryButton>();
        ASSERT_NE(button, nullptr);
    }
    engine::GameObject* object = nullptr;
    oru::MemoryButton* button = nullptr;
};

TEST_F(MemoryButtonTest, AStoredChipAnimatesTheButtonOnceUntilItsAnimationEnds) {
    engine::LogCapture log;
    // Stored while the button is still hidden, as the memory guide does.
    ASSERT_TRUE(oru::MemoryModel::CollectChip(1, 0));
    EXPECT_TRUE(button->HadCollectedChip());
    EXPECT_FALSE(log.Contains("hadCollectedChip is doing!"));

    // The flag is still up from the first chip, so this second one is logged and does not start
    // another run.
    ASSERT_TRUE(oru::MemoryModel::CollectAChip());
    EXPECT_TRUE(button->HadCollectedChip());
    EXPECT_TRUE(log.Contains("MemoryButton#OnCollectedChip: hadCollectedChip is doing!"));

    EXPECT_FALSE(oru::MemoryModel::CollectChip(1, 0)) << "a stored piece is not stored again";
    // Showing the button lets the waiting animation play. Half a second in, its scale differs from
    // 1 and the flag is still set.
    object->SetActive(true);
    E().Advance(0.5);
    EXPECT_TRUE(button->HadCollectedChip()) << "the animation is still running";
    EXPECT_NE(object->transform.localScale.x, 1.0f);
    E().Advance(1.5);
    EXPECT_FALSE(button->HadCollectedChip()) << "the animation's end clears the flag";
    // The flag is cleared before the scale is checked, and this extra time lets the button come to
    // rest at its normal size.
    E().Advance(0.3);
    EXPECT_FLOAT_EQ(object->transform.localScale.x, 1.0f);

    // The next chip plays it again.
    ASSERT_TRUE(oru::MemoryModel::CollectAChip());
    EXPECT_TRUE(button->HadCollectedChip());
}

TEST_F(MemoryButtonTest, AGoneButtonNoLongerListens) {
    // Compared relative to this count, because other objects may be listening as well.
    const size_t listening = oru::MemoryModel::ChipStoredListenerCount();
    ASSERT_GE(listening, 1u);
    engine::GameObject::Destroy(object);
    E().RunFrame();
    EXPECT_EQ(oru::MemoryModel::ChipStoredListenerCount(), listening - 1);
    // Storing a chip calls the listeners, so this also exercises the model after the button has
    // gone.
    EXPECT_TRUE(oru::MemoryModel::CollectAChip());
}

}  // namespace
