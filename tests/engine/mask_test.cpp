#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "engine/graphics.h"
#include "engine/input.h"
#include "engine/render.h"
#include "engine/templates.h"
#include "engine/ui.h"
#include "engine_fixture.h"

using engine::GameObject;
using engine::Graphics;
using engine::Picture;

namespace {

// Which pixels of the mask's rectangle (x, y from its top left) a case expects to see.
using Region = std::function<bool(int x, int y)>;
using AlphaAt = std::function<uint8_t(int x, int y)>;

// A screen of a tenth of the reference size: a rectangle of 400 x 200 units
// in the middle is the 40 x 20 pixels from (34, 86). Mask pictures are made
// at the size they are shown and written to a packaged folder of the test's own.
class MaskTest : public EngineTest {
  protected:
    static constexpr int kLeft = 34;
    static constexpr int kTop = 86;
    static constexpr int kW = 40;
    static constexpr int kH = 20;

    void SetUp() override {
        EngineTest::SetUp();
        assets =
            std::filesystem::path(testing::TempDir()) /
            ("mask-" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
        std::filesystem::remove_all(assets);
        std::filesystem::create_directories(assets / "Masks");
        // Hard halves, a ramp from transparent to opaque, and a cover whose
        // every pixel has its own colour (a shifted or stretched copy shows).
        Save("halves", Shape(kW, kH, [](int x, int) { return x < kW / 2 ? 255 : 0; }));
        Save("top", Shape(kW, kH, [](int, int y) { return y < kH / 2 ? 255 : 0; }));
        Save("ramp", Shape(kW, kH, [](int x, int) { return x * 255 / (kW - 1); }));
        Save("cover", Cover(60, 30, 255));
        Save("cover_half_alpha", Cover(60, 30, 128));
        engine::Resources::Configure(assets, testing::TempDir());
        E().SetScreenSize(108, 192);
        ASSERT_TRUE(Graphics::Start(engine::DisplayMode::Offscreen));
    }
    void TearDown() override {
        Graphics::Stop();
        EngineTest::TearDown();
    }

    static Picture Shape(int w, int h, const AlphaAt& alpha) {
        Picture p{w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h * 4, 255)};
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                p.rgba[(static_cast<size_t>(y) * w + x) * 4 + 3] = alpha(x, y);
            }
        }
        return p;
    }
    static Picture Cover(int w, int h, uint8_t alpha) {
        Picture p{w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h * 4)};
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                uint8_t* px = &p.rgba[(static_cast<size_t>(y) * w + x) * 4];
                px[0] = static_cast<uint8_t>(120 + x * 2);
                px[1] = static_cast<uint8_t>(250 - y * 6);
                px[2] = static_cast<uint8_t>(90 + (x * 7 + y * 3) % 100);
                px[3] = alpha;
            }
        }
        return p;
    }
    void Save(const std::string& name, const Picture& picture) {
        auto png = Graphics::EncodePng(picture);
        ASSERT_TRUE(png);
        std::ofstream(assets / "Masks" / (name + ".png"), std::ios::binary) << png.value();
    }
    GameObject* Make(const std::string& json) {
        auto made = engine::Instantiate(nlohmann::json::parse(json));
        EXPECT_TRUE(made) << json;
        return made ? made.value() : nullptr;
    }
    Picture Shot() {
        E().RunFrame();
        return Graphics::Get()->Frame();
    }

    // Turns every mask of a tree, alpha or rectangle, on or off.
    static void SetMasks(GameObject& object, bool on) {
        for (size_t i = 0; i < object.ComponentCount(); ++i) {
            engine::Component* c = object.ComponentAt(i);
            if (dynamic_cast<engine::Mask*>(c) || dynamic_cast<engine::RectMask2D*>(c)) {
                c->SetEnabled(on);
            }
        }
        for (size_t i = 0; i < object.ChildCount(); ++i) {
            SetMasks(*object.Child(i), on);
        }
    }

    // The frame as it is, the frame with the masks off, and the frame
    // without the masked content.
    struct Frames {
        Picture masked;
        Picture shown;
        Picture hidden;
    };
    Frames Capture(GameObject& root, GameObject& content) {
        Frames f;
        f.masked = Shot();
        SetMasks(root, false);
        f.shown = Shot();
        SetMasks(root, true);
        content.SetActive(false);
        f.hidden = Shot();
        content.SetActive(true);
        return f;
    }

    // Every pixel of `actual` is `expected(x, y)` from the two references,
    // within `tolerance` per channel; the first misses are named.
    using Expect = std::function<int(int x, int y, int channel)>;
    static void ExpectPixels(const Picture& actual, const Expect& expected, int tolerance = 0) {
        int misses = 0;
        std::ostringstream first;
        for (int y = 0; y < actual.height; ++y) {
            for (int x = 0; x < actual.width; ++x) {
                for (int k = 0; k < 3; ++k) {
                    const int got =
                        actual.rgba[(static_cast<size_t>(y) * actual.width + x) * 4 + k];
                    const int want = expected(x, y, k);
                    if (std::abs(got - want) > tolerance) {
                        if (++misses <= 5) {
                            first << " (" << x << "," << y << ")[" << k << "] " << got << " not "
                                  << want << ";";
                        }
                        break;
                    }
                }
            }
        }
        EXPECT_EQ(misses, 0) << "pixels off:" << first.str();
    }
    static int Channel(const Picture& p, int x, int y, int k) {
        return p.rgba[(static_cast<size_t>(y) * p.width + x) * 4 + k];
    }
    // `shown` inside the region of the mask's rectangle, `hidden` everywhere else.
    static void ExpectOnlyIn(const Frames& f, const Region& region, int left = kLeft,
                             int top = kTop) {
        ExpectPixels(f.masked, [&](int x, int y, int k) {
            const bool in =
                x >= left && x < left + kW && y >= top && y < top + kH && region(x - left, y - top);
            return Channel(in ? f.shown : f.hidden, x, y, k);
        });
    }

    std::filesystem::path assets;
};

