#include "models/model_transform.h"

#include <cmath>

#include "engine/engine.h"

namespace oru {

bool ModelTransformUtils::IsDesignScreen(int width, int height, float designWidth,
                                         float designHeight) {
    return std::abs(static_cast<float>(width) - designWidth) <= RoundOffset &&
           std::abs(static_cast<float>(height) - designHeight) <= RoundOffset;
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
