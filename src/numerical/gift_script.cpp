/*
 * Plays the gift's unwrapping when the memory gauge fills and tells listeners when it has ended.
 * Start subscribes PlayAnim to the memory-full event; PlayAnim sets _playing and starts a step
 * that looks at the animator each frame and ends in OnAnimFinish. Whichever way the end is
 * reached, _playing lets the finish event out once per play. The frozen-time subscription is kept
 * as an undo function, which OnDestroy runs.
 */
#include "numerical/gift_script.h"

#include "engine/engine.h"
#include "engine/templates.h"
#include "numerical/frozen_manager.h"
#include "numerical/gift_panel_controller.h"
#include "numerical/numerical_manager.h"
#include "numerical/progress_bar_controller.h"
#include "platform/klog.h"
#include "storage/prefs.h"

namespace oru {

namespace {

constexpr KLog::Tag kTag{"Gift"};

// The slot is built on first use with the FrozenManager default, and the returned reference is
// what lets SetFrozenSubscriber replace it.
GiftFrozenSubscriber& FrozenSubscriber() {
    static GiftFrozenSubscriber subscriber = GiftScript::FrozenManagerSubscriber();
    return subscriber;
}

}  // namespace

// Affects gifts whose Start runs afterwards; a gift already started keeps the undo it was given.
void GiftScript::SetFrozenSubscriber(GiftFrozenSubscriber subscriber) {
    FrozenSubscriber() = std::move(subscriber);
}

GiftFrozenSubscriber GiftScript::FrozenManagerSubscriber() {
    return [](GiftScript& gift) -> std::function<void()> {
        FrozenManager& frozen = FrozenManager::GetInstance();
        frozen.RegisterFrozenStart(oru::OnFrozenStart(&gift, &GiftScript::OnFrozenStart));
        frozen.RegisterFrozenFinish(oru::OnFrozenFinish(&gift, &GiftScript::OnFrozenFinish));
        // The manager may be gone first (an engine reset); then there is nothing to undo.
        engine::Ref<FrozenManager> manager(&frozen);
        GiftScript* target = &gift;
        // The undo holds the gift as a plain pointer and rebuilds the same object-and-method pairs
        // to unregister them, so it has to run while the gift still exists.
        return [manager, target] {
            if (auto* m = manager.get()) {
                m->UnRegisterFrozenStart(oru::OnFrozenStart(target, &GiftScript::OnFrozenStart));
                m->UnRegisterFrozenFinish(oru::OnFrozenFinish(target, &GiftScript::OnFrozenFinish));
            }
        };
    };
}

void GiftScript::Configure(const nlohmann::json& properties) {
    // A value of another JSON type is ignored; _controller then stays null and Awake leaves the
    // animator's own state machine in place.
    if (auto it = properties.find("controller");
        it != properties.end() && (it->is_object() || it->is_string())) {
        _controller = *it;
    }
}

void GiftScript::Awake() {
    _anim = gameObject().GetComponentInChildren<engine::Animator>(true);
    if (!_anim || _controller.is_null()) {
        return;
    }
    if (_controller.is_string()) {
        _anim->SetController(_controller.get<std::string>());
        return;
    }
    auto controller = engine::AnimatorController::FromJson(_controller, gameObject().Name());
    if (!controller) {
        KLog::Error(kTag, "the gift's state machine is unreadable: {0}",
                    controller.error().message);
        return;
    }
    _anim->SetController(controller.value());
}

void GiftScript::Start() {
    NumericalManager::GetInstance().RegisterMemoryFullSubscriber(
        OnMemoryFull(this, &GiftScript::PlayAnim));
    _subscribed = true;
    // With a null subscriber no undo is stored, and OnDestroy skips that part.
    if (FrozenSubscriber()) {
        _frozenUnsubscribe = FrozenSubscriber()(*this);
    }
    // Hiding comes after subscribing, so a gift that starts frozen can still be told of the finish
    // that shows it again.
    if (PrefsUtils::IsFrozen()) {
        gameObject().SetActive(false);
    }
}

void GiftScript::OnDestroy() {
    // A gift destroyed before its Start never subscribed and has nothing to take back.
    if (_subscribed) {
        NumericalManager::GetInstance().UnregisterMemoryFullSubscriber(
            OnMemoryFull(this, &GiftScript::PlayAnim));
        _subscribed = false;
    }
    // Moving from a std::function leaves its content unspecified, so the member is cleared by hand
    // before the undo runs.
    if (auto unsubscribe = std::move(_frozenUnsubscribe)) {
        _frozenUnsubscribe = nullptr;
        unsubscribe();
    }
}

int GiftScript::AnimationLayer() const {
    auto* anim = _anim.get();
    if (!anim || !anim->Controller()) {
        return -1;
    }
    // The first layer holding the state wins: if layer 0 lacks it and layer 1 has it, the result
    // is 1.
    const auto& layers = anim->Controller()->Layers();
    for (size_t i = 0; i < layers.size(); ++i) {
        if (layers[i].FindState(GIFT_ANIMATION) >= 0) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

void GiftScript::PlayAnim(int memoryLevel, int memoryValue) {
    KLog::Info(kTag, "memory full: fill {0}, memory {1}", memoryLevel, memoryValue);
    PrefsUtils::SetShowingUpgradeDialog(true);
    const int layer = AnimationLayer();
    if (layer < 0 || !gameObject().ActiveInHierarchy()) {
        // Nothing to watch: without the end the upgrade dialog would never
        // open and the main screen would stay shut, so the end comes at once.
        KLog::Warning(kTag, "no gift animation to play");
        // OnAnimFinish raises nothing unless _playing is set, so it is set even though no
        // animation runs.
        _playing = true;
        OnAnimFinish();
        return;
    }
    _anim->Play(GIFT_ANIMATION, layer, 0);
    _playing = true;
    // A second fill during the animation restarts it from the beginning but keeps the one watch,
    // so both fills share a single finish event.
    if (!engine::Engine::Get().Steps().IsRunning(_watch)) {
        _watch = engine::StartStep(this, WatchAnimation());
    }
}

engine::Task GiftScript::WatchAnimation() {
    while (true) {
        co_await engine::NextFrame();
        auto* anim = _anim.get();
        const int layer = AnimationLayer();
        if (!anim || layer < 0) {
            _watch = {};
            OnAnimFinish();
            co_return;
        }
        const auto info = anim->GetCurrentAnimatorStateInfo(layer);
        // The name check keeps another state's time from ending the watch. One full pass counts as
        // 1, so 0.98 waits for another frame and 1.02 ends it.
        if (info.IsName(GIFT_ANIMATION) && info.normalizedTime > 1) {
            // Clearing the handle first keeps OnAnimFinish from stopping the very step that is
            // calling it.
            _watch = {};
            OnAnimFinish();
            co_return;
        }
    }
}

void GiftScript::OnAnimFinish() {
    if (_watch) {
        engine::Engine::Get().Steps().Stop(_watch);
        _watch = {};
    }
    if (!_playing) {
        return;
    }
    // Cleared before the event goes out, so a listener that starts a new play does not have its
    // flag wiped afterwards.
    _playing = false;
    KLog::Info(kTag, "gift animation finished");
    OnGiftAnimFinish.Invoke();
}

void GiftScript::OnFrozenStart() {
    gameObject().SetActive(false);
}

void GiftScript::OnFrozenFinish() {
    // A first fill ends without frozen time, so the gift may still stand
    // open; the next cycle starts from the wrapped gift. Showing the object
    // afresh sends its animator back to the wrapped state.
    if (!_playing && gameObject().ActiveSelf()) {
        // Skipped during a play, so switching the object off and on does not interrupt a running
        // unwrapping.
        gameObject().SetActive(false);
    }
    gameObject().SetActive(true);
}

void RegisterGiftComponents() {
    engine::ComponentFactory::Register<ProgressBarController>("ProgressBarController");
    engine::ComponentFactory::Register<GiftScript>("GiftScript");
    engine::ComponentFactory::Register<GiftPanelController>("GiftPanelController");
    engine::ComponentFactory::Register<GiftItemController>("GiftItemController");
}

}  // namespace oru
