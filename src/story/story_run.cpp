/*
 * Walks the sections of one story and tells a listener about the steps. Start picks a root and
 * announces the section; Next marks the node it is given, chooses among its children and either
 * moves the section on or ends it. The story is only read: marks, current nodes, guide node and
 * generator live in the run, and Snapshot and Restore carry them over. The listener is called from
 * inside these steps and may call the run again, so the run's own state is updated before it hears
 * of a step.
 */
#include "story/story_run.h"

#include <algorithm>
#include <sstream>

#include "platform/klog.h"
#include "story/story_selection.h"

namespace oru {

namespace {

constexpr KLog::Tag kTag{"StoryRun"};

}  // namespace

nlohmann::json StoryRunSnapshot::ToJson() const {
    return {{"marked", markedNodes},
            {"current", currentNodes},
            {"guide", guideNode},
            {"generator", generator}};
}

engine::ErrorOr<StoryRunSnapshot> StoryRunSnapshot::FromJson(const nlohmann::json& json) {
    StoryRunSnapshot snapshot;
    if (!json.is_object()) {
        return engine::Error{"a story run snapshot is an object"};
    }
    // at() throws for a missing key and get() for a value of the wrong type; both exceptions share
    // this base, so one catch turns either into an error.
    try {
        snapshot.markedNodes = json.at("marked").get<std::vector<std::string>>();
        snapshot.currentNodes = json.at("current").get<std::map<std::string, std::string>>();
        snapshot.guideNode = json.at("guide").get<std::string>();
        snapshot.generator = json.at("generator").get<std::string>();
    } catch (const nlohmann::json::exception& error) {
        return engine::Error{std::string("not a story run snapshot: ") + error.what()};
    }
    return snapshot;
}

StoryRun::StoryRun(std::shared_ptr<const StoryData> story, uint32_t seed,
                   HandleNodeCallback* listener)
    : _story(story ? std::move(story) : StoryData::Empty()), _listener(listener), _random(seed) {}

size_t StoryRun::RandomIndex(size_t size) {
    // Both bounds are inclusive, hence size - 1. The size must not be 0, or the subtraction wraps
    // round to the largest size_t.
    return std::uniform_int_distribution<size_t>(0, size - 1)(_random);
}

void StoryRun::Start(const StorySection& section, int eventState) {
    PlotNodePtr root = GetRootNode(section, eventState);
    // Next marks the root when the walk leaves it, so a second start stays silent until a reset
    // clears the mark.
    if (!root || IsMarked(*root)) {
        return;
    }
    if (_listener) {
        _listener->OnStorySectionStart(section);
    }
    SetNode(section, root);
}

PlotNodePtr StoryRun::GetRootNode(const StorySection& section, int eventState) {
    return StorySelection::GetRootNode(section, eventState, _random);
}

std::vector<PlotNodePtr> StoryRun::Next(const PlotNode& node, int eventState) {
    Mark(node);
    const StorySection* section = node.Section();
    std::vector<PlotNodePtr> children = node.Children();
    auto end = [this, section]() -> std::vector<PlotNodePtr> {
        if (section) {
            SetEnd(*section);
        }
        return {};
    };
    if (children.empty()) {
        return end();
    }
    std::vector<PlotNodePtr> present;
    for (const auto& child : children) {
        if (child) {
            present.push_back(child);
        }
    }
    if (present.size() < children.size()) {
        KLog::Warning(kTag, "node {0} names children that are not in the story", node.Id);
    }
    if (present.empty()) {
        return end();
    }
    // A lone child is followed whatever its event state. A random node with three child ids, one
    // of them missing, draws index 0 or 1 from the two present.
    if (children.size() == 1 || node.SelectMode == SELECT_MODE_RANDOM) {
        // A missing id is never drawn: the walk goes on with one that exists.
        PlotNodePtr chosen =
            present.size() == 1 ? present[0] : present[RandomIndex(present.size())];
        if (section) {
            SetNode(*section, chosen);
        }
        return {chosen};
    }
    std::vector<PlotNodePtr> kept;
    for (const auto& child : present) {
        // Here the event state picks the branch: among children with states 0, 3 and 4, a state of
        // 3 keeps the second, while a state of 1 keeps none and ends the section.
        if (child->EventState == eventState) {
            kept.push_back(child);
        }
    }
    if (kept.empty()) {
        return end();
    }
    if (section) {
        if (kept.size() == 1) {
            SetNode(*section, kept[0]);
        } else {
            SetNodes(*section, kept);
        }
    }
    return kept;
}

void StoryRun::SetNode(const StorySection& section, const PlotNodePtr& node) {
    // Stored before the listener hears of it, because the listener may call Next at once; storing
    // afterwards would put this older node over the newer one.
    _currentNodes[section.SectionInfo.Id] = node;
    if (_listener) {
        _listener->OnNodeUpdated(section, node);
    }
}

void StoryRun::SetNodes(const StorySection& section, const std::vector<PlotNodePtr>& nodes) {
    if (_listener) {
        _listener->OnNodeUpdated(section, nodes);
    }
}

void StoryRun::SetEnd(const StorySection& section) {
    // Reset first: the listener may start this very section again, which
    // needs its root unmarked, and a reset after it would wipe the new walk.
    Reset(section);
    if (_listener) {
        _listener->OnStorySectionEnd(section);
    }
}

void StoryRun::Reset(const StorySection& section) {
    for (const auto& id : section.SectionInfo.RootNodeIds) {
        if (PlotNodePtr root = section.GetNode(id)) {
            Reset(*root);
        }
    }
    _currentNodes.erase(section.SectionInfo.Id);
}

void StoryRun::Reset(const PlotNode& start) {
    // Walks without recursion and visits each node once, so a file whose
    // children loop back cannot hang or overflow the stack.
    std::vector<const PlotNode*> pending{&start};
    std::unordered_set<const PlotNode*> seen{&start};
    bool cycle = false;
    while (!pending.empty()) {
        const PlotNode* node = pending.back();
        pending.pop_back();
        // The walk does not look past a guide node, so nodes reached only through it keep their
        // marks too.
        if (node->GetSceneType() == StorySection::SCENE_TYPE_GUIDE) {
            continue;
        }
        _marked.erase(node->Id);
        // The run holds the story, so its nodes outlive the handles.
        for (const auto& child : node->Children()) {
            if (!child) {
                continue;
            }
            // A child seen before need not mean a loop, as two branches can meet in one node. Only
            // a link back to the start or from a node to itself is reported.
            if (seen.insert(child.get()).second) {
                pending.push_back(child.get());
            } else if (child.get() == &start || child.get() == node) {
                cycle = true;
            }
        }
    }
    if (cycle) {
        KLog::Warning(kTag, "children of node {0} lead back to it", start.Id);
    }
}

PlotNodePtr StoryRun::CurrentNode(const StorySection& section) const {
    auto it = _currentNodes.find(section.SectionInfo.Id);
    return it == _currentNodes.end() ? nullptr : it->second;
}

StoryRunSnapshot StoryRun::Snapshot() const {
    StoryRunSnapshot snapshot;
    snapshot.markedNodes.assign(_marked.begin(), _marked.end());
    // The set has no fixed order; sorting lets snapshots with the same marks compare equal.
    std::sort(snapshot.markedNodes.begin(), snapshot.markedNodes.end());
    for (const auto& [section, node] : _currentNodes) {
        if (node) {
            snapshot.currentNodes[section] = node->Id;
        }
    }
    if (_guideNode) {
        snapshot.guideNode = _guideNode->Id;
    }
    std::ostringstream state;
    // The whole state is written, not the seed, so a restored run goes on with the next draw
    // instead of repeating earlier ones.
    state << _random;
    snapshot.generator = state.str();
    return snapshot;
}

engine::ErrorOr<void> StoryRun::Restore(const StoryRunSnapshot& snapshot) {
    auto refuse = [](std::string why) -> engine::ErrorOr<void> {
        KLog::Error(kTag, "snapshot refused: {0}", why);
        return engine::Error{std::move(why)};
    };
    // Ids are looked up and the new state is built in local variables; the members change at the
    // end, when nothing can be refused any more.
    const StoryData& story = *_story;
    for (const auto& id : snapshot.markedNodes) {
        if (!story.GetPlotNode(id)) {
            return refuse("marked node " + id + " is not in the story");
        }
    }
    std::unordered_map<std::string, PlotNodePtr> current;
    for (const auto& [sectionId, nodeId] : snapshot.currentNodes) {
        if (!story.GetSection(sectionId)) {
            return refuse("section " + sectionId + " is not in the story");
        }
        PlotNodePtr node = story.GetPlotNode(nodeId);
        if (!node) {
            return refuse("current node " + nodeId + " of section " + sectionId +
                          " is not in the story");
        }
        current[sectionId] = std::move(node);
    }
    PlotNodePtr guide;
    if (!snapshot.guideNode.empty()) {
        guide = story.GetPlotNode(snapshot.guideNode);
        if (!guide) {
            return refuse("guide node " + snapshot.guideNode + " is not in the story");
        }
    }
    Generator random;
    std::istringstream state(snapshot.generator);
    state >> random;
    if (state.fail()) {
        return refuse("the generator's state cannot be read");
    }
    // The listener is not called: a restore changes the state of the walk without showing
    // anything.
    _marked = {snapshot.markedNodes.begin(), snapshot.markedNodes.end()};
    _currentNodes = std::move(current);
    _guideNode = std::move(guide);
    _random = random;
    return {};
}

}  // namespace oru
