// oru-story: checks story files before they ship and prints figures for
// their authors.
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "story/story_check.h"

namespace {

constexpr const char* kUsage =
    "usage: oru-story check [--kind main|trigger|extra] FILE...\n"
    "       oru-story stats FILE...\n"
    "\n"
    "FILE is a .st story package (a zip holding story.json) or a plain story.json.\n"
    "\n"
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
    "\n"
    "Exit status 2 for usage errors, and in stats for files it cannot read or walk\n"
    "(a document the player refuses, or children that form a cycle).\n";

int Usage() {
    std::cerr << kUsage;
    return 2;
}

int Check(const std::vector<std::string>& args) {
    std::optional<oru::StoryKind> kind;
    std::vector<std::string> files;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--kind") {
            if (i + 1 >= args.size() || !(kind = oru::StoryKindFromName(args[i + 1]))) {
                return Usage();
            }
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
        for (const auto& fault :
             oru::CheckStoryFile(file, kind.value_or(oru::StoryKindOfPath(file)))) {
            std::cout << oru::FormatStoryFault(fault) << "\n";
            anyFault = true;
        }
    }
    return anyFault ? 1 : 0;
}

int Stats(const std::vector<std::string>& files) {
    if (files.empty()) {
        return Usage();
    }
    int status = 0;
    for (const auto& file : files) {
        std::string error;
        auto text = oru::ReadStoryText(file, error, nullptr);
        std::optional<oru::StoryStats> stats;
        if (text) {
            stats = oru::ComputeStoryStats(*text, error);
        }
        if (!stats) {
            std::cerr << file << ": " << error << "\n";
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

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        return Usage();
    }
    std::string command = argv[1];
    std::vector<std::string> args(argv + 2, argv + argc);
    if (command == "check") {
        return Check(args);
    }
    if (command == "stats") {
        return Stats(args);
    }
    return Usage();
}
