/*
 * Runs the alarm setting page: it shows the saved alarm, lets the user change time, week days and
 * switch, and saves the result. AlarmController fills the time and week-day controllers first and
 * initialises them after, then reads the edited values back from them when saving. The digits on
 * screen hold the edited time, while each WeekDayItem holds its own selection. The page ends in
 * the toolbox scene, or in the main scene with a guide result when opened as part of the guide.
 * The flags _isSaving and _leaving keep taps from starting a second exit.
 */
#include "remind/alarm_scene.h"

#include <cctype>
#include <charconv>
#include <optional>
#include <string>

#include "app/core/permission_repair.h"
#include "app/core/scene_router.h"
#include "app/core/toast.h"
#include "app/scene_router.h"
#include "app/transition_scene.h"
#include "engine/engine.h"
#include "engine/templates.h"
#include "models/audio_manager.h"
#include "platform/klog.h"
#include "platform/permission.h"
#include "platform/time_utils.h"
#include "remind/remind_manager.h"
#include "storage/prefs.h"

namespace oru {

namespace {

constexpr KLog::Tag kTag{"AlarmController"};
constexpr int kHourMax = 23;
constexpr int kMinuteMax = 59;

// Holds the one replaceable reporter. It starts empty, and while it is empty the report methods
// write to the real tables instead.
AlarmReport::Reporter& TheReporter() {
    static AlarmReport::Reporter reporter;
    return reporter;
}

template <typename T>
T* ComponentAt(engine::GameObject& root, std::string_view path) {
    engine::GameObject* object = root.Find(path);
    return object ? object->GetComponent<T>() : nullptr;
}

template <typename T>
void Wire(engine::GameObject* object, engine::Ref<T> self, void (T::*method)()) {
    // The handler keeps a Ref and resolves it at the moment of the tap, so a tap that finds the
    // component gone does nothing.
    engine::OnTap(object, [self, method] {
        if (auto* target = self.get()) {
            (target->*method)();
        }
    });
}

// A whole number as the stored texts write them: spaces around it and a
// leading "+" are allowed; anything else is no number.
std::optional<int> ParseInt(std::string_view text) {
    // The cast matters because isspace is undefined for negative char values, which bytes of
    // non-ASCII text can be.
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
        text.remove_prefix(1);
    }
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
        text.remove_suffix(1);
    }
    if (text.starts_with('+')) {
        text.remove_prefix(1);
    }
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The end must be reached as well, since from_chars stops quietly at the first foreign
    // character: "12a" would otherwise read as 12. A number too large for int comes back as an
    // error and is no number either.
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// Replaces the whole colour, not just its alpha, so any tint the graphic had is lost. A null
// graphic is skipped.
void SetWhite(engine::Graphic* graphic, float alpha) {
    if (graphic != nullptr) {
        graphic->color = engine::Color{1, 1, 1, alpha};
    }
}

}  // namespace

// ---- AlarmReport ----

void AlarmReport::Report(int action, int clockTime, int64_t clockRepeat) {
    // A set reporter takes the row instead of the real table, so nothing is written twice.
    if (TheReporter()) {
        TheReporter()(
            Table, {{"action", action}, {"clock_time", clockTime}, {"clock_repeat", clockRepeat}});
        return;
    }
    Rows::DoReport(static_cast<uint8_t>(action), clockTime, clockRepeat);
}

void AlarmReport::ReportGuide(int value) {
    if (TheReporter()) {
        TheReporter()(GuideTable, {{"guide_type", GuideTypeAlarm}, {"value", value}});
        return;
    }
    GuideRows::Report(static_cast<uint8_t>(GuideTypeAlarm), static_cast<uint8_t>(value));
}

void AlarmReport::SetReporter(Reporter reporter) {
    TheReporter() = std::move(reporter);
}

// ---- WeekDayItem ----

void WeekDayItem::Init(const std::string& weekDay, bool selected) {
    _weekDay = weekDay;
    _weekDayValue = AlarmUtils::GetWeekDayValue(weekDay);
    _isSelect = selected;
    _bgImage = engine::Ref<engine::Image>(gameObject().GetComponent<engine::Image>());
    _nameText = engine::Ref<engine::Text>(ComponentAt<engine::Text>(gameObject(), "Name"));
    if (_nameText) {
        _nameText->text = _weekDay;
    }
    ShowState();
    // Init can run again on the same item. Wiring the tap a second time could make one tap flip
    // the selection and flip it straight back.
    if (!_wired) {
        _wired = true;
        Wire(&gameObject(), engine::Ref<WeekDayItem>(this), &WeekDayItem::OnClick);
    }
}

