#pragma once

namespace oru {

// The component kinds of the memory album ("MemoryScene", its pages and the
// main screen's memory button), for the templates that name them.
void RegisterMemoryComponents();

}  // namespace oru
