/*
 * Turns numeric animation ids into trigger names and fires them on the animator found near a given
 * object. The static helpers share no state of their own: each looks up the animator again, so
 * pausing, resuming and playing meet only in that animator's speed and triggers. The controller
 * runs one repeating step that waits, checks for the idle state and then plays a random gesture
 * through the same helpers.
 */
#include "models/model_animation.h"

#include "engine/engine.h"
#include "platform/klog.h"

namespace oru {

namespace {
constexpr KLog::Tag kTag{"ModelAnimationUtils"};

// Searches depth first, the object itself before its children, so the first match in child order
// wins.
engine::Animator* FindBelow(engine::GameObject& obj) {
    if (auto* animator = obj.GetComponent<engine::Animator>()) {
        return animator;
    }
    for (size_t i = 0; i < obj.ChildCount(); ++i) {
        if (auto* animator = FindBelow(*obj.Child(i))) {
            return animator;
        }
    }
    return nullptr;
}
}  // namespace

// Each group owns the ids from its OffSet up to OffSet plus its array size, exclusive; with an
// offset of 100 and 3 names, 102 gives the last name and 103 falls through. An id outside both
// ranges gives an empty view, which callers must test for.
std::string_view AnimationIds::GetAnimNameById(int id) {
    if (id >= Oru::OffSet && id < Oru::OffSet + static_cast<int>(Oru::AnimArr.size())) {
        return Oru::AnimArr[static_cast<size_t>(id - Oru::OffSet)];
    }
    if (id >= Pim::OffSet && id < Pim::OffSet + static_cast<int>(Pim::AnimArr.size())) {
        return Pim::AnimArr[static_cast<size_t>(id - Pim::OffSet)];
    }
    return {};
}

int AnimationIds::ResolveRobotMotion(int motion, std::mt19937& random) {
    if (motion != -1) {
        return motion;
    }
    // The distribution includes both ends, hence size() - 1; the list must not be empty, or the
    // bound would wrap around.
    const auto& ids = Pim::RandomAnimIds;
    return ids[std::uniform_int_distribution<size_t>(0, ids.size() - 1)(random)];
}

engine::Animator* ModelAnimationUtils::FindAnimator(engine::GameObject* obj) {
    if (obj == nullptr) {
        return nullptr;
    }
    // The object and its ancestors come before its descendants, so a part inside a model reaches
    // the animator that drives the whole model.
    for (auto* up = obj; up != nullptr; up = up->Parent()) {
        if (auto* animator = up->GetComponent<engine::Animator>()) {
            return animator;
        }
    }
    return FindBelow(*obj);
}

void ModelAnimationUtils::Play(engine::GameObject* obj, int animId) {
    Play(FindAnimator(obj), animId);
}

void ModelAnimationUtils::Play(engine::Animator* animator, int animId) {
    if (animator == nullptr) {
        return;
    }
    auto name = AnimationIds::GetAnimNameById(animId);
    if (name.empty()) {
        KLog::Warning(kTag, "no animation has the id {0}", animId);
        return;
    }
    // A trigger stays set until a transition consumes it, so older ones are cleared here lest they
    // fire after the new one.
    for (auto trigger : AnimationIds::Oru::AnimArr) {
        if (animator->HasParameter(trigger)) {
            animator->ResetTrigger(trigger);
        }
    }
    animator->SetTrigger(name);
    // Undoes an earlier PauseAnimation, which would otherwise leave the new animation frozen.
    animator->speed = 1;
}

void ModelAnimationUtils::ResetAnimations(engine::GameObject* obj, const std::vector<int>& ids) {
    auto* animator = FindAnimator(obj);
    if (animator == nullptr) {
        return;
    }
    for (int id : ids) {
        auto name = AnimationIds::GetAnimNameById(id);
        if (!name.empty() && animator->HasParameter(name)) {
            animator->ResetTrigger(name);
        }
    }
}

void ModelAnimationUtils::PauseAnimation(engine::GameObject* obj, int) {
    if (auto* animator = FindAnimator(obj)) {
        animator->speed = 0;
    }
}

void ModelAnimationUtils::ResumeAnimation(engine::GameObject* obj, int) {
    if (auto* animator = FindAnimator(obj)) {
        animator->speed = 1;
        // Drops triggers still pending from the pause, so the current animation carries on.
        for (auto trigger : AnimationIds::Oru::AnimArr) {
            if (animator->HasParameter(trigger)) {
                animator->ResetTrigger(trigger);
            }
        }
    }
}

void ModelAnimationUtils::ChangePimState(engine::GameObject* obj, int animId, int level) {
    auto* animator = FindAnimator(obj);
    if (animator == nullptr) {
        return;
    }
    Play(animator, AnimationIds::Pim::Reset);
    // Level 0 keeps the animator's present level. Any other is stored before the last trigger is
    // set, so its transitions can read it.
    if (level != 0) {
        animator->SetInteger(AnimationIds::Pim::CurrentLevel, level);
    }
    Play(animator, animId);
}

bool ModelAnimationUtils::IsPlayingAnimation(engine::GameObject* obj, std::string_view name,
                                             int layer) {
    auto* animator = FindAnimator(obj);
    if (animator == nullptr || name.empty()) {
        return false;
    }
    return animator->GetCurrentAnimatorStateInfo(layer).IsName(name);
}

void ModelAnimationController::Start() {
    StartDelayAnimation(PeerDelay);
}

void ModelAnimationController::StartDelayAnimation(double peerDelay) {
    // The old loop is stopped first, so a restart doesn't leave two loops playing gestures.
    engine::Engine::Get().Steps().Stop(_loop);
    _loop = engine::StartStep(this, DelayAnimation(peerDelay));
}

engine::Task ModelAnimationController::DelayAnimation(double firstDelay) {
    double wait = firstDelay;
    while (true) {
        co_await engine::WaitSeconds(wait);
        // The caller's delay counts only for the first round.
        wait = PeerDelay;
        // A gesture starts only from idle, so it doesn't cut off another animation; otherwise this
        // round is skipped.
        if (ModelAnimationUtils::IsPlayingAnimation(
                &gameObject(), ModelAnimationUtils::ModelIdleAnimationName, 0)) {
            PlayRandomGesture();
        }
    }
}

void ModelAnimationController::PlayRandomGesture() {
    // Any of her ids but the dizziness, which belongs to the phone turning over.
    const int id = std::uniform_int_distribution<int>(AnimationIds::Oru::Idle,
                                                      AnimationIds::Oru::FeelAwkward)(_random);
    if (!AnimationIds::GetAnimNameById(id).empty()) {
        ModelAnimationUtils::Play(&gameObject(), id);
    }
}

}  // namespace oru
