/*
 * Checks web addresses, remembers the last accepted one as the current page and starts an outside
 * program to show it. A single State holds the page, the opener command and the pids of started
 * openers; public methods that touch it take its mutex first, and the helpers that receive a State
 * rely on that lock. Open runs in a fixed order: collect finished children, validate, record the
 * page, look for the program, spawn it. Trouble in the last two steps is logged and leaves the
 * page recorded.
 */
#include "engine/webview.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "engine/log.h"

namespace engine {

namespace {

constexpr const char* kTag = "WebView";
constexpr size_t kMaxUrlLength = 8192;
constexpr size_t kMaxLoggedUrl = 200;

struct State {
    std::mutex mutex;
    std::string url;
    std::vector<std::string> opener{"xdg-open"};
    std::vector<pid_t> children;
};

// A function-local static is built on first use and its initialisation is thread-safe, so the
// mutex exists before the first caller locks it.
State& TheState() {
    static State state;
    return state;
}

// Makes an address fit for one log line: control bytes become '?', and anything past 200 bytes is
// cut and marked with "...". The unsigned cast keeps bytes from 0x80 up, negative where char is
// signed, from passing as control characters.
std::string ForLog(std::string_view url) {
    std::string shown(url.substr(0, kMaxLoggedUrl));
    for (char& c : shown) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            c = '?';
        }
    }
    return url.size() > kMaxLoggedUrl ? shown + "..." : shown;
}

bool IsExecutable(const std::filesystem::path& file) {
    // The error_code overload reports a missing or unreadable path as false instead of throwing.
    std::error_code ec;
    return std::filesystem::is_regular_file(file, ec) && access(file.c_str(), X_OK) == 0;
}

// Where execvp would find the program, so a missing opener is reported
// before anything is started.
bool ProgramExists(const std::string& program) {
    // As in execvp, a name with a slash is a path of its own and PATH is not searched.
    if (program.find('/') != std::string::npos) {
        return IsExecutable(program);
    }
    const char* path = std::getenv("PATH");
    std::string_view dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
    while (true) {
        const size_t colon = dirs.find(':');
        // When no colon is left, npos makes substr take the whole remainder, so the last entry is
        // tested before the loop gives up.
        std::string_view dir = dirs.substr(0, colon);
        // An empty PATH entry, as in the middle of "/bin::/usr/bin", stands for the current
        // directory.
        if (IsExecutable(std::filesystem::path(dir.empty() ? "." : std::string(dir)) / program)) {
            return true;
        }
        if (colon == std::string_view::npos) {
            return false;
        }
        dirs.remove_prefix(colon + 1);
    }
}

// The caller must hold the state's mutex. With wait false, waitpid returns 0 for a child that is
// still running and its pid stays in the list; with wait true, the call blocks on the children one
// after another.
void ReapLocked(State& state, bool wait) {
    std::erase_if(state.children, [wait](pid_t pid) {
        int status = 0;
        pid_t done;
        do {
            done = waitpid(pid, &status, wait ? 0 : WNOHANG);
        } while (done < 0 && errno == EINTR);
        // ECHILD: someone else collected it (or children are not kept).
        return done == pid || (done < 0 && errno == ECHILD);
    });
}

// Starts the opener without a shell. A close-on-exec pipe tells whether the
// program really started: it closes on a successful exec and carries errno
// otherwise.
bool Spawn(State& state, const std::vector<std::string>& command, const std::string& url) {
    // argv points into these copies, so args must stay unchanged and alive until exec. Both are
    // built before fork because allocating memory in the child is not async-signal-safe.
    std::vector<std::string> args = command;
    args.push_back(url);
    std::vector<char*> argv;
    for (std::string& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);

    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        Log::Error(kTag, std::string("cannot start the opener: ") + std::strerror(errno));
        return false;
    }
    const pid_t pid = fork();
    if (pid < 0) {
        // Saved first, since the close calls may overwrite errno.
        const int err = errno;
        close(report[0]);
        close(report[1]);
        Log::Error(kTag, std::string("cannot start the opener: ") + std::strerror(err));
        return false;
    }
    if (pid == 0) {
        // Only async-signal-safe calls until exec.
        close(report[0]);
        // Gives the opener an empty standard input, so it does not read from our terminal.
        const int devnull = open("/dev/null", O_RDONLY);
        if (devnull >= 0) {
            dup2(devnull, STDIN_FILENO);
            close(devnull);
        }
        // The opener must not hold our sockets and files open.
        close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
        // Returns only on failure. The descriptors above were marked close-on-exec rather than
        // closed, so the report pipe can still be written at this point.
        execvp(argv[0], argv.data());
        const int err = errno;
        ssize_t written = write(report[1], &err, sizeof err);
        (void)written;
        // Unlike exit, this skips the atexit handlers and stdio buffers the child inherited from
        // the parent.
        _exit(127);
    }
    // The parent has to drop its own write end, or the read below would never see end of file
    // after a successful exec.
    close(report[1]);
    int childErrno = 0;
    ssize_t got;
    do {
        got = read(report[0], &childErrno, sizeof childErrno);
    } while (got < 0 && errno == EINTR);
    close(report[0]);
    // Zero bytes mean the pipe closed on exec, so the program runs. Received bytes are the child's
    // errno; that child is exiting, so it is collected here and never enters the children list.
    if (got > 0) {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        Log::Error(kTag, "cannot start '" + command.front() + "': " + std::strerror(childErrno));
        return false;
    }
    // Kept so that a later ReapLocked can collect the process; otherwise it would remain a zombie
    // after exiting.
    state.children.push_back(pid);
    return true;
}

}  // namespace

