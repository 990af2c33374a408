#pragma once

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

namespace oru {

// The reminder screens' analytics rows. Each row keeps its fields in the
// table's order, which the row text follows.
struct RemindReport {
    using Row = nlohmann::ordered_json;
    // Where the rows go; by default the log.
    using Reporter = std::function<void(const std::string& table, const Row& row)>;
    static void SetReporter(Reporter reporter);
    static void Send(const std::string& table, const Row& row);
};

// "vela_cn_reminder_list": the list page and its rows.
struct ReminderListReport {
    static constexpr const char* Table = "vela_cn_reminder_list";
    static constexpr int ACTION_SHOW = 1;
    static constexpr int CLICK_BACK = 2;
    static constexpr int CLICK_NEW = 3;
    static constexpr int CLICK_DELETE = 4;
    static constexpr int FROM_TOOLBOX = 1;
    static constexpr int FROM_GUIDE = 2;

    static void DoReport(int action, bool isGuide);
};

// "vela_cn_reminder_list_newwindow": the dialog of an empty list.
struct ReminderNewWindowReport {
    static constexpr const char* Table = "vela_cn_reminder_list_newwindow";
    static constexpr int ACTION_SHOW = 1;
    static constexpr int CLICK_NEW = 2;

    static void DoReport(int action);
};

// "vela_cn_reminder_list_deletewindow": the delete confirmation.
struct ReminderDeleteWindowReport {
    static constexpr const char* Table = "vela_cn_reminder_list_deletewindow";
    static constexpr int ACTION_SHOW = 1;
    static constexpr int CLICK_DELETE = 2;
    static constexpr int CLICK_CANCEL = 3;

    static void DoReport(int action);
};

// "vela_cn_reminder_edit": the editor; 99 and "99" stand for no value.
struct ReminderEditReport {
    static constexpr const char* Table = "vela_cn_reminder_edit";
    static constexpr int ACTION_SHOW = 1;
    static constexpr int CLICK_BACK = 2;
    static constexpr int CLICK_SAVE = 3;
    static constexpr int ACTION_SAVE_SUCCESS = 4;
    static constexpr int NONE = 99;
    static constexpr const char* NONE_TEXT = "99";

    static void DoReport(int action, int item, const std::string& itemText, int dayRepeat);
};

}  // namespace oru
