#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/animator.h"
#include "engine/graphics.h"
#include "engine/object.h"
#include "engine/tween.h"
#include "engine/ui.h"

namespace oru {

// Small helpers for the hologram parts' colours.
class UXUtils {
  public:
    static constexpr const char* MAIN_COLOR = "_Color";

    // Sets the alpha of the colour to 0, keeping red, green and blue.
    static void ClearAlpha(engine::Material* material, const std::string& property = MAIN_COLOR);
    static void ClearAlpha(engine::Image* image);
    static void ClearAlpha(engine::RawImage* image);
    static void ClearAlpha(engine::Text* text);
};

// Where an object's pivot lies in the layout of the root canvas (reference
// units, y up), its own and its ancestors' turns applied.
engine::Vec2 WorldPosition(const engine::GameObject& object);
// A layout point in the local space of `space`: reference units about its
// pivot, y up, its scale and turn undone. The renderer's "_TargetPos" reads
// points in this same space.
engine::Vec2 InverseTransformPoint(const engine::GameObject& space, engine::Vec2 world);
// An object by path below `from` ("" is `from` itself), or from a root
// object of its scene, or of another live scene, when the path starts with
// "/" ("/Canvas/Pim/Beam").
engine::GameObject* FindPart(engine::GameObject& from, const std::string& path);

// What both of Pim's holograms share: a beam from Pim ("modelLightTransform",
// a graphic whose material has "_TargetPos"), the hologram image on the
// interface ("uiLightImage") and a glow around it ("holoGlowRenderer"). The
// beam follows the image every frame. Template properties name the parts by
// path below this object, or from a root object when they start with "/"
// ("/Canvas/Pim/Beam").
class PimHologramControllerBase : public engine::Component {
  public:
    static constexpr const char* TARGET_POS = "_TargetPos";

    void Configure(const nlohmann::json& properties) override;
    void Awake() override;
    void LateUpdate() override;

    engine::Graphic* ModelLight() const { return _modelLight.get(); }
    engine::Image* UiLightImage() const { return uiLightImage.get(); }
    engine::Graphic* HoloGlow() const { return holoGlowRenderer.get(); }
    engine::Vec2 UiModelRelativePos() const { return _uiModelRelativePos; }
    const engine::SequencePtr& AppearSequence() const { return _hologramAppearSeq; }
    const engine::SequencePtr& FlickerSequence() const { return _flickerSeq; }

  protected:
    // Hides the three parts with alpha 0 and stops the appear and flicker.
    virtual void Reset();
    void ShowParts();
    void HideParts();
    void AimBeam();
    // Adds a fade of `graphic` at `at` seconds when the part exists.
    static void InsertFade(const engine::SequencePtr& sequence, float at, engine::Graphic* graphic,
                           float to, float seconds, std::optional<engine::Ease> ease = {});
    static void KillSequence(engine::SequencePtr& sequence);
    engine::GameObject* Resolve(const std::string& path) const;

    std::string _modelLightPath = "ModelLight";
    std::string _uiLightImagePath = "UiLightImage";
    std::string _holoGlowPath = "HoloGlow";

    engine::Ref<engine::GameObject> modelLightTransform;
    engine::Ref<engine::Graphic> _modelLight;
    engine::Ref<engine::Graphic> holoGlowRenderer;
    engine::Ref<engine::Image> uiLightImage;
    engine::Ref<engine::RectTransform> _holoAreaTransform;
    engine::Vec2 _originSizeDelta{};
    engine::SequencePtr _hologramAppearSeq;
    engine::SequencePtr _flickerSeq;
    engine::Vec2 _uiModelRelativePos{};
    std::string _targetPosUniformID = TARGET_POS;
};

// Pim's loading hologram over the leaving screen: Pim rises into its loading
// loop, the screen dims and a loading label fades in, then the beam draws a
// hologram that scans up and down the screen and flickers; stopping fades
// it all out and sends Pim back down. Besides the shared parts, template
// properties name "pimAnim", "blackMask", "loadingTextImage" and "loadingText".
class LoadingPimHologramController : public PimHologramControllerBase {
  public:
    static constexpr const char* MOVEMENT_LOADING = "Movement_Loading";
    static constexpr const char* ALL_CLEAR = "All_Clear";
    static constexpr float MASK_ALPHA = 0.7f;
    static constexpr float FADE_SECONDS = 0.5f;
    static constexpr float APPEAR_DELAY = 0.5f;
    static constexpr float APPEAR_SECONDS = 0.6f;
    static constexpr float BEAM_ALPHA = 0.4f;
    static constexpr float IMAGE_ALPHA = 0.6f;
    static constexpr float GLOW_ALPHA = 0.2f;
    static constexpr float SCAN_SECONDS = 1.0f;
    static constexpr float FLICKER_SECONDS = 0.5f;

