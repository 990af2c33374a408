#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "alarm_clock_stand_in.h"
#include "app/core/page.h"
#include "app/core/scene_router.h"
#include "app/core/screen_utils.h"
#include "app/core/toast.h"
#include "app/scene_router.h"
#include "app/transition_scene.h"
#include "engine/audio.h"
#include "engine/bridge.h"
#include "engine/log.h"
#include "engine/settings_store.h"
#include "engine/templates.h"
#include "engine_fixture.h"
#include "models/audio_manager.h"
#include "platform/desktop_shell.h"
#include "platform/time_utils.h"
#include "remind/alarm_clock_info.h"
#include "remind/alarm_scene.h"
#include "remind/remind_manager.h"
#include "storage/prefs.h"

namespace oru {
namespace {

namespace fs = std::filesystem;

// The shipped alarm scene over the desktop permission component and a
// stand-in alarm clock; the main scene and the toolbox are empty stand-ins,
// so only where the screen leads is seen.
class AlarmSceneTest : public EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        engine::AudioDevice::ResetForTests();
        engine::SettingsStore::ResetForTests();
        engine::Resources::Configure(ORU_ASSETS_DIR, ProcessDataDir());
        // A fatal failure in SetUp() makes gtest skip the test body, so no test runs without an
        // open audio device.
        ASSERT_TRUE(engine::AudioDevice::Instance().Open(engine::AudioMode::Silent));
        PageManager::ResetForTests();
        MSceneManager::ResetForTests();
        RegisterPageComponents();
        RegisterRouterComponents();
        RegisterRouterScenes();
        RegisterAlarmComponents();
        // Follows RegisterRouterScenes(), so the empty scenes are the last ones registered under
        // these names.
        for (const char* name : {SceneName::MAIN_SCENE, SceneName::TOOLBOX_SCENE}) {
            E().Scenes().Register(name, [](engine::Scene&) {});
        }
        E().SetScreenSize(540, 960);
        RegisterDesktopShell();
        // `reachable` is passed by reference and read at every "getInstance", so a test can make
        // the clock vanish after the screen has opened.
        standIn = AlarmClockStandIn::Define(reachable);
        // nlohmann::json writes object keys in alphabetical order, which lets the tests compare
        // whole rows as text.
        AlarmReport::SetReporter([this](const std::string& table, const nlohmann::json& row) {
            reports.push_back(table + " " + row.dump());
        });
        SetGuideResultSender(
            [this](const std::string& action, int state) { sent.emplace_back(action, state); });
    }
    void TearDown() override {
        // Permission answers arrive on their own time; waiting here keeps a late one from reaching
        // the managers and callbacks while they are being reset.
        WaitForDesktopPermissionAnswers();
        // This reporter and the sender below capture the fixture, so both must be gone before it
        // is destroyed.
        AlarmReport::SetReporter(nullptr);
        SetGuideResultSender(nullptr);
        PageManager::ResetForTests();
        MSceneManager::ResetForTests();
        EngineTest::TearDown();
        engine::AudioDevice::ResetForTests();
        engine::SettingsStore::ResetForTests();
    }

