#pragma once

#include <string>

#include "models/model_touch.h"

namespace oru {

// Pim's controller: a tap reports the click and opens the toolbox behind a
// transition (not while the upgrade dialog is pending), and every rise of
// Pim's level plays its level-up look for that level.
class RobotController : public Base2DModelController {
  public:
    static constexpr const char* ClickSound = "Audio/SoundEffect/pim_click";
    static constexpr float ClickVolume = 0.2f;

    std::string_view Kind() const override { return "RobotController"; }
    void Configure(const nlohmann::json& properties) override;
    void Start() override;
    void OnDestroy() override;
    bool IsConsumeTouchEvent(engine::Vec2 position) const override;

    void OnClick(const std::vector<engine::PhysicsHit>& hits);
    void OnLevelUpdate(int level);
    void OnExpChanged(int diffExp);

    // The name or path of the canvas whose interface lies in front of Pim.
    std::string foregroundCanvas = "MainForegroundCanvas";

  private:
    bool _subscribed = false;
};

}  // namespace oru
