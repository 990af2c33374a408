#pragma once

namespace oru {

// Settings and files that steer the desktop stand-ins of the phone shell.
struct DesktopShellKeys {
    // How the permission component answers: "grant" (default), "refuse",
    // "cancel", or "ask": nothing is granted until the first request, which
    // grants and turns the setting to "grant", as a user allowing it would.
    static constexpr const char* kPermissionResult = "desktop_permission_result";
    // A height > 0 gives the screen a notch of that many pixels.
    static constexpr const char* kNotchHeight = "desktop_notch_height";
    // The cloud configuration in the data folder: {"section": {"key": value}}.
    static constexpr const char* kNimboFile = "nimbo.json";
};

// Defines, in the engine bridge, desktop implementations of the shell
// classes the app calls: the cloud configuration (read from kNimboFile at
// every call), the permission component with its scene lists, the notch
// utility, the app information (version code ORU_VERSION_CODE, 1 when the
// build does not set it) and the engine player's current activity.
// Call again after Bridge::ResetForTests.
void RegisterDesktopShell();

// How often the desktop activity's "hideSplash" ran since RegisterDesktopShell.
int DesktopHideSplashCalls();

// Blocks until every permission answer the desktop component started has
// reached its callback (the callback itself only queues work for the main
// thread). Tests call it before stepping a frame and before the engine shuts down.
void WaitForDesktopPermissionAnswers();

}  // namespace oru