    // Null when the scene has no controller, so callers assert the result before use. With `guide`
    // the scene gets the parameter guide=1; otherwise it gets no parameters at all.
    AlarmController* Open(bool guide = false) {
        std::optional<SceneParams> params;
        if (guide) {
            params = SceneParams{{"guide", 1}};
        }
        EXPECT_TRUE(MSceneManager::LoadScene(SceneName::ALARM_SCENE, std::move(params)));
        // Two frames give the load time to take effect and the new components time to start before
        // the controller is looked up.
        E().RunFrame();
        E().RunFrame();
        return engine::FindObjectOfType<AlarmController>();
    }
    // A stored alarm as the alarm clock hands it back.
    void Store(int hour, int minute, const std::string& repeat, bool on) {
        // Goes through ToJson(), so the page parses the same form that a save produces.
        AlarmClockInfo info;
        info.create_date = 1700000000000;
        info.repeat = repeat;
        info.trigger_hour = hour;
        info.trigger_minutes = minute;
        info.isOn = on;
        standIn->stored = info.ToJson();
    }
    // "1000001": which days are selected, Monday first.
    static std::string Selected(const AlarmController* page) {
        std::string marks;
        for (const auto& item : page->WeekDays()->Items()) {
            marks += item->IsSelect() ? '1' : '0';
        }
        return marks;
    }
    // Joins the texts on the screen, not stored numbers, so a missing leading zero would show:
    // 7:05 must read "07:05".
    static std::string Time(const AlarmController* page) {
        return page->TimeController()->HourText()->text + ":" +
               page->TimeController()->MinuteText()->text;
    }
    engine::GameObject* Find(const AlarmController* page, const std::string& path) {
        return page->gameObject().Find(path);
    }
    // `day` runs from 1 for Monday to 7 for Sunday, while Items() counts from 0.
    engine::GameObject* Day(const AlarmController* page, int day) {
        return Find(page, "Panel/RepeatContainer/WeekDays/Day" + std::to_string(day));
    }
    engine::GameObject* TimeObject(const AlarmController* page, const std::string& name) {
        return Find(page, "Panel/TimeContainer/Time/" + name);
    }
    // Collects the toasts that exist at this moment; one already gone is missed, so tests read
    // them soon after the tap.
    static std::vector<std::string> Toasts() {
        std::vector<std::string> toasts;
        engine::ForEachObject([&](engine::GameObject& o) {
            if (auto* toast = o.GetComponent<ToastScript>(); toast && toast->ContentText()) {
                toasts.push_back(toast->ContentText()->text);
            }
        });
        return toasts;
    }
    std::string Active() { return E().Scenes().ActiveSceneName(); }
    // Where the screen led: the active scene, or the transition's target
    // behind "~".
    std::string Reached() {
        // Ten frames let a scene change begun by a tap or a permission answer come through.
        for (int i = 0; i < 10; ++i) {
            E().RunFrame();
        }
        // Looked for first, because during a transition the active scene is not yet the one the
        // screen is heading for.
        if (auto* transition = engine::FindObjectOfType<TransitionScene>()) {
            return "~" + transition->TargetSceneName();
        }
        return Active();
    }
    std::vector<std::string> GuideRows() const {
        std::vector<std::string> rows;
        for (const auto& r : reports) {
            // A guide visit's clock rows land in the same list; the table name at the start of a
            // row tells them apart.
            if (r.starts_with(AlarmReport::GuideTable)) {
                rows.push_back(r);
            }
        }
        return rows;
    }
    // Clears the recordings only. The stored alarm, `answer`, `reachable` and the preferences
    // carry over to the next case, which some tests build on.
    void Reset() {
        reports.clear();
        sent.clear();
        standIn->alarmSaves.clear();
    }

    std::shared_ptr<AlarmClockStandIn> standIn;
    bool reachable = true;
    std::vector<std::string> reports;
    // Action and state of each guide result, in the order they were sent.
    std::vector<std::pair<std::string, int>> sent;
};

