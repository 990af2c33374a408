/*
 * Hooks a button's click to a handler that records the main scene as the place the charge page was
 * opened from. Start finds the button and adds the listener.
 */
#include "business/logic/jump_recharge.h"

#include "business/logic/business_recharge_helper.h"
#include "engine/engine.h"
#include "engine/templates.h"
#include "platform/klog.h"

namespace oru {

void JumpRecharge::Start() {
    if (!mJumpRechargeBtn) {
        mJumpRechargeBtn = gameObject().GetComponent<engine::Button>();
    }
    if (!mJumpRechargeBtn) {
        KLog::Warning(KLog::Tag{"JumpRecharge"}, "no button to attach to");
        return;
    }
    // The listener holds a Ref instead of a bare `this` and tests it on each click before using
    // the component.
    engine::Ref<JumpRecharge> self = this;
    mJumpRechargeBtn->AddListener([self] {
        if (self) {
            self->jumpRecharge();
        }
    });
}

void JumpRecharge::jumpRecharge() {
    KLog::Debug(KLog::Tag{"JumpRecharge"}, "JumpRecharge LoadSceneAsync Recharge");
    // From another scene the recorded value is left as it was.
    if (engine::Engine::Get().Scenes().ActiveSceneName() == "MainScene") {
        RechargeGlobalData::LoadRechargeFromScene = RechargeGlobalData::SCENE_MAIN;
    }
}

void RegisterJumpRechargeComponent() {
    engine::ComponentFactory::Register<JumpRecharge>("JumpRecharge");
}

}  // namespace oru
