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
    // of engine time after the main thread takes it in. From the main thread
    // without a delay it runs at once.
    void QueueOnMainThread(std::function<void()> action, double delaySeconds = 0);

    // Frame loop entry point: runs the actions due at engine time `now`.
    void Pump(double now);
    size_t PendingCount() const;
    // Blocks until no worker action runs or waits (tests, shutdown).
    void WaitForWorkers();

  private:
    Dispatcher() = default;
    void WorkerLoop();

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
    double _now = 0;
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
