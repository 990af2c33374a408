// oru-story: packs story files with their voices, narrates the memories,
// checks the stories before they ship and prints figures for their authors.
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "story/format/format_log.h"
#include "story/format/growth_rules.h"
#include "story/format/memory_narration.h"
#include "story/format/story_check.h"
#include "story/format/story_document.h"
#include "story/format/story_pack.h"
#include "story/format/story_package.h"
#include "story/format/story_simulation.h"

namespace {

// One text serves both outcomes: main prints it to standard output when help is asked for, Usage
// to standard error after a mistake. Its figures are typed in by hand, so a changed limit, default
// or oru::kFirstGaugePoints (which Stats prints) has to be carried over here too.
constexpr const char* kUsage =
    "usage: oru-story pack [--voice PROGRAM | --no-voice] SOURCE.json OUT.st\n"
    "       oru-story narrate [--voice PROGRAM | --no-voice] SEED.sql OUTDIR\n"
    "       oru-story check [--kind main|trigger|extra] FILE...\n"
    "       oru-story stats FILE...\n"
    "       oru-story --help\n"
    "\n"
    "FILE is a .st story package (a zip holding story.json) or a plain story.json.\n"
    "\n"
    "pack   writes OUT.st, a zip holding SOURCE.json as story.json and the voice\n"
    "       clips of the heroine's lines. Every line with a word and no \"sound\"\n"
    "       is spoken by PROGRAM (default espeak-ng, looked up on PATH; Mandarin\n"
    "       voice cmn+f3, or cmn) into \"v_<node id>.wav\", which becomes its\n"
    "       \"sound\"; clips a line already names are taken from the folder of\n"
    "       SOURCE.json. Without a runnable PROGRAM, or with --no-voice, the lines\n"
    "       stay silent and the package is written all the same. Exits 1 when the\n"
    "       document is refused or OUT.st cannot be written.\n"
    "narrate writes OUTDIR/memory_<id>.wav for every row the SQL seed SEED.sql\n"
    "       inserts into Memory: its _textContent spoken by PROGRAM with the voice\n"
    "       of the story lines (see pack). A memory without text, and every memory\n"
    "       without a runnable PROGRAM or with --no-voice, gets half a second of\n"
    "       silence instead, so no clip is missing; other memory_<id>.wav files in\n"
    "       OUTDIR are removed. Exits 1 when the seed cannot be read or holds no\n"
    "       memory, or a clip cannot be written.\n"
    "check  prints one line per fault, \"FILE: section S: node N: message\", and\n"
    "       exits 1 when there is any fault, 0 otherwise. The kind of story decides\n"
    "       the draw rules; without --kind it comes from the file name: \"trigger\"\n"
    "       or \"extra\" in it, else a main story.\n"
    "stats  prints the sections per category and scene type, the total score of\n"
    "       each section, and the taps needed to fill the first gauge (600 points):\n"
    "       the section whose best path scores most is played again and again along\n"
    "       that path (at each step the child, reachable under event state 0, that\n"
    "       leads to the highest total score); every line tapped away and every\n"
    "       answer picked is one tap, automatic nodes are free, and the count stops\n"
    "       at the tap that brings the score to 600.\n"
    "simulate plays the main stories FILE..., the first for level 0, the next for\n"
    "       level 1 and so on (default: DIR/story/level_0.st, level_1.st, then the\n"
    "       later levels in the package the app downloads,\n"
    "       DIR/services/files/story/story_v2.zip, as far as they go), with the\n"
    "       growth rules of the app: the tables in\n"
    "       DIR/Text (threshold per fill, fills per level, fills that give a memory\n"
    "       chip), the memory cards of DIR/db/MyDatabase.sql, 10 coins per fill and\n"
    "       600 s of cooling time after every fill but the first. DIR defaults to\n"
    "       the \"assets\" folder beside this program. The user taps every line and\n"
    "       answer S seconds after it shows (default 4), picks answers at random\n"
    "       (seed N, default 1) and opens the app every day at hour H (default 20)\n"
    "       for M minutes (default 60), cooling time included; she waits a cooling\n"
    "       time out, and one that outlasts her day is over by the next. A level-0\n"
    "       user starts each day with an empty gauge, as the app does. The table\n"
    "       gives, for each level, the day it is reached and what it took from the\n"
    "       first start: taps, fills, play time, cooling time waited, coins, chips\n"
    "       and memories complete; then the sections of each level's story never\n"
    "       started while the user was at that level. Stops when the level after\n"
    "       the last story is reached or after D days (default 365).\n"
    "\n"
    "--help prints this text to standard output and exits 0.\n"
    "\n"
    "Exit status 2 for usage errors, and in stats for files it cannot read or walk\n"
    "(a document the player refuses, or children that form a cycle).\n";

// Returns the exit status for a usage error, so that a command can print the help and leave in one
// statement, "return Usage();".
int Usage() {
    std::cerr << kUsage;
    return 2;
}

// Collects all arguments before it checks the first file, so "--kind" applies to every FILE
// wherever it stands, and the last one given wins. Faults go to standard output as the command's
// result; exit status 1 means at least one fault was printed, 2 that the arguments were wrong.
int Check(const std::vector<std::string>& args) {
    std::optional<oru::StoryKind> kind;
    std::vector<std::string> files;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--kind") {
            // The bounds test has to come first: it keeps args[i + 1] from being read past the end
            // when "--kind" is the last argument. The assignment inside the condition leaves
            // `kind` empty for an unknown name, which ends in the usage text.
            if (i + 1 >= args.size() || !(kind = oru::StoryKindFromName(args[i + 1]))) {
                return Usage();
            }
            // Steps over the kind's name, which would otherwise be taken for a file in the next
            // round.
            ++i;
        } else {
            files.push_back(args[i]);
        }
    }
    if (files.empty()) {
        return Usage();
    }
    bool anyFault = false;
    for (const auto& file : files) {
        // Without "--kind" the kind is worked out for each file from its own path, so one call can
        // mix main, trigger and extra stories.
        for (const auto& fault :
             oru::CheckStoryFile(file, kind.value_or(oru::StoryKindOfPath(file)))) {
            std::cout << oru::FormatStoryFault(fault) << "\n";
            anyFault = true;
        }
    }
    return anyFault ? 1 : 0;
}

