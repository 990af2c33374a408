/*
 * Reads colours, vectors and material properties from JSON, and gathers the drawable and
 * hit-testable components of the live scenes into one list in drawing order. The Configure methods
 * change what the JSON names and leave other settings alone, so several can be applied in turn.
 * CollectDrawOrder starts a Walker at each scene root; it hands depth, alpha, hit flags, clip and
 * mask down as arguments, so one branch cannot affect its siblings. A final sort by depth keeps
 * tree order among equals.
 */
#include "engine/graphics.h"

#include <cstdio>
#include <cstring>

#include "engine/engine.h"
#include "engine/ui.h"

namespace engine {

// Takes "#RRGGBB" or "#RRGGBBAA"; null, a missing "#" or any other length gives white. "#FF800080"
// becomes about (1, 0.5, 0, 0.5).
Color Color::FromHex(const char* hex) {
    if (!hex || hex[0] != '#') {
        return White();
    }
    const size_t len = std::strlen(hex + 1);
    unsigned r = 255, g = 255, b = 255, a = 255;
    // The length is tested as well because sscanf accepts short fields: "#FF800" would still yield
    // three numbers.
    if (len == 6 && std::sscanf(hex + 1, "%2x%2x%2x", &r, &g, &b) == 3) {
        return {r / 255.0f, g / 255.0f, b / 255.0f, 1};
    }
    if (len == 8 && std::sscanf(hex + 1, "%2x%2x%2x%2x", &r, &g, &b, &a) == 4) {
        return {r / 255.0f, g / 255.0f, b / 255.0f, a / 255.0f};
    }
    return White();
}

Vec2 ReadVec2(const nlohmann::json& j, const char* key, Vec2 fallback) {
    auto it = j.find(key);
    // A pair of the wrong length or with a non-number in it counts as absent, so the fallback is
    // returned whole, never mixed with one parsed half.
    if (it != j.end() && it->is_array() && it->size() == 2 && (*it)[0].is_number() &&
        (*it)[1].is_number()) {
        return {(*it)[0].get<float>(), (*it)[1].get<float>()};
    }
    return fallback;
}

std::optional<Color> ParseColor(const nlohmann::json& j) {
    if (j.is_string()) {
        // A string always yields a colour, white when malformed, so the fallback in ReadColor does
        // not apply to it.
        return Color::FromHex(j.get<std::string>().c_str());
    }
    if (j.is_array() && (j.size() == 3 || j.size() == 4)) {
        for (const auto& v : j) {
            if (!v.is_number()) {
                return std::nullopt;
            }
        }
        // Array components are taken as they stand, with 1 meaning full, and are not clamped. A
        // missing fourth one means opaque.
        return Color{j[0].get<float>(), j[1].get<float>(), j[2].get<float>(),
                     j.size() == 4 ? j[3].get<float>() : 1.0f};
    }
    return std::nullopt;
}

Color ReadColor(const nlohmann::json& j, const char* key, Color fallback) {
    auto it = j.find(key);
    if (it == j.end()) {
        return fallback;
    }
    return ParseColor(*it).value_or(fallback);
}

// This getter and the ones below search with find, so asking for an unset name does not create an
// entry.
float Material::GetFloat(const std::string& name, float fallback) const {
    auto it = _floats.find(name);
    return it == _floats.end() ? fallback : it->second;
}

Color Material::GetColor(const std::string& name, Color fallback) const {
    auto it = _colors.find(name);
    return it == _colors.end() ? fallback : it->second;
}

Vec4 Material::GetVector(const std::string& name, Vec4 fallback) const {
    auto it = _vectors.find(name);
    return it == _vectors.end() ? fallback : it->second;
}

void Material::SetTexture(const std::string& name, std::string resourcePath) {
    // Only the path is replaced; an offset or scale already set under this name stays.
    _textures[name].path = std::move(resourcePath);
}

const std::string& Material::GetTexture(const std::string& name) const {
    // Static because the function returns a reference, which must outlive the call even when the
    // name is unknown.
    static const std::string none;
    auto it = _textures.find(name);
    return it == _textures.end() ? none : it->second.path;
}

Vec2 Material::GetTextureOffset(const std::string& name) const {
    auto it = _textures.find(name);
    return it == _textures.end() ? Vec2{0, 0} : it->second.offset;
}

Vec2 Material::GetTextureScale(const std::string& name) const {
    auto it = _textures.find(name);
    return it == _textures.end() ? Vec2{1, 1} : it->second.scale;
}

namespace {

// [x, y(, z, w)]: two to four numbers, the missing ones 0.
std::optional<Vec4> ParseVector(const nlohmann::json& j) {
    if (!j.is_array() || j.size() < 2 || j.size() > 4) {
        return std::nullopt;
    }
    // [3, 4] becomes (3, 4, 0, 0).
    float v[4] = {0, 0, 0, 0};
    for (size_t i = 0; i < j.size(); ++i) {
        if (!j[i].is_number()) {
            return std::nullopt;
        }
        v[i] = j[i].get<float>();
    }
    return Vec4{v[0], v[1], v[2], v[3]};
}

}  // namespace

void Material::Configure(const nlohmann::json& properties) {
    if (!properties.is_object()) {
        return;
    }
    for (auto it = properties.begin(); it != properties.end(); ++it) {
        const nlohmann::json& value = it.value();
        // The JSON type picks the kind of property. Plain strings must be taken as texture paths
        // before ParseColor sees them, since it would turn any of them into white; those starting
        // with "#" fall through to it.
        if (value.is_number()) {
            SetFloat(it.key(), value.get<float>());
        } else if (value.is_string() && !value.get<std::string>().starts_with("#")) {
            SetTexture(it.key(), value.get<std::string>());
        } else if (value.is_object()) {
            if (auto v = value.find("vector"); v != value.end()) {
                if (auto parsed = ParseVector(*v)) {
                    SetVector(it.key(), *parsed);
                }
                // A "vector" key settles the whole object: texture keys beside it are ignored,
                // even when the vector itself is malformed.
                continue;
            }
            if (auto t = value.find("texture"); t != value.end() && t->is_string()) {
                SetTexture(it.key(), t->get<std::string>());
            }
            if (value.contains("offset")) {
                // The current offset is the fallback, so a malformed pair changes nothing.
                SetTextureOffset(it.key(), ReadVec2(value, "offset", GetTextureOffset(it.key())));
            }
            if (value.contains("scale")) {
                SetTextureScale(it.key(), ReadVec2(value, "scale", GetTextureScale(it.key())));
            }
        } else if (auto c = ParseColor(value)) {
            SetColor(it.key(), *c);
        }
    }
}

void Graphic::Configure(const nlohmann::json& p) {
    color = ReadColor(p, "color", color);
    // Read after the colour so that it overrides the colour's own alpha: "#FF000080" with an alpha
    // of 1 ends up opaque.
    if (auto it = p.find("alpha"); it != p.end() && it->is_number()) {
        color.a = it->get<float>();
    }
    raycastTarget = p.value("raycastTarget", raycastTarget);
    if (auto it = p.find("material"); it != p.end()) {
        material().Configure(*it);
    }
}

// Created on first access, so a graphic that is never asked for its material carries none.
// Configure therefore calls this only when the key is present.
Material& Graphic::material() {
    if (!_material) {
        _material = std::make_unique<Material>();
    }
    return *_material;
}

void CanvasGroup::Configure(const nlohmann::json& p) {
    // value() keeps the current setting when the key is absent, but throws when `p` is not an
    // object.
    alpha = p.value("alpha", alpha);
    blocksRaycasts = p.value("blocksRaycasts", blocksRaycasts);
    interactable = p.value("interactable", interactable);
}

void Mask::Configure(const nlohmann::json& p) {
    showMaskGraphic = p.value("showMaskGraphic", showMaskGraphic);
}

bool Mask::IsRaycastLocationValid(float x, float y) const {
    return ScreenContains(gameObject(), x, y);
}

namespace {

// Rectangles that do not meet give a size of 0, never a negative one: spans 0 to 10 and 20 to 30
// give x 20 and width 0. The result is still a clip, one that leaves no area, unlike having no
// clip at all.
ScreenRect Intersect(const ScreenRect& a, const ScreenRect& b) {
    const float x0 = std::max(a.x, b.x);
    const float y0 = std::max(a.y, b.y);
    const float x1 = std::min(a.x + a.w, b.x + b.w);
    const float y1 = std::min(a.y + a.h, b.y + b.h);
    return {x0, y0, std::max(0.0f, x1 - x0), std::max(0.0f, y1 - y0)};
}

// Walks depth first, adding an object's own components before those of its children, so children
// come later in the list and draw over their parent at equal depth.
struct Walker {
    std::vector<DrawItem> items;
    std::vector<size_t> order;

