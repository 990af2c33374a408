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

// A delay counts from the engine's time when the action is queued, whatever
// part of the frame queues it. The frame's clock moves before its first
// phase, so an action queued by the platform's events or a web transfer
// (both ahead of the queue step) must not borrow the previous frame's time.
TEST_F(EngineTest, MainThreadDelaysCountFromTheEnginesTimeInEveryPhase) {
    struct Case {
        engine::FramePhase phase;
        double delay;
        uint64_t framesLater;  // 60 frames a second
    };
    const Case cases[] = {
        {engine::FramePhase::Events, 0.25, 15},    {engine::FramePhase::Events, 1.0 / 60, 1},
        {engine::FramePhase::Input, 0.25, 15},     {engine::FramePhase::Update, 0.25, 15},
        {engine::FramePhase::LateUpdate, 0.5, 30}, {engine::FramePhase::EndOfFrame, 1.0 / 60, 1},
    };
    for (const Case& c : cases) {
        engine::Engine::Reset({});
        Dispatcher::Instance().RecordMainThread();
        E().AdvanceFrames(3);
        uint64_t queuedAt = 0;
        uint64_t ranAt = 0;
        double queuedTime = 0;
        double ranTime = 0;
        const int hook = E().AddHook(c.phase, [&] {
            if (queuedAt == 0) {
                queuedAt = E().FrameCount();
                queuedTime = E().Time();
                Dispatcher::Instance().QueueOnMainThread(
                    [&] {
                        ranAt = E().FrameCount();
                        ranTime = E().Time();
                    },
                    c.delay);
            }
        });
        E().AdvanceFrames(40);
        E().RemoveHook(hook);
        SCOPED_TRACE(static_cast<int>(c.phase));
        ASSERT_NE(ranAt, 0u);
        EXPECT_EQ(ranAt - queuedAt, c.framesLater);
        EXPECT_GE(ranTime - queuedTime, c.delay - 1e-9);
    }
}

// Queued between frames, before any frame or on a fresh engine, a delay
// counts from the engine's time then, not from a time the dispatcher held.
TEST_F(EngineTest, MainThreadDelaysQueuedBetweenFramesCountFromTheEnginesTime) {
    std::vector<uint64_t> ran;
    auto queue = [&](double delay) {
        Dispatcher::Instance().QueueOnMainThread([&] { ran.push_back(E().FrameCount()); }, delay);
    };
    queue(0.1);  // before the first frame: due at 0.1 s, the 6th frame
    E().AdvanceFrames(60);
    queue(0.1);  // at 1 s: due at frame 66
    E().AdvanceFrames(10);
    EXPECT_EQ(ran, (std::vector<uint64_t>{6, 66}));

    // The dispatcher made anew while the engine runs on knows its time.
    Dispatcher::ResetForTests();
    Dispatcher::Instance().RecordMainThread();
    ran.clear();
    queue(0.5);  // at frame 70: due at frame 100
    E().AdvanceFrames(29);
    EXPECT_TRUE(ran.empty());
    E().RunFrame();
    EXPECT_EQ(ran, (std::vector<uint64_t>{100}));
}