// What pack and narrate take: [--voice PROGRAM | --no-voice] IN OUT, with
// IN read whole. Empty (after the usage or the error is printed) when the
// arguments are wrong or IN cannot be read; `status` is then the exit code.
struct VoicedJob {
    // Used when no "--voice" is given. It is kept even under "--no-voice", where Pack and Narrate
    // never look at it.
    std::string program = oru::ProgramVoice::DEFAULT_PROGRAM;
    bool voices = true;
    std::string in;
    std::string out;
    std::string text;
};

// Options may stand before, between or after the two paths, since whatever is not an option is
// gathered in order and counted at the end. `refuseOptions` decides about an unknown argument that
// starts with "--": Narrate has it rejected as a usage error, Pack has it counted as a path.
// `status` is written only on failure, so callers set it beforehand.
std::optional<VoicedJob> ReadVoicedJob(const std::vector<std::string>& args, bool refuseOptions,
                                       int* status) {
    VoicedJob job;
    std::vector<std::string> files;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--voice") {
            if (i + 1 >= args.size()) {
                *status = Usage();
                return std::nullopt;
            }
            // The increment consumes the program's name along with the option. The next argument
            // is taken as it stands, even if it looks like an option itself.
            job.program = args[++i];
        } else if (args[i] == "--no-voice") {
            job.voices = false;
        } else if (refuseOptions && args[i].starts_with("--")) {
            *status = Usage();
            return std::nullopt;
        } else {
            files.push_back(args[i]);
        }
    }
    // Exactly two paths, source first and destination second; one or three of them are a usage
    // error, found before any file is opened.
    if (files.size() != 2) {
        *status = Usage();
        return std::nullopt;
    }
    job.in = files[0];
    job.out = files[1];
    std::ifstream in(job.in, std::ios::binary);
    if (!in) {
        std::cerr << job.in << ": cannot open\n";
        *status = 1;
        // Status 1 rather than 2: the command line was well formed, the input just could not be
        // opened.
        return std::nullopt;
    }
    std::ostringstream text;
    // An empty file is not caught here. Inserting an empty buffer marks `text` as failed, but
    // str() still gives "", and the parser that gets the text decides what to make of it.
    text << in.rdbuf();
    job.text = text.str();
    return job;
}

