#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include "engine/bridge.h"
#include "platform/desktop_alarm_clock.h"

namespace fs = std::filesystem;

namespace oru {
namespace {

constexpr const char* kAlarm =
    R"({"create_date":1563615201207,"repeat":"1,7","desc":"","trigger_hour":7,"trigger_minutes":5,"isOn":true,"trigger_time":0})";
constexpr const char* kAlarmMedia = R"({"media_id":"-1","type":1,"path":"place holder"})";
constexpr const char* kReminder =
    R"({"create_date":1798106400000,"repeat":"1,2,3,4,5,6,7","desc":"喝水提醒","trigger_hour":9,"trigger_minutes":0,"isOn":false,"trigger_time":0})";
constexpr const char* kReminderMedia = R"({"media_id":"2","type":2,"path":"1"})";

// The bridge class in folders of the test's own: XDG_RUNTIME_DIR and
// XDG_DATA_HOME point at a temporary folder, so the daemon it starts is the
// test's, and the daemon is ended at teardown.
class AlarmClockTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "alarm-clock-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        _dir = pattern;
        Set("XDG_RUNTIME_DIR", _dir.string());
        Set("XDG_DATA_HOME", (_dir / "data").string());
        Set(DesktopAlarmClockKeys::kRuntimeDirEnv, std::nullopt);
        Set(DesktopAlarmClockKeys::kProgramEnv, std::nullopt);
        // A ring (none is due here) must never reach the desktop of whoever runs this.
        Set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (_dir / "no-bus").string());
        engine::Bridge::ResetForTests();
        RegisterDesktopAlarmClock();
    }
    void TearDown() override {
        StopDaemon();
        engine::Bridge::ResetForTests();
        for (const auto& [name, value] : _saved) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
        std::error_code ec;
        fs::remove_all(_dir, ec);
    }

    void Set(const std::string& name, const std::optional<std::string>& value) {
        if (_saved.count(name) == 0) {
            const char* old = std::getenv(name.c_str());
            _saved[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        if (value) {
            ::setenv(name.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(name.c_str());
        }
    }

    // TERM to the pid in the daemon's lock, then a blocking lock that returns
    // once the process is gone.
    void StopDaemon() {
        const int fd = ::open((DesktopAlarmClockRuntimeDir() / "lock").c_str(), O_RDONLY);
        if (fd < 0) {
            return;
        }
        if (::flock(fd, LOCK_SH | LOCK_NB) != 0) {
            char text[32] = {};
            if (::pread(fd, text, sizeof text - 1, 0) > 0 && std::atoi(text) > 0) {
                ::kill(std::atoi(text), SIGTERM);
            }
            ::flock(fd, LOCK_SH);
        }
        ::close(fd);
    }

    std::shared_ptr<engine::JObject> Instance() {
        return engine::Bridge::Instance().CallStatic<std::shared_ptr<engine::JObject>>(
            DesktopAlarmClockKeys::kClassName, "getInstance");
    }

    fs::path _dir;
    std::map<std::string, std::optional<std::string>> _saved;
};

TEST_F(AlarmClockTest, TheFirstCallStartsTheDaemonAndTheMethodsReachIt) {
    EXPECT_EQ(DesktopAlarmClockRuntimeDir(), _dir / "oru-alarmd");
    auto clock = Instance();
    ASSERT_TRUE(clock && !clock->IsNull());
    EXPECT_TRUE(fs::exists(_dir / "oru-alarmd" / "socket"));
    EXPECT_TRUE(fs::exists(_dir / "data" / "oru-alarmd" / "alarmd.db"));

    EXPECT_TRUE(std::holds_alternative<std::monostate>(clock->Call("getAlarmClockSetting")));
    EXPECT_TRUE(
        clock->Call<bool>("createAlarmClock", {std::string(kAlarm), std::string(kAlarmMedia)}));
    EXPECT_EQ(clock->Call<std::string>("getAlarmClockSetting"), kAlarm);

    EXPECT_TRUE(
        clock->Call<bool>("createRemind", {std::string(kReminder), std::string(kReminderMedia)}));
    EXPECT_TRUE(
        clock->Call<bool>("updateRemind", {std::string(kReminder), std::string(kReminderMedia)}));
    EXPECT_TRUE(std::holds_alternative<std::monostate>(
        clock->Call("deleteRemind", {std::string(kReminder)})));
    // A record the daemon refuses is a failed save, not a crash.
    EXPECT_FALSE(
        clock->Call<bool>("createRemind", {std::string("{"), std::string(kReminderMedia)}));
    EXPECT_FALSE(clock->Call<bool>("updateRemind", {}));

    // A second instance talks to the same daemon: the alarm is still there.
    EXPECT_EQ(Instance()->Call<std::string>("getAlarmClockSetting"), kAlarm);
}

TEST_F(AlarmClockTest, ADaemonThatWentAwayIsStartedAgainAndKeptTheAlarm) {
    ASSERT_TRUE(Instance()->Call<bool>("createAlarmClock",
                                       {std::string(kAlarm), std::string(kAlarmMedia)}));
    StopDaemon();
    auto clock = Instance();
    ASSERT_TRUE(clock && !clock->IsNull());
    EXPECT_EQ(clock->Call<std::string>("getAlarmClockSetting"), kAlarm);
}

TEST_F(AlarmClockTest, WithNoDaemonToStartTheInstanceIsNull) {
    Set(DesktopAlarmClockKeys::kProgramEnv, (_dir / "missing" / "oru-alarmd").string());
    EXPECT_EQ(Instance(), nullptr);
    // A program that exists but does not start a daemon is no better.
    Set(DesktopAlarmClockKeys::kProgramEnv, "/bin/false");
    EXPECT_EQ(Instance(), nullptr);
}

TEST_F(AlarmClockTest, ARuntimeFolderOfTheTestsOwnIsHonoured) {
    const auto runtime = _dir / "elsewhere";
    Set(DesktopAlarmClockKeys::kRuntimeDirEnv, runtime.string());
    EXPECT_EQ(DesktopAlarmClockRuntimeDir(), runtime);
    ASSERT_NE(Instance(), nullptr);
    EXPECT_TRUE(fs::exists(runtime / "socket"));
}

}  // namespace
}  // namespace oru
