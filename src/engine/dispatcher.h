#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace engine {

// Moves work between the main thread and worker threads. Workers run at
// most kMaxWorkers actions at once; actions for the main thread run in the
// frame loop, in the order they were queued, once their delay has passed.
// Delays count in engine time, read from the engine itself: the dispatcher
// keeps no clock of its own that could lag behind or outlive the engine's.
class Dispatcher {
  public:
    static constexpr int kMaxWorkers = 10;

    static Dispatcher& Instance();
    // Waits for running worker actions, drops everything queued (tests).
    static void ResetForTests();

    ~Dispatcher();

    // Records the calling thread as the main thread.
    void RecordMainThread();
    bool IsMainThread() const;

    // Runs `action` on a worker thread.
    void RunAsync(std::function<void()> action);
    // Queues `action` for the main thread: at the next frame, or `delaySeconds`
    // of engine time after the main thread takes it in (at once when queued
    // from the main thread, at the next queue step from any other). From the
    // main thread without a delay it runs at once.
    void QueueOnMainThread(std::function<void()> action, double delaySeconds = 0);

    // The frame's queue step: takes in what other threads queued and runs
    // the actions due at the engine's time, by due time, then queue order.
    void Pump();
    size_t PendingCount() const;
    // Blocks until no worker action runs or waits (tests, shutdown).
    void WaitForWorkers();

  private:
    Dispatcher() = default;
    void WorkerLoop();
    static double EngineTime();

    struct Delayed {
        double due;
        uint64_t order;
        std::function<void()> action;
    };

    mutable std::mutex _mutex;
    std::thread::id _mainThread;
    bool _mainRecorded = false;
    std::vector<std::pair<double, std::function<void()>>> _incoming;  // delay, action
    std::vector<Delayed> _scheduled;                                  // main thread only
    uint64_t _order = 0;
    std::condition_variable _incomingArrived;
    size_t _offThreadTaken = 0;  // actions from other threads taken so far
    static constexpr std::chrono::seconds kReplayWait{30};

    std::mutex _workMutex;
    std::condition_variable _workReady;
    std::condition_variable _workIdle;
    std::deque<std::function<void()>> _work;
    std::vector<std::thread> _workers;
    int _busy = 0;
    int _idleWorkers = 0;
    bool _stopping = false;
};

}  // namespace engine
