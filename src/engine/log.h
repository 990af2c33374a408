#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace engine {

enum class LogLevel { Debug, Info, Warning, Error };

std::string_view LevelName(LogLevel level);

struct LogLine {
    LogLevel level;
    std::string tag;
    std::string message;
};

using LogSink = std::function<void(const LogLine&)>;

// The log front end. Lines go to one process-wide sink; without a sink
// nothing is written, which is the shipping default. Safe from any thread.
class Log {
  public:
    static void SetSink(LogSink sink);
    static LogSink Sink();
    // A sink that writes "LEVEL tag: message" lines to stderr.
    static LogSink StderrSink();

    static void Write(LogLevel level, std::string_view tag, std::string_view message);
    static void Debug(std::string_view tag, std::string_view message) {
        Write(LogLevel::Debug, tag, message);
    }
    static void Info(std::string_view tag, std::string_view message) {
        Write(LogLevel::Info, tag, message);
    }
    static void Warning(std::string_view tag, std::string_view message) {
        Write(LogLevel::Warning, tag, message);
    }
    static void Error(std::string_view tag, std::string_view message) {
        Write(LogLevel::Error, tag, message);
    }
};

// Records every line while alive and restores the previous sink afterwards.
// Tests use it to assert on exact log lines.
class LogCapture {
  public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<LogLine> Lines() const;
    // True when some line's message contains the text.
    bool Contains(std::string_view text) const;
    // True when some line of that level has exactly this message.
    bool Has(LogLevel level, std::string_view message) const;
    void Clear();

  private:
    mutable std::mutex _mutex;
    std::vector<LogLine> _lines;
    LogSink _previous;
};

}  // namespace engine
