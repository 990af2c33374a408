#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/audio.h"
#include "engine/coroutine.h"
#include "story/story_model.h"

namespace oru {

// The records of one story document, before they become a model.
struct StoryDocument {
    struct Node {
        int type = 0;
        std::string sectionId;
        std::string id;
        std::string word;
        std::vector<std::string> children;
        int selectMode = 0;
        int eventState = 0;
        std::string action;
        int motion = 0;
        int botMotion = 0;
        int score = 0;
        std::string sound;
    };
    std::vector<StorySection::Info> sections;
    std::vector<Node> nodes;
};

// Reads "story.json". Nullopt (logged) when the text is not a story
// document: not JSON, a member of the wrong type, a number outside its
// field, or a section without "rootNodes".
std::optional<StoryDocument> ParseStoryDocument(const std::string& text);

// The sections and nodes of one story package (a zip archive holding
// "story.json" and the voice clips by name). It loads in frame steps after
// construction and stays empty until the load ends; the finished callback
// tells when it did, successfully or not.
class StoryContainer {
  public:
    static constexpr const char* JSON_FILE = "story.json";

    // Starts loading `path` on CoroutineUtils; an empty path loads nothing.
    explicit StoryContainer(std::string path);
    ~StoryContainer();
    StoryContainer(const StoryContainer&) = delete;
    StoryContainer& operator=(const StoryContainer&) = delete;

    void SetJsonParseFinished(std::function<void()> callback) {
        _JsonParseFinished = std::move(callback);
    }
    bool IsLoaded() const { return _loaded; }
    const std::string& Path() const { return _path; }

    StorySectionPtr GetSection(const std::string& id) const;
    PlotNodePtr GetPlotNode(const std::string& id) const;
    StorySectionPtr GetSection(int index, bool isNormal) const;
    int GetSectionCount(bool isNormal) const;
    const std::vector<StorySectionPtr>& Sections(bool isNormal) const {
        return isNormal ? _NormalSectionList : _sectionList;
    }
    engine::AudioClipPtr GetAudio(const std::string& name) const;
    // The raw bytes of a file in the package; nullopt when absent.
    std::optional<std::string> ReadPackageFile(const std::string& name) const;
    StorySectionPtr GetSpecialSection(int category) const;

    // 0 for hours 6-10, 1 for 11-15, 3 for 19-23, 2 otherwise.
    static int TimeSectionOfHour(int hour);
    static int MainCategoryOfHour(int hour);
    static int TriggerCategoryOfHour(int hour);
    static int CurrentHour();

    static StorySectionPtr GetMainSection(const StoryContainer* container);
    static StorySectionPtr GetMainSection(const StoryContainer* container, int hour);
    static std::vector<StorySectionPtr> GetTriggerSections(const StoryContainer* container,
                                                           int category);
    static std::vector<StorySectionPtr> GetRandomSections(const StoryContainer* container,
                                                          int count, bool isNormal);

  private:
    struct Package;
    static engine::Task Load(StoryContainer* self, std::weak_ptr<const int> alive);
    bool Build(const StoryDocument& document);
    void Finish();

    std::string _path;
    std::unordered_map<std::string, PlotNodePtr> _plotNodes;
    std::unordered_map<std::string, StorySectionPtr> _sections;
    std::vector<StorySectionPtr> _sectionList;
    std::vector<StorySectionPtr> _NormalSectionList;
    std::unique_ptr<Package> _assetBundle;
    std::function<void()> _JsonParseFinished;
    bool _loaded = false;
    // Lets the load step notice that the container is gone.
    std::shared_ptr<const int> _alive = std::make_shared<const int>(0);
};

}  // namespace oru
