/*
 * Holds a data folder for one process with a file lock, and lets a process that was refused reach
 * the holder over a Unix socket. Acquire takes the lock, after which the holder can start a
 * listener whose own thread accepts requests and counts them. The frame thread collects the count
 * through TakeRaise, an atomic being all the two threads share while running. RequestRaise is the
 * other end: it sends one request and waits briefly for the answer.
 */
#include "engine/data_dir_lock.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "engine/log.h"

namespace engine {

namespace {

constexpr std::string_view kTag = "DataDirLock";
// Both messages are compared whole, newline included, and sent without their terminating zero, so
// this one is 6 bytes.
constexpr char kRaise[] = "raise\n";
constexpr char kHeard[] = "ok\n";

// The process that wrote its number into the lock file, as text ("" when
// it cannot be read).
std::string HolderOf(const std::filesystem::path& lockFile) {
    // Reads without the lock, so the text may be empty if the holder is just rewriting it. It
    // serves only for a message.
    const int fd = open(lockFile.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return {};
    }
    char text[32] = {};
    const ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    std::string pid(text, n > 0 ? static_cast<size_t>(n) : 0);
    while (!pid.empty() && (pid.back() == '\n' || pid.back() == ' ')) {
        pid.pop_back();
    }
    // Only digits pass: "4711\n" gives "4711", while "47a" gives an empty string.
    return pid.find_first_not_of("0123456789") == std::string::npos ? pid : std::string();
}

// A socket address for a file in a folder. A folder whose path is too long
// for an address is reached through its descriptor's /proc entry instead.
struct SocketAddress {
    // Zeroed so that the path, copied to at most one byte short of the field, always ends in a
    // zero.
    sockaddr_un address{};
    int folderFd = -1;

    explicit SocketAddress(const std::filesystem::path& file) {
        address.sun_family = AF_UNIX;
        std::string path = file.string();
        // The field is 108 bytes on Linux, and the path needs room for its zero. The replacement
        // is short whatever the folder: "/proc/self/fd/7/oru.sock" is 24 characters.
        if (path.size() >= sizeof address.sun_path) {
            // The descriptor stays open as long as this object, because the path goes through it
            // when bind or connect resolves it.
            folderFd = open(file.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            path = "/proc/self/fd/" + std::to_string(folderFd) + "/" + file.filename().string();
        }
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    }
    ~SocketAddress() {
        if (folderFd >= 0) {
            close(folderFd);
        }
    }
    const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&address); }
};

// Limits each single read or write, not the exchange as a whole.
void SetTimeout(int fd, int seconds) {
    timeval limit{seconds, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

}  // namespace

ErrorOr<DataDirLock> DataDirLock::Acquire(const std::filesystem::path& dataDir) {
    const auto file = dataDir / kFileName;
    // Opened without truncating: at this point the file may still hold the number of the process
    // that has the lock.
    const int fd = open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        return Error{errno, "cannot open " + file.string() + ": " + std::strerror(errno)};
    }
    // Does not wait. EWOULDBLOCK means somebody else holds the lock; other errors are reported as
    // failures to lock.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Saved because close may change errno.
        const int reason = errno;
        close(fd);
        if (reason != EWOULDBLOCK) {
            return Error{reason, "cannot lock " + file.string() + ": " + std::strerror(reason)};
        }
        const std::string holder = HolderOf(file);
        return Error{reason, "the data folder " + dataDir.string() +
                                 " is in use by another copy of the app" +
                                 (holder.empty() ? std::string() : " (process " + holder + ")")};
    }
    // Who holds it, for the message a second copy prints.
    const std::string pid = std::to_string(getpid()) + "\n";
    // Emptied first, or a shorter number would leave a tail: "99\n" written over "12345\n" reads
    // "99\n45\n". If this fails the lock is held all the same, so it is only a warning.
    if (ftruncate(fd, 0) != 0 || pwrite(fd, pid.data(), pid.size(), 0) < 0) {
        Log::Warning(kTag, "cannot note the process in " + file.string());
    }
    return DataDirLock(fd);
}

// The source is left with -1, so its destructor does not close the descriptor that now belongs
// here.
DataDirLock::DataDirLock(DataDirLock&& other) noexcept : _fd(other._fd) {
    other._fd = -1;
}

DataDirLock& DataDirLock::operator=(DataDirLock&& other) noexcept {
    if (this != &other) {
        // The lock held so far is let go before the other one is taken over.
        Release();
        _fd = other._fd;
        other._fd = -1;
    }
    return *this;
}

