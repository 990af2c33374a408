#pragma once

#include <cstdio>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/object.h"

namespace engine {

// What the terminal shows of the app: lines of text and numbered actions.
// The last line sits right above the actions (the question they answer).
struct TerminalView {
    std::vector<std::string> lines;
    struct Action {
        std::string label;
        std::function<void()> run;
    };
    std::vector<Action> actions;
};

using TerminalDescriber = std::function<TerminalView()>;

// Terminal columns a character takes: 2 for wide and full-width (Chinese)
// characters, 0 for combining marks, 1 otherwise. Fixed here rather than
// asked of the C library, whose answer depends on the locale.
int TerminalColumns(char32_t c);
int TerminalColumns(std::string_view utf8);
// Rows of at most `columns` columns: breaks after a space where one is near,
// and never inside a character.
std::vector<std::string> WrapForTerminal(std::string_view utf8, int columns);

// Keys of the full-screen interface beyond characters (curses' codes).
namespace terminal_key {
constexpr int Down = 0402;
constexpr int Up = 0403;
constexpr int Backspace = 0407;
constexpr int Enter = 0527;
constexpr int Resize = 0632;
}  // namespace terminal_key

// One row of the full-screen interface.
struct TerminalRow {
    enum class Style { Plain, Title, Action, Chosen, Rule, Prompt };
    std::string text;
    Style style = Style::Plain;
};

// The full-screen interface at a size: a title, the lines, then the
// actions, and the prompt on the last row. When it does not all fit, the
// first lines give way and the actions scroll so the chosen one shows; the
// line above the actions stays with them.
std::vector<TerminalRow> LayOutTerminal(const TerminalView& view, size_t chosen,
                                        const std::string& typed, int columns, int rows);

// A full-screen terminal through ncurses, drawn in place: each Show writes
// only the cells that changed since the last one.
class TerminalScreen {
  public:
    // On the terminal behind `in` and `out` (`type` names its terminfo
    // entry; null reads $TERM). Null when it cannot be opened.
    static std::unique_ptr<TerminalScreen> Open(FILE* in, FILE* out, const char* type = nullptr);
    ~TerminalScreen();
    TerminalScreen(const TerminalScreen&) = delete;
    TerminalScreen& operator=(const TerminalScreen&) = delete;

    int Columns() const;
    int Rows() const;
    void Show(const std::vector<TerminalRow>& rows);
    // The next key without waiting: a character, a curses key code (the
    // resize of the terminal among them), or -1 when none is waiting.
    int ReadKey();
    // Takes a new size (the terminal tells of one by a resize key).
    void Resize(int columns, int rows);

  private:
    struct Impl;
    explicit TerminalScreen(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> _impl;
};

// A front end in the terminal over the same scenes: the frame loop runs on
// the real clock. On a terminal it is a full-screen interface (digits and
// Enter, or the arrows and Enter, tap an action; a digit that can begin no
// longer number taps at once). Where standard input or output is not a
// terminal it prints the view as plain lines whenever it has changed and
// settled, and reads a number per line. "q", Ctrl-C, Ctrl-D, SIGINT,
// SIGTERM, SIGHUP and the end of input all end it the way the app ends
// when its window closes.
class TerminalFrontEnd {
  public:
    TerminalFrontEnd(std::istream& in, std::ostream& out, TerminalDescriber describer);

    // Full-screen when both standard streams are a terminal, plain lines
    // otherwise; the exit status.
    static int RunOnStandardStreams(TerminalDescriber describer);
    // Plain lines on the streams given to the constructor.
    int Run();

    // One step without the clock (tests): take a command line, then print
    // the view when it changed.
    void Command(const std::string& line);
    void Refresh();

    // A key of the full-screen interface; true when it ends the front end.
    bool Key(int key);
    // The view and what the full-screen interface shows of it now.
    void Describe();
    std::vector<TerminalRow> Layout(int columns, int rows) const;

    // A tap at a screen point (pointer down, frame, up, frame).
    static void TapAt(Vec2 point);
    // A tap at the centre of `object`; false when it is not active.
    static bool Tap(GameObject& object);

    // Ends a running front end at its next frame, as SIGTERM does.
    static void RequestStop();

  private:
    int RunScreen(TerminalScreen& screen);
    void Run(size_t index);

    std::istream& _in;
    std::ostream& _out;
    TerminalDescriber _describer;
    TerminalView _shown;
    std::string _printed;
    size_t _chosen = 0;
    std::string _typed;
    bool _quit = false;
};

}  // namespace engine
