#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/audio.h"
#include "engine/object.h"

namespace oru {

// The app's two sound channels on one persistent object: music (looping)
// and effects. Each channel plays one clip at a time; a new one replaces it.
class MAudioManager : public engine::Component {
  public:
    static constexpr const char* InstanceObjName = "MAudioManager";
    std::string_view Kind() const override { return "MAudioManager"; }

    static MAudioManager& GetInstance();

    void PlayBgm(const engine::AudioClipPtr& clip, float vol);
    void PlaySoundEffect(const engine::AudioClipPtr& clip, float vol);
    void PlaySoundEffect(const std::string& audioPath, float vol);
    void StopBgm();
    void StopSourceEffect();

    engine::AudioSource* Bgm() const { return _bgm.get(); }
    engine::AudioSource* SoundEffect() const { return _effect.get(); }

  private:
    void SetUp();
    engine::Ref<engine::AudioSource> _bgm;
    engine::Ref<engine::AudioSource> _effect;
};

// Answers whether it handles a click on these interface objects, and the
// sound to play (empty: the default click).
using OnFilterUiWidgetSound =
    std::function<std::pair<bool, std::string>(const std::vector<engine::GameObject*>& objects)>;

// Music choice and the interface's touch sounds, looked at every frame: a
// click for every button unless the current screen's filter picks another
// sound, a swish when a finger first slides on the main screen, and a sound
// for a tap on Oru once her model is registered.
class GlobalAudioController : public engine::Component {
  public:
    static constexpr const char* InstanceObjName = "GlobalAudioController";
    static constexpr const char* DefaultBgm = "Audio/Bgm/default_bgm";
    static constexpr const char* SecondBgm = "Audio/Bgm/second_bgm";
    static constexpr const char* DefaultClick = "Audio/SoundEffect/default_click_ui";
    static constexpr const char* SlideSound = "Audio/SoundEffect/slide";
    static constexpr const char* HumanClickSound = "Audio/SoundEffect/click_human";
    // The only scene on which a slide makes a sound.
    static constexpr const char* SlideSceneName = "MainScene";
    static constexpr float EffectVolume = 0.2f;
    static constexpr float BgmVolume = 0.2f;

    std::string_view Kind() const override { return "GlobalAudioController"; }

    static GlobalAudioController& GetInstance();

    const std::string& Bgm() const { return _bgm; }
    void SetBgm(const std::string& path);
    const std::string& UiClickEffect() const { return _uiSoundEffect; }
    void SetUiClickEffect(const std::string& path);

    // Oru's model object, or null. Only an object carrying a HumanController
    // is taken; null forgets the current one.
    engine::GameObject* HumanModel() const { return _humanObj.get(); }
    void SetHumanModel(engine::GameObject* model);
    // For Oru's controller to call when it is enabled and disabled. Works
    // before this controller exists: the model is taken when it is made.
    // Unregistering another object than the registered one does nothing.
    static void RegisterHumanModel(engine::GameObject* model);
    static void UnregisterHumanModel(engine::GameObject* model);

    // Plays the current track unless the music switch is off.
    void PlayBgm();
    void PlayDefaultBgm();
    void PlaSecondPageBgm();
    void StopBgm();

    // The settings page's switches. Turning the music on plays the current
    // track and off stops it; setting the state it already has does nothing,
    // so a playing track is not restarted.
    void SetBgmOpen(bool isOpen);
    static bool IsBgmOpen();
    // Stored only: the main scene reads it when it sets up Oru's voice.
    void SetVoiceOpen(bool isOpen);
    static bool IsVoiceOpen();

    void SetUiClickSoundFilter(OnFilterUiWidgetSound filter) { _clickUiFilter = std::move(filter); }

    static engine::AudioClipPtr GetAudioClip(const std::string& path);

    void Update() override;

  private:
    void PlayClickSound(engine::Vec2 position);
    void PlayHumanClickSound(engine::Vec2 position);
    // The objects under a point of the front-most root canvas that has any.
    static std::optional<std::vector<engine::GameObject*>> HitUiComponents(engine::Vec2 position);

    std::string _bgm;
    engine::AudioClipPtr _bgmAudioClip;
    std::string _uiSoundEffect;
    engine::AudioClipPtr _uiSoundAudioClip;
    const engine::AudioClipPtr& UiClickClip();
    OnFilterUiWidgetSound _clickUiFilter;
    engine::Ref<engine::GameObject> _humanObj;
    bool _hasHumanObj = false;  // tells a destroyed model from none
    engine::Vec2 _downPosition;
    bool isFirstMove = true;
};

}  // namespace oru
