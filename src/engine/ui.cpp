#include "engine/ui.h"

#include "engine/engine.h"

namespace engine {

namespace {
Vec2 ReadVec2(const nlohmann::json& j, const char* key, Vec2 fallback) {
    auto it = j.find(key);
    if (it != j.end() && it->is_array() && it->size() == 2 && (*it)[0].is_number() &&
        (*it)[1].is_number()) {
        return {(*it)[0].get<float>(), (*it)[1].get<float>()};
    }
    return fallback;
}
}  // namespace

void RectTransform::Configure(const nlohmann::json& p) {
    anchorMin = ReadVec2(p, "anchorMin", anchorMin);
    anchorMax = ReadVec2(p, "anchorMax", anchorMax);
    pivot = ReadVec2(p, "pivot", pivot);
    anchoredPosition = ReadVec2(p, "pos", anchoredPosition);
    sizeDelta = ReadVec2(p, "size", sizeDelta);
}

RectTransform::LayoutRect RootLayoutRect() {
    Engine& engine = Engine::Get();
    const float scale = static_cast<float>(engine.ScreenWidth()) / kReferenceWidth;
    return {0, 0, kReferenceWidth, static_cast<float>(engine.ScreenHeight()) / scale};
}

RectTransform::LayoutRect RectTransform::WorldRect() const {
    LayoutRect parent = RootLayoutRect();
    for (const GameObject* p = gameObject().Parent(); p; p = p->Parent()) {
        if (auto* rt = p->GetComponent<RectTransform>()) {
            parent = rt->WorldRect();
            break;
        }
    }
    const float ax0 = parent.x + anchorMin.x * parent.w;
    const float ax1 = parent.x + anchorMax.x * parent.w;
    const float ay0 = parent.y + anchorMin.y * parent.h;
    const float ay1 = parent.y + anchorMax.y * parent.h;
    const float w = ax1 - ax0 + sizeDelta.x;
    const float h = ay1 - ay0 + sizeDelta.y;
    const float pivotX = ax0 + (ax1 - ax0) * pivot.x + anchoredPosition.x;
    const float pivotY = ay0 + (ay1 - ay0) * pivot.y + anchoredPosition.y;
    return {pivotX - pivot.x * w, pivotY - pivot.y * h, w, h};
}

Vec2 RectTransform::Size() const {
    const LayoutRect r = WorldRect();
    return {r.w, r.h};
}

std::optional<ScreenRect> ScreenRectOf(const GameObject& object) {
    auto* rt = object.GetComponent<RectTransform>();
    if (!rt) {
        return std::nullopt;
    }
    Engine& engine = Engine::Get();
    const float scale = static_cast<float>(engine.ScreenWidth()) / kReferenceWidth;
    const auto r = rt->WorldRect();
    const float top = static_cast<float>(engine.ScreenHeight()) - (r.y + r.h) * scale;
    return ScreenRect{r.x * scale, top, r.w * scale, r.h * scale};
}

void Canvas::Configure(const nlohmann::json& p) {
    depth = p.value("depth", depth);
}

void Text::Configure(const nlohmann::json& p) {
    text = p.value("text", text);
    fontSize = p.value("fontSize", fontSize);
    raycastTarget = p.value("raycastTarget", raycastTarget);
}

void Button::Configure(const nlohmann::json& p) {
    interactable = p.value("interactable", interactable);
    raycastTarget = p.value("raycastTarget", raycastTarget);
}

void Button::OnPointerClick(const PointerEvent&) {
    if (!interactable) {
        return;
    }
    // A listener may add or remove listeners; call the ones present now.
    auto listeners = _listeners;
    for (auto& [id, fn] : listeners) {
        if (fn) {
            fn();
        }
    }
}

int Button::AddListener(std::function<void()> listener) {
    const int id = _nextId++;
    _listeners.emplace_back(id, std::move(listener));
    return id;
}

void Button::RemoveListener(int id) {
    std::erase_if(_listeners, [id](const auto& l) { return l.first == id; });
}

void Button::RemoveAllListeners() {
    _listeners.clear();
}

void RegisterUiComponents(
    const std::function<void(std::string, std::function<std::unique_ptr<Component>()>)>& add) {
    add("RectTransform", [] { return std::make_unique<RectTransform>(); });
    add("Canvas", [] { return std::make_unique<Canvas>(); });
    add("Text", [] { return std::make_unique<Text>(); });
    add("Button", [] { return std::make_unique<Button>(); });
}

}  // namespace engine
