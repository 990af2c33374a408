#include "models/model_touch.h"

#include <chrono>

#include "engine/engine.h"
#include "engine/input.h"
#include "engine/scene.h"
#include "engine/templates.h"

namespace oru {

namespace {

int64_t UnixMillis() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

bool IsInside(const engine::GameObject* object, const engine::GameObject* root) {
    for (auto* up = object; up != nullptr; up = up->Parent()) {
        if (up == root) {
            return true;
        }
    }
    return false;
}

}  // namespace

void HumanController::Configure(const nlohmann::json& properties) {
    foregroundCanvas = properties.value("foregroundCanvas", foregroundCanvas);
}

void HumanController::OnEnable() {
    _listener = engine::Engine::Get().Pointer().AddListener([this](const engine::PointerEvent& e) {
        _pending.position = {e.x, e.y};
        if (e.action == engine::PointerAction::Down) {
            _pending.pressedThisFrame = true;
        } else if (e.action == engine::PointerAction::Up) {
            _pending.releasedThisFrame = true;
        }
    });
}

void HumanController::OnDisable() {
    engine::Engine::Get().Pointer().RemoveListener(_listener);
    _listener = 0;
    _pending = {};
}

void HumanController::Update() {
    PointerSample sample = _pending;
    _pending.pressedThisFrame = false;
    _pending.releasedThisFrame = false;
    sample.held = engine::Engine::Get().Pointer().IsPressed();
    if (!sample.pressedThisFrame && !sample.releasedThisFrame && !sample.held) {
        return;
    }
    auto checker = [this](engine::Vec2 p) { return IsPositionOnModel(p); };
    auto hits = [this](engine::Vec2 p) { return GetHitObjects(p); };
    int64_t now = UnixMillis();
    if (sample.pressedThisFrame && sample.releasedThisFrame) {
        // A whole tap between two frames: the press first, then the release.
        PointerSample down = sample;
        down.releasedThisFrame = false;
        _touchHelper.DispatchTouchEvent(down, checker, hits, IsConsumeTouchEvent(down.position),
                                        now);
        sample.pressedThisFrame = false;
    }
    _touchHelper.DispatchTouchEvent(sample, checker, hits, IsConsumeTouchEvent(sample.position),
                                    now);
}

engine::RigModel* HumanController::Model() const {
    if (auto* rig = gameObject().GetComponent<engine::RigModel>()) {
        return rig;
    }
    return gameObject().GetComponentInChildren<engine::RigModel>();
}

bool HumanController::IsPositionOnModel(engine::Vec2 position) const {
    return !GetHitObjects(position).empty();
}

std::vector<engine::RigHit> HumanController::GetHitObjects(engine::Vec2 position) const {
    auto* rig = Model();
    if (rig == nullptr || !rig->gameObject().ActiveInHierarchy()) {
        return {};
    }
    auto hits = rig->Raycast(position.x, position.y);
    if (hits.size() > 8) {
        hits.resize(8);
    }
    return hits;
}

bool HumanController::IsConsumeTouchEvent(engine::Vec2 position) const {
    auto* canvas = engine::FindObject(foregroundCanvas);
    if (canvas == nullptr) {
        return true;
    }
    for (auto* hit : engine::Engine::Get().Pointer().HitTestAll(position.x, position.y)) {
        if (IsInside(&hit->gameObject(), canvas)) {
            return false;
        }
    }
    return true;
}

}  // namespace oru
