/*
 * Runs the alarm daemon as a real child process, sends it requests, and offers a private D-Bus
 * session whose notification service records what it is asked to show. Short-lived commands are
 * spawned with their output on a pipe, which is read to its end before the exit status is
 * collected. A daemon is started through such a command, so its pid has to come from a status
 * request, and ending it means waiting for the lock in its runtime folder. The bus runs as a
 * direct child, while a listener thread answers its calls and shares the recorded list with the
 * test thread under a mutex.
 */
#include "daemon_fixture.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "command_line.h"
#include "paths.h"

extern char** environ;

namespace alarmdtest {

namespace {

using json = nlohmann::json;

const std::filesystem::path kProgram = std::filesystem::path(ORU_BIN_DIR) / "oru-alarmd";

// Builds the child's environment from the test's own, with the changes winning. Inherited entries
// that are to be changed are left out first, so no name occurs twice: with TZ in the changes, the
// inherited "TZ=..." is dropped and the new one is appended.
std::vector<std::string> Environment(const std::map<std::string, std::string>& changes) {
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const auto name = text.substr(0, text.find('='));
        if (changes.count(name) == 0) {
            env.push_back(text);
        }
    }
    for (const auto& [name, value] : changes) {
        env.push_back(name + "=" + value);
    }
    return env;
}

// The pointers lead into the given strings, so those must stay alive and unmodified until the
// spawn call is over.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (auto& s : strings) {
        pointers.push_back(s.data());
    }
    // Both argv and envp are read up to a null pointer.
    pointers.push_back(nullptr);
    return pointers;
}

// Spawns `argv` with its stdout and stderr on a pipe; the read end.
// With `quiet`, stderr goes to /dev/null: a bus whose pipe is closed after
// its address must not die of SIGPIPE on a later warning.
pid_t Spawn(std::vector<std::string> argv, std::vector<std::string> env, int* output,
            bool quiet = false) {
    int pipeFds[2];
    // Close-on-exec keeps the pipe's own descriptors out of the child. The dup2 actions below make
    // copies on 1 and 2 without that flag, and these are what the program writes to.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        return -1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child reads from /dev/null, so it can never wait on the terminal of the test run.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    if (quiet) {
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    } else {
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
    }
    auto args = Pointers(argv);
    auto envp = Pointers(env);
    pid_t pid = -1;
    // posix_spawn returns an error number instead of setting errno, and does no PATH search, so
    // args[0] has to be a path. On failure the read end is still handed out and the pid is -1.
    if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0) {
        pid = -1;
    }
    // The parent's copy of the write end has to be closed as well, or ReadAll would never see the
    // end of the output.
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    *output = pipeFds[0];
    return pid;
}

// Reads until the writers close; a detached daemon's own output goes to its
// log, so only the starter writes here.
std::string ReadAll(int fd) {
    std::string text;
    char buffer[4096];
    ssize_t got;
    while ((got = ::read(fd, buffer, sizeof buffer)) > 0) {
        text.append(buffer, static_cast<size_t>(got));
    }
    ::close(fd);
    return text;
}

int Wait(pid_t pid) {
    int status = 0;
    // A signal may interrupt the wait, which is then simply repeated.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

TempDir::TempDir() {
    // mkdtemp replaces the six X in place, so it needs a writable string, and the same string
    // holds the finished name afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "alarmd-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) {
        _path = pattern;
    }
}

TempDir::~TempDir() {
    std::error_code ec;
    // The overload with an error code does not throw for file system errors, which matters in a
    // destructor.
    std::filesystem::remove_all(_path, ec);
}

