#pragma once

#include <coroutine>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/object.h"

namespace engine {

struct Routine;

// A timed step: a C++20 coroutine run by the engine's scheduler. It runs at
// once when started, until its first wait, and is resumed by the frame loop.
// Awaiting another Task runs that one as a sub-step and continues when it ends.
class [[nodiscard]] Task {
  public:
    struct promise_type {
        Routine* routine = nullptr;
        std::coroutine_handle<> continuation;
        // What ended a sub-step: handed to the parent that awaits it, so a
        // failure ends the whole step instead of letting the parent go on.
        std::exception_ptr error;

        Task get_return_object() {
            return Task(std::coroutine_handle<promise_type>::from_promise(*this));
        }
        std::suspend_always initial_suspend() noexcept { return {}; }
        struct FinalAwaiter {
            bool await_ready() noexcept { return false; }
            std::coroutine_handle<> await_suspend(std::coroutine_handle<promise_type> h) noexcept {
                if (auto next = h.promise().continuation) {
                    return next;
                }
                return std::noop_coroutine();
            }
            void await_resume() noexcept {}
        };
        FinalAwaiter final_suspend() noexcept { return {}; }
        void return_void() {}
        void unhandled_exception();
    };
    using Handle = std::coroutine_handle<promise_type>;

    Task() = default;
    explicit Task(Handle handle) : _handle(handle) {}
    Task(Task&& other) noexcept : _handle(std::exchange(other._handle, {})) {}
    Task& operator=(Task&& other) noexcept {
        if (this != &other) {
            Reset();
            _handle = std::exchange(other._handle, {});
        }
        return *this;
    }
    ~Task() { Reset(); }

    bool Valid() const { return static_cast<bool>(_handle); }
    bool Done() const { return !_handle || _handle.done(); }
    Handle handle() const { return _handle; }

    struct SubStepAwaiter {
        Handle child;
        bool await_ready() const noexcept { return !child || child.done(); }
        std::coroutine_handle<> await_suspend(Handle parent) noexcept {
            child.promise().routine = parent.promise().routine;
            child.promise().continuation = parent;
            return child;
        }
        void await_resume() const {
            if (child && child.promise().error) {
                std::rethrow_exception(child.promise().error);
            }
        }
    };
    SubStepAwaiter operator co_await() const& noexcept { return {_handle}; }

  private:
    void Reset() {
        if (_handle) {
            _handle.destroy();
            _handle = {};
        }
    }
    Handle _handle;
};

enum class WaitKind { None, Seconds, NextFrame, EndOfFrame, Until };

// The state of one started Task, owned by the scheduler.
struct Routine {
    uint64_t id = 0;
    Task root;
    std::coroutine_handle<> leaf;  // the innermost suspended coroutine
    WaitKind wait = WaitKind::None;
    double deadline = 0;
    uint64_t frame = 0;
    std::function<bool()> until;
    std::weak_ptr<const int> ownerLife;
    const int* ownerKey = nullptr;
    GameObject* ownerObject = nullptr;
    bool hasOwner = false;
    bool running = false;
    bool finished = false;
};

// A handle on a started step, for stopping it or asking whether it runs.
class RoutineHandle {
  public:
    RoutineHandle() = default;
    explicit RoutineHandle(uint64_t id) : _id(id) {}
    uint64_t id() const { return _id; }
    explicit operator bool() const { return _id != 0; }

  private:
    uint64_t _id = 0;
};

class Scheduler {
  public:
    // Starts `task` owned by `owner` (a component or object): it ends when the
    // owner is destroyed or its object deactivated. Without an owner the step
    // runs until it ends or is stopped.
    RoutineHandle Start(Task task, Component* owner);
    RoutineHandle Start(Task task, GameObject* owner);
    RoutineHandle StartDetached(Task task);
    void Stop(RoutineHandle handle);
    // Stops every step owned by this component or object.
    void StopAll(const Component* owner);
    void StopAll(const GameObject* owner);
    bool IsRunning(RoutineHandle handle) const;
    size_t Count() const;

    // Frame loop entry points.
    void ResumeFrameWaits(double now, uint64_t frame);
    void ResumeEndOfFrame();
    // Ends the steps of owners about to be deleted, or whose objects went inactive.
    void EndStepsOf(std::vector<const int*> ownerKeys);
    void EndStepsOfInactive();
    void Clear();

    // Used by the awaiters.
    Routine* Current() const { return _current; }

  private:
    RoutineHandle StartImpl(Task task, const LifeToken* life, GameObject* object);
    void Resume(Routine& routine);
    void EndWhere(const std::function<bool(const Routine&)>& match);
    void Compact();

    std::vector<std::unique_ptr<Routine>> _routines;
    uint64_t _nextId = 1;
    Routine* _current = nullptr;
    int _passDepth = 0;
};

namespace detail {
// Suspends the awaiting coroutine with the given wait registered on its routine.
struct WaitAwaiter {
    WaitKind kind;
    double seconds = 0;
    std::function<bool()> until;

    bool await_ready() const;
    void await_suspend(Task::Handle handle);
    void await_resume() const noexcept {}
};
}  // namespace detail

// Resumes after `seconds` of engine time, at the first frame that reaches it.
detail::WaitAwaiter WaitSeconds(double seconds);
// Resumes in the next frame.
detail::WaitAwaiter NextFrame();
// Resumes at the end of the current frame, after every LateUpdate.
detail::WaitAwaiter EndOfFrame();
// Resumes at the first check (once per frame) that finds `predicate` true;
// continues at once when it already holds.
detail::WaitAwaiter WaitUntil(std::function<bool()> predicate);
// Waits until something with IsDone() (a web request, a scene load) is done.
template <typename T>
detail::WaitAwaiter WaitDone(std::shared_ptr<T> operation) {
    return WaitUntil([operation] { return operation->IsDone(); });
}

}  // namespace engine
