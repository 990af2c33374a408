#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/error.h"
#include "story/format/story_data.h"
#include "story/story_model.h"

namespace oru {

// Everything a run holds, as names and numbers only: it means the same to
// any run over the same story, in this process or another.
struct StoryRunSnapshot {
    // Ids of the visited nodes, sorted.
    std::vector<std::string> markedNodes;
    // Section id -> id of its current node, for the sections under way.
    std::map<std::string, std::string> currentNodes;
    // The guide node waiting for a guide's result; empty when none waits.
    std::string guideNode;
    // The generator's state as the standard library writes it.
    std::string generator;

    bool operator==(const StoryRunSnapshot&) const = default;

    nlohmann::json ToJson() const;
    // Fails for JSON that is not a snapshot's.
    static engine::ErrorOr<StoryRunSnapshot> FromJson(const nlohmann::json& json);
};

// One walk over one story: the story itself never changes, the run keeps
// the visited marks, each section's current node, the guide node that
// waits and the generator every draw on this story takes from. The listener
// hears of each step.
class StoryRun {
  public:
    using Generator = std::mt19937;

    StoryRun(std::shared_ptr<const StoryData> story, uint32_t seed,
             HandleNodeCallback* listener = nullptr);
    StoryRun(const StoryRun&) = delete;
    StoryRun& operator=(const StoryRun&) = delete;

    const StoryData& Story() const { return *_story; }
    const std::shared_ptr<const StoryData>& StoryHandle() const { return _story; }
    // Not owned; the story master outlives the runs it listens to.
    void SetListener(HandleNodeCallback* listener) { _listener = listener; }
    HandleNodeCallback* Listener() const { return _listener; }
    Generator& Random() { return _random; }

    // Starts at the root for `eventState` unless that root is marked.
    void Start(const StorySection& section, int eventState);
    // With one root id that node; with select mode 1 a drawn root; else the
    // first root of that event state.
    PlotNodePtr GetRootNode(const StorySection& section, int eventState);
    // Marks the node and moves its section on; the nodes moved to, or an
    // empty list when the section ended.
    std::vector<PlotNodePtr> Next(const PlotNode& node, int eventState);
    void SetNode(const StorySection& section, const PlotNodePtr& node);
    void SetNodes(const StorySection& section, const std::vector<PlotNodePtr>& nodes);
    void SetEnd(const StorySection& section);
    // Clears the marks below the section's roots and its current node.
    void Reset(const StorySection& section);
    // Clears the marks of the node and everything below it, except in guide
    // sections, whose nodes stay marked for the life of the run.
    void Reset(const PlotNode& node);

    PlotNodePtr CurrentNode(const StorySection& section) const;
    bool IsMarked(const PlotNode& node) const { return _marked.contains(node.Id); }
    void Mark(const PlotNode& node) { _marked.insert(node.Id); }

    void SetGuideNode(PlotNodePtr node) { _guideNode = std::move(node); }
    const PlotNodePtr& GuideNode() const { return _guideNode; }

    StoryRunSnapshot Snapshot() const;
    // Takes over a snapshot of a run over the same story; the walk goes on
    // exactly where that run was. Refused (logged, the run unchanged) when
    // the snapshot names a node or section this story lacks, or its
    // generator state cannot be read.
    engine::ErrorOr<void> Restore(const StoryRunSnapshot& snapshot);

  private:
    size_t RandomIndex(size_t size);

    std::shared_ptr<const StoryData> _story;
    HandleNodeCallback* _listener;
    Generator _random;
    std::unordered_set<std::string> _marked;
    std::unordered_map<std::string, PlotNodePtr> _currentNodes;  // by section id
    PlotNodePtr _guideNode;
};

}  // namespace oru
