#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/object.h"
#include "engine/ui.h"
#include "memory/album/tangram.h"
#include "memory/memory_model.h"

namespace oru {

// One card of the album list, on the template "Prefabs/Memory/MemoryItem":
// the puzzle goes into "TangramContainer", the title into "Title"; "ChipFlag"
// with "ChipCount" tell how many pieces are collected, "CompletedFlagImage"
// marks a complete card. The whole card is a button.
class MemoryItemScript : public engine::Component {
  public:
    static constexpr const char* PREFAB_PATH = "Prefabs/Memory/MemoryItem";
    using OnClickItemListener =
        std::function<void(const Memory& memory, const std::vector<Chip>& chips)>;

    std::string_view Kind() const override { return "MemoryItemScript"; }

    // Shows the card; a position collected twice counts once.
    void SetMemoryChip(const MemoryChip& memoryChip);
    void SetOnClickItemListener(OnClickItemListener listener);
    // What a tap on the card does.
    void OnClickCard();

    Tangram* UiTangram() const { return _mUiTangram.get(); }
    // The card's memory and its chips, one per position.
    const MemoryChip& ShownMemoryChip() const { return _memoryChip; }

    // The first chip of every position, in the order they came.
    static std::vector<Chip> DistinctChips(const std::vector<Chip>& chips);
    // "collected/needed".
    static std::string ChipCountText(size_t collected, int needed);

  private:
    engine::GameObject* Child(const char* name) const;

    MemoryChip _memoryChip;
    engine::Ref<Tangram> _mUiTangram;
    OnClickItemListener _mOnClickItemListener;
    bool _listening = false;
};

}  // namespace oru
