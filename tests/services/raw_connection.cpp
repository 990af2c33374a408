/*
 * Speaks HTTP/1.x over a bare loopback TCP socket, so a test decides each byte sent and sees how
 * the connection ends. Received bytes wait in _pending: Fill and PeerClosed append to it, Read
 * cuts one answer off its front, and ClosedWithin counts and drops it. Bytes of a following answer
 * therefore stay for the next Read. Waiting calls work against one deadline for the whole call,
 * not a time for each poll.
 */
#include "raw_connection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace svctest {

namespace {

using Clock = std::chrono::steady_clock;

// Header names do not depend on case, so Read stores them in lower case and finds content-length
// however the server wrote it. Only ASCII letters change, whatever the locale.
std::string Lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

}  // namespace

RawConnection::RawConnection(int port, int receiveBuffer) {
    _fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (_fd < 0) {
        return;
    }
    if (receiveBuffer > 0) {
        ::setsockopt(_fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    }
    // A server that stops reading must not hang the test in send().
    const timeval sendTimeout{2, 0};
    ::setsockopt(_fd, SOL_SOCKET, SO_SNDTIMEO, &sendTimeout, sizeof sendTimeout);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(_fd);
        // The constructor does not throw; connected() reports the failure, and -1 keeps the
        // destructor from closing the descriptor again.
        _fd = -1;
    }
}

RawConnection::~RawConnection() {
    if (_fd >= 0) {
        ::close(_fd);
    }
}

bool RawConnection::Send(std::string_view bytes) {
    while (_fd >= 0 && !bytes.empty()) {
        // Without MSG_NOSIGNAL, writing to a connection the server has closed would raise SIGPIPE
        // and end the test process.
        const ssize_t n = ::send(_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) {
                continue;
            }
            return false;
        }
        // send() may take only part of the bytes, so the loop goes on with the rest.
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return _fd >= 0;
}

bool RawConnection::Fill(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // Less than a millisecond left is cut to 0 and counts as timed out. A negative time must not
    // reach poll(), which would wait without end.
    if (_fd < 0 || left.count() <= 0) {
        return false;
    }
    pollfd p{_fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
        return false;
    }
    char buffer[64 * 1024];
    const ssize_t n = ::recv(_fd, buffer, sizeof buffer, 0);
    if (n <= 0) {
        return false;
    }
    _pending.append(buffer, static_cast<size_t>(n));
    return true;
}

std::optional<RawAnswer> RawConnection::Read(bool head, std::chrono::milliseconds within) {
    const auto deadline = Clock::now() + within;
    size_t end = 0;
    while ((end = _pending.find("\r\n\r\n")) == std::string::npos) {
        if (!Fill(deadline)) {
            return std::nullopt;
        }
    }
    RawAnswer answer;
    // Keeps the line end of the last header, so each line in the loop below ends in one; the erase
    // also drops the blank line.
    const std::string head_ = _pending.substr(0, end + 2);
    _pending.erase(0, end + 4);
    size_t pos = head_.find("\r\n");
    const std::string statusLine = head_.substr(0, pos);
    // "HTTP/1.1 " is 9 characters and the status 3, so 12 is the least that lets the status be
    // read at offset 9.
    if (statusLine.rfind("HTTP/1.", 0) != 0 || statusLine.size() < 12) {
        return std::nullopt;
    }
    answer.status = std::atoi(statusLine.c_str() + 9);
    pos += 2;
    while (pos < head_.size()) {
        const size_t eol = head_.find("\r\n", pos);
        const std::string line = head_.substr(pos, eol - pos);
        pos = eol + 2;
        const size_t colon = line.find(':');
        if (colon == std::string::npos) {
            return std::nullopt;
        }
        size_t value = colon + 1;
        while (value < line.size() && line[value] == ' ') {
            ++value;
        }
        answer.headers[Lower(line.substr(0, colon))] = line.substr(value);
    }
    const auto length = answer.headers.find("content-length");
    // An answer to HEAD may name a length but has no body, and waiting for one would run into the
    // deadline.
    const size_t size = head || length == answer.headers.end()
                            ? 0
                            : std::strtoull(length->second.c_str(), nullptr, 10);
    while (_pending.size() < size) {
        if (!Fill(deadline)) {
            return std::nullopt;
        }
    }
    answer.body = _pending.substr(0, size);
    _pending.erase(0, size);
    return answer;
}

bool RawConnection::ClosedWithin(std::chrono::milliseconds within, size_t* received) {
    const auto deadline = Clock::now() + within;
    // Bytes received earlier but not yet taken by Read count as well.
    size_t total = _pending.size();
    _pending.clear();
    while (_fd >= 0) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            break;
        }
        pollfd p{_fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
            break;
        }
        char buffer[64 * 1024];
        const ssize_t n = ::recv(_fd, buffer, sizeof buffer, 0);
        // 0 is an orderly close and a negative value an error such as a reset; both count as
        // closed.
        if (n <= 0) {
            if (received != nullptr) {
                *received = total;
            }
            return true;
        }
        total += static_cast<size_t>(n);
    }
    if (received != nullptr) {
        *received = total;
    }
    return false;
}

bool RawConnection::PeerClosed() {
    pollfd p{_fd, POLLIN, 0};
    if (_fd < 0 || ::poll(&p, 1, 0) <= 0) {
        return false;
    }
    char buffer[4096];
    const ssize_t n = ::recv(_fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n > 0) {
        // Data is kept for Read. A close behind it shows in a later call.
        _pending.append(buffer, static_cast<size_t>(n));
        return false;
    }
    return n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
}

}  // namespace svctest
