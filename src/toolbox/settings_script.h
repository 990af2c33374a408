#pragma once

#include <string>

#include "app/core/page.h"
#include "engine/widgets.h"

namespace oru {

// The settings page: the heroine's voice and the music switches, and the
// way to the profile, about and frequent-questions pages. The music of the inner pages plays
// while it is open.
class SettingsScript : public BasePageScript {
  public:
    static constexpr const char* PAGE_NAME = "Settings";
    static constexpr const char* SWITCH_PREFIX = "Drawable/Common/";
    static constexpr const char* SWITCH_ON = "toggle_on";
    static constexpr const char* SWITCH_OFF = "toggle_off";
    static constexpr const char* QUESTIONS_PATH = "/h5/oru_preview/v1/question.html";

    // The frequent questions, on the caller-show pages' host.
    static std::string QuestionsUrl();

    std::string_view Kind() const override { return "SettingsScript"; }
    void OnCreate() override;
    void OnPageDestroy() override;

    engine::Toggle* VoiceToggle() const { return _voiceToggle.get(); }
    engine::Toggle* MusicToggle() const { return _musicToggle.get(); }

  private:
    void OnVoiceChanged(bool isOn);
    void OnMusicChanged(bool isOn);
    static void ShowSwitch(engine::Toggle* toggle);

    engine::Ref<engine::Toggle> _voiceToggle;
    engine::Ref<engine::Toggle> _musicToggle;
};

void RegisterToolboxComponents();

}  // namespace oru
