#include "memory/album/memory_album.h"

#include "memory/album/memory_detail.h"

namespace oru {

void RegisterMemoryComponents() {
    RegisterMemoryDetailComponents();
}

}  // namespace oru