TEST_F(AlarmSceneTest, OpeningShowsWhatTheAlarmClockKeeps) {
    struct Case {
        const char* label;
        std::optional<std::string> stored;  // none: the alarm clock keeps nothing
        std::string time;
        std::string days;
        bool on;
    };
    auto storedJson = [](int h, int m, const std::string& repeat, bool on) {
        AlarmClockInfo info;
        info.repeat = repeat;
        info.trigger_hour = h;
        info.trigger_minutes = m;
        info.isOn = on;
        return info.ToJson();
    };
    // Nothing stored and a stored "null" differ: the first gives the default alarm, on and set for
    // Monday, the second 08:00 with no day and switched off. In the last case 0, 8, "x" and the
    // empty piece drop out, the repeated 3 does no harm, and " 2 " and "+4" still count, which
    // leaves days 2, 3, 4 and 7: "0111001".
    const std::vector<Case> cases = {
        {"nothing stored: the default alarm", std::nullopt, "08:00", "1000000", true},
        {"a stored alarm", storedJson(7, 5, "1,7", false), "07:05", "1000001", false},
        {"a stored null", std::string("null"), "08:00", "0000000", false},
        {"pieces outside 1..7 or not numbers are left out",
         storedJson(23, 59, "0,3,x,8,7,,3, 2 ,+4,4a", true), "23:59", "0111001", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Reset();
        standIn->stored = engine::JValue();
        if (c.stored) {
            standIn->stored = *c.stored;
        }
        AlarmController* page = Open();
        ASSERT_TRUE(page && page->TimeController() && page->WeekDays());
        EXPECT_EQ(Time(page), c.time);
        EXPECT_EQ(Selected(page), c.days);
        EXPECT_EQ(page->IsOn(), c.on);
        EXPECT_FALSE(page->IsGuide());
        // Opening reports exactly one row. Action 1 here and action 2 for back carry 9999 in both
        // fields; a save, action 3, carries the real days and time.
        EXPECT_EQ(reports,
                  std::vector<std::string>{
                      R"(vela_cn_clock {"action":1,"clock_repeat":9999,"clock_time":9999})"});

        const std::string state = c.on ? "on" : "off";
        EXPECT_EQ(page->SwitchImage()->sprite, "Drawable/Common/toggle_" + state);
        EXPECT_EQ(page->TimeBackground()->sprite, "Drawable/Alarm/bg_" + state);
        // Exact comparison is fine for these floats, as 1.0 and 0.5 have exact binary forms.
        const float alpha = c.on ? 1.0f : 0.5f;
        for (const char* name : {"HourText", "MinuteText", "SeparatorText"}) {
            EXPECT_EQ(TimeObject(page, name)->GetComponent<engine::Text>()->color.a, alpha) << name;
        }
        for (const char* name : AlarmController::NUMBER_BUTTONS) {
            EXPECT_EQ(TimeObject(page, name)->GetComponent<engine::Image>()->color.a, alpha)
                << name;
        }
        for (int day = 1; day <= 7; ++day) {
            const auto& item = page->WeekDays()->Items()[day - 1];
            EXPECT_EQ(item->WeekDay(), WeekDayController::WEEKDAY_NAME[day - 1]);
            EXPECT_EQ(item->WeekDayValue(), day);
            EXPECT_EQ(Day(page, day)->Find("Name")->GetComponent<engine::Text>()->text,
                      WeekDayController::WEEKDAY_NAME[day - 1]);
            // `c.days` does double duty: its character at day - 1 decides which background the
            // button must show.
            EXPECT_EQ(Day(page, day)->GetComponent<engine::Image>()->sprite,
                      std::string("Drawable/Alarm/") +
                          (c.days[day - 1] == '1' ? "bg_selected" : "bg_normal"));
        }
    }
}

TEST_F(AlarmSceneTest, TheTimeButtonsWrapAroundWhetherTheAlarmIsOnOrOff) {
    struct Case {
        const char* text;  // what the hour or minute text shows before the tap
        const char* button;
        const char* shown;
    };
    // Hours wrap between 23 and 00, minutes between 59 and 00. A text that is no number counts as
    // 0, so "ab" increased gives "01".
    const std::vector<Case> cases = {
        {"00", "HourDecreaseImage", "23"},   {"01", "HourDecreaseImage", "00"},
        {"23", "HourIncreaseImage", "00"},   {"08", "HourIncreaseImage", "09"},
        {"00", "MinuteDecreaseImage", "59"}, {"59", "MinuteIncreaseImage", "00"},
        {"05", "MinuteIncreaseImage", "06"}, {"ab", "MinuteIncreaseImage", "01"},
    };
    // A switched-off alarm only dims the buttons; they must go on changing the time.
    for (bool on : {true, false}) {
        Store(8, 0, "1", on);
        AlarmController* page = Open();
        ASSERT_TRUE(page && page->TimeController());
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.button) + " from " + c.text + (on ? " on" : " off"));
            const bool hour = std::string_view(c.button).starts_with("Hour");
            engine::Text* text =
                hour ? page->TimeController()->HourText() : page->TimeController()->MinuteText();
            // Written straight into the label: the buttons work from the text on the screen, so no
            // other value has to be kept in step with it.
            text->text = c.text;
            Tap(TimeObject(page, c.button));
            EXPECT_EQ(text->text, c.shown);
        }
    }
}

