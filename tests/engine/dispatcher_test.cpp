#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>

#include "engine_fixture.h"

using engine::Dispatcher;

TEST_F(EngineTest, MainThreadActionsRunAtOnceOrAfterTheirDelay) {
    Dispatcher& d = Dispatcher::Instance();
    std::vector<std::string> j;
    d.QueueOnMainThread([&] { j.push_back("now"); });
    EXPECT_EQ(j, (std::vector<std::string>{"now"}));

    d.QueueOnMainThread([&] { j.push_back("half"); }, 0.5);
    d.QueueOnMainThread([&] { j.push_back("quarter"); }, 0.25);
    E().AdvanceFrames(14);
    EXPECT_EQ(j.size(), 1u);
    E().RunFrame();  // 15 frames = 0.25 s
    EXPECT_EQ(j.back(), "quarter");
    E().AdvanceFrames(14);
    EXPECT_EQ(j.size(), 2u);
    E().RunFrame();
    EXPECT_EQ(j, (std::vector<std::string>{"now", "quarter", "half"}));
}

TEST_F(EngineTest, ActionsFromOtherThreadsRunOnTheMainThreadInOrder) {
    Dispatcher& d = Dispatcher::Instance();
    const auto mainId = std::this_thread::get_id();
    std::vector<int> order;
    bool allOnMain = true;
    std::thread other([&] {
        EXPECT_FALSE(d.IsMainThread());
        for (int i = 0; i < 5; ++i) {
            d.QueueOnMainThread([&, i] {
                order.push_back(i);
                allOnMain = allOnMain && std::this_thread::get_id() == mainId;
            });
        }
        // A delay counts from the frame that takes the action in.
        d.QueueOnMainThread([&] { order.push_back(99); }, 0.1);
    });
    other.join();
    EXPECT_TRUE(order.empty());  // nothing runs before a frame
    E().RunFrame();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_TRUE(allOnMain);
    E().AdvanceFrames(6);
    EXPECT_EQ(order.back(), 99);
}

TEST_F(EngineTest, WorkersRunAtMostTenActionsAtOnce) {
    Dispatcher& d = Dispatcher::Instance();
    std::atomic<int> running{0};
    std::atomic<int> peak{0};
    std::atomic<int> finished{0};
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    std::atomic<int> arrived{0};
    for (int i = 0; i < 25; ++i) {
        d.RunAsync([&, gate] {
            const int now = ++running;
            int seen = peak.load();
            while (now > seen && !peak.compare_exchange_weak(seen, now)) {
            }
            ++arrived;
            gate.wait();
            --running;
            ++finished;
        });
    }
    // Wait (without timing) until the first wave is blocked on the gate.
    while (arrived.load() < Dispatcher::kMaxWorkers) {
        std::this_thread::yield();
    }
    EXPECT_EQ(peak.load(), Dispatcher::kMaxWorkers);
    release.set_value();
    d.WaitForWorkers();
    EXPECT_EQ(finished.load(), 25);
    EXPECT_LE(peak.load(), Dispatcher::kMaxWorkers);
}

TEST_F(EngineTest, WorkerResultsComeBackThroughTheQueue) {
    Dispatcher& d = Dispatcher::Instance();
    int result = 0;
    bool onMain = false;
    d.RunAsync([&d, &result, &onMain] {
        const int computed = 6 * 7;
        d.QueueOnMainThread([&d, &result, &onMain, computed] {
            result = computed;
            onMain = d.IsMainThread();
        });
    });
    d.WaitForWorkers();
    EXPECT_EQ(result, 0);
    E().RunFrame();
    EXPECT_EQ(result, 42);
    EXPECT_TRUE(onMain);
}
