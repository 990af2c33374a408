#pragma once

#include <optional>
#include <vector>

#include "engine/object.h"
#include "engine/physics.h"
#include "engine/rig.h"

namespace oru {

// The hit tests the whole app asks: is a screen point (pixels, top-left
// origin) on the interface of a canvas, on a character's collider, or on
// a drawable of a rigged model? The screen has one camera that draws every
// canvas by its depth, so a canvas stands for the view its camera shows.
class RayCastCheckUtils {
  public:
    // The canvas's own interface: elements below `canvas` (an object with a
    // Canvas) that take taps at that point. False without a canvas.
    static bool IsPositionOnUIComponent(const engine::GameObject* canvas, engine::Vec2 position);
    // The objects of those elements, front first; none when nothing is hit
    // or the canvas is missing.
    static std::optional<std::vector<engine::GameObject*>> GetHitUiComponents(
        const engine::GameObject* canvas, engine::Vec2 position);

    // A point test against the colliders (Pim's): the one collider there.
    static bool IsPositionOn2DModel(engine::Vec2 position);
    static std::vector<engine::PhysicsHit> GetHit2DObjects(engine::Vec2 position);
    // A ray through the point: any collider; the nearest one.
    static bool IsPositionOnModel(engine::Vec2 position);
    static std::vector<engine::PhysicsHit> GetHitObjects(engine::Vec2 position);

    // The rig's own ray cast: at least one opaque drawable pixel there.
    static bool IsPositionOnRig2DModel(const engine::RigModel* model, engine::Vec2 position);
    // Up to 8 drawables under the point, front first.
    static std::vector<engine::RigHit> GetHitRig2DDrawables(const engine::RigModel* model,
                                                            engine::Vec2 position);

    static constexpr size_t MaxRigHits = 8;
};

// Makes an interface element (and everything below it) transparent to hit
// tests while `ignoreRayCast` is set: taps go through it to what lies
// behind, the characters included.
class CanvasRayCastFilterController : public engine::Component {
  public:
    std::string_view Kind() const override { return "CanvasRayCastFilterController"; }
    void Configure(const nlohmann::json& properties) override;
    bool IsRaycastLocationValid(float x, float y) const override;

    bool ignoreRayCast = false;
};

}  // namespace oru
