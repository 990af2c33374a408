/*
 * Judges whether a pressed finger counts as a gaze target and turns its position into the -1..1
 * range the gaze works in. IsActive tests the point where the press began, while GetPosition
 * follows the pointer, so a drag that began on empty screen still counts after it crosses a
 * character. The two methods share the press position and the number of the last frame in which a
 * click was reported.
 */
#include "models/controllers/look_at_target_controller.h"

#include "app/core/main_page_report.h"
#include "engine/engine.h"
#include "engine/scene.h"
#include "models/raycast_check_utils.h"

namespace oru {

namespace {

// The canvas's interface at that point, less the areas the gaze sees through.
bool IsOnInterface(const engine::GameObject* canvas, engine::Vec2 at) {
    auto hits = RayCastCheckUtils::GetHitUiComponents(canvas, at);
    if (!hits) {
        return false;
    }
    // One hit with no marked area above it is enough to make the point count as interface.
    for (const engine::GameObject* hit : *hits) {
        if (!hit->GetComponentInParent<GazeTransparentArea>()) {
            return true;
        }
    }
    return false;
}

}  // namespace

void LookAtTargetController::Configure(const nlohmann::json& properties) {
    mainCanvas = properties.value("mainCanvas", mainCanvas);
    foregroundCanvas = properties.value("foregroundCanvas", foregroundCanvas);
}

void LookAtTargetController::Update() {
    TrackPress();
}

// The gaze may ask before this component's own update in the frame of a
// press, so both paths keep the press position current.
void LookAtTargetController::TrackPress() {
    const engine::Input& input = engine::Engine::Get().Pointer();
    if (input.GetPointerDown()) {
        _downPosition = input.PressPosition();
    }
}

engine::Vec2 LookAtTargetController::GetPosition() {
    auto& engine = engine::Engine::Get();
    const engine::Input& input = engine.Pointer();
    if (!input.IsPressed() && !input.GetPointerDown()) {
        return {};
    }
    TrackPress();
    // The gaze may ask several times in a frame; the frame number keeps that to one report per
    // press.
    if (input.GetPointerDown() && _reportedFrame != engine.FrameCount()) {
        _reportedFrame = engine.FrameCount();
        ReportMainPage(MainPageClick::ClickOutSide);
    }
    const engine::Vec2 p = input.PointerPosition();
    const float w = static_cast<float>(engine.ScreenWidth());
    const float h = static_cast<float>(engine.ScreenHeight());
    // Pointer y grows downwards, so it is flipped: on a 1000 by 2000 screen the point (750, 500)
    // gives (0.5, 0.5).
    return {p.x / w * 2 - 1, (1 - p.y / h) * 2 - 1};
}

bool LookAtTargetController::IsActive() {
    const engine::Input& input = engine::Engine::Get().Pointer();
    if (!input.IsPressed()) {
        return false;
    }
    TrackPress();
    const engine::Vec2 at = _downPosition;
    // All the tests must come out clear; the first hit ends the chain and spares the later
    // lookups.
    return !RayCastCheckUtils::IsPositionOnRig2DModel(Model(), at) &&
           !IsOnInterface(engine::FindObject(mainCanvas), at) &&
           !IsOnInterface(engine::FindObject(foregroundCanvas), at) &&
           !RayCastCheckUtils::IsPositionOnModel(at) && !RayCastCheckUtils::IsPositionOn2DModel(at);
}

engine::RigModel* LookAtTargetController::Model() const {
    if (auto* rig = gameObject().GetComponent<engine::RigModel>()) {
        return rig;
    }
    return gameObject().GetComponentInChildren<engine::RigModel>();
}

}  // namespace oru
