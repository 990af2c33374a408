#include "remind/remind_report.h"

#include "platform/klog.h"

namespace oru {

namespace {
RemindReport::Reporter& TheReporter() {
    static RemindReport::Reporter reporter;
    return reporter;
}
}  // namespace

void RemindReport::SetReporter(Reporter reporter) {
    TheReporter() = std::move(reporter);
}

void RemindReport::Send(const std::string& table, const Row& row) {
    if (TheReporter()) {
        TheReporter()(table, row);
        return;
    }
    KLog::Debug(KLog::Tag{"Report"}, "{0} {1}", table, row.dump());
}

void ReminderListReport::DoReport(int action, bool isGuide) {
    RemindReport::Send(Table,
                       {{"action", action}, {"pagefrom", isGuide ? FROM_GUIDE : FROM_TOOLBOX}});
}

void ReminderNewWindowReport::DoReport(int action) {
    RemindReport::Send(Table, {{"action", action}});
}

void ReminderDeleteWindowReport::DoReport(int action) {
    RemindReport::Send(Table, {{"action", action}});
}

void ReminderEditReport::DoReport(int action, int item, const std::string& itemText,
                                  int dayRepeat) {
    RemindReport::Send(
        Table,
        {{"action", action}, {"item", item}, {"item_txt", itemText}, {"day_repeat", dayRepeat}});
}

}  // namespace oru
