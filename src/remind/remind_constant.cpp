/*
 * Keeps the pictures and names of tags and repeat types in fixed tables and looks them up by id.
 * Ids count from 1 while the tables count from 0, so each lookup checks the range and then
 * subtracts one.
 */
#include "remind/remind_constant.h"

#include <array>

namespace oru {

namespace {

struct Tag {
    const char* icon;
    const char* name;
};

// Order matters here: an entry's position plus one is its tag id, so DRINK at index 1 answers to
// id 2.
constexpr std::array<Tag, 6> kTags = {{
    {RemindConstant::TagSrc::DEFAULT, RemindConstant::TagName::DEFAULT},
    {RemindConstant::TagSrc::DRINK, RemindConstant::TagName::DRINK},
    {RemindConstant::TagSrc::SPORT, RemindConstant::TagName::SPORT},
    {RemindConstant::TagSrc::STUDY, RemindConstant::TagName::STUDY},
    {RemindConstant::TagSrc::DATE, RemindConstant::TagName::DATE},
    {RemindConstant::TagSrc::EAT, RemindConstant::TagName::EAT},
}};

constexpr std::array<const char*, 3> kRepeatNames = {RemindConstant::RepeatName::NO_REPEAT,
                                                     RemindConstant::RepeatName::EVERY_DAY,
                                                     RemindConstant::RepeatName::WORK_DAY};

// Null for an id outside 1 to 6, which both tag getters turn into an empty string.
const Tag* TagOf(int tagId) {
    if (tagId < 1 || tagId > static_cast<int>(kTags.size())) {
        return nullptr;
    }
    return &kTags[static_cast<size_t>(tagId - 1)];
}

}  // namespace

std::string RemindConstant::GetIconByTag(int tagId) {
    const Tag* tag = TagOf(tagId);
    return tag ? tag->icon : "";
}

std::string RemindConstant::GetNameByTag(int tagId) {
    const Tag* tag = TagOf(tagId);
    return tag ? tag->name : "";
}

std::string RemindConstant::GetRepeatByType(int typeId) {
    if (typeId < 1 || typeId > static_cast<int>(kRepeatNames.size())) {
        return "";
    }
    return kRepeatNames[static_cast<size_t>(typeId - 1)];
}

}  // namespace oru
