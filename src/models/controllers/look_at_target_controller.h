#pragma once

#include <string>

#include "engine/object.h"
#include "engine/rig.h"

namespace oru {

// Marks an interface element that a finger held on still counts as empty
// space for Oru's gaze: the full-screen areas that take taps beside a chat
// bubble or an answer list.
class GazeTransparentArea : public engine::Component {
  public:
    std::string_view Kind() const override { return "GazeTransparentArea"; }
};

// Oru's gaze target: while a finger rests on empty screen (not on her, on
// Pim, or on the interface of the main or the foreground canvas) she turns
// her eyes and head towards it. The rig's gaze on the same object asks it
// every frame.
class LookAtTargetController : public engine::Component, public engine::GazeTarget {
  public:
    std::string_view Kind() const override { return "LookAtTargetController"; }
    void Configure(const nlohmann::json& properties) override;
    void Update() override;

    // (0, 0) without a finger down; otherwise the pointer across the screen,
    // -1..1 each way (y up). A press in this frame is reported as a click
    // outside the characters.
    engine::Vec2 GetPosition() override;
    bool IsActive() override;

    std::string mainCanvas = "MainCanvas";
    std::string foregroundCanvas = "MainForegroundCanvas";

  private:
    void TrackPress();
    engine::RigModel* Model() const;

    engine::Vec2 _downPosition;
    uint64_t _reportedFrame = 0;
};

}  // namespace oru
