/*
 * Fades a row of letter images in one after another, then makes them hop in an endless wave until
 * they are hidden. Awake starts the fade-in, whose completion starts the wave; appearing again or
 * hiding first kills the sequences still held, so an old one does not go on driving the same
 * letters. The letters and their resting positions are gathered once, on first use, into two lists
 * that share an index.
 */
#include "app/core/small_loading.h"

#include <algorithm>

#include "engine/animator.h"

namespace oru {

namespace {
void KillSequence(engine::SequencePtr& sequence) {
    if (sequence) {
        sequence->Kill();
        sequence.reset();
    }
}
}  // namespace

// Matters only before the letters are collected, since the root is looked up once. A missing key
// keeps the current path.
void SmallLoadingController::Configure(const nlohmann::json& properties) {
    _rootPath = properties.value("loadingTextRoot", _rootPath);
}

void SmallLoadingController::Awake() {
    Appear();
}

void SmallLoadingController::OnDestroy() {
    StopSequences();
}

void SmallLoadingController::CollectLetters() {
    if (_collected) {
        return;
    }
    // Set before the lookup, so a missing root is not searched for again and the letter list stays
    // empty.
    _collected = true;
    loadingTextRoot = gameObject().Find(_rootPath);
    if (!loadingTextRoot) {
        return;
    }
    for (size_t i = 0; i < loadingTextRoot->ChildCount(); ++i) {
        engine::GameObject* child = loadingTextRoot->Child(i);
        auto* image = child->GetComponent<engine::Image>();
        auto* rect = child->GetComponent<engine::RectTransform>();
        if (!image || !rect) {
            continue;
        }
        // Both lists grow together, after the check, so a skipped child cannot shift a letter away
        // from its position.
        _letters.emplace_back(image);
        _positions.push_back(rect->anchoredPosition);
    }
}

void SmallLoadingController::StopSequences() {
    KillSequence(_appearSequence);
    KillSequence(_waveSequence);
    KillSequence(_hideSequence);
}

void SmallLoadingController::SetVisibleFlag(bool visible) {
    auto* animator = gameObject().GetComponent<engine::Animator>();
    if (animator && animator->HasParameter(IS_VISIBLE)) {
        animator->SetBool(IS_VISIBLE, visible);
    }
}

void SmallLoadingController::Appear() {
    CollectLetters();
    SetVisibleFlag(true);
    StopSequences();
    _appearSequence = engine::Tweens::Sequence()->SetTarget(this);
    for (size_t i = 0; i < _letters.size(); ++i) {
        engine::Image* letter = _letters[i].get();
        // A letter that is gone keeps its index, so the others keep their start times.
        if (!letter) {
            continue;
        }
        letter->color.a = 0;
        // A wave killed in mid-hop leaves the letter off its place, so it goes back to the
        // recorded rest before fading in.
        if (auto* rect = letter->gameObject().GetComponent<engine::RectTransform>()) {
            rect->anchoredPosition = _positions[i];
        }
        _appearSequence->Insert(LETTER_INTERVAL * static_cast<float>(i),
                                engine::DOFade(letter, 1, FADE_IN_DURATION));
    }
    engine::Ref<SmallLoadingController> self(this);
    _appearSequence->OnComplete([self] {
        if (self) {
            self->StartWave();
        }
    });
}

void SmallLoadingController::StartWave() {
    _appearSequence.reset();
    KillSequence(_waveSequence);
    if (_letters.empty()) {
        return;
    }
    _waveSequence = engine::Tweens::Sequence()->SetTarget(this);
    float end = 0;
    for (size_t i = 0; i < _letters.size(); ++i) {
        engine::Image* letter = _letters[i].get();
        auto* rect = letter ? letter->gameObject().GetComponent<engine::RectTransform>() : nullptr;
        if (!rect) {
            continue;
        }
        // Starts are staggered by index: letter 2 rises at 2 * LETTER_INTERVAL and comes down
        // RISE_DURATION later, overlapping its neighbours when the interval is shorter than a hop.
        const float start = LETTER_INTERVAL * static_cast<float>(i);
        const engine::Vec2 rest = _positions[i];
        const engine::Vec2 raised{rest.x, rest.y + RISE_HEIGHT};
        _waveSequence->Insert(start, engine::DOAnchorPos(rect, raised, RISE_DURATION));
        _waveSequence->Insert(start + RISE_DURATION,
                              engine::DOAnchorPos(rect, rest, RISE_DURATION));
        end = std::max(end, start + 2 * RISE_DURATION);
    }
    // Every loop lasts the whole period, the letters resting after their hop.
    _waveSequence->AppendInterval(std::max(0.0f, WAVE_PERIOD - end));
    _waveSequence->SetLoops(-1, engine::LoopType::Restart);
}

void SmallLoadingController::Hide() {
    CollectLetters();
    SetVisibleFlag(false);
    StopSequences();
    _hideSequence = engine::Tweens::Sequence()->SetTarget(this);
    for (const auto& letter : _letters) {
        if (letter) {
            // All fades are inserted at time 0, so the letters vanish together, unlike the
            // staggered fade-in.
            _hideSequence->Insert(0, engine::DOFade(letter.get(), 0, FADE_OUT_DURATION));
        }
    }
}

}  // namespace oru
