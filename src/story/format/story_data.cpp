/*
 * Builds a story from the parsed section and node records and answers lookups in it by id. The
 * builder takes all sections first, since each node is tied to its section as it is added, and
 * then hands the story over as const. The story owns its sections and nodes, which point back with
 * raw pointers. Lookups therefore return handles that keep the whole story alive.
 */
#include "story/format/story_data.h"

#include "story/format/story_document.h"

namespace oru {

std::vector<std::string> SplitIds(const std::string& text) {
    std::vector<std::string> parts;
    if (text.empty()) {
        return parts;
    }
    size_t start = 0;
    while (true) {
        const size_t at = text.find(SEPARATOR, start);
        // "a,,b," gives "a", "", "b" and "". For the last piece `at` is npos, and substr cuts the
        // oversized length at the end of the text.
        parts.push_back(text.substr(start, at - start));
        if (at == std::string::npos) {
            break;
        }
        start = at + 1;
    }
    return parts;
}

std::vector<PlotNodePtr> PlotNode::Children() const {
    std::vector<PlotNodePtr> children;
    children.reserve(ChildrenIds.size());
    for (const auto& id : ChildrenIds) {
        // The section is the node's only way to the story, so a node without one gets null for
        // every child. The lookup spans the whole story: a child may sit in another section.
        children.push_back(_section ? _section->GetNode(id) : nullptr);
    }
    return children;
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

PlotNodePtr StorySection::GetNode(const std::string& id) const {
    return _story->GetPlotNode(id);
}

std::shared_ptr<const StoryData> StoryData::Empty() {
    static const std::shared_ptr<const StoryData> empty = StoryDataBuilder().Finish();
    return empty;
}

StorySectionPtr StoryData::GetSection(const std::string& id) const {
    auto it = _sectionsById.find(id);
    // The handle shares the story's reference count but points at the section, so no section has a
    // count of its own.
    return it == _sectionsById.end() ? nullptr : StorySectionPtr(shared_from_this(), it->second);
}

PlotNodePtr StoryData::GetPlotNode(const std::string& id) const {
    auto it = _nodes.find(id);
    return it == _nodes.end() ? nullptr : PlotNodePtr(shared_from_this(), it->second.get());
}

std::vector<StorySectionPtr> StoryData::Sections(bool isNormal) const {
    std::vector<StorySectionPtr> list;
    auto self = shared_from_this();
    if (isNormal) {
        list.reserve(_normalSections.size());
        for (const StorySection* section : _normalSections) {
            list.emplace_back(self, section);
        }
    } else {
        list.reserve(_sections.size());
        for (const auto& section : _sections) {
            list.emplace_back(self, section.get());
        }
    }
    return list;
}

StoryDataBuilder::StoryDataBuilder() : StoryDataBuilder(std::vector<StorySectionInfo>{}) {}

StoryDataBuilder::StoryDataBuilder(std::vector<StorySectionInfo> sections)
    : _data(std::shared_ptr<StoryData>(new StoryData())) {
    _data->_sections.reserve(sections.size());
    for (auto& info : sections) {
        auto section = std::make_unique<StorySection>(std::move(info), _data.get());
        // With a repeated id the later section wins lookups and gets the nodes, while both stay in
        // the lists.
        _data->_sectionsById[section->SectionInfo.Id] = section.get();
        if (section->SectionInfo.Category == StorySection::CATEGORY_NORMAL) {
            _data->_normalSections.push_back(section.get());
        }
        _data->_sections.push_back(std::move(section));
    }
}

void StoryDataBuilder::AddNode(StoryNodeRecord record) {
    if (record.type < PlotNode::TYPE_PASSIVE_RESPONSE ||
        record.type > PlotNode::TYPE_AUTOMATIC_TRIGGER) {
        return;
    }
    auto found = _data->_sectionsById.find(record.sectionId);
    const StorySection* section = found == _data->_sectionsById.end() ? nullptr : found->second;
    auto node = std::make_unique<PlotNode>(record.type, section);
    // Copied, not moved, because the id is still needed as the map key below.
    node->Id = record.id;
    node->Word = std::move(record.word);
    node->ChildrenIds = std::move(record.children);
    node->SelectMode = record.selectMode;
    node->EventState = record.eventState;
    node->Action = std::move(record.action);
    node->Motion = record.motion;
    node->BotMotion = record.botMotion;
    if (record.type == PlotNode::TYPE_PASSIVE_RESPONSE) {
        node->Score = record.score;
        node->SoundName = std::move(record.sound);
    }
    _data->_nodes[std::move(record.id)] = std::move(node);
}

std::shared_ptr<const StoryData> StoryDataBuilder::Finish() {
    std::shared_ptr<const StoryData> done = std::move(_data);
    // A fresh story keeps the builder usable, but it has no sections, so nodes added from here on
    // belong to none.
    _data = std::shared_ptr<StoryData>(new StoryData());
    return done;
}

std::shared_ptr<const StoryData> StoryDataBuilder::Build(StoryDocument document) {
    StoryDataBuilder builder(std::move(document.sections));
    for (auto& node : document.nodes) {
        builder.AddNode(std::move(node));
    }
    return builder.Finish();
}

}  // namespace oru
