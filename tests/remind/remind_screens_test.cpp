#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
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
#include "engine/settings_store.h"
#include "engine/templates.h"
#include "engine/wall_clock.h"
#include "engine_fixture.h"
#include "platform/desktop_shell.h"
#include "platform/time_utils.h"
#include "remind/remind_constant.h"
#include "remind/remind_detail_script.h"
#include "remind/remind_helper.h"
#include "remind/remind_manager.h"
#include "remind/remind_report.h"
#include "remind/remind_scripts.h"
#include "storage/core_db.h"
#include "storage/sqlite_db.h"
#include "tallyx_rows.h"

namespace oru {
namespace {

namespace fs = std::filesystem;

// Sets only the date, with months counted from 1; the other fields keep the bean's defaults.
RemindBean Date(int year, int month, int day) {
    RemindBean bean;
    bean.trigger_year = year;
    bean.trigger_month = month;
    bean.trigger_day = day;
    return bean;
}

// Runs one step per table row and compares the whole date. A month step that lands past the end of
// the new month is pulled back: 31 May plus one gives 30 June. Steps wrap inside their own field
// and carry nothing over, so December plus one is January of the same year, and 30 April plus one
// day is 1 April.
TEST(RemindDateRulesTest, EveryStepLeavesADayThatExists) {
    using Step = void (*)(RemindBean&, int);
    struct Case {
        const char* label;
        int year, month, day;
        Step step;
        int delta;
        int toYear, toMonth, toDay;
    };
    const Step year = RemindDateRules::StepYear;
    const Step month = RemindDateRules::StepMonth;
    const Step day = RemindDateRules::StepDay;
    const Case cases[] = {
        {"31 Jan + month in a leap year", 2024, 1, 31, month, 1, 2024, 2, 29},
        {"31 Jan + month otherwise", 2023, 1, 31, month, 1, 2023, 2, 28},
        {"31 May + month", 2024, 5, 31, month, 1, 2024, 6, 30},
        {"29 Mar - month reaches 29 Feb", 2024, 3, 29, month, -1, 2024, 2, 28},
        {"29 Jan + month reaches 29 Feb", 2024, 1, 29, month, 1, 2024, 2, 28},
        {"December + month wraps, the year stays", 2024, 12, 15, month, 1, 2024, 1, 15},
        {"January - month wraps, the year stays", 2024, 1, 15, month, -1, 2024, 12, 15},
        {"29 Feb 2024 + year", 2024, 2, 29, year, 1, 2025, 2, 28},
        {"29 Feb 2024 - year", 2024, 2, 29, year, -1, 2023, 2, 28},
        {"28 Feb 2023 + year keeps the day", 2023, 2, 28, year, 1, 2024, 2, 28},
        {"1 Apr - day", 2024, 4, 1, day, -1, 2024, 4, 30},
        {"30 Apr + day", 2024, 4, 30, day, 1, 2024, 4, 1},
        {"31 Dec + day stays in December", 2024, 12, 31, day, 1, 2024, 12, 1},
        {"28 Feb + day in a leap year", 2024, 2, 28, day, 1, 2024, 2, 29},
        {"28 Feb + day otherwise", 2023, 2, 28, day, 1, 2023, 2, 1},
        {"1 Mar - day", 2023, 3, 1, day, -1, 2023, 3, 31},
    };
    for (const Case& c : cases) {
        RemindBean bean = Date(c.year, c.month, c.day);
        c.step(bean, c.delta);
        // Compared as one vector, so a failure prints the full date and not just the part that
        // differs.
        EXPECT_EQ((std::vector<int>{bean.trigger_year, bean.trigger_month, bean.trigger_day}),
                  (std::vector<int>{c.toYear, c.toMonth, c.toDay}))
            << c.label;
    }
}

TEST(RemindDateRulesTest, HourAndMinuteWrapBothWays) {
    struct Case {
        int hour, minute, hourDelta, minuteDelta, toHour, toMinute;
    };
    // The hour steps first and the minute after it, which would expose a carry: from 23:59 with
    // both up, the hour wraps to 0 and must stay 0 when the minute wraps as well. With a carry it
    // would end at 1.
    for (const Case& c :
         {Case{23, 59, 1, 1, 0, 0}, Case{0, 0, -1, -1, 23, 59}, Case{7, 5, 1, -1, 8, 4}}) {
        RemindBean bean;
        bean.trigger_hour = c.hour;
        bean.trigger_minutes = c.minute;
        RemindDateRules::StepHour(bean, c.hourDelta);
        RemindDateRules::StepMinute(bean, c.minuteDelta);
        EXPECT_EQ(bean.trigger_hour, c.toHour) << c.hour;
        EXPECT_EQ(bean.trigger_minutes, c.toMinute) << c.minute;
    }
}

// The shipped reminder scene and pages over a fresh database, the stand-in
// alarm clock and the desktop permission component; the scenes it leaves
// for are empty.
class RemindScreensTest : public EngineTest {
  protected:
    // The base fixture goes first, since the registrations below need its engine. The old
    // singletons are dropped before the resources are pointed at the new directory, so nothing
    // from an earlier test carries over.
    void SetUp() override {
        EngineTest::SetUp();
        std::string pattern = testing::TempDir() + "oru-remind-XXXXXX";
        // mkdtemp replaces the X characters inside the string itself, so pattern holds the real
        // directory name only after this call.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dataDir = pattern;
        engine::AudioDevice::ResetForTests();
        engine::SettingsStore::ResetForTests();
        engine::Resources::Configure(ORU_ASSETS_DIR, dataDir);
        ASSERT_TRUE(engine::AudioDevice::Instance().Open(engine::AudioMode::Silent));
        PageManager::ResetForTests();
        MSceneManager::ResetForTests();
        // The components and scenes have to be registered before a test loads the reminder scene,
        // which is built from them.
        RegisterPageComponents();
        engine::ComponentFactory::Register<ToastScript>("ToastScript");
        RegisterRouterComponents();
        RegisterRouterScenes();
        RegisterRemindComponents();
        for (const char* name : {SceneName::MAIN_SCENE, SceneName::TOOLBOX_SCENE}) {
            E().Scenes().Register(name, [](engine::Scene&) {});
        }
        E().SetScreenSize(540, 960);
        RegisterDesktopShell();
        standIn = AlarmClockStandIn::Define(reachable);
        // The 31st is useful here: one step up from March has to shorten the day to 30. The
        // editor's starting values of 2026, 3, 31, 07 and 05 come from this moment.
        engine::WallClock::SetLocal(2026, 3, 31, 7, 5);
        // Keeps each row as the table name, a space and the row's JSON. The expected strings have
        // day_repeat after item_txt, so Row must keep the order in which its fields were added; a
        // type that sorts its keys would break them.
        RemindReport::SetReporter([this](const std::string& table, const RemindReport::Row& row) {
            reports.push_back(table + " " + row.dump());
        });
        SetGuideResultSender(
            [this](const std::string& action, int state) { sent.emplace_back(action, state); });
    }
    void TearDown() override {
        // Permission answers still on their way are waited for first, while the engine and the
        // collectors they may reach are still there.
        WaitForDesktopPermissionAnswers();
        // Both callbacks hold a pointer to this fixture, so they are taken out before it is
        // destroyed.
        RemindReport::SetReporter(nullptr);
        SetGuideResultSender(nullptr);
        engine::WallClock::SetSource(nullptr);
        PageManager::ResetForTests();
        MSceneManager::ResetForTests();
        EngineTest::TearDown();
        CoreDB::ResetForTests();
        SQLiteDB::Instance()->Dispose();
        engine::AudioDevice::ResetForTests();
        engine::SettingsStore::ResetForTests();
        // The directory goes last, after the stores that may still use it are released. The error
        // code keeps a failed removal from throwing.
        std::error_code ignored;
        fs::remove_all(dataDir, ignored);
    }