// A mask over a cover larger than the mask's rectangle; the mask's picture
// is drawn transparent so that it shows in no reference frame.
struct Card {
    std::string mask = "";
    std::string cover = "Masks/cover";
    std::string name = "Card";
    std::string children = "";  // more beside the cover

    std::string Json() const {
        return R"({"name": ")" + name + R"(", "rect": {"size": [400, 200]},
          "components": [{"kind": "Image", "sprite": ")" +
               mask + R"(", "alpha": 0}, {"kind": "Mask"}],
          "children": [{"name": "Cover", "rect": {"size": [600, 300]},
                        "components": [{"kind": "Image", "sprite": ")" +
               cover + "\"}]}" + children + "]}";
    }
};

}  // namespace

TEST_F(MaskTest, TheContentShowsOnlyWhereTheMaskIsOpaque) {
    struct Case {
        const char* what;
        std::string scene;
        Region region;
    };
    const Case cases[] = {
        {"hard halves", Card{.mask = "Masks/halves"}.Json(), [](int x, int) { return x < kW / 2; }},
        {"an Image without a picture masks its rectangle", Card{.mask = ""}.Json(),
         [](int, int) { return true; }},
        {"a picture that cannot load lets nothing through", Card{.mask = "Masks/none"}.Json(),
         [](int, int) { return false; }},
        // The clip, 20 pixels wide in the middle, takes the mask's columns 10 to 29.
        {"a rectangle mask around the mask cuts it further",
         R"({"name": "Clip", "rect": {"size": [200, 200]}, "components": [{"kind": "RectMask2D"}],
             "children": [)" +
             Card{.mask = "Masks/halves"}.Json() + "]}",
         [](int x, int) { return x >= 10 && x < kW / 2; }},
        {"a rectangle mask inside the mask cuts it further",
         Card{.mask = "Masks/halves",
              .cover = "Masks/none",
              .children = R"(, {"name": "Clip", "rect": {"size": [200, 200]},
                                "components": [{"kind": "RectMask2D"}],
                                "children": [{"name": "Cover", "rect": {"size": [600, 300]},
                                  "components": [{"kind": "Image", "sprite": "Masks/cover"}]}]})"}
             .Json(),
         [](int x, int) { return x >= 10 && x < kW / 2; }},
        {"a mask inside a mask shows what both let through",
         Card{.mask = "Masks/halves",
              .cover = "Masks/none",
              .name = "Outer",
              .children = "," + Card{.mask = "Masks/top", .name = "Inner"}.Json()}
             .Json(),
         [](int x, int y) { return x < kW / 2 && y < kH / 2; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GameObject* root = Make(c.scene);
        ASSERT_NE(root, nullptr);
        // The cover that draws (an outer mask's cover has no picture).
        GameObject* cover = nullptr;
        for (const char* path : {"Inner/Cover", "Card/Cover", "Clip/Cover", "Cover"}) {
            if ((cover = root->Find(path))) {
                break;
            }
        }
        ASSERT_NE(cover, nullptr);
        ExpectOnlyIn(Capture(*root, *cover), c.region);
        GameObject::Destroy(root);
        E().RunFrame();
    }
}

TEST_F(MaskTest, SoftEdgesScaleTheContentsAlpha) {
    // The ramp lets column x through at x / 39: the masked pixel lies that
    // far from the frame without the content towards the frame with it,
    // for an opaque cover and a half-transparent one alike.
    for (const char* cover : {"Masks/cover", "Masks/cover_half_alpha"}) {
        SCOPED_TRACE(cover);
        GameObject* root = Make(Card{.mask = "Masks/ramp", .cover = cover}.Json());
        ASSERT_NE(root, nullptr);
        const Frames f = Capture(*root, *root->Find("Cover"));
        ExpectPixels(
            f.masked,
            [&](int x, int y, int k) {
                const int hidden = Channel(f.hidden, x, y, k);
                if (x < kLeft || x >= kLeft + kW || y < kTop || y >= kTop + kH) {
                    return hidden;
                }
                const int a = (x - kLeft) * 255 / (kW - 1);
                return hidden + (Channel(f.shown, x, y, k) - hidden) * a / 255;
            },
            2);
        GameObject::Destroy(root);
        E().RunFrame();
    }
}

TEST_F(MaskTest, FourPiecesThatTileTheRectangleShowThePictureOnce) {
    // Four pieces with slanted and jagged edges; each pixel belongs to one.
    auto piece = [](int x, int y) { return (x * 2 + y < 44 ? 0 : 1) + (y + x % 7 < 10 ? 0 : 2); };
    for (int i = 0; i < 4; ++i) {
        Save("piece" + std::to_string(i),
             Shape(kW, kH, [&](int x, int y) { return piece(x, y) == i ? 255 : 0; }));
    }
    Save("tile_cover", Cover(kW, kH, 128));
    engine::Resources::Configure(assets, testing::TempDir());
    // Half transparent, so that a seam drawn twice is darker or lighter and
    // a gap shows the background.
    std::string pieces;
    for (int i = 0; i < 4; ++i) {
        pieces += std::string(i ? "," : "") + R"({"name": "Mask)" + std::to_string(i) +
                  R"(", "rect": {"anchorMin": [0, 0], "anchorMax": [1, 1], "size": [0, 0]},
          "components": [{"kind": "Image", "sprite": "Masks/piece)" +
                  std::to_string(i) + R"("}, {"kind": "Mask"}],
          "children": [{"name": "Image", "rect": {"anchorMin": [0, 0], "anchorMax": [1, 1],
                        "size": [0, 0]},
                        "components": [{"kind": "Image", "sprite": "Masks/tile_cover"}]}]})";
    }
    GameObject* tiles =
        Make(R"({"name": "Tiles", "rect": {"size": [400, 200]}, "children": [)" + pieces + "]}");
    GameObject* alone = Make(R"({"name": "Alone", "rect": {"size": [400, 200]},
                 "components": [{"kind": "Image", "sprite": "Masks/tile_cover"}]})");
    ASSERT_TRUE(tiles && alone);
    alone->SetActive(false);
    const Picture tiled = Shot();
    tiles->SetActive(false);
    alone->SetActive(true);
    const Picture once = Shot();
    ExpectPixels(
        tiled, [&](int x, int y, int k) { return Channel(once, x, y, k); }, 1);

