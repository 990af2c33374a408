#pragma once

#include <string_view>

#include "engine/animator.h"
#include "engine/object.h"

namespace oru {

// The main screen's way into the album. When a chip is stored, from the
// upgrade dialog or the memory guide, its animator's "hadCollectedChip"
// plays the button's call for attention; the animation's closing event
// "OnCollectedAnimationEnd" clears the flag again.
//
// It listens from the moment it is made, not only while shown: the guide
// stores its chip before it reveals the button, and the animator keeps the
// flag until the button shows and the animation can play.
class MemoryButton : public engine::Component {
  public:
    static constexpr const char* CollectedParam = "hadCollectedChip";
    static constexpr const char* AnimationEndEvent = "OnCollectedAnimationEnd";
    static constexpr const char* Tag = "MemoryButton";

    MemoryButton();
    ~MemoryButton() override;
    MemoryButton(const MemoryButton&) = delete;
    MemoryButton& operator=(const MemoryButton&) = delete;

    std::string_view Kind() const override { return "MemoryButton"; }
    void Awake() override;

    void OnCollectedChip();
    void OnCollectedAnimationEnd();
    // Whether the animation is asked for (the animator's flag).
    bool HadCollectedChip() const;

  private:
    engine::Animator* BoundAnimator();

    int _chipListener = 0;
    engine::Ref<engine::Animator> _animator;
    int _eventListener = 0;
};

}  // namespace oru
