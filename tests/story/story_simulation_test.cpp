#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "story/format/growth_rules.h"
#include "story/format/story_document.h"
#include "story/format/story_simulation.h"

namespace oru {
namespace {

std::shared_ptr<const StoryData> Story(const std::string& json) {
    auto document = ReadStoryDocument(json);
    EXPECT_TRUE(document) << json;
    return StoryDataBuilder::Build(document.release_value());
}

// Level 0: one ordinary section of two lines (200 + 100 points, so four taps
// fill a 600 gauge) and an upgrade section of one line worth nothing.
// Level 1: an ordinary section of one 300-point line (two taps a fill), an
// upgrade section, and a morning section a user who plays at night never
// meets.
const char* kLevel0 = R"([
  [{"id": "a", "sceneType": 2, "category": 0, "rootNodes": "a1"},
   {"id": "up0", "sceneType": 2, "category": 1, "rootNodes": "u0"}],
  [{"sectionId": "a", "type": 1, "id": "a1", "word": "one", "children": "a2", "score": 200},
   {"sectionId": "a", "type": 1, "id": "a2", "word": "two", "score": 100},
   {"sectionId": "up0", "type": 1, "id": "u0", "word": "up", "score": 0}]
])";
const char* kLevel1 = R"([
  [{"id": "n1", "sceneType": 2, "category": 0, "rootNodes": "n"},
   {"id": "u1", "sceneType": 2, "category": 1, "rootNodes": "u"},
   {"id": "m1", "sceneType": 2, "category": 2, "rootNodes": "m"}],
  [{"sectionId": "n1", "type": 1, "id": "n", "word": "evening", "score": 300},
   {"sectionId": "u1", "type": 1, "id": "u", "word": "up", "score": 0},
   {"sectionId": "m1", "type": 1, "id": "m", "word": "morning", "score": 300}]
])";

GrowthTables Tables() {
    GrowthTables tables;
    tables.memoryFullValue = {600, 600, 600};
    tables.levelFullTimes = {1, 3};
    tables.memoryFragment = {2};
    return tables;
}

SimulationResult PlayTwoLevels(const SimulationOptions& options,
                               const std::vector<MemoryCard>& memories = {{1, 4}}) {
    std::vector<SimulatedStory> stories = {{"level_0", Story(kLevel0)},
                                           {"level_1", Story(kLevel1)}};
    return SimulateGrowth(stories, Tables(), memories, options);
}

TEST(StorySimulation, FiguresOfASmallStoryAreThoseCountedByHand) {
    SimulationOptions options;
    options.tapSeconds = 5;
    options.startHour = 20;
    SimulationResult result = PlayTwoLevels(options);
    ASSERT_EQ(result.reached.size(), 3u);
    EXPECT_FALSE(result.stuckAtLevel);

    // Level 1 on the first fill, four taps, collected at once: no cooling.
    const LevelReached& one = result.reached[1];
    EXPECT_EQ(one.taps, 4);
    EXPECT_EQ(one.fills, 1);
    EXPECT_EQ(one.playSeconds, 20);
    EXPECT_EQ(one.waitSeconds, 0);
    EXPECT_EQ(one.coins, 10);
    EXPECT_EQ(one.chips, 0);

    // Then the upgrade line (no points), two taps for fill 2 (a chip and
    // 600 s of cooling), two more for fill 3, which raises level 1.
    const LevelReached& two = result.reached[2];
    EXPECT_EQ(two.day, 1);
    EXPECT_EQ(two.taps, 9);
    EXPECT_EQ(two.fills, 3);
    EXPECT_EQ(two.playSeconds, 45);
    EXPECT_EQ(two.waitSeconds, 600);
    EXPECT_EQ(two.coins, 30);
    EXPECT_EQ(two.chips, 1);
    EXPECT_EQ(two.memoriesComplete, 0);

    ASSERT_EQ(result.levels.size(), 2u);
    EXPECT_TRUE(result.levels[0].neverReached.empty());
    // The morning section is out of reach at night; the upgrade section
    // started with the rise to level 2.
    EXPECT_EQ(result.levels[1].neverReached, std::vector<std::string>{"m1"});
    EXPECT_EQ(result.levels[1].ordinaryNeverReached, 0u) << "m1 is a morning section";

    // In the morning the morning section is drawn too.
    options.startHour = 8;
    options.maxDays = 3;
    EXPECT_TRUE(PlayTwoLevels(options).levels[1].neverReached.empty());
}

TEST(StorySimulation, ACoolingTimeBeyondTheDayIsOverByTheNext) {
    SimulationOptions options;
    options.tapSeconds = 5;
    options.minutesPerDay = 5;
    SimulationResult result = PlayTwoLevels(options, {{1, 1}});
    ASSERT_EQ(result.reached.size(), 3u);
    // Fill 2 comes at 35 s; of the 600 s cooling, 265 s fall in the day.
    // The next day starts unfrozen with a fresh walk: two taps to fill 3.
    const LevelReached& two = result.reached[2];
    EXPECT_EQ(two.day, 2);
    EXPECT_EQ(two.taps, 9);
    EXPECT_EQ(two.waitSeconds, 265);
    EXPECT_EQ(two.chips, 1);
    EXPECT_EQ(two.memoriesComplete, 1);
}

