/*
 * Checks how chips, the numbered pieces of memory cards, are collected: which piece comes next,
 * which requests are refused, what the database holds afterwards and who is told. A test fills the
 * tables through the DAOs, calls MemoryModel and reads the stored pairs back with Pieces(). Going
 * past the model for the set-up allows rows that it would refuse. The tests count on empty tables
 * and card ids from 1, and they share a process-wide database connection and listener list.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/log.h"
#include "memory/memory_model.h"
#include "storage/core_db.h"
#include "storage/db_fixture.h"

namespace {

using oru::Chip;
using oru::ChipDao;
using oru::CoreDB;
using oru::Memory;
using oru::MemoryDao;
using oru::MemoryModel;

using Piece = std::pair<int64_t, int>;  // card id, position

class MemoryTest : public DbTest {
  protected:
    // Cards get the ids 1, 2, ... in the order of their chip counts.
    void Cards(const std::vector<int>& chipCounts) {
        auto* dao = CoreDB::get().GetDao<MemoryDao>();
        ASSERT_NE(dao, nullptr);
        for (size_t i = 0; i < chipCounts.size(); ++i) {
            Memory card;
            card._title = "回忆" + std::to_string(i + 1);
            card._coverPath = "Drawable/Background/bg_memory";
            card._textContent = "……";
            card._audioPath = "Audio/Bgm/second_bgm";
            card._amountChips = chipCounts[i];
            ASSERT_EQ(dao->Insert(card), 1);
        }
    }
    void StoredChips(const std::vector<Piece>& pieces) {
        // Nothing is checked against the cards, so tests can plant duplicates, negative positions
        // and ids of cards that do not exist.
        for (auto [group, pos] : pieces) {
            Chip chip;
            chip._groupId = group;
            chip._pos = pos;
            ASSERT_EQ(CoreDB::get().GetDao<ChipDao>()->Insert(chip), 1);
        }
    }
    static std::vector<Piece> Pieces() {
        std::vector<Piece> out;
        for (const Chip& chip : MemoryModel::GetAllChips()) {
            out.emplace_back(chip._groupId, chip._pos);
        }
        return out;
    }
};

TEST_F(MemoryTest, ChipsAreHandedOutInTheirFixedOrder) {
    Cards({4, 1});
    for (int i = 0; i < 5; ++i) {
        EXPECT_TRUE(MemoryModel::CollectAChip()) << "call " << i + 1;
    }
    EXPECT_FALSE(MemoryModel::CollectAChip());
    EXPECT_EQ(Pieces(), (std::vector<Piece>{{1, 0}, {1, 1}, {1, 2}, {1, 3}, {2, 0}}));
}

TEST_F(MemoryTest, TheSmallestMissingPieceComesNext) {
    Cards({4, 1});
    // {-1, 2} belongs to no card and must not pass for position 2 of card 1. With (1, 0), (1, 1)
    // and (2, 0) taken, only (1, 2) and (1, 3) are missing, so two calls succeed and the third
    // finds nothing left.
    StoredChips({{1, 1}, {2, 0}, {1, 0}, {-1, 2}});
    ASSERT_TRUE(MemoryModel::CollectAChip());
    ASSERT_TRUE(MemoryModel::CollectAChip());
    EXPECT_FALSE(MemoryModel::CollectAChip());
    EXPECT_EQ(Pieces(), (std::vector<Piece>{{1, 1}, {2, 0}, {1, 0}, {-1, 2}, {1, 2}, {1, 3}}));
}

TEST_F(MemoryTest, CollectChipRefusesPiecesNoCardHas) {
    Cards({4, 0});
    struct Refused {
        int64_t card;
        int pos;
    };
    // A card with n chips has positions 0 to n - 1: for card 1 that makes 4 one past the end, card
    // 2 with 0 chips has no valid position, and card 9 was never inserted.
    for (auto [card, pos] : {Refused{1, 4}, Refused{1, -1}, Refused{2, 0}, Refused{9, 0}}) {
        SCOPED_TRACE(std::to_string(card) + "," + std::to_string(pos));
        engine::LogCapture log;
        EXPECT_FALSE(MemoryModel::CollectChip(card, pos));
        EXPECT_TRUE(log.Has(engine::LogLevel::Error, "memory id or pos is illegal!!!"));
    }
    EXPECT_TRUE(Pieces().empty());
}

TEST_F(MemoryTest, TheSameChipIsStoredOnce) {
    Cards({4});
    EXPECT_TRUE(MemoryModel::CollectChip(1, 2));
    EXPECT_FALSE(MemoryModel::CollectChip(1, 2));
    EXPECT_EQ(Pieces(), (std::vector<Piece>{{1, 2}}));
}

// A write the database refuses (here as SQLite refuses one on a full disk)
// is no chip: the call says so, and the same piece comes next once writes
// go through again.
TEST_F(MemoryTest, ARefusedWriteIsNoChip) {
    Cards({4});
    ASSERT_TRUE(MemoryModel::CollectAChip());
    // The trigger fails inserts into Chip but leaves reads working, so the model can still see
    // that (1, 1) is next and only the write goes wrong.
    ASSERT_GE(CoreDB::get().Execute("CREATE TRIGGER disk_full BEFORE INSERT ON Chip BEGIN "
                                    "SELECT RAISE(FAIL, 'database or disk is full'); END"),
              0);
    EXPECT_FALSE(MemoryModel::CollectAChip());
    EXPECT_EQ(Pieces(), (std::vector<Piece>{{1, 0}}));
    ASSERT_GE(CoreDB::get().Execute("DROP TRIGGER disk_full"), 0);
    ASSERT_TRUE(MemoryModel::CollectAChip());
    EXPECT_EQ(Pieces(), (std::vector<Piece>{{1, 0}, {1, 1}}));
}

TEST_F(MemoryTest, NoCardsNoChip) {
    engine::LogCapture log;
    EXPECT_FALSE(MemoryModel::CollectAChip());
    EXPECT_TRUE(log.Has(engine::LogLevel::Error, "MemoryModel#CollectAChip: 没有回忆剧情"));
    EXPECT_TRUE(Pieces().empty());
    auto all = MemoryModel::GetAllMemories();
    // An empty table still gives a result, just one with no cards in it; that keeps it apart from
    // a failed read.
    ASSERT_TRUE(all);
    EXPECT_TRUE(all->empty());
}

TEST_F(MemoryTest, CardsGatherTheirOwnChipsOnly) {
    Cards({4, 1});
    // Card 1 has positions 0 to 3, so {1, 7} and {1, -1} are left out, as is {9, 0}, which has no
    // card. Both {1, 0} rows and {1, 3} remain.
    StoredChips({{1, 0}, {1, 7}, {1, -1}, {9, 0}, {1, 0}, {1, 3}});
    auto cards = MemoryModel::GetMemoryWithChipInfos();
    ASSERT_EQ(cards.size(), 2u);
    std::vector<int> first;
    for (const Chip& chip : cards.at(1).Chips) {
        first.push_back(chip._pos);
    }
    EXPECT_EQ(first, (std::vector<int>{0, 0, 3}));  // duplicates are the album's to drop
    EXPECT_EQ(cards.at(1).Memory._title, "回忆1");
    EXPECT_TRUE(cards.at(2).Chips.empty());
}

TEST_F(MemoryTest, ACardsRecordUsesItsFieldNames) {
    Cards({4});
    auto all = MemoryModel::GetAllMemories();
    ASSERT_TRUE(all);
    ASSERT_EQ(all->size(), 1u);
    nlohmann::json record = all->front();
    EXPECT_EQ(record, (nlohmann::json{{"_id", 1},
                                      {"_title", "回忆1"},
                                      {"_coverPath", "Drawable/Background/bg_memory"},
                                      {"_textContent", "……"},
                                      {"_audioPath", "Audio/Bgm/second_bgm"},
                                      {"_amountChips", 4}}));
}

// A process killed while collecting keeps every chip whose call returned.
TEST_F(MemoryTest, ChipsSurviveAKillMidway) {
    constexpr int kCards = 50;
    constexpr int kChipsEach = 20;
    Cards(std::vector<int>(kCards, kChipsEach));
    // The child opens its own connection; nothing open crosses the fork.
    CoreDB::ResetForTests();
    oru::SQLiteDB::Instance()->Dispose();

    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(fds[0]);
        int returned = 0;
        while (MemoryModel::CollectAChip()) {
            ++returned;
            // The count is sent only after the call returned true, so a number in the pipe vouches
            // for that many stored chips. A write this small is atomic on a pipe, so the parent
            // never gets half a number.
            if (write(fds[1], &returned, sizeof returned) != sizeof returned) {
                // _exit skips the test runner's cleanup and the output buffers copied from the
                // parent. The parent then sees a normal exit instead of SIGKILL and fails.
                _exit(3);
            }
        }
        for (;;) {
            pause();  // everything collected: wait for the kill
        }
    }
    // The parent must give up its own write end: read() reports the end of the pipe only when no
    // writer is left, and the draining loop after the kill would otherwise block for ever.
    close(fds[1]);
    int last = 0;
    int value = 0;
    while (last < 40 && read(fds[0], &value, sizeof value) == sizeof value) {
        last = value;
    }
    kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // Counts written before the kill are still in the pipe.
    while (read(fds[0], &value, sizeof value) == sizeof value) {
        last = value;
    }
    close(fds[0]);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    ASSERT_GE(last, 40);

    ASSERT_TRUE(CoreDB::get().open(true));
    auto check = CoreDB::get().Query("PRAGMA integrity_check");
    ASSERT_TRUE(check);
    ASSERT_TRUE(check->Next());
    EXPECT_EQ(check->GetString("integrity_check"), "ok");

    auto pieces = Pieces();
    // The call in flight at the kill may or may not have landed.
    ASSERT_GE(pieces.size(), static_cast<size_t>(last));
    ASSERT_LE(pieces.size(), static_cast<size_t>(last) + 1);
    for (size_t i = 0; i < pieces.size(); ++i) {
        // With 20 chips a card, index 45 must be card 3, position 5.
        EXPECT_EQ(pieces[i], (Piece{static_cast<int64_t>(i / kChipsEach) + 1,
                                    static_cast<int>(i % kChipsEach)}));
    }
    // And collecting goes on where the killed process stopped.
    ASSERT_TRUE(MemoryModel::CollectAChip());
    EXPECT_EQ(Pieces().size(), pieces.size() + 1);
}

// Listeners hear of chips that were written, never of refused ones, and
// one may leave while it is told without the others missing their turn.
TEST_F(MemoryTest, OnlyWrittenChipsAreToldToTheListeners) {
    MemoryModel::ClearChipStoredListenersForTests();
    Cards({4, 1});
    std::vector<Piece> heard;
    std::vector<Piece> heardOnce;
    // Declared ahead of the lambda and captured by reference, so that the listener reads its own
    // id when it is called, after the assignment below has set it.
    int once = 0;
    once = MemoryModel::AddChipStoredListener([&](int64_t id, int pos) {
        heardOnce.emplace_back(id, pos);
        MemoryModel::RemoveChipStoredListener(once);
    });
    MemoryModel::AddChipStoredListener([&](int64_t id, int pos) { heard.emplace_back(id, pos); });
    EXPECT_EQ(MemoryModel::AddChipStoredListener(nullptr), 0);

    EXPECT_TRUE(MemoryModel::CollectChip(1, 2));
    EXPECT_FALSE(MemoryModel::CollectChip(1, 2));  // stored already
    EXPECT_FALSE(MemoryModel::CollectChip(1, 4));  // no such piece
    EXPECT_FALSE(MemoryModel::CollectChip(9, 0));  // no such card
    EXPECT_TRUE(MemoryModel::CollectAChip());
    EXPECT_EQ(heard, (std::vector<Piece>{{1, 2}, {1, 0}}));
    EXPECT_EQ(heardOnce, (std::vector<Piece>{{1, 2}}));

    // The lambdas refer to locals of this test, so they must be gone from the shared list before
    // it returns.
    MemoryModel::ClearChipStoredListenersForTests();
    EXPECT_TRUE(MemoryModel::CollectAChip());
    EXPECT_EQ(heard.size(), 2u);
}

}  // namespace
