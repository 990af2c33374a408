#pragma once

#include <string>

namespace alarmd {

struct Notification {
    std::string summary;
    std::string body;
    std::string soundFile;  // absolute path of a WAV, or empty
    bool critical = false;  // the alarm; reminders ring at normal urgency
};

// Shows a notification through org.freedesktop.Notifications on the session
// bus. True when the service took it; otherwise `error` says why (no session
// bus, no notification service, the service's own error).
bool Notify(const Notification& notification, std::string* error);

}  // namespace alarmd
