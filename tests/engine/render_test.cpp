#include <gtest/gtest.h>

#include "engine/fonts.h"
#include "engine/graphics.h"
#include "engine/log.h"
#include "engine/render.h"
#include "engine/templates.h"
#include "engine/ui.h"
#include "engine_fixture.h"

using engine::Color;
using engine::Graphics;

namespace {

// Drawing tests use a small screen: a tenth of the reference size.
class RenderTest : public EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        E().SetScreenSize(108, 192);
        ASSERT_TRUE(Graphics::Start(engine::DisplayMode::Offscreen));
    }
    void TearDown() override {
        Graphics::Stop();
        EngineTest::TearDown();
    }
    engine::GameObject* Make(const char* json) {
        auto made = engine::Instantiate(nlohmann::json::parse(json));
        EXPECT_TRUE(made);
        return made ? made.value() : nullptr;
    }
    // The colour at a screen pixel of the current frame.
    static Color At(int x, int y) {
        const engine::Picture& f = Graphics::Get()->Frame();
        const size_t i = (static_cast<size_t>(y) * f.width + x) * 4;
        return {f.rgba[i] / 255.0f, f.rgba[i + 1] / 255.0f, f.rgba[i + 2] / 255.0f,
                f.rgba[i + 3] / 255.0f};
    }
    static bool Near(Color a, Color b) {
        return std::abs(a.r - b.r) < 0.02f && std::abs(a.g - b.g) < 0.02f &&
               std::abs(a.b - b.b) < 0.02f;
    }
    const Color red{1, 0, 0, 1};
    const Color blue{0, 0, 1, 1};
};

const char* kLayers = R"({"name": "Root", "children": [
  {"name": "Back", "rect": {"anchorMin": [0, 0], "anchorMax": [1, 1], "size": [0, 0]},
   "components": [{"kind": "Canvas", "depth": 5}],
   "children": [{"name": "Red", "rect": {"size": [400, 400]},
                 "components": [{"kind": "Image", "color": "#FF0000"}]}]},
  {"name": "Front", "rect": {"anchorMin": [0, 0], "anchorMax": [1, 1], "size": [0, 0]},
   "components": [{"kind": "Canvas", "depth": 1}],
   "children": [{"name": "Blue", "rect": {"pos": [200, 0], "size": [400, 400]},
                 "components": [{"kind": "Image", "color": "#0000FF"}]}]}
]})";

}  // namespace

TEST_F(RenderTest, DeeperCanvasesDrawOnTopAndGroupsFade) {
    engine::GameObject* root = Make(kLayers);
    // Centre is (54, 96); Red spans x 34..74, Blue 54..94 (reference units / 10).
    EXPECT_TRUE(Near(At(60, 96), red)) << "the deeper canvas is in front";
    EXPECT_TRUE(Near(At(90, 96), blue));
    EXPECT_FALSE(Near(At(10, 10), red));

    auto* group = root->Find("Back")->AddComponent<engine::CanvasGroup>();
    group->alpha = 0;
    E().RunFrame();
    EXPECT_TRUE(Near(At(60, 96), blue));
    group->alpha = 0.5f;
    E().RunFrame();
    EXPECT_TRUE(Near(At(60, 96), (Color{0.5f, 0, 0.5f, 1})));
}

TEST_F(RenderTest, TrimAndFillDrawOnlyTheirFraction) {
    engine::GameObject* root = Make(R"({"name": "Bar", "rect": {"size": [200, 800]},
        "components": [{"kind": "Image", "sprite": "Pictures/white", "color": "#00FF00",
                        "material": {"_Trim": 0.25, "_TrimAxis": 1}}]})");
    // The bar spans y 56..136 on screen; a quarter from the bottom is 116..136.
    EXPECT_TRUE(Near(At(54, 130), (Color{0, 1, 0, 1})));
    EXPECT_FALSE(Near(At(54, 100), (Color{0, 1, 0, 1})));

    auto* image = root->GetComponent<engine::Image>();
    image->material().SetFloat("_Trim", 1);
    image->fillMethod = engine::Image::FillMethod::Horizontal;
    image->fillAmount = 0.5f;
    E().RunFrame();
    EXPECT_TRUE(Near(At(50, 60), (Color{0, 1, 0, 1})));
    EXPECT_FALSE(Near(At(58, 60), (Color{0, 1, 0, 1})));
}

TEST_F(RenderTest, MasksClipTheirContent) {
    Make(
        R"({"name": "Viewport", "rect": {"size": [200, 200]}, "components": [{"kind": "RectMask2D"}],
        "children": [{"name": "Tall", "rect": {"size": [200, 1000]},
                      "components": [{"kind": "Image", "color": "#FF0000"}]}]})");
    EXPECT_TRUE(Near(At(54, 96), red));
    EXPECT_FALSE(Near(At(54, 80), red)) << "outside the mask's 20 px";
    EXPECT_EQ(E().Pointer().HitTest(54, 80), nullptr) << "masked-away parts cannot be tapped";
    EXPECT_NE(E().Pointer().HitTest(54, 96), nullptr);
}

