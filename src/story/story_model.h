#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/audio.h"

namespace oru {

class StoryContainer;
class StorySection;
class PlotNode;

using PlotNodePtr = std::shared_ptr<PlotNode>;
using StorySectionPtr = std::shared_ptr<StorySection>;

// Told about the progress of a section; the story master implements it.
class HandleNodeCallback {
  public:
    virtual ~HandleNodeCallback() = default;
    virtual void OnStorySectionStart(StorySection& section) = 0;
    virtual void OnNodeUpdated(StorySection& section, const PlotNodePtr& node) = 0;
    // Several nodes at once: the answers the user chooses from.
    virtual void OnNodeUpdated(StorySection& section, const std::vector<PlotNodePtr>& nodes) = 0;
    virtual void OnStorySectionEnd(StorySection& section) = 0;
};

inline constexpr int SELECT_MODE_NORMAL = 0;
inline constexpr int SELECT_MODE_RANDOM = 1;
inline constexpr const char* SEPARATOR = ",";

// The ids of a "rootNodes" or "children" member: pieces between separators,
// empty pieces kept; the empty text has none.
std::vector<std::string> SplitIds(const std::string& text);

// One step of a section. Children are looked up by id on every access, so a
// node never holds links to other nodes.
class PlotNode {
  public:
    static constexpr int TYPE_PASSIVE_RESPONSE = 1;
    static constexpr int TYPE_INITIATIVE_QUESTION = 2;
    static constexpr int TYPE_AUTOMATIC_TRIGGER = 3;

    explicit PlotNode(StorySection* section) : _section(section) {}
    virtual ~PlotNode() = default;
    PlotNode(const PlotNode&) = delete;
    PlotNode& operator=(const PlotNode&) = delete;

    virtual int Type() const = 0;

    std::string Id;
    std::string Action;
    int EventState = 0;
    int Motion = 0;
    int BotMotion = 0;
    std::string Word;
    bool IsMarked = false;
    std::vector<std::string> ChildrenIds;
    int SelectMode = SELECT_MODE_NORMAL;

    // One entry per child id, null where the id is not in the file.
    std::vector<PlotNodePtr> Children() const;
    // Marks this node and moves its section on; the nodes moved to, or an
    // empty list when the section ended.
    std::vector<PlotNodePtr> Next(int eventState);
    // Clears the marks of this node and everything below it, except in guide
    // sections, whose nodes stay marked for the life of the process.
    void Reset();

    StorySection* Section() const { return _section; }
    int GetSceneType() const;
    // Empty when the node belongs to no section.
    std::string GetSectionId() const;
    int GetCategoryType() const;

  private:
    StorySection* _section;  // not owned; the container owns both
};

class ResponsePlotNode : public PlotNode {
  public:
    using PlotNode::PlotNode;
    int Type() const override { return TYPE_PASSIVE_RESPONSE; }
    int Score = 0;
    std::string SoundName;
    // The voice clip named by SoundName in the section's package; null when
    // there is none.
    engine::AudioClipPtr Sound() const;
};

class QuestionNode : public PlotNode {
  public:
    using PlotNode::PlotNode;
    int Type() const override { return TYPE_INITIATIVE_QUESTION; }
};

class AutoTriggerNode : public PlotNode {
  public:
    using PlotNode::PlotNode;
    int Type() const override { return TYPE_AUTOMATIC_TRIGGER; }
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

    struct Info {
        std::string Id;
        int SceneType = 0;
        int Category = 0;
        std::vector<std::string> RootNodeIds;
        int SelectMode = SELECT_MODE_NORMAL;
    };

    StorySection(Info info, StoryContainer* container)
        : SectionInfo(std::move(info)), _container(container) {}
    StorySection(const StorySection&) = delete;
    StorySection& operator=(const StorySection&) = delete;

    Info SectionInfo;

    // Not owned; the story master outlives the sections it plays.
    void SetCallback(HandleNodeCallback* callback) { _callback = callback; }
    HandleNodeCallback* Callback() const { return _callback; }

    // Starts at the root for `eventState` unless that root is marked.
    void Start(int eventState);
    PlotNodePtr GetRootNode(int eventState) const;
    PlotNodePtr GetNode(const std::string& id) const;
    engine::AudioClipPtr GetAudio(const std::string& name) const;
    void SetNode(const PlotNodePtr& node);
    void SetNodes(const std::vector<PlotNodePtr>& nodes);
    void SetEnd();
    void Reset();

    const PlotNodePtr& CurrentNode() const { return _currentNode; }
    StoryContainer* Container() const { return _container; }

  private:
    StoryContainer* _container;  // not owned: the container owns this section
    PlotNodePtr _currentNode;
    HandleNodeCallback* _callback = nullptr;
};

// Fills the placeholders authors put in the words of nodes.
class StoryStringUtils {
  public:
    static constexpr const char* USER_NAME = "user_name";
    static constexpr const char* TOGETHER_DAYS = "together_days";

    // Only the user name when both placeholders are present.
    static std::string Replace(const std::string& s);
    static bool IsContainPlaceHolder(const std::string& placeHolder, const std::string& s);
    static bool IsContainPlaceHolder(const std::string& s);

    // The count of days since the first start, day 1 being the first; by
    // default read from "first_open_main_scene_time" against the local date.
    static void SetMeetDaysSource(std::function<int()> source);
    static int GetMeetDays();
};

}  // namespace oru
