#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace engine {

class Component;
class GameObject;
class Scene;
struct PointerEvent;

struct Vec2 {
    float x = 0;
    float y = 0;
    bool operator==(const Vec2&) const = default;
};

// Shared by an object and every weak reference to it; the references read
// null once the object has been deleted.
using LifeToken = std::shared_ptr<const int>;

// A non-owning reference to an object or component that reads null after
// the target is deleted (at the end of the frame it was destroyed in).
template <typename T>
class Ref {
  public:
    Ref() = default;
    Ref(std::nullptr_t) {}
    Ref(T* target) {
        if (target) {
            _life = target->Life();
            _target = target;
        }
    }
    template <typename U>
    requires std::is_convertible_v<U*, T*> Ref(const Ref<U>& other)
        : Ref(static_cast<T*>(other.get())) {}

    T* get() const { return _life.expired() ? nullptr : _target; }
    T* operator->() const { return get(); }
    T& operator*() const { return *get(); }
    explicit operator bool() const { return get() != nullptr; }
    bool operator==(const Ref& other) const { return get() == other.get(); }

  private:
    std::weak_ptr<const int> _life;
    T* _target = nullptr;
};

// Position, scale and rotation of an object relative to its parent.
struct Transform {
    Vec2 localPosition;
    Vec2 localScale{1, 1};
    float localRotation = 0;  // degrees, counter-clockwise
};

// Base of every behaviour attached to an object. The engine calls the hooks
// in this order: Awake when the component first exists on an active object,
// OnEnable whenever it becomes active and enabled, Start once before its
// first Update, Update every frame, LateUpdate at the end of every frame,
// OnDisable when it stops being active and enabled, OnDestroy when deleted.
class Component {
  public:
    Component();
    virtual ~Component();
    Component(const Component&) = delete;
    Component& operator=(const Component&) = delete;

    // The kind name under which view templates and dumps know the component.
    virtual std::string_view Kind() const = 0;

    GameObject& gameObject() const { return *_gameObject; }
    GameObject* owner() const { return _gameObject; }

    bool Enabled() const { return _enabled; }
    void SetEnabled(bool enabled);
    bool IsActiveAndEnabled() const;
    bool IsDestroyed() const { return _destroyed; }

    const LifeToken& Life() const { return _life; }

    // Reads template properties; unknown keys are ignored.
    virtual void Configure(const nlohmann::json& properties) { (void)properties; }

    // What an automation dump shows of this component.
    virtual std::optional<std::string> TextContent() const { return std::nullopt; }
    virtual std::optional<std::string> PictureName() const { return std::nullopt; }
    // What else a dump shows of it: a player's state, say.
    virtual std::optional<nlohmann::json> DumpState() const { return std::nullopt; }

    // Pointer handling: components that want taps return true from
    // WantsPointer; hit targets (graphics) return true from IsRaycastTarget.
    virtual bool WantsPointer() const { return false; }
    virtual bool IsRaycastTarget() const { return false; }
    // Any component on a hit target or its ancestors may make the target
    // transparent to UI hit tests at a point (screen pixels).
    virtual bool IsRaycastLocationValid(float x, float y) const {
        (void)x;
        (void)y;
        return true;
    }
    virtual void OnPointerDown(const PointerEvent&) {}
    virtual void OnPointerUp(const PointerEvent&) {}
    virtual void OnPointerClick(const PointerEvent&) {}
    // Dragging: components that return true from WantsDrag receive the
    // moves of a press that started on them or their descendants.
    virtual bool WantsDrag() const { return false; }
    // A press that may become a drag (a list that is still coasting stops).
    virtual void OnPotentialDrag(const PointerEvent&) {}
    virtual void OnBeginDrag(const PointerEvent&) {}
    virtual void OnDrag(const PointerEvent&) {}
    virtual void OnEndDrag(const PointerEvent&) {}

    virtual void Awake() {}
    virtual void OnEnable() {}
    virtual void Start() {}
    virtual void Update() {}
    virtual void LateUpdate() {}
    virtual void OnDisable() {}
    virtual void OnDestroy() {}
    virtual void OnApplicationFocus(bool hasFocus) { (void)hasFocus; }

  private:
    friend class GameObject;
    friend class World;

