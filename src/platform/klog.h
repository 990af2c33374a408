#pragma once

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "engine/log.h"

namespace oru {

// How a log turns a tag and a message into one line.
using LogFormatFunc = std::function<std::string(std::string_view tag, std::string_view message)>;

struct LogBaseHelper {
    // tag + ": " + message
    static std::string DefaultFormatFunc(std::string_view tag, std::string_view message);
    // "#" + tag + "# " + message
    static std::string ConsoleProFormatFunc(std::string_view tag, std::string_view message);
};

// A destination of log lines.
class ILog {
  public:
    virtual ~ILog() = default;
    virtual void Write(engine::LogLevel level, std::string_view tag, std::string_view message) = 0;
};

// Formats each line with its format function and hands it to the engine log.
class ConsoleLog : public ILog {
  public:
    explicit ConsoleLog(LogFormatFunc format = LogBaseHelper::DefaultFormatFunc);
    void Write(engine::LogLevel level, std::string_view tag, std::string_view message) override;

  private:
    LogFormatFunc _format;
};

// The log of the crash reporter: constructing it starts the reporter with
// the application id (reports go to the data folder); lines go to the
// engine log unchanged.
class CrashReportLog : public ILog {
  public:
    explicit CrashReportLog(const std::string& appId);
    void Write(engine::LogLevel level, std::string_view tag, std::string_view message) override;
};

// The process-wide log of the log library. Until Init, a ConsoleLog with
// LogBaseHelper::ConsoleProFormatFunc.
class LogJar {
  public:
    // Installs `log`; null throws std::invalid_argument naming "log".
    static void Init(std::shared_ptr<ILog> log);
    static std::shared_ptr<ILog> Current();
    // Back to the console log (tests).
    static void ResetForTests();
};

// The app's log front end. Every line has a tag (kDefaultTag unless one is
// given) and a format with arguments in the "{0} {1}" style; "{}" takes the
// next argument, "{{" and "}}" are braces. Lines reach the engine log, which
// writes nothing unless the app runs with --log. Never log secrets.
//
//   KLog::Info("loaded {0} sections", count);
//   KLog::Warning(KLog::Tag{"Nimbo"}, "bad value for {0}", key);
class KLog {
  public:
    static constexpr std::string_view kDefaultTag = "Oru";
    // The settings key holding the crash reporter's application id.
    static constexpr const char* kCrashReporterAppIdKey = "crash_reporter_app_id";

    struct Tag {
        std::string_view name;
    };

    // Starts the crash reporter and installs its log in LogJar; only the
    // first call does anything. Runs on first use of the log as well.
    static void init();
    static bool IsInit() { return isInit.load(); }
    // Forgets the initialisation (tests). Installed signal handlers stay.
    static void ResetForTests();

    template <typename... Args>
    static void Debug(std::string_view format, const Args&... args) {
        Write(engine::LogLevel::Debug, kDefaultTag, Format(format, args...));
    }
    template <typename... Args>
    static void Debug(Tag tag, std::string_view format, const Args&... args) {
        Write(engine::LogLevel::Debug, tag.name, Format(format, args...));
    }
    template <typename... Args>
    static void Info(std::string_view format, const Args&... args) {
        Write(engine::LogLevel::Info, kDefaultTag, Format(format, args...));
    }
    template <typename... Args>
    static void Info(Tag tag, std::string_view format, const Args&... args) {
        Write(engine::LogLevel::Info, tag.name, Format(format, args...));
    }
    template <typename... Args>
    static void Warning(std::string_view format, const Args&... args) {
        Write(engine::LogLevel::Warning, kDefaultTag, Format(format, args...));
    }
    template <typename... Args>
    static void Warning(Tag tag, std::string_view format, const Args&... args) {
        Write(engine::LogLevel::Warning, tag.name, Format(format, args...));
    }
    template <typename... Args>
    static void Error(std::string_view format, const Args&... args) {
        Write(engine::LogLevel::Error, kDefaultTag, Format(format, args...));
    }
    template <typename... Args>
    static void Error(Tag tag, std::string_view format, const Args&... args) {
        Write(engine::LogLevel::Error, tag.name, Format(format, args...));
    }
    // An error line with the exception's message, and its stack trace when
    // it is a TracedException.
    static void Exception(const std::exception& error);
    static void Exception(Tag tag, const std::exception& error);

    // The text of `format` with its placeholders filled.
    template <typename... Args>
    static std::string Format(std::string_view format, const Args&... args) {
        return FormatList(format, {ToText(args)...});
    }
    static std::string FormatList(std::string_view format, const std::vector<std::string>& args);

  private:
    static void Write(engine::LogLevel level, std::string_view tag, std::string_view message);

    template <typename T>
    static std::string ToText(const T& value) {
        if constexpr (std::is_convertible_v<const T&, std::string_view>) {
            return std::string(std::string_view(value));
        } else if constexpr (std::is_same_v<T, bool>) {
            return value ? "true" : "false";
        } else {
            std::ostringstream out;
            out << value;
            return out.str();
        }
    }

    inline static std::atomic<bool> isInit{false};
};

}  // namespace oru
