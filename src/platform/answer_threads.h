#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace oru {

// Answers the desktop stand-ins give from threads of their own, as the
// phone's shell does, so the app's receivers meet the same threading.
// Threads that finished are joined at the next start, so a long session
// does not pile them up; Wait joins every one (tests, and the end).
class AnswerThreads {
  public:
    AnswerThreads() = default;
    AnswerThreads(const AnswerThreads&) = delete;
    AnswerThreads& operator=(const AnswerThreads&) = delete;
    ~AnswerThreads() { Wait(); }

    void Start(std::function<void()> work) {
        auto done = std::make_shared<std::atomic<bool>>(false);
        std::lock_guard lock(_mutex);
        std::erase_if(_threads, [](Answer& answer) {
            if (!answer.done->load()) {
                return false;
            }
            answer.thread.join();
            return true;
        });
        _threads.push_back({std::thread([work = std::move(work), done] {
                                work();
                                done->store(true);
                            }),
                            done});
    }

    void Wait() {
        std::vector<Answer> answers;
        {
            std::lock_guard lock(_mutex);
            answers.swap(_threads);
        }
        for (auto& answer : answers) {
            answer.thread.join();
        }
    }

  private:
    struct Answer {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::mutex _mutex;
    std::vector<Answer> _threads;
};

}  // namespace oru
