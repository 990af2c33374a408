#pragma once

#include "engine/object.h"

namespace oru {

// The characters are laid out for a 1080 × 1920 screen. On any other the
// group is shrunk a little and raised, once; it is not scaled by the
// actual aspect ratio.
class ModelTransformUtils {
  public:
    static constexpr float DefaultScreenWidth = 1080;
    static constexpr float DefaultScreenHeight = 1920;
    static constexpr float RoundOffset = 1.0f;
    static constexpr float FixScale = 0.87f;
    static constexpr float FixTranslate = 0.15f;
    // Reference units per model unit: positions of the model's transform are
    // given in model units, like the rig's own coordinates.
    static constexpr float ModelUnit = 100;

    // Whether the screen is the design size, give or take a pixel, or the
    // design's shape at another size.
    static bool IsDesignScreen(int width, int height, float designWidth, float designHeight);
    // Leaves the transform alone on the design screen; otherwise its local
    // y becomes FixTranslate model units (x kept) and its scale shrinks by
    // FixScale.
    static void AdjustmentHumanTransform(engine::Transform& transform, float designWidth,
                                         float designHeight);
};

// Applies the screen fit to its object once, when it starts.
class ModelAutoScaleController : public engine::Component {
  public:
    std::string_view Kind() const override { return "ModelAutoScaleController"; }
    void Start() override;
};

}  // namespace oru
