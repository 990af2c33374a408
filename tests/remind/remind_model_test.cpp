#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "alarm_clock_stand_in.h"
#include "engine/bridge.h"
#include "remind/alarm_clock_info.h"
#include "remind/remind_constant.h"
#include "remind/remind_helper.h"
#include "remind/remind_manager.h"
#include "storage/db_fixture.h"

namespace oru {
namespace {

// Runs a test body in one time zone and puts the old one back.
class ZoneGuard {
  public:
    explicit ZoneGuard(const char* zone) {
        const char* old = std::getenv("TZ");
        // An unset TZ and an empty one mean different things to the C library, so this flag
        // decides between setenv and unsetenv on the way out.
        _had = old != nullptr;
        // Copied at once, because the text behind getenv's pointer need not survive the setenv
        // below.
        _old = old ? old : "";
        setenv("TZ", zone, 1);
        // Setting the variable is not enough by itself: tzset makes the C library take up the new
        // zone, here and again in the destructor.
        tzset();
    }
    ~ZoneGuard() {
        if (_had) {
            setenv("TZ", _old.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

  private:
    bool _had = false;
    std::string _old;
};

// Fills a drink reminder whose date, time and repeat are the test's choice. Months count from 1,
// so 2 is February. The creation time ends in 123 milliseconds, so a conversion that rounded to
// seconds would show.
RemindBean Bean(int repeatType, int year, int month, int day, int hour, int minute) {
    RemindBean bean;
    bean.tag = RemindConstant::RemindTag::TAG_DRINK;
    bean.create_date = 1700000000123;
    bean.repeat_type = repeatType;
    bean.desc = "喝水提醒";
    bean.trigger_year = year;
    bean.trigger_month = month;
    bean.trigger_day = day;
    bean.trigger_hour = hour;
    bean.trigger_minutes = minute;
    return bean;
}

// The lookups are probed just past the ends of the tables: type 3 has a text while 0 and 4 have
// none. An index outside a table gives an empty string instead of failing.
TEST(RemindConstantTest, EveryTableGivesItsEntryAndNothingOutsideIt) {
    EXPECT_EQ(RemindConstant::GetIconByTag(2), "Drawable/Remind/drink");
    EXPECT_EQ(RemindConstant::GetNameByTag(6), "吃饭");
    EXPECT_EQ(RemindConstant::GetRepeatByType(3), "工作日");
    EXPECT_EQ(RemindConstant::GetIconByTag(0), "");
    EXPECT_EQ(RemindConstant::GetIconByTag(7), "");
    EXPECT_EQ(RemindConstant::GetNameByTag(-1), "");
    EXPECT_EQ(RemindConstant::GetRepeatByType(0), "");
    EXPECT_EQ(RemindConstant::GetRepeatByType(4), "");
}

TEST(RemindConvertTest, RepeatsAndOneOffsBecomeTheAlarmClocksRecords) {
    // The guard has to be a named local: a temporary would put the old zone back before the
    // conversion runs.
    ZoneGuard zone("Asia/Shanghai");
    // 2024-02-29 00:00 in UTC+8 is 2024-02-28 16:00 UTC.
    const auto leap = RemindHelper::ConvertAlarmClockInfo(Bean(1, 2024, 2, 29, 0, 0));
    EXPECT_EQ(leap.repeat, "");
    EXPECT_EQ(leap.trigger_time, 1709136000000);
    EXPECT_FALSE(leap.isOn);
    EXPECT_EQ(leap.create_date, 1700000000123);

    struct Case {
        int repeatType;
        const char* repeat;
    };
    // Type 2 lists all seven days and type 3 Monday to Friday. Type 0, which has no text in the
    // repeat table, is sent as daily as well.
    for (const Case& c :
         {Case{2, "1,2,3,4,5,6,7"}, Case{3, "1,2,3,4,5"}, Case{0, "1,2,3,4,5,6,7"}}) {
        const auto info =
            RemindHelper::ConvertAlarmClockInfo(Bean(c.repeatType, 2024, 2, 29, 7, 5));
        EXPECT_EQ(info.repeat, c.repeat) << c.repeatType;
        EXPECT_EQ(info.trigger_time, 0) << c.repeatType << ": a repeat carries no moment";
        EXPECT_EQ(info.trigger_hour, 7);
        EXPECT_EQ(info.trigger_minutes, 5);
    }
    EXPECT_EQ(RemindHelper::ConvertAlarmClockMediaInfo(Bean(2, 2024, 1, 1, 0, 0)).ToJson(),
              R"({"media_id":"2","type":2,"path":"1"})");
}

// The offset has to be looked up for the date itself. One fixed offset would put either the July
// or the January moment an hour out.
TEST(RemindConvertTest, AOneOffInSummerTimeRingsAtItsWallClockTime) {
    ZoneGuard zone("Europe/Berlin");
    // 1 July 2025 09:30 in Berlin is summer time, UTC+2: 07:30 UTC.
    EXPECT_EQ(RemindHelper::LocalMillis(2025, 7, 1, 9, 30), 1751355000000);
    // 1 January 2025 09:30 is winter time, UTC+1: 08:30 UTC.
    EXPECT_EQ(RemindHelper::LocalMillis(2025, 1, 1, 9, 30), 1735720200000);
}

TEST(AlarmClockInfoTest, TheJsonIsCompactInItsOrderAndReadsBack) {
    AlarmClockInfo info;
    info.create_date = 1563615201207;
    info.repeat = "1,7";
    // The quotes inside the text must be escaped on the way out and restored on the way back.
    info.desc = "喝水\"提醒\"";
    info.trigger_hour = 7;
    info.trigger_minutes = 5;
    info.isOn = true;
    EXPECT_EQ(
        info.ToJson(),
        R"({"create_date":1563615201207,"repeat":"1,7","desc":"喝水\"提醒\"","trigger_hour":7,"trigger_minutes":5,"isOn":true,"trigger_time":0})");
    EXPECT_EQ(AlarmClockInfo::FromJson(info.ToJson()), info);
    EXPECT_EQ(AlarmClockInfo::FromJson("null"), std::nullopt);
    // Text cut short, an array, a string where a number belongs and a number where a bool belongs:
    // a wrong type rejects the whole record rather than leaving that field at its default.
    for (const char* bad : {"{", "[1]", R"({"trigger_hour":"8"})", R"({"isOn":1})"}) {
        EXPECT_EQ(AlarmClockInfo::FromJson(bad), std::nullopt) << bad;
    }
    const auto fallback = AlarmClockInfo::FromJson(AlarmManager::DEFAULT_ALARM);
    ASSERT_TRUE(fallback);
    EXPECT_EQ(fallback->repeat, "1");
    EXPECT_EQ(fallback->trigger_hour, 8);
    EXPECT_TRUE(fallback->isOn);
    EXPECT_EQ(fallback->trigger_time, 0);
}

// Monday is 1 and Sunday 7, which leaves 0 free for a name that is no weekday.
TEST(AlarmUtilsTest, DaysTimesAndRepeatsBecomeNumbers) {
    const std::map<std::string, int> days = {{"周一", 1}, {"周三", 3}, {"周日", 7},
                                             {"周八", 0}, {"", 0},     {"Mon", 0}};
    for (const auto& [name, value] : days) {
        EXPECT_EQ(AlarmUtils::GetWeekDayValue(name), value) << name;
    }
    // The number is hour * 100 + minute: 7 * 100 + 5 = 705. Leading zeros vanish, so 00:07 is
    // plain 7.
    EXPECT_EQ(AlarmUtils::GetFormatTime(7, 5), 705);
    EXPECT_EQ(AlarmUtils::GetFormatTime(23, 59), 2359);
    EXPECT_EQ(AlarmUtils::GetFormatTime(0, 0), 0);
    EXPECT_EQ(AlarmUtils::GetFormatTime(0, 7), 7);
    // The digits are joined in their order, so "1,3,5" becomes 135. One part that is no number
    // turns the whole result to 0, not just that part.
    const std::map<std::string, int64_t> repeats = {
        {"", 0}, {"7", 7}, {"1,3,5", 135}, {"1,2,3,4,5,6,7", 1234567}, {"1,x", 0}, {"1,7", 17}};
    for (const auto& [text, value] : repeats) {
        EXPECT_EQ(AlarmUtils::GetFormatRepeat(text), value) << text;
    }
}

class AlarmClockTest : public ::testing::Test {
  protected:
    void SetUp() override {
        engine::Bridge::ResetForTests();
        standIn = AlarmClockStandIn::Define(reachable);
    }
    void TearDown() override { engine::Bridge::ResetForTests(); }
    std::shared_ptr<AlarmClockStandIn> standIn;
    bool reachable = true;
};

TEST_F(AlarmClockTest, CallsCarryTheRecordsAndTheirAnswers) {
    const AlarmClockInfo info = RemindHelper::ConvertAlarmClockInfo(Bean(2, 2024, 1, 1, 7, 0));
    const AlarmClockMediaInfo media =
        RemindHelper::ConvertAlarmClockMediaInfo(Bean(2, 0, 1, 1, 0, 0));
    EXPECT_TRUE(RemindManager::CreateRemind(&info, &media));
    standIn->answer = false;
    EXPECT_FALSE(RemindManager::UpdateRemind(&info, &media)) << "the alarm clock's own answer";
    RemindManager::DeleteRemind(&info);
    AlarmClockInfo alarm;
    alarm.repeat = "1,7";
    alarm.isOn = true;
    // No media record is given here, so the logged call carries a placeholder one in its place.
    EXPECT_FALSE(AlarmManager::CreateAlarm(&alarm));
    EXPECT_EQ(standIn->calls, (std::vector<std::string>{
                                  "createRemind " + info.ToJson() + " " + media.ToJson(),
                                  "updateRemind " + info.ToJson() + " " + media.ToJson(),
                                  "deleteRemind " + info.ToJson(),
                                  "createAlarmClock " + alarm.ToJson() +
                                      R"( {"media_id":"-1","type":1,"path":"place holder"})",
                              }));
    // No record: nothing is asked.
    EXPECT_FALSE(RemindManager::CreateRemind(nullptr, &media));
    EXPECT_FALSE(AlarmManager::CreateAlarm(nullptr));
    EXPECT_EQ(standIn->calls.size(), 4u);
}

TEST_F(AlarmClockTest, TheStoredAlarmOrTheDefaultComesBack) {
    // None stored: 08:00 on Mondays, on.
    auto alarm = AlarmManager::GetSaveAlarm();
    ASSERT_TRUE(alarm);
    EXPECT_EQ(alarm->ToJson(), AlarmClockInfo::FromJson(AlarmManager::DEFAULT_ALARM)->ToJson());

    AlarmClockInfo saved;
    saved.create_date = 42;
    saved.repeat = "1,7";
    saved.trigger_hour = 7;
    saved.trigger_minutes = 5;
    standIn->stored = saved.ToJson();
    EXPECT_EQ(AlarmManager::GetSaveAlarm(), saved);
    standIn->stored = std::string("null");
    EXPECT_EQ(AlarmManager::GetSaveAlarm(), std::nullopt) << "a stored null is no alarm";

    // Unreachable: creates report false, a delete does nothing, the default stands.
    reachable = false;
    const AlarmClockInfo info;
    const AlarmClockMediaInfo media;
    EXPECT_FALSE(RemindManager::CreateRemind(&info, &media));
    EXPECT_FALSE(RemindManager::UpdateRemind(&info, &media));
    RemindManager::DeleteRemind(&info);
    // The stored text is still null, which gave no alarm while the clock could be reached. Hour 8
    // shows that an unreachable clock leads to the default instead.
    EXPECT_EQ(AlarmManager::GetSaveAlarm()->trigger_hour, 8);
    EXPECT_TRUE(standIn->calls.empty());
}

class RemindDbTest : public DbTest {};

TEST_F(RemindDbTest, RemindersAreInsertedChangedAndDeletedByRow) {
    EXPECT_TRUE(RemindHelper::GetAllRemind().empty());
    EXPECT_FALSE(RemindHelper::InsertRemind(nullptr));
    RemindBean first = Bean(3, 2025, 3, 1, 7, 0);
    RemindBean second = Bean(1, 2025, 3, 2, 21, 30);
    second.desc = "约会提醒";
    ASSERT_TRUE(RemindHelper::InsertRemind(&first));
    ASSERT_TRUE(RemindHelper::InsertRemind(&second));
    auto all = RemindHelper::GetAllRemind();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].desc, "喝水提醒");
    EXPECT_EQ(all[1].desc, "约会提醒");
    EXPECT_EQ(all[1].trigger_minutes, 30);

    // Update and delete work on the beans read back from the table, not on first and second.
    all[0].desc = "运动提醒";
    all[0].tag = RemindConstant::RemindTag::TAG_SPORT;
    EXPECT_TRUE(RemindHelper::UpdateRemind(&all[0]));
    EXPECT_TRUE(RemindHelper::DeleteRemind(&all[1]));
    EXPECT_FALSE(RemindHelper::DeleteRemind(&all[1])) << "gone already";
    all = RemindHelper::GetAllRemind();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].desc, "运动提醒");
    EXPECT_EQ(all[0].tag, 3);
    // This value does not fit in 32 bits, so the column and the code that reads it must both keep
    // 64.
    EXPECT_EQ(all[0].create_date, 1700000000123);
}

}  // namespace
}  // namespace oru
