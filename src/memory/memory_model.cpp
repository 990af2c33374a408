/*
 * Reads memory cards and chips from the database, joins them, and hands out new chips.
 * CollectAChip finds the first gap and leaves the writing to CollectChip, which checks the
 * request, inserts the row and then tells the listeners. Cards and chips are not cached here; the
 * one piece of shared state is the process-wide listener list.
 */
#include "memory/memory_model.h"

#include <algorithm>
#include <set>
#include <utility>
#include <vector>

#include "platform/klog.h"
#include "storage/core_db.h"

namespace oru {

namespace {
constexpr KLog::Tag kTag{"MemoryModel"};

struct ChipStoredListeners {
    std::vector<std::pair<int, MemoryModel::ChipStoredListener>> entries;
    // Ids start at 1, which leaves 0 free as AddChipStoredListener's answer for an empty listener.
    int nextId = 1;
};

ChipStoredListeners& Listeners() {
    static ChipStoredListeners listeners;
    return listeners;
}

void TellChipStored(int64_t memoryId, int pos) {
    // A copy: a listener may add or remove listeners while it is told.
    const auto entries = Listeners().entries;
    for (const auto& [id, listener] : entries) {
        // The live list is looked at again before each call, so a listener removed by an earlier
        // one is not called. One added meanwhile is not in the copy and first hears of the next
        // chip.
        const auto& live = Listeners().entries;
        const bool stillThere = std::any_of(
            live.begin(), live.end(), [id = id](const auto& entry) { return entry.first == id; });
        if (stillThere && listener) {
            listener(memoryId, pos);
        }
    }
}
}  // namespace

std::optional<std::vector<Memory>> MemoryModel::GetAllMemories() {
    auto* dao = CoreDB::get().GetDao<MemoryDao>();
    if (!dao) {
        // No value means the table could not be reached, which a caller can tell apart from an
        // empty table.
        return std::nullopt;
    }
    return dao->GetAllData();
}

std::vector<Chip> MemoryModel::GetAllChips() {
    auto* dao = CoreDB::get().GetDao<ChipDao>();
    return dao ? dao->GetAllData() : std::vector<Chip>{};
}

std::map<int64_t, MemoryChip> MemoryModel::GetMemoryWithChipInfos() {
    std::map<int64_t, MemoryChip> cards;
    for (const Memory& memory : GetAllMemories().value_or(std::vector<Memory>{})) {
        cards[memory._id].Memory = memory;
    }
    for (const Chip& chip : GetAllChips()) {
        auto it = cards.find(chip._groupId);
        // The cards have to be in the map before this loop, as chips are matched against them. For
        // a card of 4 chips, positions 0 to 3 are kept and 4 is dropped.
        if (it != cards.end() && chip._pos >= 0 && chip._pos < it->second.Memory._amountChips) {
            it->second.AddChip(chip);
        }
    }
    return cards;
}

bool MemoryModel::CollectChip(int64_t memoryId, int pos) {
    auto* memories = CoreDB::get().GetDao<MemoryDao>();
    auto* chips = CoreDB::get().GetDao<ChipDao>();
    if (!memories || !chips) {
        return false;
    }
    auto memory = memories->GetItem(SuperDatabase::ID, memoryId);
    // A negative position would be stored as a piece no card has.
    if (!memory || memory->_amountChips < 1 || pos < 0 || pos >= memory->_amountChips) {
        KLog::Error(kTag, "memory id or pos is illegal!!!");
        return false;
    }
    const std::vector<DB::ConditionPair> same = {
        DB::ConditionPair("_pos", std::to_string(pos), DB::Condition::EQUAL_TO),
        DB::ConditionPair("_groupId", std::to_string(memoryId), DB::Condition::EQUAL_TO)};
    // A card and position pair is stored once; asking for it again returns false and tells no
    // listener.
    if (chips->Exist(same)) {
        return false;
    }
    Chip chip;
    chip._groupId = memoryId;
    chip._pos = pos;
    if (chips->Insert(chip) <= 0) {
        return false;
    }
    // Listeners are told after the insert has succeeded, so one that reads the database finds the
    // new chip.
    TellChipStored(memoryId, pos);
    return true;
}

bool MemoryModel::CollectAChip() {
    std::vector<Memory> memories = GetAllMemories().value_or(std::vector<Memory>{});
    if (memories.empty()) {
        KLog::Error(kTag, "MemoryModel#CollectAChip: 没有回忆剧情");
        return false;
    }
    // The table's own order need not follow the ids, and the fixed order of handing out chips
    // depends on them.
    std::stable_sort(memories.begin(), memories.end(),
                     [](const Memory& a, const Memory& b) { return a._id < b._id; });
    // Sets make duplicate rows count once.
    std::map<int64_t, std::set<int>> collected;
    for (const Chip& chip : GetAllChips()) {
        if (chip._groupId >= 0 && chip._pos >= 0) {
            collected[chip._groupId].insert(chip._pos);
        }
    }
    for (const Memory& memory : memories) {
        const auto& have = collected[memory._id];
        for (int pos = 0; pos < memory._amountChips; ++pos) {
            if (!have.count(pos)) {
                // With positions 0, 1 and 3 of a 4-chip card collected, this stores 2. The result
                // is returned as it is: when the write fails, no later gap is tried, so the order
                // holds.
                return CollectChip(memory._id, pos);
            }
        }
    }
    return false;
}

int MemoryModel::AddChipStoredListener(ChipStoredListener listener) {
    if (!listener) {
        return 0;
    }
    auto& listeners = Listeners();
    // Ids are not reused after a removal, so removing an old id again cannot hit a newer listener.
    const int id = listeners.nextId++;
    listeners.entries.emplace_back(id, std::move(listener));
    return id;
}

void MemoryModel::RemoveChipStoredListener(int id) {
    auto& entries = Listeners().entries;
    std::erase_if(entries, [id](const auto& entry) { return entry.first == id; });
}

size_t MemoryModel::ChipStoredListenerCount() {
    return Listeners().entries.size();
}

void MemoryModel::ClearChipStoredListenersForTests() {
    Listeners().entries.clear();
}

}  // namespace oru
