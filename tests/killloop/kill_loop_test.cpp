// Writers killed at random moments, over and over: chips through the memory
// model, settings through the store and Prefs, coin claims through the
// services' store. Each write is acknowledged on a pipe only after its call
// returned success; after every kill everything is reopened and checked.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/settings_store.h"
#include "kill_round.h"
#include "memory/memory_model.h"
#include "storage/core_db.h"
#include "storage/db_fixture.h"
#include "storage/prefs.h"
#include "store.h"

namespace {

namespace fs = std::filesystem;
using oru::Chip;
using oru::CoreDB;
using oru::Memory;
using oru::MemoryDao;
using oru::MemoryModel;

constexpr int kCards = 60;
constexpr int kChipsEach = 20;
constexpr int64_t kCoinsPerClaim = 10;
// More than any cooling time, so that every claim is payable.
constexpr int64_t kSecondsBetweenClaims = 601;
constexpr const char* kToken = "kill-loop-token";

enum Kind : int32_t { kChipWrite = 1, kSettingWrite = 2, kClaimWrite = 3 };

// One acknowledged write; small enough that a pipe write of it is atomic.
struct Ack {
    int32_t kind = 0;
    int32_t unused = 0;
    int64_t seq = 0;
    int64_t paid = 0;  // coins the claim paid
};

// A value that spans more than one database page, so that a torn write
// could not pass for a whole one.
std::string Payload(int64_t seq) {
    std::string text(5000, '\0');
    uint32_t x = static_cast<uint32_t>(seq) * 2654435761u + 1;
    for (char& c : text) {
        x = x * 1664525u + 1013904223u;
        c = static_cast<char>('a' + (x >> 24) % 26);
    }
    return std::to_string(seq) + ":" + text;
}

std::string TextKey(int64_t seq) {
    return "kill_text_" + std::to_string(seq);
}
std::string LongKey(int64_t seq) {
    return "kill_long_" + std::to_string(seq);
}
int64_t LongValue(int64_t seq) {
    return seq * 1000003 - 7;
}

std::string IntegrityOf(const fs::path& file) {
    sqlite3* db = nullptr;
    std::string result = "cannot open";
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &stmt, nullptr) == SQLITE_OK &&
            sqlite3_step(stmt) == SQLITE_ROW) {
            result = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
        }
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return result;
}

// What the parent knows was written, carried into the next child by fork.
struct Written {
    int64_t chips = 0;
    int64_t settings = 0;
    int64_t claims = 0;
    int64_t coins = 0;  // the balance the acknowledged claims paid up to
    int64_t now = 1'700'000'000;
};

class KillLoopTest : public DbTest {
  protected:
    void SetUp() override {
        DbTest::SetUp();
        settingsPath = data / "settings.db";
        servicesPath = root / "services.db";
        auto* dao = CoreDB::get().GetDao<MemoryDao>();
        ASSERT_NE(dao, nullptr);
        for (int i = 0; i < kCards; ++i) {
            Memory card;
            card._title = "回忆" + std::to_string(i + 1);
            card._amountChips = kChipsEach;
            ASSERT_EQ(dao->Insert(card), 1);
        }
        std::string error;
        auto store = services::Store::Open(servicesPath, &error);
        ASSERT_NE(store, nullptr) << error;
        auto user = store->Register(std::string(32, 'a'), "open-id", kToken, written.now);
        ASSERT_TRUE(user.ok());
        userId = user.value.id;
        // The settings file exists before the first writer starts, as it
        // does once the app has run: a kill that lands before the writer
        // opened it would otherwise leave no file to check.
        auto settings = engine::SettingsStore::Open(settingsPath.string());
        ASSERT_TRUE(settings.ok());
        CloseAll();
    }

    // Nothing the parent opened may be open across a fork.
    static void CloseAll() {
        CoreDB::ResetForTests();
        oru::SQLiteDB::Instance()->Dispose();
        engine::SettingsStore::ResetForTests();
    }

