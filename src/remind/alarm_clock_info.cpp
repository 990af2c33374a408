/*
 * Converts alarm records to compact JSON text and reads them back. Writing fills an ordered object
 * and dumps it through Compact; reading parses without exceptions and passes each property through
 * Read, which checks its kind before storing it.
 */
#include "remind/alarm_clock_info.h"

#include <nlohmann/json.hpp>

#include "platform/klog.h"

namespace oru {

namespace {
constexpr KLog::Tag kTag{"AlarmClockInfo"};

std::string Compact(const nlohmann::ordered_json& json) {
    // An indent of -1 keeps the text on one line. The replace handler puts U+FFFD in place of
    // invalid UTF-8, where the default handler would throw.
    return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Returns false only for a value of the wrong kind. A missing or null property counts as read and
// leaves `into` at its default. Integers must be written as such: 8 passes, 8.0 and "8" do not.
template <typename T>
bool Read(const nlohmann::json& json, const char* key, T& into) {
    auto it = json.find(key);
    if (it == json.end() || it->is_null()) {
        return true;
    }
    if constexpr (std::is_same_v<T, bool>) {
        if (!it->is_boolean()) {
            return false;
        }
    } else if constexpr (std::is_integral_v<T>) {
        if (!it->is_number_integer()) {
            return false;
        }
    } else {
        if (!it->is_string()) {
            return false;
        }
    }
    into = it->get<T>();
    return true;
}
}  // namespace

std::string AlarmClockInfo::ToJson() const {
    // ordered_json keeps insertion order, so the order of these assignments is the order in the
    // text.
    nlohmann::ordered_json json;
    json["create_date"] = create_date;
    json["repeat"] = repeat;
    json["desc"] = desc;
    json["trigger_hour"] = trigger_hour;
    json["trigger_minutes"] = trigger_minutes;
    json["isOn"] = isOn;
    json["trigger_time"] = trigger_time;
    return Compact(json);
}

std::optional<AlarmClockInfo> AlarmClockInfo::FromJson(const std::string& text) {
    auto json = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    // A parse failure yields a discarded value, not null, so it passes this test and is logged
    // below.
    if (json.is_null()) {
        return std::nullopt;
    }
    AlarmClockInfo info;
    const bool read =
        !json.is_discarded() && json.is_object() && Read(json, "create_date", info.create_date) &&
        Read(json, "repeat", info.repeat) && Read(json, "desc", info.desc) &&
        Read(json, "trigger_hour", info.trigger_hour) &&
        Read(json, "trigger_minutes", info.trigger_minutes) && Read(json, "isOn", info.isOn) &&
        Read(json, "trigger_time", info.trigger_time);
    if (!read) {
        KLog::Error(kTag, "--- not an alarm record: {0}", text.substr(0, 200));
        return std::nullopt;
    }
    return info;
}

std::string AlarmClockMediaInfo::ToJson() const {
    nlohmann::ordered_json json;
    json["media_id"] = media_id;
    json["type"] = type;
    json["path"] = path;
    return Compact(json);
}

}  // namespace oru
