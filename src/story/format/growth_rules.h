#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/error.h"

namespace oru {

// The growth rules as the story tool sees them, read from the very tables
// the app ships (the three "Text/*_config" tables and the memory cards of
// the packaged database seed), so a balance figure cannot drift from what a
// user meets. The few numbers the app server decides are repeated here; a
// test keeps them in step with the reference services.
struct GrowthTables {
    std::vector<int> memoryFullValue;  // entry k: threshold of the (k+1)-th fill
    std::vector<int> levelFullTimes;   // entry L: fill count at which level L rises
    std::vector<int> memoryFragment;   // fill counts that reward a memory chip

    // Threshold of fill number `fill` (from 1); 0 past the end of the table.
    int MemoryThreshold(int fill) const;
    // The fill count that raises `level`; 0 past the end of the table.
    int LevelMaxFullTimes(int level) const;
    bool RewardsChip(int fillCount) const;
};

// One memory card: its id and how many chips make it up.
struct MemoryCard {
    int64_t id = 0;
    int chips = 0;
};

// Coins paid per claimed fill, and the cooling time every claimed fill but
// the first starts.
inline constexpr int64_t kCoinsPerFill = 10;
inline constexpr int kFreezeSeconds = 600;

// One integer per line feed, each piece trimmed; a piece that is no decimal
// 32-bit integer counts 0, and a text ending in a line feed ends in a 0.
std::vector<int> ParseGrowthTable(std::string_view text);

// Reads "<dir>/memory_config.txt", "level_config.txt" and
// "memory_fragment_config.txt" (the ".txt" may be left out on disk).
engine::ErrorOr<GrowthTables> ReadGrowthTables(const std::string& dir);

// The memory cards of the rows that an SQL seed inserts into "Memory",
// sorted by id, the order the chips are handed out in.
engine::ErrorOr<std::vector<MemoryCard>> ParseMemoryCards(std::string_view sql);

// A memory's text as the seed inserts it, the one its narration speaks.
struct MemoryText {
    int64_t id = 0;
    std::string text;  // empty for NULL
};

// The texts of the rows an SQL seed inserts into "Memory", sorted by id.
// An error for an insert without _id or _textContent, or a text that is
// neither quoted nor NULL.
engine::ErrorOr<std::vector<MemoryText>> ParseMemoryTexts(std::string_view sql);

}  // namespace oru
