#pragma once

#include "app/core/page.h"

namespace oru {

// Stands for a page whose screen is not built yet: a dimmed screen with a
// button back.
class PlaceholderPage : public BasePageScript {
  public:
    std::string_view Kind() const override { return "PlaceholderPage"; }
    void OnCreate() override;
    // A page that stands in for one that reports how it ended answers its
    // "on_finish_callback" with 1: nothing was entered, the defaults stay.
    void OnPageDestroy() override;
};

}  // namespace oru