TEST_F(AlarmSceneTest, OnlyTheTimeButtonsClickWithTheNumberSound) {
    AlarmController* page = Open();
    ASSERT_NE(page, nullptr);
    // The clip a tap played on the effect channel, which is then emptied.
    auto clickOf = [this](const engine::GameObject* object) {
        Tap(object);
        engine::AudioSource* effect = MAudioManager::GetInstance().SoundEffect();
        // The name is copied before the channel is stopped; otherwise the clip of an earlier tap
        // could pass for the sound of the next one. Empty means that nothing played.
        std::string name = effect && effect->Clip() ? effect->Clip()->Name() : "";
        MAudioManager::GetInstance().StopSourceEffect();
        return name;
    };
    for (const char* name : AlarmController::NUMBER_BUTTONS) {
        EXPECT_EQ(clickOf(TimeObject(page, name)), AlarmController::NUMBER_SELECT_SOUND) << name;
    }
    // The save button goes first and its save succeeds, so the switch and the day are tapped while
    // the screen waits to leave, and they still click.
    for (engine::GameObject* other :
         {Find(page, "SaveButton"), Find(page, "Panel/SwitchImage"), Day(page, 1)}) {
        EXPECT_EQ(clickOf(other), GlobalAudioController::DefaultClick) << other->Name();
    }
}

