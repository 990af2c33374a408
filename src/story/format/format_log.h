#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace oru::story_format {

enum class LogLevel { Info, Warning, Error };

// Where the story format library's few log lines go. The library stands
// apart from the engine and its log; whoever links it installs a sink, and
// without one nothing is written. Set it before use, from one thread.
using LogSink = std::function<void(LogLevel level, std::string_view tag, std::string_view message)>;

void SetLogSink(LogSink sink);
void Log(LogLevel level, std::string_view tag, const std::string& message);

}  // namespace oru::story_format
