/*
 * Checks the rig components on an engine driven frame by frame: drawables that answer taps,
 * parameters that move them, parts that fade them, a gaze that turns the head, and the particle
 * emitter and trail. RigTest builds a small model from JSON; its tests set parameters, run frames,
 * then read back hit names, values or pixels. CroppedLayersTest loads the shipped model, writes a
 * second version with padded layers and compares what both draw and hit. Component kinds have to
 * be registered before a model is instantiated, and tests that read pixels start offscreen
 * graphics first.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "engine/animator.h"
#include "engine/particles.h"
#include "engine/render.h"
#include "engine/rig.h"
#include "engine/templates.h"
#include "engine_fixture.h"

using engine::RigModel;

namespace {

// A 100 x 100 canvas shown at 1000 x 1000 reference units in the middle of
// a 1080 x 1920 screen: canvas pixel (u, v) is screen (40 + 10u, 460 + 10v).
const char* kRig = R"({"name": "oru", "rect": {"size": [1000, 1000]},
  "components": [{"kind": "RigModel", "canvas": [100, 100]}, {"kind": "RigGaze", "damping": 1000}],
  "children": [
    {"name": "Parameters", "children": [
      {"name": "ParamEyeBallX", "components": [{"kind": "RigParameter", "min": -1, "max": 1}]},
      {"name": "ParamEyeOpen", "components": [{"kind": "RigParameter", "min": 0, "max": 1, "default": 1}]},
      {"name": "ParamArm", "components": [{"kind": "RigParameter", "min": 0, "max": 90}]},
      {"name": "ParamAngleX", "components": [{"kind": "RigParameter"}]},
      {"name": "ParamAngleY", "components": [{"kind": "RigParameter"}]},
      {"name": "ParamEyeBallY", "components": [{"kind": "RigParameter", "min": -1, "max": 1}]}]},
    {"name": "Parts", "children": [
      {"name": "Face", "components": [{"kind": "RigPart"}]}]},
    {"name": "Drawables", "children": [
      {"name": "Body", "components": [{"kind": "RigDrawable", "picture": "Pictures/left_half",
                                        "canvasRect": [0, 0, 100, 100]}]},
      {"name": "Arm", "components": [{"kind": "RigDrawable", "picture": "Pictures/white",
         "canvasRect": [60, 45, 40, 10], "pivot": [60, 50],
         "bindings": [{"param": "ParamArm", "effect": "rotate", "degrees": 1}]}]},
      {"name": "Eye", "components": [{"kind": "RigDrawable", "picture": "Pictures/white", "part": "Face",
         "canvasRect": [20, 20, 10, 10],
         "bindings": [{"param": "ParamEyeBallX", "move": [10, 0]},
                      {"param": "ParamEyeOpen", "effect": "show", "min": 0.5, "max": 1}]}]}]}
  ]})";

class RigTest : public EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        // Passes each kind and its maker on to the component factory. This has to come before
        // Instantiate, since the JSON names its components by kind.
        engine::KindAdder add = [](std::string kind, auto maker) {
            engine::ComponentFactory::Register(std::move(kind), std::move(maker));
        };
        engine::RegisterRigComponents(add);
        engine::RegisterParticleComponents(add);
        auto made = engine::Instantiate(nlohmann::json::parse(kRig));
        ASSERT_TRUE(made) << made.error().message;
        rig = made.value()->GetComponent<RigModel>();
    }
    // Takes a point in canvas pixels and turns it into a screen point for the raycast: (25, 25)
    // becomes (290, 710). The names keep the order in which Raycast reports its hits.
    std::vector<std::string> HitNames(float u, float v) {
        std::vector<std::string> names;
        for (const auto& hit : rig->Raycast(40 + 10 * u, 460 + 10 * v)) {
            names.push_back(hit.name);
        }
        return names;
    }
    // Borrowed: the component belongs to the instantiated object, so it must not be deleted here
    // or used once that object is gone.
    RigModel* rig = nullptr;
    using Names = std::vector<std::string>;
};

}  // namespace

TEST_F(RigTest, RaycastNamesTheDrawablesUnderAPointFrontFirst) {
    // Eye covers 20 to 30 both ways and Body fills the left half, so both lie under this point.
    // Eye comes later in the Drawables list, so it is in front and named first.
    EXPECT_EQ(HitNames(25, 25), (Names{"Eye", "Body"}));
    EXPECT_EQ(HitNames(10, 80), (Names{"Body"}));
    EXPECT_EQ(HitNames(80, 80), Names{}) << "the body picture is transparent on its right half";
    auto hits = rig->Raycast(40 + 250, 460 + 250);
    ASSERT_FALSE(hits.empty());
    // The local point is in canvas pixels: screen x 290 less the margin of 40, divided by 10,
    // gives 25.
    EXPECT_NEAR(hits[0].local.x, 25, 0.01);
    EXPECT_EQ(hits[0].distance, 0);
}

TEST_F(RigTest, ParametersMoveTurnAndHideDrawables) {
    ASSERT_TRUE(rig->SetParameter("ParamEyeBallX", 1));
    // At 1 the binding shifts Eye by its full 10 canvas pixels, from x 20-30 to x 30-40, so 25 now
    // meets just the body.
    EXPECT_EQ(HitNames(25, 25), (Names{"Body"}));
    EXPECT_EQ(HitNames(35, 25), (Names{"Eye", "Body"}));
    rig->SetParameter("ParamEyeBallX", 5);  // clamped to its maximum
    EXPECT_FLOAT_EQ(rig->GetParameter("ParamEyeBallX"), 1);

    // Eye shows while this parameter is between 0.5 and 1, so 0.2 hides it, and a hidden drawable
    // takes no taps. Its shift is still in force from the clamped 1, hence the point at 35.
    rig->SetParameter("ParamEyeOpen", 0.2f);
    EXPECT_EQ(HitNames(35, 25), (Names{"Body"}));

    EXPECT_EQ(HitNames(90, 50), (Names{"Arm"}));
    // Arm covers x 60-100 and y 45-55 and turns about (60, 50), one degree per unit. At 90 it
    // covers x 55-65 and y 50-90, which leaves (90, 50) empty and covers (60, 85). Body answers at
    // neither point because its right half is transparent.
    rig->SetParameter("ParamArm", 90);  // swings down about its shoulder
    EXPECT_EQ(HitNames(90, 50), Names{});
    EXPECT_EQ(HitNames(60, 85), (Names{"Arm"}));
    EXPECT_FALSE(rig->SetParameter("ParamMissing", 1));
}

TEST_F(RigTest, PartsFadeTheirDrawablesAndAnimationsReachParameters) {
    E().SetScreenSize(108, 192);
    ASSERT_TRUE(engine::Graphics::Start(engine::DisplayMode::Offscreen));
    // Reads the first of the pixel's four bytes. With a frame 108 wide the index is (71 * 108 +
    // 29) * 4 = 30788.
    auto eyePixel = [] {
        const engine::Picture& f = engine::Graphics::Get()->Frame();
        // Eye centre: canvas (25, 25) → screen (29, 71) at a tenth of the size.
        return f.rgba[(71 * static_cast<size_t>(f.width) + 29) * 4];
    };
    rig->Drawables()[0]->opacity = 0;  // the white body would hide the eye's fading
    const int shown = eyePixel();
    EXPECT_GT(shown, 200);
    // A "part:" path reaches a part's opacity, with or without the ".opacity" ending, and "param:"
    // reaches a parameter. Eye fades because its drawable names Face as its part. A path of
    // another sort, such as position.x, is answered with false.
    EXPECT_TRUE(rig->SetAnimatedFloat("part:Face.opacity", 0));
    E().RunFrame();
    EXPECT_LT(eyePixel(), 100) << "a faded part no longer covers the dark background";
    EXPECT_EQ(rig->GetAnimatedFloat("part:Face"), 0.0f);
    EXPECT_TRUE(rig->SetAnimatedFloat("param:ParamEyeBallX", -0.5f));
    EXPECT_FLOAT_EQ(rig->GetParameter("ParamEyeBallX"), -0.5f);
    EXPECT_FALSE(rig->SetAnimatedFloat("position.x", 1));
    engine::Graphics::Stop();
}

TEST_F(RigTest, GazeTurnsTowardsItsTargetAndBack) {
    auto* gaze = rig->gameObject().GetComponent<engine::RigGaze>();
    // Head at screen (540, 460 + 250); a target far right and up.
    gaze->SetTarget({1080, 0});
    // Damping of 1000 finishes the turn within five frames, so the end values can be compared
    // directly.
    E().AdvanceFrames(5);
    EXPECT_FLOAT_EQ(rig->GetParameter("ParamAngleX"), 30);
    EXPECT_FLOAT_EQ(rig->GetParameter("ParamEyeBallX"), 1);
    // Screen y grows downwards but a positive ParamAngleY looks up, so a target above the head
    // gives a value above 0.
    EXPECT_GT(rig->GetParameter("ParamAngleY"), 0);
    gaze->ClearTarget();
    E().AdvanceFrames(5);
    EXPECT_FLOAT_EQ(rig->GetParameter("ParamAngleX"), 0);
}

// The clip and the gaze both act on ParamAngleX. The gaze has to add its turn to the clip's value
// and not to its own result of the frame before, or the angle would grow with every frame.
TEST_F(RigTest, GazeTurnsOnTopOfTheAnimationsWithoutDrifting) {
    // A clip holds the head turned a little to the left.
    auto controller = engine::AnimatorController::FromJson(
        nlohmann::json::parse(R"({"clips": {"Lean": {"length": 1, "loop": true, "curves": [
            {"property": "param:ParamAngleX", "keys": [[0, -10], [1, -10]]}]}},
            "layers": [{"name": "Base", "states": [{"name": "Lean", "clip": "Lean"}]}]})"),
        "Lean");
    ASSERT_TRUE(controller);
    auto* animator = rig->gameObject().AddComponent<engine::Animator>();
    animator->SetController(controller.value());
    auto* gaze = rig->gameObject().GetComponent<engine::RigGaze>();
    E().AdvanceFrames(3);
    EXPECT_FLOAT_EQ(rig->GetParameter("ParamAngleX"), -10);
    // Level with the head at (540, 710) and to its right, so the full turn of 30 is added: -10 +
    // 30 = 20.
    gaze->SetTarget({1080, 710});
    E().AdvanceFrames(5);
    EXPECT_FLOAT_EQ(rig->GetParameter("ParamAngleX"), 20) << "the clip's lean plus a full turn";
    gaze->ClearTarget();
    E().AdvanceFrames(30);
    EXPECT_FLOAT_EQ(rig->GetParameter("ParamAngleX"), -10) << "back to the clip's own value";
    // With the animator off, no clip writes -10 again each frame, so anything the gaze left behind
    // would add up over these 30 frames.
    animator->SetEnabled(false);
    E().AdvanceFrames(30);
    EXPECT_FLOAT_EQ(rig->GetParameter("ParamAngleX"), -10) << "nothing piles up once it rests";
}

TEST_F(RigTest, EmittersBurstFlyFallAndDie) {
    auto made = engine::Instantiate(nlohmann::json::parse(R"({"name": "Sparkle",
        "rect": {"size": [10, 10]},
        "components": [{"kind": "ParticleEmitter", "burst": 5, "rate": 0, "lifetime": 0.5,
                        "speedMin": 0, "speedMax": 0, "gravity": [0, -600], "seed": 7}]})"));
    auto* emitter = made.value()->GetComponent<engine::ParticleEmitter>();
    emitter->RestartAt({100, 100});
    EXPECT_EQ(emitter->ParticleCount(), 5u);
    // At 60 frames a second this is 0.25 s, half of the lifetime; the 15 frames further down reach
    // its end.
    E().AdvanceFrames(15);
    ASSERT_EQ(emitter->ParticleCount(), 5u);
    EXPECT_FLOAT_EQ(emitter->Particles()[0].position.x, 100);
    EXPECT_GT(emitter->Particles()[0].position.y, 100) << "gravity pulls down the screen";
    E().AdvanceFrames(15);
    EXPECT_EQ(emitter->ParticleCount(), 0u);

    // Now the steady rate alone: a burst of 0 adds nothing to the count. The 20 frames below are
    // 0.33 s, inside the 0.5 s duration and too short for a particle to die.
    emitter->rate = 60;
    emitter->looping = false;
    emitter->duration = 0.5f;
    emitter->burst = 0;
    emitter->Play();
    E().AdvanceFrames(20);
    EXPECT_TRUE(emitter->IsEmitting());
    EXPECT_EQ(emitter->ParticleCount(), 20u) << "one a frame at 60 a second";
    E().AdvanceFrames(15);
    EXPECT_FALSE(emitter->IsEmitting()) << "a non-looping emitter stops after its duration";
    // The last particles appear at about 0.5 s and live for 0.5 s. By the end of these frames 75
    // have run, or 1.25 s, so they are gone too.
    E().AdvanceFrames(40);
    EXPECT_EQ(emitter->ParticleCount(), 0u);
}

TEST_F(RigTest, TrailsFollowAMovingObjectAndFade) {
    auto made = engine::Instantiate(nlohmann::json::parse(R"({"name": "Finger",
        "rect": {"size": [10, 10]}, "components": [{"kind": "TrailRenderer", "time": 0.25}]})"));
    auto* rect = made.value()->GetComponent<engine::RectTransform>();
    auto* trail = made.value()->GetComponent<engine::TrailRenderer>();
    // One move and one frame at a time leave one point per frame. Ten frames take 0.17 s, less
    // than the 0.25 s a point lasts, so none has expired yet.
    for (int i = 0; i < 10; ++i) {
        rect->anchoredPosition.x += 50;
        E().RunFrame();
    }
    EXPECT_EQ(trail->PointCount(), 10u);
    E().AdvanceFrames(20);  // standing still: the old points expire, one stays where it rests
    EXPECT_EQ(trail->PointCount(), 1u);
}

TEST_F(RigTest, DrawingAndTapsShareOneDecodeOfEachPicture) {
    E().SetScreenSize(108, 192);
    ASSERT_TRUE(engine::Graphics::Start(engine::DisplayMode::Offscreen));
    auto& resources = engine::Resources::Instance();
    // The count is taken as a baseline, so earlier decodes don't matter. Arm and Eye share one
    // picture, so three drawables need two decodes.
    const size_t before = resources.PictureDecodeCount();
    (void)engine::Graphics::Get()->Frame();
    EXPECT_EQ(resources.PictureDecodeCount(), before + 2) << "left_half and white, once each";
    // Taps on every drawable, then more frames: nothing is decoded again.
    EXPECT_FALSE(rig->Raycast(4 + 2.5f, 46 + 2.5f).empty());
    EXPECT_FALSE(rig->Raycast(4 + 9, 46 + 5).empty());
    E().RunFrame();
    (void)engine::Graphics::Get()->Frame();
    EXPECT_EQ(resources.PictureDecodeCount(), before + 2);
    engine::Graphics::Stop();
}

namespace {

// Oru's shipped model, and the same model with every layer padded back to
// the whole canvas as the layers were drawn before they were cut: the two
// must show the same pixels and answer taps alike.
class CroppedLayersTest : public ::testing::Test {
  protected:
    void SetUp() override {
        engine::Engine::Reset({});
        engine::Dispatcher::Instance().RecordMainThread();
        engine::KindAdder add = [](std::string kind, auto maker) {
            engine::ComponentFactory::Register(std::move(kind), std::move(maker));
        };
        engine::RegisterRigComponents(add);
        engine::Resources::Configure(ORU_ASSETS_DIR, testing::TempDir());
        ASSERT_TRUE(engine::Graphics::Start(engine::DisplayMode::Offscreen));
        auto model = engine::Resources::Instance().LoadJson("Models/Oru");
        ASSERT_TRUE(model);
        cropped = model.value();
        // The JSON is copied in full, so the rewriting below leaves the cropped model as it was
        // loaded.
        whole = cropped;
        wholeDir = std::filesystem::path(testing::TempDir()) /
                   ("whole_layers_" + std::to_string(getpid()));
        std::filesystem::create_directories(wholeDir / "Whole");
        for (auto& group : whole["children"]) {
            if (group["name"] != "Drawables") {
                continue;
            }
            for (auto& child : group["children"]) {
                auto& d = child["components"][0];
                const std::string name = child["name"];
                auto layer =
                    engine::Resources::Instance().LoadPicture(d["picture"].get<std::string>());
                ASSERT_TRUE(layer) << name;
                const int x0 = d["canvasRect"][0], y0 = d["canvasRect"][1];
                // The copy below is pixel for pixel, so a layer has to be as wide as its place on
                // the canvas.
                EXPECT_EQ(d["canvasRect"][2].get<int>(), layer->width) << name;
                engine::Picture padded{720, 1280, std::vector<uint8_t>(720 * 1280 * 4, 0)};
                for (int y = 0; y < layer->height; ++y) {
                    // Puts one layer row at its place on the canvas. For a layer at (10, 2), row 1
                    // starts at byte ((2 + 1) * 720 + 10) * 4 = 8680. The zero bytes around it
                    // stay fully transparent. The layer's rectangle has to lie within 720 x 1280,
                    // or the copy would leave the buffer or wrap into the next row.
                    std::memcpy(&padded.rgba[((y0 + y) * 720 + x0) * 4],
                                &layer->rgba[static_cast<size_t>(y) * layer->width * 4],
                                static_cast<size_t>(layer->width) * 4);
                }
                auto png = engine::Graphics::EncodePng(padded);
                ASSERT_TRUE(png);
                std::ofstream(wholeDir / "Whole" / (name + ".png"), std::ios::binary)
                    << png.value();
                // Relative to wholeDir, which the test makes the assets directory before it looks
                // at this model.
                d["picture"] = "Whole/" + name;
                d["canvasRect"] = {0, 0, 720, 1280};
                ++layers;
            }
        }
    }
    void TearDown() override {
        engine::Graphics::Stop();
        engine::Engine::Shutdown();
        engine::Resources::ResetForTests();
        std::filesystem::remove_all(wholeDir);
    }

    struct Seen {
        std::vector<uint8_t> frame;
        std::vector<std::vector<std::string>> hits;
    };
    // The frame and the hits on a grid over the model in a few poses,
    // blinking and talking among them.
    Seen Look(const nlohmann::json& model) {
        Seen seen;
        auto made = engine::Instantiate(model);
        // ASSERT macros return without a value and can't be used in a function that returns one,
        // so a failed build is reported here and gives an empty Seen.
        EXPECT_TRUE(made);
        if (!made) {
            return seen;
        }
        engine::GameObject* oru = made.value();
        // The fractions put layer edges between pixels, where a cut edge and a padded edge could
        // blend differently.
        oru->GetComponent<engine::RectTransform>()->anchoredPosition = {-60.3f, 12.7f};
        auto* rig = oru->GetComponent<RigModel>();
        const std::vector<std::vector<std::pair<const char*, float>>> poses = {
            {},
            {{"ParamAngleX", 7.3f}, {"ParamAngleY", -4.1f}, {"ParamBreath", 0.37f}},
            {{"ParamEyeOpen", 0},
             {"ParamMouthOpenY", 1},
             {"ParamEyeBallX", 0.6f},
             {"ParamHair", 2},
             {"Param", 10},
             {"ParamAngleX", -12.9f}},
        };
        // Poses build on each other: a parameter that a pose doesn't name keeps its value, so
        // ParamBreath is still 0.37 in the last one.
        for (const auto& pose : poses) {
            for (const auto& [name, value] : pose) {
                rig->SetParameter(name, value);
            }
            E().RunFrame();
            const engine::Picture& f = engine::Graphics::Get()->Frame();
            seen.frame.insert(seen.frame.end(), f.rgba.begin(), f.rgba.end());
            const auto rect = engine::ScreenRectOf(*oru);
            for (float y = rect->y; y < rect->y + rect->h; y += 9) {
                for (float x = rect->x; x < rect->x + rect->w; x += 7) {
                    std::vector<std::string> names;
                    for (const auto& hit : rig->Raycast(x, y)) {
                        names.push_back(hit.name);
                    }
                    // Points without a hit are stored as empty lists, so the same index means the
                    // same pose and grid point in both looks.
                    seen.hits.push_back(std::move(names));
                }
            }
        }
        engine::GameObject::Destroy(oru);
        E().RunFrame();
        return seen;
    }
    engine::Engine& E() { return engine::Engine::Get(); }
    nlohmann::json cropped;
    nlohmann::json whole;
    std::filesystem::path wholeDir;
    int layers = 0;
};

}  // namespace

TEST_F(CroppedLayersTest, CutLayersDrawAndAnswerTapsAsTheWholeCanvasDid) {
    ASSERT_EQ(layers, 20);
    const Seen cut = Look(cropped);
    // The cropped model has to be looked at before this line: its pictures lie in the shipped
    // assets, and from here on names are looked up in wholeDir.
    engine::Resources::Configure(wholeDir, testing::TempDir());
    const Seen full = Look(whole);
    ASSERT_EQ(cut.frame.size(), full.frame.size());
    EXPECT_TRUE(cut.frame == full.frame) << "the cut layers change the picture";
    size_t hitPoints = 0;
    for (const auto& names : full.hits) {
        hitPoints += !names.empty();
    }
    // Two models that answered no taps would also compare equal, so a good number of grid points
    // must hit something.
    EXPECT_GT(hitPoints, 1000u);
    EXPECT_EQ(cut.hits, full.hits);
}
