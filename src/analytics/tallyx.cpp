/*
 * Collects one row's pairs in memory and hands the row over as a single string. The set overloads
 * turn their value into text and go through Put, which keeps keys unique; text() joins the pairs,
 * and report() passes the result on to the bridge class picked at compile time. Start() empties
 * the row, so it has to run before a table's own values are set.
 */
#include "analytics/tallyx.h"

#include <algorithm>

#include "engine/bridge.h"

namespace oru::plugins::platform::wrapper {

namespace {

// The shell's analytics class as the app holds it: made at the first row.
// The engine reaches shell classes by name, so the holder keeps the name;
// a class defined later (the analytics service starts after the first
// screens, tests define their own) is reached all the same.
struct ReportHelperClass {
    std::string name = TallyxForAndroid::kClassName;

    void Report(const std::string& tableName, const std::string& data, bool isForce) const {
        engine::Bridge::Instance().CallStatic(name, TallyxForAndroid::kMethod,
                                              {tableName, data, isForce});
    }
};

const ReportHelperClass& ReportHelper() {
    static const ReportHelperClass helper;
    return helper;
}

}  // namespace

// The list is emptied and the force flag raised before reset(), so defaults put there survive and
// a setForce() made there holds.
void Tallyx::Start() {
    _isForce = true;
    _tableName = getTableName();
    _data.clear();
    reset();
}

Tallyx& Tallyx::Put(std::string_view key, std::string value) {
    auto it = std::find_if(_data.begin(), _data.end(),
                           [key](const auto& pair) { return pair.first == key; });
    if (it != _data.end()) {
        it->second = std::move(value);
    } else {
        _data.emplace_back(std::string(key), std::move(value));
    }
    return *this;
}

Tallyx& Tallyx::set(std::string_view key, uint8_t value) {
    return Put(key, std::to_string(static_cast<unsigned>(value)));
}
Tallyx& Tallyx::set(std::string_view key, int16_t value) {
    return Put(key, std::to_string(value));
}
Tallyx& Tallyx::set(std::string_view key, int32_t value) {
    return Put(key, std::to_string(value));
}
Tallyx& Tallyx::set(std::string_view key, int64_t value) {
    return Put(key, std::to_string(value));
}
Tallyx& Tallyx::set(std::string_view key, bool value) {
    // TRUE and FALSE are int32_t, so this picks the int32_t overload and does not call itself.
    return set(key, value ? TRUE : FALSE);
}
Tallyx& Tallyx::set(std::string_view key, const std::string& value) {
    return Put(key, value);
}
Tallyx& Tallyx::set(std::string_view key, std::string_view value) {
    return Put(key, std::string(value));
}
Tallyx& Tallyx::set(std::string_view key, const char* value) {
    // A std::string must not be built from a null pointer; null becomes an empty value and the key
    // still goes out, as "key=".
    return Put(key, value != nullptr ? std::string(value) : std::string());
}

Tallyx& Tallyx::setTableName(std::string tableName) {
    _tableName = std::move(tableName);
    return *this;
}

Tallyx& Tallyx::setForce(bool isForce) {
    _isForce = isForce;
    return *this;
}

std::string Tallyx::text() const {
    std::string row;
    for (const auto& [key, value] : _data) {
        // Each pair adds at least "=", so the row is empty only before the first one. Setting a=1,
        // b=true, then a=7 gives "a=7&b=1".
        if (!row.empty()) {
            row.push_back('&');
        }
        row += key;
        row.push_back('=');
        row += value;
    }
    return row;
}

// The pairs stay in place, so a second call sends the same row again.
void Tallyx::report() const {
    report(_tableName, text(), _isForce);
}

void Tallyx::report(const std::string& tableName, const std::string& data, bool isForce) {
#if defined(ORU_PLATFORM_IOS)
    TallyxForIOS::report(tableName, data, isForce);
#else
    TallyxForAndroid::report(tableName, data, isForce);
#endif
}

void TallyxForAndroid::report(const std::string& tableName, const std::string& data, bool isForce) {
    ReportHelper().Report(tableName, data, isForce);
}

void TallyxForIOS::report(const std::string&, const std::string&, bool) {}

}  // namespace oru::plugins::platform::wrapper
