#pragma once

#include <any>
#include <string>

#include "analytics/tables.h"
#include "engine/coroutine.h"
#include "engine/object.h"
#include "story/story_events.h"
#include "story/story_model.h"

namespace oru {

// The main scene's bridge to the story master, and the guide steps that
// happen on the main screen itself: the memory card, the high five, the
// personal information and the caller-show preview.
class MainSceneStoryController : public engine::Component, public IStoryEventObserver {
  public:
    static constexpr const char* ForegroundCanvas = "MainForegroundCanvas";
    static constexpr const char* ChatButton = "ChatButton";
    static constexpr const char* MemoryButton = "MemoryButton";
    static constexpr const char* ClothesEntrance = "ClothesEntrance";
    static constexpr const char* ModelOru = "Models/Human/oru";
    static constexpr const char* RobotModelRoot = "Models/Human/PimRoot/PimAnimRoot";
    static constexpr const char* MothAudioSourceTarget = "Models/MothAudioTarget";
    static constexpr const char* HighFiveGuidePrefab = "Prefabs/MainScene/HighFiveGuide";
    static constexpr const char* CallerShowPreviewPrefab =
        "Prefabs/CallerShow/CallerShowVideoPreview";
    static constexpr const char* ChatItemClickSound = "Audio/SoundEffect/click_chat_item";
    // The memory guide tops the experience up to exactly this.
    static constexpr int GuideEndExperience = 600;
    // "vela_guide_flow" guide types and values.
    static constexpr int GuideTypeMemory = vela_guide_flow::GuideTypeMemory;
    static constexpr int GuideTypeChat = vela_guide_flow::GuideTypeChat;
    static constexpr int ValueShow = vela_guide_flow::ValueShow;
    // How the personal-information page ended.
    static constexpr int TypeSaveDefault = 1;
    static constexpr int TypeSaveInfo = 2;

    std::string_view Kind() const override { return "MainSceneStoryController"; }
    void Start() override;
    void OnDestroy() override;

    void OnReceived(const std::string& action, const std::any& args) override;
    void OnReceivedNewParams(const std::string& action, const std::any& args);

    void OnMemoryGuide(const PlotNodePtr& node);

  private:
    void InitStoryMaster();
    void ShowChild(const char* name);
    void OnHighFiveGuide(const PlotNodePtr& node);
    void OnCallerShowGuide(const PlotNodePtr& node);
    void OnFillUserInfoGuide(const PlotNodePtr& node);
    void ChatMessageGuide();
    void FinishGuide();
    engine::Task PauseHumanLater();

    engine::Ref<engine::GameObject> _btnChat;
    engine::Ref<engine::GameObject> _foregroundCanvas;
    engine::Ref<engine::GameObject> _humanModel;
    engine::Ref<engine::GameObject> _guideView;
    bool _subscribed = false;
};

}  // namespace oru