DataDirLock::~DataDirLock() {
    Release();
}

void DataDirLock::Release() {
    if (_fd >= 0) {
        close(_fd);  // closing the only descriptor lets go of the flock
        _fd = -1;
    }
}

ErrorOr<std::unique_ptr<RaiseListener>> RaiseListener::Start(const std::filesystem::path& dataDir) {
    // From here on an early return destroys the listener, whose destructor closes what was opened
    // and skips what is still -1.
    std::unique_ptr<RaiseListener> listener(new RaiseListener());
    listener->_socketPath = dataDir / kSocketName;
    std::error_code ignored;
    // bind refuses a path that already exists, even when nobody listens on it. A missing file is
    // no error.
    std::filesystem::remove(listener->_socketPath, ignored);
    listener->_listenFd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener->_listenFd < 0) {
        return Error{errno, std::string("cannot make a socket: ") + std::strerror(errno)};
    }
    {
        SocketAddress address(listener->_socketPath);
        if (bind(listener->_listenFd, address.get(), sizeof address.address) != 0 ||
            listen(listener->_listenFd, 4) != 0) {
            return Error{errno, "cannot listen on " + listener->_socketPath.string() + ": " +
                                    std::strerror(errno)};
        }
    }
    // Made before the thread starts, because Serve polls its reading end.
    if (pipe2(listener->_stopPipe, O_CLOEXEC) != 0) {
        return Error{errno, std::string("cannot make a pipe: ") + std::strerror(errno)};
    }
    // The thread keeps a plain pointer. The object's address does not change when the unique_ptr
    // is returned, and the destructor joins the thread before the members go.
    listener->_thread = std::thread([l = listener.get()] { l->Serve(); });
    return listener;
}

RaiseListener::~RaiseListener() {
    // The byte in the pipe wakes the thread from its endless poll. The descriptors are closed only
    // after the join, since Serve uses them until it returns.
    if (_thread.joinable()) {
        (void)!write(_stopPipe[1], "x", 1);
        _thread.join();
    }
    for (int fd : {_listenFd, _stopPipe[0], _stopPipe[1]}) {
        if (fd >= 0) {
            close(fd);
        }
    }
    if (!_socketPath.empty()) {
        std::error_code ignored;
        std::filesystem::remove(_socketPath, ignored);
    }
}

bool RaiseListener::TakeRaise() {
    // Reading and clearing are one step, so a raise that arrives meanwhile is kept for the next
    // call. Three raises since the last call give a single true.
    return _raises.exchange(0) > 0;
}

void RaiseListener::Serve() {
    for (;;) {
        pollfd watched[2] = {{_listenFd, POLLIN, 0}, {_stopPipe[0], POLLIN, 0}};
        if (poll(watched, 2, -1) < 0) {
            // A signal interrupted the wait; any other failure ends the thread.
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        // Looked at before the socket, so a stop goes ahead of a waiting request.
        if (watched[1].revents != 0) {
            return;
        }
        if ((watched[0].revents & POLLIN) == 0) {
            continue;
        }
        const int peer = accept4(_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        // The peer may have gone again already; the next round waits for another.
        if (peer < 0) {
            continue;
        }
        // A peer that says nothing must not hold the door shut.
        SetTimeout(peer, 2);
        char request[16] = {};
        const ssize_t n = read(peer, request, sizeof request - 1);
        if (n > 0 && std::string_view(request, static_cast<size_t>(n)) == kRaise) {
            // Counted before the answer, so the asker knows it is kept.
            _raises.fetch_add(1);
            (void)!write(peer, kHeard, sizeof kHeard - 1);
        }
        close(peer);
    }
}

// Returns false alike when nobody listens, when the wait runs out and when the answer is a
// different one.
bool RequestRaise(const std::filesystem::path& dataDir) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    SetTimeout(fd, 2);
    bool heard = false;
    {
        SocketAddress address(dataDir / RaiseListener::kSocketName);
        if (connect(fd, address.get(), sizeof address.address) == 0 &&
            write(fd, kRaise, sizeof kRaise - 1) == static_cast<ssize_t>(sizeof kRaise - 1)) {
            char answer[8] = {};
            // The answer is sent after the raise is counted, so reading it means the request is
            // kept.
            const ssize_t n = read(fd, answer, sizeof answer - 1);
            heard = n > 0 && std::string_view(answer, static_cast<size_t>(n)) == kHeard;
        }
    }
    close(fd);
    return heard;
}

}  // namespace engine
