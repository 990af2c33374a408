/*
 * Forwards alarm-clock calls from the engine bridge to a separate daemon, with a fresh Unix socket
 * connection and one line of JSON each way per call. Asking for the instance first probes the
 * socket and starts the daemon if nobody listens; the object handed out then sends each of its
 * methods through Request. No connection or state is kept between calls, so a daemon that goes
 * away later makes calls fail with a logged warning, and it is started again only when the
 * instance is next asked for. Everything runs on the calling thread, which waits for the daemon.
 */
#include "platform/desktop_alarm_clock.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/bridge.h"
#include "engine/error.h"
#include "platform/klog.h"

extern char** environ;

namespace oru {

namespace {

using engine::JArgs;
using engine::JAs;
using engine::JValue;
using json = nlohmann::json;

constexpr KLog::Tag kTag{"DesktopAlarmClock"};

std::string SocketPath() {
    return (DesktopAlarmClockRuntimeDir() / "socket").string();
}

// A connected socket to the daemon, or -1.
int Connect(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path needs room for its closing zero, which the strcpy below also writes. With the 108
    // bytes Linux gives sun_path, 107 characters fit and 108 are turned away.
    if (path.size() >= sizeof address.sun_path) {
        return -1;
    }
    std::strcpy(address.sun_path, path.c_str());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A successful connect is the whole test. No request is sent, so this shows that something
// listens, not that it answers.
bool Reachable() {
    const int fd = Connect(SocketPath());
    if (fd < 0) {
        return false;
    }
    ::close(fd);
    return true;
}

// One request and its answer object; an error when the daemon is gone, slow
// or answers nonsense.
engine::ErrorOr<json> Request(const std::string& method, const std::vector<std::string>& args) {
    const std::string path = SocketPath();
    const int fd = Connect(path);
    if (fd < 0) {
        return engine::Error{errno, "no alarm-clock daemon at " + path};
    }
    // Closes the socket on every way out below, the early error returns included.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    // The line break ends the request. JSON escapes line breaks inside strings, so the text holds
    // no other: deleting "7" sends {"args":["7"],"method":"deleteRemind"} and the break.
    const std::string text = json{{"method", method}, {"args", args}}.dump() + "\n";
    size_t sent = 0;
    // A stream socket may take only part of the text, so the rest is sent from where it stopped.
    // MSG_NOSIGNAL makes a closed peer an error here; without it SIGPIPE could end the whole app.
    while (sent < text.size()) {
        const ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            return engine::Error{errno, "cannot send to the alarm-clock daemon"};
        }
        sent += static_cast<size_t>(n);
    }
    // Set once for the whole answer, after the request has gone out, so an answer arriving in
    // small pieces does not extend the wait.
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(DesktopAlarmClockKeys::kTimeoutMs);
    std::string answer;
    while (answer.find('\n') == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        pollfd wait{fd, POLLIN, 0};
        // The time left is checked first because poll takes a negative timeout as no limit at all.
        if (left <= 0 || ::poll(&wait, 1, static_cast<int>(left)) <= 0) {
            return engine::Error{"the alarm-clock daemon did not answer " + method + " in time"};
        }
        char buffer[4096];
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0) {
            return engine::Error{"the alarm-clock daemon closed the connection"};
        }
        answer.append(buffer, static_cast<size_t>(got));
    }
    // Only the first line counts; bytes received after it are ignored. Parsing runs without
    // exceptions, so bad JSON shows up as a discarded value.
    json doc = json::parse(answer.substr(0, answer.find('\n')), nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) {
        return engine::Error{"the alarm-clock daemon's answer is not a JSON object"};
    }
    if (!doc.value("ok", false)) {
        return engine::Error{method + " refused: " + doc.value("error", std::string("no reason"))};
    }
    // An accepted request without a result gives null, which the callers' type checks then treat
    // as false or as no value.
    return doc.contains("result") ? doc["result"] : json(nullptr);
}

// The environment variable wins when it is not empty. If the link to the running executable cannot
// be read, the path is empty and StartDaemon gives up on it.
std::filesystem::path DaemonProgram() {
    if (const char* program = std::getenv(DesktopAlarmClockKeys::kProgramEnv);
        program != nullptr && program[0] != '\0') {
        return program;
    }
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : self.parent_path() / "oru-alarmd";
}

// Runs `oru-alarmd --detach`, which returns once the daemon listens (or
// found one already running). No shell: the path goes as it is.
bool StartDaemon() {
    const auto program = DaemonProgram();
    if (program.empty() || ::access(program.c_str(), X_OK) != 0) {
        KLog::Warning(kTag, "no alarm-clock daemon to start at {0}", program.string());
        return false;
    }
    std::vector<std::string> args = {program.string(), "--detach"};
    if (const char* dir = std::getenv(DesktopAlarmClockKeys::kRuntimeDirEnv);
        dir != nullptr && dir[0] != '\0') {
        args.push_back("--runtime-dir");
        args.push_back(dir);
    }
    std::vector<char*> argv;
    // The pointers lead into the strings of args, so they are taken only after the last push_back,
    // which could move the strings. args must then stay unchanged until the spawn.
    for (auto& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The daemon outlives this call, so it must not hold on to the app's terminal or pipes through
    // the standard streams.
    for (int fd = 0; fd <= 2; ++fd) {
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_RDWR, 0);
    }
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns its error number instead of setting errno.
    if (rc != 0) {
        KLog::Warning(kTag, "cannot start {0}: {1}", program.string(), std::strerror(rc));
        return false;
    }
    int status = 0;
    // Waits for the launched process and reaps it, trying again when a signal interrupts the wait.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        KLog::Warning(kTag, "{0} --detach did not start (status {1})", program.string(), status);
        return false;
    }
    // A clean exit is not enough: the daemon must also be reachable at the path this process uses.
    return Reachable();
}

