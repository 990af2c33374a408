#pragma once

#include <functional>
#include <memory>
#include <string>

#include "story/story_container.h"

namespace oru {

// Where the story packages are and which one is loaded for Pim's level.
class StoryConfig {
  public:
    static constexpr const char* STORY_PATH = "/story/level_{0}.st";
    static constexpr const char* TRIGGER_STORY_PATH = "/story/trigger.st";
    static constexpr const char* EXTRA_STORY_PATH = "/story/extra.st";
    static constexpr int MaxLevel = 7;

    // The main story of min(level, MaxLevel).
    static std::shared_ptr<StoryContainer> GetStory();
    // The cached container when `level` is the cached level, else a new one;
    // also a new one when the cached one failed to load for want of a file
    // that is there now.
    static std::shared_ptr<StoryContainer> GetStory(int level);
    static std::shared_ptr<StoryContainer> GetTriggerStory();
    static std::shared_ptr<StoryContainer> GetExtraStory();
    // Levels below 2 ship in the assets, the others in the data folder.
    static std::string GetStoryPath(int level);
    static void Destroy();

    // Pim's level; by default the stored "level".
    static void SetLevelSource(std::function<int()> source);
};

}  // namespace oru
