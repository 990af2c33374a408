/*
 * Answers what lies under a screen point for three kinds of target: the interface of a canvas,
 * physics colliders and the drawables of a rig. Interface tests start from the engine's pointer
 * hit list and keep what belongs to one canvas; rig tests ask the model's own Raycast. A canvas or
 * rig that is missing or inactive counts as not hit, so callers can pass null.
 */
#include "models/raycast_check_utils.h"

#include "engine/engine.h"
#include "engine/ui.h"

namespace oru {

namespace {

bool IsInside(const engine::GameObject* object, const engine::GameObject* root) {
    for (auto* up = object; up != nullptr; up = up->Parent()) {
        if (up == root) {
            return true;
        }
    }
    return false;
}

bool IsLiveCanvas(const engine::GameObject* canvas) {
    return canvas != nullptr && canvas->ActiveInHierarchy() &&
           canvas->GetComponent<engine::Canvas>() != nullptr;
}

bool IsLiveRig(const engine::RigModel* model) {
    return model != nullptr && model->IsActiveAndEnabled();
}

}  // namespace

bool RayCastCheckUtils::IsPositionOnUIComponent(const engine::GameObject* canvas,
                                                engine::Vec2 position) {
    return GetHitUiComponents(canvas, position).has_value();
}

std::optional<std::vector<engine::GameObject*>> RayCastCheckUtils::GetHitUiComponents(
    const engine::GameObject* canvas, engine::Vec2 position) {
    // Engine::Exists is asked before Engine::Get below, so the test also has an answer when there
    // is no engine.
    if (!IsLiveCanvas(canvas) || !engine::Engine::Exists()) {
        return std::nullopt;
    }
    std::vector<engine::GameObject*> hits;
    for (engine::Component* hit :
         engine::Engine::Get().Pointer().HitTestAll(position.x, position.y)) {
        // HitTestAll is given only the point, so elements outside this canvas are dropped here.
        // The canvas object itself counts as inside, because IsInside starts its walk at the hit
        // object.
        if (IsInside(hit->owner(), canvas)) {
            hits.push_back(hit->owner());
        }
    }
    // An empty list becomes nullopt, which lets IsPositionOnUIComponent look at has_value alone.
    if (hits.empty()) {
        return std::nullopt;
    }
    return hits;
}

bool RayCastCheckUtils::IsPositionOn2DModel(engine::Vec2 position) {
    return engine::Physics::OverlapPoint(position.x, position.y);
}

std::vector<engine::PhysicsHit> RayCastCheckUtils::GetHit2DObjects(engine::Vec2 position) {
    if (auto hit = engine::Physics::Raycast(position.x, position.y)) {
        return {*hit};
    }
    return {};
}

bool RayCastCheckUtils::IsPositionOnModel(engine::Vec2 position) {
    return !engine::Physics::RaycastAll(position.x, position.y).empty();
}

std::vector<engine::PhysicsHit> RayCastCheckUtils::GetHitObjects(engine::Vec2 position) {
    return GetHit2DObjects(position);
}

bool RayCastCheckUtils::IsPositionOnRig2DModel(const engine::RigModel* model,
                                               engine::Vec2 position) {
    return IsLiveRig(model) && !model->Raycast(position.x, position.y).empty();
}

std::vector<engine::RigHit> RayCastCheckUtils::GetHitRig2DDrawables(const engine::RigModel* model,
                                                                    engine::Vec2 position) {
    if (!IsLiveRig(model)) {
        return {};
    }
    auto hits = model->Raycast(position.x, position.y);
    // The cut keeps the first hits in Raycast's order: of 11, the last 3 are dropped.
    if (hits.size() > MaxRigHits) {
        hits.resize(MaxRigHits);
    }
    return hits;
}

void CanvasRayCastFilterController::Configure(const nlohmann::json& properties) {
    ignoreRayCast = properties.value("ignoreRayCast", ignoreRayCast);
}

bool CanvasRayCastFilterController::IsRaycastLocationValid(float, float) const {
    return !ignoreRayCast;
}

}  // namespace oru
