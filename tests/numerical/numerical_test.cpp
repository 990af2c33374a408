/*
 * Tests how a score becomes experience, gauge, fill count and level, and how subscribers hear of
 * it. A score is added to the experience first; the gauge rules, themselves the first experience
 * subscriber, then raise the gauge, count a fill at the threshold and may raise the level. All
 * four values and the upgrading mark live in the settings store, which the tests both prepare and
 * read back. The small tables give the thresholds, so expected numbers follow from them. Resetting
 * the manager drops its subscribers, which is needed before a listener's lifetime ends or other
 * tables are used.
 */
#include <climits>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "engine/log.h"
#include "engine/resources.h"
#include "engine/settings_store.h"
#include "engine_fixture.h"
#include "numerical/numerical_config.h"
#include "numerical/numerical_manager.h"

// The tables under tests/numerical/data/Text:
//   memory_config           600, 600, 300   (thresholds of fills 1..3, 0 after)
//   level_config            1, 3            (level 0 rises at fill 1, level 1 at fill 3)
//   memory_fragment_config  2, 3

namespace oru {
namespace {

namespace fs = std::filesystem;
using engine::LogCapture;
using engine::SettingsStore;

// Looked up at each call, because SetUp installs a new store for each test.
SettingsStore& Store() {
    return SettingsStore::Instance();
}

// Records every notification, in the order they arrive, as text.
struct Listener {
    // A pointer, so that several listeners can write into one journal and the order between them
    // becomes visible.
    std::vector<std::string>* journal;
    std::string name;

    void Exp(int diff) { journal->push_back(name + ".exp(" + std::to_string(diff) + ")"); }
    void Memory(int diff) { journal->push_back(name + ".memory(" + std::to_string(diff) + ")"); }
    void Full(int times, int value) {
        journal->push_back(name + ".full(" + std::to_string(times) + "," + std::to_string(value) +
                           ")");
    }
    void Level(int level) { journal->push_back(name + ".level(" + std::to_string(level) + ")"); }
    // Writes its entry before throwing, so the journal proves that the callback was reached.
    void Throw(int) {
        journal->push_back(name + ".throw");
        throw std::runtime_error("subscriber failed");
    }
};

class NumericalTest : public EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        SettingsStore::Install(SettingsStore::Open(":memory:").value());
        // Run on both sides of a test: subscribers point at objects local to a test body and must
        // be gone before the next test notifies anyone.
        NumericalManager::ResetForTests();
    }
    void TearDown() override {
        NumericalManager::ResetForTests();
        SettingsStore::ResetForTests();
        EngineTest::TearDown();
    }

    // Fetches the instance anew at each use, so no test holds a reference across a reset.
    NumericalManager& M() { return NumericalManager::GetInstance(); }

    // Subscribes `l` to all four lists.
    void SubscribeAll(Listener& l) {
        M().RegisterExpSubscriber({&l, &Listener::Exp});
        M().RegisterMemoryChangeSubscriber({&l, &Listener::Memory});
        M().RegisterMemoryFullSubscriber({&l, &Listener::Full});
        M().RegisterLevelSubscriber({&l, &Listener::Level});
    }

    // The "Experience" lines, in order.
    static std::vector<std::string> ExperienceLines(const LogCapture& log) {
        // Lines with other tags are left out, so unrelated logging cannot disturb the exact
        // comparisons.
        std::vector<std::string> lines;
        for (const auto& line : log.Lines()) {
            if (line.tag == "Experience") {
                lines.push_back(line.message);
            }
        }
        return lines;
    }

    std::vector<std::string> journal;
};

// --- growth rules --------------------------------------------------------

// The gauge rules are the first experience subscriber, so memory, fill and
// level news reach a listener before its own experience callback.
struct Growth {
    // The four stored values in the order in which the rows write them; fullTimes counts completed
    // fills, so the next fill to reach is fullTimes + 1.
    int experience, memory, fullTimes, level;
};

// One row: the stored state, the score added, the state expected afterwards, whether the upgrading
// mark ends up set, and the notifications in their exact order.
struct GrowthCase {
    const char* name;
    Growth before;
    int score;
    Growth after;
    bool upgrading;
    std::vector<std::string> journal;
};

