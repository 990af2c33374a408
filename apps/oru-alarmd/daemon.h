#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/error.h"
#include "store.h"

namespace alarmd {

struct DaemonOptions {
    std::filesystem::path runtimeDir;  // holds the socket and the lock
    std::filesystem::path dataDir;     // holds the database
    // The sounds named in notifications; empty: none named.
    std::filesystem::path soundDir;
    // An injected clock starting at this Unix ms: time moves only through
    // the "setClock" request, and "setTimeZone" is accepted (tests).
    std::optional<int64_t> injectedClockMs;
};

// One ring, as the status shows it.
struct RingReport {
    int64_t createDate = 0;
    std::string title;
    std::string body;
    int64_t dueMs = 0;
    int64_t atMs = 0;
    bool late = false;
    bool delivered = false;
    std::string error;  // why the notification did not show
};

// Requests longer than this are answered with an error and dropped.
inline constexpr size_t kMaxRequestLine = 64 * 1024;

// The daemon: one socket, one database, one timer. Everything runs on the
// thread that calls Run.
class Daemon {
  public:
    explicit Daemon(DaemonOptions options);
    ~Daemon();
    Daemon(const Daemon&) = delete;
    Daemon& operator=(const Daemon&) = delete;

    enum class StartResult { kStarted, kAlreadyRunning };
    // Takes the lock, opens the database and listens. kAlreadyRunning when
    // another daemon holds the lock.
    engine::ErrorOr<StartResult> Start();
    // Serves until SIGTERM or SIGINT; the exit status.
    int Run();

    // One request line in, one answer object out (the socket's protocol).
    nlohmann::json Handle(const std::string& line);

  private:
    struct Client;

    int64_t Now() const;
    nlohmann::json Dispatch(const std::string& method, const std::vector<std::string>& args);
    nlohmann::json Status();
    void Reload();
    void Evaluate();
    void Arm();
    void Ring(const StoredRecord& stored, int64_t dueMs, bool late);
    void ZoneChanged();
    void Accept();
    void ReadClient(int fd);
    void FlushClient(Client& client);
    void CloseClient(int fd);
    void WatchZone();

    DaemonOptions _options;
    Store _store;
    std::vector<StoredRecord> _records;
    std::deque<RingReport> _rings;
    int64_t _injectedNow = 0;
    int _lockFd = -1;
    int _listenFd = -1;
    int _epollFd = -1;
    int _timerFd = -1;
    int _signalFd = -1;
    int _zoneFd = -1;
    std::map<int, std::unique_ptr<Client>> _clients;
};

}  // namespace alarmd
