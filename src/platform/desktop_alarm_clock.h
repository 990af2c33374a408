#pragma once

#include <filesystem>

namespace oru {

// The desktop alarm-clock component: the stand-in for the phone's alarm
// clock is the user daemon oru-alarmd, reached over its Unix socket.
struct DesktopAlarmClockKeys {
    static constexpr const char* kClassName = "com.qxqx.alarmclock.AlarmClockManager";
    // The daemon program to start; default: oru-alarmd beside the running
    // executable.
    static constexpr const char* kProgramEnv = "ORU_ALARMD";
    // The folder of the daemon's socket and lock; default:
    // $XDG_RUNTIME_DIR/oru-alarmd, else /tmp/oru-alarmd-<uid>, as the daemon's.
    static constexpr const char* kRuntimeDirEnv = "ORU_ALARMD_RUNTIME_DIR";
    // How long one call may wait for the daemon's answer.
    static constexpr int kTimeoutMs = 2000;
};

// Defines the class in the engine bridge. Its static "getInstance" answers
// an object with the instance methods "createRemind", "updateRemind",
// "deleteRemind", "createAlarmClock" and "getAlarmClockSetting", each one
// request to the daemon; the daemon is started (detached) when none
// answers. When it cannot be reached or started, "getInstance" answers null.
// Call again after Bridge::ResetForTests.
void RegisterDesktopAlarmClock();

// Where the daemon's socket and lock are looked for.
std::filesystem::path DesktopAlarmClockRuntimeDir();

}  // namespace oru