// Each row writes a state into the store, adds one score and compares the store, the getters and
// the journal. The threshold is that of the coming fill, and the gauge stops there while the
// experience keeps the full score. A gauge notification carries the step really made, which can be
// smaller than the score or negative.
TEST_F(NumericalTest, AddExperienceFollowsTheGrowthTable) {
    // Worked through: 580 plus 40 gives 620 experience, but fill 1 stops the gauge at 600, so the
    // step is 20; level 0 needs 1 fill and rises. With 2 fills done, 250 plus 60 passes the 300 of
    // fill 3: the step is 50 and level 1, which needs 3 fills, rises. With 5 fills done the
    // threshold is 0, so 20 plus 7 drops to 0, a step of -20. A gauge at INT_MAX falls to 600, a
    // step of 600 - 2147483647 = -2147483047.
    const std::vector<GrowthCase> cases = {
        // {experience, memory, fills, level} before and after the score
        {"below threshold",
         {100, 100, 1, 1},
         50,
         {150, 150, 1, 1},
         false,
         {"l.memory(50)", "l.exp(50)"}},
        {"surplus dropped at the threshold, first fill raises level 0",
         {580, 580, 0, 0},
         40,
         {620, 600, 1, 1},
         true,
         {"l.memory(20)", "l.full(1,600)", "l.level(1)", "l.exp(40)"}},
        {"exactly the threshold",
         {1000, 590, 1, 1},
         10,
         {1010, 600, 2, 1},
         true,
         {"l.memory(10)", "l.full(2,600)", "l.exp(10)"}},
        {"fill that reaches the level's count",
         {1500, 250, 2, 1},
         60,
         {1560, 300, 3, 2},
         true,
         {"l.memory(50)", "l.full(3,300)", "l.level(2)", "l.exp(60)"}},
        {"zero score still notifies",
         {100, 100, 1, 1},
         0,
         {100, 100, 1, 1},
         false,
         {"l.memory(0)", "l.exp(0)"}},
        {"negative score has no floor",
         {100, 100, 1, 1},
         -150,
         {-50, -50, 1, 1},
         false,
         {"l.memory(-150)", "l.exp(-150)"}},
        {"past the memory table a zero score fills",
         {2000, 0, 3, 2},
         0,
         {2000, 0, 4, 3},
         true,
         {"l.memory(0)", "l.full(4,0)", "l.level(3)", "l.exp(0)"}},
        {"past the level table every fill raises",
         {2000, 20, 5, 9},
         7,
         {2007, 0, 6, 10},
         true,
         {"l.memory(-20)", "l.full(6,0)", "l.level(10)", "l.exp(7)"}},
        // The stored values are 32-bit: sums stop at the edges instead of
        // wrapping round to the other sign.
        {"the largest score tops experience and fills",
         {100, 100, 1, 1},
         INT_MAX,
         {INT_MAX, 600, 2, 1},
         true,
         {"l.memory(500)", "l.full(2,600)", "l.exp(2147483647)"}},
        {"experience at the top stays there",
         {INT_MAX, 100, 1, 1},
         1,
         {INT_MAX, 101, 1, 1},
         false,
         {"l.memory(1)", "l.exp(1)"}},
        {"experience and memory at the bottom stay there",
         {INT_MIN, INT_MIN, 1, 1},
         -1,
         {INT_MIN, INT_MIN, 1, 1},
         false,
         {"l.memory(0)", "l.exp(-1)"}},
        {"memory at the top fills back down to the threshold",
         {0, INT_MAX, 1, 1},
         1,
         {1, 600, 2, 1},
         true,
         {"l.memory(-2147483047)", "l.full(2,600)", "l.exp(1)"}},
        {"a fill count at the top stays there",
         {0, 0, INT_MAX, 5},
         0,
         {0, 0, INT_MAX, 6},
         true,
         {"l.memory(0)", "l.full(2147483647,0)", "l.level(6)", "l.exp(0)"}},
        {"a level at the top stays there",
         {0, 0, 5, INT_MAX},
         0,
         {0, 0, 6, INT_MAX},
         true,
         {"l.memory(0)", "l.full(6,0)", "l.level(2147483647)", "l.exp(0)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The listener of the previous row has gone out of scope, so its callbacks must be dropped
        // before the next score is added.
        NumericalManager::ResetForTests();
        journal.clear();
        Store().SetInt("experience_value", c.before.experience);
        Store().SetInt("memory_value", c.before.memory);
        Store().SetInt("memory_full_times", c.before.fullTimes);
        Store().SetInt("level", c.before.level);
        // A row that fills leaves this mark set, and with it the next row's score would be
        // ignored.
        Store().SetInt("is_upgrading", 0);
        Listener l{&journal, "l"};
        SubscribeAll(l);

        M().AddExperience(c.score);

        // No row expects -999, so a value that was never stored cannot pass for a result.
        EXPECT_EQ(Store().GetInt("experience_value", -999), c.after.experience);
        EXPECT_EQ(Store().GetInt("memory_value", -999), c.after.memory);
        EXPECT_EQ(Store().GetInt("memory_full_times", -999), c.after.fullTimes);
        EXPECT_EQ(Store().GetInt("level", -999), c.after.level);
        EXPECT_EQ(Store().GetInt("is_upgrading", -999), c.upgrading ? 1 : 0);
        EXPECT_EQ(journal, c.journal);
        // The getters must agree with the stored values, which were compared under their raw keys
        // above.
        EXPECT_EQ(M().GetExperience(), c.after.experience);
        EXPECT_EQ(M().GetMemoryValue(), c.after.memory);
        EXPECT_EQ(M().GetMemoryFullTimes(), c.after.fullTimes);
        EXPECT_EQ(M().GetLevel(), c.after.level);
    }
}

TEST_F(NumericalTest, UpgradingMarkDropsExperienceUntilCleared) {
    Listener l{&journal, "l"};
    SubscribeAll(l);

    M().AddExperience(600);  // first fill opens the upgrade cycle
    ASSERT_EQ(Store().GetInt("is_upgrading"), 1);
    journal.clear();

    // Started after the first fill, so the capture holds the line of the dropped call alone.
    LogCapture log;
    M().AddExperience(50);
    EXPECT_TRUE(journal.empty());
    // Both values stay at 600: the 50 is lost, not saved up, which is why the total further down
    // is 650 and not 700.
    EXPECT_EQ(M().GetExperience(), 600);
    EXPECT_EQ(M().GetMemoryValue(), 600);
    EXPECT_EQ(M().GetMemoryFullTimes(), 1);
    EXPECT_EQ(ExperienceLines(log), std::vector<std::string>{"升级中，不加经验"});

    // Closing the cycle (as the end of the frozen time does) opens growth again.
    Store().SetInt("is_upgrading", 0);
    Store().SetInt("memory_value", 0);
    M().AddExperience(50);
    EXPECT_EQ(M().GetExperience(), 650);
    EXPECT_EQ(M().GetMemoryValue(), 50);
    EXPECT_EQ(journal, (std::vector<std::string>{"l.memory(50)", "l.exp(50)"}));
}

// Five rounds of three scores each, closed by hand as a finished freeze would do. Fill 1 raises
// level 0, fill 2 raises nothing because level 1 needs 3 fills, fill 3 raises level 1, and fills 4
// and 5 lie past the level table and raise one level each.
TEST_F(NumericalTest, CyclesCountFillsAndLevelsAcrossTheTables) {
    Listener l{&journal, "l"};
    M().RegisterLevelSubscriber({&l, &Listener::Level});
    // Clears the mark as well as the gauge. With the mark left set, all scores of the next round
    // would be dropped.
    auto closeCycle = [] {
        Store().SetInt("is_upgrading", 0);
        Store().SetInt("memory_value", 0);
    };
    for (int i = 0; i < 5; ++i) {
        M().AddExperience(250);
        M().AddExperience(250);
        M().AddExperience(250);
        closeCycle();
    }
    // Fills 1 and 2 take three calls each (surplus lost), fill 3 (threshold
    // 300) two, and from fill 4 on the threshold is 0, so the first accepted
    // call fills; calls while upgrading are dropped.
    EXPECT_EQ(M().GetMemoryFullTimes(), 5);
    // Ten accepted calls of 250 make 2500; the other five fell into an upgrade and added nothing.
    EXPECT_EQ(M().GetExperience(), 250 * (3 + 3 + 2 + 1 + 1));
    EXPECT_EQ(journal,
              (std::vector<std::string>{"l.level(1)", "l.level(2)", "l.level(3)", "l.level(4)"}));
}

TEST_F(NumericalTest, LogLinesOfAFillThatRaisesTheLevel) {
    Store().SetInt("experience_value", 580);
    Store().SetInt("memory_value", 580);
    LogCapture log;
    // 580 is below the threshold of 600, so the zero score does not fill, and the expected list
    // shows that it writes no line either.
    M().AddExperience(0);
    M().AddExperience(40);
    EXPECT_EQ(ExperienceLines(log),
              (std::vector<std::string>{"增加经验值: 40, 当前经验值: 620",
                                        "回忆度累满, 当前累满次数: 1", "Pim升级，当前等级: 1"}));
}

TEST_F(NumericalTest, ReportHooksGetTheNewFillCountAndLevel) {
    std::vector<std::string> reports;
    // The first hook gets the new fill count, the second the new level. The second fill reaches
    // level 1's table entry of 3 only part way, so it reports a count and no level.
    M().SetReport({[&](int v) { reports.push_back("oru=" + std::to_string(v)); },
                   [&](int v) { reports.push_back("bot=" + std::to_string(v)); }});
    M().AddExperience(600);
    // Without closing the cycle the second 600 would be ignored and no report would follow.
    Store().SetInt("is_upgrading", 0);
    Store().SetInt("memory_value", 0);
    M().AddExperience(600);
    EXPECT_EQ(reports, (std::vector<std::string>{"oru=1", "bot=1", "oru=2"}));
}

// --- subscribers ---------------------------------------------------------

TEST_F(NumericalTest, SubscribersRunInOrderWithDuplicatesAndFirstMatchRemoval) {
    Listener a{&journal, "a"};
    Listener b{&journal, "b"};
    Listener a2{&journal, "a2"};  // same class and method, other object
    M().RegisterExpSubscriber({&a, &Listener::Exp});
    M().RegisterExpSubscriber({&b, &Listener::Exp});
    M().RegisterExpSubscriber({&a, &Listener::Exp});
    M().RegisterExpSubscriber({&a2, &Listener::Exp});
    // An empty callback and one with an object but a null method are both left out of the list;
    // calling either would crash the notification.
    M().RegisterExpSubscriber(nullptr);
    M().RegisterExpSubscriber(OnExpChanged(&a, static_cast<void (Listener::*)(int)>(nullptr)));

    M().AddExperience(1);
    EXPECT_EQ(journal, (std::vector<std::string>{"a.exp(1)", "b.exp(1)", "a.exp(1)", "a2.exp(1)"}));

    // A callback built anew from the same object and method removes the first entry only.
    journal.clear();
    M().UnregisterExpSubscriber({&a, &Listener::Exp});
    // The object matches but the method does not, so b keeps its entry.
    M().UnregisterExpSubscriber({&b, &Listener::Memory});  // other method: no match
    M().UnregisterExpSubscriber(nullptr);
    M().AddExperience(1);
    // b now comes before a, which shows that the first of a's two entries was removed and the
    // later one kept its place.
    EXPECT_EQ(journal, (std::vector<std::string>{"b.exp(1)", "a.exp(1)", "a2.exp(1)"}));

    journal.clear();
    M().UnregisterExpSubscriber({&a, &Listener::Exp});
    // Removing a callback that is not listed is harmless and must not take out a2, which shares
    // the method but not the object.
    M().UnregisterExpSubscriber({&a, &Listener::Exp});  // none left: no effect
    M().AddExperience(1);
    EXPECT_EQ(journal, (std::vector<std::string>{"b.exp(1)", "a2.exp(1)"}));
}

// A free function has no object to count in, hence the global; the test sets it to 0 itself, so
// repeated runs in one process agree.
int g_freeCalls = 0;
void FreeLevelHandler(int) {
    ++g_freeCalls;
}

TEST_F(NumericalTest, FreeFunctionCallbacksCompareByFunction) {
    g_freeCalls = 0;
    M().RegisterLevelSubscriber(&FreeLevelHandler);
    M().RegisterLevelSubscriber(&FreeLevelHandler);
    // Takes out one of the two entries. The 600 below makes the first fill, which raises level 0
    // once, so the remaining entry is called once.
    M().UnregisterLevelSubscriber(&FreeLevelHandler);
    M().AddExperience(600);
    EXPECT_EQ(g_freeCalls, 1);
}

// The probe reads the manager from inside its own experience callback. It finds the gauge already
// at 600 and the fill counted, which holds because the gauge rules are listed ahead of any
// subscriber added later.
TEST_F(NumericalTest, GaugeRulesRunBeforeOtherExperienceSubscribers) {
    struct Probe {
        std::vector<int> seen;
        void Exp(int) {
            seen.push_back(NumericalManager::GetInstance().GetMemoryValue());
            seen.push_back(NumericalManager::GetInstance().GetMemoryFullTimes());
        }
    } probe;
    M().RegisterExpSubscriber({&probe, &Probe::Exp});
    M().AddExperience(600);
    EXPECT_EQ(probe.seen, (std::vector<int>{600, 1}));
}

TEST_F(NumericalTest, ThrowingSubscriberStopsTheListAndReachesTheCaller) {
    Listener thrower{&journal, "t"};
    Listener after{&journal, "after"};
    M().RegisterMemoryChangeSubscriber({&thrower, &Listener::Throw});
    M().RegisterMemoryChangeSubscriber({&after, &Listener::Memory});
    // The exception passes through the notification to whoever added the score, and subscribers
    // later in the list are not called. Nothing is rolled back: the gauge keeps the 10.
    EXPECT_THROW(M().AddExperience(10), std::runtime_error);
    EXPECT_EQ(journal, std::vector<std::string>{"t.throw"});
    EXPECT_EQ(M().GetMemoryValue(), 10);  // stored before the subscribers ran

    journal.clear();
    M().UnregisterMemoryChangeSubscriber({&thrower, &Listener::Throw});
    // With the thrower removed the list works again, and the step told is the new 10, not the 20
    // now in the gauge.
    M().AddExperience(10);
    EXPECT_EQ(journal, std::vector<std::string>{"after.memory(10)"});
}

TEST_F(NumericalTest, SubscriberMayUnregisterItselfWhileNotified) {
    struct Once {
        int calls = 0;
        void Exp(int) {
            ++calls;
            // Changes the list while it is being walked. The listener registered behind this one
            // must still be called in the same round, so both scores appear in its journal.
            NumericalManager::GetInstance().UnregisterExpSubscriber({this, &Once::Exp});
        }
    } once;
    Listener l{&journal, "l"};
    M().RegisterExpSubscriber({&once, &Once::Exp});
    M().RegisterExpSubscriber({&l, &Listener::Exp});
    M().AddExperience(5);
    M().AddExperience(5);
    EXPECT_EQ(once.calls, 1);
    EXPECT_EQ(journal, (std::vector<std::string>{"l.exp(5)", "l.exp(5)"}));
}

// The first argument is the base and the second the step; the stored value is not used as the
// base. The second call shows this: 42 is stored, yet it starts from INT_MAX - 1 and tells a step
// of 1. No threshold applies here, so the gauge may stand far above 600.
TEST_F(NumericalTest, IncreaseMemoryStoresTheSumAndTellsTheDifference) {
    Listener l{&journal, "l"};
    M().RegisterMemoryChangeSubscriber({&l, &Listener::Memory});
    M().IncreaseMemory(40, 2);
    EXPECT_EQ(Store().GetInt("memory_value", -1), 42);
    EXPECT_EQ(journal, std::vector<std::string>{"l.memory(2)"});
    // Past the top the gauge stops there and tells the step it really made.
    M().IncreaseMemory(INT_MAX - 1, 5);
    EXPECT_EQ(Store().GetInt("memory_value", -1), INT_MAX);
    EXPECT_EQ(journal, (std::vector<std::string>{"l.memory(2)", "l.memory(1)"}));
    M().SetLevel(7);
    EXPECT_EQ(Store().GetInt("level", -1), 7);
}

// --- configuration -------------------------------------------------------

TEST_F(NumericalTest, ParseSplitsAtLineFeedsAndZeroesWhatDoesNotParse) {
    // Each line feed starts another entry, so text ending in one yields a final 0, and even empty
    // text yields one entry. A byte order mark is skipped. An entry must be a whole number: "1 2",
    // "0x10" and a lone "+" become 0. The literal after the mark is split because a hex escape
    // would otherwise take in the digit 5.
    const std::vector<std::pair<std::string, std::vector<int>>> cases = {
        {"600\n600\n", {600, 600, 0}},
        {"600\n600", {600, 600}},
        {"", {0}},
        {"\n", {0, 0}},
        {"\xEF\xBB\xBF"
         "5\n6",
         {5, 6}},
        {"+-1\n+\n-0\n1 2\n0x10\n2147483647", {0, 0, 0, 0, 0, INT_MAX}},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(NumericalConfig::Parse(text), expected);
    }
    // Byte-exact from a file: CR LF endings, signs, out-of-range values, tabs.
    auto ragged = engine::Resources::Instance().LoadText("Text/ragged");
    ASSERT_TRUE(ragged.ok());
    // Nine entries for the file's nine pieces: what does not parse keeps its place as a 0, so
    // later entries do not move up.
    EXPECT_EQ(NumericalConfig::Parse(ragged.value()),
              (std::vector<int>{12, 7, -3, 0, 0, 0, INT_MIN, 0, 9}));
}

// Thresholds are looked up by fill, counted from 1, and level entries by level, counted from 0.
// Outside the table a threshold is 0. A level below 0 gives INT_MAX and a level past the end gives
// 0. The extreme arguments check that the shift from fill to index does not overflow.
TEST_F(NumericalTest, TableLookupsAtAndPastTheEnds) {
    const NumericalConfig& config = NumericalConfig::GetInstance();
    ASSERT_TRUE(config.IsLoaded());
    EXPECT_EQ(config.GetMemoryThreshold(1), 600);
    EXPECT_EQ(config.GetMemoryThreshold(3), 300);
    EXPECT_EQ(config.GetMemoryThreshold(4), 0);
    EXPECT_EQ(config.GetMemoryThreshold(0), 0);
    EXPECT_EQ(config.GetMemoryThreshold(INT_MIN), 0);
    EXPECT_EQ(config.GetMemoryThreshold(INT_MAX), 0);
    EXPECT_EQ(config.GetCurrentLevelMaxFullTimes(-1), INT_MAX);
    EXPECT_EQ(config.GetCurrentLevelMaxFullTimes(0), 1);
    EXPECT_EQ(config.GetCurrentLevelMaxFullTimes(1), 3);
    EXPECT_EQ(config.GetCurrentLevelMaxFullTimes(2), 0);
}

// A level-up is seen when the fill count equals the entry of the level below the stored one: 3
// fills at level 2 match level 1's entry of 3, while 4 fills no longer do. The chip is 1 for the
// counts 2 and 3, the two values in the fragment table, and 0 in the other rows.
TEST_F(NumericalTest, ChipRewardAndLevelUpReadTheStoredCounts) {
    struct Case {
        int fullTimes, level, chips;
        bool levelUp;
    };
    const std::vector<Case> cases = {
        {0, 0, 0, false},
        {5, 0, 0, false},  // level 0 compares with INT_MAX
        {1, 1, 0, true},
        {2, 1, 1, false},
        {3, 2, 1, true},
        {4, 2, 0, false},
        {0, 3, 0, true},              // past the level table the count is 0
        {INT_MAX, INT_MIN, 0, true},  // the level below the lowest is still below 0
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.fullTimes) + "/" + std::to_string(c.level));
        Store().SetInt("memory_full_times", c.fullTimes);
        Store().SetInt("level", c.level);
        EXPECT_EQ(NumericalConfig::GetInstance().GetNumOfRewardMemFrag(), c.chips);
        EXPECT_EQ(NumericalConfig::GetInstance().IsPimLevelUpgrade(), c.levelUp);
    }
}

