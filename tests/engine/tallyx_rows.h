#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include "analytics/tallyx.h"
#include "engine/bridge.h"

// The shell's analytics class stood in for by a test: it keeps every
// "report" call in order as (table, text, force), and counts the calls whose
// arguments are not (text, text, bool), kept under the table "<malformed>". Install it after EngineTest::SetUp, whose teardown
// takes the class off the bridge again.
struct TallyxRow {
    std::string table;
    std::string data;
    bool force = false;
    bool operator==(const TallyxRow&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const TallyxRow& row) {
    return out << row.table << " | " << row.data << " | " << (row.force ? "force" : "no force");
}

class TallyxRows {
  public:
    void Install() {
        using oru::plugins::platform::wrapper::TallyxForAndroid;
        // What the class was given outlives this object: the engine's
        // teardown, after the test's body, may still report a row.
        auto seen = _seen;
        engine::Bridge::Instance()
            .Define(TallyxForAndroid::kClassName)
            .StaticMethod(TallyxForAndroid::kMethod, [seen](const engine::JArgs& args) {
                const bool shaped = args.size() == 3 &&
                                    std::holds_alternative<std::string>(args[0]) &&
                                    std::holds_alternative<std::string>(args[1]) &&
                                    std::holds_alternative<bool>(args[2]);
                if (!shaped) {
                    // Kept among the rows too, so a list compared whole
                    // fails on it.
                    ++seen->malformed;
                    seen->rows.push_back({"<malformed>", "", false});
                    return engine::JValue{};
                }
                seen->rows.push_back({std::get<std::string>(args[0]),
                                      std::get<std::string>(args[1]), std::get<bool>(args[2])});
                return engine::JValue{};
            });
    }

    const std::vector<TallyxRow>& Rows() const { return _seen->rows; }
    // The rows of one table, in order.
    std::vector<TallyxRow> Of(const std::string& table) const {
        std::vector<TallyxRow> found;
        for (const auto& row : _seen->rows) {
            if (row.table == table) {
                found.push_back(row);
            }
        }
        return found;
    }
    int Malformed() const { return _seen->malformed; }
    void Clear() {
        _seen->rows.clear();
        _seen->malformed = 0;
    }

  private:
    struct Seen {
        std::vector<TallyxRow> rows;
        int malformed = 0;
    };
    std::shared_ptr<Seen> _seen = std::make_shared<Seen>();
};
