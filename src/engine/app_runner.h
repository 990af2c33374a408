#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/error.h"
#include "engine/terminal.h"
#include "engine/wall_clock.h"

namespace engine {

struct RunOptions {
    bool headless = false;
    std::string scriptPath;  // empty: commands from standard input
    std::string dataDir;     // empty: the default data folder
    std::string assetsDir;   // empty: "assets" beside the executable
    std::string font;        // empty: the default font (or $ORU_FONT)
    std::string configPath;  // empty: the app's default settings file
    std::string recordPath;  // write the run to this file
    std::string replayPath;  // play this recorded run instead of the outside world
    int width = 540;         // screen size in pixels
    int height = 960;
    bool sizeGiven = false;  // --size: otherwise a window fits the display
    bool log = false;
    bool terminal = false;  // play in the terminal (also without a display)
    bool help = false;
    bool version = false;
    // The local date and time the app starts at; it then moves on with the
    // engine's time. None: the system's clock.
    std::optional<WallClock::TimePoint> clockStart;
};

// Reads `oru`'s command line: --headless, --script FILE, --data-dir DIR,
// --assets-dir DIR, --config FILE, --size WxH, --font NAME,
// --clock YYYY-MM-DDTHH:MM[:SS], --record FILE, --replay FILE, --terminal,
// --log, --help, --version.
ErrorOr<RunOptions> ParseCommandLine(const std::vector<std::string>& args);
std::string UsageText(const std::string& program);

// From now on the wall clock reads `start` plus the engine time passed since
// this call, so the day moves with the frames (a script's waits move it too).
// Hooked into the current engine: the next engine's frames do not move it.
void StartWallClockAt(WallClock::TimePoint start);

// Sets up logging, folders, the settings store, the engine and drawing,
// calls `setup` (which registers and loads the first scene), then runs.
// With a window and no script the app runs on the real clock until the
// window closes. Headless, or with a script, the virtual clock advances only
// through the automation commands (from the script or standard input); a
// window then shows every frame they run. Returns the process exit status.
// `pages` names the open pages for the automation dump.
// `terminal` describes the app for the terminal front end, which runs with
// --terminal, or instead of a window where no display exists.
int RunApp(const RunOptions& options, const std::function<ErrorOr<void>()>& setup,
           std::function<std::vector<std::string>()> pages = {},
           std::function<TerminalView()> terminal = {});

}  // namespace engine
