#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/audio.h"
#include "engine/coroutine.h"
#include "engine/error.h"
#include "story/format/story_data.h"
#include "story/format/story_document.h"

namespace oru {

class StoryPackage;

// ReadStoryDocument for the player: a refused text is logged as an error
// naming "story.json" and gives nullopt.
std::optional<StoryDocument> ParseStoryDocument(const std::string& text);

// The story of one story package (a zip archive holding "story.json" and
// the voice clips by name). It loads in frame steps after construction and
// stays empty until the load ends; the finished callback tells when it did,
// and whether it loaded or failed.
class StoryContainer {
  public:
    static constexpr const char* JSON_FILE = "story.json";
    // Told once the load has ended: ok with the story in place, or the
    // reason the container stays empty.
    using LoadFinished = std::function<void(const engine::ErrorOr<void>& result)>;

    // Starts loading `path` on CoroutineUtils; an empty path loads nothing.
    explicit StoryContainer(std::string path);
    ~StoryContainer();
    StoryContainer(const StoryContainer&) = delete;
    StoryContainer& operator=(const StoryContainer&) = delete;

    void SetJsonParseFinished(LoadFinished callback) { _JsonParseFinished = std::move(callback); }
    bool IsLoaded() const { return _loaded; }
    // Before the load has ended: an error saying so.
    const engine::ErrorOr<void>& LoadResult() const { return _loadResult; }
    const std::string& Path() const { return _path; }

    // The story read from the package; empty until it has loaded, and for
    // good when it failed.
    const std::shared_ptr<const StoryData>& Data() const { return _data; }
    StorySectionPtr GetSection(const std::string& id) const { return _data->GetSection(id); }
    PlotNodePtr GetPlotNode(const std::string& id) const { return _data->GetPlotNode(id); }
    StorySectionPtr GetSection(int index, bool isNormal) const;
    int GetSectionCount(bool isNormal) const {
        return static_cast<int>(_data->SectionCount(isNormal));
    }
    std::vector<StorySectionPtr> Sections(bool isNormal) const { return _data->Sections(isNormal); }
    engine::AudioClipPtr GetAudio(const std::string& name) const;
    // The raw bytes of a file in the package; nullopt when absent.
    std::optional<std::string> ReadPackageFile(const std::string& name) const;

  private:
    static engine::Task Load(StoryContainer* self, std::weak_ptr<const int> alive);
    void Finish(engine::ErrorOr<void> result);

    std::string _path;
    std::shared_ptr<const StoryData> _data = StoryData::Empty();
    std::unique_ptr<StoryPackage> _assetBundle;
    LoadFinished _JsonParseFinished;
    bool _loaded = false;
    engine::ErrorOr<void> _loadResult = engine::Error{"not loaded yet"};
    // Lets the load step notice that the container is gone.
    std::shared_ptr<const int> _alive = std::make_shared<const int>(0);
};

}  // namespace oru
