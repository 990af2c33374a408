/*
 * Checks that a lazily made instance is constructed once when threads race for it, destroyed by a
 * reset, and made afresh on the next use. Tracked counts in static members that outlive the
 * instance, so the fixture clears the singleton around each test and zeroes the counts in between.
 * The last test uses a local LazyInstance with its own counter and needs no fixture.
 */
#include "engine/singleton.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <memory>
#include <thread>
#include <vector>

namespace {

// Counts its constructions and destructions; only SingleTon may make one.
class Tracked {
  public:
    inline static std::atomic<int> made{0};
    inline static std::atomic<int> gone{0};
    ~Tracked() { ++gone; }

  private:
    friend engine::SingleTon<Tracked>;
    Tracked() { ++made; }
};

class SingleTonTest : public testing::Test {
  protected:
    void SetUp() override {
        // Reset before zeroing: destroying an instance left by earlier code adds to gone, which
        // would otherwise start the test at 1.
        engine::SingleTon<Tracked>::ResetForTests();
        Tracked::made = 0;
        Tracked::gone = 0;
    }
    void TearDown() override { engine::SingleTon<Tracked>::ResetForTests(); }
};

}  // namespace

TEST_F(SingleTonTest, ConcurrentFirstUseMakesOne) {
    constexpr int kThreads = 8;
    // Holds the threads back until all eight have arrived, so that their first calls to Instance
    // overlap as closely as possible.
    std::latch start(kThreads);
    std::vector<Tracked*> seen(kThreads, nullptr);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            // Each thread writes its own element of a vector that no longer grows, so no lock is
            // needed; the joins make the writes visible below.
            seen[i] = &engine::SingleTon<Tracked>::Instance();
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(Tracked::made.load(), 1);
    for (Tracked* p : seen) {
        EXPECT_EQ(p, seen.front());
    }
}

TEST_F(SingleTonTest, ResetDestroysTheInstanceAndTheNextUseMakesAFreshOne) {
    Tracked& first = engine::SingleTon<Tracked>::Instance();
    EXPECT_EQ(&engine::SingleTon<Tracked>::Instance(), &first);
    EXPECT_EQ(Tracked::made.load(), 1);

    engine::SingleTon<Tracked>::ResetForTests();
    EXPECT_EQ(Tracked::gone.load(), 1);
    engine::SingleTon<Tracked>::Instance();
    EXPECT_EQ(Tracked::made.load(), 2);

    engine::SingleTon<Tracked>::ResetForTests();
    engine::SingleTon<Tracked>::ResetForTests();
    EXPECT_EQ(Tracked::gone.load(), 2) << "resetting nothing destroys nothing";
}

// The old object is destroyed after the holder has let go of it and of its
// lock: a destructor that reaches the holder (here, to leave a successor)
// sees it empty and does not deadlock.
TEST(LazyInstanceTest, ResetDestroysOutsideTheLock) {
    struct Node {
        engine::LazyInstance<Node>* holder = nullptr;
        bool* sawEmpty = nullptr;
        ~Node() {
            // The successor has no holder, so its destructor does nothing when nodes goes out of
            // scope, after sawEmpty has already ended.
            if (holder) {
                *sawEmpty = !holder->Has();
                holder->Get([] { return std::make_unique<Node>(); });
            }
        }
    };
    engine::LazyInstance<Node> nodes;
    int makes = 0;
    auto make = [&] {
        ++makes;
        return std::make_unique<Node>();
    };
    EXPECT_FALSE(nodes.Has());
    bool sawEmpty = false;
    Node& first = nodes.Get(make);
    first.holder = &nodes;
    first.sawEmpty = &sawEmpty;
    EXPECT_EQ(&nodes.Get(make), &first);
    EXPECT_EQ(makes, 1);

    nodes.Reset();
    EXPECT_TRUE(sawEmpty);
    EXPECT_TRUE(nodes.Has()) << "the successor the destructor made is kept";
    EXPECT_EQ(makes, 1) << "the successor came from the destructor's own maker";
}
