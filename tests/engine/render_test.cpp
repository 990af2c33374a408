/*
 * Renders small scenes offscreen and checks them by reading pixels back. Scenes are built from
 * JSON templates; a test then changes components, runs an engine frame and looks at the frame the
 * renderer drew. The first group covers layers, masks, text, encoding and views at 108 x 192, a
 * tenth of the reference size, so template sizes divide by ten. The material tests add pictures of
 * their own, and the last group compares frames redrawn in part with frames drawn whole. Template
 * y points up and screen y points down.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "engine/fonts.h"
#include "engine/graphics.h"
#include "engine/log.h"
#include "engine/particles.h"
#include "engine/render.h"
#include "engine/rig.h"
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
        // The size is set before drawing starts; DamageTest repeats both steps in this order for
        // its larger screen.
        E().SetScreenSize(108, 192);
        ASSERT_TRUE(Graphics::Start(engine::DisplayMode::Offscreen));
    }
    void TearDown() override {
        // The renderer is stopped while the engine it draws from is still there.
        Graphics::Stop();
        EngineTest::TearDown();
    }
    // EXPECT rather than ASSERT because the function returns a value. A template that fails to
    // build gives null, so a test that uses the result relies on its template being right.
    engine::GameObject* Make(const char* json) {
        auto made = engine::Instantiate(nlohmann::json::parse(json));
        EXPECT_TRUE(made);
        return made ? made.value() : nullptr;
    }
    // The colour at a screen pixel of the current frame.
    static Color At(int x, int y) {
        // Rows run from the top, four bytes a pixel. There is no range check, so x and y must lie
        // inside the frame.
        const engine::Picture& f = Graphics::Get()->Frame();
        const size_t i = (static_cast<size_t>(y) * f.width + x) * 4;
        return {f.rgba[i] / 255.0f, f.rgba[i + 1] / 255.0f, f.rgba[i + 2] / 255.0f,
                f.rgba[i + 3] / 255.0f};
    }
    static bool Near(Color a, Color b) {
        // 0.02 is about 5 steps of 255, enough for rounding in blends. Alpha is not compared.
        return std::abs(a.r - b.r) < 0.02f && std::abs(a.g - b.g) < 0.02f &&
               std::abs(a.b - b.b) < 0.02f;
    }
    const Color red{1, 0, 0, 1};
    const Color blue{0, 0, 1, 1};
};

// Back comes first but has the greater depth, so drawing by order alone would put Blue on top and
// fail the first test. Both canvases are stretched over the whole screen by their anchors.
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
    // x = 90 lies past Red's right edge, where Blue alone is drawn.
    EXPECT_TRUE(Near(At(90, 96), blue));
    EXPECT_FALSE(Near(At(10, 10), red));

    auto* group = root->Find("Back")->AddComponent<engine::CanvasGroup>();
    group->alpha = 0;
    // The group's alpha covers its children: at 0 Red vanishes and Blue shows through at the pixel
    // where both lie.
    E().RunFrame();
    EXPECT_TRUE(Near(At(60, 96), blue));
    group->alpha = 0.5f;
    E().RunFrame();
    // Half of red over full blue: red 1 x 0.5, blue 1 x (1 - 0.5).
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
    // The trim is opened again so that the fill alone limits the bar. It spans x 44..64, and half
    // of it from the left ends at 54, between the two pixels checked.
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
    // The mask shows y 86..106, while the picture under it reaches from 46 to 146. The pixel at y
    // = 80 is thus inside the picture but outside the mask.
    EXPECT_TRUE(Near(At(54, 96), red));
    EXPECT_FALSE(Near(At(54, 80), red)) << "outside the mask's 20 px";
    EXPECT_EQ(E().Pointer().HitTest(54, 80), nullptr) << "masked-away parts cannot be tapped";
    EXPECT_NE(E().Pointer().HitTest(54, 96), nullptr);
}

TEST_F(RenderTest, TextDrawsInItsBoxAndMissingPicturesAreLogged) {
    // Must be in place before the scene is built and drawn, or the message about the missing
    // picture could go by unseen.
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
            // 200 units are 20 px around the centre line at 96, hence 86 to 106.
            const bool inBox = y >= 86 && y < 106;
            lit += bright && inBox;
            litOutside += bright && !inBox;
        }
    }
    // A loose lower bound: it proves that glyphs were drawn without depending on the shapes of the
    // installed font.
    EXPECT_GT(lit, 20);
    EXPECT_EQ(litOutside, 0);
    EXPECT_TRUE(log.Contains("no resource 'Pictures/none'"));
}

// Ink of the current frame: pixels brighter than the dark background.
std::vector<bool> Ink() {
    const engine::Picture& f = Graphics::Get()->Frame();
    std::vector<bool> ink(static_cast<size_t>(f.width) * f.height);
    for (size_t i = 0; i < ink.size(); ++i) {
        // Red stands for brightness since the texts that use this are white. The threshold also
        // keeps many of the softer edge pixels of a glyph.
        ink[i] = f.rgba[i * 4] > 100;
    }
    return ink;
}

// A box of `chars` ideographs and a half at 15 px a character (font size
// 150 at a tenth of the reference size), in reference units.
float BoxWidth(float chars) {
    // The advance is measured at the 15 px drawn on screen and multiplied by 10 to get back to
    // template units. The extra half character absorbs rounding: six characters fit, a seventh
    // does not.
    return (chars + 0.5f) * engine::Fonts::Instance().AdvanceWidth(U'好', 15) * 10;
}

TEST_F(RenderTest, WrappedTextBreaksWhereChineseAllowsAndLeavesNoCharacterAlone) {
    // Seven characters in a box for six. Filling the first line to the brim would leave "！" alone
    // on the second.
    const std::string json =
        R"({"name": "Line", "rect": {"size": [)" + std::to_string(BoxWidth(6)) + R"(, 600]},
        "components": [{"kind": "Text", "text": "今天天气真好！", "fontSize": 150,
                        "alignment": "UpperLeft", "color": "#FFFFFF"}]})";
    Make(json.c_str());
    const engine::Picture& f = Graphics::Get()->Frame();
    const std::vector<bool> ink = Ink();
    // The rows of ink fall into bands, one a line; each band's ink width.
    std::vector<std::pair<int, int>> bands;  // leftmost, rightmost ink column
    bool inBand = false;
    for (int y = 0; y < f.height; ++y) {
        // Starting values that any ink replaces; a row where `right` is still -1 has none and
        // closes the band.
        int left = f.width;
        int right = -1;
        for (int x = 0; x < f.width; ++x) {
            if (ink[static_cast<size_t>(y) * f.width + x]) {
                left = std::min(left, x);
                right = std::max(right, x);
            }
        }
        if (right < 0) {
            inBand = false;
            continue;
        }
        // The first inked row after a gap opens a new band, and the rows below widen it to the
        // line's full extent.
        if (!inBand) {
            bands.push_back({left, right});
            inBand = true;
        }
        bands.back().first = std::min(bands.back().first, left);
        bands.back().second = std::max(bands.back().second, right);
    }
    const float advance = engine::Fonts::Instance().AdvanceWidth(U'好', 15);
    // One band for each line of text; the indexing below needs both.
    ASSERT_EQ(bands.size(), 2u);
    // "今天天气" over "真好！": neither a line of "！" alone nor one of "好！".
    EXPECT_GT(bands[0].second - bands[0].first, 3.5f * advance);
    // Four characters side by side measure a little under four advances, since glyphs do not fill
    // their cells; a fifth would go past 4.2.
    EXPECT_LT(bands[0].second - bands[0].first, 4.2f * advance);
    // Two characters and the narrow ink of "！", which covers just part of its cell, hence 2.2 and
    // not 3.
    EXPECT_GT(bands[1].second - bands[1].first, 2.2f * advance);
}

// Every prefix of a line being typed draws exactly the pixels the whole
// line draws there: nothing jumps to another line or moves across.
TEST_F(RenderTest, ATextBeingTypedStandsWhereTheWholeTextWillStand) {
    const std::string full = "你好呀，我是欧露。以后请多多关照！";
    for (const char* alignment : {"UpperLeft", "MiddleCenter", "LowerRight"}) {
        SCOPED_TRACE(alignment);
        const std::string json = R"({"name": "Line", "rect": {"size": [)" +
                                 std::to_string(BoxWidth(6)) + R"(, 800]},
            "components": [{"kind": "Text", "text": "", "fontSize": 150,
                            "alignment": ")" +
                                 alignment + R"(", "color": "#FFFFFF"}]})";
        engine::GameObject* line = Make(json.c_str());
        auto* text = line->GetComponent<engine::Text>();
        text->text = full;
        E().RunFrame();
        const std::vector<bool> whole = Ink();
        // A copy, because Frame() gives a reference to a picture that later frames draw over.
        const engine::Picture wholeFrame = Graphics::Get()->Frame();

        const std::u32string chars = engine::DecodeUtf8(full);
        size_t bytes = 0;
        // Runs through every prefix from one character to all but the last; the complete line is
        // the reference itself.
        for (size_t k = 1; k < chars.size(); ++k) {
            // Adds the UTF-8 length of the character just typed, so substr never cuts one in half.
            // The characters here take 3 bytes, so the prefix of k characters ends at byte 3k.
            // Four-byte characters are not provided for.
            bytes += chars[k - 1] < 0x80 ? 1 : chars[k - 1] < 0x800 ? 2 : 3;
            text->text = full.substr(0, bytes);
            // The layout has to follow the whole line while only the prefix is drawn. Laid out by
            // itself, a single centred character would start in the middle and move with every one
            // that follows.
            text->layoutText = full;
            E().RunFrame();
            const engine::Picture& f = Graphics::Get()->Frame();
            const std::vector<bool> typed = Ink();
            int strays = 0;
            for (size_t i = 0; i < typed.size(); ++i) {
                // A stray is ink where the whole line has none, or ink of another brightness,
                // which a shift by part of a pixel would cause.
                strays += typed[i] && (!whole[i] || f.rgba[i * 4] != wholeFrame.rgba[i * 4]);
            }
            ASSERT_EQ(strays, 0) << "typed " << text->text;
        }
        // The old line has to be gone before the next alignment is drawn, or its ink would be part
        // of the new reference.
        engine::GameObject::Destroy(line);
        E().RunFrame();
    }
}

TEST_F(RenderTest, FramesEncodeAsPngAndJpeg) {
    Make(kLayers);
    const engine::Picture& frame = Graphics::Get()->Frame();
    auto png = Graphics::EncodePng(frame);
    auto jpeg = Graphics::EncodeJpeg(frame, 90);
    ASSERT_TRUE(png && jpeg);
    // Reads the bytes back with the engine's own decoder, so encoder and decoder are checked
    // against each other.
    auto back = engine::Resources::DecodePicture(png.value());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->rgba, frame.rgba) << "PNG is lossless";
    auto fromJpeg = engine::Resources::DecodePicture(jpeg.value());
    ASSERT_TRUE(fromJpeg);
    // JPEG loses detail, so only the size is compared, not the pixels.
    EXPECT_EQ(fromJpeg->width, 108);
    // The two bytes that begin every JPEG file.
    EXPECT_EQ(jpeg.value().substr(0, 2), "\xFF\xD8");
    // A picture without pixels must give an error, not an empty file.
    EXPECT_FALSE(Graphics::EncodePng(engine::Picture{}));
}

TEST(TextMeasure, AdvanceWidthsAddUpAndTheEmptyTextIsZero) {
    engine::Fonts& fonts = engine::Fonts::Instance();
    // Without a font the widths below would mean nothing, so the test stops here.
    ASSERT_TRUE(fonts.FontPath()) << "a font with Chinese glyphs is installed";
    EXPECT_EQ(fonts.MeasureWidth("", 40), 0);
    const float a = fonts.AdvanceWidth(U'a', 40);
    const float han = fonts.AdvanceWidth(U'你', 40);
    EXPECT_GT(a, 0);
    EXPECT_GT(han, a) << "a Chinese character is wider than a Latin letter";
    // The width of a text is the plain sum of its characters' advances, with no kerning between
    // them.
    EXPECT_FLOAT_EQ(fonts.MeasureWidth("a你a", 40), 2 * a + han);
    // Twice the font size gives about twice the advance; 2 px are allowed for rounding.
    EXPECT_NEAR(fonts.AdvanceWidth(U'你', 80), 2 * han, 2);
    // The fonts are shared by the whole process, so later tests get them fresh.
    engine::Fonts::ResetForTests();
}

TEST(TextMeasure, Utf8DecodesAndReplacesBrokenBytes) {
    EXPECT_EQ(engine::DecodeUtf8("a你"), (std::u32string{U'a', U'你'}));
    // The first two of the three bytes of "你". Each byte that cannot be completed gives its own
    // U+FFFD, not one for the pair.
    EXPECT_EQ(engine::DecodeUtf8("\xE4\xBD"), (std::u32string{0xFFFD, 0xFFFD}));
    // 0xFF never occurs in UTF-8; decoding goes on with the very next byte, so the letter
    // survives.
    EXPECT_EQ(engine::DecodeUtf8("\xFFx"), (std::u32string{0xFFFD, U'x'}));
}

TEST_F(RenderTest, ImagesTakeTheirPicturesNaturalSize) {
    engine::GameObject* o =
        Make(R"({"name": "Dot", "rect": {"anchorMin": [0, 0], "anchorMax": [1, 1]},
        "components": [{"kind": "Image", "sprite": "Pictures/left_half"}]})");
    // The template stretches the rectangle by its anchors, in which case sizeDelta would be added
    // to the parent's size. Setting the natural size therefore has to bring the anchors together
    // too.
    o->GetComponent<engine::Image>()->SetNativeSize();
    auto* rect = o->GetComponent<engine::RectTransform>();
    EXPECT_EQ(rect->sizeDelta, (engine::Vec2{8, 8}));
    EXPECT_EQ(rect->anchorMin, rect->anchorMax) << "no longer stretched by its anchors";
    EXPECT_EQ(o->GetComponent<engine::Image>()->PictureName(), "Pictures/left_half");
}

TEST_F(RenderTest, AViewShowsOnlyWhatLiesInsideItsRoot) {
    engine::GameObject* root = Make(kLayers);
    const engine::Picture view = Graphics::Get()->RenderView(*root->Find("Front"));
    // Like At, but for the view's own picture; alpha is fixed at 1 since Near does not compare it.
    auto at = [&](int x, int y) {
        const size_t i = (static_cast<size_t>(y) * view.width + x) * 4;
        return Color{view.rgba[i] / 255.0f, view.rgba[i + 1] / 255.0f, view.rgba[i + 2] / 255.0f,
                     1};
    };
    EXPECT_TRUE(Near(at(60, 96), blue)) << "the red canvas in front is not part of this view";
    // In the whole frame this pixel is covered by Red alone, so the view must not show it.
    EXPECT_FALSE(Near(at(40, 96), red));
    EXPECT_TRUE(Near(At(60, 96), red)) << "the next frame is whole again";
}

TEST(MaterialTest, TemplatesGiveTexturesVectorsAndColours) {
    engine::Material m;
    // The form of a value decides its type: a number is a float, "#..." a colour, any other string
    // a texture, a list of three numbers a colour, and an object a placed texture or a vector.
    m.Configure(nlohmann::json::parse(R"({
        "_Glow": 0.5, "_Tint": "#FF000080", "_Rim": [0, 1, 0],
        "_GlowTex": "Drawable/band",
        "_EyeTex": {"texture": "Drawable/sheet", "scale": [0.25, 0.2], "offset": [0.5, 0.8]},
        "_TargetPos": {"vector": [3, -4]},
        "_Broken": {"vector": [1, "x"]}})"));
    EXPECT_FLOAT_EQ(m.GetFloat("_Glow"), 0.5f);
    EXPECT_EQ(m.GetColor("_Tint"), Color::FromHex("#FF000080"));
    EXPECT_EQ(m.GetColor("_Rim"), (Color{0, 1, 0, 1})) << "three numbers stay a colour";
    EXPECT_EQ(m.GetTexture("_GlowTex"), "Drawable/band");
    // A texture given by name alone has scale 1 and covers the rectangle once.
    EXPECT_EQ(m.GetTextureScale("_GlowTex"), (engine::Vec2{1, 1}));
    EXPECT_EQ(m.GetTexture("_EyeTex"), "Drawable/sheet");
    EXPECT_EQ(m.GetTextureScale("_EyeTex"), (engine::Vec2{0.25f, 0.2f}));
    EXPECT_EQ(m.GetTextureOffset("_EyeTex"), (engine::Vec2{0.5f, 0.8f}));
    // Parts that are not given are filled with 0.
    EXPECT_EQ(m.GetVector("_TargetPos"), (engine::Vec4{3, -4, 0, 0}));
    // One entry that is not a number drops the whole vector rather than leaving half of it.
    EXPECT_FALSE(m.HasVector("_Broken"));
    EXPECT_FALSE(m.HasTexture("_Tint"));

    // Placing a texture that has no picture yet keeps the placement for it.
    m.SetTextureOffset("_Later", {1, 0.18f});
    // An offset alone does not count as having a texture, so nothing is drawn for it until a
    // picture is set.
    EXPECT_FALSE(m.HasTexture("_Later"));
    m.SetTexture("_Later", "Drawable/glow");
    EXPECT_EQ(m.GetTextureOffset("_Later"), (engine::Vec2{1, 0.18f}));
}

namespace {

// Pictures made for the effect tests, in an assets folder of their own: a
// sheet of 4 x 5 cells of 4 px, each its own colour; a white square; a
// green bar for beams.
class MaterialRenderTest : public RenderTest {
  protected:
    void SetUp() override {
        RenderTest::SetUp();
        // One folder per test process: ctest runs these tests side by side,
        // and a picture rewritten while another test reads it tears.
        _assets = std::filesystem::path(testing::TempDir()) /
                  ("material_render_assets-" + std::to_string(getpid()));
        std::filesystem::create_directories(_assets / "Pictures");
        engine::Picture sheet{16, 20, {}};
        // Four bytes a pixel; the loop fills them all, so the order of writing does not matter.
        sheet.rgba.resize(16 * 20 * 4);
        for (int y = 0; y < 20; ++y) {
            for (int x = 0; x < 16; ++x) {
                // Whole-number division turns pixels into cells: x 0..3 is column 0 and x 12..15
                // is column 3.
                const Color c = CellColor(x / 4, y / 4);
                uint8_t* p = &sheet.rgba[(static_cast<size_t>(y) * 16 + x) * 4];
                p[0] = Color::ToByte(c.r);
                p[1] = Color::ToByte(c.g);
                p[2] = Color::ToByte(c.b);
                p[3] = 255;
            }
        }
        Write("sheet", sheet);
        Write("white", Solid(8, 8, {255, 255, 255, 255}));
        Write("beam", Solid(4, 16, {0, 255, 0, 255}));
        // The folder becomes the asset root once its pictures are written; templates then find
        // them as "Pictures/sheet" and so on.
        engine::Resources::Configure(_assets, testing::TempDir());
    }
    void TearDown() override {
        RenderTest::TearDown();
        // With an error code the removal does not throw, so a folder that cannot be deleted does
        // not fail the test.
        std::error_code ec;
        std::filesystem::remove_all(_assets, ec);
    }
    // Column and row counted from the top left of the sheet.
    static Color CellColor(int col, int row) {
        // Neighbouring cells differ by at least 0.2 in one channel, far more than NearRgb allows.
        // The last cell is (0.75, 0.8, 1), so none of them can be taken for the white base
        // picture.
        return {static_cast<float>(col) * 0.25f, static_cast<float>(row) * 0.2f, 1, 1};
    }
    static engine::Picture Solid(int w, int h, std::array<uint8_t, 4> rgba) {
        engine::Picture p{w, h, {}};
        for (int i = 0; i < w * h; ++i) {
            p.rgba.insert(p.rgba.end(), rgba.begin(), rgba.end());
        }
        return p;
    }
    void Write(const std::string& name, const engine::Picture& picture) {
        auto png = Graphics::EncodePng(picture);
        ASSERT_TRUE(png);
        // The temporary stream closes at the end of the statement, so the picture is complete
        // before anything loads it.
        std::ofstream(_assets / "Pictures" / (name + ".png"), std::ios::binary) << png.value();
    }
    static bool NearRgb(Color a, Color b) {
        // Slightly wider than Near, about 7 steps of 255.
        return std::abs(a.r - b.r) < 0.03f && std::abs(a.g - b.g) < 0.03f &&
               std::abs(a.b - b.b) < 0.03f;
    }
    const Color green{0, 1, 0, 1};
    std::filesystem::path _assets;
};

}  // namespace

TEST_F(MaterialRenderTest, EyeSheetShowsTheCellItsScaleAndOffsetPick) {
    // 40 x 40 px around the centre (54, 96); the base picture is white.
    engine::GameObject* face = Make(R"({"name": "Face", "rect": {"size": [400, 400]},
        "components": [{"kind": "Image", "sprite": "Pictures/white",
                        "material": {"_EyeTex": {"texture": "Pictures/sheet",
                                                 "scale": [0.25, 0.2]}}}]})");
    // A reference to the material in use, so a change made through it shows in the next frame.
    engine::Material& m = face->GetComponent<engine::Image>()->material();
    struct Case {
        engine::Vec2 offset;  // texture coordinates, origin bottom-left
        int col;
        int row;  // from the top
    };
    // The scale is the size of one cell, so offset divided by scale gives the cell. {0.25, 0.2} is
    // column 1 and one row up from the bottom, which is row 3 from the top; 0.8 / 0.2 = 4 rows up
    // is the top row.
    const Case cases[] = {
        {{0, 0.8f}, 0, 0}, {{0.5f, 0.8f}, 2, 0}, {{0.75f, 0}, 3, 4}, {{0.25f, 0.2f}, 1, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "cell " << c.col << "," << c.row);
        m.SetTextureOffset("_EyeTex", c.offset);
        E().RunFrame();
        // The centre and two opposite corners, 2 px inside the rectangle's x 34..74 and y 76..116:
        // the one cell has to fill all of it.
        for (auto [x, y] : {std::pair{54, 96}, std::pair{36, 78}, std::pair{72, 114}}) {
            EXPECT_TRUE(NearRgb(At(x, y), CellColor(c.col, c.row))) << x << "," << y;
        }
        EXPECT_FALSE(NearRgb(At(30, 96), CellColor(c.col, c.row))) << "outside the rectangle";
    }
    // A cell half past the sheet's right edge: its inside covers the left
    // half of the rectangle, unstretched; the base picture shows beside it.
    m.SetTextureOffset("_EyeTex", {0.875f, 0.8f});
    E().RunFrame();
    // The offset 0.875 / 0.25 = 3.5 starts in the middle of column 3. Its right half covers x
    // 34..54, where 44 lies; 64 falls beyond the sheet and shows the white base.
    EXPECT_TRUE(NearRgb(At(44, 96), CellColor(3, 0)));
    EXPECT_TRUE(NearRgb(At(64, 96), Color::White()));
}

TEST_F(MaterialRenderTest, GlowMovesAcrossTheRectangleAndStaysInside) {
    // A black bar 80 x 20 px (x 14..94, y 86..106); the glow is a quarter
    // of its width, 20 px, centred at offset 0.
    engine::GameObject* bar = Make(R"({"name": "Bar", "rect": {"size": [800, 200]},
        "components": [{"kind": "Image", "sprite": "Pictures/white", "color": "#000000",
                        "material": {"_GlowTex": {"texture": "Pictures/white",
                                                  "scale": [4, 1]}}}]})");
    engine::Material& m = bar->GetComponent<engine::Image>()->material();
    // The bar is black, so red near 1 can come only from the white glow.
    auto lit = [](int x) { return At(x, 96).r > 0.9f; };
    struct Case {
        float offsetX;
        std::vector<int> bright;
        std::vector<int> dark;
    };
    // The offset counts in widths of the bar: 0.25 x 80 px moves the centre from 54 to 74, and the
    // glow covers 64..84. At 0.45 it would cover 80..100 but is cut at the bar's edge, 94. At 1
    // and -1 its centre is at 134 and -26.
    const std::vector<Case> cases = {
        {0, {46, 54, 62}, {20, 40, 68, 90}},
        {0.25f, {66, 74, 82}, {54, 62, 88}},
        {-0.25f, {26, 34, 42}, {20, 46, 54}},
        // Partly past the right edge: what lies outside is cut off.
        {0.45f, {82, 92}, {76, 95, 100}},
        // Just off either edge: nothing shows.
        {1, {}, {14, 54, 93, 100}},
        {-1, {}, {8, 14, 54, 93}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offsetX);
        m.SetTextureOffset("_GlowTex", {c.offsetX, 0});
        E().RunFrame();
        for (int x : c.bright) {
            EXPECT_TRUE(lit(x)) << x;
        }
        for (int x : c.dark) {
            EXPECT_FALSE(lit(x)) << x;
        }
    }
}

TEST_F(MaterialRenderTest, BeamRunsFromThePivotToItsTargetInLocalSpace) {
    // The beam's rectangle is 100 x 100 around the centre (54, 96): 10 px on
    // screen at scale 1. Its target is in its own units, before its scale
    // and turn.
    struct Case {
        const char* name;
        engine::Vec2 target;
        float scale;
        float rotation;  // counter-clockwise
        std::vector<std::pair<int, int>> lit;
        std::vector<std::pair<int, int>> unlit;
    };
    // "Up" runs from y = 96 to 46 and is 10 px wide, so (54, 40) is past the target, (54, 100)
    // behind the pivot and (60, 70) beside it. At scale 2 a target of 250 reaches as far and the
    // beam is 20 px wide, so x = 62 is lit. A quarter turn counter-clockwise makes up point left,
    // ending at x = 4.
    const std::vector<Case> cases = {
        {"up", {0, 500}, 1, 0, {{54, 50}, {54, 70}, {54, 90}}, {{54, 40}, {54, 100}, {60, 70}}},
        {"right", {500, 0}, 1, 0, {{60, 96}, {100, 96}}, {{50, 96}, {106, 96}, {80, 90}}},
        {"scaled twice", {0, 250}, 2, 0, {{54, 50}, {62, 70}}, {{54, 40}, {54, 102}}},
        {"turned a quarter", {0, 500}, 1, 90, {{10, 96}, {40, 96}}, {{54, 60}, {64, 96}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        engine::GameObject* beam = Make(R"({"name": "Beam", "rect": {"size": [100, 100]},
            "components": [{"kind": "Image", "sprite": "Pictures/beam",
                            "material": {"_TargetPos": {"vector": [0, 0]}}}]})");
        // Scale, turn and target are set on the finished object, so one template serves all cases.
        beam->transform.localScale = {c.scale, c.scale};
        beam->transform.localRotation = c.rotation;
        beam->GetComponent<engine::Image>()->material().SetVector("_TargetPos",
                                                                  {c.target.x, c.target.y, 0, 0});
        E().RunFrame();
        for (auto [x, y] : c.lit) {
            EXPECT_TRUE(NearRgb(At(x, y), green)) << x << "," << y;
        }
        for (auto [x, y] : c.unlit) {
            EXPECT_FALSE(NearRgb(At(x, y), green)) << x << "," << y;
        }
        // Removes the beam and runs a frame, or it would still light pixels that the next case
        // expects dark.
        engine::GameObject::Destroy(beam);
        E().RunFrame();
    }
}

namespace {

// A scene with one of each kind of drawing, at a screen large enough that a
// change of one small thing redraws only part of it: a stretched picture
// (drawn whole whenever touched), plain and turned pictures, text, a fill
// under a mask inside a faded group, an effect material, raw pixels and a rig.
const char* kDamageScene = R"({"name": "Scene", "children": [
  {"name": "Stretched", "rect": {"pos": [-200, 300], "size": [333, 517]},
   "components": [{"kind": "Image", "sprite": "Pictures/sheet", "color": "#FFFFFFC0"}]},
  {"name": "Plain", "rect": {"pos": [-150, 350], "size": [100, 100]},
   "components": [{"kind": "Image", "sprite": "Pictures/white", "color": "#FF8000"}]},
  {"name": "Turned", "rect": {"pos": [250, 300], "size": [120, 60]},
   "components": [{"kind": "Image", "sprite": "Pictures/white", "color": "#00FF80"}]},
  {"name": "Label", "rect": {"pos": [0, -200], "size": [500, 100]},
   "components": [{"kind": "Text", "text": "回忆 1", "fontSize": 60, "alignment": "MiddleCenter"}]},
  {"name": "Group", "rect": {"pos": [250, -500], "size": [300, 300]},
   "components": [{"kind": "CanvasGroup", "alpha": 0.7}],
   "children": [{"name": "Viewport", "rect": {"size": [200, 200]}, "components": [{"kind": "RectMask2D"}],
     "children": [{"name": "Content", "rect": {"pos": [0, 50], "size": [150, 400]},
                   "components": [{"kind": "Image", "color": "#4060FF"}]}]}]},
  {"name": "Glowing", "rect": {"pos": [-300, -500], "size": [160, 160]},
   "components": [{"kind": "Image", "sprite": "Pictures/white", "color": "#808080",
                   "material": {"_Glow": 0.3, "_EyeTex": {"texture": "Pictures/sheet", "scale": [0.25, 0.2]}}}]},
  {"name": "Raw", "rect": {"pos": [-300, 700], "size": [64, 64]}, "components": [{"kind": "RawImage"}]},
  {"name": "Sparks", "rect": {"pos": [0, 500], "size": [10, 10]},
   "components": [{"kind": "ParticleEmitter", "sprite": "Pictures/white", "playOnAwake": false,
                   "rate": 0, "seed": 3, "lifetime": 0.4, "startSize": 30}]},
  {"name": "Rig", "rect": {"pos": [300, 700], "size": [300, 300]},
   "components": [{"kind": "RigModel", "canvas": [100, 100]}],
   "children": [
     {"name": "Parameters", "children": [
       {"name": "ParamArm", "components": [{"kind": "RigParameter", "min": 0, "max": 90}]}]},
     {"name": "Drawables", "children": [
       {"name": "Body", "components": [{"kind": "RigDrawable", "picture": "Pictures/sheet",
                                        "canvasRect": [0, 0, 100, 100]}]},
       {"name": "Arm", "components": [{"kind": "RigDrawable", "picture": "Pictures/white",
          "canvasRect": [60, 45, 40, 10], "pivot": [60, 50],
          "bindings": [{"param": "ParamArm", "effect": "rotate", "degrees": 1}]}]}]}]}
]})";

// Holds one scene with many kinds of drawing at half the reference size, so two template units are
// one pixel. The scene has been drawn once before a test begins, and what a test changes is then
// the sole reason to redraw.
class DamageTest : public MaterialRenderTest {
  protected:
    void SetUp() override {
        MaterialRenderTest::SetUp();
        // Passes a component kind and its maker on to the factory. The scene names rig and
        // particle kinds, so both sets have to be registered before Make builds it.
        engine::KindAdder add = [](std::string kind, auto maker) {
            engine::ComponentFactory::Register(std::move(kind), std::move(maker));
        };
        engine::RegisterRigComponents(add);
        engine::RegisterParticleComponents(add);
        E().SetScreenSize(540, 960);
        // The base fixture has already started drawing at 108 x 192; this starts it again at the
        // new size.
        ASSERT_TRUE(Graphics::Start(engine::DisplayMode::Offscreen));
        scene = Make(kDamageScene);
        ASSERT_NE(scene, nullptr);
        scene->Find("Turned")->transform.localRotation = 30;
        // A RawImage takes its picture from code, so the template cannot supply one.
        scene->Find("Raw")->GetComponent<engine::RawImage>()->SetPixels(
            Solid(8, 8, {255, 0, 0, 255}), "red");
        // The first drawing covers everything. Getting it done here keeps it out of what
        // LastRedrawn() reports in the tests.
        E().RunFrame();
        Graphics::Get()->Render();
    }
    // Finds whichever drawing component the object has. Callers cast the result without a check,
    // so the name must belong to an object of the type they cast to.
    engine::Component* Part(const char* name) {
        return scene->Find(name)->GetComponent<engine::Graphic>();
    }
    // Takes a path below the scene as well, such as "Group/Viewport/Content".
    engine::RectTransform* Rect(const char* name) {
        return scene->Find(name)->GetComponent<engine::RectTransform>();
    }
    // The frame drawn from what changed, then the same frame drawn whole.
    std::pair<engine::Picture, engine::Picture> PartialAndWhole() {
        Graphics* g = Graphics::Get();
        g->Render();
        // Copied before the second drawing overwrites it. No engine frame runs between the two, so
        // both show the same state of the scene and may differ only through what the partial
        // redraw left out.
        engine::Picture partial = g->Frame();
        g->RedrawWhole();
        g->Render();
        return {std::move(partial), g->Frame()};
    }
    // Rectangles that overlap are counted twice, so the sum is never less than the area really
    // covered.
    static int64_t Area(const std::vector<engine::ScreenRect>& rects) {
        int64_t area = 0;
        for (const auto& r : rects) {
            area += static_cast<int64_t>(r.w * r.h);
        }
        return area;
    }
    engine::GameObject* scene = nullptr;
};

}  // namespace

TEST_F(DamageTest, AFrameWhereNothingChangedDrawsNothing) {
    Graphics* g = Graphics::Get();
    g->Render();
    // Another copy; a reference would change along with the frame it is compared to.
    const engine::Picture before = g->Frame();
    E().RunFrame();
    g->Render();
    EXPECT_TRUE(g->LastRedrawn().empty());
    EXPECT_EQ(g->Frame().rgba, before.rgba);

    // A sway of less than a pixel hands the renderer the same whole pixels.
    Rect("Plain")->anchoredPosition.x += 0.2f;
    // 0.2 units are 0.1 px at this scale, too little to move the picture to other pixels.
    E().RunFrame();
    g->Render();
    EXPECT_TRUE(g->LastRedrawn().empty());
    Rect("Plain")->anchoredPosition.x += 2;
    // Together the two moves make 2.2 units, or 1.1 px, so the picture must land on other pixels.
    E().RunFrame();
    g->Render();
    EXPECT_FALSE(g->LastRedrawn().empty());
}

TEST_F(DamageTest, RedrawingWhatChangedGivesTheFrameDrawnWhole) {
    struct Case {
        const char* what;
        std::function<void()> change;
    };
    // The cases run in this order on one scene and their changes add up: particles are emitted
    // before they fly, and the label goes away before it comes back. Moving or removing a case
    // changes what those after it start from.
    const Case cases[] = {
        {"a picture moves", [&] { Rect("Plain")->anchoredPosition.x += 37; }},
        {"a picture over a stretched one changes colour",
         [&] { static_cast<engine::Image*>(Part("Plain"))->color = red; }},
        {"the stretched picture slides by part of a pixel",
         [&] { Rect("Stretched")->anchoredPosition.x += 0.7f; }},
        {"a text slides by part of a pixel", [&] { Rect("Label")->anchoredPosition.y += 1.1f; }},
        {"the stretched picture shrinks", [&] { Rect("Stretched")->sizeDelta.y -= 41; }},
        {"a turned picture turns", [&] { scene->Find("Turned")->transform.localRotation = 47; }},
        {"a picture is scaled",
         [&] {
             // Wider and flatter at once, so the picture both covers new pixels and uncovers old
             // ones.
             scene->Find("Plain")->transform.localScale = {1.3f, 0.7f};
         }},
        {"a text changes", [&] { static_cast<engine::Text*>(Part("Label"))->text = "回忆 12"; }},
        {"a group fades",
         [&] { scene->Find("Group")->GetComponent<engine::CanvasGroup>()->alpha = 0.3f; }},
        {"content scrolls under a mask",
         [&] { Rect("Group/Viewport/Content")->anchoredPosition.y -= 90; }},
        {"a mask moves", [&] { Rect("Group/Viewport")->anchoredPosition.x -= 60; }},
        {"a material changes",
         [&] {
             // Picks the cell at column 2, two rows up from the bottom, in place of the bottom
             // left one; the rectangle itself stays where it is.
             static_cast<engine::Image*>(Part("Glowing"))
                 ->material()
                 .SetTextureOffset("_EyeTex", {0.5f, 0.4f});
         }},
        {"a glow brightens",
         [&] { static_cast<engine::Image*>(Part("Glowing"))->material().SetFloat("_Glow", 0.8f); }},
        {"raw pixels change",
         [&] {
             // Both the pixels and the name that goes with them change, at the same size and
             // place.
             scene->Find("Raw")->GetComponent<engine::RawImage>()->SetPixels(
                 Solid(8, 8, {0, 0, 255, 255}), "blue");
         }},
        {"a rig parameter turns an arm",
         [&] {
             scene->Find("Rig")->GetComponent<engine::RigModel>()->SetParameter("ParamArm", 40);
         }},
        {"particles are emitted",
         [&] { scene->Find("Sparks")->GetComponent<engine::ParticleEmitter>()->Emit(8); }},
        {"particles fly, fade and die",
         [&] {
             // Twelve frames are 0.2 s, half of the particles' lifetime of 0.4 s, so they are
             // still in flight when compared.
             for (int i = 0; i < 12; ++i) {
                 E().RunFrame();
             }
         }},
        {"a drawing goes away", [&] { scene->Find("Label")->SetActive(false); }},
        {"a drawing comes back", [&] { scene->Find("Label")->SetActive(true); }},
        {"one drawing goes while another comes and a third moves",
         [&] {
             // Three changes before a single frame: the place left empty, the place newly taken
             // and both places of the moved picture all need drawing.
             scene->Find("Raw")->SetActive(false);
             Rect("Turned")->anchoredPosition.y += 12;
             Make(R"({"name": "Late", "rect": {"pos": [0, 0], "size": [50, 50]},
                      "components": [{"kind": "Text", "text": "新", "fontSize": 40}]})");
         }},
        {"a drawing is added",
         [&] {
             // Lies over the stretched picture, so what is under it takes part in the redraw as
             // well.
             Make(R"({"name": "New", "rect": {"pos": [-100, 380], "size": [90, 90]},
                      "components": [{"kind": "Image", "color": "#FFFF00"}]})");
         }},
        {"two far apart things change at once",
         [&] {
             // One change is in the upper part of the screen and one in the lower, so a single
             // small area cannot cover both.
             Rect("Plain")->anchoredPosition.y -= 15;
             static_cast<engine::Text*>(Part("Label"))->color = blue;
         }},
    };
    const int64_t screen = 540 * 960;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.change();
        E().RunFrame();
        auto [partial, whole] = PartialAndWhole();
        ASSERT_EQ(partial.rgba.size(), whole.rgba.size());
        size_t wrong = 0;
        // Every byte must match exactly, with no tolerance. Differences are counted, since a check
        // for each of the two million bytes could flood the output.
        for (size_t i = 0; i < whole.rgba.size(); ++i) {
            wrong += partial.rgba[i] != whole.rgba[i];
        }
        EXPECT_EQ(wrong, 0u) << "bytes that differ from the frame drawn whole";
    }
    // A small change redraws a small part of the screen.
    scene->Find("Sparks")->GetComponent<engine::ParticleEmitter>()->Clear();
    // With the particles cleared, this frame and its drawing settle the scene, so the next redraw
    // is due to the label alone.
    E().RunFrame();
    Graphics::Get()->Render();
    // Three units are 1.5 px, enough to be seen as a move.
    Rect("Label")->anchoredPosition.x += 3;
    E().RunFrame();
    Graphics::Get()->Render();
    const int64_t redrawn = Area(Graphics::Get()->LastRedrawn());
    EXPECT_GT(redrawn, 0);
    // The limit is 518400 / 8 = 64800 px. The label's box is 250 x 50 = 12500 px, so even its old
    // and new places counted apart stay far below.
    EXPECT_LT(redrawn, screen / 8);
}

TEST_F(DamageTest, AViewRenderedApartIsNotTakenForTheNextFrame) {
    Graphics* g = Graphics::Get();
    g->Render();
    // The whole frame, kept as a copy because the view is drawn next.
    const engine::Picture before = g->Frame();
    const engine::Picture view = g->RenderView(*scene->Find("Group"));
    // If the view looked like the frame, the last check could not tell whether one had been taken
    // for the other.
    EXPECT_NE(view.rgba, before.rgba);
    E().RunFrame();
    // Nothing in the scene has changed, so a renderer that took the view for its last frame would
    // find nothing to redraw and show the group alone.
    EXPECT_EQ(g->Frame().rgba, before.rgba);
}
