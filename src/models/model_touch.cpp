/*
 * Supplies the pointer sample and the hit tests with which a character's controller decides
 * whether a press or a tap is its own. In Update the controller takes a sample, asks
 * IsConsumeTouchEvent about its position and passes both to the touch helper. The helper calls
 * IsPositionOnModel on a press and GetHitObjects once a tap is recognised. Collider characters
 * filter the physics hits by ancestry; rigged ones ask their rig through RayCastCheckUtils.
 */
#include "models/model_touch.h"

#include <chrono>

#include "engine/engine.h"
#include "engine/input.h"
#include "engine/scene.h"
#include "engine/wall_clock.h"
#include "models/audio_manager.h"
#include "models/raycast_check_utils.h"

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

// The nearest collider of this character under the point: the point test
// and the ray test answer alike, as every collider lies in the one screen
// plane. Other characters' colliders are not this one's.
std::vector<engine::PhysicsHit> OwnNearestHit(engine::Vec2 position,
                                              const engine::GameObject& self) {
    for (const engine::PhysicsHit& hit : engine::Physics::RaycastAll(position.x, position.y)) {
        // A collider of another character is passed over instead of ending the search, so one
        // lying in front does not hide this character.
        if (IsInside(hit.object, &self)) {
            return {hit};
        }
    }
    return {};
}

}  // namespace

PointerSample SamplePointer() {
    const engine::Input& input = engine::Engine::Get().Pointer();
    PointerSample sample;
    sample.pressedThisFrame = input.GetPointerDown();
    sample.releasedThisFrame = input.GetPointerUp();
    sample.held = input.IsPressed();
    sample.position = input.PointerPosition();
    sample.pressPosition = input.PressPosition();
    // The pointer may have moved on by the time the frame sees its press, so the sample goes back
    // to where the press landed. With press and release in one frame the position stays that of
    // the release; BaseModelController::Update then builds the press event from pressPosition
    // itself.
    if (sample.pressedThisFrame && !sample.releasedThisFrame) {
        sample.position = sample.pressPosition;
    }
    return sample;
}

int64_t MotionEventTime() {
    return engine::WallClock::NowMillis();
}

bool Base2DModelController::IsPositionOnModel(engine::Vec2 position) const {
    return !GetHitObjects(position).empty();
}

std::vector<engine::PhysicsHit> Base2DModelController::GetHitObjects(engine::Vec2 position) const {
    return OwnNearestHit(position, gameObject());
}

bool Base3DModelController::IsPositionOnModel(engine::Vec2 position) const {
    return !GetHitObjects(position).empty();
}

std::vector<engine::PhysicsHit> Base3DModelController::GetHitObjects(engine::Vec2 position) const {
    return OwnNearestHit(position, gameObject());
}

void BaseRig2DModelController::Start() {
    ShowModelParts();
}

void BaseRig2DModelController::ShowModelParts(float opacity) {
    if (auto* rig = Model()) {
        rig->SetAllPartsOpacity(opacity);
    }
}

engine::RigModel* BaseRig2DModelController::Model() const {
    if (auto* rig = gameObject().GetComponent<engine::RigModel>()) {
        return rig;
    }
    return gameObject().GetComponentInChildren<engine::RigModel>(true);
}

bool BaseRig2DModelController::IsPositionOnModel(engine::Vec2 position) const {
    return RayCastCheckUtils::IsPositionOnRig2DModel(Model(), position);
}

std::vector<engine::RigHit> BaseRig2DModelController::GetHitObjects(engine::Vec2 position) const {
    return RayCastCheckUtils::GetHitRig2DDrawables(Model(), position);
}

void HumanController::Configure(const nlohmann::json& properties) {
    foregroundCanvas = properties.value("foregroundCanvas", foregroundCanvas);
    _messageBox = properties.value("messageBox", _messageBox);
}

void HumanController::OnEnable() {
    GlobalAudioController::RegisterHumanModel(&gameObject());
}

void HumanController::OnDisable() {
    GlobalAudioController::UnregisterHumanModel(&gameObject());
}

bool HumanController::IsConsumeTouchEvent(engine::Vec2 position) const {
    // When no live canvas is found under that name the interface test is false, so the touch
    // counts as hers.
    return !RayCastCheckUtils::IsPositionOnUIComponent(engine::FindObject(foregroundCanvas),
                                                       position);
}

}  // namespace oru