void WeekDayItem::OnClick() {
    _isSelect = !_isSelect;
    ShowState();
}

void WeekDayItem::ShowState() {
    if (_bgImage) {
        _bgImage->sprite = std::string(BG_PREFIX) + (_isSelect ? BG_SELECTED : BG_NORMAL);
    }
}

// ---- WeekDayController ----

bool WeekDayController::StartInit() {
    // Starting from an empty list lets this method run again without collecting the same children
    // twice. Only direct children are looked at.
    _items.clear();
    for (size_t i = 0; i < gameObject().ChildCount(); ++i) {
        if (auto* item = gameObject().Child(i)->GetComponent<WeekDayItem>()) {
            _items.emplace_back(item);
        }
    }
    // Items are matched to days by position, so a wrong count would label them wrongly. With the
    // list emptied, GetWeekDayString returns an empty text.
    if (_items.size() != WEEKDAY_NAME.size()) {
        KLog::Error(KLog::Tag{"WeekDayController"}, "{0} ({1} found)", WRONG_COUNT, _items.size());
        _items.clear();
        return false;
    }
    std::array<bool, WEEKDAY_NAME.size()> selected{};
    // Walks the comma-separated pieces of _repeat. "1,3,5" sets the entries 0, 2 and 4; in "2,9,x"
    // only the 2 counts, as 9 is out of range and x is no number. An empty text is a single empty
    // piece and selects nothing.
    std::string_view rest = _repeat;
    while (true) {
        const size_t comma = rest.find(',');
        const std::string_view piece = rest.substr(0, comma);
        if (const auto day = ParseInt(piece);
            day && *day >= 1 && *day <= static_cast<int>(selected.size())) {
            selected[*day - 1] = true;
        }
        // The last piece has no comma after it, so the test comes after the piece has been used.
        if (comma == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(comma + 1);
    }
    for (size_t i = 0; i < _items.size(); ++i) {
        // The order of the children decides which day each one shows: the first gets the first
        // name and the flag for day 1.
        _items[i]->Init(WEEKDAY_NAME[i], selected[i]);
    }
    _started = true;
    return true;
}

// Joins the values in the order of the children, not of the taps, with no trailing comma. No
// selected day gives an empty text, which the record takes as an alarm that rings once.
std::string WeekDayController::GetWeekDayString() const {
    std::string text;
    for (const auto& item : _items) {
        if (item && item->IsSelect()) {
            if (!text.empty()) {
                text += ',';
            }
            text += std::to_string(item->WeekDayValue());
        }
    }
    return text;
}

// ---- AlarmTimeController ----

void AlarmTimeController::StartInit() {
    engine::GameObject& root = gameObject();
    _hourIncrease = engine::Ref<engine::GameObject>(root.Find("HourIncreaseImage"));
    _hourDecrease = engine::Ref<engine::GameObject>(root.Find("HourDecreaseImage"));
    _minuteIncrease = engine::Ref<engine::GameObject>(root.Find("MinuteIncreaseImage"));
    _minuteDecrease = engine::Ref<engine::GameObject>(root.Find("MinuteDecreaseImage"));
    _hourText = engine::Ref<engine::Text>(ComponentAt<engine::Text>(root, "HourText"));
    _minuteText = engine::Ref<engine::Text>(ComponentAt<engine::Text>(root, "MinuteText"));
    _separatorText = engine::Ref<engine::Text>(ComponentAt<engine::Text>(root, "SeparatorText"));
    // From here on the texts carry the edited time: the buttons change them and Hour and Minute
    // read them. Running this again puts _hour and _minute back on screen.
    Show(_hourText.get(), _hour);
    Show(_minuteText.get(), _minute);
    // The lookups and texts above are redone on each call, but the taps are wired once; a doubled
    // handler would step by two.
    if (_wired) {
        return;
    }
    _wired = true;
    engine::Ref<AlarmTimeController> self(this);
    Wire(_hourIncrease.get(), self, &AlarmTimeController::OnClickHourIncrease);
    Wire(_hourDecrease.get(), self, &AlarmTimeController::OnClickHourDecrease);
    Wire(_minuteIncrease.get(), self, &AlarmTimeController::OnClickMinuteIncrease);
    Wire(_minuteDecrease.get(), self, &AlarmTimeController::OnClickMinuteDecrease);
}

// A missing text or one that holds no number reads as 0, so stepping and saving still have a value
// to work with.
int AlarmTimeController::ReadNumber(const engine::Text* text) {
    if (text == nullptr) {
        return 0;
    }
    return ParseInt(text->text).value_or(0);
}

void AlarmTimeController::Show(engine::Text* text, int value) {
    if (text != nullptr) {
        // Pads only 0 to 9, so 7 shows as "07" and 12 stays "12". ParseInt reads the padded form
        // back as decimal 7.
        text->text = (value >= 0 && value < 10 ? "0" : "") + std::to_string(value);
    }
}

// Wraps at both ends: with a max of 23, 23 + 1 gives 0 and 0 - 1 gives 23. Minutes wrap the same
// way without carrying into the hour.
void AlarmTimeController::Step(engine::Text* text, int delta, int max) {
    int value = ReadNumber(text) + delta;
    if (value > max) {
        value = 0;
    } else if (value < 0) {
        value = max;
    }
    Show(text, value);
}

int AlarmTimeController::Hour() const {
    return ReadNumber(_hourText.get());
}

int AlarmTimeController::Minute() const {
    return ReadNumber(_minuteText.get());
}

void AlarmTimeController::OnClickHourIncrease() {
    Step(_hourText.get(), 1, kHourMax);
}

void AlarmTimeController::OnClickHourDecrease() {
    Step(_hourText.get(), -1, kHourMax);
}

void AlarmTimeController::OnClickMinuteIncrease() {
    Step(_minuteText.get(), 1, kMinuteMax);
}

void AlarmTimeController::OnClickMinuteDecrease() {
    Step(_minuteText.get(), -1, kMinuteMax);
}

void AlarmTimeController::SetAlpha(float alpha) {
    SetWhite(_hourText.get(), alpha);
    SetWhite(_minuteText.get(), alpha);
    SetWhite(_separatorText.get(), alpha);
    for (const auto& button : {_hourIncrease, _hourDecrease, _minuteIncrease, _minuteDecrease}) {
        if (button) {
            SetWhite(button->GetComponent<engine::Image>(), alpha);
        }
    }
}

// ---- AlarmController ----

void AlarmController::Start() {
    // Not opened by the page manager: the scene's start is the page's.
    if (!_created) {
        _created = true;
        OnCreate();
    }
}

// Looks for a name from NUMBER_BUTTONS anywhere in each object's name, so a longer name that
// contains one matches too. The first match decides; without one the answer is false with an empty
// sound.
std::pair<bool, std::string> AlarmController::FilterClickSound(
    const std::vector<engine::GameObject*>& objects) {
    for (const auto* object : objects) {
        if (object == nullptr) {
            continue;
        }
        for (const char* name : NUMBER_BUTTONS) {
            if (object->Name().find(name) != std::string::npos) {
                return {true, NUMBER_SELECT_SOUND};
            }
        }
    }
    return {false, std::string()};
}

// Builds the page in a fixed order: find the objects, load the saved alarm, fill the controllers,
// read the guide flag, wire the taps, and then check the permission.
void AlarmController::OnCreate() {
    AlarmReport::Report(AlarmReport::ACTION_SHOW, AlarmReport::NOT_APPLICABLE,
                        AlarmReport::NOT_APPLICABLE);
    auto& audio = GlobalAudioController::GetInstance();
    audio.PlaSecondPageBgm();
    audio.SetUiClickSoundFilter(FilterClickSound);

    engine::GameObject& root = gameObject();
    _backButton = engine::Ref<engine::GameObject>(root.Find("BackButton"));
    _saveButton = engine::Ref<engine::GameObject>(root.Find("SaveButton"));
    _switchImage =
        engine::Ref<engine::Image>(ComponentAt<engine::Image>(root, "Panel/SwitchImage"));
    _timeBackground =
        engine::Ref<engine::Image>(ComponentAt<engine::Image>(root, "Panel/TimeBackground"));
    if (auto* container = root.Find("Panel/TimeContainer")) {
        _timeController = engine::Ref<AlarmTimeController>(
            container->GetComponentInChildren<AlarmTimeController>(true));
    }
    if (auto* container = root.Find("Panel/RepeatContainer")) {
        _weekDayController = engine::Ref<WeekDayController>(
            container->GetComponentInChildren<WeekDayController>(true));
    }
    // The page stays open without them, as every later use tests for them; OnClickSave then does
    // nothing, while back still works.
    if (!_timeController || !_weekDayController) {
        KLog::Error(kTag, "the layout lacks the time or the week-day controller");
    }

    // These values stand when no alarm has been saved: 08:00, no repeat days, switched off.
    int hour = 8;
    int minute = 0;
    std::string repeat;
    _isOn = false;
    if (const auto alarm = AlarmManager::GetSaveAlarm()) {
        hour = alarm->trigger_hour;
        minute = alarm->trigger_minutes;
        repeat = alarm->repeat;
        _isOn = alarm->isOn;
    }
    if (_weekDayController) {
        // The days have to be set before StartInit, which parses them into selections. The time
        // below follows the same rule, since its StartInit writes the texts.
        _weekDayController->SetRepeat(repeat);
        _weekDayController->StartInit();
    }
    if (_timeController) {
        _timeController->SetTime(hour, minute);
        _timeController->StartInit();
    }
    // Read before CheckPermission, because OnPermissionResult chooses the exit by this flag.
    _isGuide = MSceneManager::GetParam<int>("guide", 0) == 1;
    // Comes after the time controller's StartInit, which finds the texts and buttons that SetAlpha
    // fades.
    ShowSwitchState();

    engine::Ref<AlarmController> self(this);
    Wire(_backButton.get(), self, &AlarmController::OnClickBack);
    if (_switchImage) {
        Wire(&_switchImage->gameObject(), self, &AlarmController::OnClickSwitch);
    }
    Wire(_saveButton.get(), self, &AlarmController::OnClickSave);

    CheckPermission();
    if (_isGuide) {
        AlarmReport::ReportGuide(AlarmReport::ValueShow);
    }
}

void AlarmController::OnDestroy() {
    GlobalAudioController::GetInstance().StopBgm();
}

// Brings everything that depends on _isOn into line with it. Call it after each change of the
// flag. An alarm that is off dims the time but leaves its buttons wired.
void AlarmController::ShowSwitchState() {
    if (_switchImage) {
        _switchImage->sprite = std::string(SWITCH_PREFIX) + (_isOn ? SWITCH_ON : SWITCH_OFF);
    }
    if (_timeBackground) {
        _timeBackground->sprite = std::string(BG_PREFIX) + (_isOn ? BG_ON : BG_OFF);
    }
    if (_timeController) {
        _timeController->SetAlpha(_isOn ? 1.0f : ALPHA_OFF);
    }
}

// Changes only the page; the new state reaches the stored alarm when the user saves.
void AlarmController::OnClickSwitch() {
    _isOn = !_isOn;
    ShowSwitchState();
}

void AlarmController::OnClickSave() {
    // A layout whose days could not be read has no alarm to save; neither
    // does a second tap while the screen is already on its way out.
    if (!_timeController || !_weekDayController || !_weekDayController->IsStarted() || _isSaving ||
        _leaving) {
        return;
    }
    AlarmClockInfo info;
    // Each save takes the current time as the record's key, so saving again gives the record a new
    // key.
    info.create_date = TimeUtils::getCurrentTime();
    info.repeat = _weekDayController->GetWeekDayString();
    info.trigger_hour = _timeController->Hour();
    info.trigger_minutes = _timeController->Minute();
    info.isOn = _isOn;
    // Sent before the alarm is created, so attempts that fail are reported as well.
    AlarmReport::Report(AlarmReport::ACTION_CLICK_SAVE,
                        AlarmUtils::GetFormatTime(info.trigger_hour, info.trigger_minutes),
                        AlarmUtils::GetFormatRepeat(info.repeat));

    const bool ok = AlarmManager::CreateAlarm(&info);
    // Kept in a variable because the flag is cleared just below, while the guide result still
    // needs the old value. A failed save leaves the flag set, so the next success still counts as
    // the first.
    const bool firstAlarm = PrefsUtils::IsFirstSetAlarm();
    if (ok && firstAlarm) {
        PrefsUtils::SetFirstSetAlarm(false);
    }

    // In the guide the page leaves whether or not the save worked, and the state tells the main
    // scene which it was. Outside it, a failure only shows a toast and the user can try again.
    if (_isGuide) {
        AlarmReport::ReportGuide(ok ? AlarmReport::ValueSuccessful : AlarmReport::ValueFailed);
        LeaveForMainScene(
            !ok ? GuideState::SettingFailed
                : (firstAlarm ? GuideState::FirstSetSuccessful : GuideState::SetSuccessful));
        return;
    }
    if (!ok) {
        Toast::Show(SAVE_FAILED, false);
        return;
    }
    // Set before the wait begins, so further taps on save or back are ignored until the scene
    // changes.
    _isSaving = true;
    Toast::Show(SAVE_SUCCESS, true);
    PrefsUtils::SetAlarmOpen(_isOn);
    engine::StartStep(this, LeaveAfterSaving());
}

// Waits on the page for LEAVE_SECONDS before changing scene. OnClickSave starts it after a
// successful save outside the guide.
engine::Task AlarmController::LeaveAfterSaving() {
    co_await engine::WaitSeconds(LEAVE_SECONDS);
    MSceneManager::LoadScene(SceneName::TOOLBOX_SCENE);
}

void AlarmController::OnClickBack() {
    if (_isSaving || _leaving) {
        return;
    }
    AlarmReport::Report(AlarmReport::ACTION_BACK, AlarmReport::NOT_APPLICABLE,
                        AlarmReport::NOT_APPLICABLE);
    // Going back in the guide counts as a failed setting. _leaving must still be false here,
    // because LeaveForMainScene sets it itself and returns at once when it finds it set.
    if (_isGuide) {
        LeaveForMainScene(GuideState::SettingFailed);
        AlarmReport::ReportGuide(AlarmReport::ValueFailed);
        return;
    }
    _leaving = true;
    MSceneManager::LoadScene(SceneName::TOOLBOX_SCENE);
}

void AlarmController::CheckPermission() {
    engine::Ref<AlarmController> self(this);
    // The answer may come after the page is gone, so the callback holds a Ref and tests it instead
    // of capturing `this`.
    RepairPermission(*this, PermissionScene::SceneAlarmClock, [self](int code) {
        if (self) {
            self->OnPermissionResult(code);
        }
    });
}

// Success keeps the page open with a toast. Any other code closes it, since the page is not used
// without the permission.
void AlarmController::OnPermissionResult(int code) {
    if (code == PermissionManager::ResultSuccessful) {
        Toast::Show(PERMISSION_FIXED_TOAST, true);
        return;
    }
    KLog::Info(kTag, "permission scene {0} not granted ({1}); leaving",
               PermissionScene::SceneAlarmClock, code);
    // The guide branch needs no test of _leaving, as LeaveForMainScene makes it.
    if (_isGuide) {
        LeaveForMainScene(GuideState::Cancel);
    } else if (!_leaving) {
        _leaving = true;
        MSceneManager::LoadScene(SceneName::TOOLBOX_SCENE);
    }
}

void AlarmController::LeaveForMainScene(int state) {
    // A second tap while the transition gets going would start another.
    if (_leaving) {
        return;
    }
    _leaving = true;
    // The callback captures only the state, by value, so it does not depend on this page still
    // existing when it runs.
    TransitionManager::GetInstance().LoadMainScene(
        Camera(), [state] { SendGuideResult(GUIDE_ACTION, state); });
}

// Ties the component names to their types. The page finds its parts by type with GetComponent, so
// a template that uses these names needs them registered before it is built.
void RegisterAlarmComponents() {
    engine::ComponentFactory::Register<AlarmController>("AlarmController");
    engine::ComponentFactory::Register<AlarmTimeController>("AlarmTimeController");
    engine::ComponentFactory::Register<WeekDayController>("WeekDayController");
    engine::ComponentFactory::Register<WeekDayItem>("WeekDayItem");
}

}  // namespace oru
