/*
 * Plays the app's music and sounds through two objects that are made on first use and survive
 * scene changes. MAudioManager owns one channel for music and one for effects;
 * GlobalAudioController chooses the clips, follows the stored music setting and, in Update, turns
 * presses and drags into sounds. A press is tried on the interface first, where a filter or a
 * button decides, and on Oru's model when no canvas is hit. A model may register before the
 * controller exists and is then kept until it is made.
 */
#include "models/audio_manager.h"

#include <algorithm>

#include "engine/engine.h"
#include "engine/ui.h"
#include "models/model_touch.h"
#include "models/raycast_check_utils.h"
#include "platform/klog.h"
#include "storage/prefs.h"

namespace oru {

namespace {

constexpr KLog::Tag kTag{"GlobalAudioController"};

engine::Ref<MAudioManager>& AudioRef() {
    static engine::Ref<MAudioManager> instance;
    return instance;
}
engine::Ref<GlobalAudioController>& ControllerRef() {
    static engine::Ref<GlobalAudioController> instance;
    return instance;
}
// Oru's model when she registers before the controller is made.
engine::Ref<engine::GameObject>& PendingHumanRef() {
    static engine::Ref<engine::GameObject> pending;
    return pending;
}

engine::AudioSource* MakeChannel(engine::GameObject& parent, const char* name, bool loop) {
    engine::GameObject* object = engine::GameObject::Create(name, &parent);
    auto* source = object->AddComponent<engine::AudioSource>();
    // A channel starts silent and sounds only after an explicit Play.
    source->playOnAwake = false;
    source->SetLoop(loop);
    source->SetVolume(0.5f);
    return source;
}

struct RootCanvas {
    engine::GameObject* object;
    int depth;
    size_t order;  // position in the tree walk, which is the drawing order within a depth
};

// A canvas inside another one belongs to the outer one's interface.
void CollectRootCanvases(engine::GameObject& object, std::vector<RootCanvas>& out) {
    // An inactive object ends the walk for its whole subtree, so canvases below it are not
    // candidates for a press.
    if (!object.ActiveInHierarchy() || object.IsDestroyed()) {
        return;
    }
    // A disabled canvas does not stop the walk, so enabled canvases below it are still collected
    // as roots.
    if (auto* canvas = object.GetComponent<engine::Canvas>(); canvas && canvas->Enabled()) {
        out.push_back({&object, canvas->depth, out.size()});
        return;
    }
    for (size_t i = 0; i < object.ChildCount(); ++i) {
        CollectRootCanvases(*object.Child(i), out);
    }
}

}  // namespace

MAudioManager& MAudioManager::GetInstance() {
    auto& ref = AudioRef();
    if (!ref) {
        engine::GameObject* object = engine::GameObject::Create(InstanceObjName);
        engine::GameObject::DontDestroyOnLoad(object);
        auto* manager = object->AddComponent<MAudioManager>();
        // The channels are made before the reference is set, so a caller of GetInstance gets a
        // manager that is ready to play.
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
    // A null clip, as from a failed load, leaves the music that is playing untouched.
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
    // There is one effect channel, so a new sound takes the place of one that is still playing.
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
        // Clearing the clip as well keeps a stopped channel from holding on to it.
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
        engine::GameObject* object = engine::GameObject::Create(InstanceObjName);
        engine::GameObject::DontDestroyOnLoad(object);
        auto* controller = object->AddComponent<GlobalAudioController>();
        controller->SetBgm(DefaultBgm);
        controller->SetUiClickEffect(DefaultClick);
        ref = controller;
        // The reference is already set at this point. The waiting model passes through
        // SetHumanModel, which checks it again, and the slot is then emptied so that it is not
        // used twice.
        if (auto* pending = PendingHumanRef().get()) {
            controller->SetHumanModel(pending);
        }
        PendingHumanRef() = nullptr;
    }
    return *ref;
}

engine::AudioClipPtr GlobalAudioController::GetAudioClip(const std::string& path) {
    return path.empty() ? nullptr : engine::AudioClips::Load(path);
}

// The clips are decoded on the workers from the moment they are chosen and
// taken when they first play: the controller is made as the first scene
// starts, where a decode would hold up the launch.
void GlobalAudioController::SetBgm(const std::string& path) {
    // Choosing the same path again keeps the clip that is already loaded. This only selects the
    // music: what is playing goes on until PlayBgm is called.
    if (path != _bgm) {
        _bgm = path;
        // PlayBgm loads only when this is null, so a clip left here would go on playing under the
        // new path.
        _bgmAudioClip = nullptr;
        if (!path.empty()) {
            engine::AudioClips::Preload({path});
        }
    }
}

void GlobalAudioController::SetUiClickEffect(const std::string& path) {
    if (path != _uiSoundEffect) {
        _uiSoundEffect = path;
        _uiSoundAudioClip = nullptr;
        if (!path.empty()) {
            engine::AudioClips::Preload({path});
        }
    }
}

const engine::AudioClipPtr& GlobalAudioController::UiClickClip() {
    // The clip is taken at the first click and kept. After a failed load it stays null, so the
    // next click tries again.
    if (!_uiSoundAudioClip) {
        _uiSoundAudioClip = GetAudioClip(_uiSoundEffect);
    }
    return _uiSoundAudioClip;
}

void GlobalAudioController::SetHumanModel(engine::GameObject* model) {
    if (model == nullptr) {
        _humanObj = nullptr;
        // The flag is kept apart from the reference so that PlayHumanClickSound can tell "no model
        // was set" from "the model that was set has been destroyed".
        _hasHumanObj = false;
        return;
    }
    // A model that is refused here leaves the earlier one in place.
    if (model->GetComponent<HumanController>() == nullptr) {
        KLog::Warning(kTag, "{0} has no HumanController; not taken as Oru's model", model->Path());
        return;
    }
    _humanObj = model;
    _hasHumanObj = true;
}

void GlobalAudioController::RegisterHumanModel(engine::GameObject* model) {
    // The reference is read directly because GetInstance would create the controller; a model that
    // comes early waits in the pending slot instead, where a later one replaces it.
    if (auto* controller = ControllerRef().get()) {
        controller->SetHumanModel(model);
    } else if (model != nullptr && model->GetComponent<HumanController>() != nullptr) {
        PendingHumanRef() = model;
    }
}

void GlobalAudioController::UnregisterHumanModel(engine::GameObject* model) {
    if (model == nullptr) {
        return;
    }
    // Only the current model is cleared. When a new screen's model registers before the old one
    // unregisters, the new one stays.
    if (auto* controller = ControllerRef().get(); controller && controller->HumanModel() == model) {
        controller->SetHumanModel(nullptr);
    }
    if (PendingHumanRef().get() == model) {
        PendingHumanRef() = nullptr;
    }
}

void GlobalAudioController::PlayBgm() {
    if (!_bgmAudioClip) {
        _bgmAudioClip = GetAudioClip(_bgm);
    }
    // The setting is read at each call, after the clip is loaded, so with music off the clip is
    // ready but nothing plays.
    if (_bgmAudioClip && PrefsUtils::IsBGMOpen()) {
        MAudioManager::GetInstance().PlayBgm(_bgmAudioClip, BgmVolume);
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

void GlobalAudioController::SetBgmOpen(bool isOpen) {
    // Without this check, switching on music that is already on would call Play again.
    if (isOpen == PrefsUtils::IsBGMOpen()) {
        return;
    }
    // The setting has to be stored first: PlayBgm reads it and would stay silent while it still
    // says off.
    PrefsUtils::SetBGMOpen(isOpen);
    if (isOpen) {
        PlayBgm();
    } else {
        StopBgm();
    }
}

bool GlobalAudioController::IsBgmOpen() {
    return PrefsUtils::IsBGMOpen();
}

void GlobalAudioController::SetVoiceOpen(bool isOpen) {
    PrefsUtils::SetOruVoice(isOpen);
}

bool GlobalAudioController::IsVoiceOpen() {
    return PrefsUtils::IsOruVoiceOpen();
}

void GlobalAudioController::Update() {
    auto& engine = engine::Engine::Get();
    const engine::Input& pointer = engine.Pointer();
    const bool pressed = pointer.GetPointerDown();
    if (pressed) {
        // Every press counts, so a drag that goes on after a change to the
        // main scene measures from where it really began.
        _downPosition = pointer.PressPosition();
        isFirstMove = true;
    }
    // The flag is armed by a press and cleared by the first move that counts, so one drag gives
    // one slide sound however long it lasts.
    if (isFirstMove && pointer.IsPressed() && engine.Scenes().ActiveSceneName() == SlideSceneName &&
        ModelTouchHelper<engine::RigHit>::IsMoveEvent(_downPosition, pointer.PointerPosition())) {
        isFirstMove = false;
        MAudioManager::GetInstance().PlaySoundEffect(SlideSound, EffectVolume);
        // When press and move fall in the same frame, the slide sound takes the place of the click
        // sound.
        return;
    }
    if (pressed) {
        // The click sounds as the pointer goes down, not when it is released.
        PlayClickSound(pointer.PressPosition());
    }
}

std::optional<std::vector<engine::GameObject*>> GlobalAudioController::HitUiComponents(
    engine::Vec2 position) {
    std::vector<RootCanvas> canvases;
    // The canvases of all live scenes go into one list, so their depths are compared across scenes
    // and the order count runs on from one scene to the next.
    for (engine::Scene* scene : engine::LiveScenes()) {
        for (size_t i = 0; i < scene->RootCount(); ++i) {
            CollectRootCanvases(*scene->Root(i), canvases);
        }
    }
    // Front first: deeper canvases draw on top, and within a depth the
    // later one does.
    std::sort(canvases.begin(), canvases.end(), [](const RootCanvas& a, const RootCanvas& b) {
        // Canvases with depths 0, 5 and 5, found in that order, are tried third, second, first.
        return a.depth != b.depth ? a.depth > b.depth : a.order > b.order;
    });
    for (const RootCanvas& canvas : canvases) {
        if (auto hits = RayCastCheckUtils::GetHitUiComponents(canvas.object, position)) {
            // The first canvas that is hit ends the search, so one behind it gets no say in the
            // sound.
            return hits;
        }
    }
    return std::nullopt;
}

void GlobalAudioController::PlayClickSound(engine::Vec2 position) {
    auto objects = HitUiComponents(position);
    // No value means that no canvas was hit; only then is the press tried on Oru's model.
    if (!objects) {
        PlayHumanClickSound(position);
        return;
    }
    auto& audio = MAudioManager::GetInstance();
    if (_clickUiFilter) {
        // A copy: the filter may install the next screen's filter while it runs.
        OnFilterUiWidgetSound filter = _clickUiFilter;
        auto [handled, sound] = filter(*objects);
        // A handled press with an empty sound gets the standard click, and one with a path gets
        // that sound. An unhandled press goes on to the button check below.
        if (handled) {
            if (sound.empty()) {
                audio.PlaySoundEffect(UiClickClip(), EffectVolume);
            } else {
                audio.PlaySoundEffect(sound, EffectVolume);
            }
            return;
        }
    }
    // A press on interface that is not part of a button stays silent, and it does not reach the
    // model behind.
    for (const engine::GameObject* object : *objects) {
        // A tap on anything inside a button counts as a tap on the button.
        if (object->GetComponentInParent<engine::Button>() != nullptr) {
            audio.PlaySoundEffect(UiClickClip(), EffectVolume);
            return;
        }
    }
}

void GlobalAudioController::PlayHumanClickSound(engine::Vec2 position) {
    if (!_hasHumanObj) {
        return;
    }
    engine::GameObject* human = _humanObj.get();
    const HumanController* controller = human != nullptr && !human->IsDestroyed()
                                            ? human->GetComponent<HumanController>()
                                            : nullptr;
    if (controller == nullptr) {
        KLog::Warning(kTag, "Oru's model has been destroyed; forgetting it");
        // Forgetting the model clears the flag too, so the warning is logged once and not at each
        // later press.
        SetHumanModel(nullptr);
        return;
    }
    if (controller->IsPositionOnModel(position)) {
        MAudioManager::GetInstance().PlaySoundEffect(HumanClickSound, EffectVolume);
    }
}

}  // namespace oru
