/*
 * Lets the user edit a name, a birthday and an occupation, and stores them in PrefsUtils only on
 * the way out. OnCreate reads the page's parameters, loads the stored values into the fields and
 * wires the taps; the steppers then change only _monthNum and _dayNum, which ShowBirthday writes
 * out. Save and Cancel settle what is stored and set _finishedType before calling finish. The
 * opener's callback receives that type when the page is torn down, at most once.
 */
#include "toolbox/edit_information_script.h"

#include <algorithm>
#include <cstdint>

#include "engine/templates.h"
#include "engine/text.h"
#include "engine/ui.h"
#include "platform/klog.h"
#include "platform/time_utils.h"
#include "storage/prefs.h"

namespace oru {

namespace {

const KLog::Tag kTag{"EditInformation"};

EditInformationScript::GuideReporter& Reporter() {
    static EditInformationScript::GuideReporter reporter;
    return reporter;
}

// A reporter that is set takes the row in place of the table, never in addition to it.
void ReportGuide(int value) {
    if (Reporter()) {
        Reporter()(EditInformationScript::GuideTypeUserInfo, value);
        return;
    }
    vela_guide_flow::Report(EditInformationScript::GuideTypeUserInfo, static_cast<uint8_t>(value));
}

// Gives null both for a missing object and for a missing component, so callers have one test to
// make.
template <typename T>
T* ComponentAt(engine::GameObject& root, const char* path) {
    engine::GameObject* object = root.Find(path);
    return object ? object->GetComponent<T>() : nullptr;
}

}  // namespace

void EditInformationScript::SetGuideReporter(GuideReporter reporter) {
    Reporter() = std::move(reporter);
}

int EditInformationScript::MonthLength(int month) {
    if (std::ranges::find(TimeUtils::BIG_MONTH, month) != TimeUtils::BIG_MONTH.end()) {
        return 31;
    }
    if (std::ranges::find(TimeUtils::SMALL_MONTH, month) != TimeUtils::SMALL_MONTH.end()) {
        return 30;
    }
    // Whatever is in neither list gets 29, which is meant for February. No year is stored, so 29
    // February has to remain a possible birthday.
    return 29;
}

// Stepping past an end lands on the other end and drops any excess: 12 + 1 gives 1 and 1 - 1 gives
// 12, but 11 + 3 would also give 1, not 2. That is exact for the steps of one used here.
int EditInformationScript::StepMonth(int month, int delta) {
    const int next = month + delta;
    if (next > TimeUtils::MONTH_MAX) {
        return TimeUtils::MONTH_MIN;
    }
    if (next < TimeUtils::MONTH_MIN) {
        return TimeUtils::MONTH_MAX;
    }
    return next;
}

// The month sets the upper end: in April, day 30 + 1 gives 1 and day 1 - 1 gives 30. The month
// itself does not change.
int EditInformationScript::StepDay(int day, int month, int delta) {
    const int length = MonthLength(month);
    const int next = day + delta;
    if (next > length) {
        return TimeUtils::DAY_MIN;
    }
    if (next < TimeUtils::DAY_MIN) {
        return length;
    }
    return next;
}

void EditInformationScript::OnCreate() {
    _isFromSettings = GetParam<bool>(IS_FROM_SETTINGS, false);
    isFromMainScene = GetParam<bool>(IS_FROM_MAIN, false);
    const std::string callbackKey = GetParam<std::string>(ON_FINISH_CALLBACK, "");
    if (!callbackKey.empty()) {
        // The parameter carries only a key; the callback itself is fetched here and kept until
        // FireFinish uses it up.
        _finishCallback = PageCallbacks::Take(callbackKey);
    }

    engine::GameObject& root = gameObject();
    // From the settings nothing is stored on the way out: the button only
    // cancels. From the guide it skips the profile, keeping the defaults.
    if (auto* label = ComponentAt<engine::Text>(root, "Panel/CancelButton/Text");
        label && _isFromSettings) {
        label->text = CANCEL_FROM_SETTINGS;
    }
    _nameContainer = root.Find("Panel/NameContainer");
    _birthContainer = root.Find("Panel/BirthContainer");
    _arrows = root.Find("Panel/BirthContainer/Arrows");
    _nameInput = ComponentAt<engine::InputField>(root, "Panel/NameContainer/NameInput");
    _monthText = ComponentAt<engine::Text>(root, "Panel/BirthContainer/MonthText");
    _dayText = ComponentAt<engine::Text>(root, "Panel/BirthContainer/DayText");
    if (engine::GameObject* list = root.Find("Panel/Occupations")) {
        for (size_t i = 0; i < list->ChildCount(); ++i) {
            if (auto* toggle = list->Child(i)->GetComponent<engine::Toggle>()) {
                // Children without a Toggle are skipped, so occupation numbers follow the order of
                // the toggles and not the child index. Reordering them in the template changes
                // what a stored number means.
                _occupationToggles.emplace_back(toggle);
            }
        }
    }
    // The page carries on after logging this, which is why later code tests each of these fields
    // before using it.
    if (!_nameInput || !_monthText || !_dayText) {
        KLog::Error(kTag, "the profile page's template lacks its name or birthday fields");
    }

    // A stored value from before the editor existed (or none) is brought
    // into range rather than shown as a date that cannot be.
    _monthNum = std::clamp(PrefsUtils::GetBirthMonth(), TimeUtils::MONTH_MIN, TimeUtils::MONTH_MAX);
    // The month is clamped first because it limits the day: a stored month 2 with day 31 becomes
    // 29 February, and 0 with 0 becomes 1 January.
    _dayNum = std::clamp(PrefsUtils::GetBirthDay(), TimeUtils::DAY_MIN, MonthLength(_monthNum));
    ShowBirthday();
    // Both active flags are still false here, so this call does its full work: it sets both
    // backgrounds and hides the arrows.
    ActivateName();
    if (auto* input = _nameInput.get()) {
        input->SetText(PrefsUtils::GetUserName());
    }
    _occupationIndex = PrefsUtils::GetUserOccupation();
    for (size_t i = 0; i < _occupationToggles.size(); ++i) {
        if (auto* toggle = _occupationToggles[i].get()) {
            // Occupations are stored counting from 1, toggles from 0, so a stored 3 ticks the
            // toggle at index 2. A stored 0 ticks none.
            toggle->SetIsOn(static_cast<int>(i) == _occupationIndex - 1, false);
        }
    }

    engine::Ref<EditInformationScript> self(this);
    // The helpers capture locals by reference, but the tap handlers they create copy the Ref, the
    // method pointer and the step, so they can outlive OnCreate.
    auto bind = [&](const char* path, void (EditInformationScript::*action)()) {
        engine::OnTap(root.Find(path), [self, action] {
            if (self) {
                (self.get()->*action)();
            }
        });
    };
    auto bindStep = [&](const char* path, void (EditInformationScript::*action)(int), int delta) {
        engine::OnTap(root.Find(path), [self, action, delta] {
            if (self) {
                (self.get()->*action)(delta);
            }
        });
    };
    bind("Panel/NameContainer", &EditInformationScript::ActivateName);
    bind("Panel/BirthContainer", &EditInformationScript::ActivateBirth);
    bindStep("Panel/BirthContainer/Arrows/MonthUp", &EditInformationScript::ChangeMonth, 1);
    bindStep("Panel/BirthContainer/Arrows/MonthDown", &EditInformationScript::ChangeMonth, -1);
    bindStep("Panel/BirthContainer/Arrows/DayUp", &EditInformationScript::ChangeDay, 1);
    bindStep("Panel/BirthContainer/Arrows/DayDown", &EditInformationScript::ChangeDay, -1);
    bind("Panel/SaveButton", &EditInformationScript::Save);
    bind("Panel/CancelButton", &EditInformationScript::Cancel);

    if (!_isFromSettings) {
        ReportGuide(ValueShow);
    }
}

void EditInformationScript::SetBackground(engine::GameObject* container, bool active) {
    if (container == nullptr) {
        return;
    }
    if (auto* image = container->GetComponent<engine::Image>()) {
        image->sprite = std::string(BG_PREFIX) + (active ? ACTIVE_BG_NAME : DISACTIVE_BG_NAME);
    }
}

void EditInformationScript::ActivateName() {
    // A further tap on the active container changes nothing and does not activate the input again.
    // The two flags are switched together, so at most one part is active.
    if (_isNameActive) {
        return;
    }
    _isNameActive = true;
    _isBirthActive = false;
    SetBackground(_nameContainer.get(), true);
    SetBackground(_birthContainer.get(), false);
    if (auto* arrows = _arrows.get()) {
        arrows->SetActive(false);
    }
    if (auto* input = _nameInput.get()) {
        input->Activate();
    }
}

void EditInformationScript::ActivateBirth() {
    if (_isBirthActive) {
        return;
    }
    _isBirthActive = true;
    _isNameActive = false;
    SetBackground(_birthContainer.get(), true);
    SetBackground(_nameContainer.get(), false);
    if (auto* arrows = _arrows.get()) {
        arrows->SetActive(true);
    }
    if (auto* input = _nameInput.get()) {
        input->Deactivate();
    }
}

void EditInformationScript::ChangeMonth(int delta) {
    _monthNum = StepMonth(_monthNum, delta);
    // The shorter month pulls the day down: 31 March stepped forward becomes 30 April. Stepping
    // back gives 30 March, as the earlier day is not remembered.
    _dayNum = std::min(_dayNum, MonthLength(_monthNum));
    ShowBirthday();
}

void EditInformationScript::ChangeDay(int delta) {
    _dayNum = StepDay(_dayNum, _monthNum, delta);
    ShowBirthday();
}

void EditInformationScript::ShowBirthday() {
    if (auto* month = _monthText.get()) {
        month->text = std::to_string(_monthNum);
    }
    if (auto* day = _dayText.get()) {
        day->text = std::to_string(_dayNum);
    }
}

std::string EditInformationScript::PlaceholderName() const {
    auto* input = _nameInput.get();
    return input ? input->PlaceholderText() : std::string();
}

// The first ticked toggle wins, and its index is turned back into the stored number. With none
// ticked the answer is 1, the same default that Cancel stores.
int EditInformationScript::TickedOccupation() const {
    for (size_t i = 0; i < _occupationToggles.size(); ++i) {
        if (auto* toggle = _occupationToggles[i].get(); toggle && toggle->IsOn()) {
            return static_cast<int>(i) + 1;
        }
    }
    return 1;
}

void EditInformationScript::Save() {
    auto* input = _nameInput.get();
    // A name of blanks would read as no name in every line that uses it.
    std::string name = input ? std::string(engine::Trim(input->GetText())) : std::string();
    if (name.empty()) {
        // The placeholder stands in for a blank name. Without an input field it is empty too, and
        // an empty name is stored.
        name = PlaceholderName();
    }
    _occupationIndex = TickedOccupation();
    PrefsUtils::SetUserName(name);
    PrefsUtils::SetBirthMonth(_monthNum);
    PrefsUtils::SetBirthDay(_dayNum);
    PrefsUtils::SetUserOccupation(_occupationIndex);
    if (!_isFromSettings) {
        ReportGuide(ValueSuccess);
    }
    // Only an opener on the main screen is told that the data was saved; for others the type keeps
    // its initial TypeSaveDefault. It must be set before finish, since tearing down the page
    // passes it on.
    if (isFromMainScene) {
        _finishedType = TypeSaveInfo;
    }
    finish();
}

void EditInformationScript::Cancel() {
    // Outside the settings, cancelling overwrites the stored profile with the placeholder name,
    // the first of the first month and occupation 1, whatever was there before.
    if (!_isFromSettings) {
        PrefsUtils::SetUserName(PlaceholderName());
        PrefsUtils::SetBirthMonth(TimeUtils::MONTH_MIN);
        PrefsUtils::SetBirthDay(TimeUtils::DAY_MIN);
        PrefsUtils::SetUserOccupation(1);
        ReportGuide(ValueFailed);
    }
    if (isFromMainScene) {
        _finishedType = TypeSaveDefault;
    }
    finish();
}

void EditInformationScript::FireFinish() {
    // Taken out first: the callback may open the next page or close this one.
    auto callback = std::move(_finishCallback);
    // A moved-from std::function is not guaranteed to be empty, so it is cleared explicitly.
    // OnPageDestroy and OnDestroy both come here, and the second call then finds nothing to run.
    _finishCallback = nullptr;
    if (callback) {
        callback(_finishedType);
    }
}

void EditInformationScript::OnPageDestroy() {
    if (auto* input = _nameInput.get()) {
        input->Deactivate();
    }
    // A page closed by neither Save nor Cancel also reaches this, and reports TypeSaveDefault
    // without having stored anything.
    FireFinish();
    BasePageScript::OnPageDestroy();
}

void EditInformationScript::OnDestroy() {
    // A scene change that takes the page along still tells the opener.
    FireFinish();
}

void RegisterEditInformationComponents() {
    engine::ComponentFactory::Register<EditInformationScript>("EditInformationScript");
}

}  // namespace oru
