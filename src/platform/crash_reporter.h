#pragma once

#include <filesystem>
#include <string>

namespace oru {

// The desktop crash reporter. On SIGSEGV, SIGABRT, SIGBUS, SIGFPE or SIGILL
// it writes "crash-<unix seconds>.txt" into the report folder (header with
// the application id, the signal name and a backtrace), then lets the signal
// take its default action, so the process still dies as it would have.
class CrashReporter {
  public:
    // Sets the application id and the report folder of future reports, and
    // installs the signal handlers the first time it is called in a process
    // (later calls only update the settings). Returns true when the handlers
    // were installed by this call.
    static bool Start(const std::string& appId, const std::filesystem::path& reportDir);
    static bool IsInstalled();
};

}  // namespace oru