// Turns the job into PackOptions, lets PackStory write the package, then reports on standard
// error. A voice that cannot be made is no failure: the package is still attempted, and only a
// failed PackStory gives exit status 1.
int Pack(const std::vector<std::string>& args) {
    int status = 0;
    auto job = ReadVoicedJob(args, /*refuseOptions=*/false, &status);
    if (!job) {
        return status;
    }
    const std::string& source = job->in;
    const std::string& out = job->out;
    const std::string& program = job->program;
    const bool voices = job->voices;

    oru::PackOptions options;
    // Clips that lines name are looked up beside the source. For "a/b.json" that is "a"; for a
    // bare "b.json" parent_path() is empty, so the current directory is put in its place.
    std::filesystem::path sourceDir = std::filesystem::path(source).parent_path();
    options.clipDir =
        sourceDir.empty() ? std::filesystem::current_path().string() : sourceDir.string();
    if (voices) {
        if (auto synthesizer = oru::MakeProgramSynthesizer(program)) {
            // Setting this is what turns voices on. With "--no-voice", or after the error below,
            // it stays empty, and the summary at the end tests the same field.
            options.synthesize = synthesizer.release_value();
        } else {
            std::cerr << out << ": packing without voices: " << synthesizer.error().message << "\n";
        }
    }
    oru::PackReport report;
    auto packed = oru::PackStory(job->text, out, options, report);
    // Printed before the result is looked at, so warnings gathered up to a refusal still reach the
    // author, ahead of the error itself.
    for (const auto& warning : report.warnings) {
        std::cerr << source << ": " << warning << "\n";
    }
    if (!packed) {
        std::cerr << source << ": " << packed.error().message << "\n";
        return 1;
    }
    // The count of voiced lines is shown only if there was a voice to speak them; a silent package
    // ends without a summary.
    if (options.synthesize) {
        std::cerr << out << ": " << report.voiced << " lines voiced";
        if (report.unvoiced > 0) {
            std::cerr << ", " << report.unvoiced << " without voice";
        }
        std::cerr << "\n";
    }
    return 0;
}

// Same course as Pack, but for the memories of a SQL seed: read the job, parse the texts, make a
// voice if one is wanted, write the clips. Parsing comes before the voice, so a bad seed ends the
// command before any program is looked for and before OUTDIR is touched.
int Narrate(const std::vector<std::string>& args) {
    int status = 0;
    auto job = ReadVoicedJob(args, /*refuseOptions=*/true, &status);
    if (!job) {
        return status;
    }
    const std::string& seed = job->in;
    const std::string& out = job->out;
    const std::string& program = job->program;
    const bool voices = job->voices;
    auto memories = oru::ParseMemoryTexts(job->text);
    if (!memories) {
        std::cerr << seed << ": " << memories.error().message << "\n";
        return 1;
    }
    // A seed that parses but inserts no memory counts as an error. Stopping here also keeps
    // WriteMemoryNarrations, which clears out clips of other memories, from running with an empty
    // list.
    if (memories->empty()) {
        std::cerr << seed << ": no memory to narrate\n";
        return 1;
    }
    // Stays empty with "--no-voice" or when the program cannot be used; WriteMemoryNarrations is
    // called with it all the same and then writes silence.
    oru::LineSynthesizer synthesize;
    if (voices) {
        if (auto synthesizer = oru::MakeProgramSynthesizer(program)) {
            synthesize = synthesizer.release_value();
        } else {
            std::cerr << out << ": silent narrations: " << synthesizer.error().message << "\n";
        }
    }
    oru::NarrationReport report;
    auto written = oru::WriteMemoryNarrations(memories.value(), out, synthesize, report);
    for (const auto& warning : report.warnings) {
        std::cerr << seed << ": " << warning << "\n";
    }
    if (!written) {
        std::cerr << out << ": " << written.error().message << "\n";
        return 1;
    }
    std::cerr << out << ": " << report.voiced << " memories narrated";
    if (report.silent > 0) {
        std::cerr << ", " << report.silent << " silent";
    }
    std::cerr << "\n";
    return 0;
}

