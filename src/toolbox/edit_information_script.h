#pragma once

#include <functional>
#include <string>
#include <vector>

#include "analytics/tables.h"
#include "app/core/page.h"
#include "engine/input_field.h"
#include "engine/widgets.h"

namespace oru {

// The profile editor: the user's name, birthday (month and day, no year)
// and occupation. Opened from the settings, or by the main screen's guide,
// which learns through the finish callback whether the user saved.
class EditInformationScript : public BasePageScript {
  public:
    static constexpr const char* PAGE_NAME = "PersonalInfo";
    static constexpr const char* IS_FROM_SETTINGS = "is_from_settings";
    static constexpr const char* IS_FROM_MAIN = "is_from_main";
    static constexpr const char* ON_FINISH_CALLBACK = "on_finish_callback";
    static constexpr int TypeSaveDefault = 1;
    static constexpr int TypeSaveInfo = 2;
    static constexpr const char* BG_PREFIX = "Drawable/EditInformation/";
    static constexpr const char* ACTIVE_BG_NAME = "bg_active";
    static constexpr const char* DISACTIVE_BG_NAME = "bg_disactive";
    static constexpr const char* CANCEL_FROM_SETTINGS = "取消";
    // "vela_guide_flow": the user-information guide and how it went.
    static constexpr int GuideTypeUserInfo = vela_guide_flow::GuideTypeUserInfo;
    static constexpr int ValueShow = vela_guide_flow::ValueShow;
    static constexpr int ValueSuccess = vela_guide_flow::ValueSuccessful;
    static constexpr int ValueFailed = vela_guide_flow::ValueFailed;
    static constexpr int DAY_MAX = 31;

    // Where the guide rows go: by default the "vela_guide_flow" table; a
    // reporter set here takes them instead.
    using GuideReporter = std::function<void(int guideType, int value)>;
    static void SetGuideReporter(GuideReporter reporter);

    // Days in a month of any year: February counts its leap day.
    static int MonthLength(int month);
    // The month after (delta 1) or before (-1), round the year.
    static int StepMonth(int month, int delta);
    // The day after or before within the month, round the month.
    static int StepDay(int day, int month, int delta);

    std::string_view Kind() const override { return "EditInformationScript"; }
    void OnCreate() override;
    void OnPageDestroy() override;
    void OnDestroy() override;

    int MonthNum() const { return _monthNum; }
    int DayNum() const { return _dayNum; }
    bool IsNameActive() const { return _isNameActive; }
    bool IsBirthActive() const { return _isBirthActive; }
    engine::InputField* NameInput() const { return _nameInput.get(); }

    void ActivateName();
    void ActivateBirth();
    void ChangeMonth(int delta);
    void ChangeDay(int delta);
    void Save();
    void Cancel();

  private:
    std::string PlaceholderName() const;
    int TickedOccupation() const;
    void ShowBirthday();
    void FireFinish();
    static void SetBackground(engine::GameObject* container, bool active);

    bool _isFromSettings = false;
    bool isFromMainScene = false;
    bool _isNameActive = false;
    bool _isBirthActive = false;
    int _occupationIndex = 1;
    int _monthNum = 1;
    int _dayNum = 1;
    int _finishedType = TypeSaveDefault;
    PageCallbacks::Callback _finishCallback;
    engine::Ref<engine::GameObject> _nameContainer;
    engine::Ref<engine::GameObject> _birthContainer;
    engine::Ref<engine::GameObject> _arrows;
    engine::Ref<engine::InputField> _nameInput;
    engine::Ref<engine::Text> _monthText;
    engine::Ref<engine::Text> _dayText;
    std::vector<engine::Ref<engine::Toggle>> _occupationToggles;
};

void RegisterEditInformationComponents();

}  // namespace oru
