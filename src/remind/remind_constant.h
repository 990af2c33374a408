/*
 * Defines the ids, resource paths and display names that reminders are built from, with static
 * lookups from an id to its picture or name. The ids double as positions in the lookup tables, so
 * the numbering has to stay gapless and start at 1.
 */
#pragma once

#include <string>

namespace oru {

// The reminders' tags and repeat types, with their pictures and names.
struct RemindConstant {
    static constexpr const char* SRC_PREFIX = "Drawable/Remind/";

    struct RemindTag {
        // A new tag takes the next number and needs its picture, its name and a row at the same
        // position in the tag table; otherwise the getters return an empty string for it.
        static constexpr int TAG_DEFAULT = 1;
        static constexpr int TAG_DRINK = 2;
        static constexpr int TAG_SPORT = 3;
        static constexpr int TAG_STUDY = 4;
        static constexpr int TAG_DATE = 5;
        static constexpr int TAG_EAT = 6;
    };
    struct TagSrc {
        static constexpr const char* DEFAULT = "Drawable/Remind/default";
        static constexpr const char* DRINK = "Drawable/Remind/drink";
        static constexpr const char* SPORT = "Drawable/Remind/sport";
        static constexpr const char* STUDY = "Drawable/Remind/study";
        static constexpr const char* DATE = "Drawable/Remind/date";
        static constexpr const char* EAT = "Drawable/Remind/eat";
    };
    struct TagName {
        static constexpr const char* DEFAULT = "默认";
        static constexpr const char* DRINK = "喝水";
        static constexpr const char* SPORT = "运动";
        static constexpr const char* STUDY = "学习";
        static constexpr const char* DATE = "约会";
        static constexpr const char* EAT = "吃饭";
    };
    struct RepeatType {
        // These ids select the display name, while the REPEAT_ strings below carry the days
        // themselves.
        static constexpr int NO_REPEAT = 1;
        static constexpr int EVERY_DAY = 2;
        static constexpr int WORK_DAY = 3;
    };
    struct RepeatName {
        static constexpr const char* NO_REPEAT = "仅一次";
        static constexpr const char* EVERY_DAY = "每天";
        static constexpr const char* WORK_DAY = "工作日";
    };
    // The repeat rules the alarm clock reads: week days, 1 = Monday.
    static constexpr const char* REPEAT_EVERY_DAY = "1,2,3,4,5,6,7";
    // Monday to Friday by number alone; public holidays play no part in it.
    static constexpr const char* REPEAT_WORK_DAY = "1,2,3,4,5";

    // Empty for an id outside the tables.
    static std::string GetIconByTag(int tagId);
    static std::string GetNameByTag(int tagId);
    static std::string GetRepeatByType(int typeId);
};

}  // namespace oru
