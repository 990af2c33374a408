/*
 * Drives the engine from text commands, one per line, so a run can be scripted or replayed without
 * a user. Run takes lines from a stream and RunRecorded takes them from a recorded log; both hand
 * each line to Execute, which picks the action by its first word, and both stop at the first error
 * with result 2. Pointer and waiting commands run frames and then let the workers finish, so the
 * next command meets settled state. Reports go to one stream as single JSON lines, and errors and
 * warnings go to the other. Tap commands that name an object are reduced to a screen point and end
 * in TapAt.
 */
#include "engine/automation.h"

#include "engine/dispatcher.h"

#include <sys/resource.h>

#include <charconv>
#include <cmath>
#include <ctime>
#include <istream>
#include <ostream>

#include "engine/clipboard.h"
#include "engine/engine.h"
#include "engine/graphics.h"
#include "engine/input_field.h"
#include "engine/render.h"
#include "engine/sensors.h"
#include "engine/settings_store.h"
#include "engine/text.h"
#include "engine/ui.h"

namespace engine {

namespace {

// Splits off the first word; the rest keeps its inner spaces.
std::pair<std::string_view, std::string_view> SplitWord(std::string_view s) {
    // Trimming first keeps leading blanks from producing an empty word: "  tap   Menu/Play now "
    // gives "tap" and "Menu/Play now". Both results are views into the caller's text, which must
    // outlive them.
    s = Trim(s);
    const size_t space = s.find_first_of(" \t");
    if (space == std::string_view::npos) {
        // A single word leaves the rest empty, and an empty input gives two empty views. Callers
        // test for empty to find missing arguments.
        return {s, {}};
    }
    return {s.substr(0, space), Trim(s.substr(space + 1))};
}

// The match is exact and case-sensitive, so "enter" finds nothing. The script word "Enter" stands
// for keys::Return.
std::optional<int> KeyNamed(std::string_view name) {
    static constexpr std::pair<std::string_view, int> kKeys[] = {
        {"Backspace", keys::Backspace},
        {"Delete", keys::Delete},
        {"Enter", keys::Return},
        {"Left", keys::Left},
        {"Right", keys::Right},
        {"Home", keys::Home},
        {"End", keys::End},
    };
    for (const auto& [known, code] : kKeys) {
        if (name == known) {
            return code;
        }
    }
    return std::nullopt;
}

// The whole text must be a number: "1.5" passes, while "1.5s", "+1" and an empty text fail.
// from_chars ignores the locale, so the decimal sign is a point on every machine. It also accepts
// "inf" and "nan", which the isfinite test turns away.
std::optional<double> ParseNumber(std::string_view s) {
    s = Trim(s);
    double value = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

// Decimal digits with an optional minus, and nothing after them: "12.0" fails because parsing
// stops at the point. A value too large for long long comes back as an error code, not as a
// clipped number.
std::optional<long long> ParseInteger(std::string_view s) {
    s = Trim(s);
    long long value = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc() || end != s.data() + s.size()) {
        return std::nullopt;
    }
    return value;
}

// The first component that reports a text wins. An empty string still counts as a text and ends
// the search.
std::optional<std::string> TextOf(const GameObject& object) {
    for (size_t i = 0; i < object.ComponentCount(); ++i) {
        if (auto text = object.ComponentAt(i)->TextContent()) {
            return text;
        }
    }
    return std::nullopt;
}

// CPU time of every thread of the process, so work handed to workers or
// to the drawing library's own threads is counted with the frame.
double ProcessCpuSeconds() {
    // The sum of whole seconds and nanoseconds, so 2 s and 500000000 ns give 2.5. Callers use the
    // difference of two readings.
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double PeakResidentMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;  // Linux counts KiB
}

}  // namespace

// Streams cannot be copied, so both must outlive this object.
Automation::Automation(std::ostream& out, std::ostream& err) : _out(out), _err(err) {}

int Automation::Run(std::istream& in, const std::string& sourceName) {
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        // Blank and comment lines are counted too, so the number in an error message matches the
        // line in the script.
        ++number;
        auto result = Execute(line);
        if (!result) {
            _err << sourceName << ":" << number << ": " << result.error().message << std::endl;
            return 2;
        }
        // Quitting is a normal end: it returns 0, just as running out of input does, and the
        // remaining lines stay unread.
        if (result.value() == Outcome::Quit) {
            break;
        }
    }
    return 0;
}

