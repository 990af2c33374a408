#pragma once

#include <cstdint>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/error.h"
#include "engine/input.h"
#include "engine/web.h"

namespace engine {

// A run is a function of what reaches it from outside: the seed of its
// draws, the wall clock, the user's input, the answers of the network and
// the moments at which other threads hand work back to the frame loop.
// Recording writes all of these, frame by frame, to a file of JSON lines;
// replaying feeds them back in place of the outside world, so the same
// frames happen with no server and no user, and a fault seen once can be
// seen again.
enum class RunLogMode { Off, Recording, Replaying };

// Input that the window (or the automation) brings into a frame.
struct OutsideEvent {
    // Text: typed text; Composing: the input method's unfinished text.
    enum class Kind { Pointer, Key, Focus, Quit, Text, Composing };
    Kind kind = Kind::Pointer;
    PointerEvent pointer;
    int key = 0;
    std::string text;
    bool focus = false;
};

struct RunHeader {
    uint64_t seed = 0;
    // The wall clock at engine time 0, and the local zone's offset then.
    int64_t wallClockMillis = 0;
    int64_t utcOffsetSeconds = 0;
    bool realClock = false;
    int width = 0;
    int height = 0;
    // What the app above the engine wants kept (the services' address).
    std::map<std::string, std::string> meta;
};

struct RecordedAnswer {
    uint64_t frame = 0;
    uint64_t order = 0;  // completion order within the run
    std::string method;
    std::string url;
    WebResult result = WebResult::ConnectionError;
    long status = 0;
    HeaderMap headers;
    std::string body;  // the file's bytes for a download
    std::string error;
};

class RunLog {
  public:
    static RunLog& Instance();
    static void ResetForTests();

    // Starts writing `path`; the header goes first.
    ErrorOr<void> StartRecording(const std::string& path, const RunHeader& header);
    // Reads `path` whole; what it returns is the run to set up again.
    ErrorOr<RunHeader> StartReplay(const std::string& path);
    // Writes the end of the run (its last frame) and closes the file.
    void Finish();

    RunLogMode Mode() const { return _mode; }
    bool Recording() const { return _mode == RunLogMode::Recording; }
    bool Replaying() const { return _mode == RunLogMode::Replaying; }

    // Recorded into the header's meta after the start (the app's own facts).
    void SetMeta(const std::string& key, const std::string& value);
    std::string Meta(const std::string& key) const;

    // The frame loop at the start of a frame, after it has counted it: a
    // recording notes the step of a real-clock frame, a replay gives the
    // recorded one back. Returns the step to use.
    double BeginFrame(uint64_t frame, double delta, bool realClock);
    // Applied now, and written down when recording. While replaying, input
    // from the window is dropped (a closing window still ends the run):
    // the recorded input comes instead, from DeliverDue.
    void Deliver(const OutsideEvent& event);
    // The recorded input of `frame`, applied in its order.
    void DeliverDue(uint64_t frame);

    // An automation command as it begins.
    void NoteCommand(uint64_t frame, std::string_view line);
    struct Command {
        uint64_t frame = 0;
        std::string line;
    };
    const std::vector<Command>& Commands() const { return _commands; }
    // A replayed command began at another frame than it did when recorded.
    void CheckCommandFrame(size_t index, uint64_t frame);

    // The answer of the n-th request sent in the run.
    void NoteAnswer(uint64_t sendIndex, uint64_t frame, const RecordedAnswer& answer);
    const RecordedAnswer* AnswerFor(uint64_t sendIndex) const;

    // Work handed back from other threads: how many actions the frame took.
    void NoteOffThread(uint64_t frame, size_t count);
    // How many such actions all frames up to `frame` took, together.
    size_t OffThreadDueBy(uint64_t frame) const;

    // The last frame of the recorded run (0 while unknown).
    uint64_t EndFrame() const { return _endFrame; }

    // The replay has left the recorded path: said once in the log, and the
    // run ends with a failing status.
    void Diverged(const std::string& what);
    bool HasDiverged() const { return _diverged; }

  private:
    RunLog() = default;
    void Write(const nlohmann::json& line);
    static void Apply(const OutsideEvent& event);

    RunLogMode _mode = RunLogMode::Off;
    std::ofstream _out;
    RunHeader _header;
    uint64_t _lastFrame = 0;
    bool _diverged = false;

    // Replay data, by frame.
    std::map<uint64_t, double> _deltas;
    std::multimap<uint64_t, OutsideEvent> _events;
    std::vector<Command> _commands;
    std::map<uint64_t, RecordedAnswer> _answers;  // by send index
    std::map<uint64_t, size_t> _offThreadTotals;  // frame → total taken by then
    size_t _offThreadRecorded = 0;
    uint64_t _endFrame = 0;
};

}  // namespace engine