// A function of its own so that TRY has somewhere to return to: a read error comes back as this
// function's result, and Stats can report it and go on with the next file.
engine::ErrorOr<oru::StoryStats> FileStats(const std::string& file) {
    return oru::ComputeStoryStats(TRY(oru::ReadStoryText(file, nullptr)));
}

int Stats(const std::vector<std::string>& files) {
    if (files.empty()) {
        return Usage();
    }
    int status = 0;
    for (const auto& file : files) {
        auto stats = FileStats(file);
        if (!stats) {
            std::cerr << file << ": " << stats.error().message << "\n";
            // Remembered, not returned: the remaining files still get their figures, and one bad
            // file among several makes the whole run exit with 2.
            status = 2;
            continue;
        }
        std::cout << file << ":\n  sections per category:";
        for (const auto& [category, count] : stats->sectionsPerCategory) {
            std::cout << " " << category << "=" << count;
        }
        std::cout << "\n  sections per scene type:";
        for (const auto& [type, count] : stats->sectionsPerSceneType) {
            std::cout << " " << type << "=" << count;
        }
        std::cout << "\n";
        for (const auto& s : stats->sections) {
            std::cout << "  section " << s.id << ": category " << s.category << ", scene type "
                      << s.sceneType << ", total score " << s.totalScore << ", best path "
                      << s.bestPathScore << " in " << s.bestPathTaps << " taps\n";
        }
        // Empty when no path scores above 0, since replaying such a section would never fill the
        // gauge. The best section is therefore named only in this branch.
        if (stats->tapsToFillGauge) {
            std::cout << "  taps to fill the first gauge (" << oru::kFirstGaugePoints
                      << "): " << *stats->tapsToFillGauge << " (section " << stats->bestSection
                      << ")\n";
        } else {
            std::cout << "  taps to fill the first gauge (" << oru::kFirstGaugePoints
                      << "): never, no path scores above 0\n";
        }
    }
    return status;
}

// Accepts a whole decimal number and nothing else. "12x" stops before the end of the text, "" and
// " 5" hold no number at the start, and 99999999999 does not fit an int; all give an empty result,
// as does a value below `lowest`. The upper limit is left to the caller.
std::optional<int> IntArg(const std::string& text, int lowest) {
    int value = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || ptr != text.data() + text.size() || value < lowest) {
        return std::nullopt;
    }
    return value;
}

// Fails in two ways that read differently to the author: a file that cannot be read passes its own
// message on, while a document that was read but not accepted gets the "player refuses" prefix.
engine::ErrorOr<oru::SimulatedStory> LoadStory(const std::string& file) {
    auto document = oru::ReadStoryDocument(TRY(oru::ReadStoryText(file, nullptr)));
    if (!document) {
        return engine::Error{"the player refuses the document: " + document.error().message};
    }
    // Only the last part of the path becomes the name, so "assets/story/level_0.st" is called
    // "level_0.st".
    return oru::SimulatedStory{std::filesystem::path(file).filename().string(),
                               oru::StoryDataBuilder::Build(document.release_value())};
}

// A level's package inside the downloaded story archive, read through a
// file of its own because a package is opened by path.
engine::ErrorOr<oru::SimulatedStory> LoadStoryFromArchive(const oru::StoryPackage& archive,
                                                          const std::string& entry) {
    const std::string bytes = TRY(archive.Read(entry));
    std::string scratch =
        (std::filesystem::temp_directory_path() / "oru-story-simulate-XXXXXX").string();
    // mkstemp replaces the six X's in place, so `scratch` must be a writable string and holds the
    // real file name only after this call.
    const int fd = mkstemp(scratch.data());
    if (fd < 0) {
        return engine::Error{"cannot make a scratch file for " + entry};
    }
    // Only the unique name is needed. The file stays in place, and the stream below opens it again
    // by path.
    close(fd);
    {
        // The inner block matters: leaving it closes the stream and flushes the bytes, so
        // LoadStory finds the complete package on disk.
        std::ofstream out(scratch, std::ios::binary | std::ios::trunc);
        out << bytes;
    }
    auto story = LoadStory(scratch);
    std::error_code ec;
    // Runs whether or not the story loaded, so no scratch file is left behind on either path. With
    // `ec` passed, a failed removal does not throw and is ignored.
    std::filesystem::remove(scratch, ec);
    if (story) {
        // LoadStory named the story after the scratch file; the entry's name, such as
        // "level_2.st", is what identifies it in the output.
        story.value().name = entry;
    }
    return story;
}

