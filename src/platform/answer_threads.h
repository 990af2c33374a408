#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "engine/dispatcher.h"

namespace oru {

// Answers the desktop stand-ins give from threads other than the main one,
// as the phone's shell does, so the app's receivers meet the same threading.
// They run on the dispatcher's workers: a frame that waits for its workers
// (the automation driver's commands do) therefore also waits for the
// answers, and a script reads the same outcome however fast the machine
// is. Wait blocks until every answer started here has run (tests, the end).
class AnswerThreads {
  public:
    AnswerThreads() : _state(std::make_shared<State>()) {}
    AnswerThreads(const AnswerThreads&) = delete;
    AnswerThreads& operator=(const AnswerThreads&) = delete;
    ~AnswerThreads() { Wait(); }

    void Start(std::function<void()> work) {
        {
            std::lock_guard lock(_state->mutex);
            ++_state->pending;
        }
        // The count goes down when the action is gone, run or not: a
        // dispatcher that is stopping drops what it is handed.
        auto done = std::shared_ptr<void>(nullptr, [state = _state](void*) {
            std::lock_guard lock(state->mutex);
            --state->pending;
            state->idle.notify_all();
        });
        engine::Dispatcher::Instance().RunAsync([work = std::move(work), done] { work(); });
    }

    void Wait() {
        std::unique_lock lock(_state->mutex);
        _state->idle.wait(lock, [this] { return _state->pending == 0; });
    }

  private:
    struct State {
        std::mutex mutex;
        std::condition_variable idle;
        int pending = 0;
    };
    std::shared_ptr<State> _state;
};

}  // namespace oru
