/*
 * Poses, draws and hit-tests a model made of flat pictures, and turns its head and eyes towards a
 * target. The model's parameters, parts and drawables are components on child objects under
 * "Parameters", "Parts" and "Drawables", looked up by name at each use, so a changed value shows
 * at the next draw. Place turns a drawable's bindings into a screen rectangle, rotation and alpha;
 * Draw and Raycast both go through it, so that taps match what is shown. RigGaze smooths its
 * direction in Update and adds it to the parameters in LateUpdate, after the animations have
 * written them.
 */
#include "engine/rig.h"

#include <cmath>
#include <memory>

#include "engine/engine.h"
#include "engine/log.h"
#include "engine/resources.h"

namespace engine {

namespace {

// Out of 255: a pixel with alpha 25 lets the tap through, one with 26 takes it.
constexpr uint8_t kHitAlpha = 26;  // about 10 %

// The same decoded picture the renderer draws: a tap reads what is shown
// without decoding it again.
SharedPicture HitPicture(const std::string& path) {
    // A picture that can't be loaded gives null, and Raycast then passes over that drawable.
    auto picture = Resources::Instance().SharedPictureAt(path);
    return picture ? std::move(picture).release_value() : nullptr;
}

// Null when the folder, the named child or its component is missing, so callers need just one
// check.
template <typename T>
T* ChildComponent(const GameObject& root, std::string_view folder, std::string_view name) {
    GameObject* group = root.FindChild(folder);
    GameObject* child = group ? group->FindChild(name) : nullptr;
    return child ? child->GetComponent<T>() : nullptr;
}

}  // namespace

// The limits are read before the value, because Set clamps against them. Without a "value" the
// parameter goes to its default, not to what it held before.
void RigParameter::Configure(const nlohmann::json& p) {
    minimum = p.value("min", minimum);
    maximum = p.value("max", maximum);
    defaultValue = p.value("default", defaultValue);
    value = p.value("value", defaultValue);
    Set(value);
}

void RigParameter::Set(float v) {
    // std::clamp needs its lower bound first, so limits given the wrong way round are put in
    // order: min 30 and max -30 still allow -30 to 30.
    value = std::clamp(v, std::min(minimum, maximum), std::max(minimum, maximum));
}

void RigPart::Configure(const nlohmann::json& p) {
    opacity = p.value("opacity", opacity);
}

void RigDrawable::Configure(const nlohmann::json& p) {
    picture = p.value("picture", picture);
    // Taken only as an array of four: x, y, width and height in canvas units. Anything else leaves
    // the rectangle as it was.
    if (auto it = p.find("canvasRect"); it != p.end() && it->is_array() && it->size() == 4) {
        canvasRect = {(*it)[0].get<float>(), (*it)[1].get<float>(), (*it)[2].get<float>(),
                      (*it)[3].get<float>()};
    }
    // The flag is needed because any pivot value, zero included, is a valid point; without one
    // Place turns the drawable about its own centre.
    if (p.contains("pivot")) {
        pivot = ReadVec2(p, "pivot", pivot);
        hasPivot = true;
    }
    part = p.value("part", part);
    opacity = p.value("opacity", opacity);
    hittable = p.value("hittable", hittable);
    if (auto it = p.find("bindings"); it != p.end() && it->is_array()) {
        for (const auto& b : *it) {
            RigBinding binding;
            binding.parameter = b.value("param", "");
            // Any effect other than "rotate" or "show" is read as a move, as is a binding that
            // names none.
            const std::string effect = b.value("effect", "move");
            if (effect == "rotate") {
                binding.effect = RigBinding::Effect::Rotate;
                binding.degrees = b.value("degrees", 0.0f);
            } else if (effect == "show") {
                binding.effect = RigBinding::Effect::Show;
                // With neither limit given the range is 0 to 0, and the drawable shows only while
                // its parameter is exactly 0.
                binding.showMin = b.value("min", 0.0f);
                binding.showMax = b.value("max", 0.0f);
            } else {
                binding.move = ReadVec2(b, "move", {});
            }
            bindings.push_back(std::move(binding));
        }
    }
}

void RigModel::Configure(const nlohmann::json& p) {
    Graphic::Configure(p);
    canvasSize = ReadVec2(p, "canvas", canvasSize);
}

RigParameter* RigModel::Parameter(std::string_view name) const {
    return ChildComponent<RigParameter>(gameObject(), "Parameters", name);
}

RigPart* RigModel::Part(std::string_view name) const {
    return ChildComponent<RigPart>(gameObject(), "Parts", name);
}

// In child order, which is the drawing order: later ones lie on top. Raycast walks the same list
// backwards, so changing the order here changes both.
std::vector<RigDrawable*> RigModel::Drawables() const {
    std::vector<RigDrawable*> out;
    if (GameObject* group = gameObject().FindChild("Drawables")) {
        for (size_t i = 0; i < group->ChildCount(); ++i) {
            GameObject* child = group->Child(i);
            if (auto* d = child->GetComponent<RigDrawable>(); d && child->ActiveInHierarchy()) {
                out.push_back(d);
            }
        }
    }
    return out;
}

// False means there is no such parameter. A value outside the limits is clamped by Set and still
// returns true.
bool RigModel::SetParameter(std::string_view name, float value) {
    if (RigParameter* p = Parameter(name)) {
        p->Set(value);
        return true;
    }
    return false;
}

float RigModel::GetParameter(std::string_view name, float fallback) const {
    RigParameter* p = Parameter(name);
    return p ? p->value : fallback;
}

void RigModel::SetAllPartsOpacity(float opacity) {
    if (GameObject* group = gameObject().FindChild("Parts")) {
        for (size_t i = 0; i < group->ChildCount(); ++i) {
            if (auto* part = group->Child(i)->GetComponent<RigPart>()) {
                part->opacity = opacity;
            }
        }
    }
}

// Works in three steps: bindings are summed in canvas units, the result is scaled into modelRect,
// then turned. The rectangle returned is the unturned one, already moved to the turned centre,
// with the angle beside it. Nullopt means there is nothing to draw or hit.
std::optional<RigModel::Placement> RigModel::Place(const RigDrawable& d,
                                                   const ScreenRect& modelRect, float turn) const {
    float alpha = d.opacity;
    if (!d.part.empty()) {
        // A part name with no matching child leaves the drawable's own opacity as it is.
        if (RigPart* part = Part(d.part)) {
            alpha *= part->opacity;
        }
    }
    Vec2 offset{};
    float degrees = 0;
    for (const RigBinding& b : d.bindings) {
        const RigParameter* p = Parameter(b.parameter);
        // A binding to a parameter the model lacks has no effect; for Show this means the drawable
        // stays visible.
        if (!p) {
            continue;
        }
        switch (b.effect) {
            case RigBinding::Effect::Move:
                // The move is per unit of the parameter: a move of (2, 0) at value 5 shifts the
                // drawable 10 canvas units to the right. Several bindings add up, so their order
                // doesn't matter.
                offset.x += b.move.x * p->value;
                offset.y += b.move.y * p->value;
                break;
            case RigBinding::Effect::Rotate:
                degrees += b.degrees * p->value;
                break;
            case RigBinding::Effect::Show:
                // Both ends belong to the range. Nothing later raises alpha again, so with several
                // Show bindings each of them must hold.
                if (p->value < b.showMin || p->value > b.showMax) {
                    alpha = 0;
                }
                break;
        }
    }
    // The canvas check also protects the two divisions below.
    if (alpha <= 0 || canvasSize.x <= 0 || canvasSize.y <= 0) {
        return std::nullopt;
    }
    // Canvas units to pixels: a 1000-wide canvas in a 500-pixel rectangle gives 0.5, so a drawable
    // at x 100 with an offset of 20 starts 60 pixels from the model's left edge.
    const float sx = modelRect.w / canvasSize.x;
    const float sy = modelRect.h / canvasSize.y;
    ScreenRect r{modelRect.x + (d.canvasRect.x + offset.x) * sx,
                 modelRect.y + (d.canvasRect.y + offset.y) * sy, d.canvasRect.w * sx,
                 d.canvasRect.h * sy};
    if (degrees != 0) {
        // Turning about the pivot moves the picture's centre as well as turning it.
        const Vec2 pivotCanvas = d.hasPivot ? d.pivot
                                            : Vec2{d.canvasRect.x + d.canvasRect.w / 2,
                                                   d.canvasRect.y + d.canvasRect.h / 2};
        // The pivot takes the same offset as the drawable, so a part that moves and turns at once
        // keeps turning about the same point of its picture.
        const Vec2 pivot{modelRect.x + (pivotCanvas.x + offset.x) * sx,
                         modelRect.y + (pivotCanvas.y + offset.y) * sy};
        const Vec2 centre = RotateOnScreen(r.Centre(), pivot, degrees);
        r.x = centre.x - r.w / 2;
        r.y = centre.y - r.h / 2;
    }
    // The whole model turns with its object and the objects above it.
    if (turn != 0) {
        // Comes after the drawable's own turn and starts from the centre that turn produced. Both
        // turns lie in the screen plane, so their angles simply add.
        const Vec2 centre = RotateOnScreen(r.Centre(), modelRect.Centre(), turn);
        r.x = centre.x - r.w / 2;
        r.y = centre.y - r.h / 2;
        degrees += turn;
    }
    return Placement{r, degrees, alpha};
}

void RigModel::Draw(RenderContext& context, const ScreenRect& rect, float alpha) {
    // The model's colour alpha and the alpha passed in are combined once here; each drawable then
    // multiplies in its own from Place.
    const Color tint = color.WithAlpha(color.a * alpha);
    const float turn = ScreenRotationOf(gameObject());
    for (RigDrawable* d : Drawables()) {
        if (d->picture.empty()) {
            continue;
        }
        if (auto place = Place(*d, rect, turn)) {
            context.DrawPicture(d->picture, place->rect, tint.WithAlpha(tint.a * place->alpha),
                                place->rotation);
        }
    }
}

// Returns each drawable under the point, front-most first, not just the top one. The list is empty
// when the model has no screen rectangle or is inactive.
std::vector<RigHit> RigModel::Raycast(float x, float y) const {
    std::vector<RigHit> hits;
    auto modelRect = ScreenRectOf(gameObject());
    if (!modelRect || !gameObject().ActiveInHierarchy()) {
        return hits;
    }
    auto drawables = Drawables();
    const float turn = ScreenRotationOf(gameObject());
    // Last drawn is tested first. The test comes before the decrement, so for three drawables n
    // runs 2, 1, 0 and the unsigned counter is never used after it wraps.
    for (size_t n = drawables.size(); n-- > 0;) {
        RigDrawable* d = drawables[n];
        if (!d->hittable || d->picture.empty()) {
            continue;
        }
        auto place = Place(*d, *modelRect, turn);
        // Zero sizes are refused because the rectangle's width and height are divisors below.
        if (!place || place->rect.w <= 0 || place->rect.h <= 0) {
            continue;
        }
        // Undo the turn, then look the point up in the picture.
        const Vec2 p = RotateOnScreen({x, y}, place->rect.Centre(), -place->rotation);
        // Most drawables are ruled out here, before their picture has to be fetched and perhaps
        // decoded.
        if (!place->rect.Contains(p.x, p.y)) {
            continue;
        }
        const float u = (p.x - place->rect.x) / place->rect.w;
        const float v = (p.y - place->rect.y) / place->rect.h;
        const SharedPicture picture = HitPicture(d->picture);
        if (!picture || picture->width <= 0) {
            continue;
        }
        // In doubles, and a point a hair short of a pixel's edge counts as on
        // it: a layer cut out of a larger one then reads the very pixel the
        // larger one would, wherever rounding left its rectangle.
        auto pixelOf = [](float from, float at, float size, int count) {
            // For a 100-pixel picture shown 50 wide, a point 10 in gives 20. Rounding that yields
            // 19.99995 still lands on pixel 20 after the 1e-4, and the far edge, 100, is clamped
            // to 99.
            const double f = (static_cast<double>(at) - from) * count / size;
            return std::clamp(static_cast<int>(std::floor(f + 1e-4)), 0, count - 1);
        };
        const int px = pixelOf(place->rect.x, p.x, place->rect.w, picture->width);
        const int py = pixelOf(place->rect.y, p.y, place->rect.h, picture->height);
        // Four bytes per pixel with alpha last, hence * 4 + 3. Only the picture's own alpha
        // counts: a drawable faded by its opacity can still be hit until Place drops it at zero.
        if (picture->rgba[(static_cast<size_t>(py) * picture->width + px) * 4 + 3] < kHitAlpha) {
            continue;
        }
        // The canvas position is worked out from canvasRect before bindings, so the same spot on a
        // picture reports the same point however the drawable is moved or turned. The last value
        // is the hit's rank, 0 for the front-most.
        hits.push_back(
            {d,
             d->gameObject().Name(),
             {d->canvasRect.x + u * d->canvasRect.w, d->canvasRect.y + v * d->canvasRect.h},
             {x, y},
             static_cast<float>(hits.size())});
    }
    return hits;
}

// Animation names are "param:<name>" or "part:<name>", the latter with or without ".opacity":
// "part:Arm.opacity" and "part:Arm" set the same field. False means nothing by that name exists
// here.
bool RigModel::SetAnimatedFloat(std::string_view property, float value) {
    if (property.starts_with("param:")) {
        return SetParameter(property.substr(6), value);
    }
    if (property.starts_with("part:")) {
        std::string_view name = property.substr(5);
        if (name.ends_with(".opacity")) {
            name.remove_suffix(8);
        }
        if (RigPart* part = Part(name)) {
            part->opacity = value;
            return true;
        }
    }
    return false;
}

// Accepts the same names as SetAnimatedFloat; keep the two parsers in step, or a property could be
// written but not read back.
std::optional<float> RigModel::GetAnimatedFloat(std::string_view property) const {
    if (property.starts_with("param:")) {
        if (RigParameter* p = Parameter(property.substr(6))) {
            return p->value;
        }
    } else if (property.starts_with("part:")) {
        std::string_view name = property.substr(5);
        if (name.ends_with(".opacity")) {
            name.remove_suffix(8);
        }
        if (RigPart* part = Part(name)) {
            return part->opacity;
        }
    }
    return std::nullopt;
}

void RigGaze::Configure(const nlohmann::json& p) {
    angleX = p.value("angleX", angleX);
    angleY = p.value("angleY", angleY);
    eyeX = p.value("eyeX", eyeX);
    eyeY = p.value("eyeY", eyeY);
    maxAngle = p.value("maxAngle", maxAngle);
    maxEye = p.value("maxEye", maxEye);
    headHeight = p.value("headHeight", headHeight);
    damping = p.value("damping", damping);
}

// Gives the smoothed direction, -1 to 1 on each axis, not the angles made from it.
std::optional<nlohmann::json> RigGaze::DumpState() const {
    return nlohmann::json{{"x", _current.x}, {"y", _current.y}};
}

void RigGaze::Update() {
    auto* model = gameObject().GetComponent<RigModel>();
    auto rect = ScreenRectOf(gameObject());
    if (!model || !rect || rect->w <= 0 || rect->h <= 0) {
        return;
    }
    // A target set directly goes before any GazeTarget component; among those, the first active
    // one in component order is used.
    std::optional<Vec2> target = _target;
    if (!target) {
        for (size_t i = 0; i < gameObject().ComponentCount(); ++i) {
            Component* c = gameObject().ComponentAt(i);
            auto* source = dynamic_cast<GazeTarget*>(c);
            if (source && c->IsActiveAndEnabled() && source->IsActive()) {
                const Vec2 view = source->GetPosition();
                const auto& engine = Engine::Get();
                // The source's view runs from -1 to 1 with y up, the screen in pixels with y down:
                // on a 1080-wide screen x 0 becomes 540, and y 1 becomes 0, the top row.
                target = Vec2{(view.x + 1) / 2 * static_cast<float>(engine.ScreenWidth()),
                              (1 - view.y) / 2 * static_cast<float>(engine.ScreenHeight())};
                break;
            }
        }
    }
    // Without a target the goal stays at zero, so the gaze eases back to the middle instead of
    // freezing.
    Vec2 goal{};
    if (target) {
        const float headX = rect->x + rect->w / 2;
        // headHeight is a fraction of the model's height measured from its top: 0.25 puts the head
        // a quarter of the way down.
        const float headY = rect->y + rect->h * headHeight;
        // -1..1 each way; up on screen is positive, as for the head's nod.
        goal.x = std::clamp((target->x - headX) / (rect->w / 2), -1.0f, 1.0f);
        goal.y = std::clamp((headY - target->y) / (rect->h / 2), -1.0f, 1.0f);
    }
    // Capped so that a long frame lands on the goal and not beyond it: 0.5 s at damping 4 would
    // give 2 and overshoot by the whole distance.
    const float t = std::min(1.0f, static_cast<float>(Engine::Get().DeltaTime()) * damping);
    _current.x += (goal.x - _current.x) * t;
    _current.y += (goal.y - _current.y) * t;
}

void RigGaze::LateUpdate() {
    auto* model = gameObject().GetComponent<RigModel>();
    if (!model) {
        return;
    }
    // After the frame's animations, on top of them: a head that an idle
    // clip sways still turns towards the finger.
    const float offsets[] = {_current.x * maxAngle, _current.y * maxAngle, _current.x * maxEye,
                             _current.y * maxEye};
    // In the same order as `offsets`, and the index also picks the entry of _applied, so the three
    // must change together.
    const std::string* names[] = {&angleX, &angleY, &eyeX, &eyeY};
    for (size_t i = 0; i < 4; ++i) {
        RigParameter* parameter = model->Parameter(*names[i]);
        if (!parameter) {
            continue;
        }
        // Say a clip leaves 5 and the offset is 3: 8 is written. If the parameter is still 8 next
        // frame, the base is 5 again, so an offset of 4 gives 9, not 12. If the clip has written 6
        // meanwhile, 6 is the new base.
        Applied& applied = _applied[i];
        // Nobody wrote the parameter since our last turn: take our turn
        // back off rather than adding to it again.
        const float base =
            applied.valid && parameter->value == applied.written ? applied.base : parameter->value;
        parameter->Set(base + offsets[i]);
        // The value is read back because Set may have clamped it: base 8 plus 5 with a maximum of
        // 10 stores 10. Keeping 13 would make the next frame's comparison fail and take 10 as the
        // base.
        applied = {true, base, parameter->value};
    }
}

void RegisterRigComponents(const KindAdder& add) {
    add("RigModel", [] { return std::make_unique<RigModel>(); });
    add("RigParameter", [] { return std::make_unique<RigParameter>(); });
    add("RigPart", [] { return std::make_unique<RigPart>(); });
    add("RigDrawable", [] { return std::make_unique<RigDrawable>(); });
    add("RigGaze", [] { return std::make_unique<RigGaze>(); });
}

}  // namespace engine
