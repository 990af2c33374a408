// Story loading at the size of a large level: a package of 5,000 nodes in
// 500 sections, with answer choices and lines of 10 to 30 Chinese characters.
//
//   BM_ParseStoryDocument   story.json to records with ParseStoryDocument
//   BM_ParseJsonDom         the same text to an nlohmann::json tree only, for
//                           comparison (no records are built)
//   BM_LoadContainer        a StoryContainer loading the package on the
//                           virtual clock until its finished callback; the
//                           time is the frames' work, longest_frame_ms the
//                           worst single frame over all runs (budget 16 ms)
//   BM_WalkNextSteps        100,000 StoryRun::Next steps walking the sections,
//                           each restarted when it ends, the first answer
//                           taken at every choice
//
// Every benchmark reports peak_rss_MiB, the process's peak resident memory.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/dispatcher.h"
#include "engine/engine.h"
#include "story/story_container.h"
#include "story/story_model.h"
#include "story/story_run.h"

namespace {

using oru::PlotNode;
using oru::PlotNodePtr;
using oru::StorySection;
using Clock = std::chrono::steady_clock;

// BuildStoryJson writes these sizes and the benchmarks check against them: 500 sections of 10
// nodes give the 5,000 records expected after a parse. The node count per section must equal the
// number of rows in shape, since the build loop indexes that table without a bounds check.
constexpr int kSections = 500;
constexpr int kNodesPerSection = 10;
constexpr int kWalkSteps = 100000;

// The figure is the process's high-water mark, which never falls. A benchmark that runs after a
// hungrier one therefore reports at least the earlier peak, so compare memory by running each
// benchmark in a process of its own.
double PeakResidentMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB
}

double Milliseconds(Clock::duration duration) {
    return std::chrono::duration<double, std::milli>(duration).count();
}

// Encodes each picked character to UTF-8 by hand as 1110xxxx 10xxxxxx 10xxxxxx. For example U+6211
// gives 0xE0 | 6, 0x80 | 0x08 and 0x80 | 0x11, the bytes E6 88 91. A word is thus 30 to 90 bytes
// long. A character below U+0800 or above U+FFFF added to the table would come out as broken text.
std::string Word(std::mt19937& random) {
    static const std::u32string kCharacters =
        U"我你他她们的是在有个这那里好吗呢吧啊今天明昨早晚上下午想要看见说话"
        U"喜欢开心难过睡觉起床吃饭喝水工作学习休息出去回来朋友一起时候觉得知道";
    std::uniform_int_distribution<size_t> length(10, 30);
    std::uniform_int_distribution<size_t> pick(0, kCharacters.size() - 1);
    std::string word;
    for (size_t i = length(random); i > 0; --i) {
        char32_t c = kCharacters[pick(random)];  // all in the three-byte range
        word += static_cast<char>(0xE0 | (c >> 12));
        word += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        word += static_cast<char>(0x80 | (c & 0x3F));
    }
    return word;
}

