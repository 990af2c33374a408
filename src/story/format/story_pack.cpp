/*
 * Turns a story document into a zip package, adding voice clips to lines that have none. PackStory
 * reads the text twice: ReadStoryDocument checks it and yields records, while an ordered JSON tree
 * is edited and written back, and both node lists are walked by the same index. The synthesizer it
 * calls can come from MakeProgramSynthesizer, which first finds a program that really speaks. Each
 * line then goes through RunProgram into a temporary WAV and through CompactVoiceClip, which trims
 * silence and encodes ADPCM. Clips stay in memory until the archive is closed.
 */
#include "story/format/story_pack.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <list>
#include <set>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "story/format/format_log.h"
#include "story/format/story_document.h"
#include "story/format/story_package.h"

// Handed to posix_spawn in RunProgram, so a started program inherits this process's environment.
extern char** environ;

namespace oru {

namespace {

constexpr const char* kTag = "StoryPack";

// What the recording says for a placeholder: a word that fits wherever an
// author may put a name or a count of days.
constexpr const char* kSpokenUserName = "你";
constexpr const char* kSpokenTogetherDays = "好多";

// Peaks of espeak-ng's speech sit far above this; its pauses and the
// synthesiser's lead-in stay below.
constexpr int kSilenceLevel = 400;
constexpr double kLeadSeconds = 0.03;
constexpr double kTailSeconds = 0.08;

// 512-byte blocks are the usual choice at 22 kHz: short enough that a bad
// block costs little, long enough that headers cost under 1%.
constexpr size_t kAdpcmBlockAlign = 512;
// A block opens with a 4-byte header that itself carries one full sample; the other 508 bytes hold
// two samples each, giving 508 * 2 + 1 = 1017.
constexpr size_t kAdpcmSamplesPerBlock = (kAdpcmBlockAlign - 4) * 2 + 1;

// Step sizes fixed by IMA ADPCM. A decoder walks the same table, so changing one value would
// distort playback of the clips written here. Valid indexes are 0 to 88.
constexpr std::array<int, 89> kImaSteps = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,   21,    23,
    25,    28,    31,    34,    37,    41,    45,    50,    55,    60,    66,   73,    80,
    88,    97,    107,   118,   130,   143,   157,   173,   190,   209,   230,  253,   279,
    307,   337,   371,   408,   449,   494,   544,   598,   658,   724,   796,  876,   963,
    1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,  2272,  2499,  2749, 3024,  3327,
    3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,  9493, 10442, 11487,
    12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
// Looked up by the nibble without its sign bit: small differences move to a finer step slowly,
// large ones jump to a coarser step quickly.
constexpr std::array<int, 8> kImaIndexMoves = {-1, -1, -1, -1, 2, 4, 6, 8};

// The bytes pass through unsigned char because a plain char may be signed, and a byte of 0x80 or
// more would then spread ones over the upper bits. The caller makes sure that at + 3 is inside the
// string.
uint32_t Le32(const std::string& bytes, size_t at) {
    return static_cast<uint32_t>(static_cast<unsigned char>(bytes[at])) |
           static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8 |
           static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 16 |
           static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 3])) << 24;
}

uint16_t Le16(const std::string& bytes, size_t at) {
    return static_cast<uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                 static_cast<unsigned char>(bytes[at + 1]) << 8);
}

void Put16(std::string& out, uint16_t value) {
    out.push_back(static_cast<char>(value & 0xff));
    out.push_back(static_cast<char>(value >> 8));
}

void Put32(std::string& out, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) {
        out.push_back(static_cast<char>((value >> shift) & 0xff));
    }
}

// A decoded clip. Stereo has been mixed down by then, so samples.size() / rate is the length in
// seconds.
struct Pcm {
    uint32_t rate = 0;
    std::vector<int16_t> samples;  // mono
};

