/*
 * Tests screen points against the shapes attached to scene objects. Each shape works out its place
 * from its object's current rectangle and rotation whenever Contains is called, so no positions
 * are kept here. RaycastAll gathers the active shapes under a point and sorts them by depth, and
 * Raycast takes the first.
 */
#include "engine/physics.h"

#include <algorithm>

#include "engine/engine.h"
#include "engine/scene.h"
#include "engine/ui.h"

namespace engine {

void Collider2D::Configure(const nlohmann::json& p) {
    offset = ReadVec2(p, "offset", offset);
    depth = p.value("depth", depth);
}

std::optional<Vec2> Collider2D::ScreenCentre() const {
    auto rect = ScreenRectOf(gameObject());
    if (!rect) {
        return std::nullopt;
    }
    // Offsets are y up, like the layout, and turn with the object.
    const Vec2 c = rect->Centre();
    // With offset y 10 and scale 2 the centre moves 20 pixels up, before any turn.
    const Vec2 shifted{c.x + offset.x * ScreenScale(), c.y - offset.y * ScreenScale()};
    return RotateOnScreen(shifted, c, ScreenRotationOf(gameObject()));
}

void BoxCollider2D::Configure(const nlohmann::json& p) {
    Collider2D::Configure(p);
    size = ReadVec2(p, "size", size);
}

bool BoxCollider2D::Contains(float x, float y) const {
    auto centre = ScreenCentre();
    auto rect = ScreenRectOf(gameObject());
    if (!centre || !rect) {
        return false;
    }
    // The rectangle is already in screen pixels, so only a size above zero is scaled.
    const float w = size.x > 0 ? size.x * ScreenScale() : rect->w;
    const float h = size.y > 0 ? size.y * ScreenScale() : rect->h;
    // Turning the point back by the object's rotation lets an upright box test serve a turned one.
    const Vec2 p = RotateOnScreen({x, y}, *centre, -ScreenRotationOf(gameObject()));
    return std::abs(p.x - centre->x) <= w / 2 && std::abs(p.y - centre->y) <= h / 2;
}

void CircleCollider2D::Configure(const nlohmann::json& p) {
    Collider2D::Configure(p);
    radius = p.value("radius", radius);
}

bool CircleCollider2D::Contains(float x, float y) const {
    auto centre = ScreenCentre();
    if (!centre) {
        return false;
    }
    const float r = radius * ScreenScale();
    const float dx = x - centre->x;
    const float dy = y - centre->y;
    // A point on the rim counts as inside.
    return dx * dx + dy * dy <= r * r;
}

std::vector<PhysicsHit> Physics::RaycastAll(float x, float y) {
    std::vector<PhysicsHit> hits;
    for (Collider2D* c : FindObjectsOfType<Collider2D>()) {
        if (c->IsActiveAndEnabled() && c->Contains(x, y)) {
            hits.push_back({c, c->owner(), c->depth});
        }
    }
    // Stable, so colliders of equal depth stay in the order they were found.
    std::stable_sort(hits.begin(), hits.end(), [](const PhysicsHit& a, const PhysicsHit& b) {
        return a.distance < b.distance;
    });
    return hits;
}

std::optional<PhysicsHit> Physics::Raycast(float x, float y) {
    auto hits = RaycastAll(x, y);
    if (hits.empty()) {
        return std::nullopt;
    }
    return hits.front();
}

void RegisterPhysicsComponents(const KindAdder& add) {
    add("BoxCollider2D", [] { return std::make_unique<BoxCollider2D>(); });
    add("CircleCollider2D", [] { return std::make_unique<CircleCollider2D>(); });
}

}  // namespace engine
