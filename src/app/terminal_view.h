#pragma once

#include "engine/terminal.h"

namespace oru {

// The app as the terminal shows it: the words on screen (those side by side
// on one line), the memory gauge or the hourglass, Oru's line last, above the
// answers to it; then one action per thing a finger can tap on the screen
// now (found by the pointer's own hit test, so nothing covered by a page or
// hidden is offered), named by its words or by what its picture shows, and
// the taps on Oru and on Pim where they can be touched.
engine::TerminalView DescribeForTerminal();

}  // namespace oru