// Walks the RIFF chunks, skipping unknown ones, and returns at the first "data" chunk. The format
// chunk has to come before it, since channels and rate are needed to split the bytes into frames.
// A data chunk without a whole frame gives an empty sample list, not an error.
engine::ErrorOr<Pcm> ReadPcm16Wav(const std::string& wav) {
    if (wav.size() < 12 || wav.compare(0, 4, "RIFF") != 0 || wav.compare(8, 4, "WAVE") != 0) {
        return engine::Error{"not a WAV file"};
    }
    uint16_t channels = 0;
    uint16_t bits = 0;
    uint32_t rate = 0;
    bool haveFormat = false;
    size_t at = 12;
    // Eight bytes are needed for a chunk's id and size. This check also keeps the subtraction in
    // the size clamp below from wrapping around.
    while (at + 8 <= wav.size()) {
        std::string id = wav.substr(at, 4);
        // Streaming writers leave the sizes at their maximum; the data then
        // runs to the end of the file.
        size_t size = std::min<size_t>(Le32(wav, at + 4), wav.size() - at - 8);
        size_t body = at + 8;
        if (id == "fmt ") {
            if (size < 16) {
                return engine::Error{"WAV format chunk too short"};
            }
            uint16_t tag = Le16(wav, body);
            channels = Le16(wav, body + 2);
            rate = Le32(wav, body + 4);
            bits = Le16(wav, body + 14);
            constexpr uint16_t kPcm = 1;
            constexpr uint16_t kExtensible = 0xfffe;
            // The extensible form puts its real format tag in the first two bytes of a GUID at
            // offset 24, hence at least 26 bytes of chunk.
            if (tag == kExtensible && size >= 26) {
                tag = Le16(wav, body + 24);
            }
            if (tag != kPcm || bits != 16 || channels < 1 || channels > 2 || rate == 0) {
                return engine::Error{"WAV is not 16-bit PCM, mono or stereo"};
            }
            haveFormat = true;
        } else if (id == "data") {
            if (!haveFormat) {
                return engine::Error{"WAV data before its format"};
            }
            Pcm pcm;
            pcm.rate = rate;
            size_t frameBytes = 2u * channels;
            // Integer division drops an incomplete frame at the end, as a cut-off file may have.
            size_t frames = size / frameBytes;
            pcm.samples.reserve(frames);
            for (size_t f = 0; f < frames; ++f) {
                int sum = 0;
                for (uint16_t c = 0; c < channels; ++c) {
                    sum += static_cast<int16_t>(Le16(wav, body + f * frameBytes + 2u * c));
                }
                // Averages the channels, rounding toward zero: 100 and -103 give -3 / 2 = -1. The
                // sum is an int, so two full-scale samples do not overflow before the division.
                pcm.samples.push_back(static_cast<int16_t>(sum / channels));
            }
            return pcm;
        }
        // RIFF pads chunks of odd size with one byte that the size does not count; without
        // skipping it the next id would be read one byte off.
        at = body + size + (size & 1);
    }
    return engine::Error{"WAV without data"};
}