    // Loads the scene and lets it settle: three frames for it to start and ask for the permission,
    // a wait for the answer, then two more frames for the scene to act on it. A failed assert here
    // leaves only this helper, and the calling test goes on.
    void OpenScene(std::optional<SceneParams> params = std::nullopt) {
        ASSERT_TRUE(MSceneManager::LoadScene(SceneName::REMIND_SCENE, std::move(params)));
        E().AdvanceFrames(3);
        WaitForDesktopPermissionAnswers();
        E().AdvanceFrames(2);
    }
    // Lists the open pages from the bottom up, so the list page comes first and a dialog or the
    // editor after it.
    std::vector<std::string> Pages() { return PageManager::GetInstance().OpenPageNames(); }
    template <typename T>
    T* Page() {
        // Gives null when the top page is of another type, so a test can use the result to check
        // which page is open.
        return dynamic_cast<T*>(PageManager::GetInstance().TopPage());
    }
    // Finds the list even when a dialog or the editor covers it, by walking the engine's objects
    // instead of asking for the top page. It gives null unless the list page is at the bottom of
    // the stack.
    RemindScript* List() {
        auto names = Pages();
        if (names.empty() || names[0] != RemindPages::MANAGER) {
            return nullptr;
        }
        RemindScript* found = nullptr;
        engine::ForEachObject([&](engine::GameObject& o) {
            if (auto* list = o.GetComponent<RemindScript>()) {
                found = list;
            }
        });
        return found;
    }
    // Taps `path` below the top page.
    void TapOnTop(const std::string& path) {
        // The asserts return from this helper alone, so after a wrong path the test carries on
        // without the tap.
        auto* page = PageManager::GetInstance().TopPage();
        ASSERT_NE(page, nullptr);
        engine::GameObject* object = page->gameObject().Find(path);
        ASSERT_NE(object, nullptr) << path;
        Tap(object);
        // One frame lets the click take effect before the test looks at the pages.
        E().RunFrame();
    }
    std::string TextAt(engine::GameObject& root, const std::string& path) {
        engine::GameObject* object = root.Find(path);
        auto* text = object ? object->GetComponent<engine::Text>() : nullptr;
        return text ? text->text : "<none>";
    }
    // Collects the text of the toasts that exist at this moment. Toasts from earlier steps count
    // for as long as they live, so two failures in a row can give two entries.
    std::vector<std::string> Toasts() {
        std::vector<std::string> shown;
        engine::ForEachObject([&](engine::GameObject& o) {
            if (auto* toast = o.GetComponent<ToastScript>(); toast && toast->ContentText()) {
                shown.push_back(toast->ContentText()->text);
            }
        });
        return shown;
    }
    // Hands over the rows and leaves the collector empty, so the next call sees only what was
    // reported since this one.
    std::vector<std::string> TakeReports() { return std::exchange(reports, {}); }
    // Where the last step led: the active scene, or the transition's target
    // behind "~".
    std::string Reached() {
        // Ten frames give a scene change time to go through. The transition is looked for first,
        // because while it runs the target is not yet the active scene.
        for (int i = 0; i < 10; ++i) {
            E().RunFrame();
        }
        if (auto* transition = engine::FindObjectOfType<TransitionScene>()) {
            return "~" + transition->TargetSceneName();
        }
        return E().Scenes().ActiveSceneName();
    }
    // Builds a reminder for 1 April 2026 that is not in the database yet; the caller inserts it
    // before opening the scene.
    static RemindBean Stored(int tag, int repeatType, const char* desc, int hour, int minute) {
        RemindBean bean;
        bean.tag = tag;
        bean.create_date = 1774000000000;
        bean.repeat_type = repeatType;
        bean.desc = desc;
        bean.trigger_year = 2026;
        bean.trigger_month = 4;
        bean.trigger_day = 1;
        bean.trigger_hour = hour;
        bean.trigger_minutes = minute;
        return bean;
    }

