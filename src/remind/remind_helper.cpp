/*
 * Keeps reminders in the database through RemindDao and translates them into the records the alarm
 * clock takes. Insert, update and delete touch the database only; a caller that also wants the
 * ring changed converts the bean and hands the result to RemindManager. A write counts as done
 * when the DAO reports more than zero, and a null bean or an absent DAO gives false.
 */
#include "remind/remind_helper.h"

#include <ctime>

#include "remind/remind_constant.h"
#include "storage/core_db.h"

namespace oru {

namespace {
RemindDao* Dao() {
    return CoreDB::get().GetDao<RemindDao>();
}
}  // namespace

bool RemindHelper::InsertRemind(const RemindBean* bean) {
    RemindDao* dao = bean ? Dao() : nullptr;
    return dao && dao->Insert(*bean) > 0;
}

bool RemindHelper::UpdateRemind(const RemindBean* bean) {
    RemindDao* dao = bean ? Dao() : nullptr;
    return dao && dao->Update(*bean) > 0;
}

bool RemindHelper::DeleteRemind(const RemindBean* bean) {
    RemindDao* dao = bean ? Dao() : nullptr;
    return dao && dao->Delete(bean->Id()) > 0;
}

std::vector<RemindBean> RemindHelper::GetAllRemind() {
    RemindDao* dao = Dao();
    return dao ? dao->GetAllData() : std::vector<RemindBean>{};
}

int64_t RemindHelper::LocalMillis(int year, int month, int day, int hour, int minute) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    // The zone's own rule for that day, not today's offset: a summer
    // reminder set in winter still rings at its wall-clock time.
    tm.tm_isdst = -1;
    // mktime carries excess fields over, so 31 April becomes 1 May; its failure value -1 comes out
    // as -1000.
    return static_cast<int64_t>(std::mktime(&tm)) * 1000;
}

AlarmClockInfo RemindHelper::ConvertAlarmClockInfo(const RemindBean& bean) {
    AlarmClockInfo info;
    info.create_date = bean.create_date;
    info.desc = bean.desc;
    info.trigger_hour = bean.trigger_hour;
    info.trigger_minutes = bean.trigger_minutes;
    // Only a one-off reminder uses its date. For the others trigger_time stays as constructed, and
    // the repeat text with hour and minute describes the schedule.
    if (bean.repeat_type == RemindConstant::RepeatType::NO_REPEAT) {
        info.repeat = "";
        info.trigger_time = LocalMillis(bean.trigger_year, bean.trigger_month, bean.trigger_day,
                                        bean.trigger_hour, bean.trigger_minutes);
    } else if (bean.repeat_type == RemindConstant::RepeatType::WORK_DAY) {
        info.repeat = RemindConstant::REPEAT_WORK_DAY;
    } else {
        // Any type other than the two tested above counts as daily.
        info.repeat = RemindConstant::REPEAT_EVERY_DAY;
    }
    return info;
}

AlarmClockMediaInfo RemindHelper::ConvertAlarmClockMediaInfo(const RemindBean& bean) {
    return {std::to_string(bean.tag), AlarmClockMediaInfo::TYPE_REMIND, "1"};
}

}  // namespace oru
