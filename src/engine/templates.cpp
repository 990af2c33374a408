/*
 * Builds trees of game objects from JSON views, creating components through a registry that maps
 * kind names to maker functions. Instantiate makes the root and hands it to Build, which sets up
 * one object and then recurses into its children; a child that names a template goes through
 * BuildNested, which loads that view and calls Build again. Structural errors travel back up as
 * ErrorOr, and Instantiate then destroys the whole partial tree.
 */
#include "engine/templates.h"

#include <map>
#include <mutex>

#include "engine/component_kinds.h"
#include "engine/graphics.h"
#include "engine/log.h"
#include "engine/resources.h"
#include "engine/ui.h"

namespace engine {

namespace {

struct Registry {
    std::mutex mutex;
    // The transparent comparator lets Make and Has look up a string_view without first building a
    // std::string.
    std::map<std::string, ComponentFactory::Maker, std::less<>> makers;
};

Registry& TheRegistry() {
    static Registry registry;
    static std::once_flag once;
    // The built-in kinds go in without the mutex, since no caller gets the registry before
    // call_once returns. A registration function must use the adder it is given: calling
    // ComponentFactory::Register from here would enter the same call_once again and deadlock.
    std::call_once(once, [] {
        const KindAdder add = [](std::string kind, ComponentFactory::Maker maker) {
            registry.makers[std::move(kind)] = std::move(maker);
        };
        RegisterUiComponents(add);
        RegisterRigComponents(add);
        RegisterParticleComponents(add);
        RegisterAnimatorComponents(add);
        RegisterWidgetComponents(add);
        RegisterAudioComponents(add);
        RegisterVideoComponents(add);
        RegisterPhysicsComponents(add);
    });
    return registry;
}

// Declared ahead because Build and BuildNested call each other.
ErrorOr<void> Build(const nlohmann::json& view, GameObject& object);

ErrorOr<void> AddComponents(const nlohmann::json& view, GameObject& object) {
    auto comps = view.find("components");
    if (comps == view.end()) {
        return {};
    }
    if (!comps->is_array()) {
        return Error{"\"components\" of " + object.Path() + " is not a list"};
    }
    for (const auto& entry : *comps) {
        const std::string kind = entry.value("kind", "");
        // An unknown kind costs only that component, with a warning, while a malformed list fails
        // the whole build.
        auto component = ComponentFactory::Make(kind);
        if (!component) {
            Log::Warning("Templates", "unknown component kind '" + kind + "' on " + object.Path());
            continue;
        }
        Component* added = object.AddComponent(std::move(component));
        // Configure runs once the component is attached to its object, not before.
        added->Configure(entry);
    }
    return {};
}

// A child made from another template ("template": "Models/Oru"), with its
// name, activity and rectangle overridden by the referring view.
ErrorOr<void> BuildNested(const nlohmann::json& ref, const std::string& path, GameObject& parent) {
    static thread_local int depth = 0;
    // Stops templates that include each other in a loop. The count rises only around the Build
    // call below, so nine nested levels pass (depth 0 to 8) and the tenth is refused.
    if (depth > 8) {
        return Error{"templates nest too deep at " + path};
    }
    auto view = Resources::Instance().LoadJson(path);
    if (!view) {
        return view.error();
    }
    if (!view.value().is_object()) {
        return Error{"template " + path + " is not an object"};
    }
    GameObject* child =
        GameObject::Create(ref.value("name", view.value().value("name", "GameObject")), &parent);
    child->SetActive(ref.value("active", view.value().value("active", true)));
    ++depth;
    auto built = Build(view.value(), *child);
    --depth;
    if (!built) {
        return built;
    }
    if (auto rect = ref.find("rect"); rect != ref.end() && rect->is_object()) {
        if (auto* rt = child->GetComponent<RectTransform>()) {
            rt->Configure(*rect);
        } else {
            child->AddComponent<RectTransform>()->Configure(*rect);
        }
    }
    // The referring view may add components of its own (a controller for
    // this use of the template); they come after the template's.
    return AddComponents(ref, *child);
}

ErrorOr<void> Build(const nlohmann::json& view, GameObject& object) {
    object.transform.localPosition = ReadVec2(view, "position", {});
    object.transform.localScale = ReadVec2(view, "scale", {1, 1});
    object.transform.localRotation = view.value("rotation", 0.0f);
    if (auto rect = view.find("rect"); rect != view.end() && rect->is_object()) {
        // The order is fixed: rectangle, components in list order, then children. A component's
        // Configure can find the RectTransform but not yet the children listed in the same view.
        auto* rt = object.AddComponent<RectTransform>();
        rt->Configure(*rect);
    }
    if (auto added = AddComponents(view, object); !added) {
        return added;
    }
    if (auto children = view.find("children"); children != view.end()) {
        if (!children->is_array()) {
            return Error{"\"children\" of " + object.Path() + " is not a list"};
        }
        for (const auto& childView : *children) {
            if (!childView.is_object()) {
                return Error{"a child of " + object.Path() + " is not an object"};
            }
            if (auto nested = childView.find("template"); nested != childView.end()) {
                if (auto made = BuildNested(childView, nested->get<std::string>(), object); !made) {
                    return made;
                }
                continue;
            }
            GameObject* child = GameObject::Create(childView.value("name", "GameObject"), &object);
            child->SetActive(childView.value("active", true));
            if (auto built = Build(childView, *child); !built) {
                return built;
            }
        }
    }
    return {};
}

}  // namespace

// The built-in kinds are already in place by the time the lock is taken, so registering one of
// their names replaces it.
void ComponentFactory::Register(std::string kind, Maker maker) {
    Registry& r = TheRegistry();
    std::lock_guard lock(r.mutex);
    r.makers[std::move(kind)] = std::move(maker);
}

std::unique_ptr<Component> ComponentFactory::Make(std::string_view kind) {
    Registry& r = TheRegistry();
    Maker maker;
    {
        std::lock_guard lock(r.mutex);
        auto it = r.makers.find(kind);
        if (it == r.makers.end()) {
            return nullptr;
        }
        // Copied so that the maker runs after the lock is released and may itself call the
        // factory.
        maker = it->second;
    }
    return maker();
}

bool ComponentFactory::Has(std::string_view kind) {
    Registry& r = TheRegistry();
    std::lock_guard lock(r.mutex);
    return r.makers.find(kind) != r.makers.end();
}

ErrorOr<GameObject*> Instantiate(const nlohmann::json& view, GameObject* parent) {
    if (!view.is_object()) {
        return Error{"a view template must be a JSON object"};
    }
    GameObject* root = GameObject::Create(view.value("name", "GameObject"), parent);
    // The tree is built inactive so that no hook runs on a half-made tree.
    root->SetActive(false);
    if (auto built = Build(view, *root); !built) {
        GameObject::Destroy(root);
        return built.error();
    }
    // Applied last, once every descendant exists and has its own active flag.
    root->SetActive(view.value("active", true));
    return root;
}

ErrorOr<GameObject*> InstantiateResource(std::string_view resourcePath, GameObject* parent) {
    auto view = Resources::Instance().LoadJson(resourcePath);
    if (!view) {
        return view.error();
    }
    return Instantiate(view.value(), parent);
}

}  // namespace engine
