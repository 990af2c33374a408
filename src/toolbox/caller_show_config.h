#pragma once

#include <functional>
#include <memory>
#include <string>

#include "engine/bridge.h"

namespace oru {

// The answer object handed to the phone's take-over service: its
// "onFinished" (boolean) reaches the app-side callback, on whatever thread
// the service answers.
class CallTakeOverCallback {
  public:
    static constexpr const char* kInterface =
        "com.quill.calltakeover.helper.DialerHelper$ICallback";
    using OnCallback = std::function<void(bool enable)>;

    static std::shared_ptr<engine::JProxy> Make(OnCallback onCallback);
};

// The phone-side caller-show component's static calls. The class is bound
// at first use; on the desktop, where nothing else defines it, that defines
// the app's own stand-in.
class CallerShowConfig {
  public:
    static constexpr const char* kClassName = "com.quill.callershow.CallerShowConfig";
    using OnCallback = CallTakeOverCallback::OnCallback;

    static void SetCallerShowState(bool enable);
    static bool GetCallerShowState();
    static void SetCallerShowVoiceState(bool enable);
    static bool GetCallerShowVoiceState();
    // The absolute path of the video on the phone.
    static std::string GetCallerShowVideoPath();
    // The answer comes later, through `onCallback`, possibly on another thread.
    static void SetCallTakeOverState(bool enable, OnCallback onCallback);
    static bool GetCallTakeOverState();
    // Whether this phone can take over calls at all.
    static bool IsNeedShowCallTakeOver();

  private:
    static void Bind();
};

}  // namespace oru
