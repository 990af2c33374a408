#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace oru {

class StoryData;
class StorySection;
class PlotNode;

// Nodes and sections are handed out const: a story never changes once
// read, and everything a walk changes lives in a run of its own. A handle
// shares ownership of the whole story, so a line kept on screen stays valid
// after its story is replaced.
using PlotNodePtr = std::shared_ptr<const PlotNode>;
using StorySectionPtr = std::shared_ptr<const StorySection>;

inline constexpr int SELECT_MODE_NORMAL = 0;
inline constexpr int SELECT_MODE_RANDOM = 1;
inline constexpr const char* SEPARATOR = ",";

// The names inside "${...}" that the player fills in.
inline constexpr const char* kUserNamePlaceholder = "user_name";
inline constexpr const char* kTogetherDaysPlaceholder = "together_days";

// The ids of a "rootNodes" or "children" member: pieces between separators,
// empty pieces kept; the empty text has none.
std::vector<std::string> SplitIds(const std::string& text);

// What a section object of the document says.
struct StorySectionInfo {
    std::string Id;
    int SceneType = 0;
    int Category = 0;
    std::vector<std::string> RootNodeIds;
    int SelectMode = SELECT_MODE_NORMAL;
};

// One step of a section. Children are looked up by id on every access, so a
// node never holds links to other nodes.
class PlotNode {
  public:
    static constexpr int TYPE_PASSIVE_RESPONSE = 1;
    static constexpr int TYPE_INITIATIVE_QUESTION = 2;
    static constexpr int TYPE_AUTOMATIC_TRIGGER = 3;

    PlotNode(int type, const StorySection* section) : _type(type), _section(section) {}
    PlotNode(const PlotNode&) = delete;
    PlotNode& operator=(const PlotNode&) = delete;

    int Type() const { return _type; }

    std::string Id;
    std::string Action;
    int EventState = 0;
    int Motion = 0;
    int BotMotion = 0;
    std::string Word;
    std::vector<std::string> ChildrenIds;
    int SelectMode = SELECT_MODE_NORMAL;
    // Lines of the heroine (type 1) only.
    int Score = 0;
    std::string SoundName;

    // One entry per child id, null where the id is not in the file.
    std::vector<PlotNodePtr> Children() const;

    // Null when no section of the file has the node's "sectionId".
    const StorySection* Section() const { return _section; }
    int GetSceneType() const;
    // Empty when the node belongs to no section.
    std::string GetSectionId() const;
    int GetCategoryType() const;

  private:
    int _type;
    const StorySection* _section;  // owned by the same story
};

class StorySection {
  public:
    static constexpr int CATEGORY_NORMAL = 0;
    static constexpr int CATEGORY_MAIN_UPGRADE = 1;
    static constexpr int CATEGORY_MORNING = 2;
    static constexpr int CATEGORY_NIGHT = 3;
    static constexpr int CATEGORY_NOON = 4;
    static constexpr int CATEGORY_EXTRA_COOLDOWN = 1001;
    static constexpr int CATEGORY_EXTRA_RECALL = 1002;
    static constexpr int CATEGORY_EXTRA_CALLER_SHOW_GUIDE = 1003;
    static constexpr int CATEGORY_EXTRA_TOOLBOX_GUIDE = 1004;
    static constexpr int CATEGORY_EXTRA_REMIND_GUIDE = 1005;

    static constexpr int SCENE_TYPE_GUIDE = 1;
    static constexpr int SCENE_TYPE_MAIN = 2;
    static constexpr int SCENE_TYPE_TRIGGER = 3;
    static constexpr int SCENE_TYPE_EXTRA = 4;

    using Info = StorySectionInfo;

    StorySection(Info info, const StoryData* story) : SectionInfo(std::move(info)), _story(story) {}
    StorySection(const StorySection&) = delete;
    StorySection& operator=(const StorySection&) = delete;

    const Info SectionInfo;

    PlotNodePtr GetNode(const std::string& id) const;
    const StoryData& Story() const { return *_story; }

  private:
    const StoryData* _story;  // owns this section
};

// The sections and nodes of one story document, fixed once built.
class StoryData : public std::enable_shared_from_this<StoryData> {
  public:
    StoryData(const StoryData&) = delete;
    StoryData& operator=(const StoryData&) = delete;

    // A story without sections or nodes.
    static std::shared_ptr<const StoryData> Empty();

    StorySectionPtr GetSection(const std::string& id) const;
    PlotNodePtr GetPlotNode(const std::string& id) const;
    // All sections in file order, or those of category 0.
    std::vector<StorySectionPtr> Sections(bool isNormal) const;
    size_t SectionCount(bool isNormal) const {
        return isNormal ? _normalSections.size() : _sections.size();
    }
    size_t NodeCount() const { return _nodes.size(); }

  private:
    friend class StoryDataBuilder;
    StoryData() = default;

    std::unordered_map<std::string, std::unique_ptr<PlotNode>> _nodes;
    std::unordered_map<std::string, const StorySection*> _sectionsById;
    // Handles are made on each access: kept here, they would own the story
    // that owns them.
    std::vector<std::unique_ptr<StorySection>> _sections;
    std::vector<const StorySection*> _normalSections;
};

struct StoryDocument;
struct StoryNodeRecord;

// Turns the records of a document into a story, a node at a time, so a
// loader can spread a large story over several frames.
class StoryDataBuilder {
  public:
    StoryDataBuilder();
    explicit StoryDataBuilder(std::vector<StorySectionInfo> sections);

    // Nodes of a type other than 1 to 3 are skipped; a later node with the
    // same id replaces the earlier one.
    void AddNode(StoryNodeRecord record);
    std::shared_ptr<const StoryData> Finish();

    static std::shared_ptr<const StoryData> Build(StoryDocument document);

  private:
    std::shared_ptr<StoryData> _data;
};

}  // namespace oru
