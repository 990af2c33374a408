#pragma once

#include <stdlib.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "process.h"

// The built app and its automation scripts, and what its `dump` commands
// wrote: one JSON object a line.
inline std::string Oru() {
    return std::string(ORU_BIN_DIR) + "/oru";
}

inline std::string Script(const char* name) {
    return std::string(ORU_E2E_DIR) + "/scripts/" + name;
}

inline std::vector<nlohmann::json> JsonLines(const std::string& out) {
    std::vector<nlohmann::json> lines;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        lines.push_back(nlohmann::json::parse(line));
    }
    return lines;
}

// The first dumped object whose path ends with `suffix`.
inline std::optional<nlohmann::json> DumpedObject(const nlohmann::json& dump,
                                                  const std::string& suffix) {
    for (const auto& o : dump["objects"]) {
        if (o["path"].get<std::string>().ends_with(suffix)) {
            return o;
        }
    }
    return std::nullopt;
}

// The alarm-clock daemon of one test: its socket and records in folders of
// the test, so no other test's reminders (nor the user's) show, stopped when
// the test ends. A test runs as a process of its own; the app it starts, and
// the daemon the app starts, inherit the folders.
class TestAlarmClock {
  public:
    explicit TestAlarmClock(const std::filesystem::path& root) {
        std::filesystem::create_directories(root / "run");
        std::filesystem::permissions(root / "run", std::filesystem::perms::owner_all);
        ::setenv("XDG_RUNTIME_DIR", (root / "run").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (root / "share").c_str(), 1);
    }
    ~TestAlarmClock() {
        ::unsetenv("ORU_ALARMD");
        Stop();
    }
    static std::string Program() { return std::string(ORU_BIN_DIR) + "/oru-alarmd"; }
    static int Stop() { return RunProcess({Program(), "stop"}).status; }
    // What the daemon has scheduled, as its status tells it.
    static nlohmann::json Scheduled() {
        auto status = RunProcess({Program(), "status", "--json"});
        auto json = nlohmann::json::parse(status.out, nullptr, false);
        return json.is_object() ? json["scheduled"] : nlohmann::json();
    }
};
