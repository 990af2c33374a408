/*
 * Carries a log line from the KLog front end through whichever ILog sits in LogJar to the engine
 * log. The first line written triggers KLog::init, which starts the crash reporter and puts its
 * log in place of the console default. Two mutexes guard this: one lets a single thread
 * initialise, the other protects the installed log, and init takes the second while holding the
 * first.
 */
#include "platform/klog.h"

#include <mutex>
#include <stdexcept>

#include "engine/resources.h"
#include "engine/settings_store.h"
#include "platform/crash_reporter.h"
#include "platform/stack_trace.h"

namespace oru {

namespace {
std::mutex g_jarMutex;
std::mutex g_initMutex;

std::shared_ptr<ILog> ConsoleDefault() {
    return std::make_shared<ConsoleLog>(LogBaseHelper::ConsoleProFormatFunc);
}

// Callers hold g_jarMutex, since they get a reference to the shared slot itself.
std::shared_ptr<ILog>& JarSlot() {
    static std::shared_ptr<ILog> slot = ConsoleDefault();
    return slot;
}
}  // namespace

std::string LogBaseHelper::DefaultFormatFunc(std::string_view tag, std::string_view message) {
    std::string line(tag);
    line.append(": ").append(message);
    return line;
}

std::string LogBaseHelper::ConsoleProFormatFunc(std::string_view tag, std::string_view message) {
    std::string line("#");
    line.append(tag).append("# ").append(message);
    return line;
}

// An empty std::function would throw at the first Write, so the default format takes its place.
ConsoleLog::ConsoleLog(LogFormatFunc format) : _format(std::move(format)) {
    if (!_format) {
        _format = LogBaseHelper::DefaultFormatFunc;
    }
}

void ConsoleLog::Write(engine::LogLevel level, std::string_view tag, std::string_view message) {
    engine::Log::Write(level, tag, _format(tag, message));
}

CrashReportLog::CrashReportLog(const std::string& appId) {
    CrashReporter::Start(appId, engine::Resources::Instance().DataDir());
}

void CrashReportLog::Write(engine::LogLevel level, std::string_view tag, std::string_view message) {
    engine::Log::Write(level, tag, message);
}

void LogJar::Init(std::shared_ptr<ILog> log) {
    if (!log) {
        throw std::invalid_argument("log");
    }
    std::lock_guard lock(g_jarMutex);
    JarSlot() = std::move(log);
}

// Returns a copy of the pointer, so a log replaced by another thread lives until its last writer
// is done with it.
std::shared_ptr<ILog> LogJar::Current() {
    std::lock_guard lock(g_jarMutex);
    return JarSlot();
}

void LogJar::ResetForTests() {
    std::lock_guard lock(g_jarMutex);
    JarSlot() = ConsoleDefault();
}

// Replaces whatever log was installed before. Nothing called from here may write through KLog:
// isInit is still false, so that line would enter init again and lock the same mutex twice.
void KLog::init() {
    std::lock_guard lock(g_initMutex);
    if (isInit.load()) {
        return;
    }
    const std::string appId =
        engine::SettingsStore::Instance().GetString(kCrashReporterAppIdKey, "");
    LogJar::Init(std::make_shared<CrashReportLog>(appId));
    isInit.store(true);
}

void KLog::ResetForTests() {
    std::lock_guard lock(g_initMutex);
    isInit.store(false);
    LogJar::ResetForTests();
}

void KLog::Write(engine::LogLevel level, std::string_view tag, std::string_view message) {
    // A quick look without the lock; threads that both see false are sorted out by the second
    // check inside init.
    if (!isInit.load()) {
        init();
    }
    LogJar::Current()->Write(level, tag, message);
}

void KLog::Exception(const std::exception& error) {
    Exception(Tag{kDefaultTag}, error);
}

void KLog::Exception(Tag tag, const std::exception& error) {
    std::string message = error.what();
    if (const auto* traced = dynamic_cast<const TracedException*>(&error)) {
        if (!traced->StackTrace().empty()) {
            message.append("\n").append(traced->StackTrace());
        }
    }
    Write(engine::LogLevel::Error, tag.name, message);
}

// One pass from left to right; filled-in arguments are not scanned again. "{{{0}}}" with the
// argument x gives "{x}": the first two braces become one, "{0}" becomes x, and the last two
// become one.
std::string KLog::FormatList(std::string_view format, const std::vector<std::string>& args) {
    std::string out;
    out.reserve(format.size() + 16 * args.size());
    size_t next = 0;  // the argument "{}" takes
    for (size_t i = 0; i < format.size(); ++i) {
        const char c = format[i];
        if (c == '{' && i + 1 < format.size() && format[i + 1] == '{') {
            out.push_back('{');
            ++i;
            continue;
        }
        if (c == '}' && i + 1 < format.size() && format[i + 1] == '}') {
            out.push_back('}');
            ++i;
            continue;
        }
        if (c == '{') {
            const size_t close = format.find('}', i + 1);
            if (close != std::string_view::npos) {
                const std::string_view inside = format.substr(i + 1, close - i - 1);
                size_t index = 0;
                bool valid = true;
                if (inside.empty()) {
                    // Only "{}" moves this counter, so "{1}-{}" with a and b gives "b-a".
                    index = next++;
                } else if (inside.size() <= 3) {
                    for (char d : inside) {
                        if (d < '0' || d > '9') {
                            valid = false;
                            break;
                        }
                        index = index * 10 + static_cast<size_t>(d - '0');
                    }
                } else {
                    // At most three digits keep the index below 1000, far from overflow.
                    valid = false;
                }
                // A placeholder without its argument stays as written.
                if (valid && index < args.size()) {
                    out.append(args[index]);
                    i = close;
                    continue;
                }
            }
        }
        out.push_back(c);
    }
    return out;
}

}  // namespace oru