    fs::path dataDir;
    std::shared_ptr<AlarmClockStandIn> standIn;
    bool reachable = true;
    std::vector<std::string> reports;
    std::vector<std::pair<std::string, int>> sent;
};

// With no rows the list opens its dialog on top and hides its own new button and robot. Opening
// the editor takes the dialog away, and going back without saving has to bring it up again.
TEST_F(RemindScreensTest, AnEmptyListShowsTheDialogAgainWheneverTheEditorClosesUnsaved) {
    OpenScene();
    EXPECT_EQ(Pages(), (std::vector<std::string>{RemindPages::MANAGER, RemindPages::NO_REMIND}));
    RemindScript* list = List();
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(list->NewButton() && list->Robot());
    EXPECT_FALSE(list->NewButton()->ActiveSelf());
    EXPECT_FALSE(list->Robot()->ActiveSelf());
    EXPECT_EQ(TakeReports(), (std::vector<std::string>{
                                 R"(vela_cn_reminder_list {"action":1,"pagefrom":1})",
                                 R"(vela_cn_reminder_list_newwindow {"action":1})",
                             }));

    // The second round shows that the dialog's return does not depend on the first opening of the
    // scene.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        TapOnTop("Panel/NewButton");
        EXPECT_EQ(Pages(), (std::vector<std::string>{RemindPages::MANAGER, RemindPages::DETAIL}));
        TapOnTop("Panel/BackButton");
        EXPECT_EQ(Pages(),
                  (std::vector<std::string>{RemindPages::MANAGER, RemindPages::NO_REMIND}));
        // The rows follow the steps: the tap in the dialog, the editor opening, the way back and
        // the dialog showing again. No list row appears among them, because the list page stayed
        // open underneath.
        EXPECT_EQ(
            TakeReports(),
            (std::vector<std::string>{
                R"(vela_cn_reminder_list_newwindow {"action":2})",
                R"(vela_cn_reminder_edit {"action":1,"item":99,"item_txt":"99","day_repeat":99})",
                R"(vela_cn_reminder_edit {"action":2,"item":99,"item_txt":"99","day_repeat":99})",
                R"(vela_cn_reminder_list_newwindow {"action":1})",
            }));
    }
    EXPECT_TRUE(RemindHelper::GetAllRemind().empty());
    EXPECT_TRUE(standIn->calls.empty());
}

TEST_F(RemindScreensTest, ARepeatingReminderDimsTheDateWhoseButtonsThenDoNothing) {
    OpenScene();
    TapOnTop("Panel/NewButton");
    auto* editor = Page<RemindDetailScript>();
    ASSERT_NE(editor, nullptr);
    // Kept for the whole test, which is valid because the editor stays open to the end.
    engine::GameObject& page = editor->gameObject();
    // A new reminder starts from now, once, with the default tag.
    EXPECT_EQ(TextAt(page, "Panel/DateBorder/Year/Text"), "2026");
    EXPECT_EQ(TextAt(page, "Panel/DateBorder/Month/Text"), "3");
    EXPECT_EQ(TextAt(page, "Panel/DateBorder/Day/Text"), "31");
    EXPECT_EQ(TextAt(page, "Panel/Time/Hour/Text"), "07");
    EXPECT_EQ(TextAt(page, "Panel/Time/Minute/Text"), "05");
    EXPECT_EQ(TextAt(page, "Panel/TagButton/TagText"), "默认");
    EXPECT_EQ(TextAt(page, "Panel/RepeatButton/RepeatText"), "仅一次");
    ASSERT_NE(editor->Input(), nullptr);
    EXPECT_EQ(editor->Input()->GetText(), "提醒");
    // Fetched once and checked again after each change of repeat: the same graphics are dimmed and
    // brightened, not made anew.
    const auto graphics = editor->DateGraphics();
    EXPECT_EQ(graphics.size(), 13u) << "six buttons, three numbers, three units, the border";
    for (auto* g : graphics) {
        EXPECT_FLOAT_EQ(g->color.a, 1.0f) << g->gameObject().Path();
    }

    TapOnTop("Panel/RepeatButton");
    // The number at the end of the item's name is the repeat type it chooses, here 2 for every
    // day.
    TapOnTop("Panel/FreqMenu/Content/FreqMenuItem2");
    EXPECT_FALSE(editor->FreqMenu()->ActiveSelf());
    EXPECT_EQ(TextAt(page, "Panel/RepeatButton/RepeatText"), "每天");
    for (auto* g : graphics) {
        EXPECT_FLOAT_EQ(g->color.a, 0.7f) << g->gameObject().Path();
    }
    // The unit words keep their own colour under the new alpha.
    auto* unit = page.Find("Panel/DateBorder/Day/Unit")->GetComponent<engine::Text>();
    auto* number = page.Find("Panel/DateBorder/Day/Text")->GetComponent<engine::Text>();
    EXPECT_FLOAT_EQ(unit->color.r, number->color.r);

    // The taps still reach the buttons, so the unchanged date has to come from the editor ignoring
    // them while the reminder repeats.
    for (const char* path :
         {"Panel/DateBorder/Year/Up", "Panel/DateBorder/Month/Down", "Panel/DateBorder/Day/Up"}) {
        TapOnTop(path);
    }
    EXPECT_EQ(TextAt(page, "Panel/DateBorder/Year/Text"), "2026");
    EXPECT_EQ(TextAt(page, "Panel/DateBorder/Month/Text"), "3");
    EXPECT_EQ(TextAt(page, "Panel/DateBorder/Day/Text"), "31");
    // The time is not tied to the repeat, so its buttons still work: 07 goes down to 06 and 05 up
    // to 06.
    TapOnTop("Panel/Time/Hour/Down");
    TapOnTop("Panel/Time/Minute/Up");
    EXPECT_EQ(TextAt(page, "Panel/Time/Hour/Text"), "06");
    EXPECT_EQ(TextAt(page, "Panel/Time/Minute/Text"), "06");

    // Once again: the date is bright and works.
    TapOnTop("Panel/RepeatButton");
    TapOnTop("Panel/FreqMenu/Content/FreqMenuItem1");
    EXPECT_FLOAT_EQ(graphics.front()->color.a, 1.0f);
    // March 31 goes up to April, which has 30 days, so the day follows the month down.
    TapOnTop("Panel/DateBorder/Month/Up");
    EXPECT_EQ(TextAt(page, "Panel/DateBorder/Month/Text"), "4");
    EXPECT_EQ(TextAt(page, "Panel/DateBorder/Day/Text"), "30") << "no 31 April";
}

TEST_F(RemindScreensTest, ChoosingATagReplacesWhatWasTyped) {
    OpenScene();
    TapOnTop("Panel/NewButton");
    auto* editor = Page<RemindDetailScript>();
    ASSERT_NE(editor, nullptr);
    editor->Input()->SetText("随便写点");
    struct Case {
        int tag;
        const char* text;
        const char* name;
    };
    // The text is the tag's name followed by 提醒, except for tag 1, whose text is 提醒 alone although
    // its name is 默认. After the first round the text being replaced is the one the previous tag
    // wrote.
    for (const Case& c :
         {Case{3, "运动提醒", "运动"}, Case{1, "提醒", "默认"}, Case{6, "吃饭提醒", "吃饭"}}) {
        TapOnTop("Panel/TagButton");
        EXPECT_TRUE(editor->TagMenu()->ActiveSelf());
        TapOnTop("Panel/TagMenu/Content/MenuItem" + std::to_string(c.tag));
        EXPECT_FALSE(editor->TagMenu()->ActiveSelf());
        EXPECT_EQ(editor->Input()->GetText(), c.text);
        EXPECT_EQ(TextAt(editor->gameObject(), "Panel/TagButton/TagText"), c.name);
        // The choice is in the editor's bean at once, before any save.
        EXPECT_EQ(editor->Remind().tag, c.tag);
    }
    // The menu is closed by now, so this relies on Find reaching objects that are inactive.
    engine::GameObject* item = editor->gameObject().Find("Panel/TagMenu/Content/MenuItem2");
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->Find("Image")->GetComponent<engine::Image>()->sprite, "Drawable/Remind/drink");
    EXPECT_EQ(TextAt(*item, "Text"), "喝水");
}