// A missing argument becomes an empty text, so the daemon gets the same number of arguments
// however few the caller passed.
std::string Arg(const JArgs& args, size_t index) {
    return index < args.size() ? JAs<std::string>(args[index]) : std::string();
}

class AlarmClockInstance : public engine::MethodTable {
  public:
    AlarmClockInstance() {
        for (const char* method : {"createRemind", "updateRemind", "createAlarmClock"}) {
            // The name is copied into the handler because the handler outlives the loop. Only a
            // result of JSON true gives true; a failure, a refusal or a result of another type
            // gives false.
            Def(method, [name = std::string(method)](const JArgs& a) -> JValue {
                auto answer = Request(name, {Arg(a, 0), Arg(a, 1)});
                if (!answer) {
                    KLog::Warning(kTag, "{0}", answer.error().message);
                    return false;
                }
                return answer->is_boolean() && answer->get<bool>();
            });
        }
        // The caller gets no value either way, so a failure shows only in the log.
        Def("deleteRemind", [](const JArgs& a) -> JValue {
            auto answer = Request("deleteRemind", {Arg(a, 0)});
            if (!answer) {
                KLog::Warning(kTag, "{0}", answer.error().message);
            }
            return {};
        });
        Def("getAlarmClockSetting", [](const JArgs&) -> JValue {
            auto answer = Request("getAlarmClockSetting", {});
            if (!answer) {
                KLog::Warning(kTag, "{0}", answer.error().message);
                return {};
            }
            if (!answer->is_string()) {
                return {};
            }
            return answer->get<std::string>();
        });
    }
};

}  // namespace

// The override is taken as it stands, while XDG_RUNTIME_DIR counts only when absolute. The last
// resort carries the user id, so two users do not share a folder: user 1000 gets
// /tmp/oru-alarmd-1000.
std::filesystem::path DesktopAlarmClockRuntimeDir() {
    if (const char* dir = std::getenv(DesktopAlarmClockKeys::kRuntimeDirEnv);
        dir != nullptr && dir[0] != '\0') {
        return dir;
    }
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        runtime != nullptr && runtime[0] == '/') {
        return std::filesystem::path(runtime) / "oru-alarmd";
    }
    return "/tmp/oru-alarmd-" + std::to_string(::getuid());
}

void RegisterDesktopAlarmClock() {
    engine::Bridge::Instance()
        .Define(DesktopAlarmClockKeys::kClassName)
        .StaticMethod("getInstance", [](const JArgs&) -> JValue {
            // Probing first means a running daemon is used without launching anything.
            if (!Reachable() && !StartDaemon()) {
                return {};
            }
            return std::make_shared<engine::JObject>(DesktopAlarmClockKeys::kClassName,
                                                     std::make_shared<AlarmClockInstance>());
        });
}

}  // namespace oru