int Automation::RunRecorded(const std::vector<RunLog::Command>& commands) {
    RunLog& runLog = RunLog::Instance();
    for (size_t i = 0; i < commands.size(); ++i) {
        // The check comes before Execute because the command may run frames itself, and the count
        // afterwards would no longer be the one it started at. The index passed here counts from
        // 0, while the error message below counts from 1.
        runLog.CheckCommandFrame(i, Engine::Get().FrameCount());
        auto result = Execute(commands[i].line);
        if (!result) {
            _err << "replay: command " << i + 1 << ": " << result.error().message << std::endl;
            return 2;
        }
        if (result.value() == Outcome::Quit) {
            break;
        }
    }
    return 0;
}

ErrorOr<void> Automation::TapAt(float x, float y) {
    Engine& engine = Engine::Get();
    // Engine time in whole milliseconds, rounded to nearest: 1.0166 s gives 1017. It is a function
    // so that each event reads the clock when it is injected; the release then carries the time
    // after the press frame.
    auto now = [&] { return static_cast<int64_t>(std::llround(engine.Time() * 1000.0)); };
    // As with wait: what a frame hands to workers is done before the next
    // command, so a script does not race the machine's speed.
    engine.Pointer().Inject({PointerAction::Down, x, y, now()});
    // Press and release get a frame each. Injected together, both would fall into one frame and
    // the finger would never be seen held down between frames.
    engine.RunFrame();
    Dispatcher::Instance().WaitForWorkers();
    engine.Pointer().Inject({PointerAction::Up, x, y, now()});
    engine.RunFrame();
    Dispatcher::Instance().WaitForWorkers();
    return {};
}

ErrorOr<void> Automation::TapObject(GameObject& object) {
    if (!object.ActiveInHierarchy()) {
        return Error{"'" + object.Path() + "' is not active"};
    }
    auto rect = ScreenRectOf(object);
    if (!rect) {
        return Error{"'" + object.Path() + "' has no rectangle on screen"};
    }
    const Vec2 centre = rect->Centre();
    // Only the centre of the rectangle is passed on, so the tap takes the same route as a real
    // touch at that point and is not delivered to the object directly.
    return TapAt(centre.x, centre.y);
}

