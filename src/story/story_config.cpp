/*
 * Hands out story containers from one cache shared by the whole process, and works out where their
 * packages lie. The main story has a single slot, replaced when another level is asked for, while
 * the trigger and extra stories are created on first use and kept until Destroy.
 */
#include "story/story_config.h"

#include <algorithm>
#include <filesystem>

#include "engine/resources.h"
#include "storage/prefs.h"

namespace oru {

namespace {

struct Cache {
    std::shared_ptr<StoryContainer> main;
    // Only compared while main is set; -1 goes with an empty slot.
    int mainLevel = -1;
    std::shared_ptr<StoryContainer> trigger;
    std::shared_ptr<StoryContainer> extra;
    std::function<int()> levelSource;
};

Cache& TheCache() {
    static Cache cache;
    return cache;
}

std::string AssetPath(const char* relative) {
    return engine::Resources::Instance().AssetsDir().string() + relative;
}

}  // namespace

// A level source, once set, wins over the stored level. Only the top is capped: 9 becomes 7.
std::shared_ptr<StoryContainer> StoryConfig::GetStory() {
    Cache& cache = TheCache();
    int level = cache.levelSource ? cache.levelSource() : PrefsUtils::GetLevel();
    return GetStory(std::min(level, MaxLevel));
}

std::shared_ptr<StoryContainer> StoryConfig::GetStory(int level) {
    Cache& cache = TheCache();
    if (cache.main && level == cache.mainLevel) {
        // A later level's story that was not there when it was first asked
        // for (the package was still on its way) is read again once its
        // file is: the next section after that plays it.
        std::error_code ec;
        // LoadResult also holds an error while loading is still under way, so IsLoaded has to be
        // checked with it. With the error code, a failed file check gives false instead of
        // throwing.
        const bool arrived = cache.main->IsLoaded() && !cache.main->LoadResult() &&
                             std::filesystem::is_regular_file(cache.main->Path(), ec);
        if (!arrived) {
            return cache.main;
        }
    }
    // Replacing the slot does not end the old container for callers that still hold it. The new
    // one is returned before it has loaded.
    cache.main = std::make_shared<StoryContainer>(GetStoryPath(level));
    cache.mainLevel = level;
    return cache.main;
}

std::shared_ptr<StoryContainer> StoryConfig::GetTriggerStory() {
    Cache& cache = TheCache();
    if (!cache.trigger) {
        cache.trigger = std::make_shared<StoryContainer>(AssetPath(TRIGGER_STORY_PATH));
    }
    return cache.trigger;
}

std::shared_ptr<StoryContainer> StoryConfig::GetExtraStory() {
    Cache& cache = TheCache();
    if (!cache.extra) {
        cache.extra = std::make_shared<StoryContainer>(AssetPath(EXTRA_STORY_PATH));
    }
    return cache.extra;
}

// Level 1 gives "/story/level_1.st" under the assets, level 2 "/story/level_2.st" under the data
// folder.
std::string StoryConfig::GetStoryPath(int level) {
    std::string relative = STORY_PATH;
    relative.replace(relative.find("{0}"), 3, std::to_string(level));
    const auto& resources = engine::Resources::Instance();
    const auto& base = level < 2 ? resources.AssetsDir() : resources.DataDir();
    return base.string() + relative;
}

// The level source is kept; the next getter call builds a new container.
void StoryConfig::Destroy() {
    Cache& cache = TheCache();
    cache.main.reset();
    cache.mainLevel = -1;
    cache.trigger.reset();
    cache.extra.reset();
}

void StoryConfig::SetLevelSource(std::function<int()> source) {
    TheCache().levelSource = std::move(source);
}

}  // namespace oru