// Finds the folder of the running program through the link Linux keeps for it, which works from
// any current directory. If the link cannot be read, argv0 is resolved against the current
// directory instead.
std::string ProgramDir(const char* argv0) {
    std::error_code ec;
    auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) {
        self = std::filesystem::absolute(argv0, ec);
    }
    return self.parent_path().string();
}

// Works in three stages: read the options, load one story per level, then load the growth tables
// and memory cards and run the simulation. Any input that fails to load ends it with status 1
// before a table is printed. All default inputs hang off `assets`, so "--assets" moves the
// stories, the archive, the tables and the seed together.
int Simulate(const std::vector<std::string>& args, const char* argv0) {
    oru::SimulationOptions options;
    std::string assets = (std::filesystem::path(ProgramDir(argv0)) / "assets").string();
    std::vector<std::string> files;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--assets") {
            if (i + 1 >= args.size()) {
                return Usage();
            }
            assets = args[++i];
            continue;
        }
        // One row per whole-number option: its name, its inclusive range and where the value goes.
        // A new option of this sort needs only a row here and a line in the usage text.
        struct IntOption {
            const char* name;
            int lowest;
            int highest;
            int* target;
        };
        // Takes "--seed" as an int, because the table's targets are int pointers while
        // options.seed is unsigned. It is copied over after a match below.
        int seed = 0;
        const IntOption intOptions[] = {
            {"--tap-seconds", 1, 3600, &options.tapSeconds},
            {"--minutes-per-day", 1, 24 * 60, &options.minutesPerDay},
            {"--seed", 0, INT32_MAX, &seed},
            {"--start-hour", 0, 23, &options.startHour},
            {"--max-days", 1, 100000, &options.maxDays},
        };
        const IntOption* matched = nullptr;
        for (const auto& option : intOptions) {
            if (arg == option.name) {
                matched = &option;
            }
        }
        if (matched) {
            std::optional<int> value;
            // The order of the tests matters: *value may be read only once IntArg has filled it.
            // "--start-hour 24" passes IntArg, whose lowest is 0, and is then refused for being
            // above 23.
            if (i + 1 >= args.size() || !(value = IntArg(args[i + 1], matched->lowest)) ||
                *value > matched->highest) {
                return Usage();
            }
            ++i;
            *matched->target = *value;
            // Only "--seed" needs this second step; the other targets are fields of `options`
            // already. The cast loses nothing, as the range starts at 0.
            if (matched->target == &seed) {
                options.seed = static_cast<uint32_t>(seed);
            }
            continue;
        }
        // Whatever starts with "--" and matched nothing above is a mistake, not a file name.
        if (arg.starts_with("--")) {
            return Usage();
        }
        files.push_back(arg);
    }
    // Fixed before `files` is filled below: naming stories on the command line also switches off
    // the continuation from the downloaded archive.
    const bool shipped = files.empty();
    if (shipped) {
        // Counts up until a level is missing, so a gap ends the list: with level_0, level_1 and
        // level_3 present, only the first two are taken.
        for (int level = 0;; ++level) {
            auto file = std::filesystem::path(assets) / "story" /
                        ("level_" + std::to_string(level) + ".st");
            std::error_code ec;
            if (!std::filesystem::exists(file, ec)) {
                break;
            }
            files.push_back(file.string());
        }
        if (files.empty()) {
            std::cerr << assets << "/story: no level_0.st\n";
            return 1;
        }
    }
    // The position in this list is the level, for named files as well as shipped ones. That is why
    // a story that fails to load ends the command: skipping it would move every later story down a
    // level.
    std::vector<oru::SimulatedStory> stories;
    for (const auto& file : files) {
        auto story = LoadStory(file);
        if (!story) {
            std::cerr << file << ": " << story.error().message << "\n";
            return 1;
        }
        stories.push_back(story.release_value());
    }
    // The shipped levels go on in the package the app downloads.
    const auto archivePath =
        std::filesystem::path(assets) / "services" / "files" / "story" / "story_v2.zip";
    std::error_code ec;
    // A missing archive is no error; the simulation then covers just the levels from the story
    // folder.
    if (shipped && std::filesystem::exists(archivePath, ec)) {
        auto archive = oru::StoryPackage::Open(archivePath.string());
        if (!archive) {
            std::cerr << archivePath.string() << ": " << archive.error().message << "\n";
            return 1;
        }
        const auto entries = archive->EntryNames();
        // Starts at the first level not loaded yet: after level_0.st and level_1.st it looks for
        // "level_2.st". Levels present in both places are thus taken from the folder. A missing
        // entry ends the loop, while one that is there but cannot be loaded ends the command.
        for (size_t level = stories.size();; ++level) {
            const std::string entry = "level_" + std::to_string(level) + ".st";
            if (std::find(entries.begin(), entries.end(), entry) == entries.end()) {
                break;
            }
            auto story = LoadStoryFromArchive(archive.value(), entry);
            if (!story) {
                std::cerr << archivePath.string() << ": " << entry << ": " << story.error().message
                          << "\n";
                return 1;
            }
            stories.push_back(story.release_value());
        }
    }
    auto tables = oru::ReadGrowthTables((std::filesystem::path(assets) / "Text").string());
    if (!tables) {
        std::cerr << tables.error().message << "\n";
        return 1;
    }
    const std::string seedPath = (std::filesystem::path(assets) / "db" / "MyDatabase.sql").string();
    std::ifstream seedIn(seedPath, std::ios::binary);
    if (!seedIn) {
        std::cerr << seedPath << ": cannot open\n";
        return 1;
    }
    std::ostringstream seedText;
    seedText << seedIn.rdbuf();
    auto memories = oru::ParseMemoryCards(seedText.str());
    if (!memories) {
        std::cerr << seedPath << ": " << memories.error().message << "\n";
        return 1;
    }
    // `options` goes in twice, once to drive the simulation and once for the printed table.
    oru::PrintSimulation(std::cout,
                         oru::SimulateGrowth(stories, tables.value(), memories.value(), options),
                         options);
    return 0;
}

}  // namespace

