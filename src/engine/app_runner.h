#pragma once

#include <functional>
#include <string>
#include <vector>

#include "engine/error.h"

namespace engine {

struct RunOptions {
    bool headless = false;
    std::string scriptPath;  // empty: commands from standard input
    std::string dataDir;     // empty: the default data folder
    std::string assetsDir;   // empty: "assets" beside the executable
    bool log = false;
    bool help = false;
    bool version = false;
};

// Reads `oru`'s command line: --headless, --script FILE, --data-dir DIR,
// --assets-dir DIR, --log, --help, --version.
ErrorOr<RunOptions> ParseCommandLine(const std::vector<std::string>& args);
std::string UsageText(const std::string& program);

// Sets up logging, folders, the settings store and the engine, calls
// `setup` (which registers and loads the first scene), then runs. Headless,
// the virtual clock advances only through the automation commands read from
// the script or from standard input. Returns the process exit status.
int RunApp(const RunOptions& options, const std::function<ErrorOr<void>()>& setup);

}  // namespace engine
