#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine/error.h"

namespace services {

struct CommandLine {
    std::string host = "127.0.0.1";
    int port = 8470;
    std::filesystem::path dataDir;   // empty: DefaultDataDir()
    std::string configPath;          // empty: the default deployment file
    std::filesystem::path filesDir;  // empty: <data dir>/files
    // Empty: DefaultPackagedDir() of the program.
    std::optional<std::filesystem::path> packagedDir;
    int viewsPerDay = 5;
    bool help = false;
};

extern const char kUsage[];

// The options after the program name. Refuses unknown options, missing
// values, ports outside 0..65535 and hosts other than loopback.
engine::ErrorOr<CommandLine> ParseCommandLine(const std::vector<std::string>& args);

// $XDG_DATA_HOME/oru-services, else ~/.local/share/oru-services; empty when
// neither gives an absolute folder.
std::filesystem::path DefaultDataDir();

// "assets/services" beside the program (argv[0] resolved through /proc).
std::filesystem::path DefaultPackagedDir(const char* argv0);

}  // namespace services
