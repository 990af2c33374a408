/*
 * Builds the album list and handles what can be tapped on it. OnCreate resolves the configured
 * paths, makes one card for each memory the model returns, and routes the cards' taps to
 * OnClickMemoryItem. That method opens the detail page for a complete card and shows a toast for
 * the rest. Showing, card taps and leaving are each reported through MemoriesListReport, which
 * prefers a reporter set from outside to the analytics table.
 */
#include "memory/album/memory_list.h"

#include "app/core/resources_mgr.h"
#include "app/core/toast.h"
#include "app/scene_router.h"
#include "engine/engine.h"
#include "platform/klog.h"
#include "storage/prefs.h"

namespace oru {

namespace {
constexpr KLog::Tag kTag{"MemoryListPanelScript"};

MemoriesListReport::Reporter& ListReporter() {
    static MemoriesListReport::Reporter reporter;
    return reporter;
}
}  // namespace

void MemoriesListReport::Report(int action, int64_t memoriesId, int64_t memoriesNum) {
    if (ListReporter()) {
        ListReporter()(
            Table,
            {{"action", action}, {"memories_id", memoriesId}, {"memories_num", memoriesNum}});
        return;
    }
    Rows::ReportAll(static_cast<uint8_t>(action), memoriesId, static_cast<int32_t>(memoriesNum));
}

void MemoriesListReport::SetReporter(Reporter reporter) {
    ListReporter() = std::move(reporter);
}

// ---- MemoryListPanelScript ----

void MemoryListPanelScript::Configure(const nlohmann::json& properties) {
    // A key that is absent leaves the path as it was, so templates need to name only what differs.
    _rootPanelPath = properties.value("rootPanel", _rootPanelPath);
    _backButtonPath = properties.value("backButton", _backButtonPath);
    _memoryPanelPath = properties.value("memoryPanel", _memoryPanelPath);
}

void MemoryListPanelScript::OnCreate() {
    engine::GameObject& root = gameObject();
    auto find = [&root](const std::string& path) -> engine::GameObject* {
        // An empty path means that the part is not there, and it is not searched for.
        return path.empty() ? nullptr : root.Find(path);
    };
    _rootPanel = find(_rootPanelPath);
    _backButton = find(_backButtonPath);
    _memoryPanel = find(_memoryPanelPath);

    engine::Ref<MemoryListPanelScript> self(this);
    // Wired before the panel check, so the page can be left even when no cards can be shown.
    engine::OnTap(_backButton.get(), [self] {
        if (self) {
            self->OnClickBack();
        }
    });

    if (!_memoryPanel) {
        KLog::Error(kTag, "MemoryPanel没有赋值");
        return;
    }
    for (const auto& [id, memoryChip] : _mModel.GetMemoryWithChipInfos()) {
        engine::GameObject* made = ResourcesMgr::GetInstance().LoadAsset(
            MemoryItemScript::PREFAB_PATH, true, _memoryPanel.get());
        auto* item = made ? made->GetComponent<MemoryItemScript>() : nullptr;
        if (!item) {
            KLog::Error(kTag, "no card for memory {0}", id);
            if (made) {
                // An object made without the card component would otherwise stay in the panel as
                // an empty entry.
                engine::GameObject::Destroy(made);
            }
            continue;
        }
        // A name of its own, so each card can be told apart and reached.
        made->SetName("MemoryItem" + std::to_string(id));
        item->SetMemoryChip(memoryChip);
        item->SetOnClickItemListener([self](const Memory& memory, const std::vector<Chip>& chips) {
            if (self) {
                self->OnClickMemoryItem(memory, chips);
            }
        });
    }

    // Here the flag is only read; opening the tips does not set it in this method.
    if (!Prefs::GetBool(PrefsKeys::HAD_SHOW_TIPS_IN_MEMORY_LIST, false)) {
        engine::StartStep(this, ShowTipsAtEndOfFrame());
    }
    // The value -1 stands in for the id and the count in rows that concern no particular card.
    MemoriesListReport::Report(MemoriesListReport::action_show, -1, -1);
}

engine::Task MemoryListPanelScript::ShowTipsAtEndOfFrame() {
    // Lets the list finish its own creation before another page is opened on top.
    co_await engine::EndOfFrame();
    PageManager::GetInstance().OpenPage(TIPS_PAGE_NAME);
}

std::vector<MemoryItemScript*> MemoryListPanelScript::Items() const {
    std::vector<MemoryItemScript*> items;
    if (!_memoryPanel) {
        return items;
    }
    for (size_t i = 0; i < _memoryPanel->ChildCount(); ++i) {
        engine::GameObject* child = _memoryPanel->Child(i);
        // Destroyed cards remain children until the end of the frame, so they have to be skipped
        // here.
        if (child->IsDestroyed()) {
            continue;
        }
        if (auto* item = child->GetComponent<MemoryItemScript>()) {
            items.push_back(item);
        }
    }
    return items;
}

void MemoryListPanelScript::OnClickMemoryItem(const Memory& memory,
                                              const std::vector<Chip>& chips) {
    // The card passes one chip per position, so duplicates cannot make an incomplete memory look
    // complete.
    const auto collected = static_cast<int64_t>(chips.size());
    // Reported before the check, so taps on incomplete cards are counted too, with the number
    // collected.
    MemoriesListReport::Report(MemoriesListReport::action_click, memory._id, collected);
    if (collected < memory._amountChips) {
        KLog::Info(kTag, "MemoryListPanelScript#OnClickMemoryItem: 卡片未收集完成");
        Toast::Show(NOT_COMPLETE_TOAST, false);
        return;
    }
    // The memory travels as JSON under the key "memory", which the detail page reads back with
    // MemoryFromParam.
    PageManager::GetInstance().OpenPage(DETAIL_PAGE_NAME, PageParams{{"memory", memory}});
}

void MemoryListPanelScript::OnClickBack() {
    // A second tap while the transition gets going would start another.
    if (_leaving) {
        return;
    }
    // Set before the transition is requested and not reset here, so one list page leaves at most
    // once and reports it once.
    _leaving = true;
    TransitionManager::GetInstance().LoadMainScene(Camera(), nullptr);
    MemoriesListReport::Report(MemoriesListReport::action_back, -1, -1);
}

}  // namespace oru
