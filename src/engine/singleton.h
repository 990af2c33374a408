#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <utility>

namespace engine {

// One lazily made object: the first Get() makes it under the lock and looks
// again once the lock is held, so threads racing on the first call still
// make one. Later calls read the published pointer without the lock. The
// holder owns the object. Every singleton of the app is built on this, so
// they all create, race and reset alike.
template <typename T>
class LazyInstance {
  public:
    constexpr LazyInstance() = default;
    LazyInstance(const LazyInstance&) = delete;
    LazyInstance& operator=(const LazyInstance&) = delete;

    // `make` returns a std::unique_ptr<T>; it runs at most once per life of
    // the object, under the lock.
    template <typename Make>
    T& Get(Make&& make) {
        T* current = _published.load(std::memory_order_acquire);
        if (current == nullptr) {
            std::lock_guard lock(_locker);
            current = _published.load(std::memory_order_relaxed);
            if (current == nullptr) {
                _instance = std::forward<Make>(make)();
                current = _instance.get();
                _published.store(current, std::memory_order_release);
            }
        }
        return *current;
    }

    bool Has() const { return _published.load(std::memory_order_acquire) != nullptr; }

    // Drops the object; the next Get() makes a fresh one. The old one is
    // destroyed outside the lock, so its destructor may use singletons too.
    // Only while no other thread holds a reference.
    void Reset() {
        std::unique_ptr<T> old;
        {
            std::lock_guard lock(_locker);
            _published.store(nullptr, std::memory_order_release);
            old = std::move(_instance);
        }
    }

  private:
    std::mutex _locker;
    std::unique_ptr<T> _instance;
    std::atomic<T*> _published{nullptr};
};

// The process-wide instance of T, made with T's parameterless constructor on
// first use and kept for the life of the process. A T with a private
// constructor befriends SingleTon<T>.
template <typename T>
class SingleTon {
  public:
    static T& Instance() {
        return instance.Get([] { return std::unique_ptr<T>(new T()); });
    }

    // The next Instance() makes a fresh one. Only for tests, while no other
    // thread holds a reference.
    static void ResetForTests() { instance.Reset(); }

  private:
    inline static LazyInstance<T> instance;
};

}  // namespace engine
