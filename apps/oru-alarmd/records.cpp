/*
 * Converts the app's clock and media records between JSON text and structs, and derives the repeat
 * days and ring title from them. Parsing goes from text to a JSON object, then through one typed
 * reader per property, then through range checks; the first failure returns its reason and no
 * record. Writing keeps a fixed property order and turns empty optionals back into null.
 */
#include "records.h"

#include <limits>

#include <nlohmann/json.hpp>

namespace alarmd {

namespace {

using json = nlohmann::json;
using ordered = nlohmann::ordered_json;

// Exceptions are switched off in the parse call, so bad text comes back as a discarded value and
// becomes an ordinary error. Valid JSON such as [1] is refused too, because the readers look up
// keys.
engine::ErrorOr<json> ParseObject(std::string_view text, const char* what) {
    json doc = json::parse(text, nullptr, false);
    if (doc.is_discarded()) {
        return engine::Error{std::string(what) + " is not valid JSON"};
    }
    if (!doc.is_object()) {
        return engine::Error{std::string(what) + " is not a JSON object"};
    }
    return doc;
}

// Each reader leaves `out` alone when the property is absent and refuses a
// value of another type; 64-bit and 32-bit integers refuse fractions and
// values out of their range.
template <typename Int>
engine::ErrorOr<void> ReadInt(const json& doc, const char* key, Int& out) {
    auto it = doc.find(key);
    if (it == doc.end()) {
        return {};
    }
    // True for signed and unsigned integers alike, but false for 7.0, which the parser stores as a
    // floating-point number.
    if (!it->is_number_integer()) {
        return engine::Error{std::string("\"") + key + "\" must be an integer"};
    }
    // The parser stores non-negative integers as unsigned. Reading them as int64_t first could
    // wrap a huge value to a negative one, so the upper bound is compared unsigned: 3000000000
    // exceeds the int32_t limit of 2147483647 and is refused.
    if (it->is_number_unsigned()) {
        const auto value = it->get<uint64_t>();
        if (value > static_cast<uint64_t>(std::numeric_limits<Int>::max())) {
            return engine::Error{std::string("\"") + key + "\" is out of range"};
        }
        out = static_cast<Int>(value);
        return {};
    }
    const auto value = it->get<int64_t>();
    if (value < std::numeric_limits<Int>::min() || value > std::numeric_limits<Int>::max()) {
        return engine::Error{std::string("\"") + key + "\" is out of range"};
    }
    out = static_cast<Int>(value);
    return {};
}

// Three outcomes for a property that is allowed: absent keeps the default, null clears the
// optional, and a string replaces it. An empty string therefore stays distinct from null.
engine::ErrorOr<void> ReadString(const json& doc, const char* key,
                                 std::optional<std::string>& out) {
    auto it = doc.find(key);
    if (it == doc.end()) {
        return {};
    }
    if (it->is_null()) {
        out.reset();
        return {};
    }
    if (!it->is_string()) {
        return engine::Error{std::string("\"") + key + "\" must be a string"};
    }
    out = it->get<std::string>();
    return {};
}

// Numbers are not converted: 0 and 1 are refused like any other type.
engine::ErrorOr<void> ReadBool(const json& doc, const char* key, bool& out) {
    auto it = doc.find(key);
    if (it == doc.end()) {
        return {};
    }
    if (!it->is_boolean()) {
        return engine::Error{std::string("\"") + key + "\" must be true or false"};
    }
    out = it->get<bool>();
    return {};
}

// Digits sit at even positions and commas at odd ones. "1,3,5" passes; "12" fails at position 1.
// Repeated days such as "1,1" pass and later merge into one bit.
bool ValidRepeat(std::string_view repeat) {
    if (repeat.empty()) {
        return true;
    }
    // Single digits 1..7 joined by commas, no spaces, no empty items.
    for (size_t i = 0; i < repeat.size(); ++i) {
        const char c = repeat[i];
        if (i % 2 == 0) {
            if (c < '1' || c > '7') {
                return false;
            }
        } else if (c != ',') {
            return false;
        }
    }
    // An even length means a trailing comma: "1," has valid characters but length 2.
    return repeat.size() % 2 == 1;
}

ordered NullableString(const std::optional<std::string>& value) {
    return value ? ordered(*value) : ordered(nullptr);
}

}  // namespace

// TRY hands a reader's error straight back to the caller. Only create_date is required; other
// properties fall back to the struct's defaults, which pass the range checks below.
engine::ErrorOr<AlarmClockInfo> ParseClockInfo(std::string_view text) {
    const json doc = TRY(ParseObject(text, "the clock record"));
    if (!doc.contains("create_date")) {
        return engine::Error{"the clock record has no \"create_date\""};
    }
    AlarmClockInfo info;
    TRY(ReadInt(doc, "create_date", info.createDate));
    TRY(ReadString(doc, "repeat", info.repeat));
    TRY(ReadString(doc, "desc", info.desc));
    TRY(ReadInt(doc, "trigger_hour", info.triggerHour));
    TRY(ReadInt(doc, "trigger_minutes", info.triggerMinutes));
    TRY(ReadBool(doc, "isOn", info.isOn));
    TRY(ReadInt(doc, "trigger_time", info.triggerTime));
    if (info.triggerHour < 0 || info.triggerHour > 23) {
        return engine::Error{"\"trigger_hour\" must be 0..23"};
    }
    if (info.triggerMinutes < 0 || info.triggerMinutes > 59) {
        return engine::Error{"\"trigger_minutes\" must be 0..59"};
    }
    // A null repeat skips the check and is later scheduled like an empty one.
    if (info.repeat && !ValidRepeat(*info.repeat)) {
        return engine::Error{"\"repeat\" must be week days 1..7 joined by commas"};
    }
    return info;
}

engine::ErrorOr<AlarmClockMediaInfo> ParseMediaInfo(std::string_view text) {
    const json doc = TRY(ParseObject(text, "the media record"));
    AlarmClockMediaInfo media;
    TRY(ReadString(doc, "media_id", media.mediaId));
    TRY(ReadInt(doc, "type", media.type));
    TRY(ReadString(doc, "path", media.path));
    // The default type is 0, so a record without a type is refused here as well.
    if (media.type != AlarmClockMediaInfo::kTypeAlarm &&
        media.type != AlarmClockMediaInfo::kTypeRemind) {
        return engine::Error{"\"type\" must be 1 (alarm) or 2 (reminder)"};
    }
    return media;
}

// The ordered JSON type keeps insertion order, so these assignments fix the order in the text;
// plain json would sort the keys.
std::string ToJson(const AlarmClockInfo& info) {
    ordered doc;
    doc["create_date"] = info.createDate;
    doc["repeat"] = NullableString(info.repeat);
    doc["desc"] = NullableString(info.desc);
    doc["trigger_hour"] = info.triggerHour;
    doc["trigger_minutes"] = info.triggerMinutes;
    doc["isOn"] = info.isOn;
    doc["trigger_time"] = info.triggerTime;
    return doc.dump();
}

std::string ToJson(const AlarmClockMediaInfo& media) {
    ordered doc;
    doc["media_id"] = NullableString(media.mediaId);
    doc["type"] = media.type;
    doc["path"] = NullableString(media.path);
    return doc.dump();
}

// "1,3" sets bits 1 and 3, giving 10. Bit 0 stays clear, and characters other than 1 to 7 are
// skipped without an error.
unsigned RepeatDays(std::string_view repeat) {
    unsigned days = 0;
    for (char c : repeat) {
        if (c >= '1' && c <= '7') {
            days |= 1u << (c - '0');
        }
    }
    return days;
}

std::string RingTitle(const AlarmClockMediaInfo& media) {
    if (media.type == AlarmClockMediaInfo::kTypeAlarm) {
        return "闹钟";
    }
    static constexpr const char* kTagNames[] = {"默认", "喝水", "运动", "学习", "约会", "吃饭"};
    const std::string id = media.mediaId.value_or("");
    // The length test comes first, so a null or empty id never reaches id[0]. Id "2" picks index
    // 1, "喝水"; an id outside "1" to "6" gets the general title at the end.
    if (id.size() == 1 && id[0] >= '1' && id[0] <= '6') {
        return kTagNames[id[0] - '1'];
    }
    return "提醒";
}

}  // namespace alarmd
