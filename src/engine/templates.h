#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "engine/error.h"
#include "engine/object.h"

namespace engine {

// Makes components by kind name, for view templates. The engine's own kinds
// are known from the start; the app registers its kinds at start-up.
class ComponentFactory {
  public:
    using Maker = std::function<std::unique_ptr<Component>()>;

    static void Register(std::string kind, Maker maker);
    template <typename T>
    static void Register(std::string kind) {
        Register(std::move(kind), [] { return std::make_unique<T>(); });
    }
    static std::unique_ptr<Component> Make(std::string_view kind);
    static bool Has(std::string_view kind);
};

// Builds an object tree from a view template:
//   {"name": "...", "active": true, "position": [x, y], "scale": [x, y],
//    "rotation": deg, "rect": {"anchorMin": [..], "anchorMax": [..],
//    "pivot": [..], "pos": [..], "size": [..]},
//    "components": [{"kind": "Text", ...properties}], "children": [...]}
// under `parent`, or at the root of the target scene when `parent` is null.
// Awake and OnEnable run once the whole tree exists.
ErrorOr<GameObject*> Instantiate(const nlohmann::json& view, GameObject* parent = nullptr);
// The same from a view template resource ("Views/Toast").
ErrorOr<GameObject*> InstantiateResource(std::string_view resourcePath,
                                         GameObject* parent = nullptr);

}  // namespace engine
