#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/error.h"

namespace alarmd {

// One reminder or the alarm, as the app hands it over. Strings the app may
// send as JSON null stay null, so the record goes back exactly as it came.
struct AlarmClockInfo {
    int64_t createDate = 0;
    std::optional<std::string> repeat = std::string();
    std::optional<std::string> desc = std::string();
    int32_t triggerHour = 0;
    int32_t triggerMinutes = 0;
    bool isOn = false;
    int64_t triggerTime = 0;
};

// What rings for a record: media type 1 is the alarm, 2 a reminder whose
// media_id is its tag.
struct AlarmClockMediaInfo {
    static constexpr int32_t kTypeAlarm = 1;
    static constexpr int32_t kTypeRemind = 2;
    std::optional<std::string> mediaId;
    int32_t type = 0;
    std::optional<std::string> path;
};

// Parses the app's JSON text. A missing property keeps its default; a
// property of the wrong type, an hour or minute out of range or a repeat
// that is not a list of week days 1..7 is refused with the reason.
engine::ErrorOr<AlarmClockInfo> ParseClockInfo(std::string_view text);
engine::ErrorOr<AlarmClockMediaInfo> ParseMediaInfo(std::string_view text);

// The compact JSON the app's serializer writes: create_date, repeat, desc,
// trigger_hour, trigger_minutes, isOn, trigger_time.
std::string ToJson(const AlarmClockInfo& info);
// media_id, type, path.
std::string ToJson(const AlarmClockMediaInfo& media);

// The week days of a repeat text, bit d (1 = Monday .. 7 = Sunday) set for
// each day listed; 0 for the empty text.
unsigned RepeatDays(std::string_view repeat);

// The notification's title: "闹钟" for the alarm, else the tag's name.
std::string RingTitle(const AlarmClockMediaInfo& media);

}  // namespace alarmd