TEST_F(AlarmSceneTest, SavingSendsTheDaysAndTimeAndReportsThemAsNumbers) {
    struct Case {
        const char* label;
        // A tap toggles a day: {7} adds Sunday to Monday, while {1} takes Monday away and leaves
        // none.
        std::vector<int> taps;  // days tapped after opening on the default (Monday)
        bool switchOff;
        std::string repeat;
        std::string row;
    };
    // The row packs the values into numbers. The days are strung together as digits, "1,3,5"
    // giving 135 and no day giving 0, and the time is hour * 100 + minutes, so 07:05 is 705.
    // Tapping 5 before 3 still yields "1,3,5".
    const std::vector<Case> cases = {
        {"Monday and Sunday",
         {7},
         false,
         "1,7",
         R"(vela_cn_clock {"action":3,"clock_repeat":17,"clock_time":705})"},
        {"no day",
         {1},
         true,
         "",
         R"(vela_cn_clock {"action":3,"clock_repeat":0,"clock_time":705})"},
        {"days in button order",
         {5, 3},
         false,
         "1,3,5",
         R"(vela_cn_clock {"action":3,"clock_repeat":135,"clock_time":705})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Reset();
        standIn->stored = engine::JValue();
        AlarmController* page = Open();
        ASSERT_NE(page, nullptr);
        // Setting the labels is enough to set the time, because the save reads it from them.
        page->TimeController()->HourText()->text = "07";
        page->TimeController()->MinuteText()->text = "05";
        for (int day : c.taps) {
            Tap(Day(page, day));
        }
        if (c.switchOff) {
            Tap(Find(page, "Panel/SwitchImage"));
        }
        Tap(Find(page, "SaveButton"));
        // Fatal, because the next line takes the first element.
        ASSERT_EQ(standIn->alarmSaves.size(), 1u);
        const auto saved = AlarmClockInfo::FromJson(standIn->alarmSaves[0]);
        ASSERT_TRUE(saved);
        EXPECT_EQ(saved->repeat, c.repeat);
        EXPECT_EQ(saved->trigger_hour, 7);
        EXPECT_EQ(saved->trigger_minutes, 5);
        EXPECT_EQ(saved->isOn, !c.switchOff);
        EXPECT_EQ(saved->desc, "");
        EXPECT_EQ(saved->trigger_time, 0);
        EXPECT_GT(saved->create_date, 1700000000000) << "stamped with the time of the save";
        ASSERT_FALSE(reports.empty());
        EXPECT_EQ(reports.back(), c.row);
        // Longer than the three seconds a successful save waits, so the pending exit cannot cut
        // into the next case.
        E().Advance(4);  // off to the toolbox before the next case
    }
}

TEST_F(AlarmSceneTest, ASuccessfulSaveTellsTheUserAndReturnsToTheToolboxAfterThreeSeconds) {
    // Starts as true so that the change to false can be seen, and can be pinned to the save and
    // not to the switch.
    PrefsUtils::SetAlarmOpen(true);
    AlarmController* page = Open();
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(PrefsUtils::IsFirstSetAlarm());
    Tap(Find(page, "Panel/SwitchImage"));
    EXPECT_FALSE(page->IsOn());
    EXPECT_TRUE(PrefsUtils::IsAlarmOpen()) << "nothing is stored before the save";
    EXPECT_TRUE(standIn->alarmSaves.empty());

    Tap(Find(page, "SaveButton"));
    EXPECT_TRUE(page->IsSaving());
    EXPECT_EQ(Toasts(), std::vector<std::string>{"保存成功"});
    EXPECT_FALSE(PrefsUtils::IsAlarmOpen()) << "the main scene's mark follows the switch";
    EXPECT_FALSE(PrefsUtils::IsFirstSetAlarm());

    // Back and another save are ignored while the screen waits to leave.
    const size_t rows = reports.size();
    Tap(Find(page, "BackButton"));
    Tap(Find(page, "SaveButton"));
    EXPECT_EQ(reports.size(), rows);
    EXPECT_EQ(standIn->alarmSaves.size(), 1u);
    // 2.5 seconds fall short of the three-second wait and the 0.6 after them pass it, which
    // brackets the moment of leaving.
    E().Advance(2.5);
    EXPECT_EQ(Active(), SceneName::ALARM_SCENE);
    E().Advance(0.6);
    EXPECT_EQ(Reached(), SceneName::TOOLBOX_SCENE);
    EXPECT_TRUE(sent.empty()) << "outside the guide the story hears nothing";

    // The next visit shows what was saved.
    page = Open();
    ASSERT_NE(page, nullptr);
    EXPECT_FALSE(page->IsOn());
    EXPECT_EQ(Time(page), "08:00");
    EXPECT_EQ(Selected(page), "1000000");
}

TEST_F(AlarmSceneTest, AFailedSaveTellsTheUserAndTheScreenStays) {
    for (bool serviceMissing : {false, true}) {
        SCOPED_TRACE(serviceMissing ? "no alarm clock" : "the alarm clock refuses");
        standIn->answer = false;
        reachable = true;
        AlarmController* page = Open();
        ASSERT_NE(page, nullptr);
        // Switched after opening, so the missing clock is met by the save alone and both cases
        // start from the same screen.
        reachable = !serviceMissing;
        Tap(Find(page, "SaveButton"));
        EXPECT_EQ(Toasts(), std::vector<std::string>{"保存失败"});
        EXPECT_FALSE(page->IsSaving());
        // A failed save must leave both preferences as they were, or the next success would not
        // count as the first alarm.
        EXPECT_TRUE(PrefsUtils::IsFirstSetAlarm()) << "no alarm was set yet";
        EXPECT_FALSE(PrefsUtils::IsAlarmOpen());
        // Well beyond the three seconds a success waits, so an exit wrongly scheduled by the
        // failure would show.
        E().Advance(5);
        EXPECT_EQ(Active(), SceneName::ALARM_SCENE);
        // Back still leaves for the toolbox.
        reports.clear();
        Tap(Find(page, "BackButton"));
        EXPECT_EQ(Reached(), SceneName::TOOLBOX_SCENE);
        EXPECT_EQ(reports,
                  std::vector<std::string>{
                      R"(vela_cn_clock {"action":2,"clock_repeat":9999,"clock_time":9999})"});
        E().Advance(4);
    }
}

TEST_F(AlarmSceneTest, TheGuideHearsHowTheVisitEnded) {
    using Sent = std::vector<std::pair<std::string, int>>;
    // The guide table gets value 1 when the screen is shown, then 2 for a saved alarm, or 3 when
    // the visit ends without one.
    const std::string show = R"(vela_guide_flow {"guide_type":2,"value":1})";
    const std::string ok = R"(vela_guide_flow {"guide_type":2,"value":2})";
    const std::string failed = R"(vela_guide_flow {"guide_type":2,"value":3})";
    struct Case {
        const char* label;
        bool answer;
        bool save;  // else back
        int state;
        std::string row;
        bool firstAfter;
    };
    // In this order: the first alarm ever, then another, then failures.
    const std::vector<Case> cases = {
        {"the first alarm", true, true, 3, ok, false},
        {"a later alarm", true, true, 4, ok, false},
        {"a failed save", false, true, 2, failed, false},
        {"back", true, false, 2, failed, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Reset();
        standIn->answer = c.answer;
        AlarmController* page = Open(true);
        ASSERT_NE(page, nullptr);
        EXPECT_TRUE(page->IsGuide());
        Tap(Find(page, c.save ? "SaveButton" : "BackButton"));
        // Without the guard a saved visit would send a second result, state 2, after its 3 or 4;
        // the single entry in `sent` checks this.
        Tap(Find(page, "BackButton"));  // a second tap while leaving starts nothing more
        EXPECT_EQ(Reached(), "~" + std::string(SceneName::MAIN_SCENE));
        EXPECT_EQ(sent, (Sent{{"AlarmGuide", c.state}}));
        EXPECT_EQ(GuideRows(), (std::vector<std::string>{show, c.row}));
        EXPECT_EQ(PrefsUtils::IsFirstSetAlarm(), c.firstAfter);
        // Differs from a visit outside the guide, where a successful save writes this flag and
        // shows a toast.
        EXPECT_FALSE(PrefsUtils::IsAlarmOpen()) << "the guide does not write the open flag";
        EXPECT_TRUE(Toasts().empty());
        // Lets the transition to the main scene finish, so that the next Reached() does not find
        // the old one.
        E().Advance(5);
    }
}

TEST_F(AlarmSceneTest, AFailedFirstSaveInTheGuideKeepsTheFirstAlarmToCome) {
    // The failure must not use up the first-alarm mark: the later success still sends 3, where 4
    // would mean an alarm had been set before.
    standIn->answer = false;
    AlarmController* page = Open(true);
    ASSERT_NE(page, nullptr);
    Tap(Find(page, "SaveButton"));
    EXPECT_EQ(Reached(), "~" + std::string(SceneName::MAIN_SCENE));
    E().Advance(5);
    standIn->answer = true;
    page = Open(true);
    ASSERT_NE(page, nullptr);
    Tap(Find(page, "SaveButton"));
    EXPECT_EQ(Reached(), "~" + std::string(SceneName::MAIN_SCENE));
    // No Reset() between the two visits, so their results stand side by side in order.
    EXPECT_EQ(sent,
              (std::vector<std::pair<std::string, int>>{{"AlarmGuide", 2}, {"AlarmGuide", 3}}));
}

TEST_F(AlarmSceneTest, ARefusedPermissionLeavesAfterTheScreenshotWasTaken) {
    struct Case {
        bool guide;
        std::string reached;
        std::vector<std::pair<std::string, int>> sent;
    };
    // A refusal has a state of its own, 1, apart from the 2 sent for a failed save or for back.
    // Outside the guide nothing is sent.
    for (const Case& c : {Case{true, "~MainScene", {{"AlarmGuide", 1}}},
                          Case{false, SceneName::TOOLBOX_SCENE, {}}}) {
        SCOPED_TRACE(c.guide ? "guide" : "normal");
        Reset();
        // Has to be in the store before Open(), since the screen asks for the permission as it
        // opens.
        engine::SettingsStore::Instance().SetString(DesktopShellKeys::kPermissionResult, "refuse");
        const fs::path screenshot = ScreenShotUtils::PermissionBackgroundPath();
        // Removes a picture left by an earlier case or run, so the file found below must come from
        // this visit.
        fs::remove(screenshot);
        AlarmController* page = Open(c.guide);
        ASSERT_NE(page, nullptr);
        E().AdvanceFrames(3);
        // Checked before waiting for the answer, because the refusal makes the screen leave and
        // there would be no alarm left to picture.
        EXPECT_TRUE(fs::exists(screenshot)) << "the permission screens show the alarm behind them";
        WaitForDesktopPermissionAnswers();
        EXPECT_EQ(Reached(), c.reached);
        EXPECT_EQ(sent, c.sent);
        EXPECT_TRUE(standIn->alarmSaves.empty());
        E().Advance(5);
    }
}

TEST_F(AlarmSceneTest, APermissionAllowedWhenAskedIsToldAndTheScreenStays) {
    engine::SettingsStore::Instance().SetString(DesktopShellKeys::kPermissionResult, "ask");
    AlarmController* page = Open();
    ASSERT_NE(page, nullptr);
    // The first frames let the screen ask; after the wait, the second lot lets the answer reach it
    // on the main thread.
    E().AdvanceFrames(3);
    WaitForDesktopPermissionAnswers();
    E().AdvanceFrames(3);
    EXPECT_EQ(Toasts(), std::vector<std::string>{"权限修复成功!"});
    EXPECT_EQ(Active(), SceneName::ALARM_SCENE);
}

TEST_F(AlarmSceneTest, ALayoutWithoutSevenDaysIsAnErrorAndSavesNothing) {
    // The shipped layout with its Sunday button taken out.
    E().Scenes().RegisterTemplate(
        SceneName::ALARM_SCENE, "Scenes/AlarmScene", [](engine::Scene& scene) {
            // Detaching Day7 from its parent leaves six buttons under WeekDays and the rest of the
            // layout as shipped.
            if (auto* sunday = scene.Find("AlarmSceneCanvas/Panel/RepeatContainer/WeekDays/Day7")) {
                sunday->SetParent(nullptr);
            }
        });
    // Must exist before Open(), because the error is logged while the screen starts.
    engine::LogCapture log;
    AlarmController* page = Open();
    ASSERT_TRUE(page && page->WeekDays());
    EXPECT_TRUE(log.Contains("周期按钮必须为7个"));
    // With the day row not started there is no valid choice of days, so the save below has to send
    // nothing at all.
    EXPECT_FALSE(page->WeekDays()->IsStarted());
    EXPECT_EQ(Day(page, 1)->Find("Name")->GetComponent<engine::Text>()->text, "")
        << "no button is named";
    EXPECT_EQ(Time(page), "08:00") << "the rest of the screen still works";
    Tap(Find(page, "SaveButton"));
    EXPECT_TRUE(standIn->alarmSaves.empty());
    // Back still works after the refused save, so that save must not have put the screen into its
    // waiting state.
    Tap(Find(page, "BackButton"));
    EXPECT_EQ(Reached(), SceneName::TOOLBOX_SCENE);
}

}  // namespace
}  // namespace oru
