#pragma once

#include <array>
#include <random>
#include <string>
#include <vector>

#include "engine/animator.h"
#include "engine/object.h"
#include "engine/random_seeds.h"
#include "engine/tween.h"
#include "engine/ui.h"

namespace oru {

// One reward of the upgrade dialog's panel: it flies in from the left when
// the panel appears and, on collecting, sends a copy of its icon flying to
// where the reward goes (the memory button, or Pim).
//
// Template kind "GiftItemController", paths below the item:
//   {"kind": "GiftItemController", "giftItemIconBase": "Content/IconBase",
//    "itemContentRoot": "Content", "flyTarget": "MainForegroundCanvas/MemoryButton",
//    "offSet": [0, 0]}
// "flyTarget" (a path from the scene roots) is given only on items that fly
// to the memory button; the others fly to Pim.
class GiftItemController : public engine::Component {
  public:
    static constexpr const char* PIM_ANIM_ROOT = "Models/Human/PimRoot/PimAnimRoot";
    static constexpr float FLY_SECONDS = 1.3f;
    static constexpr float BOUNCE_SCALE = 1.1f;

    std::string_view Kind() const override { return "GiftItemController"; }
    void Configure(const nlohmann::json& properties) override;
    void Awake() override;

    void GiftItemAppear();
    void FlyIcon();
    // Stops the item's animation and puts its content back home, full size.
    void ResetAnim();

    engine::GameObject* FlyingIcon() const { return _flyIconGO.get(); }
    engine::GameObject* Icon() const { return _giftItemIcon.get(); }
    // The middle of the flight path is drawn at random; tests fix the draw.
    void SeedRandom(uint32_t seed) { _random.seed(seed); }

    engine::Ref<engine::RectTransform> giftItemIconBase;
    engine::Ref<engine::RectTransform> itemContentRoot;
    engine::Ref<engine::GameObject> flyTarget;
    engine::Vec2 offSet{};
    // Slots of the template's ripple decoration; no behaviour uses them.
    engine::Ref<engine::GameObject> waveRoot;
    std::array<engine::Ref<engine::GameObject>, 4> waves;

  private:
    void EnsureOrigin();
    engine::GameObject* Destination();

    std::string _iconBasePath;
    std::string _contentPath;
    std::string _flyTargetPath;
    std::string _waveRootPath;
    engine::Ref<engine::GameObject> _giftItemIcon;
    engine::Vec2 _itemOriginPos{};
    bool _originKnown = false;
    engine::SequencePtr _sequence;
    engine::Ref<engine::GameObject> _flyIconGO;
    std::mt19937 _random{engine::RandomSeeds::Next()};
};

// The reward panel of the upgrade dialog: it slides in over a dimming mask,
// shows its rewards one after another and, on collecting, flies them away
// and lets Pim bounce into its level-up look.
//
// Template kind "GiftPanelController", paths below the controller's object:
//   {"kind": "GiftPanelController", "blackMask": "BlackMask", "giftPanel": "Panel"}
class GiftPanelController : public engine::Component {
  public:
    static constexpr float PANEL_DROP = 1500;

    std::string_view Kind() const override { return "GiftPanelController"; }
    void Configure(const nlohmann::json& properties) override;
    void Awake() override;

    void PanelAppear();
    void HidePanel();
    void ResetAnim();

    // The rewards in the order they appear.
    const std::vector<engine::Ref<GiftItemController>>& Items() const { return _giftItems; }
    // Leaves out a reward of this cycle (0: the memory chip, 1: Pim's level)
    // and hides it. Later items move up by one, and the rewards left close
    // ranks about the middle of their row.
    void DropItem(size_t index);

    engine::Ref<engine::Image> blackMask;
    engine::Ref<engine::RectTransform> giftPanel;
    engine::Ref<engine::Animator> pimAnimator;

  private:
    engine::SequencePtr NewSequence();
    void FindPimAnimator();
    void CentreItems();

    std::string _maskPath;
    std::string _panelPath;
    engine::SequencePtr _sequence;
    engine::Vec2 _panelOriginPos{};
    std::vector<engine::Ref<GiftItemController>> _giftItems;
    float _blackMaskOriginAlpha = 1;
    // Fades the panel's contents with the mask when it flies away, so no
    // label stays bright over the scene; optional in the template.
    engine::Ref<engine::CanvasGroup> _panelGroup;
    // Distance between neighbouring rewards, from the template.
    float _itemPitch = 0;
};

}  // namespace oru
