#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/page.h"
#include "engine/input_field.h"
#include "engine/object.h"
#include "engine/ui.h"
#include "storage/remind_bean.h"

namespace oru {

// The editor's date and time steps on a reminder. The date rules keep a
// day that exists: a 29 February left by a month or year change becomes the
// 28th, and a day past the month's end is cut back (or wraps on a day step).
struct RemindDateRules {
    static int MonthLength(int year, int month);
    static void StepYear(RemindBean& bean, int delta);
    static void StepMonth(RemindBean& bean, int delta);
    static void StepDay(RemindBean& bean, int delta);
    static void StepHour(RemindBean& bean, int delta);
    static void StepMinute(RemindBean& bean, int delta);
};

// The tag menu: one "Prefabs/Remind/MenuItem" per tag under "Content",
// named "MenuItem<id>", with its "Image" and "Text".
class TagMenuScript : public engine::Component {
  public:
    static constexpr const char* ITEM_PREFAB = "Prefabs/Remind/MenuItem";
    static constexpr int TAGS[] = {1, 2, 3, 4, 5, 6};

    std::string_view Kind() const override { return "TagMenuScript"; }
    void Start() override;
    void SetOnClick(std::function<void(int tagId)> callback) { _onClick = std::move(callback); }
    void OnClickItem(int tagId);

  private:
    std::function<void(int)> _onClick;
};

// The repeat menu: one "Prefabs/Remind/FreqMenuItem" per repeat type under
// "Content", named "FreqMenuItem<type>".
class FreqMenuScript : public engine::Component {
  public:
    static constexpr const char* ITEM_PREFAB = "Prefabs/Remind/FreqMenuItem";
    static constexpr int TYPES[] = {1, 2, 3};

    std::string_view Kind() const override { return "FreqMenuScript"; }
    void Start() override;
    void SetOnClick(std::function<void(int type)> callback) { _onClick = std::move(callback); }
    void OnClickItem(int type);

  private:
    std::function<void(int)> _onClick;
};

// "UiRemindDetail": edits a new reminder ("is_new") or the one of "data",
// and saves it to the database and the alarm clock. Template paths below
// "Panel": "BackButton", "SaveButton", "TagButton" (with "TagLogo",
// "TagText"), "TagMenu", "DescInput", "RepeatButton" (with "RepeatText"),
// "FreqMenu", "DateBorder" (with "Year", "Month", "Day", each holding
// "Text", "Unit", "Up", "Down"), "Time" (with "Hour" and "Minute", each
// holding "Text", "Up", "Down").
class RemindDetailScript : public BasePageScript {
  public:
    static constexpr const char* SAVE_SUCCESS = "保存成功";
    static constexpr const char* SAVE_FAILED = "保存失败";
    static constexpr const char* DEFAULT_DESC = "提醒";
    static constexpr float DIMMED_ALPHA = 0.7f;

    std::string_view Kind() const override { return "RemindDetailScript"; }
    void OnCreate() override;

    void OnClickBack();
    void OnClickSave();
    void OnClickTag();
    void OnClickRepeat();
    void OnTagSelected(int tagId);
    void OnRepeatSelected(int type);
    void OnClickYear(int delta);
    void OnClickMonth(int delta);
    void OnClickDay(int delta);
    void OnClickHour(int delta);
    void OnClickMinute(int delta);

    const RemindBean& Remind() const { return _remindBean; }
    bool IsNew() const { return _isNew; }
    bool HasBean() const { return _hasBean; }
    engine::InputField* Input() const { return _input.get(); }
    engine::GameObject* TagMenu() const { return _tagMenu.get(); }
    engine::GameObject* FreqMenu() const { return _freqMenu.get(); }
    // The pieces of the date selector, dimmed together.
    std::vector<engine::Graphic*> DateGraphics() const;

  private:
    void ShowBean();
    void ShowDate();
    void ShowTime();
    void SetDateSelectorMode();
    bool IsOneOff() const;

    engine::Ref<engine::GameObject> _tagMenu;
    engine::Ref<engine::GameObject> _freqMenu;
    engine::Ref<engine::Image> _tagLogo;
    engine::Ref<engine::Text> _tagText;
    engine::Ref<engine::InputField> _input;
    engine::Ref<engine::Text> _repeatText;
    engine::Ref<engine::Image> _dateBorder;
    // Year, month and day, in that order.
    std::vector<engine::Ref<engine::Text>> _dateTexts;
    std::vector<engine::Ref<engine::Text>> _dateUnits;
    std::vector<engine::Ref<engine::Image>> _dateButtons;
    engine::Ref<engine::Text> _hourText;
    engine::Ref<engine::Text> _minuteText;

    RemindBean _remindBean;
    bool _hasBean = false;
    bool _isNew = false;
    bool _isGuide = false;
    bool _closing = false;
};

}  // namespace oru
