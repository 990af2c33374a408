#pragma once

#include "engine/terminal.h"

namespace oru {

// The app as the terminal shows it: the texts on screen (Oru's line as it
// is typed, the dialogs' words), the memory gauge and the hourglass, and one
// numbered action per button that can be tapped, plus a tap on Oru.
engine::TerminalView DescribeForTerminal();

}  // namespace oru
