#pragma once

#include <string>

namespace engine {

// The calling thread's stack, one frame a line, innermost first, leaving out
// the first `skip` frames above the caller. Frames show module, symbol (when
// the binary exports it, e.g. linked with -rdynamic) and address; an empty
// string when no trace can be taken.
std::string CaptureStackTrace(int skip = 0);

}  // namespace engine
