/*
 * Fills the diamond label and wires the back button when the component starts, and registers both
 * component types by name with the factory.
 */
#include "wardrobe/recharge_leftovers.h"

#include <string>

#include "business/login/login_manager.h"
#include "engine/templates.h"
#include "engine/ui.h"
#include "platform/klog.h"

namespace oru {

namespace {
constexpr KLog::Tag kTag{"RechargeManage"};
}

void RechargeManage::Start() {
    if (auto* label = gameObject().Find("CountText")) {
        if (auto* text = label->GetComponent<engine::Text>()) {
            // Read once at start; nothing here updates the label when the count changes later.
            text->text = std::to_string(UserInfoManager::GetUserDimondsCount());
        }
    }
    engine::OnTap(gameObject().Find("BackButton"), [] { KLog::Debug(kTag, "back"); });
}

void RegisterRechargeLeftoverComponents() {
    engine::ComponentFactory::Register<RechargeManage>("RechargeManage");
    engine::ComponentFactory::Register<BuyLoadingDialog>("BuyLoadingDialog");
}

}  // namespace oru
