#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <thread>

#include "engine/error.h"

namespace engine {

// Keeps a data folder to one copy of the app: an flock'ed file in the
// folder. The system lets go of it when the process ends, however it ends,
// so a copy that crashed does not keep the next one out.
class DataDirLock {
  public:
    static constexpr const char* kFileName = "oru.lock";

    // Takes the folder's lock. Fails, saying the folder is in use and by
    // which process, while another holder (another process, or another lock
    // of this one) has it.
    static ErrorOr<DataDirLock> Acquire(const std::filesystem::path& dataDir);

    DataDirLock(DataDirLock&& other) noexcept;
    DataDirLock& operator=(DataDirLock&& other) noexcept;
    DataDirLock(const DataDirLock&) = delete;
    DataDirLock& operator=(const DataDirLock&) = delete;
    ~DataDirLock();

    void Release();

  private:
    explicit DataDirLock(int fd) : _fd(fd) {}
    int _fd = -1;
};

// The first copy's door for a second one that finds the folder in use: a
// Unix socket in the data folder. Each "raise" it hears is kept for the
// frame thread, which takes it with TakeRaise and brings the window up.
class RaiseListener {
  public:
    static constexpr const char* kSocketName = "oru.sock";

    // Listens on the folder's socket (its holder of the lock only: a socket
    // file left by a copy that died is replaced).
    static ErrorOr<std::unique_ptr<RaiseListener>> Start(const std::filesystem::path& dataDir);
    ~RaiseListener();

    // True once for every raise heard since the last call; frame thread.
    bool TakeRaise();

  private:
    RaiseListener() = default;
    void Serve();

    std::filesystem::path _socketPath;
    int _listenFd = -1;
    int _stopPipe[2] = {-1, -1};
    std::atomic<int> _raises{0};
    std::thread _thread;
};

// Asks the copy that holds `dataDir` to bring its window to the front;
// true when it heard the request.
bool RequestRaise(const std::filesystem::path& dataDir);

}  // namespace engine
