#pragma once

#include <random>
#include <vector>

#include "story/format/story_data.h"

namespace oru {

// Which section, topic or opening is drawn. Each rule is a function of the
// story, the hour where it matters and the generator it draws from, so the
// same inputs give the same answer.
class StorySelection {
  public:
    using Generator = std::mt19937;

    // 0 for hours 6-10, 1 for 11-15, 3 for 19-23, 2 otherwise.
    static int TimeSectionOfHour(int hour);
    static int MainCategoryOfHour(int hour);
    static int TriggerCategoryOfHour(int hour);
    // The local hour of the wall clock.
    static int CurrentHour();

    // With one root id that node; with select mode 1 a drawn root; else the
    // first root, in "rootNodes" order, of that event state.
    static PlotNodePtr GetRootNode(const StorySection& section, int eventState, Generator& random);
    // The sections of that category: null without any, else one drawn.
    static StorySectionPtr GetSpecialSection(const StoryData* story, int category,
                                             Generator& random);
    // The only section, or one drawn among those of the hour's category and
    // category 0; null when there is none.
    static StorySectionPtr GetMainSection(const StoryData* story, int hour, Generator& random);
    // The chat topics: the first sections of the file while there are fewer
    // than 4 ordinary ones; else two drawn ordinary ones for category 0, or
    // the special one of the category followed by drawn ordinary ones up to 3.
    static std::vector<StorySectionPtr> GetTriggerSections(const StoryData* story, int category,
                                                           Generator& random);
    // `count` drawn sections whose openings (event state 0) differ; empty
    // when the list holds fewer than `count`.
    static std::vector<StorySectionPtr> GetRandomSections(const StoryData* story, int count,
                                                          bool isNormal, Generator& random);
};

}  // namespace oru
