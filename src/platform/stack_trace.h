#pragma once

#include <stdexcept>
#include <string>

#include "engine/stack_trace.h"

namespace oru {

using engine::CaptureStackTrace;

// An exception that remembers where it was raised. C++ exceptions carry no
// stack, so the trace is taken when it is constructed; code that wraps or
// reports exceptions (the event bus, KLog::Exception) shows it. Failures that
// are returned rather than thrown are engine::Error values.
class TracedException : public std::runtime_error {
  public:
    explicit TracedException(const std::string& message);
    const std::string& StackTrace() const { return _stackTrace; }

  private:
    std::string _stackTrace;
};

// The trace that belongs to `error`: the recorded one for a TracedException,
// otherwise the current stack (called from a catch block, that is the
// catching code's stack, the nearest to the raise that can be had).
std::string StackTraceOf(const std::exception& error);

}  // namespace oru
