// The store gives each concurrent call a connection of its own. Claims
// racing on those connections, and on a second store of the same file as a
// second process would hold it, still pay once; a read sees every write
// committed before it, whichever connection wrote, and waits for none in
// progress. Kept connections are served for as long as their clients ask.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "raw_connection.h"
#include "service_client.h"
#include "store.h"

namespace svctest {
namespace {

using services::Store;
using services::StoreStatus;

// Works on bare stores, without HTTP. _store is the first store of a fresh file, and Open gives a
// test further ones on the same file.
class StoreTest : public ::testing::Test {
  protected:
    void SetUp() override {
        static int counter = 0;
        _file = std::filesystem::path(::testing::TempDir()) /
                ("oru-store-" + std::to_string(::getpid()) + "-" + std::to_string(++counter)) /
                "services.db";
        // Only clears leftovers: the directory is not made here, so Open has to create it along
        // with the file.
        std::filesystem::remove_all(_file.parent_path());
        _store = Open();
        ASSERT_TRUE(_store);
    }
    void TearDown() override {
        // The store is closed before its file is deleted.
        _store.reset();
        std::filesystem::remove_all(_file.parent_path());
    }

    // Returns null after reporting the error, so callers assert on the result before they use it.
    std::unique_ptr<Store> Open() const {
        std::string error;
        auto store = Store::Open(_file, &error);
        EXPECT_TRUE(store) << error;
        return store;
    }

    // The name also yields the token, "token-" + name, by which the tests later look the user up
    // through either store.
    int64_t Register(const std::string& name) {
        auto user = _store->Register(Md5(name), Md5("open-" + name), "token-" + name, kNow);
        EXPECT_TRUE(user.ok());
        return user.value.id;
    }

    // The digest covers user, time and i, so each number makes a request of its own and not a
    // repeat of an earlier one.
    static services::UpgradeClaim Claim(int64_t userId, int64_t exp, int64_t now, int i) {
        return {.userId = userId,
                .exp = exp,
                .coins = 10,
                .coolSeconds = 600,
                .repeatSeconds = 600,
                .now = now,
                .requestDigest = Md5("claim-" + std::to_string(userId) + "-" + std::to_string(now) +
                                     "-" + std::to_string(i))};
    }

    // Seconds since the epoch. The time is handed to the store as an argument, so the tests need
    // no clock and no waiting.
    static constexpr int64_t kNow = 1715680800;
    std::filesystem::path _file;
    std::unique_ptr<Store> _store;
};

TEST_F(StoreTest, ClaimsRacingOnTwoStoresOfOneFilePayOnce) {
    // The second store shares no lock of the process with the first, so
    // only SQLite's write lock and the wait for it keep the claims apart.
    auto other = Open();
    ASSERT_TRUE(other);
    struct Case {
        const char* name;
        int paidBefore;
        std::function<int64_t(int)> expOf;
        StoreStatus refusal;
    };
    // In the first case all 128 claims carry exp 600, and once one is paid the others are not due.
    // In the second the exps rise from 1200 to 77400, each above the 600 already paid, which
    // leaves cooling as the reason to refuse. Any claim may win the race, so a loser's exp can lie
    // below or above the winner's.
    const std::vector<Case> cases = {
        {"a new user, the same exp", 0, [](int) { return 600; }, StoreStatus::kNotDue},
        {"a later claim, rising exps", 1, [](int i) { return 1200 + 600 * i; },
         StoreStatus::kCooling},
    };
    constexpr int kThreads = 16;
    constexpr int kClaimsEach = 8;
    int user = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int64_t id = Register("racer-" + std::to_string(++user));
        for (int i = 0; i < c.paidBefore; ++i) {
            // Earlier claims are numbered down from -1, apart from the racers' 0 to 127.
            ASSERT_TRUE(_store->Upgrade(Claim(id, 600, kNow, -1 - i)).ok());
        }
        const int64_t now = kNow + 1;
        // Every claim writes a slot of its own, so the threads need no lock. A slot still at
        // kFailed matches neither kOk nor the expected refusal.
        std::vector<StoreStatus> statuses(kThreads * kClaimsEach, StoreStatus::kFailed);
        // Holds the threads until all 16 have arrived; without it the first could finish its
        // claims before the last has started.
        std::latch go(kThreads);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                // Even threads use one store and odd threads the other, eight on each.
                Store& store = t % 2 == 0 ? *_store : *other;
                go.arrive_and_wait();
                for (int k = 0; k < kClaimsEach; ++k) {
                    // Numbers the claims across threads: claim 3 of thread 2 is 2 * 8 + 3 = 19.
                    const int i = t * kClaimsEach + k;
                    statuses[i] = store.Upgrade(Claim(id, c.expOf(i), now, i)).status;
                }
            });
        }
        for (auto& thread : threads) {
            thread.join();
        }
        int paid = 0;
        for (const StoreStatus status : statuses) {
            if (status == StoreStatus::kOk) {
                ++paid;
            } else {
                EXPECT_EQ(status, c.refusal);
            }
        }
        EXPECT_EQ(paid, 1);
        // The replies alone could hide a double payment, so the user is read back too, through the
        // second store. With one claim paid before, that makes 10 * (1 + 1) = 20 coins and 2
        // upgrades.
        auto after = other->UserByToken("token-racer-" + std::to_string(user));
        ASSERT_TRUE(after.ok());
        EXPECT_EQ(after.value.coins, 10 * (c.paidBefore + 1));
        EXPECT_EQ(after.value.upgrades, c.paidBefore + 1);
    }
}

