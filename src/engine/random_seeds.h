#pragma once

#include <cstdint>

namespace engine {

// Where every generator of the app takes its seed. A run has one seed, drawn
// from the system at its start or set for a test or a replay; each generator
// made after that gets the next number of a sequence derived from it, so a
// run with the same seed and the same events draws the same things.
class RandomSeeds {
  public:
    static uint64_t RunSeed();
    static void SetRunSeed(uint64_t seed);
    // The seed of the next generator made.
    static uint32_t Next();
    static void ResetForTests();
};

}  // namespace engine
