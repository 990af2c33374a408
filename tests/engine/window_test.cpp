#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <vector>

#include "engine/input.h"
#include "engine/render.h"
#include "engine/templates.h"
#include "engine_fixture.h"

using engine::Graphics;
using engine::PixelSize;
using engine::ScreenRect;
using engine::Vec2;

// The window opened for a screen of the layout's proportions (1080 x 1920)
// on the usual displays: as large as fits with the title bar, never taller
// than the usable area, never larger than the layout itself.
TEST(FitWindowTest, TheLargestUprightWindowThatFitsTheUsableArea) {
    struct Case {
        PixelSize usable;
        PixelSize window;
    };
    const PixelSize design{1080, 1920};
    for (const Case& c : {
             Case{{1366, 768}, {396, 704}},     // a laptop: once cut off top and bottom
             Case{{1920, 1080}, {567, 1008}},   // full HD
             Case{{1080, 1920}, {1044, 1856}},  // a display turned upright: the width leaves room
             Case{{800, 600}, {297, 528}},
             Case{{3840, 2160}, {1080, 1920}},  // 4K: no larger than the layout
         }) {
        const PixelSize fit = engine::FitWindow(design, c.usable);
        EXPECT_EQ(fit, c.window) << c.usable.width << "x" << c.usable.height;
        EXPECT_EQ(fit.width * 16, fit.height * 9) << "the proportions are kept exactly";
        EXPECT_LE(fit.width + engine::kDecorationAllowance.width, c.usable.width);
        EXPECT_LE(fit.height + engine::kDecorationAllowance.height, c.usable.height);
    }
    // A screen given by size keeps its own shape and is not enlarged.
    EXPECT_EQ(engine::FitWindow({540, 960}, {1920, 1200}), (PixelSize{540, 960}));
    EXPECT_EQ(engine::FitWindow({720, 1600}, {1366, 768}), (PixelSize{315, 700}));
    // Proportions without a small whole step still fit.
    const PixelSize odd = engine::FitWindow({541, 961}, {1366, 768});
    EXPECT_LE(odd.height, 768 - engine::kDecorationAllowance.height);
    EXPECT_NEAR(static_cast<double>(odd.width) / odd.height, 541.0 / 961, 0.005);
}

// A point of the window names the same point of the screen at every window
// size: the picture's corners and centre are the screen's, the bars beside
// it are no part of it.
TEST(LetterboxTest, WindowPointsMapToTheSameScreenPointsAtEverySize) {
    const int sw = 540;
    const int sh = 960;
    struct Case {
        int ww, wh;
        ScreenRect picture;
    };
    for (const Case& c : {
             Case{540, 960, {0, 0, 540, 960}},      // the screen's own size
             Case{396, 704, {0, 0, 396, 704}},      // smaller, same shape
             Case{1000, 704, {302, 0, 396, 704}},   // wider: bars left and right
             Case{396, 1000, {0, 148, 396, 704}},   // taller: bars above and below
             Case{1080, 1920, {0, 0, 1080, 1920}},  // larger
         }) {
        const ScreenRect p = engine::LetterboxIn(sw, sh, c.ww, c.wh);
        EXPECT_EQ(p.x, c.picture.x) << c.ww << "x" << c.wh;
        EXPECT_EQ(p.y, c.picture.y) << c.ww << "x" << c.wh;
        EXPECT_EQ(p.w, c.picture.w) << c.ww << "x" << c.wh;
        EXPECT_EQ(p.h, c.picture.h) << c.ww << "x" << c.wh;
        auto at = [&](float fx, float fy) {
            return engine::WindowToScreen({p.x + fx * p.w, p.y + fy * p.h}, p, sw, sh);
        };
        EXPECT_EQ(at(0, 0), (Vec2{0, 0}));
        EXPECT_EQ(at(0.5f, 0.5f), (Vec2{270, 480}));
        EXPECT_EQ(at(0.25f, 0.75f), (Vec2{135, 720}));
        if (p.x > 0) {
            EXPECT_FALSE(engine::WindowToScreen({p.x - 1, p.y + 10}, p, sw, sh)) << "left bar";
            EXPECT_FALSE(engine::WindowToScreen({p.x + p.w, p.y + 10}, p, sw, sh)) << "right bar";
        }
        if (p.y > 0) {
            EXPECT_FALSE(engine::WindowToScreen({p.x + 10, p.y - 1}, p, sw, sh)) << "top bar";
        }
        // A drag that leaves the picture ends on the screen's edge.
        const Vec2 beyond = engine::WindowToScreenClamped({-50, p.y + p.h + 50}, p, sw, sh);
        EXPECT_EQ(beyond.x, 0);
        EXPECT_LT(beyond.y, sh);
        EXPECT_GT(beyond.y, sh - 1);
    }
}

