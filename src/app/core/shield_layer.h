#pragma once

#include "app/core/page.h"

namespace oru {

// A see-through page over the whole screen that swallows every tap until it
// is closed (the main scene holds one while the memory gauge is full). Its
// view does the work: a transparent full-screen hit target.
class ShieldLayer : public BasePageScript {
  public:
    static constexpr const char* UI_NAME = "UiShieldLayerDialog";

    std::string_view Kind() const override { return "ShieldLayer"; }
    void OnCreate() override;
};

}  // namespace oru
