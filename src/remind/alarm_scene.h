#pragma once

#include <array>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "analytics/tables.h"
#include "app/core/page.h"
#include "engine/coroutine.h"
#include "engine/object.h"
#include "engine/ui.h"
#include "story/story_events.h"

namespace oru {

// The alarm screen's analytics rows: "vela_cn_clock" and its part of
// "vela_guide_flow". They go out through the tables' classes; a test hook,
// when set, takes them instead.
struct AlarmReport {
    using Rows = business::report::vela_cn_clock;
    using GuideRows = vela_guide_flow;
    static constexpr const char* Table = Rows::TABLE_NAME;
    static constexpr int ACTION_SHOW = Rows::ACTION_SHOW;
    static constexpr int ACTION_BACK = Rows::ACTION_BACK;
    static constexpr int ACTION_CLICK_SAVE = Rows::ACTION_CLICK_SAVE;
    // Time and repeat of a row that is not about a saved alarm.
    static constexpr int NOT_APPLICABLE = Rows::NOT_APPLICABLE;

    static constexpr const char* GuideTable = GuideRows::TABLE_NAME;
    static constexpr int GuideTypeAlarm = GuideRows::GuideTypeAlarm;
    static constexpr int ValueShow = GuideRows::ValueShow;
    static constexpr int ValueSuccessful = GuideRows::ValueSuccessful;
    static constexpr int ValueFailed = GuideRows::ValueFailed;

    static void Report(int action, int clockTime, int64_t clockRepeat);
    static void ReportGuide(int value);
    using Reporter = std::function<void(const std::string& table, const nlohmann::json& row)>;
    static void SetReporter(Reporter reporter);
};

// One day button: its own image is the background, the child "Name" its
// label. A tap toggles it once the controller has started it.
class WeekDayItem : public engine::Component {
  public:
    static constexpr const char* BG_PREFIX = "Drawable/Alarm/";
    static constexpr const char* BG_SELECTED = "bg_selected";
    static constexpr const char* BG_NORMAL = "bg_normal";

    std::string_view Kind() const override { return "WeekDayItem"; }

    void Init(const std::string& weekDay, bool selected);
    void OnClick();

    bool IsSelect() const { return _isSelect; }
    const std::string& WeekDay() const { return _weekDay; }
    int WeekDayValue() const { return _weekDayValue; }

  private:
    void ShowState();

    bool _isSelect = false;
    bool _wired = false;
    std::string _weekDay;
    int _weekDayValue = 0;
    engine::Ref<engine::Image> _bgImage;
    engine::Ref<engine::Text> _nameText;
};

// The seven day buttons, Monday first: the WeekDayItem children of its
// object in their order.
class WeekDayController : public engine::Component {
  public:
    static constexpr std::array<const char*, 7> WEEKDAY_NAME = {"周一", "周二", "周三", "周四",
                                                                "周五", "周六", "周日"};
    static constexpr const char* WRONG_COUNT = "周期按钮必须为7个";

    std::string_view Kind() const override { return "WeekDayController"; }

    // The stored repeat ("1,7"); set before StartInit.
    void SetRepeat(std::string repeat) { _repeat = std::move(repeat); }
    // Names the buttons and selects those of the repeat. A layout with
    // another number of buttons is a configuration error: logged, and the
    // controller stays unstarted.
    bool StartInit();
    bool IsStarted() const { return _started; }

    // The selected days' values in button order, joined by ",".
    std::string GetWeekDayString() const;
    const std::vector<engine::Ref<WeekDayItem>>& Items() const { return _items; }

  private:
    std::vector<engine::Ref<WeekDayItem>> _items;
    std::string _repeat;
    bool _started = false;
};

// The alarm time and its four buttons, found below its object by name:
// "HourIncreaseImage", "HourDecreaseImage", "MinuteIncreaseImage",
// "MinuteDecreaseImage", "HourText", "MinuteText", "SeparatorText".
class AlarmTimeController : public engine::Component {
  public:
    std::string_view Kind() const override { return "AlarmTimeController"; }

    // The time to show; set before StartInit.
    void SetTime(int hour, int minute) {
        _hour = hour;
        _minute = minute;
    }
    void StartInit();

