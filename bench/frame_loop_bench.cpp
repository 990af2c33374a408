// Frame loop cost with many live objects. The reported time is per frame
// (one iteration runs one frame); peak_rss_MiB is the process's peak resident memory.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include "engine/engine.h"

namespace {

class Spinner : public engine::Component {
  public:
    std::string_view Kind() const override { return "Spinner"; }
    void Update() override {
        auto& t = gameObject().transform;
        t.localRotation += 90.0f * static_cast<float>(engine::Engine::Get().DeltaTime());
        t.localPosition.x += 0.5f;
    }
};

double PeakResidentMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB
}

void BM_FrameWithObjects(benchmark::State& state) {
    engine::Engine& e = engine::Engine::Reset({});
    const auto objects = static_cast<int>(state.range(0));
    e.Scenes().Register("Bench", [objects](engine::Scene&) {
        engine::GameObject* root = engine::GameObject::Create("Root");
        for (int i = 0; i < objects; ++i) {
            engine::GameObject::Create("Object" + std::to_string(i), root)->AddComponent<Spinner>();
        }
    });
    e.Scenes().LoadScene("Bench");
    e.RunFrame();  // Start runs here
    for (auto _ : state) {
        e.RunFrame();
    }
    state.counters["peak_rss_MiB"] = PeakResidentMiB();
    engine::Engine::Shutdown();
}
BENCHMARK(BM_FrameWithObjects)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
