#pragma once

#include <string_view>

#include "engine/object.h"

namespace oru {

// The root of "MemoryScene", the album. The inner screens' music plays while
// it is open. It opens the list, or, when the scene was asked for one memory
// ("isNeedJumpMemoryDetail" = true with "memory", the card's record), that
// memory's detail page straight away.
class MemoryScene : public engine::Component {
  public:
    static constexpr const char* IS_NEED_JUMP_MEMORY_DETAIL = "isNeedJumpMemoryDetail";
    static constexpr const char* MEMORY = "memory";
    static constexpr const char* NEED_SHOW_DETAIL_DIRECTLY = "needShowDetailDirectly";

    std::string_view Kind() const override { return "MemoryScene"; }
    void Start() override;
    void OnDestroy() override;

  private:
    bool _started = false;
};

// Makes the album list's component kinds known to view templates: the
// scene root, the list, its cards and puzzles, and the tips dialog.
void RegisterMemoryListComponents();

}  // namespace oru
