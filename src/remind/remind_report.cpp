/*
 * Sends each analytics row of the reminder screens to one of two places. DoReport first offers the
 * row to Capture, which takes it when a hook is set; otherwise the table's own class gets the
 * values, with the codes narrowed to bytes.
 */
#include "remind/remind_report.h"

#include <cstdint>

namespace oru {

namespace {
RemindReport::Reporter& TheReporter() {
    // Built on first use, so it exists however early a hook is set. An empty function tests as
    // false, so setting one turns the hook off again.
    static RemindReport::Reporter reporter;
    return reporter;
}

// The tables' fields are bytes; the codes all fit.
uint8_t Byte(int value) {
    // The cast keeps the low eight bits: 99 stays 99, but 256 would arrive as 0.
    return static_cast<uint8_t>(value);
}
}  // namespace

void RemindReport::SetReporter(Reporter reporter) {
    TheReporter() = std::move(reporter);
}

bool RemindReport::Capture(const std::string& table, const Row& row) {
    if (!TheReporter()) {
        return false;
    }
    TheReporter()(table, row);
    return true;
}

void ReminderListReport::DoReport(int action, bool isGuide) {
    // The hook sees the FROM_ code, while the table's class takes the flag itself.
    if (!RemindReport::Capture(
            Table, {{"action", action}, {"pagefrom", isGuide ? FROM_GUIDE : FROM_TOOLBOX}})) {
        Rows::DoReport(Byte(action), isGuide);
    }
}

void ReminderNewWindowReport::DoReport(int action) {
    if (!RemindReport::Capture(Table, {{"action", action}})) {
        Rows::DoReport(Byte(action));
    }
}

void ReminderDeleteWindowReport::DoReport(int action) {
    if (!RemindReport::Capture(Table, {{"action", action}})) {
        Rows::DoReport(Byte(action));
    }
}

void ReminderEditReport::DoReport(int action, int item, const std::string& itemText,
                                  int dayRepeat) {
    if (!RemindReport::Capture(Table, {{"action", action},
                                       {"item", item},
                                       {"item_txt", itemText},
                                       {"day_repeat", dayRepeat}})) {
        Rows::DoReport(Byte(action), Byte(item), itemText, Byte(dayRepeat));
    }
}

}  // namespace oru
