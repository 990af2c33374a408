/*
 * Registers the component kinds of the album's list and then of its detail page through a single
 * call.
 */
#include "memory/album/memory_album.h"

#include "memory/album/memory_detail.h"
#include "memory/album/memory_scene.h"

namespace oru {

void RegisterMemoryComponents() {
    RegisterMemoryListComponents();
    RegisterMemoryDetailComponents();
}

}  // namespace oru
