#pragma once

#include <string>

#include "engine/color.h"
#include "engine/object.h"
#include "engine/particles.h"
#include "engine/tween.h"
#include "engine/ui.h"

namespace oru {

// The memory gauge of the main screen: a vertical fill that follows the
// memory value, a glowing head riding on the fill's top and a floating
// percentage label that shows up while the gauge moves.
//
// Template kind "ProgressBarController"; the widgets are paths below the
// controller's object:
//   {"kind": "ProgressBarController", "progressBarFillImage": "Fill",
//    "progressHeadImage": "Fill/Head", "indicatorOutlineImage": "Indicator/Outline",
//    "indicatorBGImage": "Indicator/BG", "indicatorArrowImage": "Indicator/Arrow",
//    "progressText": "Indicator/Text", "progressParticle": "Fill/Head/Sparkles",
//    "progressIndicatorTransform": "Indicator", "progress": 0}
// Every widget is optional; a missing one is left out of the animation.
class ProgressBarController : public engine::Component {
  public:
    static constexpr engine::Color COLOR_CLEAR_WHITE{1, 1, 1, 0};
    // The indicator never climbs past this height above the bar's bottom.
    static constexpr float INDICATOR_MAX_Y = 712;
    // Gap between the fill's top and the indicator's centre.
    static constexpr float INDICATOR_OFFSET_Y = 4;
    // How far below its home the arrow starts when the indicator appears.
    static constexpr float ARROW_RISE = 20;

    std::string_view Kind() const override { return "ProgressBarController"; }
    void Configure(const nlohmann::json& properties) override;
    void Awake() override;
    void Start() override;
    void LateUpdate() override;

    // Shows `p` (percent, clamped to 0..100) at once; not a number shows 0.
    void SetProgress(float p);
    // Animates from the shown value to `p` (clamped to 0..100).
    void TweenToProgress(float p);
    // Animates from the last target to the last target plus `p`, clamped.
    void AddProgress(float p);
    // Animates back down to 0 and puts the glow out.
    void ResetProgress();

    float Progress() const { return progress; }
    float TargetProgress() const { return _targetProgress; }
    // The running animation, or null once it ended or was replaced.
    engine::SequencePtr RunningSequence() const;
    // The label text for a percentage: nearest integer, halves to even, then "%".
    static std::string ProgressLabel(float p);

    // Set with the scene (resolved from the template paths at creation).
    engine::Ref<engine::Image> progressBarFillImage;
    engine::Ref<engine::Image> progressHeadImage;
    engine::Ref<engine::Image> indicatorOutlineImage;
    engine::Ref<engine::Image> indicatorBGImage;
    engine::Ref<engine::Image> indicatorArrowImage;
    engine::Ref<engine::Text> progressText;
    engine::Ref<engine::ParticleEmitter> progressParticle;
    engine::Ref<engine::RectTransform> progressIndicatorTransform;
    float progress = 0;

  private:
    void StartGrowth(float from, float target);
    engine::SequencePtr NewSequence();
    void ShowIndicator(bool shown);
    void PlaceHead(float p);
    // Tweens of the indicator's background, label and arrow to `alpha`, linear.
    void InsertFades(const engine::SequencePtr& sequence, float at, float alpha, float duration);
    engine::TweenPtr ProgressTween(float target);
    // The fill's and the outline's own shader settings (each graphic owns
    // its copy, so the shared assets never change); null without the widget.
    engine::Material* FillMaterial() const;
    engine::Material* OutlineMaterial() const;

    struct Paths {
        std::string fill, head, outline, background, arrow, text, particle, indicator;
    } _paths;
    float _targetProgress = 0;
    std::string _trimUniformID = "_Trim";
    std::string _glowUniformID = "_Glow";
    std::string _headLightGlowUniformID = "_HeadLightGlow";
    engine::SequencePtr _addProgressSequence;
    engine::Vec2 _arrowOriginalPos{};
};

}  // namespace oru
