/*
 * Drives the app from a terminal, either as a full-screen ncurses interface or as plain printed
 * lines. In both modes a loop runs an engine frame, feeds typed input to the actions of the last
 * stored view, and asks the describer for a fresh view about ten times a second. In the
 * full-screen mode that view passes through wrapping and layout into styled rows, which are then
 * drawn. In the plain mode it becomes one string, which is also what tells whether anything
 * changed. A single process-wide stop flag, set by signals or by request, ends either loop at its
 * next check.
 */
#include "engine/terminal.h"

#include <signal.h>
#include <unistd.h>

#include <langinfo.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <clocale>
#include <cstring>
#include <iostream>
#include <memory>
#include <mutex>
#include <ostream>
#include <thread>

#include "engine/engine.h"
#include "engine/fonts.h"
#include "engine/input.h"
#include "engine/ui.h"

// Last: curses defines macros with common names.
#define NCURSES_WIDECHAR 1
#include <ncursesw/curses.h>

// The header spells these codes out so that its users need no curses macros. If the installed
// curses numbered a key differently, the build stops here instead of keys being misread at run
// time.
static_assert(engine::terminal_key::Down == KEY_DOWN && engine::terminal_key::Up == KEY_UP &&
              engine::terminal_key::Backspace == KEY_BACKSPACE &&
              engine::terminal_key::Enter == KEY_ENTER &&
              engine::terminal_key::Resize == KEY_RESIZE);

namespace engine {

namespace {

// Set from signal handlers; the loops look at it once a frame.
volatile sig_atomic_t gStopRequested = 0;

// Does no more than set a flag, because a signal can land in the middle of an allocation or a
// curses call, where little else may be done.
void OnStopSignal(int) {
    gStopRequested = 1;
}

// SIGINT, SIGTERM and SIGHUP end the front end at its next frame, so the
// app ends by the same road as a closed window. Installed before curses
// starts, which then leaves them to us.
class StopSignals {
  public:
    StopSignals() {
        // A stop requested before this object exists is forgotten, so an earlier run that was
        // stopped does not end the next one at once.
        gStopRequested = 0;
        struct sigaction action {};
        action.sa_handler = OnStopSignal;
        sigemptyset(&action.sa_mask);
        for (size_t i = 0; i < std::size(kSignals); ++i) {
            // The old handler is kept at the same index as its signal, and the destructor relies
            // on that pairing. Objects may nest, as when RunOnStandardStreams falls back to Run:
            // the inner one saves and puts back the outer one's handlers.
            sigaction(kSignals[i], &action, &_previous[i]);
        }
    }
    ~StopSignals() {
        for (size_t i = 0; i < std::size(kSignals); ++i) {
            sigaction(kSignals[i], &_previous[i], nullptr);
        }
    }
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

