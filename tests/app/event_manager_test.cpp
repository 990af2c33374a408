/*
 * Checks how the process-wide EventManager delivers events to callbacks, which it keeps per event
 * id in a standing list and a one-shot list. The receivers append to one shared journal, and most
 * tests register callbacks, send an event and compare the whole journal, so order, number and
 * absence of calls are checked together. The fixture discards the manager before and after each
 * test, because registrations would otherwise carry over. The last test covers the SingleTon
 * holder itself under concurrent first use.
 */
#include "app/core/event_manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "business/network/single_ton.h"
#include "platform/stack_trace.h"

namespace oru {
namespace {

// A receiver that notes each call as "<name>.<method>" in a shared journal.
struct Receiver {
    // Only a reference to the journal is kept, so the vector must outlive the receiver.
    Receiver(std::vector<std::string>& journal, std::string name)
        : journal(journal), name(std::move(name)) {}
    void OnStart(const EventParams*) { journal.push_back(name + ".OnStart"); }
    void OnEnd(const EventParams*) { journal.push_back(name + ".OnEnd"); }
    // Writes its entry before throwing, so the journal proves that the handler was reached.
    void Boom(const EventParams*) {
        journal.push_back(name + ".Boom");
        throw TracedException("boom");
    }

    // Builds a new callback on each call. Tests can still unregister with a second one, because
    // equality rests on target and method and not on the callback object.
    EventCallBack Start() { return EventCallBack::Of(this, &Receiver::OnStart); }
    EventCallBack End() { return EventCallBack::Of(this, &Receiver::OnEnd); }

    std::vector<std::string>& journal;
    std::string name;
};

class EventManagerTest : public ::testing::Test {
  protected:
    // Registered callbacks point at a and b, which die with the fixture, so the manager holding
    // them has to go as well.
    void SetUp() override { SingleTon<EventManager>::ResetForTests(); }
    void TearDown() override { SingleTon<EventManager>::ResetForTests(); }
    EventManager& Bus() { return EventManager::Instance(); }

