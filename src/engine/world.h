#pragma once

#include <memory>
#include <vector>

#include "engine/object.h"

namespace engine {

// Book-keeping of the object tree's lifecycle: which components wait for
// Start, which are updated, and which objects are deleted at the end of the
// frame. Owned by the engine.
class World {
  public:
    ~World();

    void RunStarts();
    void RunUpdates();
    void RunLateUpdates();
    // Deletes everything marked with Destroy, ending its steps first.
    void FlushDestroyed();
    void DeliverFocus(bool hasFocus);

    size_t ComponentCount() const { return _liveCount; }

    // Called by objects and components.
    void Register(Component* component);
    void QueueStart(Component* component);
    void QueueDestroy(GameObject* object);
    void QueueDestroy(Component* component);
    // Runs teardown hooks for an object and its subtree (used before a
    // scene's objects are deleted immediately).
    void Teardown(GameObject& object, std::vector<const int*>& lifeKeys);
    void Unregister(Component* component);

  private:
    void TeardownComponent(Component& component, std::vector<const int*>& lifeKeys);
    void CompactComponents();

    std::vector<Component*> _components;  // slots may be null until compaction
    size_t _liveCount = 0;
    std::vector<Ref<Component>> _startQueue;
    std::vector<Ref<GameObject>> _destroyObjects;
    std::vector<Ref<Component>> _destroyComponents;
    bool _needsCompaction = false;
};

}  // namespace engine
