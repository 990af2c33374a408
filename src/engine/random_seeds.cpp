/*
 * Hands out generator seeds mixed from one run seed and a counter, both behind one mutex, drawing
 * the run seed from the system on first need unless SetRunSeed gave it.
 */
#include "engine/random_seeds.h"

#include <mutex>
#include <optional>
#include <random>

namespace engine {

namespace {

struct State {
    std::mutex mutex;
    std::optional<uint64_t> seed;
    uint64_t drawn = 0;
};

State& Shared() {
    static State state;
    return state;
}

// The caller must hold the mutex; it is not recursive, so locking again here would deadlock.
uint64_t SeedLocked(State& s) {
    if (!s.seed) {
        std::random_device device;
        s.seed = (uint64_t{device()} << 32) | device();
    }
    return *s.seed;
}

// SplitMix64: neighbouring inputs give unrelated outputs.
uint64_t Mix(uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

}  // namespace

uint64_t RandomSeeds::RunSeed() {
    State& s = Shared();
    std::lock_guard lock(s.mutex);
    return SeedLocked(s);
}

void RandomSeeds::SetRunSeed(uint64_t seed) {
    State& s = Shared();
    std::lock_guard lock(s.mutex);
    s.seed = seed;
    // Restarting the count makes the same seed replay the same sequence.
    s.drawn = 0;
}

uint32_t RandomSeeds::Next() {
    State& s = Shared();
    std::lock_guard lock(s.mutex);
    // The first call mixes the seed itself, the second seed + 1.
    return static_cast<uint32_t>(Mix(SeedLocked(s) + s.drawn++) >> 32);
}

void RandomSeeds::ResetForTests() {
    State& s = Shared();
    std::lock_guard lock(s.mutex);
    s.seed.reset();
    s.drawn = 0;
}

}  // namespace engine