TEST_F(StoreTest, PurchasesAndCreditsRacingOnTwoStoresOfOneFileTakeTurns) {
    auto other = Open();
    ASSERT_TRUE(other);
    constexpr int kThreads = 16;
    // Runs `call` once on each of 16 threads, released together and split over both stores, and
    // returns the statuses by thread number. They are read only after the joins.
    auto race = [&](const std::function<StoreStatus(Store&, int)>& call) {
        std::vector<StoreStatus> statuses(kThreads, StoreStatus::kFailed);
        std::latch go(kThreads);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                Store& store = t % 2 == 0 ? *_store : *other;
                go.arrive_and_wait();
                statuses[t] = call(store, t);
            });
        }
        for (auto& thread : threads) {
            thread.join();
        }
        return statuses;
    };

    // Sixteen goods of 100 coins each against 550: five are bought.
    const int64_t buyer = Register("buyer");
    ASSERT_EQ(_store->GrantCoins(buyer, 550).value, 550);
    // Every thread asks for different goods, so the coins are all they compete for.
    auto bought = race([&](Store& store, int t) {
        return store.Buy(buyer, {{"goods-" + std::to_string(t), 100}}).status;
    });
    // 500 of the 550 coins are spent and the 50 left buy nothing more, so eleven are refused. A
    // lost update would show as a sixth purchase or another balance.
    EXPECT_EQ(std::count(bought.begin(), bought.end(), StoreStatus::kOk), 5);
    EXPECT_EQ(std::count(bought.begin(), bought.end(), StoreStatus::kNotEnough), kThreads - 5);
    EXPECT_EQ(other->UserByToken("token-buyer").value.coins, 50);
    EXPECT_EQ(other->OwnedGoods(buyer).value.size(), 5u);

    // One paid order verified from both stores at once is credited once.
    const int64_t payer = Register("payer");
    ASSERT_TRUE(_store
                    ->AddPayOrder({.transactionId = "order-1",
                                   .userId = payer,
                                   .packageId = 3,
                                   .coins = 780,
                                   .price = 6800,
                                   .prepayId = "prepay-1",
                                   .sign = "SIGN",
                                   .created = kNow})
                    .ok());
    // An order must be confirmed before it can be credited.
    EXPECT_EQ(other->CreditPayOrder(payer, "order-1", kNow).status, StoreStatus::kUnpaid);
    // With one wrong letter in the sign the answer is that there is no such order.
    EXPECT_EQ(other->ConfirmPayment("prepay-1", "SIGM", kNow).status, StoreStatus::kNotFound);
    ASSERT_TRUE(other->ConfirmPayment("prepay-1", "SIGN", kNow).ok());
    auto credited = race(
        [&](Store& store, int) { return store.CreditPayOrder(payer, "order-1", kNow).status; });
    // The fifteen losers are told of a conflict, and the balance below is 780 and not a multiple
    // of it.
    EXPECT_EQ(std::count(credited.begin(), credited.end(), StoreStatus::kOk), 1);
    EXPECT_EQ(std::count(credited.begin(), credited.end(), StoreStatus::kConflict), kThreads - 1);
    EXPECT_EQ(_store->UserByToken("token-payer").value.coins, 780);
}