// Encodes mono samples at 4 bits each behind a 60-byte header. Blocks always have full length, and
// the last one is filled up with zero samples. The encoder tracks the value a decoder would have
// reached, not the true previous sample, so that each difference also corrects earlier rounding.
std::string EncodeImaAdpcmWav(const std::vector<int16_t>& samples, uint32_t rate) {
    // Rounds up: 1017 samples need one block, 1018 need (1018 + 1016) / 1017 = 2. No samples give
    // no blocks.
    size_t blocks = (samples.size() + kAdpcmSamplesPerBlock - 1) / kAdpcmSamplesPerBlock;
    std::string data;
    data.reserve(blocks * kAdpcmBlockAlign);
    // Lives outside the block loop: a new block resets the prediction but carries on with the step
    // size reached so far, which its header records for the decoder.
    int index = 0;
    for (size_t b = 0; b < blocks; ++b) {
        size_t first = b * kAdpcmSamplesPerBlock;
        auto sampleAt = [&](size_t i) -> int {
            return first + i < samples.size() ? samples[first + i] : 0;
        };
        // Every block restarts from a true sample, so rounding never builds
        // up across blocks.
        int predicted = sampleAt(0);
        Put16(data, static_cast<uint16_t>(static_cast<int16_t>(predicted)));
        data.push_back(static_cast<char>(index));
        data.push_back('\0');
        uint8_t pending = 0;
        for (size_t i = 1; i < kAdpcmSamplesPerBlock; ++i) {
            int step = kImaSteps[static_cast<size_t>(index)];
            int diff = sampleAt(i) - predicted;
            int nibble = 0;
            if (diff < 0) {
                nibble = 8;
                diff = -diff;
            }
            // Worked example with step 16 and a difference of 20: delta starts at 2; 20 >= 16 sets
            // bit 4, leaving 4 and making delta 18; 4 >= 8 fails; 4 >= 4 sets bit 1 and makes
            // delta 22. The nibble is 5, the prediction rises by 22, and the index moves up by 4.
            int delta = step >> 3;
            if (diff >= step) {
                nibble |= 4;
                diff -= step;
                delta += step;
            }
            if (diff >= step >> 1) {
                nibble |= 2;
                diff -= step >> 1;
                delta += step >> 1;
            }
            if (diff >= step >> 2) {
                nibble |= 1;
                delta += step >> 2;
            }
            // Clamping both values is part of the decoder's arithmetic, so it has to happen here
            // in the same way; it also keeps the next lookup in kImaSteps in range.
            predicted = std::clamp(predicted + ((nibble & 8) ? -delta : delta), -32768, 32767);
            index = std::clamp(index + kImaIndexMoves[static_cast<size_t>(nibble & 7)], 0,
                               static_cast<int>(kImaSteps.size()) - 1);
            // Low nibble first.
            if (i % 2 == 1) {
                pending = static_cast<uint8_t>(nibble);
            } else {
                data.push_back(static_cast<char>(pending | nibble << 4));
            }
        }
    }

    std::string wav = "RIFF";
    constexpr uint32_t kFmtSize = 20;
    constexpr uint32_t kFactSize = 4;
    // The RIFF size counts what follows it: 4 bytes of "WAVE", 28 of format chunk, 12 of fact
    // chunk, 8 of data header, then the data, so 52 plus the data size.
    Put32(wav, static_cast<uint32_t>(4 + (8 + kFmtSize) + (8 + kFactSize) + 8 + data.size()));
    wav += "WAVEfmt ";
    Put32(wav, kFmtSize);
    constexpr uint16_t kImaAdpcm = 0x11;
    Put16(wav, kImaAdpcm);
    Put16(wav, 1);
    Put32(wav, rate);
    // Average bytes per second, rounded down: 22050 * 512 / 1017 = 11100. The product is taken in
    // 64 bits because the rate comes from the input file and could overflow 32.
    Put32(wav, static_cast<uint32_t>(static_cast<uint64_t>(rate) * kAdpcmBlockAlign /
                                     kAdpcmSamplesPerBlock));
    Put16(wav, static_cast<uint16_t>(kAdpcmBlockAlign));
    Put16(wav, 4);
    // Two extra format bytes follow, holding the samples per block; with them the chunk reaches
    // the 20 bytes of kFmtSize.
    Put16(wav, 2);
    Put16(wav, static_cast<uint16_t>(kAdpcmSamplesPerBlock));
    wav += "fact";
    Put32(wav, kFactSize);
    // The true sample count, without the zeros that fill the last block, so a player can tell
    // where the clip ends.
    Put32(wav, static_cast<uint32_t>(samples.size()));
    wav += "data";
    Put32(wav, static_cast<uint32_t>(data.size()));
    wav += data;
    return wav;
}

