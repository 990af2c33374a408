/*
 * Drives Pim's holograms with tween sequences: a beam, an image and a glow appear, flicker and go
 * out again. It also picks the eye frame on Pim's face, sweeps a shine over a button and delays a
 * back button's tap until the hologram has folded. Paths read in Configure are resolved in Awake
 * or Start, and a part that is not found is skipped. The loading and toolbox controllers keep each
 * stage's sequence in a member, so that a new stage can kill the ones that would write the same
 * values.
 */
#include "models/hologram_controllers.h"

#include <algorithm>
#include <cmath>

#include "engine/scene.h"
#include "engine/templates.h"
#include "platform/klog.h"

namespace oru {

namespace {

constexpr KLog::Tag kTag{"Hologram"};
void SetAlpha(engine::Graphic* graphic, float alpha) {
    // Parts are optional, so the null test sits here and callers pass on whatever they have
    // resolved.
    if (graphic) {
        graphic->color.a = alpha;
    }
}

void SetShown(engine::Graphic* graphic, bool shown) {
    if (graphic) {
        graphic->gameObject().SetActive(shown);
    }
}

// Gives an empty reference both when the path led nowhere and when the object lacks the component,
// so callers need a single check.
template <typename T>
engine::Ref<T> ComponentAt(engine::GameObject* object) {
    return object ? engine::Ref<T>(object->GetComponent<T>()) : engine::Ref<T>();
}

}  // namespace

// ---- UXUtils ----

void UXUtils::ClearAlpha(engine::Material* material, const std::string& property) {
    // The tint stays and just its alpha goes, so a later fade brings back the same colour.
    if (material) {
        material->SetColor(property, material->GetColor(property).WithAlpha(0));
    }
}

void UXUtils::ClearAlpha(engine::Image* image) {
    SetAlpha(image, 0);
}

void UXUtils::ClearAlpha(engine::RawImage* image) {
    SetAlpha(image, 0);
}

void UXUtils::ClearAlpha(engine::Text* text) {
    SetAlpha(text, 0);
}

// ---- Layout spaces ----

engine::Vec2 WorldPosition(const engine::GameObject& object) {
    // An object's position here means its pivot, so two objects with the same rectangle but
    // different pivots give different points.
    return engine::LayoutFrameOf(object).pivot;
}

engine::Vec2 InverseTransformPoint(const engine::GameObject& space, engine::Vec2 world) {
    return engine::LayoutFrameOf(space).FromLayout(world);
}

// An empty path means the object itself, a path without a leading slash is searched from the
// object, and one with a slash starts at a root found by name. The root is sought in the object's
// own scene, then in the live scenes, then at the top of its own tree. Null means that the root or
// the part below it was not found.
engine::GameObject* FindPart(engine::GameObject& from, const std::string& path) {
    if (path.empty()) {
        return &from;
    }
    if (path[0] != '/') {
        return from.Find(path);
    }
    const std::string rest = path.substr(1);
    // For "/Canvas/Panel/Glow" the slash is found at 6, the root name is "Canvas" and "Panel/Glow"
    // is looked up beneath it. For "/Canvas" there is no slash, substr takes the whole name and
    // the root itself is the answer.
    const size_t slash = rest.find('/');
    const std::string rootName = rest.substr(0, slash);
    engine::GameObject* root = nullptr;
    if (engine::Scene* scene = from.GetScene()) {
        root = scene->FindRoot(rootName);
    }
    if (!root) {
        // A page lives in the kept scene, over the scene it belongs to:
        // the other live scenes hold what it names.
        for (engine::Scene* live : engine::LiveScenes()) {
            // The first scene with a root of that name wins, so with duplicate names the order of
            // the live scenes decides.
            if ((root = live->FindRoot(rootName)) != nullptr) {
                break;
            }
        }
    }
    if (!root) {
        // Not in a scene: the top of the object's own tree.
        engine::GameObject* top = &from;
        while (top->Parent()) {
            top = top->Parent();
        }
        root = top->Name() == rootName ? top : nullptr;
    }
    if (!root || slash == std::string::npos) {
        return root;
    }
    return root->Find(rest.substr(slash + 1));
}

// ---- PimHologramControllerBase ----

void PimHologramControllerBase::Configure(const nlohmann::json& properties) {
    _modelLightPath = properties.value("modelLightTransform", _modelLightPath);
    _uiLightImagePath = properties.value("uiLightImage", _uiLightImagePath);
    _holoGlowPath = properties.value("holoGlowRenderer", _holoGlowPath);
}

engine::GameObject* PimHologramControllerBase::Resolve(const std::string& path) const {
    return FindPart(gameObject(), path);
}

void PimHologramControllerBase::Awake() {
    modelLightTransform = Resolve(_modelLightPath);
    if (modelLightTransform) {
        _modelLight = modelLightTransform->GetComponent<engine::Graphic>();
    }
    holoGlowRenderer = ComponentAt<engine::Graphic>(Resolve(_holoGlowPath));
    uiLightImage = ComponentAt<engine::Image>(Resolve(_uiLightImagePath));
    _holoAreaTransform = gameObject().GetComponent<engine::RectTransform>();
    if (_holoAreaTransform) {
        // Has to be read before the first reset: the toolbox folds this height to 0 there and
        // later unfolds to the size kept here.
        _originSizeDelta = _holoAreaTransform->sizeDelta;
    }
    // A missing part is logged and no more; the beam also counts as missing when its object exists
    // but carries no graphic.
    if (!_modelLight || !uiLightImage || !holoGlowRenderer) {
        KLog::Warning(kTag, "--- {0}: hologram parts missing (beam {1}, image {2}, glow {3})",
                      gameObject().Path(), _modelLight ? "ok" : "none",
                      uiLightImage ? "ok" : "none", holoGlowRenderer ? "ok" : "none");
    }
}

void PimHologramControllerBase::LateUpdate() {
    // After the tweens of the frame, so the beam meets the image where it is drawn.
    AimBeam();
}

void PimHologramControllerBase::AimBeam() {
    if (!_modelLight || !uiLightImage) {
        return;
    }
    // The beam's material takes the target in the beam's own space, so the point must be worked
    // out anew whenever the image or the beam moves, as the image does while scanning.
    const engine::Vec2 world = WorldPosition(uiLightImage->gameObject());
    _uiModelRelativePos = InverseTransformPoint(_modelLight->gameObject(), world);
    _modelLight->material().SetVector(_targetPosUniformID,
                                      {_uiModelRelativePos.x, _uiModelRelativePos.y, 0, 0});
}

// Switches the objects on without touching their alpha, so after a reset they stay invisible until
// the fades raise it.
void PimHologramControllerBase::ShowParts() {
    SetShown(_modelLight.get(), true);
    SetShown(uiLightImage.get(), true);
    SetShown(holoGlowRenderer.get(), true);
}

void PimHologramControllerBase::HideParts() {
    SetShown(_modelLight.get(), false);
    SetShown(uiLightImage.get(), false);
    SetShown(holoGlowRenderer.get(), false);
}

// Takes the parts back to hidden and transparent and ends the appear and flicker sequences. The
// derived resets call this first and then deal with what they add: further sequences, or the
// panel's height and mask.
void PimHologramControllerBase::Reset() {
    HideParts();
    SetAlpha(_modelLight.get(), 0);
    UXUtils::ClearAlpha(uiLightImage.get());
    SetAlpha(holoGlowRenderer.get(), 0);
    KillSequence(_hologramAppearSeq);
    KillSequence(_flickerSeq);
}

void PimHologramControllerBase::InsertFade(const engine::SequencePtr& sequence, float at,
                                           engine::Graphic* graphic, float to, float seconds,
                                           std::optional<engine::Ease> ease) {
    // A missing graphic adds nothing, so the sequence may turn out shorter than planned, even
    // empty. Callers that depend on its length add an interval.
    if (!graphic) {
        return;
    }
    engine::TweenPtr fade = engine::DOFade(graphic, to, seconds);
    if (ease) {
        fade->SetEase(*ease);
    }
    sequence->Insert(at, fade);
}

// Takes the member by reference and empties it, so a repeated call does nothing and no finished
// sequence is mistaken for a running one.
void PimHologramControllerBase::KillSequence(engine::SequencePtr& sequence) {
    if (sequence) {
        sequence->Kill();
        sequence.reset();
    }
}

// ---- LoadingPimHologramController ----

void LoadingPimHologramController::Configure(const nlohmann::json& properties) {
    // The base reads its own keys from the same properties; a key that is left out keeps the path
    // already set.
    PimHologramControllerBase::Configure(properties);
    _pimAnimPath = properties.value("pimAnim", _pimAnimPath);
    _blackMaskPath = properties.value("blackMask", _blackMaskPath);
    _loadingTextImagePath = properties.value("loadingTextImage", _loadingTextImagePath);
    _loadingTextPath = properties.value("loadingText", _loadingTextPath);
}

void LoadingPimHologramController::Awake() {
    PimHologramControllerBase::Awake();
    _pimAnimObject = Resolve(_pimAnimPath);
    if (_pimAnimObject) {
        pimAnimController = _pimAnimObject->GetComponent<engine::Animator>();
    }
    blackMask = ComponentAt<engine::Image>(Resolve(_blackMaskPath));
    loadingTextImage = ComponentAt<engine::Image>(Resolve(_loadingTextImagePath));
    loadingText = ComponentAt<engine::Text>(Resolve(_loadingTextPath));
    // Nothing of the hologram shows until loading begins.
    if (_pimAnimObject) {
        _pimAnimObject->SetActive(false);
    }
    for (engine::Graphic* part : {static_cast<engine::Graphic*>(blackMask.get()),
                                  static_cast<engine::Graphic*>(loadingTextImage.get()),
                                  static_cast<engine::Graphic*>(loadingText.get())}) {
        SetShown(part, false);
    }
    // Needs the references the base has resolved above, and hides the beam, image and glow, which
    // the loop does not cover.
    Reset();
}

void LoadingPimHologramController::Reset() {
    PimHologramControllerBase::Reset();
    // A second start would otherwise scan twice over, and a fade-out still
    // running would hide the parts the start has just shown.
    KillSequence(_scanningSeq);
    KillSequence(_fadeOutSeq);
}

void LoadingPimHologramController::FadeIn(engine::Graphic* graphic, float to) {
    if (!graphic) {
        return;
    }
    // A fade-out still under way would fight this one.
    engine::Tweens::Kill(&graphic->gameObject());
    graphic->gameObject().SetActive(true);
    // Begins from clear even when a fade-out was cut off halfway.
    graphic->color.a = 0;
    engine::DOFade(graphic, to, FADE_SECONDS);
}

void LoadingPimHologramController::FadeOut(engine::Graphic* graphic) {
    if (!graphic) {
        return;
    }
    // The object stays active at alpha 0 afterwards; FadeIn can therefore meet it active or, after
    // Awake, inactive.
    engine::Tweens::Kill(&graphic->gameObject());
    engine::DOFade(graphic, 0, FADE_SECONDS);
}

// May be called while an earlier hologram is still showing or fading: the old fades and sequences
// are dropped and the appearance starts over from transparent parts.
void LoadingPimHologramController::StartAnimation() {
    if (_pimAnimObject) {
        _pimAnimObject->SetActive(true);
    }
    if (pimAnimController) {
        // A clear left over from an earlier hologram would end this one at once.
        pimAnimController->ResetTrigger(ALL_CLEAR);
        pimAnimController->SetTrigger(MOVEMENT_LOADING);
    }
    FadeIn(blackMask.get(), MASK_ALPHA);
    FadeIn(loadingTextImage.get(), 1);
    FadeIn(loadingText.get(), 1);

    // Reset hides the parts, so it has to come before ShowParts; the other way round the fades
    // below would run on inactive objects.
    Reset();
    ShowParts();
    _hologramAppearSeq = engine::Tweens::Sequence()->SetTarget(this);
    // The interval gives the sequence a length even if no part was found, so it still leads on to
    // the loops. The fades are inserted at the same moment and therefore start together.
    _hologramAppearSeq->AppendInterval(APPEAR_DELAY);
    InsertFade(_hologramAppearSeq, APPEAR_DELAY, _modelLight.get(), BEAM_ALPHA, APPEAR_SECONDS);
    InsertFade(_hologramAppearSeq, APPEAR_DELAY, uiLightImage.get(), IMAGE_ALPHA, APPEAR_SECONDS);
    InsertFade(_hologramAppearSeq, APPEAR_DELAY, holoGlowRenderer.get(), GLOW_ALPHA,
               APPEAR_SECONDS);
    // The callback may come after the controller is gone; the reference lets it notice, where a
    // bare this could not.
    engine::Ref<LoadingPimHologramController> self(this);
    _hologramAppearSeq->OnComplete([self] {
        if (self) {
            self->StartLoops();
        }
    });
}

// Follows the appearance with two endless sequences, one moving the image and one pulsing the
// alphas. They are separate because they have their own lengths and because StopAnimation ends
// them at different times.
void LoadingPimHologramController::StartLoops() {
    _hologramAppearSeq.reset();
    if (uiLightImage && _holoAreaTransform) {
        auto* rect = uiLightImage->gameObject().GetComponent<engine::RectTransform>();
        if (rect) {
            // The travel equals the panel's height: at a height of 300 the image goes to y = -300
            // and then to 0.
            const float height = _holoAreaTransform->UnscaledRect().h;
            // Just y is tweened, so the image's x stays as the layout has it.
            auto moveY = [rect](float to) {
                return engine::Tweens::To([rect] { return rect->anchoredPosition.y; },
                                          [rect](float y) { rect->anchoredPosition.y = y; }, to,
                                          SCAN_SECONDS)
                    ->SetEase(engine::Ease::InOutExpo)
                    ->SetTarget(rect);
            };
            _scanningSeq = engine::Tweens::Sequence()->SetTarget(this);
            _scanningSeq->Append(moveY(-height))->Append(moveY(0))->SetLoops(-1);
        }
    }
    // Each pass rises to full alpha and returns to the level at which the appearance ended. Start
    // and end of a pass are thus equal, and the loop repeats without a jump.
    _flickerSeq = engine::Tweens::Sequence()->SetTarget(this);
    InsertFade(_flickerSeq, 0, _modelLight.get(), 1, FLICKER_SECONDS, engine::Ease::InExpo);
    InsertFade(_flickerSeq, 0, uiLightImage.get(), 1, FLICKER_SECONDS, engine::Ease::InExpo);
    InsertFade(_flickerSeq, 0, holoGlowRenderer.get(), 1, FLICKER_SECONDS, engine::Ease::InExpo);
    InsertFade(_flickerSeq, FLICKER_SECONDS, _modelLight.get(), BEAM_ALPHA, FLICKER_SECONDS,
               engine::Ease::OutExpo);
    InsertFade(_flickerSeq, FLICKER_SECONDS, uiLightImage.get(), IMAGE_ALPHA, FLICKER_SECONDS,
               engine::Ease::OutExpo);
    InsertFade(_flickerSeq, FLICKER_SECONDS, holoGlowRenderer.get(), GLOW_ALPHA, FLICKER_SECONDS,
               engine::Ease::OutExpo);
    _flickerSeq->SetLoops(-1);
}

void LoadingPimHologramController::StopAnimation() {
    FadeOut(blackMask.get());
    FadeOut(loadingTextImage.get());
    FadeOut(loadingText.get());

    // These two write the same alphas as the fade-out below and must end before it starts. The
    // scan moves only the image's position, so it may run on until the fade is over.
    KillSequence(_hologramAppearSeq);
    KillSequence(_flickerSeq);
    if (pimAnimController) {
        pimAnimController->SetTrigger(ALL_CLEAR);
    }
    KillSequence(_fadeOutSeq);
    _fadeOutSeq = engine::Tweens::Sequence()->SetTarget(this);
    InsertFade(_fadeOutSeq, 0, _modelLight.get(), 0, FADE_SECONDS);
    InsertFade(_fadeOutSeq, 0, uiLightImage.get(), 0, FADE_SECONDS);
    InsertFade(_fadeOutSeq, 0, holoGlowRenderer.get(), 0, FADE_SECONDS);
    // Hidden at the end even when a part is missing.
    _fadeOutSeq->AppendInterval(std::max(0.0f, FADE_SECONDS - _fadeOutSeq->Duration(false)));
    engine::Ref<LoadingPimHologramController> self(this);
    _fadeOutSeq->OnComplete([self] {
        if (!self) {
            return;
        }
        self->_fadeOutSeq.reset();
        // Nothing to scan for once the hologram is gone.
        KillSequence(self->_scanningSeq);
        // Hiding waits for the end of the fade, as an inactive object would vanish at once.
        self->HideParts();
    });
}

// ---- ToolBoxPimHologramController ----

void ToolBoxPimHologramController::Configure(const nlohmann::json& properties) {
    PimHologramControllerBase::Configure(properties);
    _holoMaskPath = properties.value("holoMask", _holoMaskPath);
}

void ToolBoxPimHologramController::Awake() {
    PimHologramControllerBase::Awake();
    holoMask = ComponentAt<engine::RectMask2D>(Resolve(_holoMaskPath));
    if (!_holoAreaTransform) {
        KLog::Warning(kTag, "--- {0}: the hologram panel has no rectangle to unfold",
                      gameObject().Path());
    }
    // Leaves the panel folded until the first show; the base has already stored its full size.
    Reset();
}

void ToolBoxPimHologramController::Reset() {
    PimHologramControllerBase::Reset();
    if (_holoAreaTransform) {
        // The width stays, so the panel opens and closes by its height alone.
        _holoAreaTransform->sizeDelta.y = 0;
    }
    if (holoMask) {
        // While the panel is lower than its content, the mask has to cut off what sticks out.
        holoMask->SetEnabled(true);
    }
}

bool ToolBoxPimHologramController::IsHiding() const {
    // A sequence that is still held but no longer active does not count as hiding.
    return _hideSeq && _hideSeq->IsActive();
}

void ToolBoxPimHologramController::CancelHide() {
    if (IsHiding() && !_hideCallbacks.empty()) {
        KLog::Debug(kTag, "--- hiding called off by a show; its callbacks are dropped");
    }
    // Ending the sequence and emptying the list belong together: a callback left behind would fire
    // at the end of some later hide.
    KillSequence(_hideSeq);
    _hideCallbacks.clear();
}

void ToolBoxPimHologramController::ShowHologram() {
    // Reset does not touch the hide sequence, so it is ended here; otherwise its fold would pull
    // the panel shut against the unfolding.
    CancelHide();
    Reset();
    ShowParts();
    _hologramAppearSeq = engine::Tweens::Sequence()->SetTarget(this);
    if (_holoAreaTransform) {
        // Runs from the height of 0 that Reset has just set to the size stored in Awake.
        _hologramAppearSeq->Insert(
            0, engine::DOSizeDelta(_holoAreaTransform.get(), _originSizeDelta, UNFOLD_SECONDS)
                   ->SetEase(engine::Ease::InOutExpo));
    }
    // Each part gets two fades, a quick flash and then a slower settling to one common level.
    // SETTLE_AT must not fall inside the flash, or two fades would write the same alpha at once.
    InsertFade(_hologramAppearSeq, 0, _modelLight.get(), 1, FLASH_SECONDS);
    InsertFade(_hologramAppearSeq, 0, uiLightImage.get(), 1, FLASH_SECONDS);
    InsertFade(_hologramAppearSeq, 0, holoGlowRenderer.get(), GLOW_FLASH_ALPHA, FLASH_SECONDS);
    InsertFade(_hologramAppearSeq, SETTLE_AT, _modelLight.get(), SETTLE_ALPHA, SETTLE_SECONDS,
               engine::Ease::Linear);
    InsertFade(_hologramAppearSeq, SETTLE_AT, uiLightImage.get(), SETTLE_ALPHA, SETTLE_SECONDS,
               engine::Ease::Linear);
    InsertFade(_hologramAppearSeq, SETTLE_AT, holoGlowRenderer.get(), SETTLE_ALPHA, SETTLE_SECONDS,
               engine::Ease::Linear);
    engine::Ref<ToolBoxPimHologramController> self(this);
    // Timed to the end of the unfolding and not of the whole sequence: at full height the content
    // may reach past the panel's edge while the parts are still settling.
    _hologramAppearSeq->InsertCallback(UNFOLD_SECONDS, [self] {
        if (self && self->holoMask) {
            self->holoMask->SetEnabled(false);
        }
    });
    // The flicker writes the same alphas as the appearance, so it waits for the very end.
    _hologramAppearSeq->OnComplete([self] {
        if (self) {
            self->_hologramAppearSeq.reset();
            self->StartFlicker();
        }
    });
}

void ToolBoxPimHologramController::StartFlicker() {
    _flickerSeq = engine::Tweens::Sequence()->SetTarget(this);
    // The parts fade over lengths of their own, and the longest sets the length of a pass: with 1,
    // 2 and 3 seconds, the first part would wait 2 seconds at FLICKER_ALPHA. Yoyo then plays the
    // pass backwards, which leads back without a jump.
    InsertFade(_flickerSeq, 0, _modelLight.get(), FLICKER_ALPHA, BEAM_FLICKER_SECONDS);
    InsertFade(_flickerSeq, 0, uiLightImage.get(), FLICKER_ALPHA, IMAGE_FLICKER_SECONDS);
    InsertFade(_flickerSeq, 0, holoGlowRenderer.get(), FLICKER_ALPHA, GLOW_FLICKER_SECONDS);
    _flickerSeq->SetLoops(-1, engine::LoopType::Yoyo);
}

// Calls may overlap. Each one starts the fold again from the present size and alphas, and the
// callbacks gather in a list, so two calls in a row run both callbacks in order at the end of the
// second fold. An empty callback is allowed and adds nothing.
void ToolBoxPimHologramController::HideHologram(std::function<void()> completedCallback) {
    if (holoMask) {
        // The show switched the mask off at full height; it must be back before the panel shrinks
        // below its content.
        holoMask->SetEnabled(true);
    }
    KillSequence(_hologramAppearSeq);
    KillSequence(_flickerSeq);
    // A hide already under way gives way to this one; its callbacks wait
    // for the end of this one.
    KillSequence(_hideSeq);
    if (completedCallback) {
        _hideCallbacks.push_back(std::move(completedCallback));
    }
    // The interval added at the end fills the sequence up to HIDE_CALLBACK_SECONDS: if that were
    // 0.8 and the fades took 0.5 it would add 0.3, and with no parts at all the full 0.8.
    _hideSeq = engine::Tweens::Sequence()->SetTarget(this);
    InsertFade(_hideSeq, 0, _modelLight.get(), 0, FOLD_SECONDS);
    if (_holoAreaTransform) {
        // Taking the width from the present size means that a fold begun in mid-show changes the
        // height alone.
        const engine::Vec2 folded{_holoAreaTransform->sizeDelta.x, 0};
        _hideSeq->Insert(0, engine::DOSizeDelta(_holoAreaTransform.get(), folded, FOLD_SECONDS));
    }
    InsertFade(_hideSeq, 0, holoGlowRenderer.get(), 0, FOLD_SECONDS);
    // The image flares up once more before it goes out, in two steps of equal length, while the
    // beam and the glow simply fade.
    InsertFade(_hideSeq, 0, uiLightImage.get(), 1, LAST_FLASH_SECONDS);
    InsertFade(_hideSeq, LAST_FLASH_SECONDS, uiLightImage.get(), 0, LAST_FLASH_SECONDS);
    // The callbacks come at a fixed time, however long the fades are.
    _hideSeq->AppendInterval(std::max(0.0f, HIDE_CALLBACK_SECONDS - _hideSeq->Duration(false)));
    engine::Ref<ToolBoxPimHologramController> self(this);
    _hideSeq->OnComplete([self] {
        if (!self) {
            return;
        }
        // Let go before the callbacks run, so IsHiding already answers false inside them.
        self->_hideSeq.reset();
        // The list is moved out first because a callback may call HideHologram or ShowHologram,
        // which change the member while this loop is still walking.
        auto callbacks = std::move(self->_hideCallbacks);
        self->_hideCallbacks.clear();
        for (auto& callback : callbacks) {
            callback();
        }
    });
}

// ---- PimFaceFrameController ----

void PimFaceFrameController::Configure(const nlohmann::json& properties) {
    _facePath = properties.value("faceMeshRenderer", _facePath);
    frameCol = properties.value("frameCol", frameCol);
    frameRow = properties.value("frameRow", frameRow);
    maxFrameCol = properties.value("maxFrameCol", maxFrameCol);
    maxFrameRow = properties.value("maxFrameRow", maxFrameRow);
}

void PimFaceFrameController::Start() {
    faceMeshRenderer = nullptr;
    if (engine::GameObject* face = FindPart(gameObject(), _facePath)) {
        // A face laid over a character model shares its object: the graphic
        // with the eye sheet is the face, else the first one there.
        auto graphics = face->GetComponents<engine::Graphic>();
        for (engine::Graphic* g : graphics) {
            if (g->MaterialOrNull() && g->MaterialOrNull()->HasTexture(_eyeTexID)) {
                faceMeshRenderer = g;
                break;
            }
        }
        if (!faceMeshRenderer && !graphics.empty()) {
            faceMeshRenderer = graphics.front();
        }
    }
    if (!faceMeshRenderer) {
        KLog::Warning(kTag, "--- {0}: no face to show the eyes on", gameObject().Path());
        return;
    }
    // Just a warning: the frame is applied regardless.
    if (!faceMeshRenderer->material().HasTexture(_eyeTexID)) {
        KLog::Warning(kTag, "--- {0}: the face has no eye sheet", gameObject().Path());
    }
    // Sets the configured frame at once instead of waiting for the first LateUpdate.
    ApplyFrame();
}

void PimFaceFrameController::LateUpdate() {
    // After the animations of the frame have set the frame numbers.
    ApplyFrame();
}

void PimFaceFrameController::ApplyFrame() {
    // Keeps the divisions below from a zero count; without usable counts the face is left as it
    // is.
    if (!faceMeshRenderer || maxFrameCol <= 0 || maxFrameRow <= 0) {
        return;
    }
    _frameColStep = 1.0f / static_cast<float>(maxFrameCol);
    _frameRowStep = 1.0f / static_cast<float>(maxFrameRow);
    // A frame beyond the sheet would show a cut-off cell; the nearest edge frame is meant.
    const int col = std::clamp(frameCol, 0, maxFrameCol - 1);
    const int row = std::clamp(frameRow, 0, maxFrameRow - 1);
    // The offset counts rows from the bottom of the sheet, frameRow from the top. On a sheet of 4
    // by 4, column 1 and row 0 give (0.25, 0.75), and row 3 gives 0 for y.
    _eyeTexOffset = {_frameColStep * static_cast<float>(col),
                     _frameRowStep * static_cast<float>(maxFrameRow - row - 1)};
    engine::Material& material = faceMeshRenderer->material();
    // The scale narrows the view to a single cell, 0.25 by 0.25 on that sheet, and the offset
    // moves it to the chosen one.
    material.SetTextureScale(_eyeTexID, {_frameColStep, _frameRowStep});
    material.SetTextureOffset(_eyeTexID, _eyeTexOffset);
}

bool PimFaceFrameController::SetAnimatedFloat(std::string_view property, float value) {
    if (property == "frameCol") {
        // Animations deliver floats, so 1.6 becomes frame 2 where a plain cast would give 1. The
        // value is not limited here; ApplyFrame does that when it is used.
        frameCol = static_cast<int>(std::lround(value));
        return true;
    }
    if (property == "frameRow") {
        frameRow = static_cast<int>(std::lround(value));
        return true;
    }
    return false;
}

// Knows the same names as SetAnimatedFloat, and a name added to one belongs in the other. No value
// means that the property is not one of them.
std::optional<float> PimFaceFrameController::GetAnimatedFloat(std::string_view property) const {
    if (property == "frameCol") {
        return static_cast<float>(frameCol);
    }
    if (property == "frameRow") {
        return static_cast<float>(frameRow);
    }
    return std::nullopt;
}

// ---- DialogButtonShineController ----

void DialogButtonShineController::Configure(const nlohmann::json& properties) {
    _buttonBasePath = properties.value("buttonBase", _buttonBasePath);
    _shineOnEnable = properties.value("shineOnEnable", _shineOnEnable);
}

void DialogButtonShineController::Awake() {
    buttonBase = ComponentAt<engine::Image>(FindPart(gameObject(), _buttonBasePath));
    if (!buttonBase) {
        KLog::Warning(kTag, "--- {0}: no button picture to shine on", gameObject().Path());
        return;
    }
    // The graphic's material is its own, so shining one button leaves the others be.
    _buttonBaseMat = &buttonBase->material();
    if (!_buttonBaseMat->HasTexture(_glowTexID)) {
        KLog::Warning(kTag, "--- {0}: the button has no glow texture", gameObject().Path());
    }
}

void DialogButtonShineController::OnEnable() {
    // Relies on Awake having found the picture and its material; without them Shine returns at
    // once.
    if (_shineOnEnable) {
        Shine();
    }
}

engine::Vec2 DialogButtonShineController::GlowOffset() const {
    // Without a button picture the answer is a default vector, which looks the same as a glow that
    // has not moved.
    return buttonBase ? buttonBase->material().GetTextureOffset(_glowTexID) : engine::Vec2{};
}

void DialogButtonShineController::Shine() {
    if (!buttonBase || !_buttonBaseMat) {
        return;
    }
    // A sweep still under way starts over rather than fight the new one.
    if (_shineTween) {
        _shineTween->Kill();
    }
    // The lambdas hold copies of the material pointer and the texture name, so they do not reach
    // into this controller. The tween's target is the picture that the material belongs to.
    engine::Material* material = _buttonBaseMat;
    const std::string id = _glowTexID;
    // Set before the tween is made, as the tween reads its starting point through the getter.
    material->SetTextureOffset(id, SHINE_FROM);
    _shineTween = engine::Tweens::To([material, id] { return material->GetTextureOffset(id); },
                                     [material, id](engine::Vec2 offset) {
                                         material->SetTextureOffset(id, offset);
                                     },
                                     SHINE_TO, SHINE_SECONDS)
                      ->SetTarget(buttonBase.get());
}

// ---- HologramBackButtonController ----

void HologramBackButtonController::Configure(const nlohmann::json& properties) {
    _hologramPath = properties.value("hologram", _hologramPath);
    _showOnStart = properties.value("showOnStart", _showOnStart);
}

void HologramBackButtonController::Start() {
    _button = gameObject().GetComponent<engine::Button>();
    // An empty path must not reach FindPart, which would answer it with this very object.
    engine::GameObject* target =
        _hologramPath.empty() ? nullptr : FindPart(gameObject(), _hologramPath);
    _hologram = ComponentAt<ToolBoxPimHologramController>(target);
    if (!_hologram) {
        KLog::Warning(kTag, "--- {0}: no hologram at '{1}'", gameObject().Path(), _hologramPath);
        // The button is not taken over in this case and goes on handling its taps by itself.
        return;
    }
    if (_button) {
        // The button's own listeners hear of a tap once the hologram is away.
        _button->interactable = false;
        // Marks that taps now go through this controller. Without the mark OnPointerClick stays
        // out of it, or a button that still works by itself would report the tap twice.
        _holdsButton = true;
    }
    if (_showOnStart) {
        _hologram->ShowHologram();
    }
}

void HologramBackButtonController::OnPointerClick(const engine::PointerEvent& event) {
    // Further taps during the fold are dropped, so the listeners hear of one tap and not of
    // several.
    if (!_holdsButton || _hiding) {
        return;
    }
    // Start did find a hologram, so an empty reference here means it has gone since and there is
    // nothing to wait for.
    if (!_hologram) {
        PassOn(event);
        return;
    }
    _hiding = true;
    engine::Ref<HologramBackButtonController> self(this);
    // The event is copied into the callback, which runs long after this call has returned.
    _hologram->HideHologram([self, event] {
        if (self) {
            self->_hiding = false;
            self->PassOn(event);
        }
    });
}

void HologramBackButtonController::PassOn(const engine::PointerEvent& event) {
    if (!_button) {
        return;
    }
    // The button is opened for this one call and closed again, so the next tap has to wait for the
    // hologram too.
    _button->interactable = true;
    _button->OnPointerClick(event);
    // Checked again because a listener may have destroyed the button, for instance by closing its
    // page.
    if (_button) {
        _button->interactable = false;
    }
}

// ---- Registration ----

void RegisterHologramComponents() {
    // The shared base class is not registered, so templates can name the loading and the toolbox
    // hologram but not the base itself.
    engine::ComponentFactory::Register<LoadingPimHologramController>(
        "LoadingPimHologramController");
    engine::ComponentFactory::Register<ToolBoxPimHologramController>(
        "ToolBoxPimHologramController");
    engine::ComponentFactory::Register<PimFaceFrameController>("PimFaceFrameController");
    engine::ComponentFactory::Register<DialogButtonShineController>("DialogButtonShineController");
    engine::ComponentFactory::Register<HologramBackButtonController>(
        "HologramBackButtonController");
}

}  // namespace oru
