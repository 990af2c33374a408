#pragma once

#include "app/core/page.h"
#include "engine/object.h"

namespace oru {

// What is left of an older recharge scene, kept for the scene files that
// still name it: a label with the user's diamonds and a back button that
// does nothing but log.
//
// Children: "CountText" (a text the component fills), "BackButton".
class RechargeManage : public engine::Component {
  public:
    std::string_view Kind() const override { return "RechargeManage"; }
    void Start() override;
};

// The loading page of that scene: it has no behaviour of its own.
class BuyLoadingDialog : public BasePageScript {
  public:
    std::string_view Kind() const override { return "BuyLoadingDialog"; }
    void OnCreate() override {}
};

void RegisterRechargeLeftoverComponents();

}  // namespace oru