// Sets up the log first, so that errors logged by any command reach the terminal, then answers a
// request for help, and only then picks the command. The exit status is the one the command
// returns.
int main(int argc, char** argv) {
    // Why a voice could not be made, for the author at the terminal.
    oru::story_format::SetLogSink(
        [](oru::story_format::LogLevel level, std::string_view tag, std::string_view message) {
            // Lower levels are dropped, which keeps the terminal to the commands' own messages and
            // real errors.
            if (level == oru::story_format::LogLevel::Error) {
                std::cerr << tag << ": " << message << "\n";
            }
        });
    if (argc < 2) {
        // Has to come before argv[1] is read and args is built from argv + 2, which needs at least
        // a command.
        return Usage();
    }
    std::string command = argv[1];
    std::vector<std::string> args(argv + 2, argv + argc);
    // Asked for, the help is the answer, not a mistake (also after a command).
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // "--help" and "-h" count at any position, even as the value of another option. The bare
        // word "help" counts only in first place, so "check help" can still name a file.
        if (arg == "--help" || arg == "-h" || (i == 1 && arg == "help")) {
            std::cout << kUsage;
            return 0;
        }
    }
    if (command == "pack") {
        return Pack(args);
    }
    if (command == "narrate") {
        return Narrate(args);
    }
    if (command == "check") {
        return Check(args);
    }
    if (command == "stats") {
        return Stats(args);
    }
    if (command == "simulate") {
        // Simulate also gets argv[0], the fallback for finding the assets folder beside the
        // program.
        return Simulate(args, argv[0]);
    }
    return Usage();
}
