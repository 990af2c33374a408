/*
 * Runs the screen where one reminder is created or changed, along with its date rules and two
 * pop-up menus. OnCreate finds the controls by path, then fills one bean, either from the current
 * local time or from the page's arguments. Taps change that bean first and the texts are redrawn
 * from it; the description is the exception, read from the input only at saving. The menus hand
 * the chosen id back through a callback. Saving stores the reminder and passes it to the alarm
 * clock, then closes the page.
 */
#include "remind/remind_detail_script.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>

#include "app/core/toast.h"
#include "engine/templates.h"
#include "platform/klog.h"
#include "platform/time_utils.h"
#include "remind/remind_constant.h"
#include "remind/remind_helper.h"
#include "remind/remind_manager.h"
#include "remind/remind_report.h"
#include "remind/remind_scripts.h"

namespace oru {

namespace {
constexpr KLog::Tag kTag{"RemindDetailScript"};
constexpr int kDateGroups = 3;
constexpr const char* kDateGroupNames[kDateGroups] = {"Year", "Month", "Day"};

// Gives an empty reference when the root, the path or the component is missing, so callers test
// the result before use and a layout lacking one part loses only that part.
template <typename T>
engine::Ref<T> FindComponent(engine::GameObject* root, std::string_view path) {
    engine::GameObject* object = root ? root->Find(path) : nullptr;
    return engine::Ref<T>(object ? object->GetComponent<T>() : nullptr);
}

// Pads to two digits, so 7 becomes "07"; a longer number is kept whole, and 16 bytes hold any
// 32-bit int with its sign.
std::string TwoDigits(int value) {
    char text[16];
    std::snprintf(text, sizeof text, "%02d", value);
    return text;
}

// Wraps `value` into [low, high].
int Wrap(int value, int low, int high) {
    // Overshooting by any amount lands on the opposite end with nothing carried over: within 0 to
    // 59, 61 gives 0, not 1. It therefore suits steps of one, which is what the buttons send.
    if (value > high) {
        return low;
    }
    if (value < low) {
        return high;
    }
    return value;
}

template <typename Container>
bool Contains(const Container& values, int value) {
    return std::find(values.begin(), values.end(), value) != values.end();
}

// Binds a tap to a method together with a fixed argument, so one handler can serve both directions
// (1 and -1) or all items of a menu. The closure holds its own copy of the reference and tests it
// at each tap, skipping the call when it is empty.
template <typename T>
void Wire(engine::GameObject* object, engine::Ref<T> self, void (T::*method)(int), int arg) {
    engine::OnTap(object, [self, method, arg] {
        if (self) {
            (self.get()->*method)(arg);
        }
    });
}

template <typename T>
void Wire(engine::GameObject* object, engine::Ref<T> self, void (T::*method)()) {
    engine::OnTap(object, [self, method] {
        if (self) {
            (self.get()->*method)();
        }
    });
}

// The default tag gets the plain default description; another tag puts its name in front. An
// unknown id has an empty name and so ends up with the plain text too.
std::string TagText(int tagId) {
    if (tagId == RemindConstant::RemindTag::TAG_DEFAULT) {
        return RemindDetailScript::DEFAULT_DESC;
    }
    return RemindConstant::GetNameByTag(tagId) + RemindDetailScript::DEFAULT_DESC;
}
}  // namespace

// ---- RemindDateRules ----

int RemindDateRules::MonthLength(int year, int month) {
    if (Contains(TimeUtils::BIG_MONTH, month)) {
        return 31;
    }
    if (Contains(TimeUtils::SMALL_MONTH, month)) {
        return 30;
    }
    // February is whatever is in neither list, so a month outside the calendar would also get 28
    // or 29 days. Callers have to pass a valid month.
    return TimeUtils::IsLeapYear(year) ? 29 : 28;
}

void RemindDateRules::StepYear(RemindBean& bean, int delta) {
    // Tested before the year moves: one step from a leap year always lands in a common year, where
    // 29 February does not exist. 29 February 2024 plus one year gives 28 February 2025, and
    // stepping back leaves the 28th.
    if (TimeUtils::IsLeapYear(bean.trigger_year) && bean.trigger_month == 2 &&
        bean.trigger_day == 29) {
        bean.trigger_day = 28;
    }
    bean.trigger_year += delta;
}

void RemindDateRules::StepMonth(RemindBean& bean, int delta) {
    // The month turns over within the same year; stepping past the last month does not touch
    // trigger_year.
    bean.trigger_month =
        Wrap(bean.trigger_month + delta, TimeUtils::MONTH_MIN, TimeUtils::MONTH_MAX);
    if (TimeUtils::IsLeapYear(bean.trigger_year) && bean.trigger_month == 2 &&
        bean.trigger_day == 29) {
        bean.trigger_day = 28;
    }
    // Needs the new month already in the bean, since the day is cut to that month's length. 31
    // March stepped forward becomes 30 April; stepping back then gives 30 March, as the earlier
    // day is not remembered.
    bean.trigger_day =
        std::min(bean.trigger_day, MonthLength(bean.trigger_year, bean.trigger_month));
}

void RemindDateRules::StepDay(RemindBean& bean, int delta) {
    // Turns over inside the current month and never changes month or year: 1 March minus one gives
    // 31 March, and 31 March plus one gives 1 March.
    const int length = MonthLength(bean.trigger_year, bean.trigger_month);
    bean.trigger_day += delta;
    if (bean.trigger_day > length) {
        bean.trigger_day = TimeUtils::DAY_MIN;
    } else if (bean.trigger_day < TimeUtils::DAY_MIN) {
        bean.trigger_day = length;
    }
}

void RemindDateRules::StepHour(RemindBean& bean, int delta) {
    // Passing midnight leaves the date as it is, just as a minute turning over leaves the hour.
    bean.trigger_hour = Wrap(bean.trigger_hour + delta, TimeUtils::HOUR_MIN, TimeUtils::HOUR_MAX);
}

void RemindDateRules::StepMinute(RemindBean& bean, int delta) {
    bean.trigger_minutes =
        Wrap(bean.trigger_minutes + delta, TimeUtils::MINUTE_MIN, TimeUtils::MINUTE_MAX);
}

// ---- TagMenuScript ----

void TagMenuScript::Start() {
    // Items go below "Content" when the layout has it, otherwise directly below the menu's own
    // object.
    engine::GameObject* content = gameObject().Find("Content");
    engine::Ref<TagMenuScript> self(this);
    for (int tagId : TAGS) {
        auto made = engine::InstantiateResource(ITEM_PREFAB, content ? content : &gameObject());
        if (!made) {
            KLog::Error(kTag, "no tag menu item for tag {0}", tagId);
            // One item that cannot be made is logged and left out; the remaining tags still get
            // theirs.
            continue;
        }
        engine::GameObject* item = made.value();
        item->SetName("MenuItem" + std::to_string(tagId));
        if (auto image = FindComponent<engine::Image>(item, "Image")) {
            image->sprite = RemindConstant::GetIconByTag(tagId);
        }
        if (auto text = FindComponent<engine::Text>(item, "Text")) {
            text->text = RemindConstant::GetNameByTag(tagId);
        }
        Wire(item, self, &TagMenuScript::OnClickItem, tagId);
    }
}

void TagMenuScript::OnClickItem(int tagId) {
    // The callback is looked up at the tap, not when the items are built, so it may be set before
    // or after Start. Without one a tap does nothing.
    if (_onClick) {
        _onClick(tagId);
    }
}

// ---- FreqMenuScript ----

void FreqMenuScript::Start() {
    engine::GameObject* content = gameObject().Find("Content");
    engine::Ref<FreqMenuScript> self(this);
    for (int type : TYPES) {
        auto made = engine::InstantiateResource(ITEM_PREFAB, content ? content : &gameObject());
        if (!made) {
            KLog::Error(kTag, "no repeat menu item for type {0}", type);
            continue;
        }
        engine::GameObject* item = made.value();
        item->SetName("FreqMenuItem" + std::to_string(type));
        // The label may sit on the item itself or on a child named "Text"; the item's own
        // component wins.
        engine::Ref<engine::Text> text(item->GetComponent<engine::Text>());
        if (!text) {
            text = FindComponent<engine::Text>(item, "Text");
        }
        if (text) {
            text->text = RemindConstant::GetRepeatByType(type);
        }
        Wire(item, self, &FreqMenuScript::OnClickItem, type);
    }
}

void FreqMenuScript::OnClickItem(int type) {
    if (_onClick) {
        _onClick(type);
    }
}

// ---- RemindDetailScript ----

void RemindDetailScript::OnCreate() {
    ReminderEditReport::DoReport(ReminderEditReport::ACTION_SHOW, ReminderEditReport::NONE,
                                 ReminderEditReport::NONE_TEXT, ReminderEditReport::NONE);
    engine::GameObject* panel = gameObject().Find("Panel");
    engine::Ref<RemindDetailScript> self(this);
    // With no panel each lookup yields null, and the code below copes with that for every control
    // it stores.
    auto find = [panel](std::string_view path) { return panel ? panel->Find(path) : nullptr; };

    Wire(find("BackButton"), self, &RemindDetailScript::OnClickBack);
    Wire(find("SaveButton"), self, &RemindDetailScript::OnClickSave);
    Wire(find("TagButton"), self, &RemindDetailScript::OnClickTag);
    Wire(find("RepeatButton"), self, &RemindDetailScript::OnClickRepeat);
    using Step = void (RemindDetailScript::*)(int);
    // Same order as kDateGroupNames, because the loop below uses one index for both the path and
    // the handler.
    const Step dateSteps[kDateGroups] = {&RemindDetailScript::OnClickYear,
                                         &RemindDetailScript::OnClickMonth,
                                         &RemindDetailScript::OnClickDay};
    engine::GameObject* border = find("DateBorder");
    _dateBorder =
        engine::Ref<engine::Image>(border ? border->GetComponent<engine::Image>() : nullptr);
    for (int i = 0; i < kDateGroups; ++i) {
        const std::string group = std::string("DateBorder/") + kDateGroupNames[i];
        // Missing texts are stored as empty references instead of being skipped. ShowDate matches
        // texts to year, month and day by index, so a gap would shift the later values.
        _dateTexts.push_back(FindComponent<engine::Text>(panel, group + "/Text"));
        _dateUnits.push_back(FindComponent<engine::Text>(panel, group + "/Unit"));
        // Up comes before Down, which makes the first entry of _dateButtons the year's Up button;
        // SetDateSelectorMode takes the colour for all six from it.
        for (const auto& [name, delta] : {std::pair{"/Up", 1}, std::pair{"/Down", -1}}) {
            engine::GameObject* button = find(group + name);
            _dateButtons.push_back(engine::Ref<engine::Image>(
                button ? button->GetComponent<engine::Image>() : nullptr));
            Wire(button, self, dateSteps[i], delta);
        }
    }
    _hourText = FindComponent<engine::Text>(panel, "Time/Hour/Text");
    _minuteText = FindComponent<engine::Text>(panel, "Time/Minute/Text");
    Wire(find("Time/Hour/Up"), self, &RemindDetailScript::OnClickHour, 1);
    Wire(find("Time/Hour/Down"), self, &RemindDetailScript::OnClickHour, -1);
    Wire(find("Time/Minute/Up"), self, &RemindDetailScript::OnClickMinute, 1);
    Wire(find("Time/Minute/Down"), self, &RemindDetailScript::OnClickMinute, -1);

    _tagLogo = FindComponent<engine::Image>(panel, "TagButton/TagLogo");
    _tagText = FindComponent<engine::Text>(panel, "TagButton/TagText");
    _repeatText = FindComponent<engine::Text>(panel, "RepeatButton/RepeatText");
    _input = FindComponent<engine::InputField>(panel, "DescInput");
    _tagMenu = engine::Ref<engine::GameObject>(find("TagMenu"));
    _freqMenu = engine::Ref<engine::GameObject>(find("FreqMenu"));
    // The menu knows nothing of the bean: it reports an id, and the selection handler here stores
    // it, hides the menu and updates the display.
    if (auto* menu = _tagMenu ? _tagMenu->GetComponent<TagMenuScript>() : nullptr) {
        menu->SetOnClick([self](int tagId) {
            if (self) {
                self->OnTagSelected(tagId);
            }
        });
    }
    if (auto* menu = _freqMenu ? _freqMenu->GetComponent<FreqMenuScript>() : nullptr) {
        menu->SetOnClick([self](int type) {
            if (self) {
                self->OnRepeatSelected(type);
            }
        });
    }

    _isNew = GetParam<bool>(RemindPages::KEY_IS_NEW, false);
    if (_isNew) {
        // A new reminder starts at the present moment in the device's time zone.
        const std::time_t now = std::chrono::system_clock::to_time_t(TimeUtils::Now());
        std::tm local{};
        localtime_r(&now, &local);
        _remindBean = RemindBean{};
        // The C library counts years from 1900 and months from 0, so tm_year 125 and tm_mon 0 mean
        // January 2025.
        _remindBean.trigger_year = local.tm_year + 1900;
        _remindBean.trigger_month = local.tm_mon + 1;
        _remindBean.trigger_day = local.tm_mday;
        _remindBean.trigger_hour = local.tm_hour;
        _remindBean.trigger_minutes = local.tm_min;
        _remindBean.tag = RemindConstant::RemindTag::TAG_DEFAULT;
        _remindBean.repeat_type = RemindConstant::RepeatType::NO_REPEAT;
        _remindBean.desc = DEFAULT_DESC;
        _remindBean.repeat = "";
        _hasBean = true;
    } else {
        auto it = Arguments.find(RemindPages::KEY_DATA);
        if (it != Arguments.end()) {
            // _hasBean is set only when the argument exists and can be read back as a bean;
            // otherwise the editor opens with nothing to save.
            if (auto bean = RemindPages::FromParam(it->second)) {
                _remindBean = *bean;
                _hasBean = true;
            }
        }
        // Read for an existing reminder only; the path for a new one does not look at the guide
        // argument.
        _isGuide = GetParam<bool>(RemindPages::KEY_IS_GUIDE, false);
    }
    // The bean must be complete before this point, since both calls draw straight from it.
    if (_hasBean) {
        ShowBean();
        SetDateSelectorMode();
    } else {
        KLog::Warning(kTag, "the editor was opened with no reminder");
    }
}

// Fills all controls from the bean and is used once, on opening; later changes redraw just the
// part they touch.
void RemindDetailScript::ShowBean() {
    if (_tagLogo) {
        _tagLogo->sprite = RemindConstant::GetIconByTag(_remindBean.tag);
    }
    if (_tagText) {
        _tagText->text = RemindConstant::GetNameByTag(_remindBean.tag);
    }
    if (_input) {
        _input->SetText(_remindBean.desc);
    }
    if (_repeatText) {
        _repeatText->text = RemindConstant::GetRepeatByType(_remindBean.repeat_type);
    }
    ShowDate();
    ShowTime();
}

void RemindDetailScript::ShowDate() {
    const int values[kDateGroups] = {_remindBean.trigger_year, _remindBean.trigger_month,
                                     _remindBean.trigger_day};
    // The values follow the year, month, day order in which OnCreate collected the texts.
    for (size_t i = 0; i < _dateTexts.size(); ++i) {
        if (_dateTexts[i]) {
            _dateTexts[i]->text = std::to_string(values[i]);
        }
    }
}

void RemindDetailScript::ShowTime() {
    if (_hourText) {
        _hourText->text = TwoDigits(_remindBean.trigger_hour);
    }
    if (_minuteText) {
        _minuteText->text = TwoDigits(_remindBean.trigger_minutes);
    }
}

bool RemindDetailScript::IsOneOff() const {
    return _remindBean.repeat_type == RemindConstant::RepeatType::NO_REPEAT;
}

// Collects the parts of the date selector as borrowed pointers, buttons first and the border last.
// Empty references are removed at the end, so the result holds no null but its positions do not
// map to fixed controls.
std::vector<engine::Graphic*> RemindDetailScript::DateGraphics() const {
    std::vector<engine::Graphic*> graphics;
    for (const auto& b : _dateButtons) {
        graphics.push_back(b.get());
    }
    for (const auto& t : _dateTexts) {
        graphics.push_back(t.get());
    }
    for (const auto& u : _dateUnits) {
        graphics.push_back(u.get());
    }
    graphics.push_back(_dateBorder.get());
    std::erase(graphics, nullptr);
    return graphics;
}

// Shows whether the date can be edited: full opacity for a one-off reminder, dimmed for a
// repeating one. This is appearance only; the year, month and day handlers do their own IsOneOff
// check to ignore taps.
void RemindDetailScript::SetDateSelectorMode() {
    const float alpha = IsOneOff() ? 1.0f : DIMMED_ALPHA;
    // Each group takes its first member's colour, so only the alpha moves.
    auto paint = [alpha](const auto& group) {
        // Without its first member a group has no colour to copy and keeps its present look, even
        // if other members exist.
        if (group.empty() || !group.front()) {
            return;
        }
        engine::Color colour = group.front()->color;
        colour.a = alpha;
        for (const auto& member : group) {
            if (member) {
                member->color = colour;
            }
        }
    };
    paint(_dateButtons);
    paint(_dateTexts);
    paint(_dateUnits);
    // The border stands alone, so its own colour stays and just the opacity is set.
    if (_dateBorder) {
        _dateBorder->color.a = alpha;
    }
}

void RemindDetailScript::OnClickTag() {
    if (_tagMenu) {
        _tagMenu->SetActive(true);
    }
}

void RemindDetailScript::OnClickRepeat() {
    if (_freqMenu) {
        _freqMenu->SetActive(true);
    }
}

void RemindDetailScript::OnTagSelected(int tagId) {
    _remindBean.tag = tagId;
    if (_tagMenu) {
        _tagMenu->SetActive(false);
    }
    if (_tagLogo) {
        _tagLogo->sprite = RemindConstant::GetIconByTag(tagId);
    }
    if (_tagText) {
        _tagText->text = RemindConstant::GetNameByTag(tagId);
    }
    // Choosing a tag replaces whatever the description field held. The bean's own description
    // stays unchanged until OnClickSave reads the field.
    if (_input) {
        _input->SetText(TagText(tagId));
    }
}

void RemindDetailScript::OnRepeatSelected(int type) {
    _remindBean.repeat_type = type;
    if (_freqMenu) {
        _freqMenu->SetActive(false);
    }
    if (_repeatText) {
        _repeatText->text = RemindConstant::GetRepeatByType(type);
    }
    // Has to follow the new repeat type, which decides between dimmed and full opacity. The date
    // in the bean is kept, so going back to a one-off reminder shows the same day again.
    SetDateSelectorMode();
}

void RemindDetailScript::OnClickYear(int delta) {
    // A repeating reminder's date is locked; month and day have the same guard, while hour and
    // minute stay adjustable for every repeat type.
    if (!IsOneOff()) {
        return;
    }
    RemindDateRules::StepYear(_remindBean, delta);
    ShowDate();
}

void RemindDetailScript::OnClickMonth(int delta) {
    if (!IsOneOff()) {
        return;
    }
    RemindDateRules::StepMonth(_remindBean, delta);
    ShowDate();
}

void RemindDetailScript::OnClickDay(int delta) {
    if (!IsOneOff()) {
        return;
    }
    RemindDateRules::StepDay(_remindBean, delta);
    ShowDate();
}

void RemindDetailScript::OnClickHour(int delta) {
    RemindDateRules::StepHour(_remindBean, delta);
    ShowTime();
}

void RemindDetailScript::OnClickMinute(int delta) {
    RemindDateRules::StepMinute(_remindBean, delta);
    ShowTime();
}

void RemindDetailScript::OnClickBack() {
    if (_closing) {
        return;
    }
    // Back and Save share this flag, and it is set before anything else happens. A second tap on
    // either button while the page is closing cannot report, store or finish again.
    _closing = true;
    ReminderEditReport::DoReport(ReminderEditReport::CLICK_BACK, ReminderEditReport::NONE,
                                 ReminderEditReport::NONE_TEXT, ReminderEditReport::NONE);
    finish();
}

void RemindDetailScript::OnClickSave() {
    if (_closing) {
        return;
    }
    _closing = true;
    ReminderEditReport::DoReport(ReminderEditReport::CLICK_SAVE, ReminderEditReport::NONE,
                                 ReminderEditReport::NONE_TEXT, ReminderEditReport::NONE);
    // Stays false when the editor has no bean, so that case stores nothing, shows the failure
    // toast and still closes the page.
    bool saved = false;
    if (_hasBean) {
        if (_input) {
            // Typed text reaches the bean here, ahead of the conversions and the stored row, which
            // would otherwise carry the old description. With no input field the bean keeps the
            // description it had.
            _remindBean.desc = _input->GetText();
        }
        if (_isNew) {
            _remindBean.create_date = TimeUtils::getCurrentTime();
            // The row goes in even when the alarm clock then refuses: the
            // list shows what was meant, the alarm clock what rings.
            RemindHelper::InsertRemind(&_remindBean);
            // Converted after the insert, so anything the insert writes into the bean through its
            // pointer is included. Both structures are locals handed over by address and last only
            // until the end of this block.
            const AlarmClockInfo info = RemindHelper::ConvertAlarmClockInfo(_remindBean);
            const AlarmClockMediaInfo media = RemindHelper::ConvertAlarmClockMediaInfo(_remindBean);
            saved = RemindManager::CreateRemind(&info, &media);
        } else {
            const AlarmClockInfo info = RemindHelper::ConvertAlarmClockInfo(_remindBean);
            const AlarmClockMediaInfo media = RemindHelper::ConvertAlarmClockMediaInfo(_remindBean);
            RemindHelper::UpdateRemind(&_remindBean);
            // The result comes from the alarm clock alone; what happens to the stored row does not
            // affect the toast.
            saved = RemindManager::UpdateRemind(&info, &media);
        }
    }
    Toast::Show(saved ? SAVE_SUCCESS : SAVE_FAILED, saved);
    // The click was reported above with placeholder values; the tag, description and repeat type
    // are sent only once the alarm clock has accepted the reminder.
    if (saved) {
        ReminderEditReport::DoReport(ReminderEditReport::ACTION_SAVE_SUCCESS, _remindBean.tag,
                                     _remindBean.desc, _remindBean.repeat_type);
    }
    // Depends on the guide flag alone, not on saved, and comes before the page is finished.
    if (_isGuide) {
        RemindPages::Jump2MainScene(Camera(), RemindPages::GUIDE_FINISHED);
    }
    finish();
}

}  // namespace oru