// Uses no shared state, so it needs no lock and Open can call it while holding the mutex.
bool WebView::IsAllowedUrl(std::string_view url) {
    if (url.empty() || url.size() > kMaxUrlLength) {
        return false;
    }
    for (char c : url) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            return false;
        }
    }
    const size_t colon = url.find(':');
    if (colon == std::string_view::npos) {
        return false;
    }
    std::string scheme(url.substr(0, colon));
    // Schemes are case-insensitive, so "HTTPS" has to pass as well.
    std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (scheme != "http" && scheme != "https") {
        return false;
    }
    std::string_view rest = url.substr(colon + 1);
    if (!rest.starts_with("//")) {
        return false;
    }
    rest.remove_prefix(2);
    // The authority ends at the first slash, question mark or hash. From "me@host:80" the steps
    // below keep "host"; from ":80" nothing is left, and the address is refused.
    const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    // The host follows any user info and precedes any port.
    std::string_view host = authority.substr(
        authority.rfind('@') == std::string_view::npos ? 0 : authority.rfind('@') + 1);
    // A bracketed IPv6 host such as "[::1]" contains colons itself, so it is not cut at the first
    // one.
    if (!host.starts_with('[')) {
        host = host.substr(0, host.find(':'));
    }
    return !host.empty() && authority.find_first_of(" \\") == std::string_view::npos;
}

bool WebView::Open(std::string_view url) {
    State& state = TheState();
    std::lock_guard lock(state.mutex);
    ReapLocked(state, false);
    if (!IsAllowedUrl(url)) {
        Log::Warning(kTag, "refused to open '" + ForLog(url) + "': only http and https pages open");
        return false;
    }
    // Recorded before the opener is tried, and after validation, so a refused address leaves the
    // previous page in place.
    state.url = std::string(url);
    if (state.opener.empty()) {
        Log::Info(kTag, "no page opener configured; recorded " + ForLog(url));
        return true;
    }
    if (!ProgramExists(state.opener.front())) {
        Log::Warning(
            kTag, "no page opener '" + state.opener.front() + "' found; recorded " + ForLog(url));
        return true;
    }
    // Spawn has logged its own reason when it fails; the result is still true because the address
    // was accepted and recorded.
    if (Spawn(state, state.opener, state.url)) {
        Log::Info(kTag, "opened " + ForLog(url));
    }
    return true;
}

// Forgets the page; an opener that is already running is not stopped.
void WebView::Close() {
    State& state = TheState();
    std::lock_guard lock(state.mutex);
    ReapLocked(state, false);
    if (!state.url.empty()) {
        Log::Info(kTag, "closed " + ForLog(state.url));
    }
    state.url.clear();
}

bool WebView::IsOpen() {
    State& state = TheState();
    std::lock_guard lock(state.mutex);
    return !state.url.empty();
}

std::string WebView::CurrentUrl() {
    State& state = TheState();
    std::lock_guard lock(state.mutex);
    return state.url;
}

void WebView::SetOpener(std::vector<std::string> command) {
    State& state = TheState();
    std::lock_guard lock(state.mutex);
    state.opener = std::move(command);
}

std::vector<std::string> WebView::Opener() {
    State& state = TheState();
    std::lock_guard lock(state.mutex);
    return state.opener;
}

void WebView::Reap() {
    State& state = TheState();
    std::lock_guard lock(state.mutex);
    ReapLocked(state, false);
}

void WebView::WaitForOpeners() {
    State& state = TheState();
    std::lock_guard lock(state.mutex);
    // The mutex stays held during the wait, so other calls that need the state queue up until the
    // last opener exits.
    ReapLocked(state, true);
}

// Counts openers not yet collected, which can include some that have exited. Call Reap first for a
// current figure.
size_t WebView::PendingOpeners() {
    State& state = TheState();
    std::lock_guard lock(state.mutex);
    return state.children.size();
}

void WebView::ResetForTests() {
    State& state = TheState();
    std::lock_guard lock(state.mutex);
    // Openers that are still running stay in the list, so they can be collected after the reset.
    ReapLocked(state, false);
    state.url.clear();
    state.opener = {"xdg-open"};
}

}  // namespace engine
