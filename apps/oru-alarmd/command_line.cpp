/*
 * Reads the program's arguments and carries out the commands that act on a daemon from outside.
 * ParseCommandLine turns the arguments into a CommandLine. Request speaks to the daemon over its
 * socket, one JSON line each way, and FormatStatus turns a status object into text. StopDaemon
 * doesn't use the socket: it goes by the lock file, whose holder is the running daemon and whose
 * text is that daemon's pid. InstallAutostart touches no daemon and only writes a desktop entry.
 * Failures come back as engine::Error values for the caller to report.
 */
#include "command_line.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "paths.h"

namespace alarmd {

using json = nlohmann::json;

// Only text: the rules themselves are in ParseCommandLine, so a new option has to be added in both
// places.
const char kUsage[] =
    "Usage: oru-alarmd [COMMAND] [OPTIONS]\n"
    "Keeps Oru's reminders and wake-up alarm and rings them through the desktop's\n"
    "notifications, whether Oru runs or not.\n"
    "\n"
    "Commands:\n"
    "  (none)                 run the daemon (in the foreground unless --detach)\n"
    "  status                 what is scheduled, when each rings next, the last rings\n"
    "  stop                   end the running daemon\n"
    "  --install              write the autostart entry that starts oru-alarmd at log-in\n"
    "                         ($XDG_CONFIG_HOME/autostart/oru-alarmd.desktop)\n"
    "  --help                 this text\n"
    "\n"
    "Options:\n"
    "  --runtime-dir DIR      folder of the socket and the lock\n"
    "                         (default $XDG_RUNTIME_DIR/oru-alarmd, else /tmp/oru-alarmd-UID)\n"
    "  --data-dir DIR         folder of the database and the log when detached\n"
    "                         (default $XDG_DATA_HOME/oru-alarmd, else ~/.local/share/oru-alarmd)\n"
    "  --detach               run in the background, in a session of its own, logging to\n"
    "                         oru-alarmd.log in the data folder; returns once it listens\n"
    "  --injected-clock MS    (tests) start the clock at MS Unix milliseconds; it moves only\n"
    "                         through the setClock request, and setTimeZone is taken\n"
    "  --json                 (status) print the daemon's answer as JSON\n";

// Goes through the arguments once, left to right, and stops at the first error. Which options fit
// which command is checked after the loop, so "--json status" and "status --json" mean the same.
engine::ErrorOr<CommandLine> ParseCommandLine(const std::vector<std::string>& args) {
    CommandLine line;
    bool commandGiven = false;
    // Needs a flag of its own because kRun is the default command, so line.command can't tell
    // whether one was given. Naming the same command twice is refused too.
    auto setCommand = [&](Command command, const std::string& name) -> engine::ErrorOr<void> {
        if (commandGiven) {
            return engine::Error{"more than one command (" + name + ")"};
        }
        commandGiven = true;
        line.command = command;
        return {};
    };
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Moves `i` on to the value, so the loop doesn't read it again as an argument. The next
        // argument is taken whatever it looks like.
        auto value = [&]() -> engine::ErrorOr<std::string> {
            if (i + 1 >= args.size()) {
                return engine::Error{arg + " needs a value"};
            }
            return args[++i];
        };
        if (arg == "status") {
            TRY(setCommand(Command::kStatus, arg));
        } else if (arg == "stop") {
            TRY(setCommand(Command::kStop, arg));
        } else if (arg == "--install") {
            TRY(setCommand(Command::kInstall, arg));
        } else if (arg == "--help" || arg == "-h") {
            TRY(setCommand(Command::kHelp, arg));
        } else if (arg == "--runtime-dir") {
            // Made absolute here, against the current folder, so a later change of folder can't
            // alter what the path means.
            line.runtimeDir = std::filesystem::absolute(TRY(value()));
        } else if (arg == "--data-dir") {
            line.dataDir = std::filesystem::absolute(TRY(value()));
        } else if (arg == "--detach") {
            line.detach = true;
        } else if (arg == "--json") {
            line.json = true;
        } else if (arg == "--injected-clock") {
            const std::string text = TRY(value());
            char* end = nullptr;
            // strtoll reports overflow through errno and doesn't clear it on success, so an older
            // error would look like one of its own.
            errno = 0;
            const long long ms = std::strtoll(text.c_str(), &end, 10);
            // Empty text needs its own test: strtoll then leaves `end` on the terminating zero, as
            // after a good number. "12x" is refused because `end` stops at the x.
            if (text.empty() || *end != '\0' || errno != 0) {
                return engine::Error{"--injected-clock needs Unix milliseconds, not \"" + text +
                                     "\""};
            }
            line.injectedClockMs = ms;
        } else {
            return engine::Error{"unknown argument \"" + arg + "\""};
        }
    }
    // The optionals are tested for having a value, so "--injected-clock 0" counts as given.
    // runtimeDir is left out because status and stop need it to find the daemon.
    const bool runOptions = line.detach || line.injectedClockMs || line.dataDir;
    if (line.command != Command::kRun && runOptions) {
        return engine::Error{"--detach, --data-dir and --injected-clock only go with running"};
    }
    if (line.json && line.command != Command::kStatus) {
        return engine::Error{"--json only goes with status"};
    }
    return line;
}

