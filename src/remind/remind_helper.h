#pragma once

#include <vector>

#include "remind/alarm_clock_info.h"
#include "storage/remind_bean.h"

namespace oru {

// The reminders in the app's database, and their records for the alarm
// clock. The database is the list the user sees; the alarm clock is what
// rings. They are never compared.
class RemindHelper {
  public:
    static bool InsertRemind(const RemindBean* bean);
    static bool UpdateRemind(const RemindBean* bean);
    static bool DeleteRemind(const RemindBean* bean);
    // In the database's order.
    static std::vector<RemindBean> GetAllRemind();

    static AlarmClockInfo ConvertAlarmClockInfo(const RemindBean& bean);
    static AlarmClockMediaInfo ConvertAlarmClockMediaInfo(const RemindBean& bean);

    // The local wall-clock moment in Unix milliseconds (the zone's rules of
    // that day, summer time included).
    static int64_t LocalMillis(int year, int month, int day, int hour, int minute);
};

}  // namespace oru
