#include "models/audio_manager.h"

#include "engine/engine.h"
#include "engine/ui.h"
#include "storage/prefs.h"

namespace oru {

namespace {
engine::Ref<MAudioManager>& AudioRef() {
    static engine::Ref<MAudioManager> instance;
    return instance;
}
engine::Ref<GlobalAudioController>& ControllerRef() {
    static engine::Ref<GlobalAudioController> instance;
    return instance;
}

engine::AudioSource* MakeChannel(engine::GameObject& parent, const char* name, bool loop) {
    engine::GameObject* object = engine::GameObject::Create(name, &parent);
    auto* source = object->AddComponent<engine::AudioSource>();
    source->SetLoop(loop);
    source->SetVolume(0.5f);
    return source;
}
}  // namespace

MAudioManager& MAudioManager::GetInstance() {
    auto& ref = AudioRef();
    if (!ref) {
        engine::GameObject* object = engine::GameObject::Create(InstanceObjName);
        engine::GameObject::DontDestroyOnLoad(object);
        auto* manager = object->AddComponent<MAudioManager>();
        manager->SetUp();
        ref = manager;
    }
    return *ref;
}

void MAudioManager::SetUp() {
    _bgm = MakeChannel(gameObject(), "BgmObject", true);
    _effect = MakeChannel(gameObject(), "SoundEffectObject", false);
}

void MAudioManager::PlayBgm(const engine::AudioClipPtr& clip, float vol) {
    if (!clip || !_bgm) {
        return;
    }
    _bgm->SetClip(clip);
    _bgm->SetVolume(vol);
    _bgm->Play();
}

void MAudioManager::PlaySoundEffect(const engine::AudioClipPtr& clip, float vol) {
    if (!clip || !_effect) {
        return;
    }
    _effect->SetClip(clip);
    _effect->SetVolume(vol);
    _effect->Play();
}

void MAudioManager::PlaySoundEffect(const std::string& audioPath, float vol) {
    if (audioPath.empty()) {
        return;
    }
    PlaySoundEffect(GlobalAudioController::GetAudioClip(audioPath), vol);
}

void MAudioManager::StopBgm() {
    if (_bgm) {
        _bgm->Stop();
        _bgm->SetClip(nullptr);
    }
}

void MAudioManager::StopSourceEffect() {
    if (_effect) {
        _effect->Stop();
        _effect->SetClip(nullptr);
    }
}

GlobalAudioController& GlobalAudioController::GetInstance() {
    auto& ref = ControllerRef();
    if (!ref) {
        engine::GameObject* object = engine::GameObject::Create("GlobalAudioController");
        engine::GameObject::DontDestroyOnLoad(object);
        auto* controller = object->AddComponent<GlobalAudioController>();
        controller->SetBgm(DefaultBgm);
        controller->SetUiClickEffect(DefaultClick);
        ref = controller;
    }
    return *ref;
}

engine::AudioClipPtr GlobalAudioController::GetAudioClip(const std::string& path) {
    return path.empty() ? nullptr : engine::AudioClips::Load(path);
}

void GlobalAudioController::SetBgm(const std::string& path) {
    if (path != _bgm) {
        _bgm = path;
        _bgmAudioClip = GetAudioClip(path);
    }
}

void GlobalAudioController::SetUiClickEffect(const std::string& path) {
    if (path != _uiSoundEffect) {
        _uiSoundEffect = path;
        _uiSoundAudioClip = GetAudioClip(path);
    }
}

void GlobalAudioController::PlayBgm() {
    if (_bgmAudioClip && PrefsUtils::IsBGMOpen()) {
        MAudioManager::GetInstance().PlayBgm(_bgmAudioClip, EffectVolume);
    }
}

void GlobalAudioController::PlayDefaultBgm() {
    SetBgm(DefaultBgm);
    PlayBgm();
}

void GlobalAudioController::PlaSecondPageBgm() {
    SetBgm(SecondBgm);
    PlayBgm();
}

void GlobalAudioController::StopBgm() {
    MAudioManager::GetInstance().StopBgm();
}

void GlobalAudioController::OnEnable() {
    _listener = engine::Engine::Get().Pointer().AddListener(
        [this](const engine::PointerEvent& e) { OnPointer(e); });
}

void GlobalAudioController::OnDisable() {
    engine::Engine::Get().Pointer().RemoveListener(_listener);
}

void GlobalAudioController::OnPointer(const engine::PointerEvent& event) {
    // The slide sound and the tap on Oru arrive with the characters' touch handling.
    if (event.action != engine::PointerAction::Down) {
        return;
    }
    std::vector<engine::GameObject*> objects;
    for (engine::Component* hit : engine::Engine::Get().Pointer().HitTestAll(event.x, event.y)) {
        objects.push_back(hit->owner());
    }
    if (objects.empty()) {
        return;
    }
    if (_clickUiFilter) {
        auto [handled, sound] = _clickUiFilter(objects);
        if (handled) {
            if (sound.empty()) {
                MAudioManager::GetInstance().PlaySoundEffect(_uiSoundAudioClip, EffectVolume);
            } else {
                MAudioManager::GetInstance().PlaySoundEffect(sound, EffectVolume);
            }
            return;
        }
    }
    for (engine::GameObject* o : objects) {
        // A tap on anything inside a button counts as a tap on the button.
        if (o->GetComponentInParent<engine::Button>()) {
            MAudioManager::GetInstance().PlaySoundEffect(_uiSoundAudioClip, EffectVolume);
            return;
        }
    }
}

}  // namespace oru