TEST_F(RemindScreensTest, SavingANewReminderSendsItsRecordsAndListsIt) {
    OpenScene();
    TapOnTop("Panel/NewButton");
    TapOnTop("Panel/TagButton");
    TapOnTop("Panel/TagMenu/Content/MenuItem2");
    TapOnTop("Panel/RepeatButton");
    TapOnTop("Panel/FreqMenu/Content/FreqMenuItem2");
    // Drops the rows from opening the scene and the editor, so that only those of the save are
    // compared.
    TakeReports();
    // The record's creation time is compared with this to the millisecond, which works only
    // because the wall clock was set to one moment in SetUp.
    const int64_t now = TimeUtils::getCurrentTime();
    TapOnTop("Panel/SaveButton");

    EXPECT_EQ(
        standIn->calls,
        std::vector<std::string>{
            "createRemind {\"create_date\":" + std::to_string(now) +
            R"(,"repeat":"1,2,3,4,5,6,7","desc":"喝水提醒","trigger_hour":7,"trigger_minutes":5,"isOn":false,"trigger_time":0})"
            R"( {"media_id":"2","type":2,"path":"1"})"});
    const auto rows = RemindHelper::GetAllRemind();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].desc, "喝水提醒");
    EXPECT_EQ(rows[0].create_date, now);
    EXPECT_EQ(rows[0].tag, 2);
    EXPECT_EQ(rows[0].repeat_type, 2);
    // The list of days is built only for the alarm clock's record. The database keeps the repeat
    // type and leaves this column empty.
    EXPECT_EQ(rows[0].repeat, "");
    EXPECT_EQ(Toasts(), std::vector<std::string>{"保存成功"});
    // Pressing save and succeeding are two rows. The first still carries 99 in its item fields;
    // only the second has the chosen tag, text and repeat.
    EXPECT_EQ(
        TakeReports(),
        (std::vector<std::string>{
            R"(vela_cn_reminder_edit {"action":3,"item":99,"item_txt":"99","day_repeat":99})",
            R"(vela_cn_reminder_edit {"action":4,"item":2,"item_txt":"喝水提醒","day_repeat":2})",
        }));
    // With one row stored the list no longer opens its dialog, so it is the only page left.
    EXPECT_EQ(Pages(), std::vector<std::string>{RemindPages::MANAGER});

    RemindScript* list = List();
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->Items().size(), 1u);
    engine::GameObject& row = *list->Items()[0];
    EXPECT_EQ(TextAt(row, "Title"), "喝水提醒");
    EXPECT_EQ(TextAt(row, "Frequency"), "每天");
    EXPECT_EQ(TextAt(row, "Time"), "07:05");
    EXPECT_TRUE(list->NewButton()->ActiveSelf());
    EXPECT_TRUE(list->Robot()->ActiveSelf());
}

