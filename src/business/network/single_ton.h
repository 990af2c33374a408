#pragma once

#include "engine/singleton.h"

namespace oru {

// The business package's process-wide singleton is the engine's.
using engine::SingleTon;

}  // namespace oru