// Each section is a line, a choice of two answers, a line, another choice,
// then a run of lines with one automatic step:
//   0 -> 1|2 -> 3 -> 4|5 -> 6 -> 7 (auto) -> 8 -> 9
std::string BuildStoryJson() {
    // A fixed seed makes every run with the same standard library build the same text, so timings
    // can be compared between runs.
    std::mt19937 random(20240601);
    static const int kCategories[] = {0, 0, 2, 3, 4, 0, 1};
    nlohmann::json sections = nlohmann::json::array();
    nlohmann::json nodes = nlohmann::json::array();
    int nextId = 1;
    for (int s = 0; s < kSections; ++s) {
        const std::string sectionId = std::to_string(1000 + s);
        const int first = nextId;
        // Turns a position in the section into a node id that is unique in the whole document. Ids
        // start at 1 and move on by ten per section, so in the third section first is 21 and id(3)
        // is "24".
        auto id = [first](int k) { return std::to_string(first + k); };
        sections.push_back({{"id", sectionId},
                            {"sceneType", s % 4 == 0 ? 3 : 2},
                            {"category", kCategories[s % 7]},
                            {"rootNodes", id(0)},
                            {"selectMode", 0}});
        // Row k holds the type and the comma-joined child ids of node k. Both answers of a choice
        // lead to the same next line, so a section has one way through apart from its two choices.
        // The empty child list of the last row ends the section.
        const std::vector<std::pair<int, std::string>> shape = {
            {PlotNode::TYPE_PASSIVE_RESPONSE, id(1) + "," + id(2)},
            {PlotNode::TYPE_INITIATIVE_QUESTION, id(3)},
            {PlotNode::TYPE_INITIATIVE_QUESTION, id(3)},
            {PlotNode::TYPE_PASSIVE_RESPONSE, id(4) + "," + id(5)},
            {PlotNode::TYPE_INITIATIVE_QUESTION, id(6)},
            {PlotNode::TYPE_INITIATIVE_QUESTION, id(6)},
            {PlotNode::TYPE_PASSIVE_RESPONSE, id(7)},
            {PlotNode::TYPE_AUTOMATIC_TRIGGER, id(8)},
            {PlotNode::TYPE_PASSIVE_RESPONSE, id(9)},
            {PlotNode::TYPE_PASSIVE_RESPONSE, ""},
        };
        for (int k = 0; k < kNodesPerSection; ++k) {
            const auto& [type, children] = shape[static_cast<size_t>(k)];
            nlohmann::json node = {{"sectionId", sectionId},
                                   {"type", type},
                                   {"id", id(k)},
                                   {"children", children},
                                   {"selectMode", 0},
                                   {"eventState", 0},
                                   {"motion", 1 + k % 15},
                                   {"botMotion", k == 0 ? -1 : 0}};
            // An automatic node carries an action where the others carry a line, so nine of a
            // section's ten nodes have text.
            if (type != PlotNode::TYPE_AUTOMATIC_TRIGGER) {
                node["word"] = Word(random);
            } else {
                node["action"] = "jumppage://com.quill.rezivuz/ChatPage?from=story&count=2";
            }
            // Nodes 0, 3, 6, 8 and 9 are of this type and get the scores 1, 4, 7, 9 and 10.
            if (type == PlotNode::TYPE_PASSIVE_RESPONSE) {
                node["score"] = 1 + k;
                node["sound"] = "voice_" + id(k) + ".ogg";
            }
            nodes.push_back(std::move(node));
        }
        nextId += kNodesPerSection;
    }
    // The document is an array of exactly two arrays, the sections first and the nodes second.
    return nlohmann::json::array({sections, nodes}).dump();
}

// Built on the first call and kept until the process ends. The parse benchmarks call it before
// their timed loops, so building is not measured, and PackagePath can hand its bytes to libzip
// without a copy.
const std::string& StoryJson() {
    static const std::string text = BuildStoryJson();
    return text;
}

// The package as the app gets it: a zip holding story.json, stored.
const std::string& PackagePath() {
    // Runs once and remembers its result, a failure included: an empty path means there is no
    // package, and callers test for that first. The process id in the name keeps benchmarks
    // running side by side from overwriting each other's file.
    static const std::string path = [] {
        auto file = std::filesystem::temp_directory_path() /
                    ("oru_story_bench_" + std::to_string(getpid()) + ".st");
        int error = 0;
        zip_t* archive = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
        if (!archive) {
            return std::string();
        }
        // The last argument 0 leaves the buffer with the caller. libzip reads it only when the
        // archive is closed, so the text has to live until then, which the static in StoryJson
        // ensures.
        zip_source_t* source =
            zip_source_buffer(archive, StoryJson().data(), StoryJson().size(), 0);
        zip_int64_t index =
            zip_file_add(archive, oru::StoryContainer::JSON_FILE, source, ZIP_FL_OVERWRITE);
        // Stored, as the story tool packs it.
        zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
        // The file is written here, not when the entry is added. A failed close leaves the archive
        // open, so it has to be discarded to free it.
        if (zip_close(archive) != 0) {
            zip_discard(archive);
            return std::string();
        }
        return file.string();
    }();
    return path;
}

