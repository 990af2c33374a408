/*
 * Shows a percentage as a vertical gauge and animates its changes. Configure collects widget
 * paths, Awake turns them into widgets and prepares their starting look, and Start shows the
 * configured value, so the three have to run in that order. Animations live in a single sequence
 * that NewSequence replaces, and its progress tween calls SetProgress at every step, which moves
 * fill, head, indicator and label together. Two values are shared by the methods: `progress` is
 * what is on screen now, `_targetProgress` is where the latest animation is heading.
 */
#include "numerical/progress_bar_controller.h"

#include <algorithm>
#include <cmath>

#include "platform/klog.h"

namespace oru {

namespace {

constexpr KLog::Tag kTag{"ProgressBar"};

// An empty path means the widget was not configured and gives null silently; a path that leads
// nowhere, or to an object without a T, also gives null but leaves a warning. Callers therefore
// test for null at every use.
template <typename T>
T* FindOn(const engine::GameObject& root, const std::string& path) {
    if (path.empty()) {
        return nullptr;
    }
    engine::GameObject* object = root.Find(path);
    if (object == nullptr) {
        KLog::Warning(kTag, "no widget at {0}", path);
        return nullptr;
    }
    T* found = object->GetComponent<T>();
    if (found == nullptr) {
        KLog::Warning(kTag, "{0} lacks the expected component", path);
    }
    return found;
}

// A missing key or a value that is not a string leaves `into` as it was.
void ReadPath(const nlohmann::json& properties, const char* key, std::string& into) {
    if (auto it = properties.find(key); it != properties.end() && it->is_string()) {
        into = it->get<std::string>();
    }
}

}  // namespace

void ProgressBarController::Configure(const nlohmann::json& p) {
    ReadPath(p, "progressBarFillImage", _paths.fill);
    ReadPath(p, "progressHeadImage", _paths.head);
    ReadPath(p, "indicatorOutlineImage", _paths.outline);
    ReadPath(p, "indicatorBGImage", _paths.background);
    ReadPath(p, "indicatorArrowImage", _paths.arrow);
    ReadPath(p, "progressText", _paths.text);
    ReadPath(p, "progressParticle", _paths.particle);
    ReadPath(p, "progressIndicatorTransform", _paths.indicator);
    // Both values are set together, so a first AddProgress counts from the configured value: 130
    // is stored as 100 in both, and 40 followed by AddProgress(10) heads for 50.
    if (auto it = p.find("progress"); it != p.end() && it->is_number()) {
        progress = std::clamp(it->get<float>(), 0.0f, 100.0f);
        _targetProgress = progress;
    }
}

void ProgressBarController::Awake() {
    const engine::GameObject& root = gameObject();
    progressBarFillImage = FindOn<engine::Image>(root, _paths.fill);
    progressHeadImage = FindOn<engine::Image>(root, _paths.head);
    indicatorOutlineImage = FindOn<engine::Image>(root, _paths.outline);
    indicatorBGImage = FindOn<engine::Image>(root, _paths.background);
    indicatorArrowImage = FindOn<engine::Image>(root, _paths.arrow);
    progressText = FindOn<engine::Text>(root, _paths.text);
    progressParticle = FindOn<engine::ParticleEmitter>(root, _paths.particle);
    progressIndicatorTransform = FindOn<engine::RectTransform>(root, _paths.indicator);

    // Every effect property exists from the start, so a tween of it starts
    // from a known value rather than from whatever the renderer assumes.
    if (auto* fill = FillMaterial()) {
        // A value the material already carries is kept; just the absent ones get 0.
        for (const std::string* id : {&_trimUniformID, &_glowUniformID, &_headLightGlowUniformID}) {
            if (!fill->HasFloat(*id)) {
                fill->SetFloat(*id, 0);
            }
        }
    }
    if (auto* outline = OutlineMaterial(); outline && !outline->HasFloat(_trimUniformID)) {
        outline->SetFloat(_trimUniformID, 0);
    }
    ShowIndicator(false);
    // The arrow's home is read once, before an animation has moved it. Read during a growth, it
    // would be a point below the real home, and the arrow would settle lower.
    if (auto* arrow = indicatorArrowImage.get()) {
        if (auto* rect = arrow->gameObject().GetComponent<engine::RectTransform>()) {
            _arrowOriginalPos = rect->anchoredPosition;
        }
    }
}

void ProgressBarController::Start() {
    SetProgress(progress);
}

void ProgressBarController::LateUpdate() {
    // The head's picture glows as brightly as the fill's head light.
    if (auto* head = progressHeadImage.get()) {
        // The tween drives just the fill's material, so the head's alpha is copied from it here.
        // Without a fill the head turns fully transparent.
        const auto* fill = FillMaterial();
        head->color.a = fill ? std::clamp(fill->GetFloat(_headLightGlowUniformID), 0.0f, 1.0f) : 0;
    }
}

engine::Material* ProgressBarController::FillMaterial() const {
    auto* fill = progressBarFillImage.get();
    return fill ? &fill->material() : nullptr;
}

engine::Material* ProgressBarController::OutlineMaterial() const {
    auto* outline = indicatorOutlineImage.get();
    return outline ? &outline->material() : nullptr;
}

// The field keeps its sequence after the animation has ended, so being set is not enough and
// IsActive decides.
engine::SequencePtr ProgressBarController::RunningSequence() const {
    if (_addProgressSequence && _addProgressSequence->IsActive()) {
        return _addProgressSequence;
    }
    return nullptr;
}

// For example 62.5 gives "62%" and 63.5 gives "64%". The cast needs a finite value within int
// range, which SetProgress ensures by clamping first.
std::string ProgressBarController::ProgressLabel(float p) {
    // nearbyint rounds halves to the even neighbour under the default mode.
    return std::to_string(static_cast<int>(std::nearbyint(p))) + "%";
}

// Leaves `_targetProgress` alone, because the progress tween calls this at every step and must not
// overwrite the goal it is moving towards.
void ProgressBarController::SetProgress(float p) {
    // This has to come before the clamp: comparisons with a NaN are false, so std::clamp would
    // hand it through.
    if (std::isnan(p)) {
        // 0 ÷ 0: no memory towards a fill that has no threshold.
        p = 0;
    }
    p = std::clamp(p, 0.0f, 100.0f);
    progress = p;
    if (auto* fill = FillMaterial()) {
        fill->SetFloat(_trimUniformID, p / 100);
    }
    if (auto* indicator = progressIndicatorTransform.get()) {
        float fillHeight = 0;
        if (auto* fill = progressBarFillImage.get()) {
            if (auto* rect = fill->gameObject().GetComponent<engine::RectTransform>()) {
                fillHeight = rect->UnscaledRect().h;
            }
        }
        // With a fill 800 high, 50 percent puts the indicator at 400 + 4 = 404, while 90 percent
        // would give 724 and is held at 712. Without a fill the height counts as 0 and the
        // indicator stays at 4.
        indicator->anchoredPosition.y =
            std::min(fillHeight * p / 100 + INDICATOR_OFFSET_Y, INDICATOR_MAX_Y);
    }
    if (auto* text = progressText.get()) {
        text->text = ProgressLabel(p);
    }
    PlaceHead(p);
}

// Unlike the indicator, the head has no offset and no ceiling: at 90 percent of a fill 800 high it
// sits at 720.
void ProgressBarController::PlaceHead(float p) {
    auto* head = progressHeadImage.get();
    auto* fill = progressBarFillImage.get();
    if (!head || !fill) {
        return;
    }
    auto* headRect = head->gameObject().GetComponent<engine::RectTransform>();
    auto* fillRect = fill->gameObject().GetComponent<engine::RectTransform>();
    if (headRect && fillRect) {
        // The head is anchored at the fill's bottom and rides on its top.
        headRect->anchoredPosition.y = fillRect->UnscaledRect().h * p / 100;
    }
}

void ProgressBarController::ShowIndicator(bool shown) {
    if (auto* indicator = progressIndicatorTransform.get()) {
        indicator->gameObject().SetActive(shown);
    }
}

// Replaces the running animation, so two progress tweens never pull the gauge in different
// directions. Callbacks still waiting in the old sequence, such as hiding the indicator, are left
// to the new one.
engine::SequencePtr ProgressBarController::NewSequence() {
    if (_addProgressSequence) {
        // Killed where it stands: the next animation starts from the values shown.
        _addProgressSequence->Kill();
    }
    _addProgressSequence = engine::Tweens::Sequence()->SetTarget(this);
    return _addProgressSequence;
}

engine::TweenPtr ProgressBarController::ProgressTween(float target) {
    // The tween library's default curve; every step is shown through SetProgress.
    return engine::Tweens::To([this] { return progress; }, [this](float v) { SetProgress(v); },
                              target, 1.0f);
}

// A missing widget stays a null pointer through the cast and is skipped, so the other faces still
// fade.
void ProgressBarController::InsertFades(const engine::SequencePtr& sequence, float at, float alpha,
                                        float duration) {
    for (engine::Graphic* face : {static_cast<engine::Graphic*>(indicatorBGImage.get()),
                                  static_cast<engine::Graphic*>(progressText.get()),
                                  static_cast<engine::Graphic*>(indicatorArrowImage.get())}) {
        if (face) {
            sequence->Insert(at,
                             engine::DOFade(face, alpha, duration)->SetEase(engine::Ease::Linear));
        }
    }
}

// Starts from what is on screen, unlike AddProgress. With 30 shown on the way to 50,
// TweenToProgress(60) runs from 30 to 60, while AddProgress(10) jumps to 50 and runs to 60.
void ProgressBarController::TweenToProgress(float p) {
    // Clamping would not stop a NaN; it would become `_targetProgress` and spoil the sum of every
    // AddProgress after it.
    if (std::isnan(p)) {
        KLog::Warning(kTag, "ignored a progress that is not a number");
        return;
    }
    StartGrowth(progress, p);
}

void ProgressBarController::AddProgress(float p) {
    if (std::isnan(p)) {
        KLog::Warning(kTag, "ignored a progress step that is not a number");
        return;
    }
    StartGrowth(_targetProgress, _targetProgress + p);
}

// The old sequence is killed before `from` is shown, so its progress tween cannot overwrite the
// jump. The timeline then grows the gauge during the first second, holds the indicator until 2.5 s
// and has it hidden at 2.85 s.
void ProgressBarController::StartGrowth(float from, float target) {
    auto sequence = NewSequence();
    if (from != progress) {
        SetProgress(from);
    }
    // The shown value never passes 100, so neither does the animation: a
    // target beyond it would reach the top early and then stand still.
    _targetProgress = std::clamp(target, 0.0f, 100.0f);

    // The head light and the outline start from zero again even when an earlier animation was cut
    // off halfway. The full-gauge glow is not touched here; ResetProgress is what fades it.
    if (auto* fill = FillMaterial()) {
        fill->SetFloat(_headLightGlowUniformID, 0);
    }
    if (auto* outline = OutlineMaterial()) {
        outline->SetFloat(_trimUniformID, 0);
    }
    ShowIndicator(true);
    for (engine::Graphic* face : {static_cast<engine::Graphic*>(indicatorBGImage.get()),
                                  static_cast<engine::Graphic*>(progressText.get()),
                                  static_cast<engine::Graphic*>(indicatorArrowImage.get())}) {
        if (face) {
            face->color = COLOR_CLEAR_WHITE;
        }
    }
    engine::RectTransform* arrowRect = nullptr;
    if (auto* arrow = indicatorArrowImage.get()) {
        arrowRect = arrow->gameObject().GetComponent<engine::RectTransform>();
        if (arrowRect) {
            arrowRect->anchoredPosition = {_arrowOriginalPos.x, _arrowOriginalPos.y - ARROW_RISE};
        }
    }
    if (auto* particle = progressParticle.get()) {
        particle->Play();
    }

    sequence->Insert(0, ProgressTween(_targetProgress));
    if (auto* fill = progressBarFillImage.get()) {
        sequence->Insert(0, engine::DOFloat(fill, _headLightGlowUniformID, 1, 1.0f));
    }
    if (auto* outline = indicatorOutlineImage.get()) {
        sequence->Insert(
            0, engine::DOFloat(outline, _trimUniformID, 1, 0.5f)->SetEase(engine::Ease::InOutQuad));
    }
    InsertFades(sequence, 0, 1, 0.5f);
    if (arrowRect) {
        sequence->Insert(0, engine::DOAnchorPos(arrowRect, _arrowOriginalPos, 1.0f));
    }
    // The target is already clamped, so this means exactly 100. The glow starts at 0.5 s and is
    // complete at 1 s, together with the fill.
    if (_targetProgress >= 100) {
        if (auto* fill = progressBarFillImage.get()) {
            sequence->Insert(0.5f, engine::DOFloat(fill, _glowUniformID, 1, 0.5f));
        }
    }
    sequence->InsertCallback(0.7f, [this] {
        if (auto* particle = progressParticle.get()) {
            particle->Stop();
        }
    });
    // The outline closes from 2.5 to 2.8 s and the faces fade until 2.85 s, so the indicator is
    // hidden once both are done.
    if (auto* outline = indicatorOutlineImage.get()) {
        sequence->Insert(
            2.5f, engine::DOFloat(outline, _trimUniformID, 0, 0.3f)->SetEase(engine::Ease::InQuad));
    }
    InsertFades(sequence, 2.5f, 0, 0.35f);
    // Holds the timeline to 2.85 s even when the indicator's faces are missing.
    sequence->InsertCallback(2.85f, [this] { ShowIndicator(false); });
}

// The target drops to 0 at once, not when the gauge arrives, so an AddProgress(10) during the
// descent jumps to 0 and grows to 10.
void ProgressBarController::ResetProgress() {
    auto sequence = NewSequence();
    _targetProgress = 0;
    if (auto* fill = progressBarFillImage.get()) {
        sequence->Insert(0, engine::DOFloat(fill, _glowUniformID, 0, 0.5f));
    }
    sequence->Insert(0, ProgressTween(0));
    if (auto* outline = indicatorOutlineImage.get()) {
        sequence->Insert(
            0, engine::DOFloat(outline, _trimUniformID, 0, 0.3f)->SetEase(engine::Ease::InQuad));
    }
    InsertFades(sequence, 0, 0, 0.35f);
    // Appended behind the longest tween, the one-second descent, so the indicator is switched off
    // well after its faces have faded at 0.35 s.
    sequence->AppendCallback([this] { ShowIndicator(false); });
}

}  // namespace oru