    [[noreturn]] void RunWriter(int ackFd) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        auto settings = engine::SettingsStore::Open(settingsPath.string());
        if (!settings.ok()) {
            _exit(10);
        }
        engine::SettingsStore::Install(std::move(settings.value()));
        std::string error;
        auto claims = services::Store::Open(servicesPath, &error);
        if (!claims) {
            _exit(11);
        }
        Written next = written;
        auto ack = [ackFd](Ack a) {
            if (write(ackFd, &a, sizeof a) != static_cast<ssize_t>(sizeof a)) {
                _exit(12);
            }
        };
        for (int64_t i = 0;; ++i) {
            switch (i % 3) {
                case 0:
                    if (!MemoryModel::CollectAChip()) {
                        _exit(13);
                    }
                    ack({kChipWrite, 0, next.chips++, 0});
                    break;
                case 1: {
                    const int64_t seq = next.settings;
                    const bool stored = seq % 2 == 0
                                            ? engine::SettingsStore::Instance().SetString(
                                                  TextKey(seq), Payload(seq))
                                            : oru::Prefs::SetLong(LongKey(seq), LongValue(seq));
                    if (!stored) {
                        _exit(14);
                    }
                    ack({kSettingWrite, 0, next.settings++, 0});
                    break;
                }
                case 2: {
                    next.now += kSecondsBetweenClaims;
                    // "exp" grows with every claim, as the app's experience does.
                    const int64_t exp = 100 * (next.claims + 1);
                    services::UpgradeClaim claim;
                    claim.userId = userId;
                    claim.exp = exp;
                    claim.coins = kCoinsPerClaim;
                    claim.coolSeconds = 600;
                    claim.repeatSeconds = 600;
                    claim.now = next.now;
                    // Every claim is a request of its own, as the app's are.
                    claim.requestDigest = "claim-" + std::to_string(next.claims);
                    auto paid = claims->Upgrade(claim);
                    if (!paid.ok()) {
                        _exit(15);
                    }
                    ack({kClaimWrite, 0, next.claims++, paid.value.coins - next.coins});
                    next.coins = paid.value.coins;
                    break;
                }
            }
        }
    }

    // Applies one acknowledgement to what is known to be written.
    void Apply(const Ack& a) {
        switch (a.kind) {
            case kChipWrite:
                EXPECT_EQ(a.seq, written.chips);
                ++written.chips;
                break;
            case kSettingWrite:
                EXPECT_EQ(a.seq, written.settings);
                ++written.settings;
                break;
            case kClaimWrite:
                EXPECT_EQ(a.seq, written.claims);
                ++written.claims;
                written.coins += a.paid;
                written.now += kSecondsBetweenClaims;
                break;
            default:
                ADD_FAILURE() << "unknown acknowledgement " << a.kind;
        }
    }

    // Every acknowledged write is there, whole; the one in flight at the
    // kill is there whole or not at all, and then counts as written.
    void CheckAndAdopt() {
        for (const fs::path& file : {data / CoreDB::DB_NAME, settingsPath, servicesPath}) {
            EXPECT_EQ(IntegrityOf(file), "ok") << file;
        }

        std::vector<std::pair<int64_t, int>> pieces;
        for (const Chip& chip : MemoryModel::GetAllChips()) {
            pieces.emplace_back(chip._groupId, chip._pos);
        }
        ASSERT_GE(static_cast<int64_t>(pieces.size()), written.chips);
        ASSERT_LE(static_cast<int64_t>(pieces.size()), written.chips + 1);
        for (size_t i = 0; i < pieces.size(); ++i) {
            ASSERT_EQ(pieces[i], std::make_pair(static_cast<int64_t>(i / kChipsEach) + 1,
                                                static_cast<int>(i % kChipsEach)))
                << "chip " << i;
        }
        written.chips = static_cast<int64_t>(pieces.size());
        CoreDB::ResetForTests();
        oru::SQLiteDB::Instance()->Dispose();

        {
            auto opened = engine::SettingsStore::Open(settingsPath.string());
            ASSERT_TRUE(opened.ok());
            // A kill is no damage: nothing may have been moved aside.
            for (const auto& entry : fs::directory_iterator(settingsPath.parent_path())) {
                const std::string name = entry.path().filename().string();
                ASSERT_EQ(name.find(".corrupt"), std::string::npos) << entry.path();
                ASSERT_EQ(name.find(".damaged"), std::string::npos) << entry.path();
            }
            engine::SettingsStore::Install(std::move(opened.value()));
            auto& store = engine::SettingsStore::Instance();
            // Other keys (the app database's version) are not the writer's.
            int64_t count = 0;
            for (const std::string& key : store.Keys()) {
                count += key.rfind("kill_", 0) == 0 ? 1 : 0;
            }
            ASSERT_GE(count, written.settings);
            ASSERT_LE(count, written.settings + 1);
            for (int64_t seq = 0; seq < count; ++seq) {
                if (seq % 2 == 0) {
                    // Not printed on failure: the text is long.
                    ASSERT_TRUE(store.GetString(TextKey(seq)) == Payload(seq))
                        << "setting " << seq << " is missing or torn";
                } else {
                    ASSERT_EQ(oru::Prefs::GetLong(LongKey(seq), -1), LongValue(seq))
                        << "setting " << seq;
                }
            }
            written.settings = count;
            engine::SettingsStore::ResetForTests();
        }

        std::string error;
        auto claims = services::Store::Open(servicesPath, &error);
        ASSERT_NE(claims, nullptr) << error;
        auto user = claims->UserByToken(kToken);
        ASSERT_TRUE(user.ok());
        ASSERT_GE(user.value.upgrades, written.claims);
        ASSERT_LE(user.value.upgrades, written.claims + 1);
        if (user.value.upgrades == written.claims) {
            ASSERT_EQ(user.value.coins, written.coins);
        } else {
            ASSERT_GT(user.value.coins, written.coins);
            written.claims = user.value.upgrades;
            written.coins = user.value.coins;
            written.now += kSecondsBetweenClaims;
        }
    }

    fs::path settingsPath;
    fs::path servicesPath;
    int64_t userId = 0;
    Written written;
};

