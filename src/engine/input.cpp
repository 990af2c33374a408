#include "engine/input.h"

#include <algorithm>

#include "engine/engine.h"
#include "engine/ui.h"

namespace engine {

namespace {

struct Target {
    Component* component;
    int depth;
    size_t order;
};

void Collect(GameObject& object, int depth, std::vector<Target>& out) {
    if (!object.ActiveInHierarchy() || object.IsDestroyed()) {
        return;
    }
    if (auto* canvas = object.GetComponent<Canvas>(); canvas && canvas->Enabled()) {
        depth = canvas->depth;
    }
    for (size_t i = 0; i < object.ComponentCount(); ++i) {
        Component* c = object.ComponentAt(i);
        if (c->IsActiveAndEnabled() && c->IsRaycastTarget()) {
            out.push_back({c, depth, out.size()});
        }
    }
    for (size_t i = 0; i < object.ChildCount(); ++i) {
        Collect(*object.Child(i), depth, out);
    }
}

GameObject* HandlerFor(Component* hit) {
    for (GameObject* o = hit ? hit->owner() : nullptr; o; o = o->Parent()) {
        for (size_t i = 0; i < o->ComponentCount(); ++i) {
            Component* c = o->ComponentAt(i);
            if (c->IsActiveAndEnabled() && c->WantsPointer()) {
                return o;
            }
        }
    }
    return nullptr;
}

template <typename Fn>
void ForEachHandler(GameObject& object, Fn fn) {
    for (size_t i = 0; i < object.ComponentCount(); ++i) {
        Component* c = object.ComponentAt(i);
        if (c->IsActiveAndEnabled() && c->WantsPointer()) {
            fn(*c);
        }
    }
}

}  // namespace

void Input::Inject(PointerEvent event) {
    _queue.push_back(event);
}

int Input::AddListener(std::function<void(const PointerEvent&)> listener) {
    const int id = _nextId++;
    _listeners.emplace_back(id, std::move(listener));
    return id;
}

void Input::RemoveListener(int id) {
    std::erase_if(_listeners, [id](const auto& l) { return l.first == id; });
}

std::vector<Component*> Input::HitTestAll(float x, float y) const {
    std::vector<Target> targets;
    SceneManager& scenes = Engine::Get().Scenes();
    auto all = scenes.LoadedScenes();
    all.push_back(&scenes.KeptScene());
    for (Scene* scene : all) {
        for (size_t i = 0; i < scene->RootCount(); ++i) {
            Collect(*scene->Root(i), 0, targets);
        }
    }
    // Later in drawing order is in front: higher canvas depth, then later in the tree.
    std::stable_sort(targets.begin(), targets.end(), [](const Target& a, const Target& b) {
        return a.depth != b.depth ? a.depth > b.depth : a.order > b.order;
    });
    std::vector<Component*> hits;
    for (const Target& t : targets) {
        auto rect = ScreenRectOf(t.component->gameObject());
        if (rect && rect->Contains(x, y)) {
            hits.push_back(t.component);
        }
    }
    return hits;
}

Component* Input::HitTest(float x, float y) const {
    auto hits = HitTestAll(x, y);
    return hits.empty() ? nullptr : hits.front();
}

void Input::Process() {
    auto queue = std::move(_queue);
    _queue.clear();
    for (const PointerEvent& e : queue) {
        Dispatch(e);
    }
}

void Input::Dispatch(const PointerEvent& event) {
    auto listeners = _listeners;
    for (auto& [id, fn] : listeners) {
        fn(event);
    }
    switch (event.action) {
        case PointerAction::Down: {
            _pressed = true;
            Component* hit = HitTest(event.x, event.y);
            _lastDownHitUI = hit != nullptr;
            GameObject* handler = HandlerFor(hit);
            _pressTarget = handler;
            if (handler) {
                ForEachHandler(*handler, [&](Component& c) { c.OnPointerDown(event); });
            }
            break;
        }
        case PointerAction::Up: {
            _pressed = false;
            GameObject* pressed = _pressTarget.get();
            _pressTarget = nullptr;
            if (!pressed || pressed->IsDestroyed()) {
                break;
            }
            Ref<GameObject> keep(pressed);
            ForEachHandler(*pressed, [&](Component& c) { c.OnPointerUp(event); });
            if (keep && HandlerFor(HitTest(event.x, event.y)) == pressed) {
                ForEachHandler(*pressed, [&](Component& c) { c.OnPointerClick(event); });
            }
            break;
        }
        case PointerAction::Move:
            break;
    }
}

void Input::Clear() {
    _queue.clear();
    _pressTarget = nullptr;
    _pressed = false;
}

}  // namespace engine
