/*
 * Holds the fixed lists that ActionFault checks story actions against. The book is built on the
 * first call to App and shared from then on; names are matched exactly, including case, and their
 * order here has no effect because they go into sets.
 */
#include "story/format/story_addresses.h"

namespace oru {

const StoryAddressBook& StoryAddressBook::App() {
    static const StoryAddressBook book{
        "jumpscene",
        "jumppage",
        "com.quill.rezivuz",
        {"Splash", "MainScene", "ToolBoxScene", "MemoryScene", "ClothesScene", "ShopScene",
         "AlarmScene", "RemindScene"},
        {"UiPrefacePlot",
         "UiShieldLayerDialog",
         "MemoryList",
         "MemoryDetail",
         "MemoryFirstTipDialog",
         "UpgradeAdDialog",
         "UiRemindManager",
         "UiRemindDetail",
         "UiDeleteRemindDialog",
         "UiNoRemindDialog",
         "UiSelectBuyDialog",
         "UiCoinNotEnoughDialog",
         "NormalToolbox",
         "GuideToolbox",
         "TBFirstGuide",
         "UiCallShow",
         "Settings",
         "UiAbout",
         "PersonalInfo",
         "UiNormalWebview",
         "UiFullScreenWebview"},
    };
    return book;
}

}  // namespace oru