TEST_F(RemindScreensTest, TheEditorsSaveReachesTheShellsAnalyticsClassAsTheTablesRows) {
    // Takes out the fixture's collector, so the rows go the normal way to the shell's class, which
    // TallyxRows stands in for.
    RemindReport::SetReporter(nullptr);
    TallyxRows shell;
    shell.Install();
    OpenScene();
    TapOnTop("Panel/NewButton");
    TapOnTop("Panel/TagButton");
    TapOnTop("Panel/TagMenu/Content/MenuItem2");
    TapOnTop("Panel/RepeatButton");
    TapOnTop("Panel/FreqMenu/Content/FreqMenuItem2");
    // Opening the scene and the editor reported rows too; clearing here leaves the two of the
    // save.
    shell.Clear();
    TapOnTop("Panel/SaveButton");
    ASSERT_EQ(RemindHelper::GetAllRemind().size(), 1u);
    // The same fields as in the JSON rows arrive as name=value pairs joined by "&", in the same
    // order and with the Chinese text as it is.
    EXPECT_EQ(shell.Rows(),
              (std::vector<TallyxRow>{
                  {"vela_cn_reminder_edit", "action=3&item=99&item_txt=99&day_repeat=99", true},
                  {"vela_cn_reminder_edit", "action=4&item=2&item_txt=喝水提醒&day_repeat=2", true},
              }));
}