nlohmann::json Automation::Dump() const {
    Engine& engine = Engine::Get();
    nlohmann::json dump;
    dump["scene"] = engine.Scenes().ActiveSceneName();
    // Without a page provider the key is still written, as an empty array, so readers can rely on
    // it being there.
    dump["pages"] = _pages ? nlohmann::json(_pages()) : nlohmann::json::array();
    nlohmann::json objects = nlohmann::json::array();
    ForEachObject([&](GameObject& o) {
        nlohmann::json entry;
        entry["path"] = o.Path();
        nlohmann::json kinds = nlohmann::json::array();
        // Null means "not found yet" for text, picture and alpha. The first component that
        // supplies one sets it, and later ones are ignored because the value is no longer null.
        nlohmann::json text = nullptr;
        nlohmann::json picture = nullptr;
        nlohmann::json alpha = nullptr;
        nlohmann::json state = nlohmann::json::object();
        for (size_t i = 0; i < o.ComponentCount(); ++i) {
            const Component* c = o.ComponentAt(i);
            // A component can be marked destroyed while it is still attached, so it is skipped
            // before it can add its kind, text or state.
            if (c->IsDestroyed()) {
                continue;
            }
            kinds.push_back(std::string(c->Kind()));
            if (auto t = c->TextContent(); t && text.is_null()) {
                text = *t;
            }
            if (auto p = c->PictureName(); p && picture.is_null()) {
                picture = *p;
            }
            if (auto* graphic = dynamic_cast<const Graphic*>(c); graphic && alpha.is_null()) {
                alpha = graphic->color.a;
            }
            if (auto shown = c->DumpState()) {
                // State is keyed by kind, so with two components of the same kind the later one
                // replaces the earlier. The "components" array does list both.
                state[std::string(c->Kind())] = std::move(*shown);
            }
        }
        entry["components"] = std::move(kinds);
        entry["text"] = std::move(text);
        entry["picture"] = std::move(picture);
        // Only a see-through one: most are opaque, and the lines stay short.
        if (alpha.is_number() && alpha.get<float>() < 1) {
            entry["alpha"] = std::move(alpha);
        }
        entry["active"] = o.ActiveInHierarchy();
        if (!state.empty()) {
            entry["state"] = std::move(state);
        }
        if (auto rect = ScreenRectOf(o)) {
            // The order is x, y, width, height. Rotation is added only when it is not zero, so a
            // missing "rotation" means upright; an object without a screen rectangle gets a null
            // "rect" instead.
            entry["rect"] = {rect->x, rect->y, rect->w, rect->h};
            if (const float turn = ScreenRotationOf(o); turn != 0) {
                entry["rotation"] = turn;
            }
        } else {
            entry["rect"] = nullptr;
        }
        objects.push_back(std::move(entry));
    });
    dump["objects"] = std::move(objects);
    return dump;
}

