#pragma once

#include <string>

#include "engine/error.h"

namespace engine {

// Copied text. With a window open it goes to the system's clipboard (SDL's,
// which other programs paste from); without one (headless runs, the
// terminal, tests) it stays in this process, where the same calls read it
// back. The last text copied is kept either way.
class Clipboard {
  public:
    static ErrorOr<void> SetText(const std::string& text);
    // The system's clipboard with a window open, else the last text copied
    // here.
    static std::string GetText();
    // Whether the text goes to the system (a window is open).
    static bool IsSystem();
    static void ResetForTests();
};

}  // namespace engine
