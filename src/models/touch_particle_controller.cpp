/*
 * Restarts a particle effect where a press lands and runs a trail with its own particles while the
 * pointer is dragged. Start resolves the three effects from their configured paths, and each may
 * be absent. Update handles press, hold and release in that order, so a press and release within
 * one frame still shows the press effect and ends with dragging off. Drag distance is measured in
 * world units, while the effects are fed screen positions.
 */
#include "models/touch_particle_controller.h"

#include "engine/engine.h"
#include "engine/ui.h"

namespace oru {

namespace {

template <typename T>
T* Below(const engine::GameObject& root, const std::string& path) {
    engine::GameObject* object = root.Find(path);
    return object ? object->GetComponent<T>() : nullptr;
}

}  // namespace

void TouchParticleController::Configure(const nlohmann::json& properties) {
    _particlePath = properties.value("particle", _particlePath);
    _dragTrailPath = properties.value("dragTrail", _dragTrailPath);
    _dragParticlePath = properties.value("dragParticle", _dragParticlePath);
    dragThreshold = properties.value("dragThreshold", dragThreshold);
    zPos = properties.value("zPos", zPos);
}

void TouchParticleController::Start() {
    particle = Below<engine::ParticleEmitter>(gameObject(), _particlePath);
    dragTrail = Below<engine::TrailRenderer>(gameObject(), _dragTrailPath);
    dragParticle = Below<engine::ParticleEmitter>(gameObject(), _dragParticlePath);
    if (dragTrail) {
        // The trail goes where the finger is, not where its object is.
        dragTrail->followRect = false;
        dragTrail->emitting = false;
    }
}

// World y grows upward and screen y downward, hence the flip by the height. With 100 pixels per
// unit and a height of 1920, screen (300, 420) becomes (3, 15), and WorldToScreenPoint turns that
// back into (300, 420).
engine::Vec2 TouchParticleController::ScreenToWorldPoint(engine::Vec2 screen) {
    const float perUnit = engine::ScreenScale() * WorldUnit;
    const float height = static_cast<float>(engine::Engine::Get().ScreenHeight());
    return {screen.x / perUnit, (height - screen.y) / perUnit};
}

engine::Vec2 TouchParticleController::WorldToScreenPoint(engine::Vec2 world) {
    const float perUnit = engine::ScreenScale() * WorldUnit;
    const float height = static_cast<float>(engine::Engine::Get().ScreenHeight());
    return {world.x * perUnit, height - world.y * perUnit};
}

void TouchParticleController::Update() {
    const engine::Input& input = engine::Engine::Get().Pointer();
    if (input.GetPointerDown()) {
        const engine::Vec2 world = ScreenToWorldPoint(input.PressPosition());
        if (particle) {
            particle->Stop();
            particle->RestartAt(WorldToScreenPoint(world));
        }
        _mouseDownPos = world;
    }
    if (input.IsPressed() || input.GetPointerDown()) {
        const engine::Vec2 screen = input.GetPointerDown() && !input.GetPointerUp()
                                        ? input.PressPosition()
                                        : input.PointerPosition();
        const engine::Vec2 world = ScreenToWorldPoint(screen);
        // The trail is told the position from the press on, but its emitting flag stays off until
        // the drag test below passes.
        if (dragTrail) {
            dragTrail->AddPoint(screen);
        }
        if (dragParticle) {
            dragParticle->MoveTo(screen);
        }
        const float dx = world.x - _mouseDownPos.x;
        const float dy = world.y - _mouseDownPos.y;
        // The squared distance is compared with dragThreshold as it stands, so a value of 4 asks
        // for more than 2 world units. _isDragging keeps the effects from being started again
        // until a release clears it.
        if (!_isDragging && dx * dx + dy * dy > dragThreshold) {
            _isDragging = true;
            if (dragTrail) {
                dragTrail->emitting = true;
                dragTrail->AddPoint(screen);
            }
            if (dragParticle) {
                dragParticle->Play();
            }
        }
    }
    if (input.GetPointerUp()) {
        if (dragTrail) {
            dragTrail->emitting = false;
        }
        _isDragging = false;
        if (dragParticle) {
            dragParticle->Stop();
        }
    }
}

}  // namespace oru