TEST_F(StoreTest, AReadSeesWhatAnotherConnectionCommitted) {
    const int64_t id = Register("reader");
    // Reads first, so that the store's connection has run its statements
    // and would still hold its old view of the file if one were left open.
    ASSERT_EQ(_store->UserByToken("token-reader").value.coins, 0);
    ASSERT_TRUE(_store->OwnedGoods(id).ok());
    ASSERT_TRUE(_store->AddOwnedGoods(id, "goods-1").ok());

    // Plain SQLite beside the store: the write passes through none of the store's code, which can
    // learn of it only from the file.
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(_file.c_str(), &raw), SQLITE_OK);
    std::unique_ptr<sqlite3, decltype(&sqlite3_close)> db(raw, sqlite3_close);
    // Waits up to 5000 ms for a lock instead of failing at once with SQLITE_BUSY.
    sqlite3_busy_timeout(db.get(), 5000);
    // There is no BEGIN, so each statement commits by itself. The INSERT names no columns and
    // depends on their order in the table.
    const std::string writes = "UPDATE users SET coins = 7 WHERE id = " + std::to_string(id) +
                               "; INSERT INTO owned_goods VALUES (" + std::to_string(id) +
                               ", 'goods-2');";
    ASSERT_EQ(sqlite3_exec(db.get(), writes.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);

    EXPECT_EQ(_store->UserByToken("token-reader").value.coins, 7);
    auto goods = _store->OwnedGoods(id);
    ASSERT_TRUE(goods.ok());
    EXPECT_EQ(goods.value, (std::vector<std::string>{"goods-1", "goods-2"}));
}

TEST_F(StoreTest, ReadsGoOnWhileAnotherProcessHoldsTheWriteLock) {
    const int64_t id = Register("patient");
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(_file.c_str(), &raw), SQLITE_OK);
    std::unique_ptr<sqlite3, decltype(&sqlite3_close)> db(raw, sqlite3_close);
    // IMMEDIATE takes the write lock at once, and the connection keeps it until the COMMIT below.
    // The UPDATE has no WHERE, but the file holds just the one user.
    ASSERT_EQ(sqlite3_exec(db.get(), "BEGIN IMMEDIATE; UPDATE users SET coins = 5", nullptr,
                           nullptr, nullptr),
              SQLITE_OK);
    // The open write is not seen, and does not hold the reads up.
    EXPECT_EQ(_store->UserByToken("token-patient").value.coins, 0);
    EXPECT_TRUE(_store->OwnedGoods(id).ok());
    ASSERT_EQ(sqlite3_exec(db.get(), "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    EXPECT_EQ(_store->UserByToken("token-patient").value.coins, 5);
}

// A suite of its own, since its test needs the running services and not a bare store.
class ConcurrentClientsTest : public ServicesTest {};

TEST_F(ConcurrentClientsTest, ManyKeptConnectionsAreServedWithNoCapOnRequests) {
    constexpr int kClients = 32;
    constexpr int kRequests = 40;
    std::vector<std::string> bodies;
    for (int c = 0; c < kClients; ++c) {
        // Sign-ins and encryption are done before the threads start, so those only send and read.
        // A client repeats one body for all its requests.
        const std::string token = SignIn("client-" + std::to_string(c));
        bodies.push_back(Hex(AesCbc(Params(token).dump(), _settings.business_secret)));
    }
    // Counted per client, so a failure shows which one stopped and after how many requests.
    std::vector<int> answered(kClients, 0);
    std::latch go(kClients);
    std::vector<std::thread> threads;
    for (int c = 0; c < kClients; ++c) {
        threads.emplace_back([&, c] {
            // Connected before the latch, so all 32 connections are open at once, and kept for all
            // 40 requests.
            RawConnection conn(_services.port());
            go.arrive_and_wait();
            // HTTP/1.1 keeps a connection open unless told otherwise, so no header asks for it.
            // Content-Length counts the encrypted hex text and tells the server where one request
            // ends and the next begins.
            const std::string request =
                "POST /1/api/me HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                "Content-Length: " +
                std::to_string(bodies[c].size()) + "\r\n\r\n" + bodies[c];
            for (int i = 0; i < kRequests; ++i) {
                if (!conn.Send(request)) {
                    return;
                }
                auto answer = conn.Read(false, std::chrono::seconds(5));
                // A server that means to close says so in a "Connection" header, so the reply must
                // carry none. This or any other failure ends the client's run with its count short
                // of 40.
                if (!answer || answer->status != 200 || answer->headers.count("connection") != 0 ||
                    answer->body.find("\"ret\":0") == std::string::npos) {
                    return;
                }
                ++answered[c];
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    // Every request on its client's one connection, none closed on the way.
    EXPECT_EQ(answered, std::vector<int>(kClients, kRequests));
}

}  // namespace
}  // namespace svctest