    // Declared before a and b so that it is built before them and destroyed after them; both refer
    // to it.
    std::vector<std::string> journal;
    Receiver a{journal, "a"};
    Receiver b{journal, "b"};
};

TEST_F(EventManagerTest, CallbacksAreEqualByTargetAndMethod) {
    EXPECT_TRUE(a.Start() == EventCallBack::Of(&a, &Receiver::OnStart));
    EXPECT_FALSE(a.Start() == a.End());
    EXPECT_FALSE(a.Start() == b.Start());

    auto lambda = [](const EventParams*) {};
    // For callbacks made from a lambda the given name stands in for the method. Two different
    // lambdas on the same target count as equal under one name, so a name must be unique per
    // target.
    EXPECT_TRUE(EventCallBack::Make(&a, "refresh", lambda) ==
                EventCallBack::Make(&a, "refresh", [](const EventParams*) {}));
    EXPECT_FALSE(EventCallBack::Make(&a, "refresh", lambda) ==
                 EventCallBack::Make(&b, "refresh", lambda));
    EXPECT_FALSE(EventCallBack::Make(&a, "refresh", lambda) ==
                 EventCallBack::Make(&a, "other", lambda));
}

// A receiver whose handler is inherited: the same object and method as
// seen through the base class.
struct DerivedReceiver : Receiver {
    using Receiver::Receiver;
};

TEST_F(EventManagerTest, InheritedMethodsKeepTheirIdentity) {
    DerivedReceiver d{journal, "d"};
    // For an inherited method this expression has the type of a Receiver member pointer, so both
    // registrations mean the same callback. If they were told apart, the journal would hold
    // d.OnStart twice.
    Bus().RegisterEvent(EventID::StartTime, EventCallBack::Of(&d, &DerivedReceiver::OnStart));
    Bus().RegisterEvent(EventID::StartTime, d.Start());
    Bus().SendEvent(EventID::StartTime);
    EXPECT_EQ(journal, (std::vector<std::string>{"d.OnStart"}));
}

TEST_F(EventManagerTest, RegisteringTwiceDeliversOncePerEvent) {
    // The last argument picks the list: false for standing, true for one-shot.
    Bus().RegisterEvent(EventID::StartTime, a.Start(), false);
    Bus().RegisterEvent(EventID::StartTime, EventCallBack::Of(&a, &Receiver::OnStart), false);
    Bus().SendEvent(EventID::StartTime, nullptr);
    Bus().SendEvent(EventID::StartTime, nullptr);
    EXPECT_EQ(journal, (std::vector<std::string>{"a.OnStart", "a.OnStart"}));
    EXPECT_EQ(Bus().CallbackCount(EventID::StartTime), 1u);
}

TEST_F(EventManagerTest, OneShotRunsOnTheNextDeliveryOnly) {
    Bus().RegisterEvent(EventID::EndTime, a.End(), true);
    Bus().SendEvent(EventID::EndTime, nullptr);
    Bus().SendEvent(EventID::EndTime, nullptr);
    EXPECT_EQ(journal, (std::vector<std::string>{"a.OnEnd"}));
    // Not only is the callback spent after the first delivery, the id is gone from the one-shot
    // list too.
    EXPECT_FALSE(Bus().HasEvent(EventID::EndTime, true));
}

TEST_F(EventManagerTest, EventsReachOnlyTheirOwnReceivers) {
    Bus().SendEvent(EventID::CoinRefresh, nullptr);  // nobody listens: nothing happens
    Bus().RegisterEvent(EventID::StartTime, a.Start(), false);
    Bus().SendEvent(EventID::EndTime, nullptr);
    EXPECT_TRUE(journal.empty());
}

TEST_F(EventManagerTest, StandingCallbacksRunBeforeOneShotsInRegistrationOrder) {
    Bus().RegisterEvent(EventID::EndTime, b.End(), true);
    Bus().RegisterEvent(EventID::EndTime, a.End(), false);
    Bus().RegisterEvent(EventID::EndTime, b.Start(), false);
    Bus().RegisterEvent(EventID::EndTime, a.Start(), true);
    Bus().SendEvent(EventID::EndTime, nullptr);
    // b.End was registered first but is a one-shot, so it waits for both standing callbacks;
    // within each list the order of registration holds.
    EXPECT_EQ(journal, (std::vector<std::string>{"a.OnEnd", "b.OnStart", "b.OnEnd", "a.OnStart"}));
}

TEST_F(EventManagerTest, RegisteringAgainMovesTheCallbackToTheEnd) {
    Bus().RegisterEvent(EventID::StartTime, a.Start(), false);
    Bus().RegisterEvent(EventID::StartTime, b.Start(), false);
    // The earlier entry is taken out and the callback appended, so a, b, a leaves b, a.
    // Registering again is therefore not neutral where order matters.
    Bus().RegisterEvent(EventID::StartTime, a.Start(), false);
    Bus().SendEvent(EventID::StartTime, nullptr);
    EXPECT_EQ(journal, (std::vector<std::string>{"b.OnStart", "a.OnStart"}));
}

TEST_F(EventManagerTest, UnregisteringTheLastCallbackRemovesTheId) {
    Bus().UnregisterEvent(EventID::StartTime, a.Start(), false);  // nothing registered: ignored
    Bus().RegisterEvent(EventID::StartTime, a.Start(), false);
    Bus().RegisterEvent(EventID::StartTime, b.Start(), false);
    Bus().UnregisterEvent(EventID::StartTime, a.End(), false);   // not registered: ignored
    Bus().UnregisterEvent(EventID::StartTime, a.Start(), true);  // the other list: ignored
    // Still two: neither a callback that was never registered nor one looked for in the wrong list
    // disturbs the entries present.
    EXPECT_EQ(Bus().CallbackCount(EventID::StartTime), 2u);

    Bus().UnregisterEvent(EventID::StartTime, EventCallBack::Of(&a, &Receiver::OnStart), false);
    EXPECT_TRUE(Bus().HasEvent(EventID::StartTime));
    Bus().UnregisterEvent(EventID::StartTime, b.Start(), false);
    EXPECT_FALSE(Bus().HasEvent(EventID::StartTime));

    // An id that was dropped with its last callback can be used again, and nothing of the earlier
    // registrations comes back.
    Bus().RegisterEvent(EventID::StartTime, b.Start(), false);
    Bus().SendEvent(EventID::StartTime, nullptr);
    EXPECT_EQ(journal, (std::vector<std::string>{"b.OnStart"}));
}

TEST_F(EventManagerTest, ChangesDuringADeliveryWaitForTheNextOne) {
    // a's standing callback adds b as standing and as one-shot, and removes
    // the one-shot that was already registered.
    auto changer = EventCallBack::Make(&a, "changer", [this](const EventParams*) {
        journal.push_back("changer");
        Bus().RegisterEvent(EventID::StartTime, b.Start(), false);
        Bus().RegisterEvent(EventID::StartTime, b.End(), true);
        Bus().UnregisterEvent(EventID::StartTime, a.End(), true);
    });
    Bus().RegisterEvent(EventID::StartTime, changer, false);
    Bus().RegisterEvent(EventID::StartTime, a.End(), true);

    // The pass works on the callbacks as they stood when it began: a.End still runs although
    // changer has just removed it, and b.Start has to wait although it is now registered.
    Bus().SendEvent(EventID::StartTime, nullptr);
    EXPECT_EQ(journal, (std::vector<std::string>{"changer", "a.OnEnd"}));
    // The one-shot registered meanwhile went with the one-shot list.
    EXPECT_FALSE(Bus().HasEvent(EventID::StartTime, true));

    journal.clear();
    // Without this, changer would run again in the second delivery and appear in the journal ahead
    // of b.OnStart.
    Bus().UnregisterEvent(EventID::StartTime, changer, false);
    Bus().SendEvent(EventID::StartTime, nullptr);
    EXPECT_EQ(journal, (std::vector<std::string>{"b.OnStart"}));
}

TEST_F(EventManagerTest, AThrowingCallbackStopsDeliveryAndIsWrapped) {
    Bus().RegisterEvent(EventID::EndTime, EventCallBack::Of(&a, &Receiver::Boom), false);
    Bus().RegisterEvent(EventID::EndTime, b.End(), false);
    Bus().RegisterEvent(EventID::EndTime, b.Start(), true);

    // The wrapped text is the event's name, a comma, the original message and a line break; the
    // stack trace follows, which is why only the beginning can be compared.
    const std::string prefix = "Excute Event CallBack Error: EndTime,boom\n";
    try {
        Bus().SendEvent(EventID::EndTime, nullptr);
        FAIL() << "SendEvent did not throw";
    } catch (const TracedException& e) {
        const std::string message = e.what();
        ASSERT_EQ(message.substr(0, prefix.size()), prefix);
        EXPECT_GT(message.size(), prefix.size()) << "no stack trace";
    }
    // b.End stood behind the failing callback in the same list and was not called either.
    EXPECT_EQ(journal, (std::vector<std::string>{"a.Boom"}));
    // The one-shot was never reached and stays for the next delivery.
    EXPECT_EQ(Bus().CallbackCount(EventID::EndTime, true), 1u);

    journal.clear();
    // Removes the failing callback so that the next delivery can run to its end, first through the
    // standing list and then through the one-shot that was kept.
    Bus().UnregisterEvent(EventID::EndTime, EventCallBack::Of(&a, &Receiver::Boom), false);
    Bus().SendEvent(EventID::EndTime, nullptr);
    EXPECT_EQ(journal, (std::vector<std::string>{"b.OnEnd", "b.OnStart"}));
}

// An ordinary std::exception is wrapped the same way as a TracedException. The one-shot stays
// registered even though it was called, so a failing one runs again at the next event.
TEST_F(EventManagerTest, AThrowingOneShotKeepsTheOneShotList) {
    Bus().RegisterEvent(
        EventID::CoinRefresh,
        EventCallBack::Make(nullptr, "plain",
                            [](const EventParams*) { throw std::runtime_error("no balance"); }),
        true);
    try {
        Bus().SendEvent(EventID::CoinRefresh, nullptr);
        FAIL() << "SendEvent did not throw";
    } catch (const std::exception& e) {
        // rfind with start position 0 can match only at the beginning, so a result of 0 means that
        // the message starts with this text.
        EXPECT_EQ(
            std::string(e.what()).rfind("Excute Event CallBack Error: CoinRefresh,no balance\n", 0),
            0u)
            << e.what();
    }
    EXPECT_TRUE(Bus().HasEvent(EventID::CoinRefresh, true));
}

struct Counted {
    Counted() { ++made; }
    inline static std::atomic<int> made{0};
};

TEST(SingleTonTest, ConcurrentFirstUseMakesOneInstance) {
    SingleTon<Counted>::ResetForTests();
    // The count is static and outlives each instance, so it has to start from zero here for the
    // totals below to hold.
    Counted::made = 0;
    std::atomic<bool> go{false};
    // Sized before the threads start, so the vector never reallocates and each thread writes to an
    // element of its own without a lock.
    std::vector<Counted*> seen(8, nullptr);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i) {
        threads.emplace_back([&, i] {
            // Holds the threads back until all have been created, so that their first calls to
            // Instance() fall as close together as possible.
            while (!go.load()) {
                std::this_thread::yield();
            }
            seen[i] = &SingleTon<Counted>::Instance();
        });
    }
    go = true;
    for (auto& t : threads) {
        // Joining makes each thread's write to seen visible here; reading the pointers earlier
        // would be a data race.
        t.join();
    }
    EXPECT_EQ(Counted::made.load(), 1);
    for (auto* p : seen) {
        EXPECT_EQ(p, seen[0]);
    }

    // After a reset the next use builds a new object, which brings the count from 1 to 2.
    SingleTon<Counted>::ResetForTests();
    SingleTon<Counted>::Instance();
    EXPECT_EQ(Counted::made.load(), 2);
    SingleTon<Counted>::ResetForTests();
}

}  // namespace
}  // namespace oru
