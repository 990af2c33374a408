#pragma once

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "analytics/tables.h"

namespace oru {

// The reminder screens' analytics rows. They go out through the tables'
// classes; a test hook, when set, takes them instead, each row keeping its
// fields in the table's order.
struct RemindReport {
    using Row = nlohmann::ordered_json;
    using Reporter = std::function<void(const std::string& table, const Row& row)>;
    static void SetReporter(Reporter reporter);
    // Hands the row to the hook; false when there is none.
    static bool Capture(const std::string& table, const Row& row);
};

// "vela_cn_reminder_list": the list page and its rows.
struct ReminderListReport {
    using Rows = business::report::vela_cn_reminder_list;
    static constexpr const char* Table = Rows::TABLE_NAME;
    static constexpr int ACTION_SHOW = Rows::ACTION_SHOW;
    static constexpr int CLICK_BACK = Rows::CLICK_BACK;
    static constexpr int CLICK_NEW = Rows::CLICK_NEW;
    static constexpr int CLICK_DELETE = Rows::CLICK_DELETE;
    static constexpr int FROM_TOOLBOX = Rows::FROM_TOOLBOX;
    static constexpr int FROM_GUIDE = Rows::FROM_GUIDE;

    static void DoReport(int action, bool isGuide);
};

// "vela_cn_reminder_list_newwindow": the dialog of an empty list.
struct ReminderNewWindowReport {
    using Rows = business::report::vela_cn_reminder_list_newwindow;
    static constexpr const char* Table = Rows::TABLE_NAME;
    static constexpr int ACTION_SHOW = Rows::ACTION_SHOW;
    static constexpr int CLICK_NEW = Rows::CLICK_NEW;

    static void DoReport(int action);
};

// "vela_cn_reminder_list_deletewindow": the delete confirmation.
struct ReminderDeleteWindowReport {
    using Rows = business::report::vela_cn_reminder_list_deletewindow;
    static constexpr const char* Table = Rows::TABLE_NAME;
    static constexpr int ACTION_SHOW = Rows::ACTION_SHOW;
    static constexpr int CLICK_DELETE = Rows::CLICK_DELETE;
    static constexpr int CLICK_CANCEL = Rows::CLICK_CANCEL;

    static void DoReport(int action);
};

// "vela_cn_reminder_edit": the editor; 99 and "99" stand for no value.
struct ReminderEditReport {
    using Rows = business::report::vela_cn_reminder_edit;
    static constexpr const char* Table = Rows::TABLE_NAME;
    static constexpr int ACTION_SHOW = Rows::ACTION_SHOW;
    static constexpr int CLICK_BACK = Rows::CLICK_BACK;
    static constexpr int CLICK_SAVE = Rows::CLICK_SAVE;
    static constexpr int ACTION_SAVE_SUCCESS = Rows::ACTION_SAVE_SUCCESS;
    static constexpr int NONE = Rows::NOT_APPLICABLE;
    static constexpr const char* NONE_TEXT = Rows::NOT_APPLICABLE_TEXT;

    static void DoReport(int action, int item, const std::string& itemText, int dayRepeat);
};

}  // namespace oru
