#pragma once

#include <functional>
#include <memory>

#include <nlohmann/json.hpp>

#include "engine/animator.h"
#include "engine/coroutine.h"
#include "engine/object.h"
#include "engine/widgets.h"

namespace oru {

class GiftScript;

// Subscribes a gift to the start and the finish of the frozen time and
// returns what undoes that; each gift calls it when it starts and the undo
// when it is destroyed.
using GiftFrozenSubscriber = std::function<std::function<void()>(GiftScript&)>;

// The present on the main screen. When the memory gauge fills it plays its
// unwrapping animation and then raises OnGiftAnimFinish once, which lets the
// upgrade dialog open and the main screen take taps again. It is hidden
// while the chat is frozen.
//
// Template kind "GiftScript", on the object whose Animator (its own or a
// descendant's) plays the state "Gift_Animation". "controller" gives that
// animator its state machine, as a resource path or as the controller's
// JSON itself:
//   {"kind": "GiftScript", "controller": {"parameters": [], "clips": {...}, "layers": [...]}}
class GiftScript : public engine::Component {
  public:
    static constexpr const char* GIFT_ANIMATION = "Gift_Animation";

    std::string_view Kind() const override { return "GiftScript"; }
    void Configure(const nlohmann::json& properties) override;
    void Awake() override;
    void Start() override;
    void OnDestroy() override;

    // A memory-full subscriber: marks the upgrade dialog as on its way and
    // unwraps the gift.
    void PlayAnim(int memoryLevel, int memoryValue);
    // Ends the animation's watch and raises OnGiftAnimFinish.
    void OnAnimFinish();
    void OnFrozenStart();
    // Shows the gift again, wrapped up for the next cycle.
    void OnFrozenFinish();

    // True between PlayAnim and the end of the animation.
    bool IsPlaying() const { return _playing; }
    engine::Animator* Anim() const { return _anim.get(); }

    // By default gifts follow FrozenManager; null leaves them reading only
    // "is_frozen" when they start.
    static void SetFrozenSubscriber(GiftFrozenSubscriber subscriber);
    static GiftFrozenSubscriber FrozenManagerSubscriber();

    // Raised once per played animation, on the main thread.
    engine::ListenerList<> OnGiftAnimFinish;

  private:
    engine::Task WatchAnimation();
    // The layer that holds the gift's state, or -1.
    int AnimationLayer() const;

    engine::Ref<engine::Animator> _anim;
    nlohmann::json _controller;
    engine::RoutineHandle _watch;
    bool _playing = false;
    bool _subscribed = false;
    std::function<void()> _frozenUnsubscribe;
};

// Registers the kinds of the memory gauge, the gift and the reward panel.
void RegisterGiftComponents();

}  // namespace oru