TEST_F(RemindScreensTest, AFailedAlarmClockSaysSoAndThePageStillCloses) {
    // A new reminder with no alarm clock at all keeps its row.
    reachable = false;
    OpenScene();
    TapOnTop("Panel/NewButton");
    TakeReports();
    TapOnTop("Panel/SaveButton");
    EXPECT_EQ(Toasts(), std::vector<std::string>{"保存失败"});
    EXPECT_EQ(Pages(), std::vector<std::string>{RemindPages::MANAGER});
    ASSERT_EQ(RemindHelper::GetAllRemind().size(), 1u);
    // The one row is the press on save; the row that follows a success is missing.
    EXPECT_EQ(TakeReports().size(), 1u) << "no report of a success";

    // An existing one the alarm clock refuses: the row changes all the same.
    reachable = true;
    // The clock can be reached again but says no, which is a different failure from the one above
    // and must end the same way for the user.
    standIn->answer = false;
    RemindScript* list = List();
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->Items().size(), 1u);
    // A copy taken before the edit, for comparing the row's identity and creation time afterwards.
    const RemindBean before = RemindHelper::GetAllRemind()[0];
    // A tap on a row opens the editor on that reminder instead of a new one, so the save becomes
    // an update.
    Tap(list->Items()[0]->Find("Background"));
    auto* editor = Page<RemindDetailScript>();
    ASSERT_NE(editor, nullptr);
    EXPECT_FALSE(editor->IsNew());
    editor->Input()->SetText("早点睡");
    TapOnTop("Panel/Time/Hour/Up");
    TapOnTop("Panel/SaveButton");
    // The first save left no trace here, because an unreachable clock logs nothing.
    ASSERT_EQ(standIn->calls.size(), 1u);
    // Only the start of the call is compared. The rest holds trigger_time, which for a one-off
    // reminder depends on the time zone of the machine. The hour is 8 because the reminder began
    // at 07:05 and was stepped up once.
    EXPECT_TRUE(standIn->calls[0].starts_with(
        "updateRemind {\"create_date\":" + std::to_string(before.create_date) +
        ",\"repeat\":\"\",\"desc\":\"早点睡\",\"trigger_hour\":8"))
        << standIn->calls[0];
    const auto rows = RemindHelper::GetAllRemind();
    ASSERT_EQ(rows.size(), 1u);
    // The same _id shows that the row was changed in place and not replaced by a new one.
    EXPECT_EQ(rows[0]._id, before._id);
    EXPECT_EQ(rows[0].desc, "早点睡");
    EXPECT_EQ(rows[0].trigger_hour, 8);
    // The toast of the first failure is still alive, so both are found.
    EXPECT_EQ(Toasts(), (std::vector<std::string>{"保存失败", "保存失败"}));
    EXPECT_EQ(Pages(), std::vector<std::string>{RemindPages::MANAGER});
    EXPECT_EQ(TextAt(*List()->Items()[0], "Title"), "早点睡");
}

