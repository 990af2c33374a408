#pragma once

#include <set>
#include <string>

namespace oru {

// The addresses a story's actions may name: the scenes and pages of the app
// and the grammar's scheme and host. The app's router and page table own
// these names; they are repeated here so that the story tool needs nothing
// of the app, and a test keeps the two in step.
struct StoryAddressBook {
    std::string sceneScheme;
    std::string pageScheme;
    std::string host;
    // The transition scene is left out: it only works when the router fills
    // in its target.
    std::set<std::string> scenes;
    std::set<std::string> pages;

    static const StoryAddressBook& App();
};

}  // namespace oru
