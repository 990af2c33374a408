/*
 * Passes reminders and the wake-up alarm to the phone's alarm clock service as JSON, and turns the
 * alarm screen's texts into numbers. Every request looks the service up again instead of keeping
 * the object, so a failed lookup affects that request alone. Writes then report false, while
 * reading the alarm falls back on the default record.
 */
#include "remind/remind_manager.h"

#include <array>
#include <charconv>
#include <cstdio>

#include "platform/klog.h"

namespace oru {

namespace {
constexpr KLog::Tag kTag{"AlarmClock"};

// False means either that the service is missing or that it answered false itself; only the first
// is logged here.
bool Call(const char* method, const engine::JArgs& args) {
    auto service = AlarmClockService::Instance();
    if (!service) {
        KLog::Warning(kTag, "--- no alarm clock for {0}", method);
        return false;
    }
    return service->Call<bool>(method, args);
}
}  // namespace

std::shared_ptr<engine::JObject> AlarmClockService::Instance() {
    auto object = engine::Bridge::Instance().CallStatic<std::shared_ptr<engine::JObject>>(
        CLASS_NAME, "getInstance");
    // The bridge may hand back a wrapper around a Java null. Folding that into nullptr leaves
    // callers a single test.
    return object && !object->IsNull() ? object : nullptr;
}

bool RemindManager::CreateRemind(const AlarmClockInfo* clockInfo,
                                 const AlarmClockMediaInfo* mediaInfo) {
    if (!clockInfo || !mediaInfo) {
        return false;
    }
    return Call("createRemind", {clockInfo->ToJson(), mediaInfo->ToJson()});
}

bool RemindManager::UpdateRemind(const AlarmClockInfo* clockInfo,
                                 const AlarmClockMediaInfo* mediaInfo) {
    if (!clockInfo || !mediaInfo) {
        return false;
    }
    return Call("updateRemind", {clockInfo->ToJson(), mediaInfo->ToJson()});
}

void RemindManager::DeleteRemind(const AlarmClockInfo* clockInfo) {
    if (!clockInfo) {
        return;
    }
    // There is no result to return, so a missing service is passed over without the warning that
    // Call logs.
    if (auto service = AlarmClockService::Instance()) {
        service->Call("deleteRemind", {clockInfo->ToJson()});
    }
}

bool AlarmManager::CreateAlarm(const AlarmClockInfo* clockInfo) {
    if (!clockInfo) {
        return false;
    }
    const AlarmClockMediaInfo media{"-1", AlarmClockMediaInfo::TYPE_ALARM, "place holder"};
    return Call("createAlarmClock", {clockInfo->ToJson(), media.ToJson()});
}

std::optional<AlarmClockInfo> AlarmManager::GetSaveAlarm() {
    if (auto service = AlarmClockService::Instance()) {
        const engine::JValue stored = service->Call("getAlarmClockSetting");
        // A reply that is not a string falls through to the default. A string goes to FromJson and
        // its result is returned as it is, even when empty.
        if (const auto* text = std::get_if<std::string>(&stored)) {
            return AlarmClockInfo::FromJson(*text);
        }
    }
    return AlarmClockInfo::FromJson(DEFAULT_ALARM);
}

int AlarmUtils::GetWeekDayValue(const std::string& weekDay) {
    static constexpr std::array<const char*, 7> kNames = {"周一", "周二", "周三", "周四",
                                                          "周五", "周六", "周日"};
    for (size_t i = 0; i < kNames.size(); ++i) {
        if (weekDay == kNames[i]) {
            // Positions count from 0 and weekdays from 1: "周三" at index 2 gives 3, which leaves 0
            // free for no match.
            return static_cast<int>(i) + 1;
        }
    }
    return 0;
}

int AlarmUtils::GetFormatTime(int hour, int minute) {
    char digits[32];
    // The padding keeps the minute two digits wide: 7:05 becomes "0705" and reads as 705, where
    // unpadded digits would give 75.
    std::snprintf(digits, sizeof digits, "%02d%02d", hour, minute);
    int value = 0;
    const char* end = digits + std::char_traits<char>::length(digits);
    auto [at, error] = std::from_chars(digits, end, value);
    return error == std::errc() && at == end ? value : 0;
}

int64_t AlarmUtils::GetFormatRepeat(const std::string& repeatText) {
    std::string digits;
    for (char c : repeatText) {
        if (c != ',') {
            digits += c;
        }
    }
    int64_t value = 0;
    const char* begin = digits.data();
    const char* end = begin + digits.size();
    if (digits.empty()) {
        return 0;
    }
    auto [at, error] = std::from_chars(begin, end, value);
    // The whole text must be digits: "1,x" stops at the x and gives 0, as does a number too large
    // for 64 bits.
    return error == std::errc() && at == end ? value : 0;
}

}  // namespace oru
