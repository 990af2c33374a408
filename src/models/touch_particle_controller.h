#pragma once

#include "engine/object.h"
#include "engine/particles.h"

namespace oru {

// The finger's sparkle: a burst where it presses and, once it has moved far
// enough, a trail with particles that follows it until it lifts. Distances
// are in world units of the scene's camera: 100 reference units each, y up.
class TouchParticleController : public engine::Component {
  public:
    static constexpr float WorldUnit = 100;

    std::string_view Kind() const override { return "TouchParticleController"; }
    void Configure(const nlohmann::json& properties) override;
    void Start() override;
    void Update() override;

    // A screen point (pixels, y down) as a world point of the camera.
    static engine::Vec2 ScreenToWorldPoint(engine::Vec2 screen);
    static engine::Vec2 WorldToScreenPoint(engine::Vec2 world);

    bool IsDragging() const { return _isDragging; }
    engine::ParticleEmitter* Particle() const { return particle.get(); }
    engine::TrailRenderer* DragTrail() const { return dragTrail.get(); }
    engine::ParticleEmitter* DragParticle() const { return dragParticle.get(); }

    // Squared world units the finger must move before the trail starts.
    float dragThreshold = 0.05f;
    // Depth of the effects before the camera (kept for the scene's layout).
    float zPos = 0;

  private:
    std::string _particlePath = "Particle";
    std::string _dragTrailPath = "DragTrail";
    std::string _dragParticlePath = "DragTrail/DragParticle";

    engine::Ref<engine::ParticleEmitter> particle;
    engine::Ref<engine::TrailRenderer> dragTrail;
    engine::Ref<engine::ParticleEmitter> dragParticle;
    engine::Vec2 _mouseDownPos;
    bool _isDragging = false;
};

}  // namespace oru
