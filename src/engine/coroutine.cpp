/*
 * Runs timed steps as coroutines from one list of routines. Starting a step adds a routine and
 * resumes it at once; when the step reaches a wait, the awaiter notes on the routine which
 * coroutine to resume and under what condition. The two frame passes then look for routines whose
 * condition holds and hand them to Resume. Ending a step only marks it finished: its frame is
 * destroyed once it is not running, and its entry leaves the list once no pass is walking it.
 */
#include "engine/coroutine.h"

#include <algorithm>
#include <stdexcept>

#include "engine/engine.h"
#include "engine/log.h"

namespace engine {

namespace {
// Slack for sums of frame times: ten frames of 0.1 add up to 0.9999999999999999, which must still
// meet a deadline of 1.0.
constexpr double kTimeEpsilon = 1e-9;
}

void Task::promise_type::unhandled_exception() {
    if (continuation) {
        // A sub-step: its parent rethrows this where it awaited it.
        error = std::current_exception();
        return;
    }
    // A root step has nobody awaiting it, so its error ends here in the log. Rethrowing is the way
    // to get at the exception's type and text.
    try {
        throw;
    } catch (const std::exception& e) {
        Log::Error("Scheduler", std::string("step ended by an exception: ") + e.what());
    } catch (...) {
        Log::Error("Scheduler", "step ended by an unknown exception");
    }
}

RoutineHandle Scheduler::Start(Task task, Component* owner) {
    if (!owner) {
        return StartDetached(std::move(task));
    }
    // The step lives as long as the component, but whether it may run depends on the object the
    // component belongs to.
    return StartImpl(std::move(task), &owner->Life(), owner->owner());
}

RoutineHandle Scheduler::Start(Task task, GameObject* owner) {
    if (!owner) {
        return StartDetached(std::move(task));
    }
    return StartImpl(std::move(task), &owner->Life(), owner);
}

RoutineHandle Scheduler::StartDetached(Task task) {
    return StartImpl(std::move(task), nullptr, nullptr);
}

RoutineHandle Scheduler::StartImpl(Task task, const LifeToken* life, GameObject* object) {
    if (!task.Valid()) {
        return {};
    }
    // A task starts suspended, so returning here destroys it before any of its body has run. The
    // caller gets an empty handle.
    if (object && !object->ActiveInHierarchy()) {
        Log::Warning("Scheduler", "a step cannot start on the inactive object " + object->Path());
        return {};
    }
    auto routine = std::make_unique<Routine>();
    routine->id = _nextId++;
    routine->root = std::move(task);
    routine->leaf = routine->root.handle();
    // Must be set before the first resume: a wait finds its routine through the promise and throws
    // without one. Sub-steps inherit the pointer when they are awaited.
    routine->root.handle().promise().routine = routine.get();
    if (life) {
        // The weak reference tells when the owner is gone. The raw key is only compared here, so
        // it may outlive what it points to.
        routine->ownerLife = *life;
        routine->ownerKey = life->get();
        routine->ownerObject = object;
        routine->hasOwner = true;
    }
    // The routine sits on the heap, so this reference holds even if the step starts others and the
    // list reallocates.
    Routine& ref = *routine;
    _routines.push_back(std::move(routine));
    RoutineHandle handle(ref.id);
    Resume(ref);
    // Inside a pass the erase is left to the pass, which walks the list by index.
    if (_passDepth == 0) {
        Compact();
    }
    return handle;
}

// Runs a step up to its next wait or its end. The wait is cleared first because the step registers
// a new one while it runs. A running step is refused, since resuming a coroutine that is not
// suspended is undefined.
void Scheduler::Resume(Routine& routine) {
    if (routine.finished || routine.running) {
        return;
    }
    routine.wait = WaitKind::None;
    routine.until = nullptr;
    // Steps can start other steps, so calls nest and the outer one is put back afterwards.
    Routine* previous = _current;
    _current = &routine;
    routine.running = true;
    // The leaf may be a sub-step. When it ends, control passes straight to its parent, so one call
    // can carry on through several levels.
    routine.leaf.resume();
    routine.running = false;
    _current = previous;
    if (routine.root.Done()) {
        routine.finished = true;
    }
    if (routine.finished) {
        // Stopped from inside, or ended: the frame goes now that it is not running.
        routine.root = Task();
    }
}

// Ids start at 1, so an empty handle (id 0) matches nothing.
void Scheduler::Stop(RoutineHandle handle) {
    EndWhere([id = handle.id()](const Routine& r) { return r.id == id; });
}

void Scheduler::StopAll(const Component* owner) {
    if (owner) {
        EndStepsOf({owner->Life().get()});
    }
}

void Scheduler::StopAll(const GameObject* owner) {
    if (owner) {
        EndStepsOf({owner->Life().get()});
    }
}

bool Scheduler::IsRunning(RoutineHandle handle) const {
    for (const auto& r : _routines) {
        if (r->id == handle.id()) {
            return !r->finished;
        }
    }
    return false;
}

size_t Scheduler::Count() const {
    return static_cast<size_t>(std::count_if(_routines.begin(), _routines.end(),
                                             [](const auto& r) { return !r->finished; }));
}

void Scheduler::ResumeFrameWaits(double now, uint64_t frame) {
    ++_passDepth;
    // Steps started during this pass wait for the next one.
    const size_t count = _routines.size();
    for (size_t i = 0; i < count; ++i) {
        Routine& r = *_routines[i];
        if (r.finished || r.running) {
            continue;
        }
        // The owner died while the step waited: its frame is destroyed without being resumed.
        if (r.hasOwner && r.ownerLife.expired()) {
            r.finished = true;
            r.root = Task();
            continue;
        }
        // A step that suspended in frame 10 is first looked at in frame 11, whatever it waits for
        // here.
        if (r.frame >= frame) {
            continue;  // suspended during this frame
        }
        bool ready = false;
        switch (r.wait) {
            case WaitKind::NextFrame:
                ready = true;
                break;
            case WaitKind::Seconds:
                ready = now + kTimeEpsilon >= r.deadline;
                break;
            case WaitKind::Until:
                ready = !r.until || r.until();
                break;
            case WaitKind::None:
            case WaitKind::EndOfFrame:
                break;
        }
        if (ready) {
            Resume(r);
        }
    }
    --_passDepth;
    Compact();
}

// The due ids are gathered first, so a step that waits for the end of the frame again is not
// resumed twice in one pass. Each id is looked up afresh because an earlier step may have stopped
// a later one.
void Scheduler::ResumeEndOfFrame() {
    ++_passDepth;
    const size_t count = _routines.size();
    std::vector<uint64_t> due;
    for (size_t i = 0; i < count; ++i) {
        if (!_routines[i]->finished && _routines[i]->wait == WaitKind::EndOfFrame) {
            due.push_back(_routines[i]->id);
        }
    }
    for (uint64_t id : due) {
        for (size_t i = 0; i < _routines.size(); ++i) {
            Routine& r = *_routines[i];
            if (r.id == id && !r.finished && r.wait == WaitKind::EndOfFrame) {
                Resume(r);
                break;
            }
        }
    }
    --_passDepth;
    Compact();
}

void Scheduler::EndWhere(const std::function<bool(const Routine&)>& match) {
    for (auto& r : _routines) {
        if (!r->finished && match(*r)) {
            r->finished = true;
            if (!r->running) {
                r->root = Task();  // a running frame goes once it returns to the scheduler
            }
        }
    }
    if (_passDepth == 0) {
        Compact();
    }
}

void Scheduler::EndStepsOf(std::vector<const int*> ownerKeys) {
    // A scene teardown passes thousands of keys; sort once, search each step.
    std::sort(ownerKeys.begin(), ownerKeys.end());
    EndWhere([&ownerKeys](const Routine& r) {
        // Detached steps have a null key, so they are ruled out before the search.
        return r.hasOwner && std::binary_search(ownerKeys.begin(), ownerKeys.end(), r.ownerKey);
    });
}

void Scheduler::EndStepsOfInactive() {
    EndWhere([](const Routine& r) {
        // The life check comes first because the object pointer may dangle once the owner is gone.
        return r.hasOwner && !r.ownerLife.expired() && r.ownerObject &&
               !r.ownerObject->ActiveInHierarchy();
    });
}

void Scheduler::Clear() {
    for (auto& r : _routines) {
        r->finished = true;
    }
    // Destroying frames may destroy other steps' captures; move them out first.
    auto routines = std::move(_routines);
    _routines.clear();
    routines.clear();
}

void Scheduler::Compact() {
    // A finished step that is still running stays, as Resume touches its routine after the
    // coroutine returns.
    std::erase_if(_routines, [](const auto& r) { return r->finished && !r->running; });
}

namespace detail {

bool WaitAwaiter::await_ready() const {
    if (kind == WaitKind::Until) {
        return !until || until();
    }
    return false;
}

// The handle may belong to a sub-step; making it the leaf lets the scheduler resume there and not
// at the root.
void WaitAwaiter::await_suspend(Task::Handle handle) {
    Routine* routine = handle.promise().routine;
    if (!routine) {
        throw std::logic_error("a wait outside a started step");
    }
    Engine& engine = Engine::Get();
    routine->leaf = handle;
    routine->wait = kind;
    routine->frame = engine.FrameCount();
    // Counted from the moment of suspension: at time 12.0, a wait of 0.5 is due at 12.5.
    routine->deadline = engine.Time() + seconds;
    routine->until = until;
}

}  // namespace detail

// Zero or negative seconds still suspend, until the next frame's pass.
detail::WaitAwaiter WaitSeconds(double seconds) {
    return {WaitKind::Seconds, seconds, nullptr};
}
detail::WaitAwaiter NextFrame() {
    return {WaitKind::NextFrame, 0, nullptr};
}
detail::WaitAwaiter EndOfFrame() {
    return {WaitKind::EndOfFrame, 0, nullptr};
}
detail::WaitAwaiter WaitUntil(std::function<bool()> predicate) {
    return {WaitKind::Until, 0, std::move(predicate)};
}

}  // namespace engine
