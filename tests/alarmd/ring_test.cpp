/*
 * Drives a running alarm daemon through its commands and checks what reaches the user:
 * notifications on a private session bus, and the rings and schedule the daemon reports in its
 * status. The fixture starts the daemon at a fixed local time; a test then saves a record, moves
 * the injected clock from moment to moment and counts the notifications so far. Counts are
 * cumulative within a test, because the bus keeps what it has received, even across a daemon
 * restart. The last case starts a daemon with no bus address and reads the failed delivery from
 * the status instead.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "daemon_fixture.h"

namespace {

using alarmdtest::Daemon;
using alarmdtest::LocalMs;
using alarmdtest::SessionBus;
using alarmdtest::TempDir;
using json = nlohmann::json;

constexpr const char* kZone = "Europe/Berlin";
// Second argument of the create commands. The expected notification title goes with media_id: "2"
// shows 喝水, "3" 运动, "6" 吃饭, and the alarm's "-1" shows 闹钟.
const std::string kReminderMedia = R"({"media_id":"2","type":2,"path":"1"})";
const std::string kAlarmMedia = R"({"media_id":"-1","type":1,"path":"place holder"})";

// Builds the record text that goes in as a command's first argument. Days in repeat run from 1 for
// Monday to 7 for Sunday. An empty repeat makes a one-off reminder, whose moment is triggerTime in
// epoch milliseconds; repeating records leave that at 0 and ring by hour and minute.
std::string Record(int64_t createDate, const std::string& repeat, const std::string& desc, int hour,
                   int minute, bool isOn = false, int64_t triggerTime = 0) {
    // ordered_json writes the keys in the order they are assigned below; plain json would sort
    // them.
    nlohmann::ordered_json record;
    record["create_date"] = createDate;
    record["repeat"] = repeat;
    record["desc"] = desc;
    record["trigger_hour"] = hour;
    record["trigger_minutes"] = minute;
    record["isOn"] = isOn;
    record["trigger_time"] = triggerTime;
    return record.dump();
}

// A daemon on an injected clock that starts on Thursday 2026-12-24 at noon in
// Berlin, ringing onto a private bus where our notification service listens.
class RingTest : public ::testing::Test {
  protected:
    // Without a bus the skip leaves SetUp before a daemon exists, so _daemon stays null and the
    // test body does not run. A failed start also ends here, as a fatal failure in SetUp keeps the
    // body from running.
    void SetUp() override {
        if (!_bus.available()) {
            GTEST_SKIP() << "no private session bus: " << _bus.why();
        }
        Daemon::Options options;
        options.runtimeDir = _dir.path() / "run";
        options.dataDir = _dir.path() / "data";
        options.injectedClockMs = LocalMs("2026-12-24 12:00", kZone);
        // Set explicitly so that the expected local times do not depend on the zone of the machine
        // running the tests.
        options.tz = kZone;
        options.busAddress = _bus.address();
        _daemon = std::make_unique<Daemon>(options);
        ASSERT_TRUE(_daemon->started()) << _daemon->startOutput();
    }
    void TearDown() override { _daemon.reset(); }

    // Reads the text as Berlin wall time and sends it as decimal milliseconds. Callers count
    // notifications straight afterwards, with no wait of their own in between.
    void SetClock(const std::string& local) {
        _daemon->Result("setClock", {std::to_string(LocalMs(local, kZone))});
    }
    size_t Shown() { return _bus.Notifications().size(); }

    TempDir _dir;
    SessionBus _bus;
    // Declared last, so that even without TearDown the daemon would be destroyed before the bus
    // and the directory it uses.
    std::unique_ptr<Daemon> _daemon;
};

TEST_F(RingTest, AWorkdayReminderRingsFridayThenMondayNotOnTheWeekend) {
    ASSERT_EQ(
        _daemon->Result("createRemind", {Record(1, "1,2,3,4,5", "喝杯水吧", 7, 0), kReminderMedia}),
        true);
    // The counts are totals, not increments. Friday noon checks that moving the clock again does
    // not repeat the 07:00 ring; the two weekend mornings leave the total at 1, and Monday raises
    // it to 2 at 07:00 but not a minute before.
    const struct {
        const char* at;
        size_t shown;
    } steps[] = {
        {"2026-12-25 06:59", 0}, {"2026-12-25 07:00", 1}, {"2026-12-25 12:00", 1},
        {"2026-12-26 07:00", 1}, {"2026-12-27 07:00", 1}, {"2026-12-28 06:59", 1},
        {"2026-12-28 07:00", 2},
    };
    for (const auto& step : steps) {
        SetClock(step.at);
        EXPECT_EQ(Shown(), step.shown) << "at " << step.at;
    }
    const auto shown = _bus.Notifications();
    ASSERT_EQ(shown.size(), 2u);
    for (const auto& note : shown) {
        EXPECT_EQ(note.summary, "喝水");
        EXPECT_EQ(note.body, "喝杯水吧");
        EXPECT_EQ(note.urgency, 1);
    }
    // A sound of ours, shipped beside the program.
    EXPECT_TRUE(std::filesystem::exists(shown[0].soundFile)) << shown[0].soundFile;
    EXPECT_EQ(std::filesystem::path(shown[0].soundFile).extension(), ".wav");

    // The status lists the rings oldest first, so index 1 is Monday's; +0100 is Berlin's winter
    // offset.
    const auto rings = _daemon->Status()["rings"];
    ASSERT_EQ(rings.size(), 2u);
    EXPECT_EQ(rings[1]["due_local"], "2026-12-28 07:00 +0100 Mon");
    EXPECT_EQ(rings[1]["late"], false);
    EXPECT_EQ(rings[1]["delivered"], true);
}

TEST_F(RingTest, AOneOffRingsOnceAndOneInThePastRingsAtOnce) {
    const int64_t evening = LocalMs("2026-12-24 18:00", kZone);
    ASSERT_EQ(_daemon->Result("createRemind", {Record(1, "", "约会", 18, 0, false, evening),
                                               R"({"media_id":"5","type":2,"path":"1"})"}),
              true);
    SetClock("2026-12-24 17:59");
    EXPECT_EQ(Shown(), 0u);
    SetClock("2026-12-24 18:00");
    EXPECT_EQ(Shown(), 1u);
    // The same wall time a day and a week later: hour and minute are set on a one-off too, but
    // must not make it repeat.
    SetClock("2026-12-25 18:00");
    SetClock("2026-12-31 18:00");
    EXPECT_EQ(Shown(), 1u);

    // Saved after its moment: rings with the save, not late, and only then.
    const int64_t morning = LocalMs("2026-12-31 08:00", kZone);
    // The clock stands at 18:00 on the 31st, ten hours past this moment, so the save alone has to
    // cause the ring. The body below has no late mark.
    ASSERT_EQ(_daemon->Result("createRemind", {Record(2, "", "吃药", 8, 0, false, morning),
                                               R"({"media_id":"6","type":2,"path":"1"})"}),
              true);
    auto shown = _bus.Notifications();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[1].summary, "吃饭");
    EXPECT_EQ(shown[1].body, "吃药");
    SetClock("2027-01-01 08:00");
    EXPECT_EQ(Shown(), 2u);
    // A restart does not ring a one-off again.
    _daemon->Stop();
    _daemon.reset();
    Daemon::Options options;
    // The same two directories as before, so the new daemon finds what the first one left there.
    // Its clock is later than both one-offs, which would ring again if their firing had been
    // forgotten.
    options.runtimeDir = _dir.path() / "run";
    options.dataDir = _dir.path() / "data";
    options.injectedClockMs = LocalMs("2027-01-02 08:00", kZone);
    options.busAddress = _bus.address();
    _daemon = std::make_unique<Daemon>(options);
    ASSERT_TRUE(_daemon->started());
    EXPECT_EQ(Shown(), 2u);
}

TEST_F(RingTest, TheAlarmRingsOnlyWhileSwitchedOn) {
    ASSERT_EQ(
        _daemon->Result("createAlarmClock",
                        {Record(1563615201207, "1,2,3,4,5,6,7", "", 7, 5, false), kAlarmMedia}),
        true);
    SetClock("2026-12-25 07:05");
    SetClock("2026-12-26 07:05");
    EXPECT_EQ(Shown(), 0u);
    // A switched-off alarm stays in the schedule, with null as its next moment.
    EXPECT_TRUE(_daemon->Status()["scheduled"][0]["next"].is_null());

    // Same create_date and times as the first save; just isOn differs. The clock is at 07:05 on
    // the 26th, and that moment must not ring on being switched on: the total after the 27th is 1,
    // not 2.
    ASSERT_EQ(
        _daemon->Result("createAlarmClock",
                        {Record(1563615201207, "1,2,3,4,5,6,7", "", 7, 5, true), kAlarmMedia}),
        true);
    SetClock("2026-12-27 07:05");
    const auto shown = _bus.Notifications();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].summary, "闹钟");
    // The record has an empty desc, so the body falls back to the alarm's time.
    EXPECT_EQ(shown[0].body, "07:05");
    EXPECT_EQ(shown[0].urgency, 2);
}

TEST_F(RingTest, AMissedMomentRingsOnceMarkedLate) {
    ASSERT_EQ(_daemon->Result("createRemind", {Record(1, "1,2,3,4,5,6,7", "跑步", 7, 0),
                                               R"({"media_id":"3","type":2,"path":"1"})"}),
              true);
    // Asleep from Thursday noon to Sunday 09:00: three 07:00s passed.
    SetClock("2026-12-27 09:00");
    auto shown = _bus.Notifications();
    // The missed mornings of the 25th, 26th and 27th collapse into a single ring.
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].summary, "运动");
    EXPECT_EQ(shown[0].body, "跑步（迟到）");
    const auto rings = _daemon->Status()["rings"];
    ASSERT_EQ(rings.size(), 1u);
    EXPECT_EQ(rings[0]["late"], true);
    // The next morning is on time again.
    SetClock("2026-12-28 07:00");
    shown = _bus.Notifications();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[1].body, "跑步");
}

TEST_F(RingTest, AChangedTimeZoneMovesTheNextRing) {
    ASSERT_EQ(_daemon->Result("createRemind", {Record(1, "1,2,3,4,5,6,7", "学习", 7, 0),
                                               R"({"media_id":"4","type":2,"path":"1"})"}),
              true);
    EXPECT_EQ(_daemon->Status()["scheduled"][0]["next"], LocalMs("2026-12-25 07:00", kZone));
    _daemon->Result("setTimeZone", {"Asia/Tokyo"});
    // 07:00 in Tokyo on the 25th is 23:00 in Berlin on the 24th, eight hours before the Berlin
    // ring yet still ahead of the noon clock. So the ring moves earlier without becoming due.
    const int64_t tokyo = LocalMs("2026-12-25 07:00", "Asia/Tokyo");
    EXPECT_EQ(_daemon->Status()["scheduled"][0]["next"], tokyo);
    // Sent directly as milliseconds, because the SetClock helper would read a text as Berlin time.
    // First one minute short of the ring, then the moment itself.
    _daemon->Result("setClock", {std::to_string(tokyo - 60'000)});
    EXPECT_EQ(Shown(), 0u);
    _daemon->Result("setClock", {std::to_string(tokyo)});
    ASSERT_EQ(Shown(), 1u);
    EXPECT_EQ(_bus.Notifications()[0].body, "学习");
}

TEST(RingWithoutBus, TheRingIsKeptInTheStatusWithTheReason) {
    TempDir dir;
    Daemon::Options options;
    options.runtimeDir = dir.path() / "run";
    options.dataDir = dir.path() / "data";
    options.injectedClockMs = LocalMs("2026-12-24 12:00", kZone);
    Daemon daemon(options);
    ASSERT_TRUE(daemon.started()) << daemon.startOutput();
    // A one-off an hour in the past rings with the save, so no clock step is needed. trigger_hour
    // says 12 while trigger_time is 11:00; the status line below shows 11:00, the moment a one-off
    // goes by.
    ASSERT_EQ(daemon.Result("createRemind", {Record(1, "", "提醒", 12, 0, false,
                                                    LocalMs("2026-12-24 11:00", kZone)),
                                             kReminderMedia}),
              true);
    const auto rings = daemon.Status()["rings"];
    ASSERT_EQ(rings.size(), 1u);
    EXPECT_EQ(rings[0]["delivered"], false);
    EXPECT_NE(rings[0]["error"].get<std::string>().find("no session bus"), std::string::npos)
        << rings.dump();
    const auto status =
        alarmdtest::RunAlarmd({"status", "--runtime-dir", (dir.path() / "run").string()});
    EXPECT_NE(status.out.find("not shown (no session bus"), std::string::npos) << status.out;
    // The failed delivery still uses up the one-off: its next ring is "never", so it is not tried
    // again later.
    EXPECT_NE(status.out.find(
                  "reminder 1 喝水 \"提醒\", once at 2026-12-24 11:00 +0100 Thu, next: never"),
              std::string::npos)
        << status.out;
}

}  // namespace