TEST_F(RemindScreensTest, RowsShowTheirReminderInTheDatabasesOrder) {
    // One reminder on workdays and one that rings once, with different tags, so that a mix-up of
    // rows or columns would show.
    RemindBean study = Stored(4, 3, "背单词", 7, 5);
    RemindBean date = Stored(5, 1, "看电影", 19, 30);
    ASSERT_TRUE(RemindHelper::InsertRemind(&study));
    ASSERT_TRUE(RemindHelper::InsertRemind(&date));
    OpenScene();
    EXPECT_EQ(Pages(), std::vector<std::string>{RemindPages::MANAGER});
    RemindScript* list = List();
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->Items().size(), 2u);
    struct Row {
        const char* title;
        const char* frequency;
        const char* time;
        const char* logo;
    };
    // Each column comes from a stored number: tag 4 gives the study icon, type 3 gives 工作日, and
    // hour 7 with minute 5 is padded to 07:05.
    const Row expected[] = {{"背单词", "工作日", "07:05", "Drawable/Remind/study"},
                            {"看电影", "仅一次", "19:30", "Drawable/Remind/date"}};
    for (size_t i = 0; i < 2; ++i) {
        engine::GameObject& row = *list->Items()[i];
        EXPECT_EQ(TextAt(row, "Title"), expected[i].title);
        EXPECT_EQ(TextAt(row, "Frequency"), expected[i].frequency);
        EXPECT_EQ(TextAt(row, "Time"), expected[i].time);
        EXPECT_EQ(row.Find("Logo")->GetComponent<engine::Image>()->sprite, expected[i].logo);
    }
    // An editor opened from a row and left unsaved leaves nothing behind.
    Tap(list->Items()[1]->Find("Background"));
    auto* editor = Page<RemindDetailScript>();
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(TextAt(editor->gameObject(), "Panel/DateBorder/Month/Text"), "4");
    // Changes the editor's working values only. The row must still read 19:30 after going back,
    // which would fail if the editor wrote straight into the list's reminder.
    TapOnTop("Panel/Time/Minute/Up");
    TapOnTop("Panel/BackButton");
    EXPECT_EQ(TextAt(*List()->Items()[1], "Time"), "19:30");
    EXPECT_EQ(List()->Items().size(), 2u) << "the rows were made anew, not added to";
    EXPECT_TRUE(standIn->calls.empty());
}

TEST_F(RemindScreensTest, DeletingAsksFirstAndRemovesBothCopies) {
    RemindBean drink = Stored(2, 2, "喝水", 9, 0);
    ASSERT_TRUE(RemindHelper::InsertRemind(&drink));
    OpenScene();
    TakeReports();
    // The first pass cancels and the second confirms, so the same row proves that asking alone
    // removes nothing.
    Tap(List()->Items()[0]->Find("DeleteButton"));
    auto* dialog = Page<DeleteRemindScript>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->Content()->text, "主人，确定要删除\n「喝水」吗？");
    TapOnTop("Panel/CancelButton");
    EXPECT_EQ(RemindHelper::GetAllRemind().size(), 1u);
    EXPECT_EQ(Pages(), std::vector<std::string>{RemindPages::MANAGER});

    Tap(List()->Items()[0]->Find("DeleteButton"));
    // Taken before the confirmation, since the row is gone afterwards. The alarm clock must
    // receive the full record as converted from the database, not just a key.
    const std::string record =
        RemindHelper::ConvertAlarmClockInfo(RemindHelper::GetAllRemind()[0]).ToJson();
    TapOnTop("Panel/ConfirmButton");
    EXPECT_TRUE(RemindHelper::GetAllRemind().empty());
    EXPECT_EQ(standIn->calls, std::vector<std::string>{"deleteRemind " + record});
    EXPECT_EQ(Pages(), (std::vector<std::string>{RemindPages::MANAGER, RemindPages::NO_REMIND}))
        << "the list, now empty, offers a new one";
    // Both passes start alike, with the delete button and the dialog showing; cancel then reports
    // 3 and confirm 2. The last row is the empty list's dialog.
    EXPECT_EQ(TakeReports(), (std::vector<std::string>{
                                 R"(vela_cn_reminder_list {"action":4,"pagefrom":1})",
                                 R"(vela_cn_reminder_list_deletewindow {"action":1})",
                                 R"(vela_cn_reminder_list_deletewindow {"action":3})",
                                 R"(vela_cn_reminder_list {"action":4,"pagefrom":1})",
                                 R"(vela_cn_reminder_list_deletewindow {"action":1})",
                                 R"(vela_cn_reminder_list_deletewindow {"action":2})",
                                 R"(vela_cn_reminder_list_newwindow {"action":1})",
                             }));
    // A reminder without a text still gets the full question, with nothing between the brackets.
    EXPECT_EQ(DeleteRemindScript::ConfirmText(""), "主人，确定要删除\n「」吗？");
}

