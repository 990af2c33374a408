/*
 * Sends one desktop notification as a blocking D-Bus method call. Each call opens its own session
 * bus connection, builds the message argument by argument in the order the Notify signature
 * demands, and waits for the reply. The first negative return code ends the work, fills the error
 * text and reports false. Owning pointers release the connection and messages on every path.
 */
#include "notifier.h"

#include <systemd/sd-bus.h>

#include <cstring>
#include <memory>

namespace alarmd {

namespace {

// Flushes queued messages before it closes and releases the connection. unique_ptr skips the
// deleter for a null pointer, so a failed open needs no special case.
struct BusUnref {
    void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
struct MessageUnref {
    void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
using MessagePtr = std::unique_ptr<sd_bus_message, MessageUnref>;

// A ring must not hold the daemon up for long when the service hangs.
constexpr uint64_t kCallTimeoutUsec = 2'000'000;

// sd-bus returns failures as negative errno values, hence the sign change before strerror.
std::string Errno(const char* what, int rc) {
    return std::string(what) + ": " + std::strerror(-rc);
}

}  // namespace

bool Notify(const Notification& notification, std::string* error) {
    // A connection of its own per ring: the session bus may come and go
    // while the daemon runs (log-out, a test's private bus).
    sd_bus* raw = nullptr;
    int rc = sd_bus_open_user(&raw);
    // Ownership is taken before the check of rc, so the early return needs no cleanup. Messages
    // are declared later and thus released before their bus.
    std::unique_ptr<sd_bus, BusUnref> bus(raw);
    if (rc < 0) {
        *error = Errno("no session bus", rc);
        return false;
    }
    sd_bus_message* rawCall = nullptr;
    rc = sd_bus_message_new_method_call(bus.get(), &rawCall, "org.freedesktop.Notifications",
                                        "/org/freedesktop/Notifications",
                                        "org.freedesktop.Notifications", "Notify");
    MessagePtr call(rawCall);
    if (rc < 0) {
        *error = Errno("cannot build the Notify call", rc);
        return false;
    }
    const uint8_t urgency = notification.critical ? 2 : 1;
    // Application name, id 0 for a new notification rather than a replacement, no icon, then
    // summary and body.
    rc = sd_bus_message_append(call.get(), "susss", "Oru", 0u, "", notification.summary.c_str(),
                               notification.body.c_str());
    if (rc >= 0) {
        // An array count of zero: no action buttons.
        rc = sd_bus_message_append(call.get(), "as", 0);
    }
    if (rc >= 0) {
        // The number after a{sv} must equal the key/value entries that follow, 2 without a sound
        // and 3 with one; a mismatch would make sd-bus misread the variable arguments.
        rc = notification.soundFile.empty()
                 ? sd_bus_message_append(call.get(), "a{sv}", 2, "urgency", "y", urgency,
                                         "category", "s", "x-oru.reminder")
                 : sd_bus_message_append(call.get(), "a{sv}", 3, "urgency", "y", urgency,
                                         "category", "s", "x-oru.reminder", "sound-file", "s",
                                         notification.soundFile.c_str());
    }
    if (rc >= 0) {
        // An expiry of -1 leaves the display time to the notification service.
        rc = sd_bus_message_append(call.get(), "i", -1);
    }
    if (rc < 0) {
        *error = Errno("cannot build the Notify call", rc);
        return false;
    }
    sd_bus_error callError = SD_BUS_ERROR_NULL;
    sd_bus_message* rawReply = nullptr;
    rc = sd_bus_call(bus.get(), call.get(), kCallTimeoutUsec, &callError, &rawReply);
    MessagePtr reply(rawReply);
    // The service's own message is preferred; strerror covers failures without one. The text is
    // copied into the string before the error is freed.
    if (rc < 0) {
        *error = std::string("Notify failed: ") +
                 (sd_bus_error_is_set(&callError) && callError.message ? callError.message
                                                                       : std::strerror(-rc));
        sd_bus_error_free(&callError);
        return false;
    }
    sd_bus_error_free(&callError);
    return true;
}

}  // namespace alarmd
