#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/error.h"

namespace oru {

// Speaks one line of text: the bytes of a WAV file, or nullopt when it could
// not.
using LineSynthesizer = std::function<std::optional<std::string>(const std::string& text)>;

// The text a synthesiser gets for a word. Placeholders are filled in only at
// run time, so the recording says a neutral word in their place.
std::string SpokenText(const std::string& word);

// The package entry of the clip of node `nodeId`: "v_<id>.wav" for ids made
// of letters, digits, '_' and '-', else "v-<hex of the id>.wav", so that no
// id can reach outside the package or collide with another.
std::string VoiceClipName(const std::string& nodeId);

// Makes a synthesiser's WAV small enough to ship: 16-bit PCM (mono or
// stereo, any rate) loses its leading and trailing silence and becomes mono
// 4-bit IMA ADPCM at the same rate. An error for bytes that are not such a
// WAV or hold nothing but silence.
engine::ErrorOr<std::string> CompactVoiceClip(const std::string& wav);

// The absolute path of `program`: searched on PATH when it has no '/', else
// taken as it is. Nullopt when nothing executable is there.
std::optional<std::string> FindProgram(const std::string& program);

// Runs argv[0] (a path) with `argv` as its arguments, without a shell, stdin
// from /dev/null. The exit status, or -1 when it could not start, died of a
// signal or ran longer than `timeoutSeconds` (it is then killed).
int RunProgram(const std::vector<std::string>& argv, int timeoutSeconds = 60);

// An espeak-ng style synthesiser:
//   PROGRAM -v VOICE -s SPEED -p PITCH -w OUT.wav -- TEXT
// TEXT is one argument, passed on untouched. The clip is compacted as by
// CompactVoiceClip.
struct ProgramVoice {
    static constexpr const char* DEFAULT_PROGRAM = "espeak-ng";
    static constexpr const char* DEFAULT_VOICE = "cmn+f3";

    std::string program;  // a path, as FindProgram gives it
    std::string voice = DEFAULT_VOICE;
    int speed = 220;  // words per minute
    int pitch = 62;   // 0..99

    std::optional<std::string> Speak(const std::string& text) const;
};

// The synthesiser for `program` (a name on PATH or a path); an error, saying
// which, when it is not there or cannot speak a test line.
engine::ErrorOr<LineSynthesizer> MakeProgramSynthesizer(const std::string& program);

struct PackOptions {
    // Speaks the lines that have no clip yet; empty: the package gets none.
    LineSynthesizer synthesize;
    // Where clips that nodes already name are looked up, by their plain file
    // name; empty: they are not looked up.
    std::string clipDir;
};

struct PackReport {
    int voiced = 0;       // lines given a new clip
    int unvoiced = 0;     // lines the synthesiser failed on
    int clipsCopied = 0;  // clips named by the document, copied from clipDir
    std::vector<std::string> warnings;
};

// Writes the story package `outPath` (a zip of "story.json" and the voice
// clips) from the story document `sourceText`: every line of the heroine
// with a word and no "sound" is spoken and gets the clip's name as its
// "sound". The package is written aside and moved into place, so a failure
// leaves no half-written file. An error for a document the player would
// refuse or a package that cannot be written; a line the synthesiser fails on
// only stays without a voice. `report` is filled in either way: the warnings
// about missing clips still matter when the package could not be written.
engine::ErrorOr<void> PackStory(const std::string& sourceText, const std::string& outPath,
                                const PackOptions& options, PackReport& report);

}  // namespace oru
