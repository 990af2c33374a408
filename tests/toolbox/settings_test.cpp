/*
 * Drives the settings page through its two switches and compares three things: the stored
 * preference, the switch picture and whether the background music plays. Each test stores a
 * preference before it opens the page, and Open() runs one frame so that the page has started. The
 * switches are flipped through SetIsOn, without simulated taps. Audio device, settings store and
 * page manager are reset around each test, because they are process-wide and would carry one
 * test's choices into the next.
 */
#include <gtest/gtest.h>

#include "app/core/page.h"
#include "engine/audio.h"
#include "engine/settings_store.h"
#include "engine_fixture.h"
#include "models/audio_manager.h"
#include "storage/prefs.h"
#include "toolbox/settings_script.h"

namespace oru {
namespace {

// The settings page over the packaged UI table, sounds on the silent driver.
class SettingsTest : public EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        engine::AudioDevice::ResetForTests();
        engine::SettingsStore::ResetForTests();
        engine::Resources::Configure(ORU_ASSETS_DIR, testing::TempDir());
        ASSERT_TRUE(engine::AudioDevice::Instance().Open(engine::AudioMode::Silent));
        RegisterPageComponents();
        RegisterToolboxComponents();
        PageManager::ResetForTests();
        PageManager::GetInstance();
    }
    // Pages go first, while the engine they live in still exists. Audio and settings are reset
    // only after the engine is down.
    void TearDown() override {
        PageManager::ResetForTests();
        EngineTest::TearDown();
        engine::AudioDevice::ResetForTests();
        engine::SettingsStore::ResetForTests();
    }
    // Gives null when no page opened or it has another type, so callers assert before they use it.
    SettingsScript* Open() {
        auto* page = PageManager::GetInstance().OpenPage(SettingsScript::PAGE_NAME);
        E().RunFrame();
        return dynamic_cast<SettingsScript*>(page);
    }
    static engine::AudioSource& Music() { return *MAudioManager::GetInstance().Bgm(); }
    static std::string SwitchPicture(engine::Toggle* toggle) {
        return toggle->gameObject().GetComponent<engine::Image>()->sprite;
    }
};

TEST_F(SettingsTest, TheSwitchesShowAndStoreTheVoiceAndTheMusic) {
    PrefsUtils::SetOruVoice(false);
    SettingsScript* page = Open();
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(page->VoiceToggle() && page->MusicToggle());
    EXPECT_FALSE(page->VoiceToggle()->IsOn());
    EXPECT_TRUE(page->MusicToggle()->IsOn());
    EXPECT_EQ(SwitchPicture(page->VoiceToggle()), "Drawable/Common/toggle_off");
    EXPECT_EQ(SwitchPicture(page->MusicToggle()), "Drawable/Common/toggle_on");
    ASSERT_TRUE(Music().isPlaying()) << "the inner pages' music plays while it is open";
    EXPECT_EQ(Music().Clip()->Name(), GlobalAudioController::SecondBgm);

    // No frame runs between the flip and the checks: SetIsOn itself has to store the choice and
    // swap the picture.
    page->VoiceToggle()->SetIsOn(true);
    EXPECT_TRUE(PrefsUtils::IsOruVoiceOpen());
    EXPECT_EQ(SwitchPicture(page->VoiceToggle()), "Drawable/Common/toggle_on");

    page->MusicToggle()->SetIsOn(false);
    EXPECT_FALSE(PrefsUtils::IsBGMOpen());
    EXPECT_FALSE(Music().isPlaying());
    EXPECT_EQ(SwitchPicture(page->MusicToggle()), "Drawable/Common/toggle_off");
    // Back and forth ends with music only when the switch ends on.
    page->MusicToggle()->SetIsOn(true);
    page->MusicToggle()->SetIsOn(false);
    page->MusicToggle()->SetIsOn(true);
    EXPECT_TRUE(PrefsUtils::IsBGMOpen());
    EXPECT_TRUE(Music().isPlaying());

    page->finish();
    // Closing is judged one frame after finish(), for the music and the page count alike.
    E().RunFrame();
    EXPECT_FALSE(Music().isPlaying()) << "closing the page stops its music";
    EXPECT_EQ(PageManager::GetInstance().PageCount(), 0u);
}

TEST_F(SettingsTest, WithTheMusicSwitchedOffThePageStaysSilent) {
    PrefsUtils::SetBGMOpen(false);
    SettingsScript* page = Open();
    ASSERT_NE(page, nullptr);
    EXPECT_FALSE(page->MusicToggle()->IsOn());
    EXPECT_FALSE(Music().isPlaying());
    EXPECT_FALSE(PrefsUtils::IsBGMOpen()) << "showing the stored state stores nothing";
}

}  // namespace
}  // namespace oru
