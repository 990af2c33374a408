/*
 * Decides which section of a story is played or offered and which node opens it. The hour is first
 * folded into one of four time sections, and those map to the categories that the main and trigger
 * draws ask for. Nothing is remembered between calls except the state of the caller's generator,
 * which each draw advances, so adding, dropping or reordering draws changes later results for the
 * same seed. A null or empty answer means that nothing fitted, and callers must be ready for it.
 */
#include "story/story_selection.h"

#include <algorithm>
#include <set>
#include <string>

#include "engine/wall_clock.h"
#include "platform/klog.h"

namespace oru {

namespace {

constexpr KLog::Tag kTag{"StorySelection"};

// `size` must be at least 1: with 0, `size - 1` wraps to the largest size_t and the index would
// point far outside the list. Every caller rules out the empty list first.
size_t RandomIndex(size_t size, StorySelection::Generator& random) {
    return std::uniform_int_distribution<size_t>(0, size - 1)(random);
}

}  // namespace

int StorySelection::TimeSectionOfHour(int hour) {
    if (hour >= 6 && hour <= 10) {
        return 0;
    }
    if (hour >= 11 && hour <= 15) {
        return 1;
    }
    if (hour >= 19 && hour <= 23) {
        return 3;
    }
    // Two separate spans end up here, 0-5 and 16-18, so 3 and 17 both give 2.
    return 2;
}

int StorySelection::MainCategoryOfHour(int hour) {
    // Indexed by time section, so the order must follow the numbers of TimeSectionOfHour: hour 12
    // gives 1 and thus CATEGORY_NOON.
    static constexpr int kCategories[] = {
        StorySection::CATEGORY_MORNING, StorySection::CATEGORY_NOON, StorySection::CATEGORY_NORMAL,
        StorySection::CATEGORY_NIGHT};
    return kCategories[TimeSectionOfHour(hour)];
}

int StorySelection::TriggerCategoryOfHour(int hour) {
    switch (TimeSectionOfHour(hour)) {
        case 0:
            return StorySection::CATEGORY_MORNING;
        case 3:
            return StorySection::CATEGORY_NIGHT;
        // Noon has no trigger category of its own: hour 12 is ordinary here, while
        // MainCategoryOfHour answers CATEGORY_NOON for it.
        default:
            return StorySection::CATEGORY_NORMAL;
    }
}

int StorySelection::CurrentHour() {
    return engine::WallClock::LocalHour();
}

PlotNodePtr StorySelection::GetRootNode(const StorySection& section, int eventState,
                                        Generator& random) {
    const auto& ids = section.SectionInfo.RootNodeIds;
    if (ids.empty()) {
        return nullptr;
    }
    // A single root is taken whatever its event state, and without touching the generator.
    if (ids.size() == 1) {
        return section.GetNode(ids[0]);
    }
    if (section.SectionInfo.SelectMode == SELECT_MODE_RANDOM) {
        return section.GetNode(ids[RandomIndex(ids.size(), random)]);
    }
    for (const auto& id : ids) {
        PlotNodePtr node = section.GetNode(id);
        // An id that yields no node is passed over, so it does not end the search.
        if (node && node->EventState == eventState) {
            return node;
        }
    }
    return nullptr;
}

StorySectionPtr StorySelection::GetSpecialSection(const StoryData* story, int category,
                                                  Generator& random) {
    if (!story) {
        return nullptr;
    }
    std::vector<StorySectionPtr> matching;
    for (auto& section : story->Sections(false)) {
        if (section->SectionInfo.Category == category) {
            matching.push_back(std::move(section));
        }
    }
    if (matching.empty()) {
        return nullptr;
    }
    // The only one is taken without a draw.
    return matching.size() == 1 ? matching[0] : matching[RandomIndex(matching.size(), random)];
}

StorySectionPtr StorySelection::GetMainSection(const StoryData* story, int hour,
                                               Generator& random) {
    if (!story || story->SectionCount(false) == 0) {
        return nullptr;
    }
    std::vector<StorySectionPtr> all = story->Sections(false);
    // A lone section is played at any hour, even when its category belongs to another time of day.
    if (all.size() == 1) {
        return all[0];
    }
    // Drawing until a section fits is the same as drawing among those that
    // fit; doing the latter cannot loop forever on a file without any.
    int wanted = MainCategoryOfHour(hour);
    // Sections of the hour and ordinary ones compete with equal chances: at hour 8, one morning
    // and three ordinary sections give the morning one a chance of 1 in 4.
    std::vector<StorySectionPtr> eligible;
    for (auto& section : all) {
        int category = section->SectionInfo.Category;
        if (category == wanted || category == StorySection::CATEGORY_NORMAL) {
            eligible.push_back(std::move(section));
        }
    }
    if (eligible.empty()) {
        KLog::Error(kTag, "the story has no section for category {0} nor any ordinary one", wanted);
        return nullptr;
    }
    return eligible[RandomIndex(eligible.size(), random)];
}

std::vector<StorySectionPtr> StorySelection::GetTriggerSections(const StoryData* story,
                                                                int category, Generator& random) {
    if (!story) {
        return {};
    }
    size_t normalCount = story->SectionCount(true);
    if (normalCount < 4) {
        std::vector<StorySectionPtr> all = story->Sections(false);
        // The count comes from the ordinary sections but the list holds every category: 3 ordinary
        // among 5 gives the first three of the file. The min keeps resize from growing the list
        // with null pointers.
        all.resize(std::min(normalCount, all.size()));
        return all;
    }
    if (category == StorySection::CATEGORY_NORMAL) {
        return GetRandomSections(story, 2, true, random);
    }
    std::vector<StorySectionPtr> list;
    std::set<std::string> ids;
    // Its id is noted before the walk so that the topic cannot turn up twice. Without a special
    // section, all three places go to ordinary ones.
    if (auto special = GetSpecialSection(story, category, random)) {
        ids.insert(special->SectionInfo.Id);
        list.push_back(std::move(special));
    }
    // A shuffled walk draws like repeated draws that skip known ids, and ends
    // even when the normal sections share fewer than three ids.
    std::vector<StorySectionPtr> shuffled = story->Sections(true);
    std::shuffle(shuffled.begin(), shuffled.end(), random);
    for (auto& section : shuffled) {
        if (list.size() >= 3) {
            break;
        }
        // insert reports false for an id already seen: with special "12" and a shuffle of 5, 12,
        // 5, 9 the list becomes 12, 5, 9.
        if (ids.insert(section->SectionInfo.Id).second) {
            list.push_back(std::move(section));
        }
    }
    if (list.size() < 3) {
        KLog::Warning(kTag, "the story offers only {0} distinct topics", list.size());
    }
    return list;
}

std::vector<StorySectionPtr> StorySelection::GetRandomSections(const StoryData* story, int count,
                                                               bool isNormal, Generator& random) {
    if (!story || count <= 0) {
        return {};
    }
    std::vector<StorySectionPtr> shuffled = story->Sections(isNormal);
    if (shuffled.size() < static_cast<size_t>(count)) {
        return {};
    }
    std::shuffle(shuffled.begin(), shuffled.end(), random);
    std::vector<StorySectionPtr> accepted;
    std::set<std::string> words;
    for (auto& section : shuffled) {
        if (accepted.size() >= static_cast<size_t>(count)) {
            break;
        }
        // This may draw as well, when the section has several roots and selects at random.
        PlotNodePtr root = GetRootNode(*section, 0, random);
        if (!root) {
            continue;  // a topic that cannot start is no topic
        }
        // Topics count as equal when their opening words match, even under different ids: for a
        // count of 2, openings "Hi", "Hi", "Bye" accept the first and third.
        if (words.insert(root->Word).second) {
            accepted.push_back(std::move(section));
        }
    }
    if (accepted.size() < static_cast<size_t>(count)) {
        KLog::Warning(kTag, "the story has only {0} sections with distinct opening words",
                      accepted.size());
    }
    // May hold fewer than `count` sections, or none, when openings repeat or are missing, so
    // callers must go by its size.
    return accepted;
}

}  // namespace oru
