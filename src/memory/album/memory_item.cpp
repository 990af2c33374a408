/*
 * Fills one album card from a memory and its chips and passes taps on to a listener. SetMemoryChip
 * does the work: it reduces the chips to one per position, replaces the puzzle, and switches the
 * card between its progress and completed looks. The reduced list is kept, and OnClickCard hands
 * that same list to the listener, so the receiver's count agrees with the one on the card.
 */
#include "memory/album/memory_item.h"

#include <set>

#include "platform/klog.h"

namespace oru {

namespace {
constexpr KLog::Tag kTag{"MemoryItemScript"};

// The first object of that name below `root`, depth first.
engine::GameObject* FindDescendant(const engine::GameObject& root, std::string_view name) {
    for (size_t i = 0; i < root.ChildCount(); ++i) {
        engine::GameObject* child = root.Child(i);
        if (child->Name() == name) {
            return child;
        }
        if (auto* found = FindDescendant(*child, name)) {
            return found;
        }
    }
    return nullptr;
}
}  // namespace

std::vector<Chip> MemoryItemScript::DistinctChips(const std::vector<Chip>& chips) {
    std::vector<Chip> distinct;
    std::set<int32_t> seen;
    for (const Chip& chip : chips) {
        // The insertion succeeds only for a position not seen before: positions 2, 5, 2 keep the
        // first two chips and drop the third.
        if (seen.insert(chip._pos).second) {
            distinct.push_back(chip);
        }
    }
    return distinct;
}

std::string MemoryItemScript::ChipCountText(size_t collected, int needed) {
    return std::to_string(collected) + "/" + std::to_string(needed);
}

engine::GameObject* MemoryItemScript::Child(const char* name) const {
    engine::GameObject* child = FindDescendant(gameObject(), name);
    if (!child) {
        KLog::Warning(kTag, "{0} has no {1}", gameObject().Path(), name);
    }
    return child;
}

void MemoryItemScript::SetMemoryChip(const MemoryChip& memoryChip) {
    _memoryChip.Memory = memoryChip.Memory;
    _memoryChip.Chips = DistinctChips(memoryChip.Chips);
    const Memory& memory = _memoryChip.Memory;
    const size_t collected = _memoryChip.Chips.size();

    // The card can be filled again, so the previous puzzle goes first. The reference is cleared at
    // once because destroyed objects are only deleted at the end of the frame.
    if (_mUiTangram) {
        engine::GameObject::Destroy(_mUiTangram->owner());
        _mUiTangram = nullptr;
    }
    if (engine::GameObject* container = Child("TangramContainer")) {
        _mUiTangram = TangramFactory::CreateTangram(memory._amountChips, container);
        // No puzzle is made for some chip counts; the card then still shows its title and
        // progress.
        if (!_mUiTangram) {
            KLog::Info(kTag, "memory {0} of {1} chips has no puzzle", memory._id,
                       memory._amountChips);
        }
    }

    if (engine::GameObject* title = Child("Title")) {
        if (auto* text = title->GetComponent<engine::Text>()) {
            text->text = memory._title;
        }
    }
    // Compared as signed numbers. With 9 chips needed, 8 positions leave the card incomplete and 9
    // complete it; a memory needing 0 is complete from the start.
    const bool complete = static_cast<int64_t>(collected) >= memory._amountChips;
    engine::GameObject* flag = Child("ChipFlag");
    engine::GameObject* count = Child("ChipCount");
    engine::GameObject* completed = Child("CompletedFlagImage");
    if (flag) {
        flag->SetActive(!complete);
    }
    if (count) {
        count->SetActive(!complete);
        if (auto* text = count->GetComponent<engine::Text>()) {
            text->text = ChipCountText(collected, memory._amountChips);
        }
    }
    if (completed) {
        completed->SetActive(complete);
    }

    if (_mUiTangram) {
        _mUiTangram->SetChip(memory._coverPath, _memoryChip.Chips);
    }

    // Tapping is wired on the first filling only, so refilling a card does not add another
    // handler.
    if (!_listening) {
        _listening = true;
        engine::Ref<MemoryItemScript> self(this);
        engine::OnTap(&gameObject(), [self] {
            if (self) {
                self->OnClickCard();
            }
        });
    }
}

void MemoryItemScript::SetOnClickItemListener(OnClickItemListener listener) {
    _mOnClickItemListener = std::move(listener);
}

void MemoryItemScript::OnClickCard() {
    if (_mOnClickItemListener) {
        _mOnClickItemListener(_memoryChip.Memory, _memoryChip.Chips);
    }
}

}  // namespace oru
