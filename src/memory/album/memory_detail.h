#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "analytics/tables.h"
#include "app/core/page.h"
#include "engine/audio.h"
#include "engine/object.h"
#include "engine/ui.h"
#include "storage/memory_bean.h"

namespace oru {

// The detail page's analytics table and its actions.
struct MemoryDetailReport {
    using Rows = memory::report::vela_memories_detail;
    static constexpr const char* Table = Rows::TABLE_NAME;
    static constexpr int action_show = Rows::action_show;
    static constexpr int action_to_pause = Rows::action_to_pause;
    static constexpr int action_to_play = Rows::action_to_play;
    // Defined by the table; the page has no use for them.
    static constexpr int action_to_up = Rows::action_to_up;
    static constexpr int action_to_down = Rows::action_to_down;
    static constexpr int action_back = Rows::action_back;
    static constexpr int IS_FIRST = Rows::IS_FIRST;
    static constexpr int IS_NOT_FIRST = Rows::IS_NOT_FIRST;
};

// One row of the detail table: the action, the card's id and whether this
// is the card's first viewing (IS_FIRST), which only the page's showing can
// be (IS_NOT_FIRST otherwise).
struct MemoryDetailRow {
    int action = 0;
    int64_t memoriesId = 0;
    int isFirst = MemoryDetailReport::IS_NOT_FIRST;
    bool operator==(const MemoryDetailRow&) const = default;
};

// The detail page's analytics rows go out through the table's class; a
// test hook, when set, takes them instead.
void ReportMemoryDetail(const MemoryDetailRow& row);
void SetMemoryDetailReporter(std::function<void(const MemoryDetailRow&)> reporter);

// A card as it travels in page and scene parameters (its record form); none
// for anything that is not one.
std::optional<Memory> MemoryFromParam(const nlohmann::json& value);

// Whether the card's id is among the ";"-separated entries of a browsed list.
bool IsMemoryBrowsed(const std::string& browsedList, int64_t memoryId);

// A completed card: its title, cover and text, and its narration with play
// and pause and a bar that follows the clip. The narration starts by itself
// the first time a card is opened. The secondary screens' music is silent
// while the page is open.
//
// Opened with "memory" (the card's record) and, straight from a story line,
// "needShowDetailDirectly" = true: back then leads to the main scene, not to
// the list under the page.
class MemoryDetailPanelScript : public BasePageScript {
  public:
    static constexpr const char* UiName = "MemoryDetail";
    static constexpr const char* PlayIconPath =
        "Drawable/Memory/Oru_memory_detail_button_pause_play";
    static constexpr const char* PauseIconPath =
        "Drawable/Memory/Oru_memory_detail_button_pause_ico";
    static constexpr const char* PlayLabel = "播放";
    static constexpr const char* PauseLabel = "暂停";

    std::string_view Kind() const override { return "MemoryDetailPanelScript"; }

    void OnCreate() override;
    void OnPageDestroy() override;
    void Update() override;

    void OnClickPlayButton();
    void PlayAudio();
    void PauseAudio();
    void OnClickBack();

    bool IsFirst() const { return _isFirst; }
    bool NeedShowDetailDirectly() const { return _needShowDetailDirectly; }
    const std::optional<Memory>& CurrentMemory() const { return _mMemory; }
    engine::AudioSource* Player() const { return _mAudioSource.get(); }
    // The narration bar's fill, 0..1.
    float Progress() const;

    // Children of the page's root, by path.
    static constexpr const char* BackPath = "Root/BackImage";
    static constexpr const char* TitlePath = "Root/TitleText";
    static constexpr const char* CoverPath = "Root/MemoryImage";
    static constexpr const char* ProgressPath = "Root/ProgressBar/Fill";
    static constexpr const char* ContentPanelPath = "Root/ContentTextPanel";
    static constexpr const char* ButtonPath = "Root/ButtonPanel";

  private:
    void ShowPlaying(bool playing);
    void SetProgress(float value);
    void LoadCover(const std::string& address);

    engine::Ref<engine::GameObject> backImage;
    engine::Ref<engine::Text> titleText;
    engine::Ref<engine::RawImage> memoryImage;
    engine::Ref<engine::Image> progressBar;
    engine::Ref<engine::GameObject> contentTextPanel;
    engine::Ref<engine::GameObject> buttonPanel;
    engine::Ref<engine::Image> _buttonIcon;
    engine::Ref<engine::Text> _buttonLabel;
    engine::Ref<engine::AudioSource> _mAudioSource;
    std::optional<Memory> _mMemory;
    std::string _playIcon;
    std::string _pauseIcon;
    bool _isFirst = false;
    bool _needShowDetailDirectly = false;
    // The clip was started and has not been seen to end yet.
    bool _narrating = false;
};

// Makes the detail page's and the memory button's component kinds known to
// view templates.
void RegisterMemoryDetailComponents();

}  // namespace oru
