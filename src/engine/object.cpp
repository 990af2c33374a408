/*
 * Keeps the object tree and drives component hooks from its changes. Parents, or scenes at the
 * root, own objects through unique_ptr, so moving a node means moving that pointer between lists.
 * Activity flows downwards: SetActive and SetParent call PropagateActive, which recomputes the
 * flags of a subtree and delivers Awake, OnEnable and OnDisable where they changed. Start and
 * deletion are queued with the world instead of happening on the spot. The _awoken and
 * _enabledCalled flags change before their hooks run, so a hook that re-enters this code finds
 * them up to date.
 */
#include "engine/object.h"

#include <algorithm>

#include "engine/engine.h"
#include "engine/log.h"

namespace engine {

namespace {
// The int is never read; only ownership counts, since the weak pointer in a Ref expires with the
// last owner of the token.
LifeToken NewLife() {
    return std::make_shared<const int>(0);
}
}  // namespace

// ---- Component ----

Component::Component() : _life(NewLife()) {}

Component::~Component() = default;

bool Component::IsActiveAndEnabled() const {
    return _enabled && !_destroyed && _gameObject && !_gameObject->IsDestroyed() &&
           _gameObject->ActiveInHierarchy();
}

void Component::SetEnabled(bool enabled) {
    if (_enabled == enabled) {
        return;
    }
    _enabled = enabled;
    // The new flag is kept even when no hook is due now; PropagateActive reads it once the object
    // becomes active.
    if (!_gameObject || !_gameObject->ActiveInHierarchy() || _destroyed) {
        return;
    }
    World& world = Engine::Get().Objects();
    if (enabled) {
        if (!_enabledCalled) {
            _enabledCalled = true;
            OnEnable();
        }
        // A component that has already started is not queued again when it is re-enabled.
        if (!_started) {
            world.QueueStart(this);
        }
    } else if (_enabledCalled) {
        _enabledCalled = false;
        OnDisable();
    }
}

// ---- GameObject ----

GameObject::GameObject(std::string name) : _name(std::move(name)), _life(NewLife()) {}

GameObject::~GameObject() {
    // Children first, then own components, mirroring construction.
    _children.clear();
    // The world was given plain pointers by AddComponent, so components are unregistered before
    // they are freed. Without an engine there is nothing to unregister from.
    World* world = Engine::Exists() ? &Engine::Get().Objects() : nullptr;
    for (auto& c : _components) {
        if (world) {
            world->Unregister(c.get());
        }
    }
    _components.clear();
}

GameObject* GameObject::Create(std::string name, GameObject* parent) {
    std::unique_ptr<GameObject> object(new GameObject(std::move(name)));
    GameObject* raw = object.get();
    if (parent) {
        raw->_parent = parent;
        // The state is copied without calling hooks, as a new object has no components yet. Under
        // an inactive parent it starts inactive, and components added to it get Awake only once it
        // is activated.
        raw->_scene = parent->_scene;
        raw->_activeInHierarchy = parent->_activeInHierarchy;
        parent->_children.push_back(std::move(object));
    } else {
        Scene* scene = Engine::Get().Scenes().TargetScene();
        raw->_scene = scene;
        scene->_roots.push_back(std::move(object));
    }
    return raw;
}

std::string GameObject::Path() const {
    if (!_parent) {
        return _name;
    }
    return _parent->Path() + "/" + _name;
}

void GameObject::SetActive(bool active) {
    if (_activeSelf == active) {
        return;
    }
    _activeSelf = active;
    const bool parentActive = !_parent || _parent->_activeInHierarchy;
    const bool was = _activeInHierarchy;
    PropagateActive(parentActive);
    // Done once, after the whole subtree has its new flags, and only when this object really went
    // from active to inactive.
    if (was && !_activeInHierarchy && Engine::Exists()) {
        // Steps of objects that went inactive end, as their owners stop running.
        Engine::Get().Steps().EndStepsOfInactive();
    }
}

void GameObject::PropagateActive(bool parentActive) {
    const bool now = parentActive && _activeSelf;
    const bool changed = now != _activeInHierarchy;
    _activeInHierarchy = now;
    // A destroyed object still gets its flag updated, but its components receive no more hooks
    // from here.
    if (changed && !_destroyed) {
        World& world = Engine::Get().Objects();
        if (now) {
            // Index loops: a hook may add components or children.
            for (size_t i = 0; i < _components.size(); ++i) {
                Component* c = _components[i].get();
                if (c->_destroyed) {
                    continue;
                }
                if (!c->_awoken) {
                    c->_awoken = true;
                    c->Awake();
                }
                // The flag is read again because Awake may have deactivated this object, in which
                // case OnEnable must not follow.
                if (c->_enabled && !c->_enabledCalled && _activeInHierarchy) {
                    c->_enabledCalled = true;
                    c->OnEnable();
                }
                if (c->_enabled && !c->_started) {
                    world.QueueStart(c);
                }
            }
        } else {
            for (size_t i = 0; i < _components.size(); ++i) {
                Component* c = _components[i].get();
                if (c->_enabledCalled) {
                    c->_enabledCalled = false;
                    c->OnDisable();
                }
            }
        }
    }
    for (size_t i = 0; i < _children.size(); ++i) {
        // Children are visited even if this object's flag did not change, and get the current flag
        // rather than the one computed above, since a hook may have altered it.
        _children[i]->PropagateActive(_activeInHierarchy);
    }
}

void GameObject::SetSceneRecursive(Scene* scene) {
    _scene = scene;
    for (auto& child : _children) {
        child->SetSceneRecursive(scene);
    }
}

void GameObject::SetParent(GameObject* parent) {
    if (parent == _parent) {
        return;
    }
    // The walk begins at the new parent itself, so an object cannot become its own parent either.
    // A loop would leave the tree owning itself, and Path would never finish.
    for (const GameObject* p = parent; p; p = p->_parent) {
        if (p == this) {
            Log::Warning("GameObject", "cannot move " + Path() + " under its own descendant");
            return;
        }
    }
    // The owning list has to be picked before _parent changes, since it is found through the old
    // parent.
    std::vector<std::unique_ptr<GameObject>>& from = _parent ? _parent->_children : _scene->_roots;
    auto it =
        std::find_if(from.begin(), from.end(), [this](const auto& o) { return o.get() == this; });
    if (it == from.end()) {
        return;
    }
    // Ownership is taken out first; erasing the entry while it still held the object would delete
    // it.
    std::unique_ptr<GameObject> self = std::move(*it);
    from.erase(it);
    _parent = parent;
    if (parent) {
        SetSceneRecursive(parent->_scene);
        parent->_children.push_back(std::move(self));
    } else {
        _scene->_roots.push_back(std::move(self));
    }
    const bool was = _activeInHierarchy;
    // Under the new parent the object may gain or lose activity, so hooks run only after it is in
    // its new place.
    PropagateActive(!_parent || _parent->_activeInHierarchy);
    if (was && !_activeInHierarchy) {
        Engine::Get().Steps().EndStepsOfInactive();
    }
}

size_t GameObject::SiblingIndex() const {
    const auto& list = _parent ? _parent->_children : _scene->_roots;
    for (size_t i = 0; i < list.size(); ++i) {
        if (list[i].get() == this) {
            return i;
        }
    }
    return 0;
}

void GameObject::SetSiblingIndex(size_t index) {
    auto& list = _parent ? _parent->_children : _scene->_roots;
    const size_t current = SiblingIndex();
    // An index past the end means last place.
    index = std::min(index, list.size() - 1);
    if (current == index) {
        return;
    }
    auto self = std::move(list[current]);
    // The index counts positions after removal: moving A to 2 in A, B, C, D leaves B, C, D and
    // then gives B, C, A, D.
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(current));
    list.insert(list.begin() + static_cast<std::ptrdiff_t>(index), std::move(self));
}

