#include "story/story_model.h"

#include "app/main_scene_utils.h"
#include "engine/random_seeds.h"

#include <chrono>
#include <ctime>
#include <random>
#include <unordered_set>

#include "platform/klog.h"
#include "storage/prefs.h"
#include "story/story_container.h"

namespace oru {

std::vector<std::string> SplitIds(const std::string& text) {
    std::vector<std::string> parts;
    if (text.empty()) {
        return parts;
    }
    size_t start = 0;
    while (true) {
        const size_t at = text.find(SEPARATOR, start);
        parts.push_back(text.substr(start, at - start));
        if (at == std::string::npos) {
            break;
        }
        start = at + 1;
    }
    return parts;
}

namespace {

constexpr KLog::Tag kTag{"StoryModel"};

std::mt19937& Random() {
    static std::mt19937 generator{engine::RandomSeeds::Next()};
    return generator;
}

size_t RandomIndex(size_t size) {
    return std::uniform_int_distribution<size_t>(0, size - 1)(Random());
}

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

std::function<int()>& MeetDaysSource() {
    static std::function<int()> source;
    return source;
}

}  // namespace

std::vector<PlotNodePtr> PlotNode::Children() const {
    std::vector<PlotNodePtr> children;
    children.reserve(ChildrenIds.size());
    for (const auto& id : ChildrenIds) {
        children.push_back(_section ? _section->GetNode(id) : nullptr);
    }
    return children;
}

std::vector<PlotNodePtr> PlotNode::Next(int eventState) {
    IsMarked = true;
    std::vector<PlotNodePtr> children = Children();
    auto end = [this]() -> std::vector<PlotNodePtr> {
        if (_section) {
            _section->SetEnd();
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
        KLog::Warning(kTag, "node {0} names children that are not in the story", Id);
    }
    if (present.empty()) {
        return end();
    }
    if (children.size() == 1 || SelectMode == SELECT_MODE_RANDOM) {
        // A missing id is never drawn: the walk goes on with one that exists.
        PlotNodePtr chosen =
            present.size() == 1 ? present[0] : present[RandomIndex(present.size())];
        if (_section) {
            _section->SetNode(chosen);
        }
        return {chosen};
    }
    std::vector<PlotNodePtr> kept;
    for (const auto& child : present) {
        if (child->EventState == eventState) {
            kept.push_back(child);
        }
    }
    if (kept.empty()) {
        return end();
    }
    if (_section) {
        if (kept.size() == 1) {
            _section->SetNode(kept[0]);
        } else {
            _section->SetNodes(kept);
        }
    }
    return kept;
}

void PlotNode::Reset() {
    // Walks without recursion and visits each node once, so a file whose
    // children loop back cannot hang or overflow the stack.
    std::vector<PlotNode*> pending{this};
    std::unordered_set<const PlotNode*> seen{this};
    bool cycle = false;
    while (!pending.empty()) {
        PlotNode* node = pending.back();
        pending.pop_back();
        if (node->GetSceneType() == StorySection::SCENE_TYPE_GUIDE) {
            continue;
        }
        node->IsMarked = false;
        for (const auto& child : node->Children()) {
            if (!child) {
                continue;
            }
            if (seen.insert(child.get()).second) {
                pending.push_back(child.get());
            } else if (child.get() == this || child.get() == node) {
                cycle = true;
            }
        }
    }
    if (cycle) {
        KLog::Warning(kTag, "children of node {0} lead back to it", Id);
    }
}

int PlotNode::GetSceneType() const {
    return _section ? _section->SectionInfo.SceneType : 0;
}

std::string PlotNode::GetSectionId() const {
    return _section ? _section->SectionInfo.Id : "";
}

int PlotNode::GetCategoryType() const {
    return _section ? _section->SectionInfo.Category : 0;
}

engine::AudioClipPtr ResponsePlotNode::Sound() const {
    return Section() ? Section()->GetAudio(SoundName) : nullptr;
}

void StorySection::Start(int eventState) {
    PlotNodePtr root = GetRootNode(eventState);
    if (!root || root->IsMarked) {
        return;
    }
    if (_callback) {
        _callback->OnStorySectionStart(*this);
    }
    SetNode(root);
}

PlotNodePtr StorySection::GetRootNode(int eventState) const {
    const auto& ids = SectionInfo.RootNodeIds;
    if (ids.empty()) {
        return nullptr;
    }
    if (ids.size() == 1) {
        return GetNode(ids[0]);
    }
    if (SectionInfo.SelectMode == SELECT_MODE_RANDOM) {
        return GetNode(ids[RandomIndex(ids.size())]);
    }
    for (const auto& id : ids) {
        PlotNodePtr node = GetNode(id);
        if (node && node->EventState == eventState) {
            return node;
        }
    }
    return nullptr;
}

PlotNodePtr StorySection::GetNode(const std::string& id) const {
    return _container ? _container->GetPlotNode(id) : nullptr;
}

engine::AudioClipPtr StorySection::GetAudio(const std::string& name) const {
    return _container ? _container->GetAudio(name) : nullptr;
}

void StorySection::SetNode(const PlotNodePtr& node) {
    _currentNode = node;
    if (_callback) {
        _callback->OnNodeUpdated(*this, node);
    }
}

void StorySection::SetNodes(const std::vector<PlotNodePtr>& nodes) {
    if (_callback) {
        _callback->OnNodeUpdated(*this, nodes);
    }
}

void StorySection::SetEnd() {
    // Reset first: the callback may start this very section again, which
    // needs its root unmarked, and a reset after it would wipe the new walk.
    Reset();
    if (_callback) {
        _callback->OnStorySectionEnd(*this);
    }
}

void StorySection::Reset() {
    for (const auto& id : SectionInfo.RootNodeIds) {
        if (PlotNodePtr root = GetNode(id)) {
            root->Reset();
        }
    }
    _currentNode = nullptr;
}

std::string StoryStringUtils::Replace(const std::string& s) {
    if (s.empty() || s.find("${") == std::string::npos) {
        return s;
    }
    std::string result = s;
    if (IsContainPlaceHolder(USER_NAME, s)) {
        ReplaceAll(result, std::string("${") + USER_NAME + "}", PrefsUtils::GetUserName());
        return result;
    }
    if (IsContainPlaceHolder(TOGETHER_DAYS, s)) {
        ReplaceAll(result, std::string("${") + TOGETHER_DAYS + "}", std::to_string(GetMeetDays()));
    }
    return result;
}

bool StoryStringUtils::IsContainPlaceHolder(const std::string& placeHolder, const std::string& s) {
    return !placeHolder.empty() && !s.empty() &&
           s.find("${" + placeHolder + "}") != std::string::npos;
}

bool StoryStringUtils::IsContainPlaceHolder(const std::string& s) {
    return IsContainPlaceHolder(USER_NAME, s) || IsContainPlaceHolder(TOGETHER_DAYS, s);
}

void StoryStringUtils::SetMeetDaysSource(std::function<int()> source) {
    MeetDaysSource() = std::move(source);
}

int StoryStringUtils::GetMeetDays() {
    if (MeetDaysSource()) {
        return MeetDaysSource()();
    }
    return MeetDaysUtils::GetMeetDays();
}

}  // namespace oru
