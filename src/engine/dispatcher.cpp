/*
 * Passes work between threads in both directions. RunAsync feeds a queue emptied by a small pool
 * of workers, guarded by _workMutex; QueueOnMainThread hands actions to the main thread, which
 * runs them from Pump, with _mutex guarding the hand-over. RecordMainThread has to be called
 * first, since until then no thread counts as the main one. With a run log active, Pump also
 * records how many actions it took in which frame, or repeats a recorded pattern.
 */
#include "engine/dispatcher.h"

#include <SDL.h>

#include <algorithm>
#include <memory>

#include "engine/engine.h"
#include "engine/log.h"
#include "engine/run_log.h"

namespace engine {

namespace {
std::mutex g_instanceMutex;
// Callers hold g_instanceMutex while they use the slot.
std::unique_ptr<Dispatcher>& Slot() {
    static std::unique_ptr<Dispatcher> slot;
    return slot;
}
}  // namespace

Dispatcher& Dispatcher::Instance() {
    std::lock_guard lock(g_instanceMutex);
    auto& slot = Slot();
    if (!slot) {
        slot.reset(new Dispatcher());
    }
    return *slot;
}

void Dispatcher::ResetForTests() {
    // Destroyed outside the lock: the destructor joins the workers, and one whose action calls
    // Instance would otherwise wait for this mutex forever.
    std::unique_ptr<Dispatcher> old;
    {
        std::lock_guard lock(g_instanceMutex);
        old = std::move(Slot());
    }
    old.reset();
}

Dispatcher::~Dispatcher() {
    {
        // Set under the lock so that a worker between its check and its wait cannot miss it.
        // Queued work is dropped, while actions already running are waited for.
        std::lock_guard lock(_workMutex);
        _stopping = true;
        _work.clear();
    }
    _workReady.notify_all();
    for (auto& t : _workers) {
        if (t.joinable()) {
            t.join();
        }
    }
}

void Dispatcher::RecordMainThread() {
    std::lock_guard lock(_mutex);
    _mainThread = std::this_thread::get_id();
    _mainRecorded = true;
}

bool Dispatcher::IsMainThread() const {
    std::lock_guard lock(_mutex);
    return _mainRecorded && _mainThread == std::this_thread::get_id();
}

void Dispatcher::RunAsync(std::function<void()> action) {
    {
        std::lock_guard lock(_workMutex);
        if (_stopping) {
            return;
        }
        _work.push_back(std::move(action));
        // A new worker only when none is idle and the cap allows one.
        const int spare = _idleWorkers - static_cast<int>(_work.size()) + 1;
        // The new item is already in the queue: with one idle worker and one item, spare is 1 - 1
        // + 1 = 1 and nobody is added; with two items it is 0 and a worker is.
        if (spare <= 0 && static_cast<int>(_workers.size()) < kMaxWorkers) {
            _workers.emplace_back([this] {
                WorkerLoop();
                // Decodes on a worker call into SDL, which keeps per-thread
                // data (its error text) that it frees by itself only for
                // threads it made.
                SDL_TLSCleanup();
            });
        }
    }
    _workReady.notify_one();
}

void Dispatcher::WorkerLoop() {
    std::unique_lock lock(_workMutex);
    while (true) {
        // A worker that was notified but has not woken yet still counts as idle, which is why
        // RunAsync subtracts the queue's length.
        ++_idleWorkers;
        _workReady.wait(lock, [this] { return _stopping || !_work.empty(); });
        --_idleWorkers;
        if (_stopping) {
            return;
        }
        auto action = std::move(_work.front());
        _work.pop_front();
        // Raised under the same lock as the pop, so WaitForWorkers cannot see an empty queue and
        // no busy worker while this action is pending.
        ++_busy;
        lock.unlock();
        // An exception leaving a thread would end the process, so it is logged and the worker goes
        // on.
        try {
            action();
        } catch (const std::exception& e) {
            Log::Error("Dispatcher", std::string("worker action threw: ") + e.what());
        } catch (...) {
            Log::Error("Dispatcher", "worker action threw");
        }
        lock.lock();
        --_busy;
        if (_busy == 0 && _work.empty()) {
            _workIdle.notify_all();
        }
    }
}

// Also returns when the dispatcher is stopping. A worker's action must not call it: that worker
// counts as busy, so the wait would not end.
void Dispatcher::WaitForWorkers() {
    std::unique_lock lock(_workMutex);
    _workIdle.wait(lock, [this] { return _stopping || (_busy == 0 && _work.empty()); });
}

void Dispatcher::QueueOnMainThread(std::function<void()> action, double delaySeconds) {
    if (!action) {
        return;
    }
    if (IsMainThread()) {
        // Without a delay the action runs inside this call, ahead of actions that are already
        // scheduled.
        if (delaySeconds <= 0) {
            action();
            return;
        }
        _scheduled.push_back({EngineTime() + delaySeconds, _order++, std::move(action)});
        return;
    }
    {
        std::lock_guard lock(_mutex);
        // The delay starts when Pump takes the action, not here, because engine time is read on
        // the main thread.
        _incoming.emplace_back(delaySeconds, std::move(action));
    }
    _incomingArrived.notify_all();
}

double Dispatcher::EngineTime() {
    // Only the main thread asks, and it never makes an engine just for that.
    return Engine::Exists() ? Engine::Get().Time() : 0;
}

void Dispatcher::Pump() {
    const double now = EngineTime();
    {
        std::unique_lock lock(_mutex);
        size_t take = _incoming.size();
        RunLog& runLog = RunLog::Instance();
        if (runLog.Mode() != RunLogMode::Off) {
            const uint64_t frame = Engine::Exists() ? Engine::Get().FrameCount() : 0;
            if (runLog.Replaying()) {
                // Work from other threads is taken in the frames that took
                // it when the run was recorded, waiting for it if need be.
                const size_t total = runLog.OffThreadDueBy(frame);
                // With 5 due by this frame and 3 taken before, 2 are due now. The comparison keeps
                // the unsigned difference from wrapping.
                const size_t due = total > _offThreadTaken ? total - _offThreadTaken : 0;
                // The wait releases _mutex, so other threads can add their actions. If time runs
                // out, the run is reported as diverged and what has arrived is taken.
                if (!_incomingArrived.wait_for(lock, kReplayWait,
                                               [&] { return _incoming.size() >= due; })) {
                    runLog.Diverged("work from another thread did not come by frame " +
                                    std::to_string(frame));
                }
                // Actions that came earlier than in the recording stay for a later frame.
                take = std::min(due, _incoming.size());
            } else {
                runLog.NoteOffThread(frame, take);
            }
            _offThreadTaken += take;
        }
        for (size_t i = 0; i < take; ++i) {
            auto& [delay, action] = _incoming[i];
            _scheduled.push_back({now + std::max(0.0, delay), _order++, std::move(action)});
        }
        _incoming.erase(_incoming.begin(), _incoming.begin() + static_cast<ptrdiff_t>(take));
    }
    // Run what is due, oldest deadline first; actions queued while running
    // (with a delay) wait for their own time.
    std::vector<Delayed> due;
    auto split = std::stable_partition(_scheduled.begin(), _scheduled.end(),
                                       [now](const Delayed& d) { return d.due > now + 1e-9; });
    // Taken out of _scheduled before anything runs, since an action may add to that list and
    // invalidate its iterators.
    std::move(split, _scheduled.end(), std::back_inserter(due));
    _scheduled.erase(split, _scheduled.end());
    // Equal deadlines keep their queueing order: (2.0, order 7), (2.0, order 4) and (1.5, order 9)
    // run as 9, 4, 7.
    std::sort(due.begin(), due.end(), [](const Delayed& a, const Delayed& b) {
        return a.due != b.due ? a.due < b.due : a.order < b.order;
    });
    // _mutex is free by now, which lets an action queue further ones.
    for (auto& d : due) {
        d.action();
    }
}

size_t Dispatcher::PendingCount() const {
    std::lock_guard lock(_mutex);
    // Counts actions for the main thread only, not the workers' queue. Those Pump has already
    // picked to run are no longer included.
    return _incoming.size() + _scheduled.size();
}

}  // namespace engine