TEST_F(RenderTest, TextDrawsInItsBoxAndMissingPicturesAreLogged) {
    engine::LogCapture log;
    Make(R"({"name": "Label", "rect": {"size": [1000, 200]},
        "components": [{"kind": "Text", "text": "回忆度", "fontSize": 120,
                        "alignment": "MiddleCenter", "color": "#FFFFFF"}]})");
    Make(R"({"name": "Ghost", "rect": {"size": [100, 100]},
        "components": [{"kind": "Image", "sprite": "Pictures/none"}]})");
    const engine::Picture& f = Graphics::Get()->Frame();
    int lit = 0;
    int litOutside = 0;
    for (int y = 0; y < f.height; ++y) {
        for (int x = 0; x < f.width; ++x) {
            const bool bright = f.rgba[(static_cast<size_t>(y) * f.width + x) * 4] > 128;
            const bool inBox = y >= 86 && y < 106;
            lit += bright && inBox;
            litOutside += bright && !inBox;
        }
    }
    EXPECT_GT(lit, 20);
    EXPECT_EQ(litOutside, 0);
    EXPECT_TRUE(log.Contains("no resource 'Pictures/none'"));
}

TEST_F(RenderTest, FramesEncodeAsPngAndJpeg) {
    Make(kLayers);
    const engine::Picture& frame = Graphics::Get()->Frame();
    auto png = Graphics::EncodePng(frame);
    auto jpeg = Graphics::EncodeJpeg(frame, 90);
    ASSERT_TRUE(png && jpeg);
    auto back = engine::Resources::DecodePicture(png.value());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->rgba, frame.rgba) << "PNG is lossless";
    auto fromJpeg = engine::Resources::DecodePicture(jpeg.value());
    ASSERT_TRUE(fromJpeg);
    EXPECT_EQ(fromJpeg->width, 108);
    EXPECT_EQ(jpeg.value().substr(0, 2), "\xFF\xD8");
    EXPECT_FALSE(Graphics::EncodePng(engine::Picture{}));
}

TEST(TextMeasure, AdvanceWidthsAddUpAndTheEmptyTextIsZero) {
    engine::Fonts& fonts = engine::Fonts::Instance();
    ASSERT_TRUE(fonts.FontPath()) << "a font with Chinese glyphs is installed";
    EXPECT_EQ(fonts.MeasureWidth("", 40), 0);
    const float a = fonts.AdvanceWidth(U'a', 40);
    const float han = fonts.AdvanceWidth(U'你', 40);
    EXPECT_GT(a, 0);
    EXPECT_GT(han, a) << "a Chinese character is wider than a Latin letter";
    EXPECT_FLOAT_EQ(fonts.MeasureWidth("a你a", 40), 2 * a + han);
    EXPECT_NEAR(fonts.AdvanceWidth(U'你', 80), 2 * han, 2);
    engine::Fonts::ResetForTests();
}

TEST(TextMeasure, Utf8DecodesAndReplacesBrokenBytes) {
    EXPECT_EQ(engine::DecodeUtf8("a你"), (std::u32string{U'a', U'你'}));
    EXPECT_EQ(engine::DecodeUtf8("\xE4\xBD"), (std::u32string{0xFFFD, 0xFFFD}));
    EXPECT_EQ(engine::DecodeUtf8("\xFFx"), (std::u32string{0xFFFD, U'x'}));
}

TEST_F(RenderTest, ImagesTakeTheirPicturesNaturalSize) {
    engine::GameObject* o =
        Make(R"({"name": "Dot", "rect": {"anchorMin": [0, 0], "anchorMax": [1, 1]},
        "components": [{"kind": "Image", "sprite": "Pictures/left_half"}]})");
    o->GetComponent<engine::Image>()->SetNativeSize();
    auto* rect = o->GetComponent<engine::RectTransform>();
    EXPECT_EQ(rect->sizeDelta, (engine::Vec2{8, 8}));
    EXPECT_EQ(rect->anchorMin, rect->anchorMax) << "no longer stretched by its anchors";
    EXPECT_EQ(o->GetComponent<engine::Image>()->PictureName(), "Pictures/left_half");
}

TEST_F(RenderTest, AViewShowsOnlyWhatLiesInsideItsRoot) {
    engine::GameObject* root = Make(kLayers);
    const engine::Picture view = Graphics::Get()->RenderView(*root->Find("Front"));
    auto at = [&](int x, int y) {
        const size_t i = (static_cast<size_t>(y) * view.width + x) * 4;
        return Color{view.rgba[i] / 255.0f, view.rgba[i + 1] / 255.0f, view.rgba[i + 2] / 255.0f,
                     1};
    };
    EXPECT_TRUE(Near(at(60, 96), blue)) << "the red canvas in front is not part of this view";
    EXPECT_FALSE(Near(at(40, 96), red));
    EXPECT_TRUE(Near(At(60, 96), red)) << "the next frame is whole again";
}
