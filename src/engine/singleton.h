#pragma once

#include <atomic>
#include <memory>
#include <mutex>

namespace engine {

// The process-wide instance of T, made with T's parameterless constructor on
// first use and kept for the life of the process. The fast path reads the
// published pointer without the lock; creation happens under `locker` and
// looks again once the lock is held, so two threads racing on the first call
// still make one instance. A T with a private constructor befriends
// SingleTon<T>.
template <typename T>
class SingleTon {
  public:
    static T& Instance() {
        T* current = published.load(std::memory_order_acquire);
        if (current == nullptr) {
            std::lock_guard lock(locker);
            current = published.load(std::memory_order_relaxed);
            if (current == nullptr) {
                instance.reset(new T());
                current = instance.get();
                published.store(current, std::memory_order_release);
            }
        }
        return *current;
    }

    // Drops the instance; the next Instance() makes a fresh one. Only for
    // tests, while no other thread holds a reference.
    static void ResetForTests() {
        std::unique_ptr<T> old;
        {
            std::lock_guard lock(locker);
            published.store(nullptr, std::memory_order_release);
            old = std::move(instance);
        }
    }

  private:
    inline static std::mutex locker;
    inline static std::unique_ptr<T> instance;
    inline static std::atomic<T*> published{nullptr};
};

}  // namespace engine
