/*
 * Checks the next-ring calculation directly, without a daemon or a bus. Each test builds a record
 * whose reference is the moment the search starts from, puts the process into a time zone and
 * compares NextRing with a moment worked out by LocalMs. NextRing and LocalText depend on the
 * process-wide zone, so a ZoneScope has to be alive while they run; LocalMs is given its zone by
 * name. The cases cover weekday rules, clock changes, one-offs with their lateness, and the alarm
 * switch.
 */
#include <gtest/gtest.h>

#include <time.h>
#include <cstdlib>
#include <optional>
#include <string>

#include "daemon_fixture.h"
#include "schedule.h"

namespace {

using alarmd::AlarmClockMediaInfo;
using alarmd::ScheduledRecord;
using alarmdtest::LocalMs;

// Runs the computation in zone `tz`, as the daemon runs in the user's zone.
class ZoneScope {
  public:
    // Changes TZ for the whole process, so scopes must not run on parallel threads. tzset makes
    // the C library take up the new value.
    explicit ZoneScope(const std::string& tz) {
        const char* old = std::getenv("TZ");
        if (old) {
            // Copied into a string, since the setenv below may invalidate the pointer getenv
            // returned.
            _saved = old;
        }
        ::setenv("TZ", tz.c_str(), 1);
        ::tzset();
    }
    // Puts back the earlier zone. A TZ that was not set is removed rather than set to empty,
    // because the C library treats the two differently: unset means the system's zone.
    ~ZoneScope() {
        if (_saved) {
            ::setenv("TZ", _saved->c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }

  private:
    std::optional<std::string> _saved;
};

// Makes a repeating reminder, or a one-off if repeat is empty and triggerTime is given. The media
// marks it as a reminder; the alarm test overwrites those fields.
ScheduledRecord Reminder(const std::string& repeat, int hour, int minute, int64_t reference,
                         int64_t triggerTime = 0) {
    ScheduledRecord record;
    record.info.createDate = 1;
    record.info.repeat = repeat;
    record.info.triggerHour = hour;
    record.info.triggerMinutes = minute;
    record.info.triggerTime = triggerTime;
    record.media.mediaId = "2";
    record.media.type = AlarmClockMediaInfo::kTypeRemind;
    record.reference = reference;
    return record;
}

struct NextCase {
    // Becomes the suffix of the generated test name, so it must be unique in the list and hold
    // just letters, digits or underscores.
    const char* name;
    const char* tz;
    const char* repeat;
    int hour;
    int minute;
    const char* after;     // local time the search starts from
    const char* expected;  // local time of the next ring, in the same zone
};

class NextMomentTest : public ::testing::TestWithParam<NextCase> {};

// The search is strictly after the start: from 07:00 on the 24th a daily 07:00 ring gives the
// 25th, but from 06:59 it gives the 24th. The leap day case starts on Monday 2028-02-28 and has to
// count the 29th to land on Sunday, March 5.
TEST_P(NextMomentTest, FindsTheNextLocalMoment) {
    const NextCase& c = GetParam();
    ZoneScope zone(c.tz);
    const auto record = Reminder(c.repeat, c.hour, c.minute, LocalMs(c.after, c.tz));
    const auto next = alarmd::NextRing(record);
    ASSERT_TRUE(next.has_value());
    // Compared as text first, so that a failure shows readable local times; the next line then
    // checks the exact millisecond.
    EXPECT_EQ(alarmd::LocalText(*next), alarmd::LocalText(LocalMs(c.expected, c.tz)));
    EXPECT_EQ(*next, LocalMs(c.expected, c.tz));
}

// 2026-12-24 is a Thursday; 2026-03-29 and 2026-10-25 are the last Sundays
// of March and October, when Berlin moves its clocks.
INSTANTIATE_TEST_SUITE_P(
    Rules, NextMomentTest,
    ::testing::Values(NextCase{"WorkdaysThursdayToFriday", "Europe/Berlin", "1,2,3,4,5", 7, 0,
                               "2026-12-24 08:00", "2026-12-25 07:00"},
                      NextCase{"WorkdaysFridaySkipsTheWeekend", "Europe/Berlin", "1,2,3,4,5", 7, 0,
                               "2026-12-25 07:00", "2026-12-28 07:00"},
                      NextCase{"WorkdaysFromSaturday", "Europe/Berlin", "1,2,3,4,5", 7, 0,
                               "2026-12-26 06:00", "2026-12-28 07:00"},
                      NextCase{"EveryDayLaterToday", "Europe/Berlin", "1,2,3,4,5,6,7", 7, 0,
                               "2026-12-24 06:59", "2026-12-24 07:00"},
                      NextCase{"EveryDayAtTheMomentItselfIsTomorrow", "Europe/Berlin",
                               "1,2,3,4,5,6,7", 7, 0, "2026-12-24 07:00", "2026-12-25 07:00"},
                      NextCase{"EveryDayAcrossTheYear", "Europe/Berlin", "1,2,3,4,5,6,7", 0, 0,
                               "2026-12-31 23:30", "2027-01-01 00:00"},
                      NextCase{"SundayOnlyAWeekOn", "Europe/Berlin", "7", 9, 30, "2026-12-27 10:00",
                               "2027-01-03 09:30"},
                      NextCase{"SundayAcrossLeapDay", "Asia/Shanghai", "7", 8, 0,
                               "2028-02-28 12:00", "2028-03-05 08:00"},
                      NextCase{"SpringForwardKeepsWallClock", "Europe/Berlin", "1,2,3,4,5,6,7", 7,
                               0, "2026-03-28 07:00", "2026-03-29 07:00"},
                      NextCase{"FallBackKeepsWallClock", "Europe/Berlin", "1,2,3,4,5,6,7", 7, 0,
                               "2026-10-24 07:00", "2026-10-25 07:00"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NextMomentDst, DaysAcrossTheChangesAreShorterAndLonger) {
    ZoneScope zone("Europe/Berlin");
    constexpr int64_t kHour = 3600 * 1000;
    const auto spring =
        Reminder("1,2,3,4,5,6,7", 7, 0, LocalMs("2026-03-28 07:00", "Europe/Berlin"));
    // 07:00 is 06:00 UTC on Saturday but 05:00 UTC on Sunday, which leaves 23 hours. Adding a
    // fixed 24 hours would ring at 08:00 on that day.
    EXPECT_EQ(*alarmd::NextRing(spring) - spring.reference, 23 * kHour);
    const auto autumn =
        Reminder("1,2,3,4,5,6,7", 7, 0, LocalMs("2026-10-24 07:00", "Europe/Berlin"));
    // The reverse: 05:00 UTC on Saturday and 06:00 UTC on Sunday, 25 hours apart. A fixed 24 hours
    // would ring at 06:00.
    EXPECT_EQ(*alarmd::NextRing(autumn) - autumn.reference, 25 * kHour);
    // 02:30 does not exist on the spring Sunday: the ring comes on that day
    // after the change, not a day late and not on Saturday.
    const auto gap = Reminder("7", 2, 30, LocalMs("2026-03-28 12:00", "Europe/Berlin"));
    // Clocks jump from 02:00 to 03:00 that night. The checks pin the date and that the ring comes
    // after 01:59, and leave the exact minute open.
    const std::string text = alarmd::LocalText(*alarmd::NextRing(gap));
    EXPECT_EQ(text.substr(0, 10), "2026-03-29") << text;
    EXPECT_GT(*alarmd::NextRing(gap), LocalMs("2026-03-29 01:59", "Europe/Berlin"));
}

TEST(NextMomentZone, AChangedZoneMovesTheNextRing) {
    // Noon UTC is 13:00 in Berlin and 21:00 in Tokyo, past 07:00 on the 24th in both, so both next
    // rings fall on the 25th. As moments they are eight hours apart: 06:00 UTC on the 25th and
    // 22:00 UTC on the 24th.
    const int64_t reference = LocalMs("2026-12-24 12:00", "UTC");
    const auto record = Reminder("1,2,3,4,5,6,7", 7, 0, reference);
    int64_t berlin;
    int64_t tokyo;
    {
        // The braces end this scope before the next begins, so each calculation sees one zone and
        // the earlier TZ is back in between.
        ZoneScope zone("Europe/Berlin");
        berlin = *alarmd::NextRing(record);
    }
    {
        ZoneScope zone("Asia/Tokyo");
        tokyo = *alarmd::NextRing(record);
    }
    EXPECT_EQ(berlin, LocalMs("2026-12-25 07:00", "Europe/Berlin"));
    EXPECT_EQ(tokyo, LocalMs("2026-12-25 07:00", "Asia/Tokyo"));
}

TEST(NextRingOneOff, RingsAtItsMomentOncePastOrNot) {
    ZoneScope zone("Europe/Berlin");
    const int64_t saved = LocalMs("2026-12-24 12:00", "Europe/Berlin");
    const int64_t ahead = LocalMs("2026-12-24 18:00", "Europe/Berlin");
    const int64_t past = LocalMs("2026-12-23 18:00", "Europe/Berlin");

    auto future = Reminder("", 18, 0, saved, ahead);
    EXPECT_EQ(alarmd::NextRing(future), ahead);
    // Missed while asleep: late. On time: not.
    EXPECT_TRUE(alarmd::IsLate(future, ahead, ahead + 2 * alarmd::kLateAfterMs));
    // One second after the due moment still counts as on time; twice kLateAfterMs does not.
    EXPECT_FALSE(alarmd::IsLate(future, ahead, ahead + 1000));

    // Already past when saved: due at once, and not late.
    auto before = Reminder("", 18, 0, saved, past);
    // A one-off's own moment is returned even though it lies 18 hours before the reference; a
    // repeating record would be searched forward from there.
    EXPECT_EQ(alarmd::NextRing(before), past);
    // Unlike the late case above, the due moment lies before the record was saved, so the gap is
    // not a missed ring.
    EXPECT_FALSE(alarmd::IsLate(before, past, saved));

    // It is this flag that ends a one-off, not the passing of time: the reminder above was past
    // and still had a next ring.
    future.fired = true;
    EXPECT_EQ(alarmd::NextRing(future), std::nullopt);
}

TEST(NextRingAlarm, OnlyASwitchedOnAlarmRingsWhileRemindersAlwaysDo) {
    ZoneScope zone("Europe/Berlin");
    const int64_t saved = LocalMs("2026-12-24 12:00", "Europe/Berlin");
    // Starts as a reminder and becomes an alarm through its media type, which decides whether isOn
    // counts.
    auto alarm = Reminder("1,2,3,4,5,6,7", 7, 5, saved);
    alarm.media.mediaId = "-1";
    alarm.media.type = AlarmClockMediaInfo::kTypeAlarm;
    alarm.info.isOn = false;
    EXPECT_EQ(alarmd::NextRing(alarm), std::nullopt);
    alarm.info.isOn = true;
    EXPECT_EQ(alarmd::NextRing(alarm), LocalMs("2026-12-25 07:05", "Europe/Berlin"));

    // Reminders carry isOn false and ring all the same.
    const auto reminder = Reminder("1,2,3,4,5,6,7", 7, 5, saved);
    ASSERT_FALSE(reminder.info.isOn);
    EXPECT_EQ(alarmd::NextRing(reminder), LocalMs("2026-12-25 07:05", "Europe/Berlin"));

    // An alarm with no day selected rings once, at the next 07:05.
    auto noDay = alarm;
    // triggerTime is 0 here, so the moment has to come from the hour and minute, unlike a one-off
    // reminder, which returns its triggerTime.
    noDay.info.repeat = "";
    EXPECT_EQ(alarmd::NextRing(noDay), LocalMs("2026-12-25 07:05", "Europe/Berlin"));
}

}  // namespace
