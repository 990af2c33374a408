/*
 * Simulates and draws two screen-space effects, bursts or streams of particles and fading trails.
 * The emitter's Update moves and expires particles before it adds new ones, and Draw derives size
 * and colour from age alone. The trail stores timed points in LateUpdate or through AddPoint,
 * oldest first, and Draw fills the gaps between them with dots. Positions are in screen pixels,
 * while speeds, sizes and widths are in reference units and are scaled on use.
 */
#include "engine/particles.h"

#include <cmath>

#include "engine/engine.h"

namespace engine {

namespace {
constexpr float kPi = 3.14159265358979f;

}  // namespace

void ParticleEmitter::Configure(const nlohmann::json& p) {
    Graphic::Configure(p);
    // Each missing key falls back to the current value, so a partial template changes only what it
    // names.
    sprite = p.value("sprite", sprite);
    rate = p.value("rate", rate);
    burst = p.value("burst", burst);
    lifetime = p.value("lifetime", lifetime);
    speedMin = p.value("speedMin", speedMin);
    speedMax = p.value("speedMax", speedMax);
    direction = p.value("direction", direction);
    spread = p.value("spread", spread);
    gravity = ReadVec2(p, "gravity", gravity);
    startSize = p.value("startSize", startSize);
    endSize = p.value("endSize", endSize);
    startColor = ReadColor(p, "startColor", startColor);
    endColor = ReadColor(p, "endColor", endColor);
    maxParticles = p.value("maxParticles", maxParticles);
    looping = p.value("looping", looping);
    duration = p.value("duration", duration);
    playOnAwake = p.value("playOnAwake", playOnAwake);
    // The generator is reseeded only on request; a fixed seed makes the random sequence
    // repeatable.
    if (p.contains("seed")) {
        Seed(p.value("seed", 0u));
    }
}

void ParticleEmitter::OnEnable() {
    // This runs on every enable, not just the first, so such an emitter starts over each time it
    // is reactivated.
    if (playOnAwake) {
        Play();
    }
}

// Restarts the clock and the fractional debt but keeps living particles; RestartAt clears them
// first.
void ParticleEmitter::Play() {
    _emitting = true;
    _emitClock = 0;
    _emitDebt = 0;
    Emit(burst);
}

void ParticleEmitter::Stop() {
    _emitting = false;
}

void ParticleEmitter::Clear() {
    _particles.clear();
}

void ParticleEmitter::RestartAt(Vec2 screenPoint) {
    Clear();
    // The point must be set before Play, which emits the burst from it at once.
    _origin = screenPoint;
    Play();
}

Vec2 ParticleEmitter::Origin() const {
    // An explicit point wins over the rectangle; with neither, emission starts at the screen
    // origin.
    if (_origin) {
        return *_origin;
    }
    if (auto rect = ScreenRectOf(gameObject())) {
        return rect->Centre();
    }
    return {};
}

void ParticleEmitter::Emit(int count) {
    const Vec2 at = Origin();
    for (int i = 0; i < count; ++i) {
        Spawn(at);
    }
}

void ParticleEmitter::Spawn(Vec2 at) {
    // At the limit new particles are dropped, not postponed, because Update has already taken them
    // off the debt.
    if (static_cast<int>(_particles.size()) >= maxParticles) {
        return;
    }
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    // The random share is centred on the direction: with direction 90 and spread 360, a draw of
    // 0.75 gives 90 + 0.25 * 360 = 180 degrees.
    const float angle = (direction + (unit(_random) - 0.5f) * spread) * kPi / 180.0f;
    const float speed = speedMin + (speedMax - speedMin) * unit(_random);
    _particles.push_back({at, {std::cos(angle) * speed, std::sin(angle) * speed}, 0, lifetime});
}

void ParticleEmitter::Update() {
    const float dt = static_cast<float>(Engine::Get().DeltaTime());
    const float scale = ScreenScale();
    for (Particle& p : _particles) {
        p.age += dt;
        // Velocity changes before position, so this frame's gravity already affects the move: -400
        // over 0.02 s takes 8 off the upward speed.
        p.velocity.x += gravity.x * dt;
        p.velocity.y += gravity.y * dt;
        // Velocity is y up in reference units; screen y runs down.
        p.position.x += p.velocity.x * dt * scale;
        p.position.y -= p.velocity.y * dt * scale;
    }
    // Expiry comes before the emission check, so particles keep ageing and vanishing after Stop.
    std::erase_if(_particles, [](const Particle& p) { return p.age >= p.lifetime; });
    if (!_emitting) {
        return;
    }
    _emitClock += dt;
    // The frame that reaches the duration emits nothing more.
    if (!looping && _emitClock >= duration) {
        _emitting = false;
        return;
    }
    // Fractions carry over so the rate holds at any frame rate: at 20 per second and 0.02 s frames
    // the debt goes 0.4, 0.8, 1.2, which emits one and keeps 0.2.
    _emitDebt += rate * dt;
    const int due = static_cast<int>(_emitDebt);
    _emitDebt -= static_cast<float>(due);
    Emit(due);
}

void ParticleEmitter::Draw(RenderContext& context, const ScreenRect&, float alpha) {
    const float scale = context.Scale();
    for (const Particle& p : _particles) {
        // A lifetime of zero counts as fully aged, which avoids a division by zero.
        const float t = p.lifetime > 0 ? std::clamp(p.age / p.lifetime, 0.0f, 1.0f) : 1.0f;
        const float size = (startSize + (endSize - startSize) * t) * scale;
        if (size <= 0) {
            continue;
        }
        Color c = Lerp(startColor, endColor, t);
        // The graphic's own colour tints the gradient, and the passed alpha fades the whole
        // effect.
        c.r *= color.r;
        c.g *= color.g;
        c.b *= color.b;
        c.a *= color.a * alpha;
        const ScreenRect r{p.position.x - size / 2, p.position.y - size / 2, size, size};
        if (sprite.empty()) {
            context.FillRect(r, c);
        } else {
            context.DrawPicture(sprite, r, c, 0, MaterialOrNull());
        }
    }
}

void TrailRenderer::Configure(const nlohmann::json& p) {
    Graphic::Configure(p);
    sprite = p.value("sprite", sprite);
    time = p.value("time", time);
    startWidth = p.value("startWidth", startWidth);
    endWidth = p.value("endWidth", endWidth);
    emitting = p.value("emitting", emitting);
    followRect = p.value("followRect", followRect);
    minVertexDistance = p.value("minVertexDistance", minVertexDistance);
}

void TrailRenderer::AddPoint(Vec2 point) {
    if (!emitting) {
        return;
    }
    if (!_points.empty()) {
        const Vec2 last = _points.back().position;
        const float dx = point.x - last.x;
        const float dy = point.y - last.y;
        // Squared lengths avoid a square root: with a distance of 4 the limit is 16, so a move of
        // (2, 3) gives 13 and is skipped, while (3, 3) gives 18 and is kept.
        if (dx * dx + dy * dy < minVertexDistance * minVertexDistance) {
            return;
        }
    }
    _points.push_back({point, Engine::Get().Time()});
}

void TrailRenderer::LateUpdate() {
    const double now = Engine::Get().Time();
    // Points are in order of birth, so checking the front is enough. This runs even when nothing
    // is added, so a resting trail drains away.
    while (!_points.empty() && now - _points.front().born > time) {
        _points.pop_front();
    }
    if (followRect) {
        if (auto rect = ScreenRectOf(gameObject())) {
            AddPoint(rect->Centre());
        }
    }
}

void TrailRenderer::Draw(RenderContext& context, const ScreenRect&, float alpha) {
    const double now = Engine::Get().Time();
    const float scale = context.Scale();
    // Dots along each segment, thinning and fading with age.
    for (size_t i = 0; i < _points.size(); ++i) {
        const Point& p = _points[i];
        const float t =
            time > 0 ? std::clamp(static_cast<float>((now - p.born) / time), 0.0f, 1.0f) : 1.0f;
        const float width = (startWidth + (endWidth - startWidth) * t) * scale;
        if (width <= 0) {
            continue;
        }
        // The first point has no predecessor and becomes a segment of zero length, drawn as one
        // dot.
        const Vec2 from = i == 0 ? p.position : _points[i - 1].position;
        const float dx = p.position.x - from.x;
        const float dy = p.position.y - from.y;
        // Dots are about half a width apart, but at least one pixel: 100 pixels at width 40 take
        // 100 / 20 = 5 steps.
        const int steps =
            std::max(1, static_cast<int>(std::sqrt(dx * dx + dy * dy) / std::max(1.0f, width / 2)));
        const Color c = color.WithAlpha(color.a * alpha * (1 - t));
        // Starting at 1 leaves out the segment's start, which belongs to the previous point.
        for (int s = 1; s <= steps; ++s) {
            const float f = static_cast<float>(s) / static_cast<float>(steps);
            const ScreenRect r{from.x + dx * f - width / 2, from.y + dy * f - width / 2, width,
                               width};
            if (sprite.empty()) {
                context.FillRect(r, c);
            } else {
                context.DrawPicture(sprite, r, c, 0, MaterialOrNull());
            }
        }
    }
}

// The names match what each class returns from Kind, and each factory call makes a fresh
// component.
void RegisterParticleComponents(const KindAdder& add) {
    add("ParticleEmitter", [] { return std::make_unique<ParticleEmitter>(); });
    add("TrailRenderer", [] { return std::make_unique<TrailRenderer>(); });
}

}  // namespace engine
