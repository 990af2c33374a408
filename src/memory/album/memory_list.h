#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "analytics/tables.h"
#include "app/core/page.h"
#include "engine/coroutine.h"
#include "memory/album/memory_item.h"
#include "memory/memory_model.h"

namespace oru {

// The album list's analytics rows ("vela_memories_list"). They go out
// through the table's class; a test hook, when set, takes them instead.
struct MemoriesListReport {
    using Rows = memory::report::vela_memories_list;
    static constexpr const char* Table = Rows::TABLE_NAME;
    static constexpr int action_show = Rows::action_show;
    static constexpr int action_click = Rows::action_click;
    static constexpr int action_back = Rows::action_back;

    // One row: the action, the memory's id and its collected chips (-1 and
    // -1 when the row is about no memory).
    static void Report(int action, int64_t memoriesId, int64_t memoriesNum);
    using Reporter = std::function<void(const std::string& table, const nlohmann::json& row)>;
    static void SetReporter(Reporter reporter);
};

// The page "MemoryList": every memory card in table order, in a scroll view;
// the tips dialog on a first visit; a complete card opens its detail page.
// Template properties: "backButton", "memoryPanel" (the items' container)
// and "rootPanel", each a path below the page.
class MemoryListPanelScript : public BasePageScript {
  public:
    static constexpr const char* PAGE_NAME = "MemoryList";
    static constexpr const char* DETAIL_PAGE_NAME = "MemoryDetail";
    static constexpr const char* TIPS_PAGE_NAME = "MemoryFirstTipDialog";
    static constexpr const char* NOT_COMPLETE_TOAST = "这段回忆Oru还没想起来呢~";

    std::string_view Kind() const override { return "MemoryListPanelScript"; }
    void Configure(const nlohmann::json& properties) override;
    void OnCreate() override;

    void OnClickMemoryItem(const Memory& memory, const std::vector<Chip>& chips);
    void OnClickBack();

    engine::GameObject* MemoryPanel() const { return _memoryPanel.get(); }
    // The cards, in list order.
    std::vector<MemoryItemScript*> Items() const;

  private:
    engine::Task ShowTipsAtEndOfFrame();

    std::string _rootPanelPath;
    std::string _backButtonPath;
    std::string _memoryPanelPath;
    engine::Ref<engine::GameObject> _rootPanel;
    engine::Ref<engine::GameObject> _backButton;
    engine::Ref<engine::GameObject> _memoryPanel;
    MemoryModel _mModel;
    bool _leaving = false;
};

}  // namespace oru
