#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/error.h"

namespace alarmd {

enum class Command { kRun, kStatus, kStop, kInstall, kHelp };

struct CommandLine {
    Command command = Command::kRun;
    std::optional<std::filesystem::path> runtimeDir;
    std::optional<std::filesystem::path> dataDir;
    std::optional<int64_t> injectedClockMs;
    bool detach = false;
    bool json = false;  // status as the daemon's JSON
};

extern const char kUsage[];

// Refuses unknown commands and options, missing values and options that the
// command does not take.
engine::ErrorOr<CommandLine> ParseCommandLine(const std::vector<std::string>& args);

// Sends one request to the daemon listening in `runtimeDir` and reads its
// answer object; an error when none answers within `timeout`.
engine::ErrorOr<nlohmann::json> Request(const std::filesystem::path& runtimeDir,
                                        const nlohmann::json& request,
                                        std::chrono::milliseconds timeout);

// The daemon's status object as lines for people.
std::string FormatStatus(const nlohmann::json& status);

// Ends the daemon of `runtimeDir` (TERM to the pid in its lock) and waits
// until it has let go of the lock. Says what it did in `message`.
engine::ErrorOr<void> StopDaemon(const std::filesystem::path& runtimeDir, std::string* message);

// Writes the autostart entry that starts `program` at log-in; the file
// written.
engine::ErrorOr<std::filesystem::path> InstallAutostart(const std::filesystem::path& program);

}  // namespace alarmd