ProgramResult RunAlarmd(const std::vector<std::string>& args,
                        const std::map<std::string, std::string>& env) {
    std::vector<std::string> argv = {kProgram.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    int output = -1;
    const pid_t pid = Spawn(argv, Environment(env), &output);
    ProgramResult result;
    if (pid < 0) {
        ::close(output);
        result.out = "cannot start " + kProgram.string();
        return result;
    }
    // The output is drained before the wait. The other way round, a child that fills the pipe
    // would block on its write while the test blocks on its exit.
    result.out = ReadAll(output);
    result.status = Wait(pid);
    return result;
}

Daemon::Daemon(Options options) : _options(std::move(options)) {
    std::vector<std::string> args = {"--detach", "--runtime-dir", _options.runtimeDir.string(),
                                     "--data-dir", _options.dataDir.string()};
    // Without a clock value the option is left out, and the daemon runs on the system clock.
    if (_options.injectedClockMs) {
        args.push_back("--injected-clock");
        args.push_back(std::to_string(*_options.injectedClockMs));
    }
    // The bus address is always set, so the daemon cannot inherit the address of the developer's
    // own session and ring on the real desktop.
    const std::string bus = _options.busAddress.empty()
                                ? "unix:path=" + (_options.runtimeDir / "no-bus").string()
                                : _options.busAddress;
    auto result = RunAlarmd(args, {{"TZ", _options.tz}, {"DBUS_SESSION_BUS_ADDRESS", bus}});
    _startOutput = result.out;
    // After a failed start _pid stays -1: started() is false, the destructor has nothing to stop,
    // and startOutput() holds the reason.
    if (result.status != 0) {
        return;
    }
    // The process spawned above was the starter and has already been waited for, so the daemon
    // itself has to tell its pid.
    auto status = Call("status");
    if (status.value("ok", false)) {
        _pid = status["result"].value("pid", -1);
    }
}

Daemon::~Daemon() {
    if (_pid > 0) {
        Stop();
    }
}

json Daemon::Call(const std::string& method, const std::vector<std::string>& args) {
    auto answer = alarmd::Request(_options.runtimeDir, {{"method", method}, {"args", args}},
                                  std::chrono::seconds(10));
    // A transport failure becomes an object without "ok", so callers that read "ok" with a default
    // of false treat it like a refused request.
    if (!answer) {
        return json{{"transport", answer.error().message}};
    }
    return answer.value();
}

json Daemon::Result(const std::string& method, const std::vector<std::string>& args) {
    json answer = Call(method, args);
    if (!answer.value("ok", false)) {
        // The exception fails the running test, with the whole answer in its message.
        throw std::runtime_error(method + " failed: " + answer.dump());
    }
    return answer["result"];
}

void Daemon::Kill() {
    if (_pid > 0) {
        ::kill(_pid, SIGKILL);
        // The daemon is no child of the test, so waitpid cannot be used here; the freed lock shows
        // that it is gone.
        WaitForLockRelease(_options.runtimeDir);
        // Resetting the pid keeps the destructor from stopping the daemon a second time.
        _pid = -1;
    }
}

void Daemon::Stop() {
    if (_pid > 0) {
        RunAlarmd({"stop", "--runtime-dir", _options.runtimeDir.string()});
        WaitForLockRelease(_options.runtimeDir);
        _pid = -1;
    }
}

void WaitForLockRelease(const std::filesystem::path& runtimeDir) {
    // When the lock file cannot be opened there is nothing to wait on. The lock taken below is a
    // shared one, which is granted once no exclusive lock is left, and it goes away again with the
    // close.
    const int fd = ::open(alarmd::LockPath(runtimeDir).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return;
    }
    // The kernel drops the lock when the holder's last descriptor closes,
    // which its exit does: a blocking lock waits exactly that long.
    while (::flock(fd, LOCK_SH) != 0 && errno == EINTR) {
    }
    ::close(fd);
}

// ---- The notification service ---------------------------------------------

struct SessionBus::Listener {
    sd_bus* bus = nullptr;
    sd_bus_slot* slot = nullptr;
    int wake = -1;
    std::thread thread;
    std::mutex mutex;
    std::vector<Shown> shown;
    uint32_t nextId = 1;

    // Handles one Notify call on the listener thread. The arguments have to be read in the order
    // of the signature, and a negative return value makes sd-bus answer with an error.
    static int Notify(sd_bus_message* message, void* data, sd_bus_error*) {
        auto* self = static_cast<Listener*>(data);
        const char* app = nullptr;
        uint32_t replaces = 0;
        const char* icon = nullptr;
        Shown item;
        const char* summary = nullptr;
        const char* body = nullptr;
        int rc = sd_bus_message_read(message, "susss", &app, &replaces, &icon, &summary, &body);
        if (rc < 0) {
            return rc;
        }
        // The strings read belong to the message, so they are copied before the handler returns.
        item.summary = summary;
        item.body = body;
        // The actions are not recorded, but have to be passed over to reach the hints behind them.
        sd_bus_message_skip(message, "as");
        rc = sd_bus_message_enter_container(message, 'a', "{sv}");
        if (rc < 0) {
            return rc;
        }
        // Entering an entry yields 0 at the end of the hints, which ends the loop.
        while (sd_bus_message_enter_container(message, 'e', "sv") > 0) {
            const char* key = nullptr;
            sd_bus_message_read(message, "s", &key);
            const std::string name = key;
            if (name == "sound-file") {
                const char* value = nullptr;
                sd_bus_message_read(message, "v", "s", &value);
                item.soundFile = value;
            } else if (name == "urgency") {
                uint8_t value = 0;
                sd_bus_message_read(message, "v", "y", &value);
                item.urgency = value;
            } else {
                // An unknown hint's value must still be consumed, because a container can be left
                // only once it is read to its end.
                sd_bus_message_skip(message, "v");
            }
            sd_bus_message_exit_container(message);
        }
        sd_bus_message_exit_container(message);
        uint32_t id;
        {
            std::lock_guard lock(self->mutex);
            self->shown.push_back(std::move(item));
            id = self->nextId++;
        }
        return sd_bus_reply_method_return(message, "u", id);
    }

    void Serve() {
        for (;;) {
            // Messages may already be queued inside sd-bus, where poll would not notice them, so
            // they are all processed before the thread sleeps.
            while (sd_bus_process(bus, nullptr) > 0) {
            }
            // The wanted events depend on whether output is pending, so they are asked for in each
            // round. revents starts at 0, so an interrupted poll just leads to another round.
            pollfd fds[2] = {{sd_bus_get_fd(bus), static_cast<short>(sd_bus_get_events(bus)), 0},
                             {wake, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0 && errno != EINTR) {
                return;
            }
            if (fds[1].revents & POLLIN) {
                return;
            }
        }
    }
};

namespace {

// sd-bus keeps a reference to this table instead of copying it, so it has to outlive the
// connection.
const sd_bus_vtable kNotificationsVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Notify", "susssasa{sv}i", "u", &SessionBus::Listener::Notify,
                  SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END};

}  // namespace

SessionBus::SessionBus() {
    const char* found = nullptr;
    for (const char* candidate : {"/usr/bin/dbus-daemon", "/bin/dbus-daemon"}) {
        if (::access(candidate, X_OK) == 0) {
            found = candidate;
            break;
        }
    }
    if (found == nullptr) {
        _why = "dbus-daemon is not installed (Debian package dbus-daemon)";
        return;
    }
    const auto config = _dir.path() / "session.conf";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the bus reads it.
    std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus "
                             "Configuration 1.0//EN\"\n"
                             " \"http://www.freedesktop.org/standards/dbus/1.0/"
                             "busconfig.dtd\">\n"
                             "<busconfig><type>session</type>"
                          << "<listen>unix:path=" << (_dir.path() / "bus").string()
                          << "</listen><auth>EXTERNAL</auth>"
                             "<policy context=\"default\"><allow send_destination=\"*\"/>"
                             "<allow receive_sender=\"*\"/><allow own=\"*\"/></policy>"
                             "</busconfig>\n";
    int output = -1;
    // With --nofork the spawned pid stays that of the bus itself, which lets the destructor signal
    // and reap it.
    _busPid = Spawn({found, "--config-file=" + config.string(), "--nofork", "--print-address=1"},
                    Environment({}), &output, true);
    if (_busPid < 0) {
        _why = "cannot start dbus-daemon";
        return;
    }
    // The address line comes once the bus listens.
    std::string line;
    char c;
    // Reading stops at the newline, because the bus keeps its end open and reading to the end
    // would block for as long as it lives.
    while (::read(output, &c, 1) == 1 && c != '\n') {
        line += c;
    }
    ::close(output);
    if (line.empty()) {
        _why = "dbus-daemon printed no address";
        return;
    }
    _address = line;

    _listener = std::make_unique<Listener>();
    auto& l = *_listener;
    if (sd_bus_new(&l.bus) < 0 || sd_bus_set_address(l.bus, _address.c_str()) < 0 ||
        sd_bus_set_bus_client(l.bus, 1) < 0 || sd_bus_start(l.bus) < 0) {
        _why = "cannot connect to the private bus";
        return;
    }
    int rc = sd_bus_add_object_vtable(l.bus, &l.slot, "/org/freedesktop/Notifications",
                                      "org.freedesktop.Notifications", kNotificationsVtable, &l);
    if (rc >= 0) {
        // This call waits for the bus to reply, so it is made before the thread takes over the
        // connection.
        rc = sd_bus_request_name(l.bus, "org.freedesktop.Notifications", 0);
    }
    if (rc < 0) {
        _why = std::string("cannot offer org.freedesktop.Notifications: ") + std::strerror(-rc);
        return;
    }
    // The eventfd has to exist before the thread starts, since Serve polls it from its first
    // round.
    l.wake = ::eventfd(0, EFD_CLOEXEC);
    l.thread = std::thread([&l] { l.Serve(); });
    _serving = true;
}

SessionBus::~SessionBus() {
    if (_listener) {
        if (_listener->thread.joinable()) {
            // The write makes the eventfd readable, which ends Serve. The join has to come before
            // the connection is released, as the thread is still using it.
            const uint64_t one = 1;
            (void)::write(_listener->wake, &one, sizeof one);
            _listener->thread.join();
        }
        sd_bus_slot_unref(_listener->slot);
        sd_bus_flush_close_unref(_listener->bus);
        if (_listener->wake >= 0) {
            ::close(_listener->wake);
        }
    }
    // The bus goes last, so that the listener can still flush its connection to it.
    if (_busPid > 0) {
        ::kill(_busPid, SIGTERM);
        Wait(_busPid);
    }
}

std::vector<Shown> SessionBus::Notifications() {
    // Returns a copy taken under the lock, so the caller can look through it while more
    // notifications arrive. It needs a listener, so check available() first.
    std::lock_guard lock(_listener->mutex);
    return _listener->shown;
}

int64_t LocalMs(const std::string& text, const std::string& tz) {
    const char* old = std::getenv("TZ");
    // Copied at once, because the setenv below may invalidate the pointer from getenv.
    const std::string saved = old ? old : "";
    ::setenv("TZ", tz.c_str(), 1);
    ::tzset();
    struct tm local {};
    std::sscanf(text.c_str(), "%d-%d-%d %d:%d", &local.tm_year, &local.tm_mon, &local.tm_mday,
                &local.tm_hour, &local.tm_min);
    // struct tm counts years from 1900 and months from 0: "2026-12-24 11:00" gives 126 and 11, and
    // in Europe/Berlin the result is 1798106400000.
    local.tm_year -= 1900;
    local.tm_mon -= 1;
    // A negative value lets mktime decide from the zone's rules whether summer time applies.
    local.tm_isdst = -1;
    const time_t t = mktime(&local);
    // An unset TZ is removed again, since an empty value would not mean the same as none.
    if (old) {
        ::setenv("TZ", saved.c_str(), 1);
    } else {
        ::unsetenv("TZ");
    }
    ::tzset();
    return static_cast<int64_t>(t) * 1000;
}

}  // namespace alarmdtest