    // What the texts show now (0 for a text that is not a number).
    int Hour() const;
    int Minute() const;
    void OnClickHourIncrease();
    void OnClickHourDecrease();
    void OnClickMinuteIncrease();
    void OnClickMinuteDecrease();
    // Texts and buttons in white at this opacity.
    void SetAlpha(float alpha);

    engine::Text* HourText() const { return _hourText.get(); }
    engine::Text* MinuteText() const { return _minuteText.get(); }

  private:
    static int ReadNumber(const engine::Text* text);
    static void Show(engine::Text* text, int value);
    void Step(engine::Text* text, int delta, int max);

    engine::Ref<engine::GameObject> _hourIncrease;
    engine::Ref<engine::GameObject> _hourDecrease;
    engine::Ref<engine::GameObject> _minuteIncrease;
    engine::Ref<engine::GameObject> _minuteDecrease;
    engine::Ref<engine::Text> _hourText;
    engine::Ref<engine::Text> _minuteText;
    engine::Ref<engine::Text> _separatorText;
    int _hour = 0;
    int _minute = 0;
    bool _wired = false;
};

// The page of "AlarmScene", placed in the scene and set up when the scene
// starts: the switch, the time, the days and saving into the alarm clock.
// Opened with the scene parameter "guide" = 1 by the alarm guide, whose
// result it sends on the way back to the main scene.
// Layout paths: "BackButton", "SaveButton", "Panel/SwitchImage",
// "Panel/TimeBackground", "Panel/TimeContainer" (holding the time
// controller), "Panel/RepeatContainer" (holding the day controller).
class AlarmController : public BasePageScript {
  public:
    static constexpr const char* SWITCH_PREFIX = "Drawable/Common/";
    static constexpr const char* SWITCH_ON = "toggle_on";
    static constexpr const char* SWITCH_OFF = "toggle_off";
    static constexpr const char* BG_PREFIX = "Drawable/Alarm/";
    static constexpr const char* BG_ON = "bg_on";
    static constexpr const char* BG_OFF = "bg_off";
    static constexpr float ALPHA_OFF = 0.5f;
    static constexpr const char* NUMBER_SELECT_SOUND = "Audio/SoundEffect/number_select";
    static constexpr std::array<const char*, 4> NUMBER_BUTTONS = {
        "HourIncreaseImage", "MinuteIncreaseImage", "HourDecreaseImage", "MinuteDecreaseImage"};
    static constexpr const char* SAVE_SUCCESS = "保存成功";
    static constexpr const char* SAVE_FAILED = "保存失败";
    static constexpr const char* PERMISSION_FIXED_TOAST = "权限修复成功!";
    static constexpr double LEAVE_SECONDS = 3;
    // The story event of the alarm guide and its states.
    static constexpr const char* GUIDE_ACTION = StoryEventConstants::Action::ActionAlarmGuide;
    using GuideState = StoryEventConstants::EventState::AlarmGuide;

    std::string_view Kind() const override { return "AlarmController"; }
    void Start() override;
    void OnCreate() override;
    void OnDestroy() override;

    void OnClickBack();
    void OnClickSwitch();
    void OnClickSave();

    // The audio controller's click filter of this screen.
    static std::pair<bool, std::string> FilterClickSound(
        const std::vector<engine::GameObject*>& objects);

    bool IsOn() const { return _isOn; }
    bool IsGuide() const { return _isGuide; }
    bool IsSaving() const { return _isSaving; }
    AlarmTimeController* TimeController() const { return _timeController.get(); }
    WeekDayController* WeekDays() const { return _weekDayController.get(); }
    engine::Image* SwitchImage() const { return _switchImage.get(); }
    engine::Image* TimeBackground() const { return _timeBackground.get(); }

  private:
    void ShowSwitchState();
    void CheckPermission();
    void OnPermissionResult(int code);
    void LeaveForMainScene(int state);
    engine::Task LeaveAfterSaving();

    engine::Ref<engine::GameObject> _backButton;
    engine::Ref<engine::Image> _switchImage;
    engine::Ref<engine::Image> _timeBackground;
    engine::Ref<engine::GameObject> _saveButton;
    engine::Ref<AlarmTimeController> _timeController;
    engine::Ref<WeekDayController> _weekDayController;
    bool _created = false;
    bool _isOn = false;
    bool _isGuide = false;
    bool _isSaving = false;
    bool _leaving = false;
};

// Makes the alarm screen's component kinds known to view templates.
void RegisterAlarmComponents();

}  // namespace oru
