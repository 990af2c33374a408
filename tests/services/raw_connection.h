#pragma once

// A client socket that says exactly what a test writes, for requests no
// well-behaved client would send and for connections that send nothing.

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace svctest {

struct RawAnswer {
    int status = 0;
    // Names in lower case.
    std::map<std::string, std::string> headers;
    std::string body;
};

class RawConnection {
  public:
    // Connects to 127.0.0.1:`port`; a receive buffer of `receiveBuffer`
    // bytes when not 0 (set before connecting, so the window stays small).
    explicit RawConnection(int port, int receiveBuffer = 0);
    ~RawConnection();
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    bool connected() const { return _fd >= 0; }
    // False once the server has closed or reset the connection.
    bool Send(std::string_view bytes);
    // The next answer, its body read by Content-Length unless `head`; none
    // when it does not come within `within`.
    std::optional<RawAnswer> Read(bool head = false,
                                  std::chrono::milliseconds within = std::chrono::seconds(2));
    // Reads and drops until the server closes or resets; false when it has
    // not within `within`. `received` counts the bytes that came meanwhile.
    bool ClosedWithin(std::chrono::milliseconds within, size_t* received = nullptr);
    // Without waiting: true when the server has closed or reset.
    bool PeerClosed();

  private:
    // Appends what arrives before `deadline`; false on close, reset or time out.
    bool Fill(std::chrono::steady_clock::time_point deadline);

    int _fd = -1;
    std::string _pending;
};

}  // namespace svctest