TEST_F(KillLoopTest, KilledWritersLoseNoAcknowledgedWrite) {
    constexpr int kMinRounds = 10;
    constexpr int kMaxRounds = 60;
    constexpr auto kBudget = std::chrono::seconds(3);

    const uint32_t seed = KillLoopSeed("kill loop");
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);

    const auto start = std::chrono::steady_clock::now();
    int rounds = 0;
    for (; rounds < kMaxRounds &&
           (rounds < kMinRounds || std::chrono::steady_clock::now() - start < kBudget);
         ++rounds) {
        SCOPED_TRACE("round " + std::to_string(rounds));
        // The kill lands after a random count of acknowledged writes and a
        // random part of the next ones.
        const int acksBeforeKill = std::uniform_int_distribution<int>(0, 30)(random);
        const auto delay =
            std::chrono::microseconds(std::uniform_int_distribution<int>(0, 3000)(random));
        ASSERT_NO_FATAL_FAILURE(KillRound<Ack>([this](int fd) { RunWriter(fd); }, acksBeforeKill,
                                               delay, [this](const Ack& a) { Apply(a); }));
        ASSERT_FALSE(HasFailure());
        ASSERT_NO_FATAL_FAILURE(CheckAndAdopt());
        ASSERT_FALSE(HasFailure());
    }
    std::cout << rounds << " rounds: " << written.chips << " chips, " << written.settings
              << " settings, " << written.claims << " claims, " << written.coins << " coins"
              << std::endl;
    EXPECT_GT(written.chips + written.settings + written.claims, 0);
}

}  // namespace
