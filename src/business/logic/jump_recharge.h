#pragma once

#include <string_view>

#include "engine/object.h"
#include "engine/ui.h"

namespace oru {

// A button that marks the charge page as opened from the main scene. It
// loads nothing itself.
class JumpRecharge : public engine::Component {
  public:
    std::string_view Kind() const override { return "JumpRecharge"; }
    // Without a button set, the object's own button serves.
    void Start() override;
    void jumpRecharge();

    engine::Ref<engine::Button> mJumpRechargeBtn;
};

void RegisterJumpRechargeComponent();

}  // namespace oru
