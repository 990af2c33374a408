#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "story/format/growth_rules.h"
#include "story/format/story_data.h"

namespace oru {

// A user who taps every line and answer `tapSeconds` after it shows, picks
// answers at random, and opens the app at `startHour` every day for
// `minutesPerDay` minutes, cooling time included.
struct SimulationOptions {
    int tapSeconds = 4;
    int minutesPerDay = 60;
    uint32_t seed = 1;
    int startHour = 20;
    int maxDays = 365;
};

// The main story of each level, from level 0 up, with a name for the table.
struct SimulatedStory {
    std::string name;
    std::shared_ptr<const StoryData> story;
};

// The user's figures at the moment a level is reached, counted from the
// first start.
struct LevelReached {
    int level = 0;
    int day = 0;  // from 1
    int64_t taps = 0;
    int fills = 0;
    int64_t playSeconds = 0;
    int64_t waitSeconds = 0;  // cooling time spent in the app
    int64_t coins = 0;
    int chips = 0;
    int memoriesComplete = 0;
};

struct SimulatedLevel {
    int level = 0;
    std::string name;
    size_t ordinarySections = 0;
    // Sections of the level's story never started while she was at it; a
    // level not reached has all its sections here.
    std::vector<std::string> neverReached;
    // How many of those are ordinary: none left means the level ran out of
    // new ordinary sections before the next one began, and repeated itself.
    size_t ordinaryNeverReached = 0;
};

struct SimulationResult {
    std::vector<LevelReached> reached;  // level 0 first, in order
    std::vector<SimulatedLevel> levels;
    // Set when the next level was not reached within maxDays.
    std::optional<int> stuckAtLevel;
};

// Plays `stories` level after level with the growth rules of `tables` and
// the chips of `memories`, until the level after the last story is reached
// or `maxDays` have passed. The same options give the same result.
SimulationResult SimulateGrowth(const std::vector<SimulatedStory>& stories,
                                const GrowthTables& tables, const std::vector<MemoryCard>& memories,
                                const SimulationOptions& options);

// The plain table the story tool prints.
void PrintSimulation(std::ostream& out, const SimulationResult& result,
                     const SimulationOptions& options);

}  // namespace oru
