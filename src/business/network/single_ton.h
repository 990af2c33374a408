#pragma once

// The business package names the engine's process-wide singleton as its own.
#include "engine/singleton.h"

namespace oru {
using engine::SingleTon;
}  // namespace oru
