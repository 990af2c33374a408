/*
 * Keeps a flat list of registered components and drives their start, update, late update and focus
 * hooks from it. A component gets Update and LateUpdate only after RunStarts has taken it from the
 * start queue and marked it started. Destruction is deferred: QueueDestroy only records the
 * target, and FlushDestroyed later runs the teardown hooks, ends the scheduler steps tied to it
 * and removes it from its owner's list. Slots emptied in between stay null, so indices hold until
 * FlushDestroyed compacts the list.
 */
#include "engine/world.h"

#include <algorithm>

#include "engine/engine.h"
#include "engine/log.h"
#include "engine/scene.h"

namespace engine {

World::~World() = default;

void World::Register(Component* component) {
    component->_slot = _components.size();
    _components.push_back(component);
    ++_liveCount;
}

void World::Unregister(Component* component) {
    // The slot must still point back at this component, so a repeated call changes neither the
    // list nor the live count.
    if (component->_slot < _components.size() && _components[component->_slot] == component) {
        // Nulling instead of erasing keeps the other indices valid for a pass that is walking the
        // list.
        _components[component->_slot] = nullptr;
        component->_slot = SIZE_MAX;
        --_liveCount;
        _needsCompaction = true;
    }
}

void World::QueueStart(Component* component) {
    if (component->_startQueued || component->_started) {
        return;
    }
    component->_startQueued = true;
    _startQueue.emplace_back(component);
}

void World::RunStarts() {
    // Start hooks may add components; those wait for the next frame.
    auto queue = std::move(_startQueue);
    _startQueue.clear();
    for (auto& ref : queue) {
        Component* c = ref.get();
        if (!c) {
            continue;
        }
        // Cleared before the active check; otherwise QueueStart would refuse an inactive component
        // for good.
        c->_startQueued = false;
        if (c->_started || !c->IsActiveAndEnabled()) {
            continue;  // queued again when it becomes active
        }
        // Set before the hook, so a QueueStart made inside Start does nothing.
        c->_started = true;
        c->Start();
    }
}

void World::RunUpdates() {
    // The count is fixed up front, so components registered by a hook wait for the next pass.
    // Indexing, unlike iterators, survives the list growing meanwhile.
    const size_t count = _components.size();
    for (size_t i = 0; i < count; ++i) {
        Component* c = _components[i];
        if (c && c->_started && c->IsActiveAndEnabled()) {
            c->Update();
        }
    }
}

void World::RunLateUpdates() {
    const size_t count = _components.size();
    for (size_t i = 0; i < count; ++i) {
        Component* c = _components[i];
        if (c && c->_started && c->IsActiveAndEnabled()) {
            c->LateUpdate();
        }
    }
}

void World::DeliverFocus(bool hasFocus) {
    const size_t count = _components.size();
    for (size_t i = 0; i < count; ++i) {
        Component* c = _components[i];
        // Unlike the update passes, this does not require the component to have started.
        if (c && c->IsActiveAndEnabled()) {
            c->OnApplicationFocus(hasFocus);
        }
    }
}

void World::QueueDestroy(GameObject* object) {
    _destroyObjects.emplace_back(object);
}

void World::QueueDestroy(Component* component) {
    _destroyComponents.emplace_back(component);
}

// Each flag is cleared before its hook, so neither hook can run twice. A component that never
// awoke gets no OnDestroy.
void World::TeardownComponent(Component& c, std::vector<const int*>& lifeKeys) {
    if (c._enabledCalled) {
        c._enabledCalled = false;
        c.OnDisable();
    }
    if (c._awoken) {
        c._awoken = false;
        c.OnDestroy();
    }
    c._destroyed = true;
    lifeKeys.push_back(c.Life().get());
}

void World::Teardown(GameObject& object, std::vector<const int*>& lifeKeys) {
    // Marked before any hook runs, so FlushDestroyed skips components of this object that the
    // hooks queue. Children are torn down before the object's own components.
    object._destroyed = true;
    for (size_t i = 0; i < object._children.size(); ++i) {
        Teardown(*object._children[i], lifeKeys);
    }
    for (size_t i = 0; i < object._components.size(); ++i) {
        TeardownComponent(*object._components[i], lifeKeys);
    }
    lifeKeys.push_back(object.Life().get());
}

void World::FlushDestroyed() {
    Scheduler& steps = Engine::Get().Steps();
    // Teardown hooks may destroy more; bounded so a hook that keeps
    // destroying cannot hold the frame forever.
    for (int round = 0; round < 16 && (!_destroyObjects.empty() || !_destroyComponents.empty());
         ++round) {
        auto components = std::move(_destroyComponents);
        _destroyComponents.clear();
        auto objects = std::move(_destroyObjects);
        _destroyObjects.clear();

        for (auto& ref : components) {
            Component* c = ref.get();
            if (!c || !c->_gameObject || c->_gameObject->_destroyed) {
                continue;  // goes with its object
            }
            std::vector<const int*> keys;
            TeardownComponent(*c, keys);
            steps.EndStepsOf(keys);
            GameObject& owner = *c->_gameObject;
            // Must come before the erase below, which drops the owner's pointer to the component.
            Unregister(c);
            std::erase_if(owner._components, [c](const auto& p) { return p.get() == c; });
        }
        for (auto& ref : objects) {
            GameObject* o = ref.get();
            if (!o || (o->_parent && o->_parent->_destroyed)) {
                continue;  // an ancestor takes it along
            }
            std::vector<const int*> keys;
            Teardown(*o, keys);
            steps.EndStepsOf(keys);
            auto& list = o->_parent ? o->_parent->_children : o->_scene->_roots;
            std::erase_if(list, [o](const auto& p) { return p.get() == o; });
        }
    }
    if (_needsCompaction) {
        CompactComponents();
    }
}

// Closes gaps in place and keeps the order. With A, null, B, the component B moves from slot 2 to
// slot 1 and the size becomes 2.
void World::CompactComponents() {
    size_t out = 0;
    for (size_t i = 0; i < _components.size(); ++i) {
        if (Component* c = _components[i]) {
            c->_slot = out;
            _components[out++] = c;
        }
    }
    _components.resize(out);
    _needsCompaction = false;
}

}  // namespace engine
