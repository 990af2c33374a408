#pragma once

#include <functional>
#include <string>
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

// Music choice and the interface's touch sounds: a click for every button
// unless the current screen's filter picks another sound.
class GlobalAudioController : public engine::Component {
  public:
    static constexpr const char* DefaultBgm = "Audio/Bgm/default_bgm";
    static constexpr const char* SecondBgm = "Audio/Bgm/second_bgm";
    static constexpr const char* DefaultClick = "Audio/SoundEffect/default_click_ui";
    static constexpr float EffectVolume = 0.2f;

    std::string_view Kind() const override { return "GlobalAudioController"; }

    static GlobalAudioController& GetInstance();

    const std::string& Bgm() const { return _bgm; }
    void SetBgm(const std::string& path);
    const std::string& UiClickEffect() const { return _uiSoundEffect; }
    void SetUiClickEffect(const std::string& path);

    void PlayBgm();
    void PlayDefaultBgm();
    void PlaSecondPageBgm();
    void StopBgm();
    void SetUiClickSoundFilter(OnFilterUiWidgetSound filter) { _clickUiFilter = std::move(filter); }

    static engine::AudioClipPtr GetAudioClip(const std::string& path);

    void OnEnable() override;
    void OnDisable() override;

  private:
    void OnPointer(const engine::PointerEvent& event);

    std::string _bgm;
    engine::AudioClipPtr _bgmAudioClip;
    std::string _uiSoundEffect;
    engine::AudioClipPtr _uiSoundAudioClip;
    OnFilterUiWidgetSound _clickUiFilter;
    int _listener = 0;
};

}  // namespace oru
