#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace oru {

// One reminder or the wake-up alarm as the alarm clock keeps it. Its JSON
// form is compact, with the properties in this order and these names: the
// alarm clock reads and returns exactly this text.
struct AlarmClockInfo {
    int64_t create_date = 0;  // Unix milliseconds; the record's key
    std::string repeat;       // week days "1,3,5" (1 = Monday); empty: once
    std::string desc;
    int32_t trigger_hour = 0;
    int32_t trigger_minutes = 0;
    bool isOn = false;
    int64_t trigger_time = 0;  // a one-off's moment in Unix milliseconds

    std::string ToJson() const;
    // None for the text "null"; a text that is no such record (not JSON, a
    // property of the wrong kind) is none as well, and logged.
    static std::optional<AlarmClockInfo> FromJson(const std::string& text);

    bool operator==(const AlarmClockInfo&) const = default;
};

// What the alarm clock plays for a record.
struct AlarmClockMediaInfo {
    static constexpr int TYPE_ALARM = 1;
    static constexpr int TYPE_REMIND = 2;

    std::string media_id;
    int32_t type = 0;
    std::string path;

    std::string ToJson() const;

    bool operator==(const AlarmClockMediaInfo&) const = default;
};

}  // namespace oru