  private:
    static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
    struct sigaction _previous[std::size(kSignals)]{};
};

// Closing punctuation that may not begin a row.
bool NoRowStart(char32_t c) {
    static constexpr std::u32string_view kClosing = U"，。！？、；：）」』》〉】…～,.!?;:)]";
    return kClosing.find(c) != std::u32string_view::npos;
}

// The result serves both as output and as the key for noticing a change: callers compare whole
// strings, so whatever should trigger a reprint has to appear in this text.
std::string PlainText(const TerminalView& view) {
    std::string text = "----------------------------------------\n";
    for (const auto& line : view.lines) {
        text += line + "\n";
    }
    for (size_t i = 0; i < view.actions.size(); ++i) {
        // Numbers start at 1 here, and Command subtracts 1 again to get the index.
        text += "  [" + std::to_string(i + 1) + "] " + view.actions[i].label + "\n";
    }
    text += "> ";
    return text;
}

const char* const kHint = "编号+回车 点一下 · ↑↓ 选择 · q 退出";

}  // namespace

int TerminalColumns(char32_t c) {
    // Control characters take no column, so a stray tab or newline in a label adds nothing to the
    // measured width.
    if (c < 0x20 || (c >= 0x7F && c < 0xA0)) {
        return 0;
    }
    if ((c >= 0x0300 && c <= 0x036F) || (c >= 0x200B && c <= 0x200F) ||
        (c >= 0xFE00 && c <= 0xFE0F)) {
        return 0;
    }
    // The range ending at U+FF60 stops just before the half-width forms, which take one column.
    // For example U+4E2D lies in 4E00 to 9FFF and gives 2, while 'a' matches no range and gives 1.
    const bool wide = (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0x303E) ||
                      (c >= 0x3041 && c <= 0x33FF) || (c >= 0x3400 && c <= 0x4DBF) ||
                      (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xA000 && c <= 0xA4CF) ||
                      (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
                      (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
                      (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1F64F) ||
                      (c >= 0x1F900 && c <= 0x1F9FF) || (c >= 0x20000 && c <= 0x3FFFD);
    return wide ? 2 : 1;
}

int TerminalColumns(std::string_view utf8) {
    int columns = 0;
    for (char32_t c : DecodeUtf8(utf8)) {
        columns += TerminalColumns(c);
    }
    return columns;
}

// Fills a row greedily, then moves the break back to a better place. With 8 columns, "hello world
// foo" first takes "hello wo"; the last space ends 6 characters in, and 6 * 2 > 8, so the row
// becomes "hello" and the next one starts at "world".
std::vector<std::string> WrapForTerminal(std::string_view utf8, int columns) {
    const std::u32string text = DecodeUtf8(utf8);
    std::vector<std::string> rows;
    // Two columns is the least that fits a wide character. With one, such a character would never
    // fit, `end` would stay at `start` and the outer loop would not finish.
    columns = std::max(columns, 2);
    size_t start = 0;
    while (start < text.size()) {
        int used = 0;
        size_t end = start;
        while (end < text.size() && used + TerminalColumns(text[end]) <= columns) {
            used += TerminalColumns(text[end]);
            ++end;
        }
        if (end < text.size()) {
            // After a space in the second half of the row, else before a
            // character that may begin one.
            size_t space = end;
            while (space > start && text[space - 1] != U' ') {
                --space;
            }
            // A space in the first half is ignored, since breaking there would leave the row
            // mostly empty; Chinese text with few spaces then breaks between characters.
            if (space > start && (space - start) * 2 > end - start) {
                end = space;
            } else {
                // Steps back so that the character before the punctuation moves down with it. At
                // least one character stays in the row, even in a run of nothing but punctuation,
                // so the loop still advances.
                while (end > start + 1 && NoRowStart(text[end])) {
                    --end;
                }
            }
        }
        std::string row;
        for (size_t i = start; i < end; ++i) {
            AppendUtf8(row, text[i]);
        }
        while (!row.empty() && row.back() == ' ') {
            row.pop_back();
        }
        rows.push_back(std::move(row));
        start = end;
        // Spaces at a break belong to neither row. Leading spaces of the whole text are kept,
        // because this runs only after a row has been taken.
        while (start < text.size() && text[start] == U' ') {
            ++start;
        }
    }
    // Empty text still gives one empty row. LayOutTerminal depends on it: it computes
    // wrapped.size() - 1, which would wrap around at zero.
    if (rows.empty()) {
        rows.emplace_back();
    }
    return rows;
}

// Wraps everything first, then shares out the rows between title and rule, and only then copies
// what was kept. For 10 rows the body is 7: with 4 line rows, 1 question row, a gap and 6 action
// rows the need is 12, so all 4 line rows go, then the gap, and the question and the 6 actions
// just fit.
std::vector<TerminalRow> LayOutTerminal(const TerminalView& view, size_t chosen,
                                        const std::string& typed, int columns, int rows) {
    using Style = TerminalRow::Style;
    columns = std::max(columns, 8);
    // At least 4 rows keeps the unsigned `rows - 3` below from dropping under 1.
    rows = std::max(rows, 4);
    std::vector<TerminalRow> lines;
    std::vector<TerminalRow> question;
    for (size_t i = 0; i < view.lines.size(); ++i) {
        // Without actions there is no question, and the last line is treated like the others.
        auto& into = i + 1 == view.lines.size() && !view.actions.empty() ? question : lines;
        for (auto& row : WrapForTerminal(view.lines[i], columns - 1)) {
            into.push_back({" " + row, Style::Plain});
        }
    }
    // Each action and the rows it wraps to, with the number in a margin.
    std::vector<TerminalRow> actions;
    // First and last row of the chosen action, counted in wrapped rows rather than actions, since
    // scrolling works on rows. If `chosen` matches no action both stay 0 and the list shows from
    // its top.
    size_t chosenFirst = 0, chosenLast = 0;
    for (size_t i = 0; i < view.actions.size(); ++i) {
        // Numbers right-aligned in a margin as wide as the last one.
        std::string number = std::to_string(i + 1);
        const size_t widest = std::to_string(view.actions.size()).size();
        // With 12 actions the widest number has 2 digits, so "1" gets 3 spaces before it and "12"
        // gets 2; both margins are 6 columns wide and the labels line up. Continuation rows are
        // indented by the same width.
        std::string margin = std::string(2 + widest - number.size(), ' ') + number + "  ";
        const int indent = TerminalColumns(margin);
        auto wrapped = WrapForTerminal(view.actions[i].label, columns - indent);
        if (i == chosen) {
            chosenFirst = actions.size();
            chosenLast = actions.size() + wrapped.size() - 1;
        }
        for (size_t r = 0; r < wrapped.size(); ++r) {
            actions.push_back(
                {(r == 0 ? margin : std::string(static_cast<size_t>(indent), ' ')) + wrapped[r],
                 i == chosen ? Style::Chosen : Style::Action});
        }
    }

    const size_t body = static_cast<size_t>(rows) - 3;  // title, rule, prompt
    std::vector<TerminalRow> out;
    out.push_back({" Oru", Style::Title});
    // The blank row only separates text from actions, so it is left out when either is absent.
    const size_t gap = !actions.empty() && !(lines.empty() && question.empty()) ? 1 : 0;
    size_t keepLines = lines.size();
    size_t keepQuestion = question.size();
    size_t need = lines.size() + question.size() + gap + actions.size();
    if (need > body) {
        // The first lines give way, then the gap; the question last of all.
        const size_t over = need - body;
        const size_t dropped = std::min(over, keepLines);
        keepLines -= dropped;
        need -= dropped;
    }
    size_t keepGap = gap;
    if (need > body && keepGap) {
        keepGap = 0;
        --need;
    }
    // What is left for the actions scrolls to the chosen one.
    size_t actionRoom =
        body > keepLines + keepQuestion + keepGap ? body - keepLines - keepQuestion - keepGap : 0;
    // A long question may not crowd out the choices: it gives up rows from its end until up to
    // three action rows have room, or until it has none left.
    if (actionRoom < std::min<size_t>(actions.size(), 3) && keepQuestion > 0) {
        const size_t give =
            std::min(keepQuestion, std::min<size_t>(actions.size(), 3) - actionRoom);
        keepQuestion -= give;
        actionRoom += give;
    }
    // Starts past the dropped rows, so the latest lines are the ones that stay.
    for (size_t i = lines.size() - keepLines; i < lines.size(); ++i) {
        out.push_back(lines[i]);
    }
    for (size_t i = 0; i < keepQuestion; ++i) {
        out.push_back(question[i]);
    }
    if (keepGap) {
        out.push_back({"", Style::Plain});
    }
    size_t first = 0;
    if (actions.size() > actionRoom && actionRoom > 0) {
        // Scrolls just far enough to bring the chosen action's last row to the bottom. With 12
        // one-row actions, room for 6 and index 8 chosen, `first` is min(8 + 1 - 6, 12 - 6) = 3,
        // which shows rows 3 to 8.
        if (chosenLast >= actionRoom) {
            first = std::min(chosenLast + 1 - actionRoom, actions.size() - actionRoom);
        }
        // If the chosen action alone is taller than the room, its first row, the one with the
        // number, wins over its last.
        first = std::min(first, chosenFirst);
    }
    for (size_t i = first; i < actions.size() && i < first + actionRoom; ++i) {
        out.push_back(actions[i]);
    }
    // Blank rows push the rule and the prompt down to the bottom when the content is short.
    while (out.size() < static_cast<size_t>(rows) - 2) {
        out.push_back({"", Style::Plain});
    }
    out.push_back({std::string(static_cast<size_t>(columns), '-'), Style::Rule});
    // This row is not wrapped. The fixed part takes 40 columns, and Show cuts whatever passes the
    // right edge, typed digits included.
    std::string prompt = " " + std::string(kHint) + "  > " + typed;
    out.push_back({prompt, Style::Prompt});
    return out;
}

// --- the full-screen terminal ----------------------------------------------

struct TerminalScreen::Impl {
    SCREEN* screen = nullptr;
    ~Impl() {
        if (screen) {
            // endwin acts on the current curses screen, so this one has to be selected first. It
            // gives the terminal back its normal modes before delscreen frees the memory.
            set_term(screen);
            endwin();
            delscreen(screen);
        }
    }
};

TerminalScreen::TerminalScreen(std::unique_ptr<Impl> impl) : _impl(std::move(impl)) {}
// Defined here, where Impl is complete, because the unique_ptr needs its full type to delete it.
TerminalScreen::~TerminalScreen() = default;

std::unique_ptr<TerminalScreen> TerminalScreen::Open(FILE* in, FILE* out, const char* type) {
    // Only the character type: numbers keep being read and written the C way.
    std::setlocale(LC_CTYPE, "");
    // Curses encodes wide characters by the current locale, so under a plain "C" locale the
    // Chinese text could not be written.
    if (std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0) {
        std::setlocale(LC_CTYPE, "C.UTF-8");
    }
    if (!type && !std::getenv("TERM")) {
        return nullptr;
    }
    auto impl = std::make_unique<Impl>();
    impl->screen = newterm(type, out, in);
    // Returning here destroys an Impl whose screen is still null, which its destructor skips.
    if (!impl->screen) {
        return nullptr;
    }
    set_term(impl->screen);
    // Keys arrive without waiting for Enter, while Ctrl-C still raises SIGINT, so StopSignals
    // keeps working.
    cbreak();
    noecho();
    // Makes curses turn the arrows' escape sequences into single key codes, which Key expects.
    keypad(stdscr, TRUE);
    // Reads return at once; otherwise ReadKey would hold up the frame loop until a key came.
    nodelay(stdscr, TRUE);
    // Escape alone clears what was typed: no wait for a longer sequence.
    set_escdelay(25);
    if (has_colors()) {
        start_color();
        // Allows -1 as a colour, meaning the terminal's own background, which pair 1 uses. Show
        // refers to both pairs by number.
        use_default_colors();
        init_pair(1, COLOR_CYAN, -1);
        init_pair(2, COLOR_BLACK, COLOR_CYAN);
    }
    // The constructor is private, so make_unique could not call it.
    return std::unique_ptr<TerminalScreen>(new TerminalScreen(std::move(impl)));
}

int TerminalScreen::Columns() const {
    // COLS, LINES and stdscr are globals that belong to whichever curses screen is current, so the
    // methods here select their own before touching them.
    set_term(_impl->screen);
    return COLS;
}

int TerminalScreen::Rows() const {
    set_term(_impl->screen);
    return LINES;
}

void TerminalScreen::Show(const std::vector<TerminalRow>& rows) {
    using Style = TerminalRow::Style;
    set_term(_impl->screen);
    // Drawn whole into the window; curses sends the terminal only the cells
    // that differ from what it shows.
    werase(stdscr);
    int cursorRow = -1, cursorColumn = 0;
    for (size_t i = 0; i < rows.size() && static_cast<int>(i) < LINES; ++i) {
        const int y = static_cast<int>(i);
        attr_t attributes = A_NORMAL;
        short pair = 0;
        switch (rows[i].style) {
            case Style::Title:
                attributes = A_BOLD | A_REVERSE;
                break;
            case Style::Action:
                pair = has_colors() ? 1 : 0;
                break;
            case Style::Chosen:
                attributes = has_colors() ? A_BOLD : A_REVERSE;
                pair = has_colors() ? 2 : 0;
                break;
            case Style::Rule:
                attributes = A_DIM;
                break;
            default:
                break;
        }
        wattr_set(stdscr, attributes, pair, nullptr);
        std::wstring wide;
        int used = 0;
        for (char32_t c : DecodeUtf8(rows[i].text)) {
            const int width = TerminalColumns(c);
            // Cut by columns, not characters: a wide character that would straddle the edge is
            // dropped, so the row does not spill onto the next.
            if (used + width > COLS) {
                break;
            }
            used += width;
            wide += static_cast<wchar_t>(c);
        }
        mvwaddnwstr(stdscr, y, 0, wide.c_str(), static_cast<int>(wide.size()));
        if (rows[i].style == Style::Title || rows[i].style == Style::Chosen) {
            // Carries the highlight on to the right edge, so that the row reads as a bar and not
            // just as marked text.
            for (int x = used; x < COLS; ++x) {
                waddch(stdscr, ' ');
            }
        }
        if (rows[i].style == Style::Prompt) {
            cursorRow = y;
            // Text that fills all 80 columns would put the cursor at column 80, which does not
            // exist; it stays at 79.
            cursorColumn = std::min(used, COLS - 1);
        }
    }
    wattr_set(stdscr, A_NORMAL, 0, nullptr);
    if (cursorRow >= 0) {
        wmove(stdscr, cursorRow, cursorColumn);
    }
    wrefresh(stdscr);
}

int TerminalScreen::ReadKey() {
    set_term(_impl->screen);
    wint_t key = 0;
    // Characters and key codes come back with different success values, but both leave their
    // number in `key`, so only ERR needs telling apart.
    const int got = wget_wch(stdscr, &key);
    if (got == ERR) {
        return -1;
    }
    return static_cast<int>(key);
}

void TerminalScreen::Resize(int columns, int rows) {
    set_term(_impl->screen);
    // Curses takes the rows first, the reverse of this method's order.
    resizeterm(rows, columns);
}

// --- the front end ------------------------------------------------------------

TerminalFrontEnd::TerminalFrontEnd(std::istream& in, std::ostream& out, TerminalDescriber describer)
    : _in(in), _out(out), _describer(std::move(describer)) {}

void TerminalFrontEnd::RequestStop() {
    gStopRequested = 1;
}

// Runs two whole frames itself, so that the press and the release are handled in separate frames.
// The front end's loops take input only after their own RunFrame has returned.
void TerminalFrontEnd::TapAt(Vec2 point) {
    Engine& engine = Engine::Get();
    const auto now = static_cast<int64_t>(engine.Time() * 1000);
    engine.Pointer().Inject({PointerAction::Down, point.x, point.y, now});
    engine.RunFrame();
    engine.Pointer().Inject({PointerAction::Up, point.x, point.y, now});
    engine.RunFrame();
}

bool TerminalFrontEnd::Tap(GameObject& object) {
    if (!object.ActiveInHierarchy()) {
        return false;
    }
    // An active object may still have no screen rectangle, and then nothing is tapped.
    auto rect = ScreenRectOf(object);
    if (!rect) {
        return false;
    }
    TapAt(rect->Centre());
    return true;
}

void TerminalFrontEnd::Run(size_t index) {
    // Covers Enter on an empty list, and a typed number whose action went away when the view was
    // refreshed.
    if (index >= _shown.actions.size()) {
        return;
    }
    // The action may change what is described: hold on to it meanwhile.
    auto run = _shown.actions[index].run;
    if (run) {
        run();
    }
}

void TerminalFrontEnd::Command(const std::string& line) {
    if (line == "q" || line == "quit") {
        _quit = true;
        return;
    }
    if (line.empty()) {
        return;
    }
    // `used` must reach the end of the line for it to count as a number: "3x" parses as 3 with
    // used 1 of 2, and is refused. A failed parse sets it to 0, which cannot equal the size of a
    // line that is not empty.
    size_t used = 0;
    int index = 0;
    try {
        index = std::stoi(line, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    if (used != line.size() || index < 1 || static_cast<size_t>(index) > _shown.actions.size()) {
        _out << "（请输入列表里的编号，或 q 退出）\n> " << std::flush;
        return;
    }
    Run(static_cast<size_t>(index) - 1);
}

// Prints a changed view at once, without the settling time that the loop in Run applies.
void TerminalFrontEnd::Refresh() {
    if (!_describer) {
        return;
    }
    _shown = _describer();
    std::string text = PlainText(_shown);
    if (text != _printed) {
        _printed = text;
        _out << "\n" << text << std::flush;
    }
}

void TerminalFrontEnd::Describe() {
    if (_describer) {
        _shown = _describer();
    }
    // The list may have shrunk since the last view; the choice then moves to the last action, or
    // to 0 when there are none.
    if (_chosen >= _shown.actions.size()) {
        _chosen = _shown.actions.empty() ? 0 : _shown.actions.size() - 1;
    }
}

std::vector<TerminalRow> TerminalFrontEnd::Layout(int columns, int rows) const {
    return LayOutTerminal(_shown, _chosen, _typed, columns, rows);
}

bool TerminalFrontEnd::Key(int key) {
    const size_t count = _shown.actions.size();
    switch (key) {
        case 'q':
        case 'Q':
        case 3:  // Ctrl-C where the terminal does not turn it into a signal
        case 4:  // Ctrl-D: the end of input
            return true;
        case terminal_key::Up:
            _typed.clear();
            // Up from the first action goes to the last, and Down from the last to the first. With
            // no actions both leave 0.
            _chosen = _chosen > 0 ? _chosen - 1 : (count ? count - 1 : 0);
            return false;
        case terminal_key::Down:
            _typed.clear();
            _chosen = count && _chosen + 1 < count ? _chosen + 1 : 0;
            return false;
        case terminal_key::Backspace:
        case 127:
        case 8:
            if (!_typed.empty()) {
                // Only ASCII digits are ever added to `_typed`, so one byte is one character.
                _typed.pop_back();
            }
            return false;
        case 27:  // Escape
            _typed.clear();
            return false;
        case '\n':
        case '\r':
        case terminal_key::Enter: {
            size_t index = _chosen;
            if (!_typed.empty()) {
                // The digit branch stores only numbers from 1 up, so this neither throws nor goes
                // below zero.
                index = static_cast<size_t>(std::stoul(_typed)) - 1;
                _typed.clear();
            }
            Run(index);
            return false;
        }
        default:
            break;
    }
    if (key >= '0' && key <= '9') {
        std::string typed = _typed + static_cast<char>(key);
        const size_t number = std::stoul(typed);
        // Refusing numbers beyond the list also keeps `_typed` short, so stoul cannot overflow. A
        // refused digit drops the earlier ones too.
        if (number < 1 || number > count) {
            _typed.clear();
            return false;
        }
        _chosen = number - 1;
        // With 25 actions, "3" taps at once because 30 > 25, while "1" waits since 10 to 19 are
        // still possible. A following "2" makes 12 and taps, as 120 > 25; Enter instead taps 1.
        if (number * 10 > count) {
            // No longer number begins with these digits: tap at once.
            _typed.clear();
            Run(number - 1);
        } else {
            _typed = typed;
        }
    }
    return false;
}

namespace {

// Paces the frame loop on the real clock and says when the view is due.
class FramePace {
  public:
    // A forced update also restarts the 100 ms, so a key press is not followed straight away by a
    // routine redraw.
    bool Due(std::chrono::steady_clock::time_point now, bool force) {
        if (force || now >= _next) {
            _next = now + std::chrono::milliseconds(100);
            return true;
        }
        return false;
    }

  private:
    std::chrono::steady_clock::time_point _next{};
};

constexpr auto kFrame = std::chrono::duration<double>(1.0 / 60.0);

// However the front end ended, the app then ends as when its window closes.
int Finish() {
    Engine& engine = Engine::Get();
    // A quit the app asked for itself keeps its own exit code; only otherwise is 0 requested.
    if (!engine.QuitRequested()) {
        engine.RequestQuit(0);
    }
    return engine.ExitCode();
}

}  // namespace

int TerminalFrontEnd::RunScreen(TerminalScreen& screen) {
    Engine& engine = Engine::Get();
    FramePace pace;
    bool ended = false;
    while (!engine.QuitRequested() && !ended && !gStopRequested) {
        const auto start = std::chrono::steady_clock::now();
        engine.RunFrame();
        bool pressed = false;
        // Takes all the waiting keys in one frame, so fast typing does not lag. They act on the
        // view described earlier; before the first one the list is empty and only the quit keys
        // have an effect.
        for (int key = screen.ReadKey(); key != -1 && !ended; key = screen.ReadKey()) {
            pressed = true;
            if (key != terminal_key::Resize) {
                ended = Key(key);
            }
        }
        // A resize key counts as a press too, so the new size is drawn in the same frame.
        if (pace.Due(start, pressed)) {
            Describe();
            screen.Show(Layout(screen.Columns(), screen.Rows()));
        }
        // Measured from the start of the frame: after 5 ms of work it sleeps about 11.7 ms. A
        // frame that overran does not sleep, and the lost time is not made up.
        std::this_thread::sleep_until(start + kFrame);
    }
    return Finish();
}

int TerminalFrontEnd::RunOnStandardStreams(TerminalDescriber describer) {
    // Declared before the screen, so the handlers stay in place until the terminal has been
    // restored.
    StopSignals signals;
    if (isatty(STDIN_FILENO) && isatty(STDOUT_FILENO)) {
        if (auto screen = TerminalScreen::Open(stdin, stdout)) {
            // The describer is moved only once the screen is open, so the plain mode below still
            // has it when Open returns null.
            TerminalFrontEnd front(std::cin, std::cout, std::move(describer));
            const int status = front.RunScreen(*screen);
            screen.reset();
            return status;
        }
    }
    TerminalFrontEnd front(std::cin, std::cout, std::move(describer));
    return front.Run();
}

int TerminalFrontEnd::Run() {
    StopSignals signals;
    Engine& engine = Engine::Get();
    // Lines typed reach the main thread through a queue of their own; the
    // reader may outlive this object, blocked in a read, so it holds only
    // what it shares.
    struct Typed {
        std::mutex lock;
        std::vector<std::string> lines;
        std::atomic<bool> ended{false};
    };
    auto typed = std::make_shared<Typed>();
    // The detached thread keeps a bare pointer to the stream, so the stream has to outlive it, as
    // std::cin does.
    std::istream* in = &_in;
    std::thread([in, typed] {
        std::string line;
        while (std::getline(*in, line)) {
            std::lock_guard guard(typed->lock);
            typed->lines.push_back(line);
        }
        // Set after the last line was queued, so once the loop sees it, the queue holds everything
        // there will be.
        typed->ended.store(true);
    }).detach();

    FramePace pace;
    std::string described;
    auto describedAt = std::chrono::steady_clock::now();
    while (!engine.QuitRequested() && !_quit && !gStopRequested) {
        const auto start = std::chrono::steady_clock::now();
        engine.RunFrame();
        std::vector<std::string> lines;
        {
            std::lock_guard guard(typed->lock);
            // Takes the lines and lets go of the lock before running them, since a command may run
            // frames of its own and the reader should not wait for that.
            lines.swap(typed->lines);
        }
        for (const auto& line : lines) {
            Command(line);
        }
        // Printed once it has settled: a line being typed out is not
        // printed again for every character.
        if (_describer && pace.Due(start, !lines.empty())) {
            TerminalView view = _describer();
            std::string text = PlainText(view);
            if (text != described) {
                // Each change restarts the 300 ms wait. A view that changes and then returns to
                // what was last printed is not printed again.
                described = text;
                describedAt = start;
            } else if (text != _printed && start - describedAt >= std::chrono::milliseconds(300)) {
                // Stored only together with printing, so a number typed by the user is looked up
                // in the list they can see, not in a newer one.
                _shown = std::move(view);
                _printed = text;
                _out << "\n" << text << std::flush;
            }
        }
        if (typed->ended.load()) {
            // Lines that came in after the swap above are still run in another pass before the
            // loop ends.
            std::lock_guard guard(typed->lock);
            if (typed->lines.empty()) {
                break;
            }
        }
        std::this_thread::sleep_until(start + kFrame);
    }
    // Ends the line on which the "> " prompt was left.
    _out << "\n" << std::flush;
    return Finish();
}

}  // namespace engine
