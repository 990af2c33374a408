#pragma once

#include "engine/animator.h"
#include "engine/object.h"

namespace oru {

// The chat button's looks: turned while its option list is up ("isSelected"
// on the heart's animator) and pulsing while the tour points at it
// ("isGuide").
class ChatButtonController : public engine::Component {
  public:
    static constexpr const char* HeartButtonName = "HeartButton";

    std::string_view Kind() const override { return "ChatButtonController"; }
    void Start() override;

    void Rotate();
    void RotateOrRollBack();
    void SetGuideState(bool isGuide);

    bool IsRotated() const { return _isRotated; }
    bool IsGuide() const { return _isGuide; }

  private:
    engine::Animator* HeartAnimator() const;

    bool _isRotated = false;
    bool _isGuide = false;
};

}  // namespace oru
