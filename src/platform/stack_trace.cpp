#include "platform/stack_trace.h"

namespace oru {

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
