#pragma once

#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/error.h"
#include "engine/object.h"
#include "engine/run_log.h"

namespace engine {

// Drives a running engine from text commands, one per line, for end-to-end
// tests and for scripting the app:
//   tap PATH-OR-NAME | tap-text TEXT | tap-at X Y | wait SECONDS |
//   press-at X Y | move-to X Y | release-at X Y (a finger held down) |
//   settle [MAX] | wait-scene NAME [MAX] | focus lost|gained |
//   type TEXT | compose TEXT (an input method's unfinished text) |
//   key Backspace|Delete|Enter|Left|Right|Home|End (to the focused field) |
//   set-pref KEY int|float|text VALUE | accel X Y Z | shake left|right |
//   turn down|up | frame-times [mark] | dump | prefs | clipboard |
//   screenshot FILE | quit
// Blank lines and lines starting with '#' are skipped.
class Automation {
  public:
    enum class Outcome { Continue, Quit };

    Automation(std::ostream& out, std::ostream& err);

    // Runs lines as they arrive until the end of input or `quit`. Returns the
    // exit status: 0, or 2 at the first failing line, after writing
    // "SOURCE:LINE: message" to the error stream.
    int Run(std::istream& in, const std::string& sourceName);
    ErrorOr<Outcome> Execute(std::string_view line);
    // The commands of a recorded run, each checked to begin at its frame.
    int RunRecorded(const std::vector<RunLog::Command>& commands);

    // Writes a picture of the current frame; supplied by the drawing layer.
    void SetScreenshotHandler(std::function<ErrorOr<void>(const std::string& path)> handler) {
        _screenshot = std::move(handler);
    }
    // UI names of the open pages, bottom first; supplied by the app.
    void SetPagesProvider(std::function<std::vector<std::string>()> provider) {
        _pages = std::move(provider);
    }

    // The state the `dump` command prints.
    nlohmann::json Dump() const;

  private:
    ErrorOr<void> TapAt(float x, float y);
    ErrorOr<void> TapObject(GameObject& object);

    std::ostream& _out;
    std::ostream& _err;
    std::function<ErrorOr<void>(const std::string&)> _screenshot;
    std::function<std::vector<std::string>()> _pages;
    // The process's CPU time when the frame times were last marked.
    double _cpuAtMark = 0;
};

}  // namespace engine
