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

nlohmann::json Page() {
    nlohmann::json children = nlohmann::json::array();
    for (int i = 0; i < 200; ++i) {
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
    return {{"name", "Page"},
            {"rect", {{"anchorMin", {0, 0}}, {"anchorMax", {1, 1}}, {"size", {0, 0}}}},
            {"components", {{{"kind", "Canvas"}}}},
            {"children", children}};
}

// What each frame redraws: all of it, nothing (nothing changed), or one
// label whose text changes every frame, as a line being typed.
enum class Change { Whole, Nothing, OneText };

void DrawPage(benchmark::State& state, Change change) {
    engine::EngineConfig config;
    config.screenWidth = 540;
    config.screenHeight = 960;
    engine::Engine::Reset(config);
    engine::Resources::Configure(engine::Resources::DefaultAssetsDir(), "/tmp");
    if (!engine::Graphics::Start(engine::DisplayMode::Offscreen)) {
        state.SkipWithError("no renderer");
        return;
    }
    auto page = engine::Instantiate(Page());
    if (!page) {
        state.SkipWithError("page did not build");
        return;
    }
    auto* label = page.value()->Find("W1")->GetComponent<engine::Text>();
    engine::Graphics* graphics = engine::Graphics::Get();
    graphics->Render();  // warm the picture and text caches
    int n = 0;
    for (auto _ : state) {
        if (change == Change::Whole) {
            graphics->RedrawWhole();
        } else if (change == Change::OneText) {
            label->text = "回忆 " + std::to_string(n++ % 100);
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
BENCHMARK(BM_DrawPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DrawPageUnchanged)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DrawPageOneTextChanges)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