    GameObject* _gameObject = nullptr;
    LifeToken _life;
    bool _enabled = true;
    bool _awoken = false;
    bool _started = false;
    bool _enabledCalled = false;  // OnEnable delivered without a matching OnDisable
    bool _destroyed = false;
    bool _startQueued = false;
    size_t _slot = SIZE_MAX;  // index in the world's update list
};

// A named node of the object tree with an active flag, a transform and
// components. Objects are owned by their parent or, at the root, by their
// scene; code holds plain pointers within a frame and Ref across frames.
class GameObject {
  public:
    // Makes an object under `parent`, or at the root of the scene being
    // built (the active scene otherwise) when `parent` is null.
    static GameObject* Create(std::string name, GameObject* parent = nullptr);
    // Marks the object and its subtree for deletion at the end of the frame.
    static void Destroy(GameObject* object);
    static void Destroy(Component* component);
    // Moves a root object into the scene that survives scene changes.
    static void DontDestroyOnLoad(GameObject* object);

    ~GameObject();
    GameObject(const GameObject&) = delete;
    GameObject& operator=(const GameObject&) = delete;

    const std::string& Name() const { return _name; }
    void SetName(std::string name) { _name = std::move(name); }
    // Names from the scene root down, joined by '/'.
    std::string Path() const;

    bool ActiveSelf() const { return _activeSelf; }
    bool ActiveInHierarchy() const { return _activeInHierarchy; }
    void SetActive(bool active);
    bool IsDestroyed() const { return _destroyed; }

    Transform transform;

    GameObject* Parent() const { return _parent; }
    Scene* GetScene() const { return _scene; }
    // Moves this object under `parent` (null: to its scene's root), last among siblings.
    void SetParent(GameObject* parent);
    size_t ChildCount() const { return _children.size(); }
    GameObject* Child(size_t index) const { return _children[index].get(); }
    size_t SiblingIndex() const;
    void SetSiblingIndex(size_t index);
    // A direct child by name.
    GameObject* FindChild(std::string_view name) const;
    // A descendant by relative path "a/b/c" (inactive objects included).
    GameObject* Find(std::string_view path) const;

    Component* AddComponent(std::unique_ptr<Component> component);
    template <typename T, typename... Args>
    T* AddComponent(Args&&... args) {
        return static_cast<T*>(AddComponent(std::make_unique<T>(std::forward<Args>(args)...)));
    }
    template <typename T>
    T* GetComponent() const {
        for (const auto& c : _components) {
            if (auto* typed = dynamic_cast<T*>(c.get()); typed && !c->IsDestroyed()) {
                return typed;
            }
        }
        return nullptr;
    }
    template <typename T>
    std::vector<T*> GetComponents() const {
        std::vector<T*> found;
        for (const auto& c : _components) {
            if (auto* typed = dynamic_cast<T*>(c.get()); typed && !c->IsDestroyed()) {
                found.push_back(typed);
            }
        }
        return found;
    }
    // Depth first, this object included.
    template <typename T>
    T* GetComponentInChildren(bool includeInactive = false) const {
        if (!includeInactive && !_activeInHierarchy) {
            return nullptr;
        }
        if (auto* own = GetComponent<T>()) {
            return own;
        }
        for (const auto& child : _children) {
            if (auto* found = child->GetComponentInChildren<T>(includeInactive)) {
                return found;
            }
        }
        return nullptr;
    }
    template <typename T>
    T* GetComponentInParent() const {
        for (const GameObject* o = this; o; o = o->_parent) {
            if (auto* found = o->GetComponent<T>()) {
                return found;
            }
        }
        return nullptr;
    }
    size_t ComponentCount() const { return _components.size(); }
    Component* ComponentAt(size_t index) const { return _components[index].get(); }

    const LifeToken& Life() const { return _life; }

  private:
    friend class Scene;
    friend class World;

    explicit GameObject(std::string name);
    void PropagateActive(bool parentActive);
    void SetSceneRecursive(Scene* scene);
    void MarkDestroyed();

    std::string _name;
    bool _activeSelf = true;
    bool _activeInHierarchy = true;
    bool _destroyed = false;
    GameObject* _parent = nullptr;
    Scene* _scene = nullptr;
    std::vector<std::unique_ptr<GameObject>> _children;
    std::vector<std::unique_ptr<Component>> _components;
    LifeToken _life;
};

}  // namespace engine
