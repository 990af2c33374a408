/*
 * Turns the command line into one action: print the usage, write an autostart entry, query or stop
 * a running daemon, or become the daemon. The client commands need just the runtime folder and
 * return before any daemon options are filled in. The run command settles the data and sound
 * folders first, then either serves in this process or hands the options to a forked child. Both
 * ways call Start before Run and treat a daemon already running as success.
 */
#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "command_line.h"
#include "daemon.h"
#include "paths.h"

namespace {

// Asks the kernel for the running executable, so the answer does not depend on argv[0] or the
// current folder. Empty when the link cannot be read.
std::filesystem::path ThisProgram() {
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : path;
}

// The sounds shipped with the app, beside the program as installed.
std::filesystem::path SoundDir() {
    const auto program = ThisProgram();
    if (program.empty()) {
        return {};
    }
    // A program at /opt/oru/oru-alarmd looks in /opt/oru/assets/Audio. When that is not a folder
    // the result is empty, which means no sound is named.
    const auto dir = program.parent_path() / "assets" / "Audio";
    std::error_code ec;
    return std::filesystem::is_directory(dir, ec) ? dir : std::filesystem::path();
}

// Detached: a child in a session of its own runs the daemon and tells the
// waiting parent through a pipe whether it listens ('R'), found another
// daemon ('A'), or failed (the pipe closes).
int RunDetached(alarmd::DaemonOptions options) {
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) {
        std::perror("oru-alarmd: pipe");
        return 1;
    }
    const pid_t child = ::fork();
    if (child < 0) {
        std::perror("oru-alarmd: fork");
        return 1;
    }
    // The parent drops its write end first: while it held one, the read below would never end if
    // the child died without writing.
    if (child > 0) {
        ::close(ready[1]);
        char state = 0;
        const ssize_t got = ::read(ready[0], &state, 1);
        if (got == 1 && state == 'A') {
            std::cout << "oru-alarmd is already running" << std::endl;
        }
        // Either byte counts as success. End of file, when the child exits before writing, gives
        // 1.
        return got == 1 ? 0 : 1;
    }
    ::close(ready[0]);
    ::setsid();
    // Standard streams are redirected before Start, so its error text lands in the log and not on
    // the starter's terminal. Without a log file the output goes to /dev/null.
    const int null = ::open("/dev/null", O_RDWR);
    const auto logPath = options.dataDir / "oru-alarmd.log";
    const int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (null >= 0) {
        ::dup2(null, STDIN_FILENO);
        ::dup2(log >= 0 ? log : null, STDOUT_FILENO);
        ::dup2(log >= 0 ? log : null, STDERR_FILENO);
    }
    // Built after the fork, so the lock and descriptors that Start acquires belong to the child
    // alone.
    alarmd::Daemon daemon(std::move(options));
    auto started = daemon.Start();
    if (!started) {
        std::cerr << "oru-alarmd: " << started.error().message << std::endl;
        return 1;
    }
    // Written only once Start has returned, so a parent that exits with 0 knows the socket is
    // already listening or another daemon holds the lock.
    const char state = started.value() == alarmd::Daemon::StartResult::kAlreadyRunning ? 'A' : 'R';
    (void)::write(ready[1], &state, 1);
    ::close(ready[1]);
    return state == 'R' ? daemon.Run() : 0;
}

}  // namespace

// Exit status: 0 for done, 1 for a failure, 2 for a bad command line or no data folder, 3 when
// status gets no answer; a served run returns what Run gives. Descriptors from 3 up are closed
// before anything else, since later the call would also close the program's own files.
int main(int argc, char** argv) {
    // A starter's open files (its own locks among them) must not live on in
    // a daemon that outlives it.
    ::syscall(SYS_close_range, 3u, UINT_MAX, 0u);

    auto parsed = alarmd::ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    if (!parsed) {
        std::cerr << "oru-alarmd: " << parsed.error().message << "\n" << alarmd::kUsage;
        return 2;
    }
    const alarmd::CommandLine& line = parsed.value();
    const auto runtime = alarmd::RuntimeFolder(line.runtimeDir);
    switch (line.command) {
        case alarmd::Command::kHelp:
            std::cout << alarmd::kUsage;
            return 0;
        case alarmd::Command::kInstall: {
            auto file = alarmd::InstallAutostart(ThisProgram());
            if (!file) {
                std::cerr << "oru-alarmd: " << file.error().message << "\n";
                return 1;
            }
            std::cout << "wrote " << file.value().string() << "\n";
            return 0;
        }
        case alarmd::Command::kStatus: {
            auto answer = alarmd::Request(runtime, {{"method", "status"}}, std::chrono::seconds(2));
            if (!answer) {
                std::cout << "oru-alarmd is not running (" << answer.error().message << ")\n";
                return 3;
            }
            // An answer can still be a refusal: "ok" false carries the daemon's own error, unlike
            // the case above where nothing answered.
            if (!answer->value("ok", false)) {
                std::cerr << "oru-alarmd: " << answer->value("error", "") << "\n";
                return 1;
            }
            std::cout << (line.json ? answer->at("result").dump(2) + "\n"
                                    : alarmd::FormatStatus(answer->at("result")));
            return 0;
        }
        case alarmd::Command::kStop: {
            std::string message;
            auto stopped = alarmd::StopDaemon(runtime, &message);
            if (!stopped) {
                std::cerr << "oru-alarmd: " << stopped.error().message << "\n";
                return 1;
            }
            std::cout << "oru-alarmd: " << message << "\n";
            return 0;
        }
        case alarmd::Command::kRun:
            break;
    }

    alarmd::DaemonOptions options;
    options.runtimeDir = runtime;
    options.dataDir = alarmd::DataFolder(line.dataDir);
    if (options.dataDir.empty()) {
        std::cerr << "oru-alarmd: no data folder (HOME is unset); give --data-dir\n";
        return 2;
    }
    std::error_code ec;
    // Must come before RunDetached, whose child opens its log in this folder before the daemon
    // starts.
    std::filesystem::create_directories(options.dataDir, ec);
    options.soundDir = SoundDir();
    options.injectedClockMs = line.injectedClockMs;
    if (line.detach) {
        return RunDetached(std::move(options));
    }
    alarmd::Daemon daemon(std::move(options));
    auto started = daemon.Start();
    if (!started) {
        std::cerr << "oru-alarmd: " << started.error().message << "\n";
        return 1;
    }
    if (started.value() == alarmd::Daemon::StartResult::kAlreadyRunning) {
        std::cout << "oru-alarmd is already running" << std::endl;
        return 0;
    }
    return daemon.Run();
}