    // Pieces hidden one by one leave exactly their own pixels empty.
    tiles->SetActive(true);
    alone->SetActive(false);
    tiles->Find("Mask1")->SetActive(false);
    tiles->Find("Mask2")->SetActive(false);
    const Picture some = Shot();
    tiles->SetActive(false);
    const Picture none = Shot();
    ExpectPixels(
        some,
        [&](int x, int y, int k) {
            const bool in = x >= kLeft && x < kLeft + kW && y >= kTop && y < kTop + kH;
            const int p = in ? piece(x - kLeft, y - kTop) : -1;
            return Channel(p == 0 || p == 3 ? once : none, x, y, k);
        },
        1);
}

TEST_F(MaskTest, AHiddenMaskShowsNothingAndComesBackAsItWas) {
    GameObject* root = Make(Card{.mask = "Masks/halves"}.Json());
    ASSERT_NE(root, nullptr);
    const Frames f = Capture(*root, *root->Find("Cover"));
    root->SetActive(false);
    const Picture hidden = Shot();
    ExpectPixels(hidden, [&](int x, int y, int k) { return Channel(f.hidden, x, y, k); });
    root->SetActive(true);
    const Picture back = Shot();
    EXPECT_EQ(back.rgba, f.masked.rgba);
}

TEST_F(MaskTest, TheMaskMovesWithItsRectangleAndRedrawsOnlyWhatChanged) {
    GameObject* root = Make(Card{.mask = "Masks/halves"}.Json());
    ASSERT_NE(root, nullptr);
    Graphics* g = Graphics::Get();
    Shot();
    const uint64_t composed = g->MaskLayersComposed();
    EXPECT_GE(composed, 1u);

    // Idle frames neither redraw nor compose.
    for (int i = 0; i < 3; ++i) {
        E().RunFrame();
        g->Render();
        EXPECT_TRUE(g->LastRedrawn().empty());
    }
    EXPECT_EQ(g->MaskLayersComposed(), composed);

    // Each change is drawn from the layer's last state, which must not be
    // taken for the new one; the redrawn part then matches the whole frame,
    // and the mask lets through what it now should.
    auto* card = root->GetComponent<engine::RectTransform>();
    auto* cover = root->Find("Cover")->GetComponent<engine::RectTransform>();
    auto* picture = root->GetComponent<engine::Image>();
    struct Case {
        const char* what;
        std::function<void()> change;
        int left;  // where the mask's rectangle is now
        Region region;
    };
    const Case cases[] = {
        // 80 units are 8 pixels: the same picture, seen through another place.
        {"the window moves while the cover stays",
         [&] {
             card->anchoredPosition.x += 80;
             cover->anchoredPosition.x -= 80;
         },
         kLeft + 8, [](int x, int) { return x < kW / 2; }},
        {"the cover moves under the window", [&] { cover->anchoredPosition.y += 30; }, kLeft + 8,
         [](int x, int) { return x < kW / 2; }},
        {"the mask's picture changes", [&] { picture->sprite = "Masks/top"; }, kLeft + 8,
         [](int, int y) { return y < kH / 2; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Shot();
        const uint64_t before = g->MaskLayersComposed();
        c.change();
        E().RunFrame();
        g->Render();
        const Picture partial = g->Frame();
        EXPECT_EQ(g->MaskLayersComposed(), before + 1);
        g->RedrawWhole();
        g->Render();
        EXPECT_EQ(partial.rgba, g->Frame().rgba) << "redrawing what changed gives the whole frame";
        ExpectOnlyIn(Capture(*root, *root->Find("Cover")), c.region, c.left);
    }

    // Something else changing leaves the layer as it is.
    GameObject* other = Make(R"({"name": "Other", "rect": {"pos": [0, 600], "size": [100, 100]},
                                  "components": [{"kind": "Image", "color": "#FFFF00"}]})");
    ASSERT_NE(other, nullptr);
    Shot();
    const uint64_t settled = g->MaskLayersComposed();
    other->GetComponent<engine::RectTransform>()->anchoredPosition.x += 50;
    Shot();
    EXPECT_EQ(g->MaskLayersComposed(), settled);
}

TEST_F(MaskTest, ShowMaskGraphicDrawsTheMasksOwnPicture) {
    // A red mask picture opaque on its left half, with a cover over only
    // the rectangle's top half: the lower left shows the mask's picture or
    // the background.
    for (const bool show : {false, true}) {
        SCOPED_TRACE(show ? "shown" : "not shown");
        GameObject* root = Make(R"({"name": "Card", "rect": {"size": [400, 200]},
          "components": [{"kind": "Image", "sprite": "Masks/halves", "color": "#FF0000"},
                         {"kind": "Mask", "showMaskGraphic": )" +
                                std::string(show ? "true" : "false") + R"(}],
          "children": [{"name": "Cover", "rect": {"anchorMin": [0, 0.5], "anchorMax": [1, 1],
                                                  "size": [0, 0]},
                        "components": [{"kind": "Image", "color": "#0000FF"}]}]})");
        ASSERT_NE(root, nullptr);
        const Picture f = Shot();
        const int lowerLeft = (kTop + 15) * f.width + kLeft + 5;
        const int lowerRight = (kTop + 15) * f.width + kLeft + 30;
        const int upperLeft = (kTop + 5) * f.width + kLeft + 5;
        EXPECT_EQ(f.rgba[lowerLeft * 4] == 255, show) << "the mask's red";
        EXPECT_LT(f.rgba[lowerRight * 4], 50) << "the mask's transparent half";
        EXPECT_EQ(f.rgba[upperLeft * 4 + 2], 255) << "the blue cover";
        EXPECT_EQ(f.rgba[upperLeft * 4], 0);
        // Taps reach the mask's picture either way, and the cover only inside the mask.
        EXPECT_EQ(E().Pointer().HitTest(kLeft + 5, kTop + 15), root->GetComponent<engine::Image>());
        GameObject::Destroy(root);
        E().RunFrame();
    }
    GameObject* root = Make(Card{.mask = "Masks/halves"}.Json());
    ASSERT_NE(root, nullptr);
    auto* cover = root->Find("Cover")->GetComponent<engine::Image>();
    EXPECT_EQ(E().Pointer().HitTest(kLeft + 5, kTop + 5), cover);
    EXPECT_EQ(E().Pointer().HitTest(kLeft - 5, kTop + 5), nullptr) << "outside the mask";
}

namespace {

// The same masked scene in a real window on SDL's off-screen video driver.
class MaskWindowTest : public MaskTest {
  protected:
    void SetUp() override {
        MaskTest::SetUp();
        Graphics::Stop();
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        auto started = Graphics::Start(engine::DisplayMode::Window);
        if (!started) {
            GTEST_SKIP() << "no off-screen video driver: " << started.error().message;
        }
    }
    void TearDown() override {
        Graphics::Stop();
        unsetenv("SDL_VIDEODRIVER");
        MaskTest::TearDown();
    }
};

}  // namespace

TEST_F(MaskWindowTest, TheWindowShowsTheMaskedFrameAsHeadlessDrawsIt) {
    GameObject* root = Make(Card{.mask = "Masks/ramp"}.Json());
    ASSERT_NE(root, nullptr);
    Graphics* g = Graphics::Get();
    E().RunFrame();
    g->Render();
    g->Present();
    auto window = g->ReadWindow();
    ASSERT_TRUE(window);
    ASSERT_EQ(window.value().width, 108);
    const Picture windowFrame = window.value();
    Graphics::Stop();
    unsetenv("SDL_VIDEODRIVER");
    ASSERT_TRUE(Graphics::Start(engine::DisplayMode::Offscreen));
    EXPECT_EQ(Shot().rgba, windowFrame.rgba);
}
