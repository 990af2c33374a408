#pragma once

#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "analytics/tables.h"
#include "app/core/page.h"
#include "engine/coroutine.h"
#include "engine/object.h"

namespace oru {

// The caller-show page's analytics rows ("vela_cn_call"). They go out
// through the table's class; a test hook, when set, takes them instead.
struct CallShowReport {
    using Rows = business::report::vela_cn_call;
    static constexpr const char* Table = Rows::TABLE_NAME;
    static constexpr int action_show = Rows::ACTION_SHOW;
    static constexpr int action_function_switch = Rows::ACTION_CLICK_FUNC_SWITCH;
    static constexpr int action_music_switch = Rows::ACTION_CLICK_MUSIC_SWITCH;
    static constexpr int action_back = Rows::ACTION_BACK;
    // The call and the music switches share their codes.
    static constexpr int status_on = Rows::OPEN_FUNC;
    static constexpr int status_off = Rows::CLOSE_FUNC;
    static constexpr int status_none = Rows::DEFAULT_VALUE;

    static void Report(int action, int statusCall, int statusMusic);
    using Reporter = std::function<void(const std::string& table, const nlohmann::json& row)>;
    static void SetReporter(Reporter reporter);
};

// The page "UiCallShow": the caller show, its sound and call take-over
// switches over the phone-side component, which alone keeps their states;
// the page reads them again whenever it shows one. Opened with "guide" = 1
// by the caller-show guide, whose result it reports on the way back.
// Template paths: "Panel/BackButton", "Panel/CallerShowRow/Switch",
// "Panel/VoiceRow/Switch", "Panel/TakeOverRow/Switch".
class CallShowScript : public BasePageScript {
  public:
    static constexpr const char* PAGE_NAME = "UiCallShow";
    static constexpr const char* SWITCH_PREFIX = "Drawable/Common/";
    static constexpr const char* SWITCH_ON = "toggle_on";
    static constexpr const char* SWITCH_OFF = "toggle_off";
    static constexpr const char* PERMISSION_FIXED_TOAST = "权限修复成功!";

    std::string_view Kind() const override { return "CallShowScript"; }
    void OnCreate() override;

    void OnClickBack();
    void OnClickCallerShow();
    void OnClickVoice();
    void OnClickTakeOver();

    bool IsGuide() const { return _isGuide; }
    engine::GameObject* CallerShowSwitch() const { return _callerShowSwitch.get(); }
    engine::GameObject* VoiceSwitch() const { return _voiceSwitch.get(); }
    engine::GameObject* TakeOverSwitch() const { return _takeOverSwitch.get(); }

  private:
    static void ShowSwitch(engine::GameObject* object, bool on);
    void ShowTakeOver();
    void CheckPermission();
    void OnPermissionResult(int code);
    void LeaveForMainScene(int state);

    engine::Ref<engine::GameObject> _callerShowSwitch;
    engine::Ref<engine::GameObject> _voiceSwitch;
    engine::Ref<engine::GameObject> _takeOverSwitch;
    bool _isGuide = false;
    bool _leaving = false;
};

// Plays the caller-show video in a loop and slides its container up into
// place when its object starts. Sits on the object with the video player.
// Template property: "container", a path below the object ("" = the object).
class CallerShowVideoPreviewController : public engine::Component {
  public:
    static constexpr float START_Y = -2560;
    static constexpr float SLIDE_DURATION = 1.8f;

    std::string_view Kind() const override { return "CallerShowVideoPreviewController"; }
    void Configure(const nlohmann::json& properties) override;
    void Start() override;

    // The player's clip for a "file://" source: a video inside the packaged
    // assets plays as that resource; anything else stays as given, and a
    // player that cannot read it shows no picture.
    static std::string ClipForSource(const std::string& source);

  private:
    std::string _containerPath;
};

// Makes the caller show's component kinds known to view templates.
void RegisterCallShowComponents();

}  // namespace oru
