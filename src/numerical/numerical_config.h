#pragma once

#include <string_view>
#include <vector>

namespace oru {

// The growth tables shipped with the app, one integer per line:
//   "Text/memory_config"          entry k: memory threshold of the (k+1)-th fill
//   "Text/level_config"           entry L: fill count at which level L rises to L+1
//   "Text/memory_fragment_config" fill counts after which a memory chip is rewarded
// Read once, on first use; the growth values themselves stay in the
// preferences store.
class NumericalConfig {
  public:
    static NumericalConfig& GetInstance();

    // Threshold of the fill numbered `memoryFullTimes` (from 1); 0 past the table.
    int GetMemoryThreshold(int memoryFullTimes) const;
    // INT_MAX for a negative level, 0 past the table.
    int GetCurrentLevelMaxFullTimes(int level) const;
    // 1 when the stored fill count is one of the chip-rewarding counts, else 0.
    int GetNumOfRewardMemFrag() const;
    // True when the latest fill is the one that raised the stored level.
    bool IsPimLevelUpgrade() const;

    // False when a table could not be read; growth must not be computed then.
    bool IsLoaded() const { return _loaded; }

    // One entry per line-feed-separated piece, trimmed; a piece that is not a
    // decimal 32-bit integer gives 0, so a trailing line feed adds a final 0.
    static std::vector<int> Parse(std::string_view text);

    // Drops the tables so the next GetInstance reads the resources again.
    static void ResetForTests();

  private:
    NumericalConfig();

    std::vector<int> _memoryFullValue;
    std::vector<int> _levelFullTimes;
    std::vector<int> _memoryFragment;
    bool _loaded = false;
};

}  // namespace oru
