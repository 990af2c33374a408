/*
 * Keeps two flags and mirrors them to the heart's animator; a flag is stored even when no animator
 * is found, which lets Start() apply the guide state later.
 */
#include "app/chat_button.h"

namespace oru {

// Looked up anew on each call; null if the heart or its animator is missing.
engine::Animator* ChatButtonController::HeartAnimator() const {
    auto* heart = gameObject().Find(HeartButtonName);
    return heart != nullptr ? heart->GetComponent<engine::Animator>() : nullptr;
}

void ChatButtonController::Start() {
    // The guide state may have been set while the button was still hidden.
    SetGuideState(_isGuide);
}

void ChatButtonController::Rotate() {
    _isRotated = true;
    if (auto* animator = HeartAnimator()) {
        animator->SetBool("isSelected", true);
    }
}

void ChatButtonController::RotateOrRollBack() {
    _isRotated = false;
    if (auto* animator = HeartAnimator()) {
        animator->SetBool("isSelected", false);
    }
}

void ChatButtonController::SetGuideState(bool isGuide) {
    _isGuide = isGuide;
    if (auto* animator = HeartAnimator()) {
        animator->SetBool("isGuide", isGuide);
    }
}

}  // namespace oru