    void Walk(GameObject& object, int depth, float alpha, bool hits, bool interactable,
              std::optional<ScreenRect> clip, const std::shared_ptr<const MaskScope>& mask) {
        // Returning here leaves out the whole subtree, not just this object.
        if (!object.ActiveInHierarchy() || object.IsDestroyed()) {
            return;
        }
        if (auto* canvas = object.GetComponent<Canvas>(); canvas && canvas->Enabled()) {
            // Replaces the inherited depth instead of adding to it, so a nested canvas can also go
            // behind its parent.
            depth = canvas->depth;
        }
        if (auto* group = object.GetComponent<CanvasGroup>(); group && group->Enabled()) {
            // Alphas multiply, so 0.5 inside 0.5 gives 0.25. The two flags can only be switched
            // off on the way down; a child group cannot turn them on again.
            alpha *= group->alpha;
            hits = hits && group->blocksRaycasts;
            interactable = interactable && group->interactable;
        }
        if (auto* mask = object.GetComponent<RectMask2D>(); mask && mask->Enabled()) {
            if (auto rect = ScreenRectOf(object)) {
                // Nested clips can only shrink. The object's own components are clipped too,
                // because they are added after this step.
                clip = clip ? Intersect(*clip, *rect) : *rect;
            }
        }
        // The mask's own picture is not drawn through itself; what lies
        // below the object is.
        std::shared_ptr<const MaskScope> inner = mask;
        const Image* hiddenPicture = nullptr;
        if (auto* m = object.GetComponent<Mask>(); m && m->Enabled()) {
            if (auto* image = object.GetComponent<Image>(); image && image->Enabled()) {
                // The new scope links to the one outside it, so nested masks form a chain. Shared
                // ownership keeps the chain alive in the items after the walk has ended. A mask
                // without an enabled image changes nothing.
                inner = std::make_shared<const MaskScope>(MaskScope{m, image, clip, mask});
                if (!m->showMaskGraphic) {
                    hiddenPicture = image;
                }
            }
        }
        for (size_t i = 0; i < object.ComponentCount(); ++i) {
            Component* c = object.ComponentAt(i);
            if (!c->IsActiveAndEnabled()) {
                continue;
            }
            // Components that draw nothing are listed too when they take raycasts, so hit testing
            // can work from the same list.
            if (dynamic_cast<Graphic*>(c) || c->IsRaycastTarget()) {
                items.push_back(
                    {c, depth, c == hiddenPicture ? 0.0f : alpha, hits, interactable, clip, mask});
            }
        }
        for (size_t i = 0; i < object.ChildCount(); ++i) {
            Walk(*object.Child(i), depth, alpha, hits, interactable, clip, inner);
        }
    }
};

}  // namespace

// The items hold plain pointers to components, so the list must be used before any of those
// objects are deleted.
std::vector<DrawItem> CollectDrawOrder() {
    Walker walker;
    for (Scene* scene : LiveScenes()) {
        for (size_t i = 0; i < scene->RootCount(); ++i) {
            // Roots start at depth 0, opaque, hittable and interactable, with neither clip nor
            // mask.
            walker.Walk(*scene->Root(i), 0, 1.0f, true, true, std::nullopt, nullptr);
        }
    }
    // Deeper canvases draw later (on top); within a depth, tree order.
    std::stable_sort(walker.items.begin(), walker.items.end(),
                     [](const DrawItem& a, const DrawItem& b) { return a.depth < b.depth; });
    // The move is needed because a member of a local object is not moved by a plain return; the
    // list would be copied.
    return std::move(walker.items);
}

}  // namespace engine