namespace {

// A real window on SDL's off-screen video driver: the window's own pixels
// and events, with no display.
class WindowTest : public EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        E().SetScreenSize(90, 160);
        auto started = Graphics::Start(engine::DisplayMode::Window);
        if (!started) {
            GTEST_SKIP() << "no off-screen video driver: " << started.error().message;
        }
        // Left half red, right half blue; the blue half is a tap target.
        auto made = engine::Instantiate(nlohmann::json::parse(R"({"name": "Root",
          "rect": {"anchorMin": [0, 0], "anchorMax": [1, 1], "size": [0, 0]},
          "components": [{"kind": "Canvas"}],
          "children": [
            {"name": "Red", "rect": {"anchorMin": [0, 0], "anchorMax": [0.5, 1], "size": [0, 0]},
             "components": [{"kind": "Image", "color": "#FF0000"}]},
            {"name": "Blue", "rect": {"anchorMin": [0.5, 0], "anchorMax": [1, 1], "size": [0, 0]},
             "components": [{"kind": "Image", "color": "#0000FF"}]}]})"));
        ASSERT_TRUE(made);
        E().Pointer().AddListener([this](const engine::PointerEvent& e) { seen.push_back(e); });
    }
    void TearDown() override {
        Graphics::Stop();
        unsetenv("SDL_VIDEODRIVER");
        EngineTest::TearDown();
    }
    // One frame as the app runs it in a window: events, the frame, drawing.
    void Show() {
        Graphics::Get()->PollEvents();
        E().RunFrame();
        Graphics::Get()->Render();
        Graphics::Get()->Present();
    }
    static std::vector<uint8_t> Pixel(const engine::Picture& p, int x, int y) {
        const size_t i = (static_cast<size_t>(y) * p.width + x) * 4;
        return {p.rgba[i], p.rgba[i + 1], p.rgba[i + 2]};
    }
    static void Click(int x, int y) {
        for (Uint32 type : {SDL_MOUSEBUTTONDOWN, SDL_MOUSEBUTTONUP}) {
            SDL_Event e{};
            e.type = type;
            e.button.button = SDL_BUTTON_LEFT;
            e.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
            e.button.x = x;
            e.button.y = y;
            SDL_PushEvent(&e);
        }
    }
    std::vector<engine::PointerEvent> seen;
};

}  // namespace

// Resized wider than its shape, the window shows the whole screen scaled to
// its height between black bars, and a click lands on what is shown under it.
TEST_F(WindowTest, AResizedWindowLetterboxesThePictureAndMapsClicksOntoIt) {
    Graphics& g = *Graphics::Get();
    EXPECT_EQ(g.WindowSize(), (PixelSize{90, 160})) << "the screen fits the display whole";
    Show();
    auto same = g.ReadWindow();
    ASSERT_TRUE(same);
    EXPECT_TRUE(same->rgba == g.Frame().rgba) << "at its own size the window shows the frame";

    g.ResizeWindow({360, 320});
    Show();
    EXPECT_EQ(g.WindowSize(), (PixelSize{360, 320}));
    const ScreenRect picture = g.PictureInWindow();
    EXPECT_EQ(picture.x, 90);
    EXPECT_EQ(picture.w, 180);
    EXPECT_EQ(picture.h, 320);
    auto shown = g.ReadWindow();
    ASSERT_TRUE(shown);
    ASSERT_EQ(shown->width, 360);
    EXPECT_EQ(Pixel(shown.value(), 40, 160), (std::vector<uint8_t>{0, 0, 0})) << "left bar";
    EXPECT_EQ(Pixel(shown.value(), 320, 160), (std::vector<uint8_t>{0, 0, 0})) << "right bar";
    EXPECT_EQ(Pixel(shown.value(), 130, 160), (std::vector<uint8_t>{255, 0, 0}));
    EXPECT_EQ(Pixel(shown.value(), 230, 160), (std::vector<uint8_t>{0, 0, 255}));

    // The blue half's centre in the window is the screen's (67.5, 80).
    Click(225, 160);
    Show();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_FLOAT_EQ(seen[0].x, 67.5f);
    EXPECT_FLOAT_EQ(seen[0].y, 80);
    EXPECT_EQ(seen[0].action, engine::PointerAction::Down);
    EXPECT_EQ(E().Pointer().HitTest(seen[0].x, seen[0].y)->gameObject().Name(), "Blue");
    // A click on a bar touches nothing.
    seen.clear();
    Click(30, 160);
    Show();
    EXPECT_TRUE(seen.empty());

    // Back at the screen's size, the window is the frame's pixels again.
    g.ResizeWindow({90, 160});
    Show();
    auto again = g.ReadWindow();
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->rgba == g.Frame().rgba);
}
