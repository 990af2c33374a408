#include "app/core/shield_layer.h"

namespace oru {

void ShieldLayer::OnCreate() {
    // Nothing to set up: the view blocks taps for as long as the page is open.
}

}  // namespace oru