    std::string_view Kind() const override { return "LoadingPimHologramController"; }
    void Configure(const nlohmann::json& properties) override;
    void Awake() override;

    // Loading begins.
    void StartAnimation();
    // The next scene is ready.
    void StopAnimation();

    engine::Animator* PimAnimController() const { return pimAnimController.get(); }
    const engine::SequencePtr& ScanningSequence() const { return _scanningSeq; }

  protected:
    void Reset() override;

  private:
    void FadeIn(engine::Graphic* graphic, float to);
    void FadeOut(engine::Graphic* graphic);
    void StartLoops();

    std::string _pimAnimPath = "PimAnim";
    std::string _blackMaskPath = "BlackMask";
    std::string _loadingTextImagePath = "LoadingTextImage";
    std::string _loadingTextPath = "LoadingText";

    engine::SequencePtr _scanningSeq;
    // The fade-out of StopAnimation; a new start calls it off.
    engine::SequencePtr _fadeOutSeq;
    engine::Ref<engine::GameObject> _pimAnimObject;
    engine::Ref<engine::Animator> pimAnimController;
    engine::Ref<engine::Image> blackMask;
    engine::Ref<engine::Image> loadingTextImage;
    engine::Ref<engine::Text> loadingText;
};

// The toolbox's hologram panel: this object's rectangle unfolds upwards
// from height 0 while beam, image and glow flash in, then flickers; hiding
// folds it away. Besides the shared parts, "holoMask" names the object whose
// RectMask2D clips the panel while it moves (this object by default).
class ToolBoxPimHologramController : public PimHologramControllerBase {
  public:
    static constexpr float UNFOLD_SECONDS = 1.15f;
    static constexpr float FLASH_SECONDS = 0.5f;
    static constexpr float SETTLE_AT = 0.4f;
    static constexpr float SETTLE_SECONDS = 0.8f;
    static constexpr float SETTLE_ALPHA = 0.2f;
    static constexpr float GLOW_FLASH_ALPHA = 0.4f;
    static constexpr float FLICKER_ALPHA = 0.25f;
    static constexpr float BEAM_FLICKER_SECONDS = 0.15f;
    static constexpr float IMAGE_FLICKER_SECONDS = 0.25f;
    static constexpr float GLOW_FLICKER_SECONDS = 0.3f;
    static constexpr float FOLD_SECONDS = 0.3f;
    static constexpr float LAST_FLASH_SECONDS = 0.2f;
    static constexpr float HIDE_CALLBACK_SECONDS = 0.5f;

    std::string_view Kind() const override { return "ToolBoxPimHologramController"; }
    void Configure(const nlohmann::json& properties) override;
    void Awake() override;

    void ShowHologram();
    void HideHologram() { HideHologram(nullptr); }
    // `completedCallback` runs 0.5 s after hiding starts. Showing again
    // before then calls the hide off, and its callbacks with it; hiding
    // again runs them all at the end of the last hide.
    void HideHologram(std::function<void()> completedCallback);

    engine::RectMask2D* HoloMask() const { return holoMask.get(); }
    engine::Vec2 OriginSizeDelta() const { return _originSizeDelta; }
    bool IsHiding() const;

  protected:
    void Reset() override;

