#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "engine/object.h"
#include "engine/scene.h"

namespace oru {

// A lazily made instance of T. The first Instance() makes it through
// create() under the holder's lock, looking again once the lock is held, so
// racing first calls still make one instance. The holder owns the instance.
template <typename T>
class Singleton {
  public:
    Singleton() = default;
    Singleton(const Singleton&) = delete;
    Singleton& operator=(const Singleton&) = delete;
    virtual ~Singleton() = default;

    T& Instance() {
        T* current = _published.load(std::memory_order_acquire);
        if (current == nullptr) {
            std::lock_guard lock(_lock);
            current = _published.load(std::memory_order_relaxed);
            if (current == nullptr) {
                _instance = create();
                current = _instance.get();
                _published.store(current, std::memory_order_release);
            }
        }
        return *current;
    }

    bool HasInstance() const { return _published.load(std::memory_order_acquire) != nullptr; }

  protected:
    // Makes the instance; called once, under the lock.
    virtual std::unique_ptr<T> create() = 0;

  private:
    std::mutex _lock;
    std::unique_ptr<T> _instance;
    std::atomic<T*> _published{nullptr};
};

// A Singleton that makes T with its parameterless constructor (a T with a
// private one befriends SingletonImpl<T>). Get() is the process-wide one.
template <typename T>
class SingletonImpl : public Singleton<T> {
  public:
    static T& Get() {
        static SingletonImpl<T> holder;
        return holder.Instance();
    }

  protected:
    std::unique_ptr<T> create() override { return std::unique_ptr<T>(new T()); }
};

// A component of which one lives in the process:
//
//   class CoroutineUtils : public ComponentSingleton<CoroutineUtils> { ... };
//   CoroutineUtils::Instance();
//
// The first Instance() takes a live component of the kind (inactive ones
// included) or makes one on a new object named after the kind. The instance
// survives scene changes; another one that wakes later destroys its own
// object. A T that overrides Awake or OnDestroy calls these first.
template <typename T>
class ComponentSingleton : public engine::Component {
  public:
    static T& Instance() {
        // Recursive: making the component runs its Awake, which may ask again.
        std::lock_guard lock(Lock());
        if (T* live = Current().get()) {
            return *live;
        }
        for (T* found : engine::FindObjectsOfType<T>(true)) {
            if (!found->IsDestroyed() && !found->gameObject().IsDestroyed()) {
                Adopt(*found);
                return *found;
            }
        }
        engine::GameObject* object = engine::GameObject::Create("ComponentSingleton");
        T* made = object->AddComponent<T>();
        object->SetName(std::string(made->Kind()));
        Adopt(*made);
        return *made;
    }

    static bool Exists() { return static_cast<bool>(Current()); }

    void Awake() override {
        T* self = static_cast<T*>(this);
        std::lock_guard lock(Lock());
        if (T* live = Current().get(); live && live != self) {
            engine::GameObject::Destroy(&gameObject());
            return;
        }
        Adopt(*self);
    }

    void OnDestroy() override {
        std::lock_guard lock(Lock());
        if (Current().get() == static_cast<T*>(this)) {
            Current() = nullptr;
        }
    }

  private:
    static void Adopt(T& instance) {
        Current() = &instance;
        engine::GameObject& object = instance.gameObject();
        // Only a root object can move to the kept scene.
        if (object.Parent() == nullptr) {
            engine::GameObject::DontDestroyOnLoad(&object);
        }
    }
    static engine::Ref<T>& Current() {
        static engine::Ref<T> current;
        return current;
    }
    static std::recursive_mutex& Lock() {
        static std::recursive_mutex lock;
        return lock;
    }
};

}  // namespace oru