ErrorOr<Automation::Outcome> Automation::Execute(std::string_view rawLine) {
    const std::string_view line = Trim(rawLine);
    // Such lines return before NoteCommand, so they never enter the run log.
    if (line.empty() || line.front() == '#') {
        return Outcome::Continue;
    }
    auto [command, rest] = SplitWord(line);
    Engine& engine = Engine::Get();
    // Noted before the command runs, with the frame count it starts at, which is the same moment
    // RunRecorded checks on replay. Commands that turn out to be unknown or to fail are noted as
    // well.
    RunLog::Instance().NoteCommand(engine.FrameCount(), line);

    if (command == "tap") {
        if (rest.empty()) {
            return Error{"tap needs an object path or name"};
        }
        // The whole rest of the line is the name, so paths with spaces need no quotes.
        GameObject* target = FindObject(rest);
        if (!target) {
            return Error{"no object '" + std::string(rest) + "'"};
        }
        if (auto tapped = TapObject(*target); !tapped) {
            return tapped.error();
        }
        return Outcome::Continue;
    }
    if (command == "tap-text") {
        if (rest.empty()) {
            return Error{"tap-text needs a text"};
        }
        GameObject* match = nullptr;
        // Captured by name: clang before 16 cannot capture a structured binding.
        ForEachObject([&, text = rest](GameObject& o) {
            // The first match in walking order is kept and the walk simply runs on. The text must
            // be equal in full: "Save" does not match "Save game", and an object without text
            // matches nothing.
            if (!match && o.ActiveInHierarchy() && ScreenRectOf(o) && TextOf(o) == text) {
                match = &o;
            }
        });
        if (!match) {
            return Error{"no visible object with the text '" + std::string(rest) + "'"};
        }
        if (auto tapped = TapObject(*match); !tapped) {
            return tapped.error();
        }
        return Outcome::Continue;
    }
    if (command == "tap-at") {
        // The second part is everything after the first word, so "10 20 30" leaves "20 30", which
        // ParseNumber refuses. Missing and surplus numbers are thus caught by the same test.
        auto [xs, ys] = SplitWord(rest);
        auto x = ParseNumber(xs);
        auto y = ParseNumber(ys);
        if (!x || !y) {
            return Error{"tap-at needs two numbers, X and Y"};
        }
        if (auto tapped = TapAt(static_cast<float>(*x), static_cast<float>(*y)); !tapped) {
            return tapped.error();
        }
        return Outcome::Continue;
    }
    if (command == "press-at" || command == "move-to" || command == "release-at") {
        auto [xs, ys] = SplitWord(rest);
        auto x = ParseNumber(xs);
        auto y = ParseNumber(ys);
        if (!x || !y) {
            return Error{std::string(command) + " needs two numbers, X and Y"};
        }
        const PointerAction action = command == "press-at"  ? PointerAction::Down
                                     : command == "move-to" ? PointerAction::Move
                                                            : PointerAction::Up;
        // One comparison covers both rules: a press needs the finger up, a move or release needs
        // it down. press-at with the finger down compares true with true, and release-at with it
        // up compares false with false; both are errors.
        if ((action == PointerAction::Down) == engine.Pointer().IsPressed()) {
            return Error{action == PointerAction::Down
                             ? "press-at: the finger is already down"
                             : std::string(command) + ": no finger is down"};
        }
        engine.Pointer().Inject({action, static_cast<float>(*x), static_cast<float>(*y),
                                 static_cast<int64_t>(std::llround(engine.Time() * 1000.0))});
        // Each of these commands takes one frame, so a drag is written as a press, one or more
        // moves and a release, with a frame for every step.
        engine.RunFrame();
        Dispatcher::Instance().WaitForWorkers();
        return Outcome::Continue;
    }
    if (command == "wait") {
        auto seconds = ParseNumber(rest);
        if (!seconds || *seconds < 0) {
            return Error{"wait needs a number of seconds, 0 or more"};
        }
        // Work handed to worker threads ends within the frame that started
        // it, so a script does not race the machine's speed.
        const int frames =
            static_cast<int>(std::ceil(*seconds / engine.Config().frameSeconds - 1e-6));
        // The count is rounded up to whole frames: at 0.02 s a frame, 0.05 s is 2.5 and becomes 3.
        // The 1e-6 taken off first keeps a rounding error such as 3.0000000001 from costing a
        // fourth frame. "wait 0" runs none.
        for (int i = 0; i < frames && !engine.QuitRequested(); ++i) {
            engine.RunFrame();
            Dispatcher::Instance().WaitForWorkers();
        }
        return engine.QuitRequested() ? Outcome::Quit : Outcome::Continue;
    }
    if (command == "settle") {
        double limit = 30;
        if (!rest.empty()) {
            auto parsed = ParseNumber(rest);
            if (!parsed || *parsed < 0) {
                return Error{"settle takes a number of seconds, 0 or more"};
            }
            limit = *parsed;
        }
        const double start = engine.Time();
        // The frame comes before the test, so even "settle 0" runs one and work begun by the
        // previous command has a chance to show in IsBusy. The limit is counted in engine time.
        do {
            engine.RunFrame();
            Dispatcher::Instance().WaitForWorkers();
        } while (engine.IsBusy() && engine.Time() - start < limit && !engine.QuitRequested());
        // Running out of time is only a warning and the script goes on, unlike wait-scene, where
        // it is an error.
        if (engine.IsBusy()) {
            _err << "settle: still busy after " << limit << " s" << std::endl;
        }
        return engine.QuitRequested() ? Outcome::Quit : Outcome::Continue;
    }
    if (command == "wait-scene") {
        auto [name, limitText] = SplitWord(rest);
        if (name.empty()) {
            return Error{"wait-scene needs a scene name"};
        }
        double limit = 60;
        if (!limitText.empty()) {
            auto parsed = ParseNumber(limitText);
            if (!parsed || *parsed < 0) {
                return Error{"wait-scene takes a number of seconds, 0 or more"};
            }
            limit = *parsed;
        }
        // Arrived once a frame has run with the scene active and nothing
        // left to load: its components have started and, in a window, that
        // frame is on screen.
        const double start = engine.Time();
        while (engine.Scenes().ActiveSceneName() != name || engine.Scenes().PendingCount() > 0) {
            // Tested before the time limit, so a quit during the wait ends the script normally and
            // is not reported as a scene that failed to arrive.
            if (engine.QuitRequested()) {
                return Outcome::Quit;
            }
            if (engine.Time() - start >= limit) {
                return Error{"wait-scene: no scene '" + std::string(name) + "' after " +
                             std::to_string(limit) + " s"};
            }
            engine.RunFrame();
            Dispatcher::Instance().WaitForWorkers();
        }
        return Outcome::Continue;
    }
    if (command == "frame-times") {
        if (rest == "mark") {
            // The two starting points must be taken together: the report divides the CPU time
            // since the mark by the frame count from Timings, so both have to cover the same
            // stretch.
            engine.MarkTimings();
            _cpuAtMark = ProcessCpuSeconds();
            return Outcome::Continue;
        }
        if (!rest.empty()) {
            return Error{"frame-times takes nothing or 'mark'"};
        }
        const FrameTimes& times = engine.Timings();
        // With no frames counted the divisor becomes 1, which avoids dividing by zero. Otherwise
        // 60 frames taking 0.9 s in total are reported as 15 ms each.
        const double frames = times.frames > 0 ? static_cast<double>(times.frames) : 1.0;
        nlohmann::json report;
        report["frames"] = times.frames;
        report["frame_ms"] = times.totalSeconds * 1000.0 / frames;
        report["longest_frame_ms"] = times.longestSeconds * 1000.0;
        report["longest_frame"] = times.longestFrame;
        // Time of all threads is added up, so this can exceed frame_ms when workers run in
        // parallel.
        report["cpu_ms_per_frame"] = (ProcessCpuSeconds() - _cpuAtMark) * 1000.0 / frames;
        // The peak covers the life of the process; "mark" does not reset it.
        report["peak_rss_mib"] = PeakResidentMiB();
        _out << report.dump() << std::endl;
        return Outcome::Continue;
    }
    if (command == "type" || command == "compose") {
        // The rest of the line as it stands: a name may hold spaces.
        const std::string_view text = rest;
        // Only "type" insists on a text; "compose" alone delivers an empty composition.
        if (command == "type" && text.empty()) {
            return Error{"type needs a text"};
        }
        // Checked before delivery so that a script typing into nothing stops with an error.
        if (InputField::Focused() == nullptr) {
            return Error{std::string(command) + ": no text field has the focus"};
        }
        if (command == "type") {
            DeliverTypedText(text);
        } else {
            DeliverComposition(text);
        }
        engine.RunFrame();
        return Outcome::Continue;
    }
    if (command == "key") {
        auto code = KeyNamed(rest);
        if (!code) {
            return Error{"key takes Backspace, Delete, Enter, Left, Right, Home or End"};
        }
        // The text field is asked first, and the key goes on to Graphics only when the field did
        // not take it. A key that neither can take is not an error, and the frame runs all the
        // same.
        if (!DeliverKeyToField(*code)) {
            if (Graphics* graphics = Graphics::Get()) {
                graphics->DeliverKey(*code);
            }
        }
        engine.RunFrame();
        return Outcome::Continue;
    }
    if (command == "focus") {
        if (rest == "lost") {
            // Neither branch runs a frame, so what frames do about the change shows only with a
            // later command that runs one.
            engine.SetFocus(false);
        } else if (rest == "gained") {
            engine.SetFocus(true);
        } else {
            return Error{"focus takes 'lost' or 'gained'"};
        }
        return Outcome::Continue;
    }
    if (command == "set-pref") {
        // Two splits leave the value as the untouched tail: "set-pref title text Old Mill" stores
        // "Old Mill". An empty value is accepted for text, while int and float refuse it when
        // parsing.
        auto [key, afterKey] = SplitWord(rest);
        auto [kind, value] = SplitWord(afterKey);
        if (key.empty() || kind.empty()) {
            return Error{"set-pref needs KEY int|float|text VALUE"};
        }
        SettingsStore& store = SettingsStore::Instance();
        bool written = false;
        if (kind == "int") {
            auto v = ParseInteger(value);
            // The range is tested on the wide value before the cast; otherwise 3000000000 would be
            // stored as -1294967296.
            if (!v || *v < INT32_MIN || *v > INT32_MAX) {
                return Error{"set-pref: '" + std::string(value) + "' is not a 32-bit integer"};
            }
            written = store.SetInt(std::string(key), static_cast<int32_t>(*v));
        } else if (kind == "float") {
            auto v = ParseNumber(value);
            if (!v) {
                return Error{"set-pref: '" + std::string(value) + "' is not a number"};
            }
            written = store.SetFloat(std::string(key), static_cast<float>(*v));
        } else if (kind == "text") {
            written = store.SetString(std::string(key), std::string(value));
        } else {
            return Error{"set-pref: the kind must be int, float or text"};
        }
        // One test serves all three kinds, since each branch leaves the store's answer in the same
        // flag.
        if (!written) {
            return Error{"set-pref: the settings store refused the write"};
        }
        return Outcome::Continue;
    }
    if (command == "accel") {
        auto [xs, rest2] = SplitWord(rest);
        // The third number takes all that is left, so a fourth makes it unparsable and the command
        // fails.
        auto [ys, zs] = SplitWord(rest2);
        auto x = ParseNumber(xs);
        auto y = ParseNumber(ys);
        auto z = ParseNumber(zs);
        if (!x || !y || !z) {
            return Error{"accel needs three numbers, X Y Z"};
        }
        Accelerometer::Instance().Set(static_cast<float>(*x), static_cast<float>(*y),
                                      static_cast<float>(*z));
        return Outcome::Continue;
    }
    if (command == "shake") {
        if (rest != "left" && rest != "right") {
            return Error{"shake takes 'left' or 'right'"};
        }
        // The direction is passed as a sign: -1 for left, 1 for right.
        Accelerometer::Instance().Shake(rest == "left" ? -1 : 1);
        return Outcome::Continue;
    }
    if (command == "turn") {
        if (rest == "down") {
            Accelerometer::Instance().TurnUpsideDown();
        } else if (rest == "up") {
            Accelerometer::Instance().TurnUpright();
        } else {
            return Error{"turn takes 'down' or 'up'"};
        }
        return Outcome::Continue;
    }
    if (command == "dump") {
        // An indent of -1 keeps the dump on one line, so a reader can take one line per report.
        // Invalid UTF-8 in a name or text is replaced; the default handler would throw. std::endl
        // flushes, so a program waiting on the stream gets the report at once.
        _out << Dump().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << std::endl;
        return Outcome::Continue;
    }
    if (command == "prefs") {
        _out << SettingsStore::Instance().ToJson().dump(-1, ' ', false,
                                                        nlohmann::json::error_handler_t::replace)
             << std::endl;
        return Outcome::Continue;
    }
    if (command == "clipboard") {
        // A list of pairs that each begin with a string is built as a JSON object, not as an array
        // of arrays.
        const nlohmann::json line = {{"clipboard", Clipboard::GetText()},
                                     {"system", Clipboard::IsSystem()}};
        _out << line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << std::endl;
        return Outcome::Continue;
    }
    if (command == "screenshot") {
        if (rest.empty()) {
            return Error{"screenshot needs a file name"};
        }
        // Calling an empty std::function would throw, so a run without a screenshot function gets
        // a plain error.
        if (!_screenshot) {
            return Error{"screenshot: nothing draws frames in this run"};
        }
        if (auto saved = _screenshot(std::string(rest)); !saved) {
            return Error{"screenshot: " + saved.error().message};
        }
        return Outcome::Continue;
    }
    if (command == "quit") {
        // Both parts matter: the request tells the engine to end with code 0, and the returned
        // outcome stops the command loop before the next line.
        engine.RequestQuit(0);
        return Outcome::Quit;
    }
    // Every branch above returns, so only a word that matched none of them gets here. Command
    // names are case-sensitive.
    return Error{"unknown command '" + std::string(command) + "'"};
}

}  // namespace engine