// Runs the same rules on tables written by the test itself, for cases that the fixed data folder
// cannot show: a trailing line feed, a missing table and the shipped assets.
class NumericalOtherTablesTest : public NumericalTest {
  protected:
    // Points the resources at a folder holding only the given tables.
    void UseTables(const std::vector<std::pair<std::string, std::string>>& files) {
        const fs::path dir =
            fs::path(testing::TempDir()) / ("numerical_tables_" + std::to_string(getpid()));
        // Clears the tables of an earlier test in this process; otherwise a table that is meant to
        // be missing could still be found.
        fs::remove_all(dir);
        fs::create_directories(dir / "Text");
        for (const auto& [name, text] : files) {
            // Binary mode keeps the line feeds as given on each platform, and the temporary stream
            // is closed before the resources are pointed here.
            std::ofstream(dir / "Text" / (name + ".txt"), std::ios::binary) << text;
        }
        engine::Resources::Configure(dir, testing::TempDir());
        // Comes after the new folder is set, so the next use of the manager and its configuration
        // works with these tables.
        NumericalManager::ResetForTests();
    }
};

TEST_F(NumericalOtherTablesTest, TrailingLineFeedGivesAZeroThresholdFill) {
    UseTables({{"memory_config", "600\n600\n"},
               {"level_config", "100"},
               {"memory_fragment_config", "1"}});
    EXPECT_EQ(NumericalConfig::GetInstance().GetMemoryThreshold(2), 600);
    EXPECT_EQ(NumericalConfig::GetInstance().GetMemoryThreshold(3), 0);
    // Two fills done makes the third the next one. Its threshold is the 0 left by the trailing
    // line feed, so an empty gauge already meets it and a zero score fills.
    Store().SetInt("memory_full_times", 2);
    M().AddExperience(0);
    EXPECT_EQ(M().GetMemoryFullTimes(), 3);
}

