/*
 * Hands log lines to a single replaceable sink shared by the whole process. Log::Write fetches a
 * copy of the sink and calls it on the calling thread with no lock held; an empty sink drops the
 * line. LogCapture installs a sink that records lines under its own mutex and puts the earlier
 * sink back when it ends, so nested captures must end in reverse order.
 */
#include "engine/log.h"

#include <cstdio>

namespace engine {

namespace {
// A function-local static is built on first use, so logging works even from static initialisers
// elsewhere.
std::mutex& SinkMutex() {
    static std::mutex m;
    return m;
}
LogSink& SinkSlot() {
    static LogSink sink;
    return sink;
}
}  // namespace

std::string_view LevelName(LogLevel level) {
    switch (level) {
        case LogLevel::Debug:
            return "DEBUG";
        case LogLevel::Info:
            return "INFO";
        case LogLevel::Warning:
            return "WARN";
        case LogLevel::Error:
            return "ERROR";
    }
    return "?";
}

void Log::SetSink(LogSink sink) {
    std::lock_guard lock(SinkMutex());
    SinkSlot() = std::move(sink);
}

LogSink Log::Sink() {
    std::lock_guard lock(SinkMutex());
    return SinkSlot();
}

LogSink Log::StderrSink() {
    return [](const LogLine& line) {
        std::string text;
        // The 16 covers level and punctuation, which need at most 5 + 1 + 2 + 1 = 9 characters.
        text.reserve(line.tag.size() + line.message.size() + 16);
        text.append(LevelName(line.level)).append(" ").append(line.tag).append(": ");
        text.append(line.message).append("\n");
        // One write per line keeps the pieces of lines from different threads from mixing.
        std::fwrite(text.data(), 1, text.size(), stderr);
    };
}

void Log::Write(LogLevel level, std::string_view tag, std::string_view message) {
    // Copy the sink out so a sink may log or swap sinks without deadlocking.
    LogSink sink = Sink();
    if (sink) {
        sink(LogLine{level, std::string(tag), std::string(message)});
    }
}

LogCapture::LogCapture() : _previous(Log::Sink()) {
    Log::SetSink([this](const LogLine& line) {
        std::lock_guard lock(_mutex);
        _lines.push_back(line);
    });
}

LogCapture::~LogCapture() {
    Log::SetSink(std::move(_previous));
}

std::vector<LogLine> LogCapture::Lines() const {
    std::lock_guard lock(_mutex);
    return _lines;
}

bool LogCapture::Contains(std::string_view text) const {
    std::lock_guard lock(_mutex);
    for (const auto& line : _lines) {
        if (line.message.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

bool LogCapture::Has(LogLevel level, std::string_view message) const {
    std::lock_guard lock(_mutex);
    for (const auto& line : _lines) {
        if (line.level == level && line.message == message) {
            return true;
        }
    }
    return false;
}

void LogCapture::Clear() {
    std::lock_guard lock(_mutex);
    _lines.clear();
}

}  // namespace engine
