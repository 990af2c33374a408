/*
 * Registers two of the model components with the engine's component factory, each under its own
 * class name.
 */
#include "engine/templates.h"
#include "models/model_touch.h"
#include "models/raycast_check_utils.h"

namespace oru {

void RegisterModelComponents() {
    engine::ComponentFactory::Register<HumanController>("HumanController");
    engine::ComponentFactory::Register<CanvasRayCastFilterController>(
        "CanvasRayCastFilterController");
}

}  // namespace oru
