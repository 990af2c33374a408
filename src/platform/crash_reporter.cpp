#include "platform/crash_reporter.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <ctime>
#include <mutex>

namespace oru {

namespace {

constexpr int kSignals[] = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL};
constexpr size_t kPathMax = 4096;
constexpr size_t kHeaderMax = 512;
constexpr int kMaxFrames = 64;

// Everything the handler reads is prepared beforehand in fixed buffers: the
// handler may only make async-signal-safe calls, so no allocation, no stdio,
// no locks.
char g_pathPrefix[kPathMax];  // "<data folder>/crash-"
char g_header[kHeaderMax];
std::atomic<bool> g_ready{false};
std::atomic<bool> g_installed{false};
std::atomic_flag g_reporting = ATOMIC_FLAG_INIT;
// A separate stack, so a stack overflow can still be reported.
alignas(16) char g_altStack[64 * 1024];
std::mutex g_startMutex;

const char* SignalName(int sig) {
    switch (sig) {
        case SIGSEGV:
            return "SIGSEGV";
        case SIGABRT:
            return "SIGABRT";
        case SIGBUS:
            return "SIGBUS";
        case SIGFPE:
            return "SIGFPE";
        case SIGILL:
            return "SIGILL";
        default:
            return "unknown signal";
    }
}

void WriteAll(int fd, const char* text, size_t length) {
    while (length > 0) {
        const ssize_t n = write(fd, text, length);
        if (n <= 0) {
            return;
        }
        text += n;
        length -= static_cast<size_t>(n);
    }
}

void WriteText(int fd, const char* text) {
    WriteAll(fd, text, strlen(text));
}

// Appends the decimal digits of `value` at `out`, returns the new end.
char* AppendNumber(char* out, char* end, long long value) {
    char digits[24];
    int n = 0;
    bool negative = value < 0;
    unsigned long long v = negative ? 0ULL - static_cast<unsigned long long>(value)
                                    : static_cast<unsigned long long>(value);
    do {
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0 && n < static_cast<int>(sizeof(digits)));
    if (negative && out < end) {
        *out++ = '-';
    }
    while (n > 0 && out < end) {
        *out++ = digits[--n];
    }
    return out;
}

void RestoreDefaultAndRaise(int sig) {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(sig, &action, nullptr);
    // The signal stays blocked until the handler returns; then the default
    // action ends the process (and a hardware fault would recur anyway).
    raise(sig);
}

void OnCrashSignal(int sig) {
    // Only the first crashing thread writes a report.
    if (g_ready.load() && !g_reporting.test_and_set()) {
        char path[kPathMax + 32];
        char* end = path + sizeof(path) - 1;
        char* out = path;
        for (const char* p = g_pathPrefix; *p != '\0' && out < end; ++p) {
            *out++ = *p;
        }
        out = AppendNumber(out, end, static_cast<long long>(time(nullptr)));
        for (const char* p = ".txt"; *p != '\0' && out < end; ++p) {
            *out++ = *p;
        }
        *out = '\0';

        const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd >= 0) {
            char number[24];
            char* numberEnd = AppendNumber(number, number + sizeof(number) - 1, sig);
            *numberEnd = '\0';
            WriteText(fd, g_header);
            WriteText(fd, "signal: ");
            WriteText(fd, SignalName(sig));
            WriteText(fd, " (");
            WriteText(fd, number);
            WriteText(fd, ")\nbacktrace:\n");
            void* frames[kMaxFrames];
            const int count = backtrace(frames, kMaxFrames);
            backtrace_symbols_fd(frames, count, fd);
            close(fd);
        }
    }
    RestoreDefaultAndRaise(sig);
}

void CopyInto(char* buffer, size_t size, const std::string& text) {
    const size_t n = std::min(text.size(), size - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
}

// A line of the report header: no line breaks or control characters, so an
// odd setting cannot change the report's layout.
std::string OneLine(const std::string& text) {
    std::string line;
    for (char c : text) {
        line.push_back(static_cast<unsigned char>(c) < 0x20 ? ' ' : c);
    }
    return line;
}

}  // namespace

bool CrashReporter::Start(const std::string& appId, const std::filesystem::path& reportDir) {
    std::lock_guard lock(g_startMutex);
    g_ready.store(false);
    CopyInto(g_pathPrefix, sizeof(g_pathPrefix), (reportDir / "crash-").string());
    CopyInto(g_header, sizeof(g_header),
             "Oru crash report\napp id: " + OneLine(appId).substr(0, 128) + "\n");
    g_ready.store(true);

    // The alternate stack (where the handler runs when a stack overflowed)
    // is a property of one thread, and this one buffer can serve only one.
    // It goes to the main thread, also when a worker that logged first
    // started the reporter: that worker ends while the buffer would stay set
    // as its own (the address sanitizer then fails to unmap it).
    if (static_cast<pid_t>(syscall(SYS_gettid)) == getpid()) {
        stack_t altStack{};
        altStack.ss_sp = g_altStack;
        altStack.ss_size = sizeof(g_altStack);
        sigaltstack(&altStack, nullptr);
    }

    if (g_installed.load()) {
        return false;
    }
    // backtrace() loads the unwinder on its first call, which is not safe in
    // a signal handler; make that first call here.
    void* warmUp[4];
    backtrace(warmUp, 4);

    struct sigaction action {};
    action.sa_handler = OnCrashSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_ONSTACK;
    for (int sig : kSignals) {
        sigaction(sig, &action, nullptr);
    }
    g_installed.store(true);
    return true;
}

bool CrashReporter::IsInstalled() {
    return g_installed.load();
}

}  // namespace oru
