#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/error.h"

namespace oru {

// One thing in a story file that would make the player misbehave. Section
// and node are empty when the fault is not tied to one.
struct StoryFault {
    std::string file;
    std::string section;
    std::string node;
    std::string message;
};

// "FILE: section S: node N: message", leaving out the parts that are empty.
std::string FormatStoryFault(const StoryFault& fault);

// The draw rules differ by story: a main story needs a section that fits any
// hour, a trigger story enough distinct chat topics.
enum class StoryKind { Main, Trigger, Extra };

// "trigger" or "extra" in the file name, else a main story.
StoryKind StoryKindOfPath(const std::string& path);
std::optional<StoryKind> StoryKindFromName(const std::string& name);

// Checks the text of a "story.json". `file` only labels the faults;
// `packageFiles`, when given, are the other entries of the package, against
// which the voice clips of the lines are checked.
std::vector<StoryFault> CheckStoryDocument(
    const std::string& file, const std::string& text, StoryKind kind,
    const std::optional<std::vector<std::string>>& packageFiles = std::nullopt);

// A ".st" package (a zip holding "story.json") or a plain JSON document.
std::vector<StoryFault> CheckStoryFile(const std::string& path, StoryKind kind);

// Figures of a story for authors. Taps count one for every line of the
// heroine tapped away and one for every answer picked; automatic nodes cost
// none. The best path of a section starts at its root for event state 0 and
// at every step takes the reachable child (under event state 0) that leads to
// the highest total score, the fewer taps on a tie.
struct StoryStats {
    struct Section {
        std::string id;
        int category = 0;
        int sceneType = 0;
        int64_t totalScore = 0;  // every line of the section, whatever the path
        int64_t bestPathScore = 0;
        int bestPathTaps = 0;
    };
    std::map<int, int> sectionsPerCategory;
    std::map<int, int> sectionsPerSceneType;
    std::vector<Section> sections;
    // Playing the section with the best path score again and again, the taps
    // after which the score first reaches `gauge`; nullopt when no section
    // scores above 0.
    std::string bestSection;
    std::optional<int64_t> tapsToFillGauge;
};

inline constexpr int kFirstGaugePoints = 600;

// The figures of story document `text`; an error for a text the player would
// refuse or whose children form a cycle.
engine::ErrorOr<StoryStats> ComputeStoryStats(const std::string& text,
                                              int gauge = kFirstGaugePoints);

}  // namespace oru
