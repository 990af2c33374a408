#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "engine/object.h"
#include "engine/ui.h"

namespace oru {

class FrozenManager;

// The hourglass on the main screen: shown while the chat is frozen, with the
// time left as "mm:ss". A tap opens the cooling-time dialog.
class SandClockController : public engine::Component {
  public:
    static constexpr int SECOND_PER_MINUTE = 60;

    // Opens the cooling-time dialog (from the hourglass) under `parent`,
    // which may be null when the hourglass has no grandparent.
    using OpenDialog = std::function<void(engine::GameObject* parent)>;
    static void SetOpenDialog(OpenDialog open);

    // Minutes and seconds, each of at least two digits: 599 → "09:59",
    // 6000 → "100:00". A negative count shows "00:00".
    static std::string FormatLeftTime(int leftSeconds);

    std::string_view Kind() const override { return "SandClockController"; }

    void Start() override;
    void OnDestroy() override;

    void OnFrozenStart();
    void OnFrozenTimeChanged(int leftTime);
    void OnFrozenFinish();
    void OnClick();

  private:
    engine::Text* TimeText() const;

    engine::Ref<FrozenManager> _manager;
};

}  // namespace oru
