/*
 * Fills the user-name and day-count placeholders in the words of nodes. Replace looks for the name
 * first, and for the days when the name is not there, taking the count from GetMeetDays. That asks
 * the source set by a caller, or the stored first start when there is none.
 */
#include "story/story_model.h"

#include "app/main_scene_utils.h"
#include "engine/random_seeds.h"

#include "storage/prefs.h"

namespace oru {

namespace {

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
    // Searching on behind the inserted text keeps a name that itself contains the placeholder from
    // being replaced again without end.
    for (size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

std::function<int()>& MeetDaysSource() {
    static std::function<int()> source;
    return source;
}

}  // namespace

std::string StoryStringUtils::Replace(const std::string& s) {
    if (s.empty() || s.find("${") == std::string::npos) {
        return s;
    }
    std::string result = s;
    if (IsContainPlaceHolder(USER_NAME, s)) {
        // A user who kept the name back still gets a whole line, not one
        // that opens with a bare comma.
        std::string name = PrefsUtils::GetUserName();
        if (name.empty()) {
            name = UNNAMED_USER;
        }
        ReplaceAll(result, std::string("${") + USER_NAME + "}", name);
        return result;
    }
    if (IsContainPlaceHolder(TOGETHER_DAYS, s)) {
        ReplaceAll(result, std::string("${") + TOGETHER_DAYS + "}", std::to_string(GetMeetDays()));
    }
    return result;
}

bool StoryStringUtils::IsContainPlaceHolder(const std::string& placeHolder, const std::string& s) {
    return !placeHolder.empty() && !s.empty() &&
           s.find("${" + placeHolder + "}") != std::string::npos;
}

bool StoryStringUtils::IsContainPlaceHolder(const std::string& s) {
    return IsContainPlaceHolder(USER_NAME, s) || IsContainPlaceHolder(TOGETHER_DAYS, s);
}

void StoryStringUtils::SetMeetDaysSource(std::function<int()> source) {
    MeetDaysSource() = std::move(source);
}

int StoryStringUtils::GetMeetDays() {
    // An empty function counts as no source, so setting one brings back the default.
    if (MeetDaysSource()) {
        return MeetDaysSource()();
    }
    return MeetDaysUtils::GetMeetDays();
}

}  // namespace oru