// The way in decides the way out: from the toolbox the scene changes directly, while in the guide
// a transition leads to the main scene and the guide's result is sent. A refused permission takes
// the same exits as the back button.
TEST_F(RemindScreensTest, BackAndARefusedPermissionLeaveForWhereTheListCameFrom) {
    struct Case {
        const char* label;
        bool guide;
        bool refuse;
        std::string reached;
        std::vector<std::pair<std::string, int>> sent;
    };
    const std::vector<Case> cases = {
        {"back from the toolbox", false, false, SceneName::TOOLBOX_SCENE, {}},
        {"back in the guide", true, false, "~MainScene", {{"RemindGuide", 0}}},
        {"refused from the toolbox", false, true, SceneName::TOOLBOX_SCENE, {}},
        {"refused in the guide", true, true, "~MainScene", {{"RemindGuide", 0}}},
    };
    const fs::path screenshot = ScreenShotUtils::PermissionBackgroundPath();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        sent.clear();
        reports.clear();
        // Removed for each case, so that finding the file later proves that this case wrote it.
        fs::remove(screenshot);
        // Set before the scene opens, because the answer is settled while OpenScene runs.
        engine::SettingsStore::Instance().SetString(DesktopShellKeys::kPermissionResult,
                                                    c.refuse ? "refuse" : "grant");
        std::optional<SceneParams> params;
        if (c.guide) {
            params = SceneParams{{"guide", 1}};
        }
        OpenScene(params);
        // The origin is reported as 2 for the guide and 1 otherwise, in the first row as well as
        // in the one for going back.
        const std::string from = c.guide ? "2" : "1";
        ASSERT_FALSE(reports.empty());
        EXPECT_EQ(reports[0], R"(vela_cn_reminder_list {"action":1,"pagefrom":)" + from + "}");
        if (c.refuse) {
            EXPECT_TRUE(fs::exists(screenshot)) << "the permission screens show the list behind";
        } else {
            // Held through a Ref and tested again before the second tap, because the first tap may
            // already have destroyed the list.
            engine::Ref<RemindScript> list(List());
            ASSERT_TRUE(list);
            list->OnClickBack();
            if (list) {
                list->OnClickBack();  // a second tap while leaving starts nothing more
            }
        }
        EXPECT_EQ(Reached(), c.reached);
        if (c.guide) {
            // The transition runs the story's task as the main scene loads.
            for (int i = 0; i < 600 && sent.empty(); ++i) {
                // At most 600 steps of 0.05 seconds, which is 30 seconds of engine time, ending as
                // soon as a result is sent. If none comes, the comparison below fails instead of
                // the test hanging.
                E().Advance(0.05);
            }
        }
        // Checked in every case: leaving for the toolbox must send no guide result.
        EXPECT_EQ(sent, c.sent);
        if (!c.refuse) {
            EXPECT_EQ(reports.back(),
                      R"(vela_cn_reminder_list {"action":2,"pagefrom":)" + from + "}");
        }
        // Empties the page stack and runs a frame, so the next case opens the scene without this
        // one's pages.
        PageManager::GetInstance().ResetPageManager();
        E().RunFrame();
    }
}

// With the setting on "ask" the permission is granted only after a question. The user is then told
// by a toast, and the list stays with its dialog as on a normal start.
TEST_F(RemindScreensTest, APermissionAllowedWhenAskedIsToldAndTheListStays) {
    engine::SettingsStore::Instance().SetString(DesktopShellKeys::kPermissionResult, "ask");
    OpenScene();
    // The extra frames give the toast time to appear after the answer.
    E().AdvanceFrames(3);
    EXPECT_EQ(Toasts(), std::vector<std::string>{"权限修复成功!"});
    EXPECT_EQ(Pages(), (std::vector<std::string>{RemindPages::MANAGER, RemindPages::NO_REMIND}));
    EXPECT_EQ(E().Scenes().ActiveSceneName(), SceneName::REMIND_SCENE);
}

}  // namespace
}  // namespace oru
