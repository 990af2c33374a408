/*
 * Runs the settings page: it wires the buttons that lead to other pages and keeps two switches in
 * step with the stored choices. OnCreate finds the toggles, fills them from PrefsUtils and then
 * listens; a change comes back through OnVoiceChanged or OnMusicChanged, which repaint the switch
 * and pass the new value on. Music started in OnCreate is stopped in OnPageDestroy.
 * RegisterToolboxComponents makes the page and its sibling toolbox components known to the
 * factory.
 */
#include "toolbox/settings_script.h"

#include "engine/templates.h"
#include "engine/ui.h"
#include "models/audio_manager.h"
#include "platform/deployment.h"
#include "storage/prefs.h"
#include "toolbox/about_script.h"
#include "toolbox/edit_information_script.h"
#include "toolbox/toolbox_scene.h"

namespace oru {

namespace {

engine::Toggle* ToggleAt(engine::GameObject& root, const char* path) {
    engine::GameObject* object = root.Find(path);
    return object ? object->GetComponent<engine::Toggle>() : nullptr;
}

}  // namespace

void SettingsScript::OnCreate() {
    GlobalAudioController::GetInstance().PlaSecondPageBgm();
    engine::GameObject& root = gameObject();
    // The handlers test this Ref before use, so a tap or change that arrives after the page is
    // gone does nothing.
    engine::Ref<SettingsScript> self(this);
    engine::OnTap(root.Find("Panel/BackButton"), [self] {
        if (self) {
            self->finish();
        }
    });
    engine::OnTap(root.Find("Panel/PersonalInfoButton"), [] {
        PageManager::GetInstance().OpenPage("PersonalInfo", PageParams{{"is_from_settings", true}});
    });
    engine::OnTap(root.Find("Panel/AboutButton"),
                  [] { PageManager::GetInstance().OpenPage("UiAbout"); });
    engine::OnTap(root.Find("Panel/QuestionButton"), [] {
        PageManager::GetInstance().OpenPage("UiFullScreenWebview",
                                            PageParams{{"url", QuestionsUrl()}});
    });

    _voiceToggle = ToggleAt(root, "Panel/VoiceRow/Switch");
    _musicToggle = ToggleAt(root, "Panel/MusicRow/Switch");
    // Both switches must be found before either is filled or listened to; with one missing,
    // neither takes changes.
    if (_voiceToggle && _musicToggle) {
        // Set before listening: the stored state is shown, not stored again.
        _voiceToggle->SetIsOn(PrefsUtils::IsOruVoiceOpen(), false);
        _musicToggle->SetIsOn(PrefsUtils::IsBGMOpen(), false);
        _voiceToggle->AddListener([self](bool isOn) {
            if (self) {
                self->OnVoiceChanged(isOn);
            }
        });
        _musicToggle->AddListener([self](bool isOn) {
            if (self) {
                self->OnMusicChanged(isOn);
            }
        });
    }
    ShowSwitch(_voiceToggle.get());
    ShowSwitch(_musicToggle.get());
}

std::string SettingsScript::QuestionsUrl() {
    // QUESTIONS_PATH brings its own leading slash, so the host is joined to it as is.
    return Deployment::Get().caller_show_host + QUESTIONS_PATH;
}

void SettingsScript::OnPageDestroy() {
    GlobalAudioController::GetInstance().StopBgm();
    BasePageScript::OnPageDestroy();
}

void SettingsScript::OnVoiceChanged(bool isOn) {
    // ShowSwitch reads the toggle and not isOn, so the toggle must already hold its new value when
    // listeners run.
    ShowSwitch(_voiceToggle.get());
    PrefsUtils::SetOruVoice(isOn);
}

void SettingsScript::OnMusicChanged(bool isOn) {
    ShowSwitch(_musicToggle.get());
    // Plays the inner pages' music again when switched on, or stops it.
    GlobalAudioController::GetInstance().SetBgmOpen(isOn);
}

void SettingsScript::ShowSwitch(engine::Toggle* toggle) {
    if (toggle == nullptr) {
        return;
    }
    if (auto* image = toggle->gameObject().GetComponent<engine::Image>()) {
        // A switch that is on gives Drawable/Common/toggle_on, one that is off
        // Drawable/Common/toggle_off.
        image->sprite = std::string(SWITCH_PREFIX) + (toggle->IsOn() ? SWITCH_ON : SWITCH_OFF);
    }
}

void RegisterToolboxComponents() {
    engine::ComponentFactory::Register<SettingsScript>("SettingsScript");
    RegisterEditInformationComponents();
    RegisterAboutComponents();
    RegisterToolboxSceneComponents();
}

}  // namespace oru
