// The libFuzzer entry of one target, named at compile time.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "fuzz_targets.h"

namespace {

// The name is matched exactly, case included, against the table from Targets(). An unknown name
// ends the process, so callers never get a null function.
oru::fuzz::TargetFunction Find(const char* name) {
    for (const auto& target : oru::fuzz::Targets()) {
        if (std::strcmp(target.name, name) == 0) {
            return target.run;
        }
    }
    std::fprintf(stderr, "no fuzz target %s\n", name);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Looked up once, on the first input, and reused for later ones.
    static const oru::fuzz::TargetFunction run = Find(ORU_FUZZ_TARGET);
    run(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
