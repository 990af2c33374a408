#pragma once

#include <functional>
#include <string>
#include <vector>

#include "story/format/story_data.h"

namespace oru {

// Told about the progress of a section by the run that walks it; the story
// master implements it.
class HandleNodeCallback {
  public:
    virtual ~HandleNodeCallback() = default;
    virtual void OnStorySectionStart(const StorySection& section) = 0;
    virtual void OnNodeUpdated(const StorySection& section, const PlotNodePtr& node) = 0;
    // Several nodes at once: the answers the user chooses from.
    virtual void OnNodeUpdated(const StorySection& section,
                               const std::vector<PlotNodePtr>& nodes) = 0;
    virtual void OnStorySectionEnd(const StorySection& section) = 0;
};

// Fills the placeholders authors put in the words of nodes.
class StoryStringUtils {
  public:
    static constexpr const char* USER_NAME = kUserNamePlaceholder;
    static constexpr const char* TOGETHER_DAYS = kTogetherDaysPlaceholder;

    // What Oru calls a user who never told her their name.
    static constexpr const char* UNNAMED_USER = "朋友";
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
