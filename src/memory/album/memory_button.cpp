/*
 * Turns the chip-stored notification into a flag on the object's animator, and the animator's
 * closing event back into a cleared flag. The constructor subscribes to the model and the
 * destructor removes both listeners, so neither can call into a deleted button.
 */
#include "memory/album/memory_button.h"

#include "memory/memory_model.h"
#include "platform/klog.h"

namespace oru {

MemoryButton::MemoryButton() {
    _chipListener = MemoryModel::AddChipStoredListener([this](int64_t, int) {
        if (owner() && !IsDestroyed()) {
            OnCollectedChip();
        }
    });
}

MemoryButton::~MemoryButton() {
    MemoryModel::RemoveChipStoredListener(_chipListener);
    if (auto* animator = _animator.get()) {
        animator->RemoveEventListener(_eventListener);
    }
}

void MemoryButton::Awake() {
    BoundAnimator();
}

engine::Animator* MemoryButton::BoundAnimator() {
    // The event listener is attached together with the first successful lookup, so later calls
    // return here and never attach a second one.
    if (auto* animator = _animator.get()) {
        return animator;
    }
    auto* animator = owner() ? gameObject().GetComponent<engine::Animator>() : nullptr;
    if (!animator) {
        return nullptr;
    }
    _animator = animator;
    engine::Ref<MemoryButton> self(this);
    _eventListener = animator->OnEvent([self](const std::string& name) {
        if (auto* button = self.get(); button && name == AnimationEndEvent) {
            button->OnCollectedAnimationEnd();
        }
    });
    return animator;
}

void MemoryButton::OnCollectedChip() {
    auto* animator = BoundAnimator();
    if (!animator) {
        KLog::Warning(KLog::Tag{Tag}, "no animator on {0}", gameObject().Path());
        return;
    }
    // A chip stored while the flag is still set changes nothing; the running request covers it.
    if (animator->GetBool(CollectedParam)) {
        KLog::Info(KLog::Tag{Tag}, "MemoryButton#OnCollectedChip: hadCollectedChip is doing!");
        return;
    }
    animator->SetBool(CollectedParam, true);
}

void MemoryButton::OnCollectedAnimationEnd() {
    if (auto* animator = BoundAnimator()) {
        animator->SetBool(CollectedParam, false);
    }
}

bool MemoryButton::HadCollectedChip() const {
    // Looks the animator up without binding it, so asking for the state attaches no listener.
    auto* animator = _animator.get();
    if (!animator && owner()) {
        animator = gameObject().GetComponent<engine::Animator>();
    }
    return animator && animator->GetBool(CollectedParam);
}

}  // namespace oru
