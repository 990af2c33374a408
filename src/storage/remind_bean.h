/*
 * Describes one reminder row as a plain struct and lists its columns for generic code: OwnFields
 * pairs each column name with a pointer to the matching member, so a caller can read or fill a row
 * by walking the list.
 */
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "storage/bean.h"

namespace oru {

// One row of the reminders table. Fields keep their wire names.
struct RemindBean : Bean {
    using Base = Bean;
    static constexpr std::string_view kClassName = "RemindBean";

    int32_t tag = 0;
    int64_t create_date = 0;  // Unix milliseconds; the alarm service's key
    std::string repeat;
    int32_t repeat_type = 0;
    std::string desc;
    int32_t trigger_hour = 0;
    int32_t trigger_minutes = 0;
    int32_t trigger_year = 0;
    int32_t trigger_month = 0;
    int32_t trigger_day = 0;
    bool isOn = false;

    // A member missing from this list is unseen by code that walks it, so a new column needs both
    // a member and an entry, spelled exactly as stored.
    static std::vector<BeanField<RemindBean>> OwnFields() {
        return {{"tag", &RemindBean::tag},
                {"create_date", &RemindBean::create_date},
                {"repeat", &RemindBean::repeat},
                {"repeat_type", &RemindBean::repeat_type},
                {"desc", &RemindBean::desc},
                {"trigger_hour", &RemindBean::trigger_hour},
                {"trigger_minutes", &RemindBean::trigger_minutes},
                {"trigger_year", &RemindBean::trigger_year},
                {"trigger_month", &RemindBean::trigger_month},
                {"trigger_day", &RemindBean::trigger_day},
                {"isOn", &RemindBean::isOn}};
    }
};

}  // namespace oru
