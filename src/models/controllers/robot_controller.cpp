/*
 * Turns a tap on Pim into a reported click, a sound and a scene change, and passes new levels on
 * to the animation. Start installs the tap action and both number subscriptions, and OnDestroy
 * takes the subscriptions back. The _subscribed flag links the two, so an object destroyed before
 * its Start unregisters nothing.
 */
#include "models/controllers/robot_controller.h"

#include "app/core/main_page_report.h"
#include "app/core/scene_router.h"
#include "engine/scene.h"
#include "models/audio_manager.h"
#include "models/model_animation.h"
#include "models/raycast_check_utils.h"
#include "numerical/numerical_manager.h"
#include "platform/klog.h"
#include "storage/prefs.h"

namespace oru {

namespace {
constexpr KLog::Tag kTag{"RobotController"};
}  // namespace

void RobotController::Configure(const nlohmann::json& properties) {
    foregroundCanvas = properties.value("foregroundCanvas", foregroundCanvas);
}

void RobotController::Start() {
    SetClickAction([this](const std::vector<engine::PhysicsHit>& hits) { OnClick(hits); });
    auto& numerical = NumericalManager::GetInstance();
    numerical.RegisterLevelSubscriber(OnLevelChanged(this, &RobotController::OnLevelUpdate));
    numerical.RegisterExpSubscriber(oru::OnExpChanged(this, &RobotController::OnExpChanged));
    _subscribed = true;
}

void RobotController::OnDestroy() {
    Base2DModelController::OnDestroy();
    if (_subscribed) {
        auto& numerical = NumericalManager::GetInstance();
        // These delegates are built anew, so they must name the same object and method as the ones
        // in Start.
        numerical.UnregisterLevelSubscriber(OnLevelChanged(this, &RobotController::OnLevelUpdate));
        numerical.UnregisterExpSubscriber(oru::OnExpChanged(this, &RobotController::OnExpChanged));
        _subscribed = false;
    }
}

bool RobotController::IsConsumeTouchEvent(engine::Vec2 position) const {
    // Just the foreground canvas is asked, so interface on other canvases does not keep a touch
    // from Pim here.
    return !RayCastCheckUtils::IsPositionOnUIComponent(engine::FindObject(foregroundCanvas),
                                                       position);
}

void RobotController::OnClick(const std::vector<engine::PhysicsHit>&) {
    // Reported before the dialog check, so a tap that opens nothing still counts as a click.
    ReportMainPage(MainPageClick::ClickPim);
    if (PrefsUtils::IsShowingUpgradeDialog()) {
        return;
    }
    MAudioManager::GetInstance().PlaySoundEffect(ClickSound, ClickVolume);
    MSceneManager::LoadSceneAsync(SceneName::TOOLBOX_SCENE, std::nullopt, true,
                                  SceneName::TRANSITION_SCENE);
}

void RobotController::OnLevelUpdate(int level) {
    // The change is addressed to the parent of Pim's object, not to the object itself.
    ModelAnimationUtils::ChangePimState(gameObject().Parent(), AnimationIds::Pim::LevelUp, level);
}

void RobotController::OnExpChanged(int diffExp) {
    // Experience is only logged; the visible reaction hangs on the level.
    KLog::Debug(kTag, "--- all exp = {0}, current add = {1}",
                NumericalManager::GetInstance().GetExperience(), diffExp);
}

}  // namespace oru
