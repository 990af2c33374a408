#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include "engine/bridge.h"

// The shell's analytics class stood in for by a test: every call of its
// static "report" is kept as (table, text, force). A call whose arguments
// are not (text, text, bool) is kept under the table "<malformed>", so a
// row that reaches the bridge in the wrong shape still fails the test.
struct ShellReportRow {
    std::string table;
    std::string data;
    bool force = false;
    bool operator==(const ShellReportRow&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const ShellReportRow& row) {
    return out << row.table << " | " << row.data << " | " << (row.force ? "force" : "no force");
}

// Defines the class on the engine's bridge (the engine fixture's teardown
// forgets it again) and gives the rows it will keep.
inline std::shared_ptr<std::vector<ShellReportRow>> CaptureShellReportRows() {
    auto rows = std::make_shared<std::vector<ShellReportRow>>();
    engine::Bridge::Instance()
        .Define("com.quill.vela.data.tallyx.ReportHelper")
        .StaticMethod("report", [rows](const engine::JArgs& args) {
            const bool shaped = args.size() == 3 && std::holds_alternative<std::string>(args[0]) &&
                                std::holds_alternative<std::string>(args[1]) &&
                                std::holds_alternative<bool>(args[2]);
            if (shaped) {
                rows->push_back({std::get<std::string>(args[0]), std::get<std::string>(args[1]),
                                 std::get<bool>(args[2])});
            } else {
                rows->push_back({"<malformed>", "", false});
            }
            return engine::JValue{};
        });
    return rows;
}