// Opens a new connection for each call. The timeout covers the wait for the answer and starts once
// the request has been sent.
engine::ErrorOr<json> Request(const std::filesystem::path& runtimeDir, const json& request,
                              std::chrono::milliseconds timeout) {
    const auto socketPath = SocketPath(runtimeDir);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // ">=" keeps room for the terminating zero: with Linux's 108-byte sun_path the longest path is
    // 107 bytes. The strcpy below relies on this test.
    if (socketPath.native().size() >= sizeof address.sun_path) {
        return engine::Error{"the socket path " + socketPath.string() + " is too long"};
    }
    std::strcpy(address.sun_path, socketPath.c_str());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return engine::Error{errno, std::string("socket: ") + std::strerror(errno)};
    }
    // Closes the socket on every return below. The errors have copied errno by then, so the close
    // can't change what they report.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        return engine::Error{errno,
                             "no daemon at " + socketPath.string() + ": " + std::strerror(errno)};
    }
    const std::string text = request.dump() + "\n";
    // With MSG_NOSIGNAL a daemon that has gone makes send fail with an error; otherwise SIGPIPE
    // would end this process.
    if (::send(fd, text.data(), text.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(text.size())) {
        return engine::Error{errno, std::string("cannot send: ") + std::strerror(errno)};
    }
    // Fixed once for the whole answer, so one that arrives in small pieces can't stretch the wait.
    // The steady clock doesn't move when the system time is set.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string answer;
    while (answer.find('\n') == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd wait{fd, POLLIN, 0};
        // The time left is tested before poll because a negative timeout would make poll wait
        // without end.
        if (left.count() <= 0 || ::poll(&wait, 1, static_cast<int>(left.count())) <= 0) {
            return engine::Error{"the daemon did not answer in time"};
        }
        char buffer[4096];
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0) {
            return engine::Error{"the daemon closed the connection"};
        }
        answer.append(buffer, static_cast<size_t>(got));
    }
    // Passing false makes bad JSON come back as a discarded value instead of an exception. Bytes
    // after the first newline are ignored.
    json doc = json::parse(answer.substr(0, answer.find('\n')), nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) {
        return engine::Error{"the daemon's answer is not a JSON object"};
    }
    return doc;
}

// The keys are those Daemon::Status writes, so this takes the "result" part of an answer, not the
// whole of it. A missing key gets its default, but value() throws when a key holds the wrong type.
std::string FormatStatus(const json& status) {
    std::ostringstream out;
    out << "oru-alarmd (pid " << status.value("pid", 0) << ", " << status.value("clock", "")
        << " clock, now " << status.value("now_local", "") << ")\n";
    out << "data: " << status.value("data_dir", "") << "\n";
    const auto& scheduled = status.value("scheduled", json::array());
    out << "scheduled: " << scheduled.size() << "\n";
    for (const auto& item : scheduled) {
        char time[8];
        // Pads both numbers: hour 7 and minute 5 give "07:05".
        std::snprintf(time, sizeof time, "%02d:%02d", item.value("trigger_hour", 0),
                      item.value("trigger_minutes", 0));
        const std::string repeat = item.value("repeat", "");
        // The type of the default decides the type read, so a plain 0 would squeeze create_date
        // into an int.
        out << "  " << item.value("kind", "") << " " << item.value("create_date", int64_t{0}) << " "
            << item.value("title", "");
        const std::string desc = item.value("desc", "");
        if (!desc.empty()) {
            out << " \"" << desc << "\"";
        }
        // Looked up with find because the daemon sends null when there is no trigger time, and
        // value() with a string default would throw on null. next_local below is read the same
        // way.
        const auto trigger = item.find("trigger_local");
        // A repeat wins over a trigger time. Without either, the time of day is all there is to
        // show.
        if (!repeat.empty()) {
            out << ", days " << repeat << " " << time;
        } else if (trigger != item.end() && trigger->is_string()) {
            out << ", once at " << trigger->get<std::string>();
        } else {
            out << ", once " << time;
        }
        // The daemon sends isOn for reminders as well, but it is shown for alarms only.
        if (item.value("kind", "") == "alarm") {
            out << (item.value("isOn", false) ? ", on" : ", off");
        }
        const auto next = item.find("next_local");
        out << ", next: "
            << (next != item.end() && next->is_string() ? next->get<std::string>()
                                                        : std::string("never"))
            << "\n";
    }
    const auto& rings = status.value("rings", json::array());
    out << "last rings: " << (rings.empty() ? "none" : std::to_string(rings.size())) << "\n";
    // The oldest ring comes first, in the order the daemon kept them.
    for (const auto& ring : rings) {
        out << "  " << ring.value("due_local", "") << " " << ring.value("title", "") << " \""
            << ring.value("body", "") << "\"" << (ring.value("late", false) ? " late" : "")
            << (ring.value("delivered", false)
                    ? ", shown"
                    : ", not shown (" + ring.value("error", std::string()) + ")")
            << "\n";
    }
    return out.str();
}

