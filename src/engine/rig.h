#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/animator.h"
#include "engine/component_kinds.h"
#include "engine/graphics.h"
#include "engine/ui.h"

namespace engine {

// A rigged 2D character: a model object with a RigModel, and below it the
// child objects "Parameters" (one RigParameter each), "Parts" (one RigPart
// each) and "Drawables" (one RigDrawable each, drawn in child order, back
// to front). Drawables are layered pictures placed on the model's canvas;
// parameters move, turn and show or hide them; parts fade groups of them.

class RigParameter : public Component {
  public:
    std::string_view Kind() const override { return "RigParameter"; }
    void Configure(const nlohmann::json& properties) override;
    void Set(float v);
    float value = 0;
    float minimum = -30;
    float maximum = 30;
    float defaultValue = 0;
};

class RigPart : public Component {
  public:
    std::string_view Kind() const override { return "RigPart"; }
    void Configure(const nlohmann::json& properties) override;
    float opacity = 1;
};

// How a parameter acts on a drawable, per unit of the parameter's value.
struct RigBinding {
    enum class Effect { Move, Rotate, Show };
    std::string parameter;
    Effect effect = Effect::Move;
    Vec2 move{};        // canvas pixels per unit
    float degrees = 0;  // clockwise per unit, about the drawable's pivot
    float showMin = 0;  // shown while the value lies in [showMin, showMax]
    float showMax = 0;
};

class RigDrawable : public Component {
  public:
    std::string_view Kind() const override { return "RigDrawable"; }
    void Configure(const nlohmann::json& properties) override;

    std::string picture;    // resource path
    ScreenRect canvasRect;  // on the model canvas, pixels, top-left origin
    Vec2 pivot{};           // canvas pixels; the centre of the rect when unset
    bool hasPivot = false;
    std::string part;  // name of the RigPart that fades it
    float opacity = 1;
    bool hittable = true;
    std::vector<RigBinding> bindings;
};

struct RigHit {
    RigDrawable* drawable = nullptr;
    std::string name;    // the drawable's object name
    Vec2 local;          // canvas pixels
    Vec2 screen;         // screen pixels
    float distance = 0;  // drawing depth: 0 for the front-most drawable
};

class RigModel : public Graphic, public AnimatedProperties {
  public:
    std::string_view Kind() const override { return "RigModel"; }
    void Configure(const nlohmann::json& properties) override;
    void Draw(RenderContext& context, const ScreenRect& rect, float alpha) override;
    // Hits come from the drawables' pictures, not the whole rectangle.
    bool IsRaycastTarget() const override { return false; }

    RigParameter* Parameter(std::string_view name) const;
    RigPart* Part(std::string_view name) const;
    std::vector<RigDrawable*> Drawables() const;
    bool SetParameter(std::string_view name, float value);
    float GetParameter(std::string_view name, float fallback = 0) const;
    // Sets the opacity of every part.
    void SetAllPartsOpacity(float opacity);

    // The drawables under a screen point, front first; a transparent pixel
    // of a picture is not a hit.
    std::vector<RigHit> Raycast(float screenX, float screenY) const;

    // "param:NAME" sets a parameter, "part:NAME.opacity" (or "part:NAME") a part.
    bool SetAnimatedFloat(std::string_view property, float value) override;
    std::optional<float> GetAnimatedFloat(std::string_view property) const override;

    Vec2 canvasSize{720, 1280};

  private:
    struct Placement {
        ScreenRect rect;  // screen pixels, before rotation
        float rotation;   // degrees, clockwise
        float alpha;
    };
    // `turn`: the model's own turn on screen (degrees, clockwise).
    std::optional<Placement> Place(const RigDrawable& d, const ScreenRect& modelRect,
                                   float turn) const;
};

// What a gaze looks at, asked every frame by the gaze on the same object:
// whether to look at all and, if so, where, as x and y in -1..1 across the
// screen (left and bottom -1, right and top +1).
class GazeTarget {
  public:
    virtual ~GazeTarget() = default;
    virtual bool IsActive() = 0;
    virtual Vec2 GetPosition() = 0;
};

// Turns the head and the eyes of a rig towards a target point: one set by
// code, or else what a GazeTarget component on its object answers.
class RigGaze : public Component {
  public:
    std::string_view Kind() const override { return "RigGaze"; }
    // Where the gaze is turned, -1..1 each way.
    std::optional<nlohmann::json> DumpState() const override;
    void Configure(const nlohmann::json& properties) override;
    // Follows the target; the parameters are turned after the frame's
    // animations, on top of what they set.
    void Update() override;
    void LateUpdate() override;

    void SetTarget(Vec2 screenPoint) { _target = screenPoint; }
    void ClearTarget() { _target.reset(); }
    bool HasTarget() const { return _target.has_value(); }
    // Where the gaze is turned now, -1..1 each way (up positive).
    Vec2 Current() const { return _current; }

    std::string angleX = "ParamAngleX";
    std::string angleY = "ParamAngleY";
    std::string eyeX = "ParamEyeBallX";
    std::string eyeY = "ParamEyeBallY";
    float maxAngle = 30;       // head parameters at full turn
    float maxEye = 1;          // eye parameters at full turn
    float headHeight = 0.25f;  // where the head is, as a fraction of the model from the top
    float damping = 6;         // how fast the gaze follows, per second

  private:
    struct Applied {
        bool valid = false;
        float base = 0;     // the value before our turn was added
        float written = 0;  // the value we left
    };
    std::optional<Vec2> _target;
    Vec2 _current{};
    Applied _applied[4];
};

void RegisterRigComponents(const KindAdder& add);

}  // namespace engine
