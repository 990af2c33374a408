#pragma once

#include <string>
#include <vector>

#include "engine/error.h"

namespace oru {

// Makes the app's component kinds known to view templates.
void RegisterAppComponents();
// Registers the app's scenes and the desktop stand-ins of the phone shell,
// then loads the first scene.
engine::ErrorOr<void> StartApp();
// UI names of the open pages, bottom first (for automation dumps).
std::vector<std::string> OpenPages();

}  // namespace oru
