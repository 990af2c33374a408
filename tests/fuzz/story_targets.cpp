/*
 * Feeds each fuzz input to separate readers of the same story data and calls Violation where their
 * answers conflict. One target holds the parser, the checker and the statistics against each other
 * on text in memory. The other writes the bytes to a scratch file, reads it with the story tool's
 * functions, then loads it with the player's container in an engine that is reset before and shut
 * down after every input.
 */
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "engine/dispatcher.h"
#include "engine/engine.h"
#include "fuzz_targets.h"
#include "story/format/story_check.h"
#include "story/format/story_package.h"
#include "story/story_container.h"
#include "story/story_selection.h"

namespace oru::fuzz {

namespace {

// One file per process, rewritten for every input: the readers under test
// take paths.
class ScratchFile {
  public:
    // The process id in the name keeps fuzzers running side by side from overwriting each other's
    // input.
    ScratchFile()
        : _dir(std::filesystem::temp_directory_path() / ("oru-fuzz-" + std::to_string(getpid()))) {
        std::filesystem::create_directories(_dir);
    }
    ~ScratchFile() {
        std::error_code ignored;
        std::filesystem::remove_all(_dir, ignored);
    }
    std::string Write(std::string_view bytes) const {
        const std::string path = (_dir / "input.st").string();
        // Truncation matters when a short input follows a longer one, whose tail would otherwise
        // remain. The stream closes as the function returns, so the bytes are flushed before the
        // caller opens the path.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return path;
    }

  private:
    std::filesystem::path _dir;
};

// The player loads in frame steps; a story of the largest input a fuzzer
// makes needs far fewer frames than this.
constexpr int kMaxLoadFrames = 5000;

}  // namespace

void StoryDocument(std::string_view input) {
    const std::string text(input);
    const bool parsed = ParseStoryDocument(text).has_value();
    // Only one direction is a conflict: a document that parses may still have faults.
    const std::vector<StoryFault> faults = CheckStoryDocument("input.json", text, StoryKind::Main);
    for (const StoryFault& fault : faults) {
        (void)FormatStoryFault(fault);
    }
    // The build's check is what keeps stories the player refuses out of the
    // packages.
    if (faults.empty() && !parsed) {
        Violation("the checker passed a document the parser refuses");
    }
    const auto stats = ComputeStoryStats(text);
    if (stats && !parsed) {
        Violation("figures were computed for a document the parser refuses");
    }
}

void StoryPackage(std::string_view input) {
    static const ScratchFile scratch;
    const std::string path = scratch.Write(input);

    std::optional<std::vector<std::string>> entries;
    const auto read = ReadStoryText(path, &entries);
    const std::optional<std::string> toolText =
        read ? std::optional<std::string>(read.value()) : std::nullopt;
    if (toolText) {
        (void)CheckStoryDocument(path, *toolText, StoryKind::Main, entries);
    }

    engine::Engine::Reset({});
    engine::Dispatcher::Instance().RecordMainThread();
    {
        // The inner block destroys the container before the engine is shut down.
        StoryContainer container(path);
        bool finished = false;
        // A load that ends in an error counts as finished too; only one that never reports is a
        // violation.
        container.SetJsonParseFinished(
            [&finished](const engine::ErrorOr<void>&) { finished = true; });
        for (int i = 0; i < kMaxLoadFrames && !finished; ++i) {
            engine::Engine::Get().AdvanceFrames(1);
        }
        // The callback refers to a local that is destroyed before the container, so it must not
        // stay installed.
        container.SetJsonParseFinished(nullptr);
        if (!finished) {
            Violation("the package load did not finish");
        }
        const std::optional<std::string> playerText =
            container.ReadPackageFile(StoryContainer::JSON_FILE);
        if (entries) {
            for (const std::string& name : *entries) {
                (void)container.ReadPackageFile(name);
            }
        }
        // A fixed seed keeps the choices the same when an input is replayed.
        StorySelection::Generator random(0);
        for (const StorySectionPtr& section : container.Sections(false)) {
            for (int state = 0; state < 3; ++state) {
                if (const PlotNodePtr root = StorySelection::GetRootNode(*section, state, random)) {
                    (void)root->Children();
                }
            }
        }
        // A file that starts as a zip is a package to both readers, and the
        // two must agree on its story.
        if (input.substr(0, 2) == "PK" && toolText) {
            // An empty playerText also differs here, since toolText is known to hold a value.
            if (playerText != toolText) {
                Violation("the player and the story tool read different story.json");
            }
            const std::optional<oru::StoryDocument> document = ParseStoryDocument(*toolText);
            // A document the parser refuses must give the player no sections at all.
            const size_t expected = document ? document->sections.size() : 0;
            if (container.Sections(false).size() != expected) {
                Violation("the player built " + std::to_string(container.Sections(false).size()) +
                          " sections of " + std::to_string(expected));
            }
        }
    }
    engine::Engine::Shutdown();
}

}  // namespace oru::fuzz