TEST_F(NumericalOtherTablesTest, MissingTableLeavesGrowthUntouched) {
    // The fragment table is left out. One missing table is enough for the configuration to count
    // as not loaded, even though the other two are present.
    UseTables({{"memory_config", "600"}, {"level_config", "1"}});
    // Begins before the first use of the configuration, since that use loads the tables and logs
    // the missing one.
    LogCapture log;
    EXPECT_FALSE(NumericalConfig::GetInstance().IsLoaded());
    EXPECT_TRUE(log.Contains("Text/memory_fragment_config"));

    Listener l{&journal, "l"};
    SubscribeAll(l);
    Store().SetInt("memory_value", 100);
    // Nothing is stored and nobody is told: the experience stays at 0 along with the gauge, so
    // growth does not advance halfway without its tables.
    M().AddExperience(50);
    EXPECT_TRUE(journal.empty());
    EXPECT_EQ(M().GetExperience(), 0);
    EXPECT_EQ(M().GetMemoryValue(), 100);
    EXPECT_EQ(M().GetMemoryFullTimes(), 0);
}

TEST_F(NumericalOtherTablesTest, ShippedTablesAgreeWithSixHundredPerFill) {
    // The shipped assets are reached by going up three folders from the test data.
    engine::Resources::Configure(fs::path(ORU_TEST_DATA_DIR) / ".." / ".." / ".." / "assets",
                                 testing::TempDir());
    NumericalManager::ResetForTests();
    const NumericalConfig& config = NumericalConfig::GetInstance();
    ASSERT_TRUE(config.IsLoaded());
    // Fatal on the first mismatch, so a wrong table gives one message naming the fill instead of
    // up to 300.
    for (int fill = 1; fill <= 300; ++fill) {
        ASSERT_EQ(config.GetMemoryThreshold(fill), 600) << fill;
    }
    // The first fill, collected at once, is the one that lifts level 0.
    EXPECT_EQ(config.GetCurrentLevelMaxFullTimes(0), 1);
    // Past the last level the lookup gives 0, which ends the loop without knowing the table's
    // length. Within it each level must need more fills than the one before.
    for (int level = 1; config.GetCurrentLevelMaxFullTimes(level) != 0; ++level) {
        EXPECT_GT(config.GetCurrentLevelMaxFullTimes(level),
                  config.GetCurrentLevelMaxFullTimes(level - 1));
    }
}

}  // namespace
}  // namespace oru