// Searching resumes behind the inserted text, so a replacement that contains the searched text is
// not replaced again. The searched text must not be empty, as an empty match would be found
// without end.
void ReplaceAll(std::string& text, const std::string& what, const std::string& with) {
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at)) {
        text.replace(at, what.size(), with);
        at += with.size();
    }
}

// Gives nullopt when the file cannot be opened; an empty file gives an empty string.
std::optional<std::string> ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::ostringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

// Accepts one path component only, so that joining the name to a folder stays directly in that
// folder. PackStory checks sound names from the document with it before reading clips.
bool IsPlainFileName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\\') == std::string::npos && name.find('\0') == std::string::npos;
}

// Matches how the reader treats the member: missing, null and "" all come out as empty text. A
// number is a sound name, since the reader turns it into decimal text.
bool HasNoSound(const nlohmann::ordered_json& node) {
    auto it = node.find("sound");
    return it == node.end() || it->is_null() || (it->is_string() && it->get<std::string>().empty());
}

std::string TempDir() {
    const char* dir = std::getenv("TMPDIR");
    return dir && *dir ? dir : "/tmp";
}

// Drops an archive without writing it, which is what the early returns in PackStory rely on.
struct ZipDiscard {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};

}  // namespace

std::string SpokenText(const std::string& word) {
    std::string text = word;
    ReplaceAll(text, std::string("${") + kUserNamePlaceholder + "}", kSpokenUserName);
    ReplaceAll(text, std::string("${") + kTogetherDaysPlaceholder + "}", kSpokenTogetherDays);
    return text;
}

// Maps a node id to a file name. Plain ids stay readable, "n12" becoming "v_n12.wav"; others are
// written as hex bytes, "a b" becoming "v-612062.wav". The different third characters of "v_" and
// "v-" names would not matter, but the second ones keep the two forms from ever colliding.
std::string VoiceClipName(const std::string& nodeId) {
    bool plain = !nodeId.empty() && std::all_of(nodeId.begin(), nodeId.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
               c == '_' || c == '-';
    });
    if (plain) {
        return "v_" + nodeId + ".wav";
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string name = "v-";
    for (unsigned char c : nodeId) {
        name.push_back(kHex[c >> 4]);
        name.push_back(kHex[c & 15]);
    }
    return name + ".wav";
}

// Cuts the silence around the speech, keeping a short margin so soft starts and endings survive,
// then encodes the rest. A clip with no sample above kSilenceLevel, an empty one included, is an
// error.
engine::ErrorOr<std::string> CompactVoiceClip(const std::string& wav) {
    const Pcm pcm = TRY(ReadPcm16Wav(wav));
    const auto& s = pcm.samples;
    auto loud = [](int16_t v) { return std::abs(static_cast<int>(v)) > kSilenceLevel; };
    auto firstLoud = std::find_if(s.begin(), s.end(), loud);
    if (firstLoud == s.end()) {
        return engine::Error{"the clip is silent"};
    }
    auto lastLoud = std::find_if(s.rbegin(), s.rend(), loud);
    size_t begin = static_cast<size_t>(firstLoud - s.begin());
    // Counted from the back, this is one past the last loud sample: with 10 samples and the last
    // loud one at index 7, the reverse distance is 2 and end is 8.
    size_t end = s.size() - static_cast<size_t>(lastLoud - s.rbegin());
    size_t lead = static_cast<size_t>(kLeadSeconds * pcm.rate);
    size_t tail = static_cast<size_t>(kTailSeconds * pcm.rate);
    // At 22050 Hz the lead is 661 samples. The comparison comes first because the values are
    // unsigned and would wrap if speech began earlier than that.
    begin = begin > lead ? begin - lead : 0;
    end = std::min(s.size(), end + tail);
    std::vector<int16_t> kept(s.begin() + static_cast<std::ptrdiff_t>(begin),
                              s.begin() + static_cast<std::ptrdiff_t>(end));
    return EncodeImaAdpcmWav(kept, pcm.rate);
}

