#pragma once

#include <string>
#include <vector>

#include "engine/object.h"
#include "engine/tween.h"
#include "engine/ui.h"

namespace oru {

// The small "loading" indicator: its letters fade in one after another,
// then ripple in a wave until it is hidden. The letters are the images of
// the children of "loadingTextRoot" (a path below this object, default
// "LoadingText"). An Animator on the same object gets the boolean
// "isVisible".
class SmallLoadingController : public engine::Component {
  public:
    static constexpr const char* IS_VISIBLE = "isVisible";
    // Seconds, and reference units for the rise.
    static constexpr float LETTER_INTERVAL = 0.08f;
    static constexpr float FADE_IN_DURATION = 0.2f;
    static constexpr float WAVE_PERIOD = 2.25f;
    static constexpr float RISE_HEIGHT = 12;
    static constexpr float RISE_DURATION = 0.2f;
    static constexpr float FADE_OUT_DURATION = 0.4f;

    std::string_view Kind() const override { return "SmallLoadingController"; }
    void Configure(const nlohmann::json& properties) override;
    // Appears when it first becomes active.
    void Awake() override;
    void OnDestroy() override;

    void Appear();
    void Hide();

    const std::vector<engine::Ref<engine::Image>>& Letters() const { return _letters; }
    // Where each letter rests (its anchored position when first seen).
    const std::vector<engine::Vec2>& RestPositions() const { return _positions; }

  private:
    void CollectLetters();
    void StopSequences();
    void SetVisibleFlag(bool visible);
    void StartWave();

    std::string _rootPath = "LoadingText";
    engine::Ref<engine::GameObject> loadingTextRoot;
    std::vector<engine::Ref<engine::Image>> _letters;
    std::vector<engine::Vec2> _positions;
    bool _collected = false;
    // The fade-in followed by the wave, and the fade-out.
    engine::SequencePtr _appearSequence;
    engine::SequencePtr _waveSequence;
    engine::SequencePtr _hideSequence;
};

}  // namespace oru
