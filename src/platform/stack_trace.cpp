#include "platform/stack_trace.h"

#include <execinfo.h>

#include <cstdlib>
#include <memory>

namespace oru {

namespace {
constexpr int kMaxFrames = 64;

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

// Skips the constructor's own frame so the trace starts at the raiser.
TracedException::TracedException(const std::string& message)
    : std::runtime_error(message), _stackTrace(CaptureStackTrace(1)) {}

std::string StackTraceOf(const std::exception& error) {
    if (const auto* traced = dynamic_cast<const TracedException*>(&error)) {
        return traced->StackTrace();
    }
    return CaptureStackTrace(1);
}

}  // namespace oru
