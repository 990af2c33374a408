#pragma once

namespace oru {

// Makes the characters' component kinds, the controllers among them, known
// to view templates.
void RegisterModelComponents();

}  // namespace oru
