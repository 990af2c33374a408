#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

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
