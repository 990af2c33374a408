// Drawing cost of a page of 200 widgets off screen at the app's default
// size: the reported time is per frame.
#include <benchmark/benchmark.h>

#include <string>

#include "engine/engine.h"
#include "engine/render.h"
#include "engine/resources.h"
#include "engine/templates.h"
#include "engine/ui.h"

namespace {

// Builds a grid of 10 columns and 20 rows in which images (even i) and labels (odd i) take turns.
// DrawPage finds "W1" by name and expects a Text there, so the naming and the even-odd rule belong
// together.
nlohmann::json Page() {
    nlohmann::json children = nlohmann::json::array();
    for (int i = 0; i < 200; ++i) {
        // Columns run from -450 to 450 and rows from -900 to 810. Widget 23 is in column 3 of row
        // 2, so it lands at x = -150, y = -720. At 96 by 84 the widgets stay 4 and 6 units apart
        // and do not overlap.
        const float x = static_cast<float>((i % 10) * 100 - 450);
        const float y = static_cast<float>((i / 10) * 90 - 900);
        nlohmann::json widget = {{"name", "W" + std::to_string(i)},
                                 {"rect", {{"pos", {x, y}}, {"size", {96, 84}}}}};
        if (i % 2 == 0) {
            widget["components"] = {{{"kind", "Image"}, {"sprite", "Drawable/Oru/oru_full"}}};
        } else {
            widget["components"] = {{{"kind", "Text"},
                                     {"text", "回忆 " + std::to_string(i)},
                                     {"fontSize", 28},
                                     {"alignment", "MiddleCenter"}}};
        }
        children.push_back(widget);
    }
    // Anchors at opposite corners with a zero size stretch the page over its whole parent.
    return {{"name", "Page"},
            {"rect", {{"anchorMin", {0, 0}}, {"anchorMax", {1, 1}}, {"size", {0, 0}}}},
            {"components", {{{"kind", "Canvas"}}}},
            {"children", children}};
}

// Seven cards of four masked pieces each, as the memory album shows them:
// every piece shows the same cover through a picture with soft edges.
nlohmann::json MaskedPage() {
    nlohmann::json cards = nlohmann::json::array();
    for (int i = 0; i < 7; ++i) {
        nlohmann::json pieces = nlohmann::json::array();
        for (int k = 0; k < 4; ++k) {
            const nlohmann::json stretch = {
                {"anchorMin", {0, 0}}, {"anchorMax", {1, 1}}, {"size", {0, 0}}};
            // The outer Image gives the Mask its shape and the child "Image" is what shows through
            // it. DrawPage reaches the first child as "Card0/Piece0/Image", so these names must
            // stay in step with that path.
            pieces.push_back(
                {{"name", "Piece" + std::to_string(k)},
                 {"rect", stretch},
                 {"components",
                  {{{"kind", "Image"}, {"sprite", "Drawable/Oru/oru_full"}}, {{"kind", "Mask"}}}},
                 {"children",
                  {{{"name", "Image"},
                    {"rect", stretch},
                    {"components", {{{"kind", "Image"}, {"sprite", "Drawable/Oru/oru_full"}}}}}}}});
        }
        // Two columns, 500 apart, and four rows, 460 apart, the last with one card. Card 5 is in
        // column 1 of row 2, so it lands at x = 250, y = 220.
        const float x = static_cast<float>((i % 2) * 500 - 250);
        const float y = static_cast<float>((i / 2) * 460 - 700);
        cards.push_back({{"name", "Card" + std::to_string(i)},
                         {"rect", {{"pos", {x, y}}, {"size", {420, 420}}}},
                         {"children", pieces}});
    }
    return {{"name", "Album"},
            {"rect", {{"anchorMin", {0, 0}}, {"anchorMax", {1, 1}}, {"size", {0, 0}}}},
            {"components", {{{"kind", "Canvas"}}}},
            {"children", cards}};
}

// What each frame redraws: all of it, nothing (nothing changed), or one
// label whose text changes every frame, as a line being typed.
enum class Change { Whole, Nothing, OneText };

// Shared body of the six benchmarks. The library may call a benchmark several times with different
// iteration counts, so each call builds its own engine, renderer and page and takes them down
// after the loop. Only the loop over state is timed.
void DrawPage(benchmark::State& state, Change change, bool masked = false) {
    engine::EngineConfig config;
    config.screenWidth = 540;
    config.screenHeight = 960;
    engine::Engine::Reset(config);
    engine::Resources::Configure(engine::Resources::DefaultAssetsDir(), "/tmp");
    if (!engine::Graphics::Start(engine::DisplayMode::Offscreen)) {
        // Marks the benchmark as failed in the report; the function must then return without
        // entering the timed loop.
        state.SkipWithError("no renderer");
        return;
    }
    auto page = engine::Instantiate(masked ? MaskedPage() : Page());
    if (!page) {
        state.SkipWithError("page did not build");
        return;
    }
    // Just one of the two gets set, and the loop below uses a null label to tell the masked page
    // from the plain one.
    engine::Text* label = nullptr;
    engine::Image* piece = nullptr;
    if (masked) {
        piece = page.value()->Find("Card0/Piece0/Image")->GetComponent<engine::Image>();
    } else {
        label = page.value()->Find("W1")->GetComponent<engine::Text>();
    }
    engine::Graphics* graphics = engine::Graphics::Get();
    graphics->Render();  // warm the picture and text caches
    // Counts the changes over the whole loop, so consecutive frames get different values.
    int n = 0;
    for (auto _ : state) {
        // Change::Nothing matches no branch, so its figure is the cost of Render() when the page
        // is as it was.
        if (change == Change::Whole) {
            graphics->RedrawWhole();
        } else if (change == Change::OneText && label) {
            // Cycles through 100 strings, "回忆 0" to "回忆 99", so the text differs from the previous
            // frame's while the set of strings stays bounded.
            label->text = "回忆 " + std::to_string(n++ % 100);
        } else if (change == Change::OneText) {
            // Alternates between 0.5 and 1.0, starting with 0.5, so from one frame to the next the
            // alpha changes.
            piece->color.a = (n++ % 2) ? 1.0f : 0.5f;
        }
        graphics->Render();
    }
    engine::Graphics::Stop();
    engine::Engine::Shutdown();
}

void BM_DrawPage(benchmark::State& state) {
    DrawPage(state, Change::Whole);
}
void BM_DrawPageUnchanged(benchmark::State& state) {
    DrawPage(state, Change::Nothing);
}
void BM_DrawPageOneTextChanges(benchmark::State& state) {
    DrawPage(state, Change::OneText);
}
// The album: whole from the composed pieces, nothing changed, and one
// piece's picture fading every frame (that piece is composed again).
void BM_DrawMasked(benchmark::State& state) {
    DrawPage(state, Change::Whole, true);
}
void BM_DrawMaskedUnchanged(benchmark::State& state) {
    DrawPage(state, Change::Nothing, true);
}
// On the masked page OneText means the alpha of one piece's picture, as there is no label to
// change.
void BM_DrawMaskedOnePieceChanges(benchmark::State& state) {
    DrawPage(state, Change::OneText, true);
}
BENCHMARK(BM_DrawPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DrawPageUnchanged)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DrawPageOneTextChanges)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DrawMasked)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DrawMaskedUnchanged)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DrawMaskedOnePieceChanges)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
