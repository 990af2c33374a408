#pragma once

#include <memory>
#include <optional>
#include <string>

#include "engine/bridge.h"
#include "remind/alarm_clock_info.h"

namespace oru {

// The alarm clock of the phone shell, which keeps and rings the reminders
// and the alarm; reached by class name through the bridge.
struct AlarmClockService {
    static constexpr const char* CLASS_NAME = "com.qxqx.alarmclock.AlarmClockManager";
    // The service object, or null when it cannot be had.
    static std::shared_ptr<engine::JObject> Instance();
};

// Reminders in the alarm clock, keyed by their create_date.
class RemindManager {
  public:
    static bool CreateRemind(const AlarmClockInfo* clockInfo, const AlarmClockMediaInfo* mediaInfo);
    static bool UpdateRemind(const AlarmClockInfo* clockInfo, const AlarmClockMediaInfo* mediaInfo);
    static void DeleteRemind(const AlarmClockInfo* clockInfo);
};

// The one wake-up alarm, which lives in the alarm clock only.
class AlarmManager {
  public:
    static constexpr const char* DEFAULT_ALARM =
        R"({"create_date":1563615201207,"repeat":"1","desc":"","trigger_hour":8,"trigger_minutes":0,"isOn":true})";

    // Replaces the alarm.
    static bool CreateAlarm(const AlarmClockInfo* clockInfo);
    // The stored alarm; the default record (08:00 on Mondays, on) when the
    // alarm clock cannot be had or keeps none; none for a stored "null".
    static std::optional<AlarmClockInfo> GetSaveAlarm();
};

// Small conversions of the alarm screen.
class AlarmUtils {
  public:
    // "周一" .. "周日" give 1 .. 7; any other text 0.
    static int GetWeekDayValue(const std::string& weekDay);
    // 7:05 gives 705; 0 when the digits do not read as a number.
    static int GetFormatTime(int hour, int minute);
    // "1,3,5" gives 135; empty or unreadable gives 0.
    static int64_t GetFormatRepeat(const std::string& repeatText);
};

}  // namespace oru
