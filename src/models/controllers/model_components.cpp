/*
 * Ties the characters' component classes, from the controllers to the touch particles, to the
 * names under which the component factory makes them.
 */
#include "models/controllers/model_components.h"

#include "engine/templates.h"
#include "models/controllers/look_at_target_controller.h"
#include "models/controllers/robot_controller.h"
#include "models/gravity_controllers.h"
#include "models/model_animation.h"
#include "models/model_skins.h"
#include "models/model_touch.h"
#include "models/model_transform.h"
#include "models/raycast_check_utils.h"
#include "models/touch_particle_controller.h"

namespace oru {

void RegisterModelComponents() {
    using engine::ComponentFactory;
    // Templates refer to the text, not to the class, so a renamed class must keep its string here
    // unless the templates change with it.
    ComponentFactory::Register<HumanController>("HumanController");
    ComponentFactory::Register<RobotController>("RobotController");
    ComponentFactory::Register<CanvasRayCastFilterController>("CanvasRayCastFilterController");
    ComponentFactory::Register<ModelAnimationController>("ModelAnimationController");
    ComponentFactory::Register<ModelSkinController>("ModelSkinController");
    ComponentFactory::Register<ModelAutoScaleController>("ModelAutoScaleController");
    ComponentFactory::Register<HumanGravitySensorController>("HumanGravitySensorController");
    ComponentFactory::Register<RobotGravityController>("RobotGravityController");
    ComponentFactory::Register<LookAtTargetController>("LookAtTargetController");
    // This kind has no behaviour of its own: LookAtTargetController searches for it above an
    // interface hit to decide whether the gaze sees through.
    ComponentFactory::Register<GazeTransparentArea>("GazeTransparentArea");
    ComponentFactory::Register<TouchParticleController>("TouchParticleController");
}

}  // namespace oru
