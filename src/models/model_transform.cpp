#include "models/model_transform.h"

#include <cmath>

#include "engine/engine.h"

namespace oru {

bool ModelTransformUtils::IsDesignScreen(int width, int height, float designWidth,
                                         float designHeight) {
    const float w = static_cast<float>(width);
    const float h = static_cast<float>(height);
    if (std::abs(w - designWidth) <= RoundOffset && std::abs(h - designHeight) <= RoundOffset) {
        return true;
    }
    // The layout scales to the screen's width, so a screen of the design's
    // shape at another size (a half-size desktop window) shows the design
    // exactly and needs no fit.
    return w > 0 && std::abs(h * designWidth / w - designHeight) <= RoundOffset;
}

void ModelTransformUtils::AdjustmentHumanTransform(engine::Transform& transform, float designWidth,
                                                   float designHeight) {
    const engine::Engine& engine = engine::Engine::Get();
    if (IsDesignScreen(engine.ScreenWidth(), engine.ScreenHeight(), designWidth, designHeight)) {
        return;
    }
    transform.localPosition.y = FixTranslate * ModelUnit;
    transform.localScale.x *= FixScale;
    transform.localScale.y *= FixScale;
}

void ModelAutoScaleController::Start() {
    ModelTransformUtils::AdjustmentHumanTransform(gameObject().transform,
                                                  ModelTransformUtils::DefaultScreenWidth,
                                                  ModelTransformUtils::DefaultScreenHeight);
}

}  // namespace oru
