/*
 * Captures the calling thread's stack as text, looking at no more than 64 frames, skipped ones
 * included.
 */
#include "engine/stack_trace.h"

#include <execinfo.h>

#include <cstdlib>
#include <memory>

namespace engine {

namespace {
constexpr int kMaxFrames = 64;

// backtrace_symbols returns one malloc'd block holding both the pointers and their strings, so one
// free releases everything.
struct FreeDeleter {
    void operator()(char** p) const { std::free(p); }
};
}  // namespace

std::string CaptureStackTrace(int skip) {
    void* frames[kMaxFrames];
    const int count = backtrace(frames, kMaxFrames);
    // Frame 0 is this function itself.
    const int first = 1 + (skip > 0 ? skip : 0);
    if (count <= first) {
        return {};
    }
    std::unique_ptr<char*, FreeDeleter> symbols(backtrace_symbols(frames, count));
    if (!symbols) {
        return {};
    }
    std::string trace;
    for (int i = first; i < count; ++i) {
        trace.append("  at ").append(symbols.get()[i]).append("\n");
    }
    return trace;
}

}  // namespace engine