engine::ErrorOr<void> StopDaemon(const std::filesystem::path& runtimeDir, std::string* message) {
    const auto lockPath = LockPath(runtimeDir);
    // Opened without O_CREAT, so asking about a daemon doesn't leave a lock file behind.
    const int fd = ::open(lockPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *message = "not running";
        return {};
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    // The daemon holds the lock exclusively, so getting even a shared one proves that none runs.
    // LOCK_NB makes the test return at once.
    if (::flock(fd, LOCK_SH | LOCK_NB) == 0) {
        *message = "not running";
        return {};
    }
    // One byte more than pread may fill, so the text stays zero-terminated. strtol stops at the
    // newline after the pid, and an empty file gives 0.
    char text[32] = {};
    const ssize_t got = ::pread(fd, text, sizeof text - 1, 0);
    const long pid = got > 0 ? std::strtol(text, nullptr, 10) : 0;
    // kill takes 0 and negative numbers as process groups, so they must not get through.
    if (pid <= 0) {
        return engine::Error{lockPath.string() + " names no process"};
    }
    if (::kill(static_cast<pid_t>(pid), SIGTERM) != 0) {
        return engine::Error{
            errno, "cannot stop process " + std::to_string(pid) + ": " + std::strerror(errno)};
    }
    // The lock goes with the process, so its release says the daemon is gone.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // kill returns before the process has ended, hence the retries every 10 ms. The shared lock
    // won at the end is released when `closer` closes the file.
    while (::flock(fd, LOCK_SH | LOCK_NB) != 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            return engine::Error{"process " + std::to_string(pid) + " did not stop within 5 s"};
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    *message = "stopped (pid " + std::to_string(pid) + ")";
    return {};
}

// Only absolute paths count: an empty or relative XDG_CONFIG_HOME falls back to HOME. An entry
// already there is overwritten.
engine::ErrorOr<std::filesystem::path> InstallAutostart(const std::filesystem::path& program) {
    std::filesystem::path config;
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    const char* home = std::getenv("HOME");
    if (xdg != nullptr && xdg[0] == '/') {
        config = xdg;
    } else if (home != nullptr && home[0] == '/') {
        config = std::filesystem::path(home) / ".config";
    } else {
        return engine::Error{"neither XDG_CONFIG_HOME nor HOME names a folder"};
    }
    const auto folder = config / "autostart";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) {
        return engine::Error{"cannot create " + folder.string() + ": " + ec.message()};
    }
    // Exec's quoting: the path in double quotes with ", `, $ and \ escaped.
    std::string exec = "\"";
    // The file is unescaped twice, first as a desktop-entry string and then by Exec's quoting, so
    // each escape is doubled. A $ is written as two backslashes and $, which the first pass turns
    // into \$ and the second into $. A backslash needs four: four become two, then one.
    for (char c : program.string()) {
        if (c == '\\') {
            exec += "\\\\\\\\";
            continue;
        }
        if (c == '"' || c == '`' || c == '$') {
            exec += "\\\\";
        }
        exec += c;
    }
    exec += "\"";
    const auto file = folder / "oru-alarmd.desktop";
    std::ofstream out(file, std::ios::trunc);
    out << "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Oru alarm clock\n"
           "Comment=Rings Oru's reminders and wake-up alarm\n"
        << "Exec=" << exec << "\n"
        << "Terminal=false\n"
           "NoDisplay=true\n"
           "X-GNOME-Autostart-enabled=true\n";
    // Closed before the test because buffered text may fail only when it is flushed. A failed open
    // shows here as well, so one check covers open, write and close.
    out.close();
    if (!out) {
        return engine::Error{"cannot write " + file.string()};
    }
    return file;
}

}  // namespace alarmd