// Resolves a name to a path that RunProgram can start, as posix_spawn does no PATH search of its
// own. A name with a slash is taken as a path and made absolute; others are tried in PATH order.
std::optional<std::string> FindProgram(const std::string& program) {
    if (program.empty()) {
        return std::nullopt;
    }
    auto runnable = [](const std::filesystem::path& path) {
        std::error_code ec;
        // Folders usually carry the execute bit too, so access() alone would accept them.
        return std::filesystem::is_regular_file(path, ec) && access(path.c_str(), X_OK) == 0;
    };
    if (program.find('/') != std::string::npos) {
        if (!runnable(program)) {
            return std::nullopt;
        }
        std::error_code ec;
        auto absolute = std::filesystem::absolute(program, ec);
        return ec ? program : absolute.string();
    }
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        // An empty entry means the current folder; a build tool should not
        // pick up whatever lies there.
        if (dir.empty()) {
            continue;
        }
        auto candidate = std::filesystem::path(dir) / program;
        if (runnable(candidate)) {
            return candidate.string();
        }
    }
    return std::nullopt;
}

// Runs a program without a shell and waits for it. Returns its exit status, or -1 if it could not
// be started, was ended by a signal, was lost track of or ran out of time. argv[0] must be a path.
int RunProgram(const std::vector<std::string>& argv, int timeoutSeconds) {
    if (argv.empty()) {
        return -1;
    }
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // With /dev/null as input, a program that reads stdin sees its end at once instead of waiting
    // for the terminal.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    pid_t pid = 0;
    int started = posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (started != 0) {
        story_format::Log(story_format::LogLevel::Error, kTag,
                          "cannot start " + argv[0] + ": " + std::strerror(started));
        return -1;
    }

    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    auto pause = std::chrono::milliseconds(1);
    int status = 0;
    while (true) {
        // Polled before the deadline is checked, so a program that has just finished counts as
        // finished even if time is up. A result of 0 means it is still running.
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            break;
        }
        if (done < 0 && errno != EINTR) {
            story_format::Log(story_format::LogLevel::Error, kTag,
                              "lost track of " + argv[0] + ": " + std::strerror(errno));
            return -1;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(pid, SIGKILL);
            // The killed child still has to be reaped, or it would stay behind as a zombie; a
            // signal only restarts the wait.
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            story_format::Log(story_format::LogLevel::Error, kTag,
                              argv[0] + " ran longer than " + std::to_string(timeoutSeconds) +
                                  " s and was stopped");
            return -1;
        }
        std::this_thread::sleep_for(pause);
        // Waits of 1, 2, 4, 8, 16 and then 20 ms: short runs return promptly, long ones cost
        // little polling.
        pause = std::min(pause * 2, std::chrono::milliseconds(20));
    }
    if (!WIFEXITED(status)) {
        story_format::Log(story_format::LogLevel::Error, kTag, argv[0] + " ended by signal");
        return -1;
    }
    return WEXITSTATUS(status);
}

std::optional<std::string> ProgramVoice::Speak(const std::string& text) const {
    std::string pattern = TempDir() + "/oru-voice-XXXXXX.wav";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    // Replaces the X's in place, hence the writable, zero-terminated copy. The 4 is the length of
    // ".wav", which has to stay behind them.
    int fd = mkstemps(buffer.data(), 4);
    if (fd < 0) {
        story_format::Log(story_format::LogLevel::Error, kTag,
                          std::string("cannot make a temporary file: ") + std::strerror(errno));
        return std::nullopt;
    }
    close(fd);
    const std::string out(buffer.data());
    // The "--" ends the options, so a line starting with a dash is spoken and not parsed as one.
    int status = RunProgram({program, "-v", voice, "-s", std::to_string(speed), "-p",
                             std::to_string(pitch), "-w", out, "--", text});
    std::optional<std::string> wav;
    if (status == 0) {
        wav = ReadFile(out);
    }
    std::error_code ec;
    // Removed whether or not the program succeeded, as mkstemps has already created the file.
    std::filesystem::remove(out, ec);
    if (!wav) {
        story_format::Log(story_format::LogLevel::Warning, kTag,
                          program + " failed (status " + std::to_string(status) + ")");
        return std::nullopt;
    }
    auto clip = CompactVoiceClip(*wav);
    if (!clip) {
        story_format::Log(story_format::LogLevel::Warning, kTag,
                          program + " gave an unusable clip: " + clip.error().message);
        return std::nullopt;
    }
    return clip.release_value();
}