TEST(StorySimulation, ALevelThatNeverFillsIsReportedStuck) {
    SimulationOptions options;
    options.maxDays = 2;
    // Level 0 loses its gauge every day; 7 minutes of 4-s taps do not fill
    // a gauge of a million.
    GrowthTables tables = Tables();
    tables.memoryFullValue = {1000000};
    std::vector<SimulatedStory> stories = {{"level_0", Story(kLevel0)}};
    SimulationResult result = SimulateGrowth(stories, tables, {}, options);
    EXPECT_EQ(result.stuckAtLevel, 0);
    ASSERT_EQ(result.reached.size(), 1u);
    std::ostringstream out;
    PrintSimulation(out, result, options);
    EXPECT_NE(out.str().find("level 1 not reached in 2 days"), std::string::npos) << out.str();
    EXPECT_NE(out.str().find("level 0 (level_0, 1 ordinary): up0"), std::string::npos) << out.str();
}

TEST(StorySimulation, TheSameSeedGivesTheSameTable) {
    // Answers drawn at random: one pays 600 at once, the other nothing.
    const char* branching = R"([
      [{"id": "q", "sceneType": 2, "category": 0, "rootNodes": "q0"}],
      [{"sectionId": "q", "type": 1, "id": "q0", "word": "which?", "children": "x,y", "score": 0},
       {"sectionId": "q", "type": 2, "id": "x", "word": "x", "children": "rich"},
       {"sectionId": "q", "type": 2, "id": "y", "word": "y", "children": "poor"},
       {"sectionId": "q", "type": 1, "id": "rich", "word": "rich", "score": 600},
       {"sectionId": "q", "type": 1, "id": "poor", "word": "poor", "score": 0}]
    ])";
    GrowthTables tables;
    tables.memoryFullValue = std::vector<int>(40, 600);
    tables.levelFullTimes = {1, 3, 6, 10, 15};
    tables.memoryFragment = {2, 5};
    std::vector<SimulatedStory> stories;
    for (int level = 0; level < 5; ++level) {
        stories.push_back({"level_" + std::to_string(level), Story(branching)});
    }
    auto table = [&](uint32_t seed) {
        SimulationOptions options;
        options.seed = seed;
        std::ostringstream out;
        PrintSimulation(out, SimulateGrowth(stories, tables, {{1, 4}}, options), options);
        return out.str();
    };
    EXPECT_EQ(table(7), table(7));
    std::set<std::string> tables7to12;
    for (uint32_t seed = 7; seed < 12; ++seed) {
        tables7to12.insert(table(seed));
    }
    // The draws show in the taps: seeds differ somewhere.
    EXPECT_GT(tables7to12.size(), 1u);
}

TEST(GrowthRules, MemoryCardsAreReadFromTheSeedInIdOrder) {
    const char* sql = R"(-- a comment with INSERT INTO Memory in it
CREATE TABLE Memory (_id INTEGER, _title TEXT, _amountChips INTEGER);
INSERT INTO Memory (_title, _amountChips, _id) VALUES
('it''s (one), 2', 4, 2),
('rain', 1, 1);
INSERT INTO Chip (_pos, _groupId) VALUES (0, 1);
)";
    auto cards = ParseMemoryCards(sql);
    ASSERT_TRUE(cards) << cards.error().message;
    ASSERT_EQ(cards->size(), 2u);
    EXPECT_EQ(cards.value()[0].id, 1);
    EXPECT_EQ(cards.value()[0].chips, 1);
    EXPECT_EQ(cards.value()[1].id, 2);
    EXPECT_EQ(cards.value()[1].chips, 4);

    for (const char* broken : {"INSERT INTO Memory (_id, _amountChips) VALUES (1, 'x');",
                               "INSERT INTO Memory (_id) VALUES (1);",
                               "INSERT INTO Memory (_id, _amountChips) VALUES (1, 2",
                               "INSERT INTO Memory (_id, _amountChips) VALUES ('1, 2);"}) {
        EXPECT_FALSE(ParseMemoryCards(broken)) << broken;
    }
}

TEST(GrowthRules, TheShippedTablesAndCardsRead) {
    auto tables = ReadGrowthTables(std::string(ORU_ASSETS_DIR) + "/Text");
    ASSERT_TRUE(tables) << tables.error().message;
    EXPECT_EQ(tables->MemoryThreshold(1), 600);
    EXPECT_EQ(tables->LevelMaxFullTimes(0), 1);
    std::ifstream in(std::string(ORU_ASSETS_DIR) + "/db/MyDatabase.sql");
    std::ostringstream sql;
    sql << in.rdbuf();
    auto cards = ParseMemoryCards(sql.str());
    ASSERT_TRUE(cards) << cards.error().message;
    EXPECT_EQ(cards->size(), 7u);
}

}  // namespace
}  // namespace oru
