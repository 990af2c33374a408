/*
 * Keeps a run as a file of JSON lines and plays it back. While recording, the input, steps,
 * answers and counts passed in become one line each, stamped with a frame number, and go through a
 * single writer. A replay parses the whole file up front into containers keyed by frame, send
 * index or position, which the other methods then only look up. Input from both sources ends in
 * the same dispatch, so a replayed event takes the path a live one took. BeginFrame has to run
 * before a frame's input is delivered, because live events are stamped with the frame it stored.
 */
#include "engine/run_log.h"

#include <algorithm>
#include <memory>
#include <sstream>

#include "engine/encoding.h"
#include "engine/engine.h"
#include "engine/input_field.h"
#include "engine/log.h"
#include "engine/render.h"
#include "engine/singleton.h"

namespace engine {

namespace {

constexpr const char* kTag = "RunLog";
// StartReplay refuses a file whose first line carries another number, so raise it when the meaning
// of a line changes.
constexpr int kFormatVersion = 1;

// The static sits inside a function so that it is built on first use, whatever order other files'
// statics are initialised in.
LazyInstance<RunLog>& Slot() {
    static LazyInstance<RunLog> slot;
    return slot;
}

// These names are part of the file format: ResultFromName matches against them, so renaming one
// makes older recordings read back as a connection error.
const char* ResultName(WebResult result) {
    switch (result) {
        case WebResult::InProgress:
            return "in-progress";
        case WebResult::Success:
            return "success";
        case WebResult::ConnectionError:
            return "connection-error";
        case WebResult::ProtocolError:
            return "protocol-error";
        case WebResult::Timeout:
            return "timeout";
        case WebResult::FileError:
            return "file-error";
        case WebResult::Aborted:
            return "aborted";
        case WebResult::TooLarge:
            return "too-large";
    }
    return "connection-error";
}

// Searches by calling ResultName on each candidate, so the two directions share one table of
// names. A result added to the enum must also join this list. "in-progress" is not in it and, like
// an unknown name, comes back as ConnectionError.
WebResult ResultFromName(std::string_view name) {
    for (WebResult r :
         {WebResult::Success, WebResult::ConnectionError, WebResult::ProtocolError,
          WebResult::Timeout, WebResult::FileError, WebResult::Aborted, WebResult::TooLarge}) {
        if (name == ResultName(r)) {
            return r;
        }
    }
    return WebResult::ConnectionError;
}

// The names double as the "k" value of an event's line, and StartReplay compares against the same
// literals; change both together.
const char* EventKindName(OutsideEvent::Kind kind) {
    switch (kind) {
        case OutsideEvent::Kind::Pointer:
            return "pointer";
        case OutsideEvent::Kind::Key:
            return "key";
        case OutsideEvent::Kind::Focus:
            return "focus";
        case OutsideEvent::Kind::Quit:
            return "quit";
        case OutsideEvent::Kind::Text:
            return "text";
        case OutsideEvent::Kind::Composing:
            return "compose";
    }
    return "quit";
}

}  // namespace

RunLog& RunLog::Instance() {
    // Plain new instead of make_unique, because the constructor is private and only code inside
    // the class can reach it.
    return Slot().Get([] { return std::unique_ptr<RunLog>(new RunLog()); });
}

void RunLog::ResetForTests() {
    Slot().Reset();
}

// Once the stream has failed it stays failed, so later lines are dropped quietly and the run
// itself carries on.
void RunLog::Write(const nlohmann::json& line) {
    if (!_out) {
        return;
    }
    // Flushed line by line: a run that crashes keeps what led up to it.
    _out << line.dump() << '\n';
    _out.flush();
}

ErrorOr<void> RunLog::StartRecording(const std::string& path, const RunHeader& header) {
    if (_mode != RunLogMode::Off) {
        return Error{"a run is already being recorded or replayed"};
    }
    // Truncates: an earlier recording at this path is lost as soon as the open succeeds. Binary
    // mode keeps '\n' as a single byte on every platform.
    _out.open(path, std::ios::binary | std::ios::trunc);
    if (!_out) {
        return Error{"cannot write the recording " + path};
    }
    // Set before the meta loop below, since SetMeta writes its line only while Recording() holds.
    _mode = RunLogMode::Recording;
    _header = header;
    // The seed is kept as text: JSON readers lose 64-bit integers.
    Write({{"oru-run", kFormatVersion},
           {"seed", std::to_string(header.seed)},
           {"wall", header.wallClockMillis},
           {"utcOffset", header.utcOffsetSeconds},
           {"clock", header.realClock ? "real" : "virtual"},
           {"width", header.width},
           {"height", header.height}});
    for (const auto& [key, value] : header.meta) {
        SetMeta(key, value);
    }
    return {};
}

// Parses line by line and switches to replaying only after the last line was accepted, so a bad
// file returns an error with the mode still Off. Errors name the path and the line, counted from
// 1.
ErrorOr<RunHeader> RunLog::StartReplay(const std::string& path) {
    if (_mode != RunLogMode::Off) {
        return Error{"a run is already being recorded or replayed"};
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return Error{"cannot read the recording " + path};
    }
    std::string text;
    int number = 0;
    RunHeader header;
    uint64_t order = 0;
    uint64_t lastSeen = 0;
    while (std::getline(in, text)) {
        ++number;
        const std::string where = path + ":" + std::to_string(number) + ": ";
        // With exceptions turned off, unreadable text yields a discarded value, which is not an
        // object; blank lines and bare numbers are refused by the same test.
        auto line = nlohmann::json::parse(text, nullptr, false);
        if (!line.is_object()) {
            return Error{where + "not a JSON object"};
        }
        // Missing keys, wrong types and a seed that is not a number all throw types derived from
        // std::exception, and the catch below turns them into an error with the line's position.
        try {
            if (number == 1) {
                // A missing key reads as 0, which never equals the version, so an arbitrary JSON
                // object is refused too.
                if (line.value("oru-run", 0) != kFormatVersion) {
                    return Error{where + "not a recording of this version"};
                }
                header.seed = std::stoull(line.at("seed").get<std::string>());
                header.wallClockMillis = line.at("wall").get<int64_t>();
                header.utcOffsetSeconds = line.at("utcOffset").get<int64_t>();
                header.realClock = line.at("clock").get<std::string>() == "real";
                header.width = line.at("width").get<int>();
                header.height = line.at("height").get<int>();
                continue;
            }
            const std::string kind = line.at("k").get<std::string>();
            // Meta lines carry no frame and read as 0, which leaves lastSeen unchanged.
            const uint64_t frame = line.value("f", uint64_t{0});
            lastSeen = std::max(lastSeen, frame);
            if (kind == "meta") {
                header.meta[line.at("key").get<std::string>()] =
                    line.at("value").get<std::string>();
            } else if (kind == "dt") {
                _deltas[frame] = line.at("v").get<double>();
            } else if (kind == "cmd") {
                _commands.push_back({frame, line.at("v").get<std::string>()});
            } else if (kind == "pointer") {
                OutsideEvent e;
                e.kind = OutsideEvent::Kind::Pointer;
                e.pointer.action = static_cast<PointerAction>(line.at("a").get<int>());
                e.pointer.x = line.at("x").get<float>();
                e.pointer.y = line.at("y").get<float>();
                e.pointer.timeMs = line.at("t").get<int64_t>();
                // A multimap keeps equal keys in insertion order, so several events of one frame
                // stay in the order of their lines.
                _events.emplace(frame, e);
            } else if (kind == "key") {
                OutsideEvent e;
                e.kind = OutsideEvent::Kind::Key;
                e.key = line.at("v").get<int>();
                _events.emplace(frame, e);
            } else if (kind == "focus") {
                OutsideEvent e;
                e.kind = OutsideEvent::Kind::Focus;
                e.focus = line.at("v").get<bool>();
                _events.emplace(frame, e);
            } else if (kind == "text" || kind == "compose") {
                OutsideEvent e;
                e.kind = kind == "text" ? OutsideEvent::Kind::Text : OutsideEvent::Kind::Composing;
                e.text = line.at("v").get<std::string>();
                _events.emplace(frame, e);
            } else if (kind == "quit") {
                OutsideEvent e;
                e.kind = OutsideEvent::Kind::Quit;
                _events.emplace(frame, e);
            } else if (kind == "web") {
                RecordedAnswer a;
                a.frame = frame;
                // The order is not stored in the file; it is rebuilt from the position among the
                // web lines, which were written as the answers were noted.
                a.order = order++;
                a.method = line.at("method").get<std::string>();
                a.url = line.at("url").get<std::string>();
                a.result = ResultFromName(line.at("result").get<std::string>());
                a.status = line.at("status").get<long>();
                for (const auto& [name, value] : line.at("headers").items()) {
                    a.headers[name] = value.get<std::string>();
                }
                auto body = Base64Decode(line.at("body").get<std::string>());
                if (!body) {
                    return Error{where + "the answer's body is not Base64"};
                }
                a.body.assign(body->begin(), body->end());
                a.error = line.value("error", "");
                _answers[line.at("n").get<uint64_t>()] = std::move(a);
            } else if (kind == "thread") {
                // Keeps running totals, not counts per frame, and so relies on lines in frame
                // order. Counts of 2 at frame 3 and 1 at frame 7 give totals of 2 at 3 and 3 at 7.
                _offThreadRecorded += line.at("v").get<size_t>();
                _offThreadTotals[frame] = _offThreadRecorded;
            } else if (kind == "end") {
                _endFrame = frame;
            } else {
                return Error{where + "unknown entry '" + kind + "'"};
            }
        } catch (const std::exception& e) {
            return Error{where + e.what()};
        }
    }
    if (number == 0) {
        return Error{path + ": empty recording"};
    }
    // Zero means that no end line was read. If the last line of such a file belongs to frame 41,
    // and none has a higher frame, the replay ends at 41.
    if (_endFrame == 0) {
        // A run killed before it could end: it goes as far as it got.
        _endFrame = lastSeen;
    }
    _mode = RunLogMode::Replaying;
    _header = header;
    return header;
}

// The end line matters when the last frames were quiet: without it, a replay would stop at the
// last frame that left a line.
void RunLog::Finish() {
    if (Recording()) {
        Write({{"k", "end"}, {"f", _lastFrame}});
        _out.close();
    }
}

// Stored in every mode, written only when recording. Setting a key twice writes two lines, and on
// reading the later one wins.
void RunLog::SetMeta(const std::string& key, const std::string& value) {
    _header.meta[key] = value;
    if (Recording()) {
        Write({{"k", "meta"}, {"key", key}, {"value", value}});
    }
}

std::string RunLog::Meta(const std::string& key) const {
    auto it = _header.meta.find(key);
    return it == _header.meta.end() ? std::string() : it->second;
}

// Only real-clock steps are written. For a frame with no recorded step, as in a virtual-clock run,
// a replay uses the caller's delta unchanged.
double RunLog::BeginFrame(uint64_t frame, double delta, bool realClock) {
    _lastFrame = frame;
    if (Recording() && realClock) {
        Write({{"k", "dt"}, {"f", frame}, {"v", delta}});
    } else if (Replaying()) {
        if (auto it = _deltas.find(frame); it != _deltas.end()) {
            return it->second;
        }
    }
    return delta;
}

void RunLog::Apply(const OutsideEvent& event) {
    Engine& engine = Engine::Get();
    switch (event.kind) {
        case OutsideEvent::Kind::Pointer:
            engine.Pointer().Inject(event.pointer);
            break;
        case OutsideEvent::Kind::Key:
            // A field being typed in takes its keys before the app does.
            if (DeliverKeyToField(event.key)) {
                break;
            }
            // There may be no Graphics instance, in which case the key is dropped.
            if (Graphics* graphics = Graphics::Get()) {
                graphics->DeliverKey(event.key);
            }
            break;
        case OutsideEvent::Kind::Text:
            DeliverTypedText(event.text);
            break;
        case OutsideEvent::Kind::Composing:
            DeliverComposition(event.text);
            break;
        case OutsideEvent::Kind::Focus:
            engine.SetFocus(event.focus);
            break;
        case OutsideEvent::Kind::Quit:
            engine.RequestQuit(0);
            break;
    }
}

void RunLog::Deliver(const OutsideEvent& event) {
    if (Replaying()) {
        if (event.kind == OutsideEvent::Kind::Quit) {
            Apply(event);
        }
        return;
    }
    // The line is written and flushed before the event is applied, so an event that brings the run
    // down is already in the file.
    if (Recording()) {
        nlohmann::json line{{"k", EventKindName(event.kind)}, {"f", _lastFrame}};
        if (event.kind == OutsideEvent::Kind::Pointer) {
            // Stored as the enum's number, so reordering PointerAction changes what existing
            // recordings mean.
            line["a"] = static_cast<int>(event.pointer.action);
            line["x"] = event.pointer.x;
            line["y"] = event.pointer.y;
            line["t"] = event.pointer.timeMs;
        } else if (event.kind == OutsideEvent::Kind::Key) {
            line["v"] = event.key;
        } else if (event.kind == OutsideEvent::Kind::Focus) {
            line["v"] = event.focus;
        } else if (event.kind == OutsideEvent::Kind::Text ||
                   event.kind == OutsideEvent::Kind::Composing) {
            line["v"] = event.text;
        }
        Write(line);
    }
    Apply(event);
}

void RunLog::DeliverDue(uint64_t frame) {
    if (!Replaying()) {
        return;
    }
    auto [first, last] = _events.equal_range(frame);
    for (auto it = first; it != last; ++it) {
        // Goes straight to Apply, because Deliver drops everything but Quit during a replay.
        Apply(it->second);
    }
}

void RunLog::NoteCommand(uint64_t frame, std::string_view line) {
    if (Recording()) {
        Write({{"k", "cmd"}, {"f", frame}, {"v", std::string(line)}});
    }
}

// The index counts from 0 and the message from 1. Commands beyond the recorded list are not
// checked.
void RunLog::CheckCommandFrame(size_t index, uint64_t frame) {
    if (index < _commands.size() && _commands[index].frame != frame) {
        Diverged("command " + std::to_string(index + 1) + " ('" + _commands[index].line +
                 "') began at frame " + std::to_string(frame) + ", recorded at " +
                 std::to_string(_commands[index].frame));
    }
}

void RunLog::NoteAnswer(uint64_t sendIndex, uint64_t frame, const RecordedAnswer& answer) {
    // Leaves early so that no headers are copied and no body encoded when nothing is being
    // recorded.
    if (!Recording()) {
        return;
    }
    nlohmann::json headers = nlohmann::json::object();
    for (const auto& [name, value] : answer.headers) {
        headers[name] = value;
    }
    // The body is Base64 because it may hold any bytes, while dump() throws on strings that are
    // not valid UTF-8.
    Write({{"k", "web"},
           {"f", frame},
           {"n", sendIndex},
           {"method", answer.method},
           {"url", answer.url},
           {"result", ResultName(answer.result)},
           {"status", answer.status},
           {"headers", headers},
           {"body", Base64Encode(answer.body)},
           {"error", answer.error}});
}

// Returns null when no answer was recorded for that request. The pointer leads into the map, whose
// elements stay in place when others are added.
const RecordedAnswer* RunLog::AnswerFor(uint64_t sendIndex) const {
    auto it = _answers.find(sendIndex);
    return it == _answers.end() ? nullptr : &it->second;
}

// Frames that took nothing leave no line; OffThreadDueBy bridges the gaps.
void RunLog::NoteOffThread(uint64_t frame, size_t count) {
    if (Recording() && count > 0) {
        Write({{"k", "thread"}, {"f", frame}, {"v", count}});
    }
}

size_t RunLog::OffThreadDueBy(uint64_t frame) const {
    // Finds the first total after the frame and steps back one. With totals of 2 at frame 3 and 3
    // at frame 7, frame 5 gives 2, frame 7 gives 3, and frame 2 gives 0 because nothing precedes
    // it.
    auto it = _offThreadTotals.upper_bound(frame);
    return it == _offThreadTotals.begin() ? 0 : std::prev(it)->second;
}

void RunLog::Diverged(const std::string& what) {
    // Only the first departure is logged, since later ones may merely follow from it; the flag
    // then stays set.
    if (!_diverged) {
        Log::Error(kTag, "the replay left the recorded run: " + what);
    }
    _diverged = true;
}

}  // namespace engine
