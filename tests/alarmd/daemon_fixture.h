#pragma once

// Real oru-alarmd processes for the tests, each in folders of its own, and
// a private session bus with a notification service that records what rang.

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace alarmdtest {

// A fresh folder under the system's temporary folder, removed at the end.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return _path; }

  private:
    std::filesystem::path _path;
};

struct ProgramResult {
    int status = -1;  // the exit status, -1 when it did not exit normally
    std::string out;  // stdout and stderr together
};

// Runs bin/oru-alarmd with `args` and `env` (NAME=value entries added to or
// replacing the test's environment) and waits for it.
ProgramResult RunAlarmd(const std::vector<std::string>& args,
                        const std::map<std::string, std::string>& env = {});

// One daemon, started detached (so it listens once the start returns) and
// ended when this goes away.
class Daemon {
  public:
    struct Options {
        std::filesystem::path runtimeDir;
        std::filesystem::path dataDir;
        std::optional<int64_t> injectedClockMs;
        std::string tz = "Europe/Berlin";
        // Empty: a bus address where nothing listens.
        std::string busAddress;
    };
    explicit Daemon(Options options);
    ~Daemon();
    Daemon(const Daemon&) = delete;
    Daemon& operator=(const Daemon&) = delete;

    bool started() const { return _pid > 0; }
    const std::string& startOutput() const { return _startOutput; }
    pid_t pid() const { return _pid; }

    // One request; the answer object (or {"transport": error}).
    nlohmann::json Call(const std::string& method, const std::vector<std::string>& args = {});
    // The result of a request that must succeed.
    nlohmann::json Result(const std::string& method, const std::vector<std::string>& args = {});
    nlohmann::json Status() { return Result("status"); }

    // SIGKILL, returning once the process is gone (its lock is free).
    void Kill();
    // SIGTERM through `oru-alarmd stop`.
    void Stop();

  private:
    Options _options;
    pid_t _pid = -1;
    std::string _startOutput;
};

// Blocks until no process holds the daemon lock of `runtimeDir`.
void WaitForLockRelease(const std::filesystem::path& runtimeDir);

struct Shown {
    std::string summary;
    std::string body;
    std::string soundFile;
    int urgency = -1;
};

// dbus-daemon on a private socket, with our org.freedesktop.Notifications
// on it. Not `available()` when dbus-daemon is missing.
class SessionBus {
  public:
    SessionBus();
    ~SessionBus();
    SessionBus(const SessionBus&) = delete;
    SessionBus& operator=(const SessionBus&) = delete;

    bool available() const { return !_address.empty() && _serving; }
    const std::string& why() const { return _why; }
    const std::string& address() const { return _address; }
    // What was shown so far, in order.
    std::vector<Shown> Notifications();

    struct Listener;

  private:
    TempDir _dir;
    pid_t _busPid = -1;
    std::string _address;
    std::string _why;
    bool _serving = false;
    std::unique_ptr<Listener> _listener;
};

// Unix ms of a local wall-clock time "YYYY-MM-DD HH:MM" in zone `tz`.
int64_t LocalMs(const std::string& text, const std::string& tz);

}  // namespace alarmdtest
