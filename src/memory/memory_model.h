#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "storage/memory_bean.h"

namespace oru {

// A memory card with the chips of it collected so far.
struct MemoryChip {
    oru::Memory Memory;
    std::vector<Chip> Chips;

    void AddChip(const Chip& chip) { Chips.push_back(chip); }
};

// Memory cards and their chips, read from the app database at every call.
// Chips are handed out in a fixed order: every piece of the card with the
// lowest id first, piece 0 first, then the next card.
class MemoryModel {
  public:
    // Every card in table order; none when the table cannot be reached.
    static std::optional<std::vector<Memory>> GetAllMemories();
    static std::vector<Chip> GetAllChips();
    // Every card by id, with its chips; chips of unknown cards or outside
    // 0 .. _amountChips - 1 are left out, duplicates are kept.
    static std::map<int64_t, MemoryChip> GetMemoryWithChipInfos();
    // Stores the chip unless it is stored already; false for an unknown card
    // or a position outside it.
    static bool CollectChip(int64_t memoryId, int pos);
    // Stores the next chip in the fixed order. True only when the chip was
    // written: false when every card is complete, there are none, or the
    // database refused the write (a full disk), so a caller never shows a
    // chip that is not there.
    static bool CollectAChip();

    // Told of every chip written, whoever collected it (the upgrade dialog,
    // the memory guide), so the screens that point at the album can react.
    // Main thread only; a listener may remove itself while it is told.
    using ChipStoredListener = std::function<void(int64_t memoryId, int pos)>;
    static int AddChipStoredListener(ChipStoredListener listener);
    static void RemoveChipStoredListener(int id);
    static size_t ChipStoredListenerCount();
    static void ClearChipStoredListenersForTests();
};

}  // namespace oru