GameObject* GameObject::FindChild(std::string_view name) const {
    for (const auto& child : _children) {
        // Destroyed children stay in the list until they are deleted, so they are skipped to let a
        // replacement of the same name be found.
        if (child->_name == name && !child->_destroyed) {
            return child.get();
        }
    }
    return nullptr;
}

GameObject* GameObject::Find(std::string_view path) const {
    const GameObject* current = this;
    // Each turn takes one name off the path: "a/b" looks up "a" and leaves "b". Empty names are
    // skipped, so "a//b" works the same, and an empty path returns this object. A failed lookup
    // ends the loop with null.
    while (!path.empty() && current) {
        const size_t slash = path.find('/');
        const std::string_view head = path.substr(0, slash);
        path = slash == std::string_view::npos ? std::string_view{} : path.substr(slash + 1);
        if (head.empty()) {
            continue;
        }
        current = current->FindChild(head);
    }
    return const_cast<GameObject*>(current);
}

Component* GameObject::AddComponent(std::unique_ptr<Component> component) {
    Component* raw = component.get();
    // The owner is set before any hook runs, because hooks reach their object through it.
    raw->_gameObject = this;
    _components.push_back(std::move(component));
    World& world = Engine::Get().Objects();
    world.Register(raw);
    if (_activeInHierarchy && !_destroyed) {
        raw->_awoken = true;
        raw->Awake();
        // Awake may have disabled or destroyed the component or deactivated the object, so each
        // condition is checked afresh.
        if (raw->_enabled && !raw->_destroyed && _activeInHierarchy) {
            raw->_enabledCalled = true;
            raw->OnEnable();
            world.QueueStart(raw);
        }
    }
    return raw;
}

void GameObject::MarkDestroyed() {
    _destroyed = true;
    for (auto& child : _children) {
        child->MarkDestroyed();
    }
}

void GameObject::Destroy(GameObject* object) {
    // Marking covers the whole subtree, so a later call on a descendant returns here and is not
    // queued a second time.
    if (!object || object->_destroyed) {
        return;
    }
    object->MarkDestroyed();
    Engine::Get().Objects().QueueDestroy(object);
}

void GameObject::Destroy(Component* component) {
    if (!component || component->_destroyed) {
        return;
    }
    component->_destroyed = true;
    Engine::Get().Objects().QueueDestroy(component);
}

void GameObject::DontDestroyOnLoad(GameObject* object) {
    if (!object) {
        return;
    }
    while (object->_parent) {
        object = object->_parent;  // only whole trees are kept
    }
    Scene& kept = Engine::Get().Scenes().KeptScene();
    if (object->_scene == &kept) {
        return;
    }
    auto& roots = object->_scene->_roots;
    auto it = std::find_if(roots.begin(), roots.end(),
                           [object](const auto& o) { return o.get() == object; });
    if (it == roots.end()) {
        return;
    }
    std::unique_ptr<GameObject> self = std::move(*it);
    roots.erase(it);
    // Descendants must change scene too, since Create and SetParent take the scene from the
    // parent.
    object->SetSceneRecursive(&kept);
    kept._roots.push_back(std::move(self));
}

}  // namespace engine
