#pragma once

#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "engine/object.h"

namespace engine {

// What the terminal shows of the app: lines of text and numbered actions.
struct TerminalView {
    std::vector<std::string> lines;
    struct Action {
        std::string label;
        std::function<void()> run;
    };
    std::vector<Action> actions;
};

using TerminalDescriber = std::function<TerminalView()>;

// A front end in the terminal over the same scenes: the frame loop runs on
// the real clock; the view is printed again whenever it changes; a number
// typed and Enter runs that action, "q" quits. Input is read on a thread of
// its own and handed to the main thread, so frames never wait for it.
class TerminalFrontEnd {
  public:
    TerminalFrontEnd(std::istream& in, std::ostream& out, TerminalDescriber describer);
    // Runs until the app quits or the input ends; the exit status.
    int Run();

    // One step without the clock (tests): take a command line, then print
    // the view when it changed.
    void Command(const std::string& line);
    void Refresh();

    // A tap at the centre of `object` (pointer down, frame, up, frame).
    static bool Tap(GameObject& object);

  private:
    std::istream& _in;
    std::ostream& _out;
    TerminalDescriber _describer;
    TerminalView _shown;
    std::string _printed;
    bool _quit = false;
};

}  // namespace engine
