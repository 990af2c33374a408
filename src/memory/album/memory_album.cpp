#include "memory/album/memory_album.h"

namespace oru {

void RegisterMemoryComponents() {}

}  // namespace oru