// Tries each voice by speaking a short line, so a missing voice or an unusable program shows up
// here and not once per node.
engine::ErrorOr<LineSynthesizer> MakeProgramSynthesizer(const std::string& program) {
    auto path = FindProgram(program);
    if (!path) {
        return engine::Error{"\"" + program + "\" is not a runnable program"};
    }
    // A female variant suits her, but an install without variants still has
    // the plain Mandarin voice.
    for (const char* voiceName : {ProgramVoice::DEFAULT_VOICE, "cmn"}) {
        ProgramVoice voice;
        voice.program = *path;
        voice.voice = voiceName;
        if (voice.Speak("你好")) {
            // The lambda holds its own copy of the voice, since the local one ends with this loop
            // pass.
            return LineSynthesizer([voice](const std::string& text) { return voice.Speak(text); });
        }
    }
    return engine::Error{*path + " could not speak a Mandarin test line"};
}

// Builds the archive under a temporary name and renames it when complete. Counts and warnings are
// added to the report as the nodes are visited, so they remain there even if a later step fails.
engine::ErrorOr<void> PackStory(const std::string& sourceText, const std::string& outPath,
                                const PackOptions& options, PackReport& report) {
    auto fail = [&](std::string why) {
        story_format::Log(story_format::LogLevel::Error, kTag,
                          "cannot pack " + outPath + ": " + why);
        return engine::Error{std::move(why)};
    };
    // The player's parser decides what a story is; the document itself is
    // kept as authored (member order included) apart from the sounds.
    auto document = ReadStoryDocument(sourceText);
    if (!document) {
        return fail("the player refuses the document");
    }
    auto root = nlohmann::ordered_json::parse(sourceText, nullptr, false);
    // Equal sizes are what let nodes[i] and document->nodes[i] stand for the same node below.
    if (root.is_discarded() || !root.is_array() || root.empty() || !root.back().is_array() ||
        root.back().size() != document->nodes.size()) {
        return fail("not a story document");
    }

    // libzip reads the buffers at zip_close, so they live until then.
    std::list<std::string> buffers;
    std::vector<std::pair<std::string, const std::string*>> entries;
    std::set<std::string> entryNames;
    auto addEntry = [&](const std::string& name, std::string bytes) {
        buffers.push_back(std::move(bytes));
        entryNames.insert(name);
        entries.emplace_back(name, &buffers.back());
    };
    // A new clip never takes a name the document already uses or another
    // new clip got (node ids may repeat).
    std::set<std::string> usedNames;
    for (const auto& record : document->nodes) {
        if (!record.sound.empty()) {
            usedNames.insert(record.sound);
        }
    }
    auto freshName = [&](const std::string& nodeId) {
        std::string base = VoiceClipName(nodeId);
        std::string name = base;
        // A second node with id "7" gets "v_7~2.wav", a third "v_7~3.wav"; the subtracted 4 is the
        // length of ".wav".
        for (int n = 2; usedNames.contains(name); ++n) {
            name = base.substr(0, base.size() - 4) + "~" + std::to_string(n) + ".wav";
        }
        usedNames.insert(name);
        return name;
    };

    auto& nodes = root.back();
    for (size_t i = 0; i < nodes.size(); ++i) {
        const auto& record = document->nodes[i];
        if (record.type != PlotNode::TYPE_PASSIVE_RESPONSE) {
            continue;
        }
        if (!HasNoSound(nodes[i])) {
            // A clip shared by several nodes is added once. Without a clip folder, the existing
            // name stays in the document and nothing is copied.
            if (options.clipDir.empty() || entryNames.contains(record.sound)) {
                continue;
            }
            auto bytes = IsPlainFileName(record.sound)
                             ? ReadFile(std::filesystem::path(options.clipDir) / record.sound)
                             : std::nullopt;
            if (bytes) {
                addEntry(record.sound, std::move(*bytes));
                ++report.clipsCopied;
            } else {
                report.warnings.push_back("node " + record.id + ": clip \"" + record.sound +
                                          "\" not found in " + options.clipDir);
            }
            continue;
        }
        if (record.word.empty() || !options.synthesize) {
            continue;
        }
        auto clip = options.synthesize(SpokenText(record.word));
        if (!clip) {
            ++report.unvoiced;
            report.warnings.push_back("node " + record.id + ": no voice for \"" + record.word +
                                      "\"");
            continue;
        }
        std::string name = freshName(record.id);
        addEntry(name, std::move(*clip));
        // Only the JSON tree is changed, as that is what gets written out; the record keeps its
        // empty sound.
        nodes[i]["sound"] = name;
        ++report.voiced;
    }

    std::string json;
    try {
        json = root.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::strict);
    } catch (const std::exception& e) {
        return fail(std::string("cannot write story.json: ") + e.what());
    }

    std::filesystem::path out(outPath);
    std::error_code ec;
    if (out.has_parent_path()) {
        std::filesystem::create_directories(out.parent_path(), ec);
    }
    // Placed beside the target, so the final rename stays in one folder and an earlier package
    // remains until the new one is complete.
    std::string temp = outPath + ".part";
    std::filesystem::remove(temp, ec);
    int code = 0;
    // Declared after json and buffers, so on an early return it is discarded before the memory it
    // refers to goes away.
    std::unique_ptr<zip_t, ZipDiscard> archive(
        zip_open(temp.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code));
    if (!archive) {
        return fail("cannot create " + temp + " (zip error " + std::to_string(code) + ")");
    }
    auto add = [&](const std::string& name, const std::string& bytes) {
        // The final 0 tells libzip not to free the bytes; they still belong to json or buffers.
        zip_source_t* source = zip_source_buffer(archive.get(), bytes.data(), bytes.size(), 0);
        if (!source) {
            return false;
        }
        zip_int64_t index = zip_file_add(archive.get(), name.c_str(), source, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            // A successful zip_file_add takes over the source; after a failed one it still has to
            // be freed here.
            zip_source_free(source);
            return false;
        }
        // The document is stored as it is: inflating it would be a good part
        // of the app's load time, and the voice clips make up the size.
        if (name == StoryPackage::JSON_FILE) {
            zip_set_file_compression(archive.get(), static_cast<zip_uint64_t>(index), ZIP_CM_STORE,
                                     0);
        }
        return true;
    };
    if (!add(StoryPackage::JSON_FILE, json)) {
        return fail(std::string("cannot add ") + StoryPackage::JSON_FILE);
    }
    for (const auto& [name, bytes] : entries) {
        // A clip may not take the document's own name in the archive.
        if (name == StoryPackage::JSON_FILE || !add(name, *bytes)) {
            return fail("cannot add clip \"" + name + "\"");
        }
    }
    // After a failed close the archive is still open, so its error text can be read and the
    // deleter discards it on return.
    if (zip_close(archive.get()) != 0) {
        std::string why = zip_strerror(archive.get());
        std::filesystem::remove(temp, ec);
        return fail("cannot write " + temp + ": " + why);
    }
    // A successful zip_close has already freed the archive; letting the deleter run as well would
    // free it twice.
    archive.release();
    std::filesystem::rename(temp, out, ec);
    if (ec) {
        std::filesystem::remove(temp, ec);
        return fail("cannot move the package into place: " + ec.message());
    }
    return {};
}

}  // namespace oru
