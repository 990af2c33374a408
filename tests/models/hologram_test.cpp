/*
 * Builds small holograms and buttons from inline JSON templates, plays them frame by frame, and
 * checks alphas, sizes, positions and callbacks at chosen times. The shared fixture registers the
 * component kinds before a template is instantiated, and the derived fixtures keep pointers to the
 * parts their tests sample. Start, stop, show and hide are called directly or set off by an
 * injected tap; frames must run in between, since fades, folds and loops advance with them. The
 * asset tests load shipped scenes and a dialog instead and search the captured log for complaints.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "app/scene_router.h"
#include "engine/log.h"
#include "engine/templates.h"
#include "engine/tween.h"
#include "engine/ui.h"
#include "engine_fixture.h"
#include "models/hologram_controllers.h"

namespace oru {
namespace {

using engine::Vec2;

// The loading hologram as the transition scene lays it out, in small: a
// full-screen layer with the mask, a scanning line at the top edge with its
// glow, the beam above the screen's centre and the loading label.
constexpr const char* kLoading = R"({"name": "Anim",
  "rect": {"anchorMin": [0, 0], "anchorMax": [1, 1], "size": [0, 0]},
  "components": [{"kind": "LoadingPimHologramController", "modelLightTransform": "Beam",
                  "uiLightImage": "Scan", "holoGlowRenderer": "Scan/Glow"}],
  "children": [
    {"name": "BlackMask", "rect": {"anchorMin": [0, 0], "anchorMax": [1, 1], "size": [0, 0]},
     "components": [{"kind": "Image", "color": "#000000"}]},
    {"name": "Scan", "rect": {"anchorMin": [0, 1], "anchorMax": [1, 1], "size": [0, 200]},
     "components": [{"kind": "Image", "sprite": "scan"}],
     "children": [{"name": "Glow", "rect": {"anchorMin": [0, 0], "anchorMax": [1, 1]},
                   "components": [{"kind": "Image", "sprite": "glow"}]}]},
    {"name": "Beam", "rect": {"pos": [0, 100], "size": [300, 600]},
     "components": [{"kind": "Image", "sprite": "beam"}]},
    {"name": "PimAnim", "rect": {"size": [360, 360]}},
    {"name": "LoadingTextImage", "rect": {"size": [420, 100]},
     "components": [{"kind": "Image", "sprite": "label"}]},
    {"name": "LoadingText", "rect": {"size": [420, 100]},
     "components": [{"kind": "Text", "text": "加载中..."}]}]})";

// The toolbox's panel, 800 x 600 unfolding upwards from the centre, with
// the beam at Pim below it.
constexpr const char* kToolBox = R"({"name": "Screen",
  "rect": {"anchorMin": [0, 0], "anchorMax": [1, 1], "size": [0, 0]},
  "children": [
    {"name": "Pim", "rect": {"pos": [0, -500], "size": [300, 300]},
     "children": [{"name": "Beam", "rect": {"size": [200, 400]},
                   "components": [{"kind": "Image", "sprite": "beam"}]}]},
    {"name": "Panel", "rect": {"pivot": [0.5, 0], "size": [800, 600]},
     "components": [{"kind": "RectMask2D"},
                    {"kind": "ToolBoxPimHologramController",
                     "modelLightTransform": "/Screen/Pim/Beam",
                     "uiLightImage": "Image", "holoGlowRenderer": "Glow"}],
     "children": [
       {"name": "Glow", "rect": {"anchorMin": [0, 0], "anchorMax": [1, 1], "size": [100, 100]},
        "components": [{"kind": "Image", "sprite": "glow"}]},
       {"name": "Image", "rect": {"anchorMin": [0, 0], "anchorMax": [1, 1], "size": [0, 0]},
        "components": [{"kind": "Image", "sprite": "panel"}]}]},
    {"name": "Back", "rect": {"pos": [0, -800], "size": [400, 120]},
     "components": [{"kind": "Image"}, {"kind": "Button"},
                    {"kind": "HologramBackButtonController", "hologram": "/Screen/Panel",
                     "showOnStart": false}]}]})";

// Helpers shared by the tests below. Those that use ASSERT return void, as GoogleTest requires,
// and a fatal failure in them leaves only the helper: the calling test runs on, with the failure
// recorded.
class HologramTest : public EngineTest {
  protected:
    void SetUp() override {
        // The engine comes up first. The component kinds must be registered before Make, because
        // the templates name them as strings.
        EngineTest::SetUp();
        engine::Tweens::ResetForTests();
        RegisterHologramComponents();
    }
    void TearDown() override {
        // Some tests end with endless loops still active. Dropping the tweens before the engine
        // goes down keeps them out of the next test, and SetUp resets them once more.
        engine::Tweens::ResetForTests();
        EngineTest::TearDown();
    }
    // Returns null after recording a failure when the template can't be instantiated, so a caller
    // that goes on to use the object has to check it first.
    engine::GameObject* Make(const char* json) {
        auto made = engine::Instantiate(nlohmann::json::parse(json));
        EXPECT_TRUE(made) << (made ? "" : made.error().message);
        return made ? made.value() : nullptr;
    }
    // Runs frames until `done` holds, at most `seconds` long; false when it never did.
    bool RunUntil(const std::function<bool()>& done, double seconds = 5) {
        // Counts 60 frames to the second, plus one: the default 5 seconds allow 301 frames. The
        // condition is tested before each frame, so one that already holds costs no frame at all.
        for (int i = 0; i < static_cast<int>(seconds * 60) + 1; ++i) {
            if (done()) {
                return true;
            }
            E().RunFrame();
        }
        // One last look, for a condition that came true in the final frame.
        return done();
    }
    // Runs frames until a sequence has played `seconds` of its current loop.
    void RunSequenceTo(const engine::SequencePtr& sequence, float seconds) {
        ASSERT_TRUE(sequence);
        // Stops on the first frame at or past the mark. The 1e-4 slack absorbs rounding in the
        // summed frame times, which could otherwise cost a whole extra frame. It only runs
        // forward: a mark already passed returns at once, so callers ask for rising times.
        ASSERT_TRUE(RunUntil([&] { return sequence->Elapsed() >= seconds - 1e-4f; }));
    }
    static float Alpha(const engine::Graphic* g) { return g->color.a; }
    // The path has to exist below `root`, as the found object is used unchecked.
    static engine::Image* ImageAt(engine::GameObject* root, const char* path) {
        return root->Find(path)->GetComponent<engine::Image>();
    }
};

// Builds the small loading hologram for each test and leaves it unstarted. The pointers are
// borrowed from the instantiated tree and are never deleted here.
class LoadingHologramTest : public HologramTest {
  protected:
    void SetUp() override {
        HologramTest::SetUp();
        root = Make(kLoading);
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can use these
        // pointers without checking `root` again.
        ASSERT_TRUE(root);
        holo = root->GetComponent<LoadingPimHologramController>();
        mask = ImageAt(root, "BlackMask");
        label = root->Find("LoadingText")->GetComponent<engine::Text>();
    }
    // Beam, image and glow alphas.
    std::vector<float> Parts() const {
        // The order matters: expected lists such as {0.4, 0.6, 0.2} are written beam first, then
        // image, then glow.
        return {Alpha(holo->ModelLight()), Alpha(holo->UiLightImage()), Alpha(holo->HoloGlow())};
    }
    static void ExpectAlphas(const std::vector<float>& got, const std::vector<float>& want) {
        // Fatal, so that the loop below can't index past the end of the shorter list.
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_NEAR(got[i], want[i], 0.01f) << "part " << i;
        }
    }
    // Not the opposite of PartsHidden: with one part on and two off, both return false. Tests
    // therefore ask for the state they want instead of negating the other.
    bool PartsShown() const {
        return holo->ModelLight()->gameObject().ActiveSelf() &&
               holo->UiLightImage()->gameObject().ActiveSelf() &&
               holo->HoloGlow()->gameObject().ActiveSelf();
    }
    bool PartsHidden() const {
        return !holo->ModelLight()->gameObject().ActiveSelf() &&
               !holo->UiLightImage()->gameObject().ActiveSelf() &&
               !holo->HoloGlow()->gameObject().ActiveSelf();
    }
    // The line is anchored to the top edge, so 0 means it sits there and negative values are
    // pixels below it: -960 is halfway down the 1920-high screen.
    float ScanY() const {
        return holo->UiLightImage()
            ->gameObject()
            .GetComponent<engine::RectTransform>()
            ->anchoredPosition.y;
    }

    engine::GameObject* root = nullptr;
    LoadingPimHologramController* holo = nullptr;
    engine::Image* mask = nullptr;
    // The text child `LoadingText`, not the picture `LoadingTextImage` next to it.
    engine::Text* label = nullptr;
};

// Follows one whole run: hidden at first, shown at alpha 0 while the parts wait, faded in, then
// looping. The parts become active at once on StartAnimation, so during the wait only their alpha
// keeps them out of sight.
TEST_F(LoadingHologramTest, StartsHiddenThenAppearsScansAndFlickers) {
    EXPECT_TRUE(PartsHidden());
    EXPECT_FALSE(root->Find("PimAnim")->ActiveSelf());
    EXPECT_FALSE(mask->gameObject().ActiveSelf());
    ExpectAlphas(Parts(), {0, 0, 0});

    holo->StartAnimation();
    EXPECT_TRUE(PartsShown());
    EXPECT_TRUE(root->Find("PimAnim")->ActiveSelf());
    E().Advance(0.45);
    ExpectAlphas(Parts(), {0, 0, 0});  // still waiting
    EXPECT_GT(Alpha(mask), 0.5f) << "the mask fades in meanwhile";
    EXPECT_LT(Alpha(mask), 0.7f);

    // The appear fades end on 0.4, 0.6 and 0.2; the loops start from there.
    ASSERT_TRUE(RunUntil([&] { return !holo->AppearSequence(); }));
    ExpectAlphas(Parts(), {0.4f, 0.6f, 0.2f});
    EXPECT_NEAR(Alpha(mask), 0.7f, 1e-4f);
    EXPECT_NEAR(Alpha(label), 1, 1e-4f);
    auto flicker = holo->FlickerSequence();
    auto scan = holo->ScanningSequence();
    ASSERT_TRUE(flicker && scan);

    struct Point {
        float at;  // seconds into the flicker, which starts with the scan
        std::vector<float> alphas;
        float scanY;  // the screen is 1920 high
    };
    // The flicker peaks at 0.5 s and is back at its low values at 1.0 s. The scan takes twice as
    // long: down to -1920 in the first second, back to 0 in the next. So 3.5 s shows the same as
    // 1.5 s, one round trip of the scan later.
    const Point points[] = {
        {0.5f, {1, 1, 1}, -960},       {1.0f, {0.4f, 0.6f, 0.2f}, -1920}, {1.5f, {1, 1, 1}, -960},
        {2.0f, {0.4f, 0.6f, 0.2f}, 0}, {3.5f, {1, 1, 1}, -960},
    };
    // The times must rise from row to row, because RunSequenceTo can't go back.
    for (const Point& p : points) {
        SCOPED_TRACE(p.at);
        RunSequenceTo(flicker, p.at);
        ExpectAlphas(Parts(), p.alphas);
        // The line covers 1920 px in a second, 32 px a frame on average, so a tolerance of 1 px
        // also notices a scan that is a single frame off halfway down.
        EXPECT_NEAR(ScanY(), p.scanY, 1);
    }
    EXPECT_TRUE(flicker->IsActive() && scan->IsActive()) << "both loop without end";
}

// Stops one frame into the start, while the parts still wait at alpha 0. The appear sequence has
// to die with the stop, or it would start the loops later on a hologram that is already hidden.
TEST_F(LoadingHologramTest, StopRightAfterStartFadesEverythingOutAndHides) {
    holo->StartAnimation();
    E().RunFrame();
    holo->StopAnimation();
    EXPECT_FALSE(holo->AppearSequence()) << "killed before its loops could start";
    E().Advance(0.25);
    EXPECT_TRUE(PartsShown()) << "hidden only once the fades are done";
    EXPECT_GT(Alpha(mask), 0);
    // Together with the 0.25 s above this makes 0.55 s, so the parts must be switched off
    // somewhere between those two times.
    E().Advance(0.3);
    EXPECT_TRUE(PartsHidden());
    ExpectAlphas(Parts(), {0, 0, 0});
    EXPECT_NEAR(Alpha(mask), 0, 1e-4f);
    EXPECT_NEAR(Alpha(label), 0, 1e-4f);
    // Time enough for a leftover of the start to show itself; neither loop may have begun.
    E().Advance(2);
    EXPECT_FALSE(holo->FlickerSequence());
    EXPECT_FALSE(holo->ScanningSequence());
    ExpectAlphas(Parts(), {0, 0, 0});
}

// Stops a quarter second into the flicker, with all three alphas on their way up, so a fade that
// began from fixed values would show as a jump in the next frame.
TEST_F(LoadingHologramTest, StopDuringTheLoopsFadesFromWhereTheyAre) {
    holo->StartAnimation();
    ASSERT_TRUE(RunUntil([&] { return holo->FlickerSequence() != nullptr; }));
    RunSequenceTo(holo->FlickerSequence(), 0.25f);
    const std::vector<float> before = Parts();
    holo->StopAnimation();
    // The flicker has to be gone at once, since it would go on writing the alphas that the
    // fade-out now drives. The scan is only required to be gone once the parts are hidden.
    EXPECT_FALSE(holo->FlickerSequence());
    E().RunFrame();
    const std::vector<float> after = Parts();
    for (size_t i = 0; i < before.size(); ++i) {
        // One frame later each alpha must have dropped, but by less than a fifth. A beam at 0.7,
        // for example, would have to land between 0.56 and 0.7.
        EXPECT_LT(after[i], before[i]);
        EXPECT_GT(after[i], before[i] * 0.8f) << "a fade, not a jump";
    }
    E().Advance(0.5);
    EXPECT_TRUE(PartsHidden());
    EXPECT_FALSE(holo->ScanningSequence()) << "no scanning left once hidden";
}

// Restarts 0.2 s into a fade-out. The check comes 0.6 s later, 0.8 s after the stop, by when an
// undisturbed fade-out would have hidden the parts: the test of an early stop finds them hidden
// after 0.55 s.
TEST_F(LoadingHologramTest, StartingAgainCallsOffTheFadeOut) {
    holo->StartAnimation();
    E().Advance(1.5);
    holo->StopAnimation();
    E().Advance(0.2);
    holo->StartAnimation();
    E().Advance(0.6);
    EXPECT_TRUE(PartsShown()) << "the old fade-out must not hide the new hologram";
    EXPECT_NEAR(Alpha(mask), 0.7f, 0.05f) << "the mask fades in, not out";
    ASSERT_TRUE(RunUntil([&] { return holo->FlickerSequence() != nullptr; }));
    ExpectAlphas(Parts(), {0.4f, 0.6f, 0.2f});
}

// Checks the vector from beam to scanning line, expressed in the beam's own axes, both on the
// controller and in the beam's material. The hologram is never started here, so the aim has to be
// kept up to date even while the parts are inactive.
TEST_F(LoadingHologramTest, BeamAimsAtTheImageInItsOwnSpace) {
    // The line's pivot is at the top edge (540, 1920); the beam's at (540, 1060).
    struct Case {
        const char* name;
        float scanY;
        Vec2 beamScale;
        float beamTurn;
        Vec2 expected;
    };
    // Unscaled and unturned, the vector is 1920 - 1060 = 860 straight up. Moving the line by -1060
    // gives 860 - 1060 = -200, below the beam. A scale of 2 halves the distance to 430. A quarter
    // turn of the beam turns the vector back by 90 degrees, so up becomes the beam's x axis: (860,
    // 0).
    const Case cases[] = {
        {"line at the top", 0, {1, 1}, 0, {0, 860}},
        {"line scanned down past the beam", -1060, {1, 1}, 0, {0, -200}},
        {"beam scaled twice", 0, {2, 2}, 0, {0, 430}},
        {"beam turned a quarter", 0, {1, 1}, 90, {860, 0}},
    };
    auto* scan = holo->UiLightImage()->gameObject().GetComponent<engine::RectTransform>();
    engine::GameObject& beam = holo->ModelLight()->gameObject();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case sets offset, scale and turn in full, so nothing carries over from the case
        // before.
        scan->anchoredPosition.y = c.scanY;
        beam.transform.localScale = c.beamScale;
        beam.transform.localRotation = c.beamTurn;
        // The aim is worked out as part of a frame, so the new transforms count only after this
        // one.
        E().RunFrame();
        EXPECT_NEAR(holo->UiModelRelativePos().x, c.expected.x, 0.01f);
        EXPECT_NEAR(holo->UiModelRelativePos().y, c.expected.y, 0.01f);
        const engine::Vec4 target =
            holo->ModelLight()->material().GetVector(PimHologramControllerBase::TARGET_POS);
        EXPECT_NEAR(target.x, c.expected.x, 0.01f);
        EXPECT_NEAR(target.y, c.expected.y, 0.01f);
        EXPECT_EQ(target.w, 0);
    }
}

// Builds the toolbox panel with its beam outside the panel's own subtree. The template gives the
// beam as a path from the root, `/Screen/Pim/Beam`, while image and glow are named relative to the
// panel; SetUp checks that both ways of naming lead to a part.
class ToolBoxHologramTest : public HologramTest {
  protected:
    void SetUp() override {
        HologramTest::SetUp();
        screen = Make(kToolBox);
        ASSERT_TRUE(screen);
        holo = screen->Find("Panel")->GetComponent<ToolBoxPimHologramController>();
        rect = holo->gameObject().GetComponent<engine::RectTransform>();
        beam = holo->ModelLight();
        image = holo->UiLightImage();
        glow = holo->HoloGlow();
        ASSERT_TRUE(beam && image && glow) << "parts found, the beam from the root";
    }
    engine::GameObject* screen = nullptr;
    ToolBoxPimHologramController* holo = nullptr;
    engine::RectTransform* rect = nullptr;
    engine::Graphic* beam = nullptr;
    engine::Graphic* image = nullptr;
    engine::Graphic* glow = nullptr;
};

// The panel is authored 800 x 600, but the controller folds its height to 0 before the first show.
// From there the test samples the flash, the unfolding, the settling at 0.2 and the flicker
// between 0.2 and 0.25.
TEST_F(ToolBoxHologramTest, ShowUnfoldsFlashesSettlesAndFlickers) {
    EXPECT_EQ(rect->sizeDelta, (Vec2{800, 0})) << "folded, width kept";
    EXPECT_TRUE(holo->HoloMask()->Enabled());
    EXPECT_FALSE(image->gameObject().ActiveSelf());

    holo->ShowHologram();
    EXPECT_TRUE(image->gameObject().ActiveSelf() && beam->gameObject().ActiveSelf() &&
                glow->gameObject().ActiveSelf());
    auto appear = holo->AppearSequence();
    RunSequenceTo(appear, 0.4f);
    // The flash fades are under way (eased out): the image nearly there.
    EXPECT_GT(Alpha(image), 0.9f);
    EXPECT_GT(rect->sizeDelta.y, 0);
    EXPECT_LT(rect->sizeDelta.y, 600);
    // The mask must still clip at 1.1 s and be off by 1.16 s, with the panel at exactly its full
    // size. This pins the end of the unfolding to a window of 0.06 s.
    RunSequenceTo(appear, 1.1f);
    EXPECT_TRUE(holo->HoloMask()->Enabled()) << "clipped while it unfolds";
    RunSequenceTo(appear, 1.16f);
    EXPECT_FALSE(holo->HoloMask()->Enabled());
    EXPECT_EQ(rect->sizeDelta, (Vec2{800, 600}));

    ASSERT_TRUE(RunUntil([&] { return !holo->AppearSequence(); }));
    for (auto* part : {beam, image, glow}) {
        EXPECT_NEAR(Alpha(part), 0.2f, 1e-3f);
    }
    auto flicker = holo->FlickerSequence();
    ASSERT_TRUE(flicker);
    // The parts don't flicker in step: at 0.15 s the beam is already at 0.25 while the image is
    // still below it, and at 0.3 s all three read 0.25.
    RunSequenceTo(flicker, 0.15f);
    EXPECT_NEAR(Alpha(beam), 0.25f, 1e-3f);
    EXPECT_LT(Alpha(image), 0.25f);
    RunSequenceTo(flicker, 0.3f);
    for (auto* part : {beam, image, glow}) {
        EXPECT_NEAR(Alpha(part), 0.25f, 1e-3f);
    }
    // Then back again, and on.
    E().Advance(0.5);
    EXPECT_TRUE(flicker->IsActive());
    for (auto* part : {beam, image, glow}) {
        EXPECT_GE(Alpha(part), 0.2f - 1e-3f);
        EXPECT_LE(Alpha(part), 0.25f + 1e-3f);
    }
}

// Hides 0.6 s into the show, with the panel partly unfolded, and follows the way back from the
// alphas and height of that moment: folded by 0.45 s, and the callback between 0.45 and 0.55 s.
TEST_F(ToolBoxHologramTest, HideDuringShowRunsFromWhereItStopped) {
    holo->ShowHologram();
    RunSequenceTo(holo->AppearSequence(), 0.6f);
    const float beamAt = Alpha(beam);
    const float glowAt = Alpha(glow);
    const float imageAt = Alpha(image);
    const float heightAt = rect->sizeDelta.y;
    ASSERT_GT(heightAt, 0);
    int called = 0;
    holo->HideHologram([&] { ++called; });
    EXPECT_FALSE(holo->AppearSequence());
    EXPECT_TRUE(holo->HoloMask()->Enabled());
    // Exact equality is right here: no frame has run since the values were read, so HideHologram
    // itself must not touch them.
    EXPECT_EQ(Alpha(beam), beamAt) << "stopped where it was, no jump";
    EXPECT_EQ(rect->sizeDelta.y, heightAt);

    // Three frames are 0.05 s, which the times noted below include. Beam and glow already fall and
    // the panel folds, while the image rises once more before it fades.
    E().AdvanceFrames(3);
    EXPECT_LT(Alpha(beam), beamAt);
    EXPECT_GT(Alpha(beam), beamAt * 0.5f);
    EXPECT_LT(Alpha(glow), glowAt);
    EXPECT_GT(Alpha(image), imageAt) << "the last flash";
    EXPECT_LT(rect->sizeDelta.y, heightAt);
    EXPECT_GT(rect->sizeDelta.y, heightAt * 0.5f);

    E().Advance(0.2);  // 0.25 s in
    EXPECT_EQ(rect->sizeDelta.x, 800);
    EXPECT_LT(Alpha(image), 1);
    E().Advance(0.2);  // 0.45 s in
    EXPECT_EQ(rect->sizeDelta, (Vec2{800, 0}));
    for (auto* part : {beam, image, glow}) {
        EXPECT_NEAR(Alpha(part), 0, 1e-4f);
    }
    EXPECT_EQ(called, 0) << "not before 0.5 s";
    E().Advance(0.1);
    EXPECT_EQ(called, 1);
    // The wait catches both a callback that fires again and the loop of the interrupted show
    // starting late.
    E().Advance(2);
    EXPECT_EQ(called, 1);
    EXPECT_FALSE(holo->FlickerSequence()) << "the show's loop never starts";
    EXPECT_EQ(rect->sizeDelta.y, 0);
}

// Two rules for hides that meet: callbacks of overlapping hides are held until the last hide is
// done and then run in the order they were asked for, and a show drops the ones still waiting.
TEST_F(ToolBoxHologramTest, HidesOverlapAndAShowCallsThemOff) {
    std::vector<std::string> calls;
    holo->ShowHologram();
    E().Advance(1.5);
    holo->HideHologram([&] { calls.push_back("first"); });
    E().Advance(0.2);
    holo->HideHologram([&] { calls.push_back("second"); });
    // Now 0.65 s after the first hide, past its own 0.5 s, but only 0.45 s after the second, so
    // neither may have run. The next 0.1 s brings the second to 0.55 s and both are called.
    E().Advance(0.45);
    EXPECT_TRUE(calls.empty()) << "the first waits for the second";
    E().Advance(0.1);
    EXPECT_EQ(calls, (std::vector<std::string>{"first", "second"}));

    calls.clear();
    // The panel is already folded at this point. Hiding it again still takes its time before the
    // callback, which leaves room for the show 0.1 s later to cancel it.
    holo->HideHologram([&] { calls.push_back("called off"); });
    E().Advance(0.1);
    holo->ShowHologram();
    E().Advance(2);
    EXPECT_TRUE(calls.empty()) << "the hologram never hid, so no one hears it did";
    EXPECT_TRUE(holo->FlickerSequence());
    EXPECT_EQ(rect->sizeDelta, (Vec2{800, 600}));
}

// The button's own listeners must hear the click only after the hologram has hidden, and once,
// however often it is tapped meanwhile.
TEST_F(ToolBoxHologramTest, BackButtonWaitsForTheHologramToFold) {
    auto* button = screen->Find("Back")->GetComponent<engine::Button>();
    int clicks = 0;
    button->AddListener([&] { ++clicks; });
    holo->ShowHologram();
    E().Advance(1.5);

    // The button's centre: (540, 960 + 800) on a 1920-high screen.
    auto tap = [&] {
        E().Pointer().Inject({engine::PointerAction::Down, 540, 1760, 1});
        E().RunFrame();
        E().Pointer().Inject({engine::PointerAction::Up, 540, 1760, 2});
        E().RunFrame();
    };
    tap();
    EXPECT_EQ(clicks, 0);
    tap();  // a second tap while folding changes nothing
    // The second tap took two frames, so about 0.43 s have passed since the first was released.
    // The panel is folded by now, yet the click still waits for the hide to end at 0.5 s; the next
    // 0.1 s takes it past that.
    E().Advance(0.4);
    EXPECT_EQ(clicks, 0);
    EXPECT_EQ(rect->sizeDelta.y, 0);
    E().Advance(0.1);
    EXPECT_EQ(clicks, 1);
    // A second click, held back for the second tap, would arrive within this second.
    E().Advance(1);
    EXPECT_EQ(clicks, 1);
}

// With a path that leads nowhere the button must still pass its click on, within the tap's own
// frames and without the wait for a fold, and leave a message in the log.
TEST_F(HologramTest, BackButtonWithoutAHologramWorksByItself) {
    // Opened before the button is made, so that a complaint logged during its creation is caught
    // as well.
    engine::LogCapture log;
    engine::GameObject* back = Make(R"({"name": "Back", "rect": {"size": [400, 120]},
        "components": [{"kind": "Image"}, {"kind": "Button"},
                       {"kind": "HologramBackButtonController", "hologram": "/Nowhere"}]})");
    int clicks = 0;
    back->GetComponent<engine::Button>()->AddListener([&] { ++clicks; });
    E().RunFrame();
    E().Pointer().Inject({engine::PointerAction::Down, 540, 960, 1});
    E().RunFrame();
    E().Pointer().Inject({engine::PointerAction::Up, 540, 960, 2});
    E().RunFrame();
    EXPECT_EQ(clicks, 1);
    EXPECT_TRUE(log.Contains("no hologram at '/Nowhere'"));
}

// The sheet has 4 columns and 5 rows, so one cell is 0.25 x 0.2 of the texture. Rows count from
// the top while texture offsets count from the bottom, which gives an offset of (col / 4, (4 -
// row) / 5).
TEST_F(HologramTest, EyeFrameIsACellOfTheSheetCountedFromTheTopLeft) {
    engine::GameObject* face = Make(R"({"name": "Face", "rect": {"size": [360, 360]},
        "components": [{"kind": "Image", "sprite": "face",
                        "material": {"_EyeTex": "Drawable/Pim/pim_eye_frames"}},
                       {"kind": "PimFaceFrameController"}]})");
    auto* eyes = face->GetComponent<PimFaceFrameController>();
    engine::Material& m = face->GetComponent<engine::Image>()->material();
    E().RunFrame();
    struct Case {
        int col;
        int row;
        Vec2 offset;
    };
    // Column 3, row 4 gives (0.75, 0), the last cell at the bottom right. Column 7, row -2 is
    // clamped to column 3, row 0 and gives (0.75, 0.8).
    const Case cases[] = {
        {0, 0, {0, 0.8f}},      {2, 0, {0.5f, 0.8f}}, {3, 4, {0.75f, 0}},
        {1, 3, {0.25f, 0.2f}},   // bottom-left origin: row 3 of 5 is the second from the bottom
        {7, -2, {0.75f, 0.8f}},  // beyond the sheet: the nearest edge frame
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.col << "," << c.row);
        eyes->frameCol = c.col;
        eyes->frameRow = c.row;
        // The material takes the new cell only when a frame runs, not when the fields are set.
        E().RunFrame();
        EXPECT_NEAR(m.GetTextureScale("_EyeTex").x, 0.25f, 1e-6f);
        EXPECT_NEAR(m.GetTextureScale("_EyeTex").y, 0.2f, 1e-6f);
        EXPECT_NEAR(m.GetTextureOffset("_EyeTex").x, c.offset.x, 1e-6f);
        EXPECT_NEAR(m.GetTextureOffset("_EyeTex").y, c.offset.y, 1e-6f);
    }
    // Animations set the frame through the component's properties.
    EXPECT_TRUE(eyes->SetAnimatedFloat("frameCol", 1.0f));
    EXPECT_TRUE(eyes->SetAnimatedFloat("frameRow", 2.0f));
    EXPECT_FALSE(eyes->SetAnimatedFloat("alpha", 1.0f));
    E().RunFrame();
    EXPECT_NEAR(m.GetTextureOffset("_EyeTex").x, 0.25f, 1e-6f);
    EXPECT_NEAR(m.GetTextureOffset("_EyeTex").y, 0.4f, 1e-6f);
}

// One sweep moves the glow's x offset from 1 to -1 in 2 s and leaves y at 0.18. Halfway in time
// the ease has covered 1 - 0.5 * 0.5 = 0.75 of the way, so x reads 1 - 2 * 0.75 = -0.5.
TEST_F(HologramTest, ShineSweepsTheGlowFromRightToLeft) {
    engine::GameObject* button = Make(R"({"name": "Button", "rect": {"size": [640, 130]},
        "components": [{"kind": "Image", "sprite": "button",
                        "material": {"_GlowTex": "band"}},
                       {"kind": "DialogButtonShineController"}]})");
    auto* shine = button->GetComponent<DialogButtonShineController>();
    shine->Shine();
    // No frame has run yet: Shine itself has to put the glow at its starting point.
    EXPECT_EQ(shine->GlowOffset(), (Vec2{1, 0.18f}));
    E().Advance(1);
    // The library's default ease (out-quad) is three quarters of the way at half time.
    EXPECT_NEAR(shine->GlowOffset().x, -0.5f, 0.03f);
    EXPECT_NEAR(shine->GlowOffset().y, 0.18f, 1e-5f);

    shine->Shine();  // again before the first sweep ends: it starts over
    EXPECT_EQ(shine->GlowOffset(), (Vec2{1, 0.18f}));
    E().Advance(1);
    // Had the first sweep gone on, it would have reached -1 by now, 2 s after its start, and
    // pulled against the new one at -0.5.
    EXPECT_NEAR(shine->GlowOffset().x, -0.5f, 0.03f) << "one sweep, not two fighting";
    E().Advance(1.1);
    EXPECT_NEAR(shine->GlowOffset().x, -1, 1e-5f);
    EXPECT_NEAR(shine->GlowOffset().y, 0.18f, 1e-5f);

    // Another button's material is its own.
    engine::GameObject* other = Make(R"({"name": "Other", "rect": {"size": [640, 130]},
        "components": [{"kind": "Image", "sprite": "button",
                        "material": {"_GlowTex": {"texture": "band", "offset": [1, 0.18]}}},
                       {"kind": "DialogButtonShineController", "shineOnEnable": true}]})");
    E().Advance(0.5);
    auto* otherShine = other->GetComponent<DialogButtonShineController>();
    EXPECT_LT(otherShine->GlowOffset().x, 1) << "shines when it shows";
    // The first button's glow must stay at its end while the second one sweeps, although both use
    // the same texture.
    EXPECT_NEAR(shine->GlowOffset().x, -1, 1e-5f);
    other->SetActive(false);
    // Longer than a whole sweep, so the glow found at 1 afterwards must come from a new start on
    // activation.
    E().Advance(2.5);
    other->SetActive(true);
    EXPECT_EQ(otherShine->GlowOffset(), (Vec2{1, 0.18f})) << "and again each time";
}

// Needs no running engine: the graphics are plain objects on the stack. Each kind goes through its
// own typed call, and a material is cleared in its `_Color` unless another property is named.
TEST(UXUtilsTest, ClearAlphaKeepsTheColour) {
    const engine::Color teal{0.2f, 0.6f, 0.8f, 0.9f};
    engine::Image image;
    engine::RawImage raw;
    engine::Text text;
    // The casts give the list a single element type, which a loop over a braced list needs.
    for (engine::Graphic* g :
         {static_cast<engine::Graphic*>(&image), static_cast<engine::Graphic*>(&raw),
          static_cast<engine::Graphic*>(&text)}) {
        g->color = teal;
    }
    UXUtils::ClearAlpha(&image);
    UXUtils::ClearAlpha(&raw);
    UXUtils::ClearAlpha(&text);
    for (engine::Graphic* g :
         {static_cast<engine::Graphic*>(&image), static_cast<engine::Graphic*>(&raw),
          static_cast<engine::Graphic*>(&text)}) {
        EXPECT_EQ(g->color, teal.WithAlpha(0)) << g->Kind();
    }
    engine::Material material;
    material.SetColor("_Color", teal);
    material.SetColor("_TintColor", teal);
    UXUtils::ClearAlpha(&material);
    UXUtils::ClearAlpha(&material, "_TintColor");
    EXPECT_EQ(material.GetColor("_Color"), teal.WithAlpha(0));
    EXPECT_EQ(material.GetColor("_TintColor"), teal.WithAlpha(0));
    // The cast also tells the compiler which ClearAlpha is meant, as a bare nullptr has no
    // pointed-to type to choose by.
    UXUtils::ClearAlpha(static_cast<engine::Image*>(nullptr));  // nothing to do, no crash
}

// The toolbox's root script lives in a later layer; here only the scene's
// hologram parts matter.
class ToolBoxRootStandIn : public engine::Component {
  public:
    // Has to be the same string as the one registered in the fixture below, under which the
    // scene's template asks for the component.
    std::string_view Kind() const override { return "ToolBoxScript"; }
};

// The shipped scenes and dialog: every hologram part their templates name exists.
class HologramAssetsTest : public HologramTest {
  protected:
    void SetUp() override {
        HologramTest::SetUp();
        // Resource folder and component kinds have to be set before a scene loads. A kind left out
        // would be logged as unknown, which ExpectNoPartMissing reports.
        engine::Resources::Configure(ORU_ASSETS_DIR, testing::TempDir());
        RegisterRouterComponents();
        engine::ComponentFactory::Register<ToolBoxRootStandIn>("ToolBoxScript");
    }
    // These strings must match the wording of the components' log messages, because the check
    // passes whenever a string isn't found. Change them together with the messages. The capture
    // has to be open before the scene is loaded.
    static void ExpectNoPartMissing(const engine::LogCapture& log) {
        for (const char* complaint :
             {"unknown component kind", "parts missing", "no face", "no eye sheet",
              "no glow texture", "no button picture", "no hologram at", "no picture"}) {
            EXPECT_FALSE(log.Contains(complaint)) << complaint;
        }
    }
};

// Checks the parts of the shipped scene, then plays it through the appear and half a second into
// the loops, so that complaints raised only while it runs also reach the log.
TEST_F(HologramAssetsTest, TransitionSceneHasItsWholeHologram) {
    engine::LogCapture log;
    E().Scenes().RegisterTemplate("TransitionScene", "Scenes/TransitionScene");
    ASSERT_TRUE(E().Scenes().LoadScene("TransitionScene"));
    E().RunFrame();
    auto* holo = engine::FindObject("TransitionCanvas/AnimCanvas")
                     ->GetComponent<LoadingPimHologramController>();
    ASSERT_TRUE(holo);
    EXPECT_TRUE(holo->ModelLight() && holo->UiLightImage() && holo->HoloGlow());
    EXPECT_TRUE(holo->PimAnimController());
    holo->StartAnimation();
    ASSERT_TRUE(RunUntil([&] { return holo->FlickerSequence() != nullptr; }));
    E().Advance(0.5);
    ExpectNoPartMissing(log);
}

// Checks the panel's three parts and that the eye controller has found its renderer, then lets two
// seconds pass before reading the log.
TEST_F(HologramAssetsTest, ToolBoxSceneShowsThePanelAndPimsEyes) {
    engine::LogCapture log;
    E().Scenes().RegisterTemplate("ToolBoxScene", "Scenes/ToolBoxScene");
    ASSERT_TRUE(E().Scenes().LoadScene("ToolBoxScene"));
    E().RunFrame();
    auto* holo = engine::FindObject("ToolBoxSceneCanvas/HologramPanel")
                     ->GetComponent<ToolBoxPimHologramController>();
    ASSERT_TRUE(holo);
    EXPECT_TRUE(holo->ModelLight() && holo->UiLightImage() && holo->HoloGlow());
    auto* eyes = engine::FindObject("ToolBoxSceneCanvas/PimRoot/PimAnimRoot/Pim")
                     ->GetComponent<PimFaceFrameController>();
    ASSERT_TRUE(eyes && eyes->FaceMeshRenderer());
    E().Advance(2);
    ExpectNoPartMissing(log);
}

// Nothing here calls Shine. The glow at its starting point right after creation and at -1 after
// 2.1 s shows that the dialog's button sweeps on its own. Only the two complaints that concern the
// shine are looked for.
TEST_F(HologramAssetsTest, UpgradeDialogsVideoButtonShines) {
    engine::LogCapture log;
    auto dialog = engine::InstantiateResource("Prefabs/Pages/UpgradeAdDialog");
    ASSERT_TRUE(dialog);
    auto* shine = dialog.value()
                      ->Find("GiftPanel/Panel/Card/WatchAdReceive")
                      ->GetComponent<DialogButtonShineController>();
    ASSERT_TRUE(shine);
    EXPECT_EQ(shine->GlowOffset(), (Vec2{1, 0.18f}));
    E().Advance(2.1);
    EXPECT_NEAR(shine->GlowOffset().x, -1, 1e-5f);
    EXPECT_FALSE(log.Contains("no glow texture"));
    EXPECT_FALSE(log.Contains("no button picture"));
}

}  // namespace
}  // namespace oru