  private:
    void StartFlicker();
    void CancelHide();

    std::string _holoMaskPath;
    engine::Ref<engine::RectMask2D> holoMask;
    engine::SequencePtr _hideSeq;
    std::vector<std::function<void()>> _hideCallbacks;
};

// Pim's eyes as one cell of a sheet of `maxFrameCol` x `maxFrameRow` frames
// ("_EyeTex" of the face graphic's material), frame (0, 0) at the top left.
// "faceMeshRenderer" names the face graphic by path (this object when left
// out). Animations drive "frameCol" and "frameRow".
class PimFaceFrameController : public engine::Component, public engine::AnimatedProperties {
  public:
    static constexpr const char* EYE_TEX = "_EyeTex";

    std::string_view Kind() const override { return "PimFaceFrameController"; }
    void Configure(const nlohmann::json& properties) override;
    void Start() override;
    void LateUpdate() override;
    bool SetAnimatedFloat(std::string_view property, float value) override;
    std::optional<float> GetAnimatedFloat(std::string_view property) const override;

    // Sets the eye texture's scale and offset for the current frame.
    void ApplyFrame();
    engine::Graphic* FaceMeshRenderer() const { return faceMeshRenderer.get(); }

    int frameCol = 0;
    int frameRow = 0;
    int maxFrameCol = 4;
    int maxFrameRow = 5;

  private:
    std::string _facePath;
    engine::Ref<engine::Graphic> faceMeshRenderer;
    std::string _eyeTexID = EYE_TEX;
    float _frameColStep = 0;
    float _frameRowStep = 0;
    engine::Vec2 _eyeTexOffset{};
};

// A light sweeping across a dialog button from right to left: the offset of
// the glow texture ("_GlowTex") of the button's own material moves from
// (1, 0.18) to (-1, 0.18) over 2 s. "buttonBase" names the button's image
// by path (this object when left out); "shineOnEnable" shines whenever the
// button shows.
class DialogButtonShineController : public engine::Component {
  public:
    static constexpr const char* GLOW_TEX = "_GlowTex";
    static constexpr engine::Vec2 SHINE_FROM{1, 0.18f};
    static constexpr engine::Vec2 SHINE_TO{-1, 0.18f};
    static constexpr float SHINE_SECONDS = 2.0f;

    std::string_view Kind() const override { return "DialogButtonShineController"; }
    void Configure(const nlohmann::json& properties) override;
    void Awake() override;
    void OnEnable() override;

    void Shine();

    engine::Image* ButtonBase() const { return buttonBase.get(); }
    engine::Vec2 GlowOffset() const;

  private:
    std::string _buttonBasePath;
    bool _shineOnEnable = false;
    engine::Ref<engine::Image> buttonBase;
    engine::Material* _buttonBaseMat = nullptr;
    std::string _glowTexID = GLOW_TEX;
    engine::TweenPtr _shineTween;
};

// A back button that folds a hologram away before it does its job: it takes
// the button's taps, hides the hologram ("hologram": the path of a
// ToolBoxPimHologramController, from a root object when it starts with "/")
// and then passes the tap on to the button's own listeners. "showOnStart"
// unfolds the hologram when the scene starts. Without a hologram the button
// keeps working by itself.
class HologramBackButtonController : public engine::Component {
  public:
    std::string_view Kind() const override { return "HologramBackButtonController"; }
    void Configure(const nlohmann::json& properties) override;
    void Start() override;
    bool WantsPointer() const override { return _holdsButton; }
    void OnPointerClick(const engine::PointerEvent& event) override;

    ToolBoxPimHologramController* Hologram() const { return _hologram.get(); }

  private:
    void PassOn(const engine::PointerEvent& event);

    std::string _hologramPath;
    bool _showOnStart = true;
    bool _holdsButton = false;
    bool _hiding = false;
    engine::Ref<engine::Button> _button;
    engine::Ref<ToolBoxPimHologramController> _hologram;
};

// Names the hologram kinds for view templates.
void RegisterHologramComponents();

}  // namespace oru
