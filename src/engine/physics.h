#pragma once

#include <vector>

#include "engine/component_kinds.h"
#include "engine/input.h"
#include "engine/object.h"

namespace engine {

// A tappable shape for characters and other non-UI objects, centred on its
// object's rectangle (plus an offset), sized in reference units. `depth`
// orders ray hits: smaller is nearer the viewer.
class Collider2D : public Component {
  public:
    void Configure(const nlohmann::json& properties) override;
    // Whether a screen point lies inside the shape.
    virtual bool Contains(float x, float y) const = 0;
    // The shape's centre on screen, when its object has a rectangle.
    std::optional<Vec2> ScreenCentre() const;

    Vec2 offset{};
    float depth = 0;
};

class BoxCollider2D : public Collider2D {
  public:
    std::string_view Kind() const override { return "BoxCollider2D"; }
    void Configure(const nlohmann::json& properties) override;
    bool Contains(float x, float y) const override;
    Vec2 size{100, 100};  // zero on an axis: the rectangle's own extent
};

class CircleCollider2D : public Collider2D {
  public:
    std::string_view Kind() const override { return "CircleCollider2D"; }
    void Configure(const nlohmann::json& properties) override;
    bool Contains(float x, float y) const override;
    float radius = 50;
};

struct PhysicsHit {
    Collider2D* collider;
    GameObject* object;
    float distance;  // the collider's depth
};

// Point and ray tests against the live scenes' active colliders.
class Physics {
  public:
    // Every collider under a screen point, nearest first.
    static std::vector<PhysicsHit> RaycastAll(float x, float y);
    // The nearest, when there is one.
    static std::optional<PhysicsHit> Raycast(float x, float y);
    // A point test: whether any collider is there.
    static bool OverlapPoint(float x, float y) { return Raycast(x, y).has_value(); }
};

void RegisterPhysicsComponents(const KindAdder& add);

}  // namespace engine
