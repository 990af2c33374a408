#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "engine/object.h"
#include "engine/scene.h"
#include "engine/singleton.h"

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
        return _instance.Get([this] { return create(); });
    }

    bool HasInstance() const { return _instance.Has(); }

    // The next Instance() makes a fresh one (tests).
    void ResetForTests() { _instance.Reset(); }

  protected:
    // Makes the instance; called once, under the lock.
    virtual std::unique_ptr<T> create() = 0;

  private:
    engine::LazyInstance<T> _instance;
};

// A Singleton that makes T with its parameterless constructor (a T with a
// private one befriends SingletonImpl<T>). Get() is the process-wide one.
template <typename T>
class SingletonImpl : public Singleton<T> {
  public:
    static T& Get() { return Holder().Instance(); }
    static void ResetForTests() { Holder().Singleton<T>::ResetForTests(); }

  protected:
    std::unique_ptr<T> create() override { return std::unique_ptr<T>(new T()); }

  private:
    static SingletonImpl<T>& Holder() {
        static SingletonImpl<T> holder;
        return holder;
    }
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

    // Like the other singletons' reset: the kept instance goes, its object
    // with it, and the next Instance() finds or makes a fresh one (tests).
    static void ResetForTests() {
        std::lock_guard lock(Lock());
        if (T* live = Current().get()) {
            Current() = nullptr;
            if (!live->gameObject().IsDestroyed()) {
                engine::GameObject::Destroy(&live->gameObject());
            }
        }
    }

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
