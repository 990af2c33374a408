#pragma once

namespace oru {

// Settings and files of the desktop caller-show component, the stand-in for
// the phone's incoming-call screen.
struct DesktopCallerShowKeys {
    static constexpr const char* kClassName = "com.quill.callershow.CallerShowConfig";
    // The three switches, in the data folder: {"callerShow": b, "voice": b, "takeOver": b}.
    static constexpr const char* kStateFile = "caller_show.json";
    // 0 hides the take-over switch, as on a phone that cannot take over calls (default 1).
    static constexpr const char* kOfferTakeOver = "desktop_caller_show_take_over";
    // 1 makes the component refuse every take-over change (default 0).
    static constexpr const char* kRefuseTakeOver = "desktop_caller_show_refuse";
    // The looping clip of Oru shipped with the app, a resource folder.
    static constexpr const char* kClipResource = "Video/CallerShow";
};

// Defines the desktop caller-show component in the engine bridge. The
// switches are read from and written to kStateFile at every call, so they
// survive a restart; a take-over change is answered on a thread of its own
// through the callback object, like the phone's. Call again after
// Bridge::ResetForTests.
void RegisterDesktopCallerShow();

// Blocks until every take-over answer started has reached its callback.
// Tests call it before stepping a frame and before the engine shuts down.
void WaitForDesktopCallerShowAnswers();

}  // namespace oru
