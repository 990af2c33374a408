#pragma once

#include <deque>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engine/component_kinds.h"
#include "engine/graphics.h"
#include "engine/ui.h"

namespace engine {

// Emits short-lived sprites from the centre of its rectangle (or from a point
// it was restarted at). Particles live in screen space: once emitted they
// stay where they fly, whatever the emitter does. Simulated on engine time.
class ParticleEmitter : public Graphic {
  public:
    std::string_view Kind() const override { return "ParticleEmitter"; }
    void Configure(const nlohmann::json& properties) override;
    void Update() override;
    void Draw(RenderContext& context, const ScreenRect& rect, float alpha) override;
    bool IsRaycastTarget() const override { return false; }

    void Play();
    // Stops emitting; living particles fade out on their own.
    void Stop();
    void Clear();
    // Clears, moves the emission point to a screen position and plays.
    void RestartAt(Vec2 screenPoint);
    // Moves the emission point; living particles stay where they are.
    void MoveTo(Vec2 screenPoint) { _origin = screenPoint; }
    std::optional<Vec2> EmissionPoint() const { return _origin; }
    void Emit(int count);
    bool IsEmitting() const { return _emitting; }
    size_t ParticleCount() const { return _particles.size(); }
    void Seed(uint32_t seed) { _random.seed(seed); }

    struct Particle {
        Vec2 position;  // screen pixels
        Vec2 velocity;  // reference units per second
        float age = 0;
        float lifetime = 1;
    };
    const std::vector<Particle>& Particles() const { return _particles; }

    std::string sprite;  // empty draws squares
    float rate = 20;     // particles per second while emitting
    int burst = 0;       // emitted at once on Play
    float lifetime = 0.8f;
    float speedMin = 100;  // reference units per second
    float speedMax = 300;
    float direction = 90;   // degrees, 90 = up
    float spread = 360;     // degrees around the direction
    Vec2 gravity{0, -400};  // reference units per second squared, y up
    float startSize = 40;   // reference units
    float endSize = 0;
    Color startColor = Color::White();
    Color endColor = Color::White().WithAlpha(0);
    int maxParticles = 200;
    bool looping = true;
    float duration = 1;  // emission time when not looping
    bool playOnAwake = false;

    void OnEnable() override;

  private:
    Vec2 Origin() const;
    void Spawn(Vec2 at);

    std::vector<Particle> _particles;
    std::optional<Vec2> _origin;
    bool _emitting = false;
    float _emitClock = 0;
    float _emitDebt = 0;
    std::mt19937 _random{12345};
};

// A fading ribbon behind a moving point: the centre of its rectangle, or
// the points fed to AddPoint.
class TrailRenderer : public Graphic {
  public:
    std::string_view Kind() const override { return "TrailRenderer"; }
    void Configure(const nlohmann::json& properties) override;
    void LateUpdate() override;
    void Draw(RenderContext& context, const ScreenRect& rect, float alpha) override;
    bool IsRaycastTarget() const override { return false; }

    void AddPoint(Vec2 screenPoint);
    void Clear() { _points.clear(); }
    size_t PointCount() const { return _points.size(); }

    std::string sprite;
    float time = 0.4f;      // seconds a point lives
    float startWidth = 40;  // reference units
    float endWidth = 0;
    bool emitting = true;
    bool followRect = true;       // add the rectangle's centre every frame
    float minVertexDistance = 4;  // screen pixels between points

  private:
    struct Point {
        Vec2 position;
        double born;
    };
    std::deque<Point> _points;
};

void RegisterParticleComponents(const KindAdder& add);

}  // namespace engine