void BM_ParseStoryDocument(benchmark::State& state) {
    const std::string& text = StoryJson();
    for (auto _ : state) {
        auto document = oru::ParseStoryDocument(text);
        // A parse that drops nodes would look fast, so the count must be exactly 5,000 for the run
        // to count.
        if (!document || document->nodes.size() != kSections * kNodesPerSection) {
            state.SkipWithError("the document did not parse");
            return;
        }
        // Keeps the compiler from dropping a result nobody reads. The document is destroyed at the
        // end of each pass, so freeing its records is part of the measured time.
        benchmark::DoNotOptimize(document);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
    state.counters["json_KiB"] = static_cast<double>(text.size()) / 1024.0;
    state.counters["peak_rss_MiB"] = PeakResidentMiB();
}
BENCHMARK(BM_ParseStoryDocument)->Unit(benchmark::kMillisecond);

void BM_ParseJsonDom(benchmark::State& state) {
    const std::string& text = StoryJson();
    for (auto _ : state) {
        // Without exceptions a syntax error comes back as a discarded value, which is what the
        // next check looks for.
        auto tree = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
        if (tree.is_discarded()) {
            state.SkipWithError("the document did not parse");
            return;
        }
        benchmark::DoNotOptimize(tree);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
    state.counters["peak_rss_MiB"] = PeakResidentMiB();
}
BENCHMARK(BM_ParseJsonDom)->Unit(benchmark::kMillisecond);

// A fresh engine on the virtual clock with the container loaded; the load's
// frames are timed one by one.
struct LoadedStory {
    // workMs includes building the container as well as the frames, while longestFrameMs covers
    // frames only. The work total can therefore exceed the sum of the frame times.
    std::unique_ptr<oru::StoryContainer> container;
    double workMs = 0;
    double longestFrameMs = 0;
    int frames = 0;
};

// Starts from a reset engine, so no load inherits state from the one before. The callback sets
// finished for an error as well as for success, so callers must check the section count to know
// whether the story is there.
LoadedStory LoadStory() {
    engine::Engine& e = engine::Engine::Reset({});
    engine::Dispatcher::Instance().RecordMainThread();
    LoadedStory loaded;
    bool finished = false;
    auto started = Clock::now();
    loaded.container = std::make_unique<oru::StoryContainer>(PackagePath());
    loaded.container->SetJsonParseFinished(
        [&finished](const engine::ErrorOr<void>&) { finished = true; });
    loaded.workMs = Milliseconds(Clock::now() - started);
    // The cap of 1,000 frames ends the loop even if the callback never comes.
    while (!finished && loaded.frames < 1000) {
        auto frameStart = Clock::now();
        e.RunFrame();
        double frameMs = Milliseconds(Clock::now() - frameStart);
        loaded.workMs += frameMs;
        loaded.longestFrameMs = std::max(loaded.longestFrameMs, frameMs);
        ++loaded.frames;
    }
    // The callback holds a reference to the local finished, so it must be removed before this
    // function returns and the container outlives that variable.
    loaded.container->SetJsonParseFinished(nullptr);
    return loaded;
}

void BM_LoadContainer(benchmark::State& state) {
    if (PackagePath().empty()) {
        state.SkipWithError("the package could not be written");
        return;
    }
    double longestFrameMs = 0;
    int frames = 0;
    for (auto _ : state) {
        LoadedStory loaded = LoadStory();
        if (loaded.container->GetSectionCount(false) != kSections) {
            state.SkipWithError("the story did not load");
            break;
        }
        // Google Benchmark takes manual time in seconds, so 12 ms of work is passed as 0.012.
        // Resetting and shutting down the engine stay out of the figure.
        state.SetIterationTime(loaded.workMs / 1000.0);
        // The worst frame is kept over all runs, whereas the frame count reported is that of the
        // last run.
        longestFrameMs = std::max(longestFrameMs, loaded.longestFrameMs);
        frames = loaded.frames;
        // The container goes first, while the engine still exists; left to its scope, it would be
        // destroyed after the shutdown.
        loaded.container.reset();
        engine::Engine::Shutdown();
    }
    state.counters["frames"] = frames;
    state.counters["longest_frame_ms"] = longestFrameMs;
    state.counters["peak_rss_MiB"] = PeakResidentMiB();
}
BENCHMARK(BM_LoadContainer)->UseManualTime()->Unit(benchmark::kMillisecond);

// Does nothing but count, so the walk's time is that of StoryRun and not of a listener. A call
// with several nodes adds one, so updates counts calls and not nodes.
struct QuietMaster : oru::HandleNodeCallback {
    int updates = 0;
    void OnStorySectionStart(const StorySection&) override {}
    void OnNodeUpdated(const StorySection&, const PlotNodePtr&) override { ++updates; }
    void OnNodeUpdated(const StorySection&, const std::vector<PlotNodePtr>&) override { ++updates; }
    void OnStorySectionEnd(const StorySection&) override {}
};

// The story is loaded once, before the timed loop, so only the steps are measured. One benchmark
// iteration is 100,000 calls of Next, and the time reported is for all of them together.
void BM_WalkNextSteps(benchmark::State& state) {
    if (PackagePath().empty()) {
        state.SkipWithError("the package could not be written");
        return;
    }
    LoadedStory loaded = LoadStory();
    const auto sections = loaded.container->Sections(false);
    if (sections.size() != static_cast<size_t>(kSections)) {
        state.SkipWithError("the story did not load");
        return;
    }
    // Declared before run, which gets its address, so that it is destroyed after it.
    QuietMaster master;
    oru::StoryRun run(loaded.container->Data(), 20240601, &master);
    size_t sectionIndex = 0;
    // Starts the next section and returns the node it stands on, null if there is none. After
    // section 499 the index wraps to 0, so the walk can go on for as many iterations as the
    // library asks for.
    auto startNext = [&]() -> PlotNodePtr {
        const auto& section = sections[sectionIndex];
        sectionIndex = (sectionIndex + 1) % sections.size();
        run.Start(*section, 0);
        return run.CurrentNode(*section);
    };
    // The walk goes on from run to run, so no section is left half walked.
    PlotNodePtr node = startNext();
    for (auto _ : state) {
        for (int step = 0; step < kWalkSteps && node; ++step) {
            std::vector<PlotNodePtr> moved = run.Next(*node, 0);
            // An empty result means the section is over, and the next one starts within the same
            // step. Otherwise the first node returned becomes the one to move on from.
            node = moved.empty() ? startNext() : moved.front();
        }
        // A null node has ended the inner loop early, so the iteration did fewer steps than
        // reported and its time must not count.
        if (!node) {
            state.SkipWithError("a section did not start");
            break;
        }
        benchmark::DoNotOptimize(master.updates);
    }
    state.counters["steps"] = kWalkSteps;
    state.counters["peak_rss_MiB"] = PeakResidentMiB();
    loaded.container.reset();
    engine::Engine::Shutdown();
}
BENCHMARK(BM_WalkNextSteps)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // An unknown flag ends the program before a benchmark runs, so no package has been written yet
    // that would need removing.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (!PackagePath().empty()) {
        // With an error code, a failed removal is ignored instead of throwing out of main.
        std::error_code ignored;
        std::filesystem::remove(PackagePath(), ignored);
    }
    return 0;
}
