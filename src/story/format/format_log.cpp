/*
 * Keeps one process-wide log sink, which SetLogSink replaces and Log calls; while the sink is
 * empty, messages are dropped.
 */
#include "story/format/format_log.h"

#include <utility>

namespace oru::story_format {

namespace {

LogSink& Sink() {
    static LogSink sink;
    return sink;
}

}  // namespace

void SetLogSink(LogSink sink) {
    Sink() = std::move(sink);
}

void Log(LogLevel level, std::string_view tag, const std::string& message) {
    if (Sink()) {
        Sink()(level, tag, message);
    }
}

}  // namespace oru::story_format
