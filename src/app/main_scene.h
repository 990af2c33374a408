#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/core/main_page_report.h"
#include "engine/coroutine.h"
#include "engine/object.h"
#include "engine/ui.h"

namespace oru {

class BasePageScript;

// The home screen's root: it sets the widgets up, keeps the clock and the
// days met current, mirrors the memory gauge and reacts to the growth
// events. The conversation is attached by adding the story bridge.
class MainScene : public engine::Component {
  public:
    std::string_view Kind() const override { return "MainScene"; }

    // The widgets, by path from the scene's roots.
    static constexpr const char* TitleContainer = "MainForegroundCanvas/TitleContainer";
    static constexpr const char* MeetDayContainer =
        "MainForegroundCanvas/TitleContainer/MeetDayContainer";
    static constexpr const char* TimeText = "MainForegroundCanvas/TitleContainer/Time";
    static constexpr const char* Background = "MainCanvas/Background";
    static constexpr const char* MouthAudio = "Models/MothAudioTarget";

    void Awake() override;
    void Start() override;
    // The templates the main scene opens after its first frame (the chat's
    // views, the gift's dialog, toasts), whose pictures are decoded ahead.
    static std::vector<std::string> LaterTemplates();
    // Which pictures of the scene's own template its load decodes ahead.
    static engine::Resources::PictureFilter PicturesToPreload();
    void OnDestroy() override;

    void OnMemoryChanged(int value);
    void OnMemoryFull(int memoryLevel, int memoryValue);
    void OnFrozenFinished();
    void OnClickClothesButton();
    void OnClickChatButton() {}
    void OnClickMemoryButton();
    void UpdateMeetDays();
    void UpdateTime();
    // The gift's animation has ended: the taps are let through again.
    void OnGiftAnimationEnd();

    BasePageScript* ShieldLayerPage() const;

  private:
    void SetUpWidgets();
    void ColourTitle();
    engine::Task AfterFirstFrame();
    engine::Task ClockLoop();
    engine::GameObject* Find(const char* path) const;

    engine::Ref<engine::Text> _meetText;
    engine::Ref<engine::Text> _meetDays;
    engine::Ref<engine::Text> _dayText;
    engine::Ref<engine::Image> _meetDayContainer;
    engine::Ref<engine::Text> _time;
    engine::Ref<engine::Component> _shieldLayer;
    bool _subscribed = false;
};

void RegisterMainSceneComponents();

}  // namespace oru
