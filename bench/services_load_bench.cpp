// /health latency of the reference services under load: 32 keep-alive
// clients asking at once while 32 half-open connections drip header lines
// and 100 more sit idle. Prints p50, p99 and max over all requests.
#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/deployment.h"
#include "services.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kClients = 32;
constexpr int kHalfOpen = 32;
constexpr int kIdle = 100;
constexpr int kRequestsPerClient = 300;

// Opens a blocking TCP connection to the loopback address and returns its descriptor, which the
// caller has to close, or -1 on failure.
int Connect(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

}  // namespace

int main() {
    namespace fs = std::filesystem;
    // The process id in the name keeps simultaneous runs apart, and remove_all clears what an
    // earlier process with the same id may have left.
    const fs::path dir =
        fs::temp_directory_path() / ("oru_services_load_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    services::EmbeddedServices embedded;
    if (embedded.Start(oru::DeploymentSettings::Development(), dir) < 0) {
        std::fprintf(stderr, "cannot start the services\n");
        return 1;
    }
    const int port = embedded.port();

    std::vector<int> idle;
    for (int i = 0; i < kIdle; ++i) {
        idle.push_back(Connect(port));
    }
    std::vector<int> halfOpen;
    for (int i = 0; i < kHalfOpen; ++i) {
        const int fd = Connect(port);
        // The blank line that ends the headers is left out, so the server keeps waiting for the
        // rest of the request. The send below uses sizeof start - 1 to drop the terminating NUL.
        const char start[] = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n";
        if (fd >= 0 && ::send(fd, start, sizeof start - 1, MSG_NOSIGNAL) > 0) {
            halfOpen.push_back(fd);
        }
    }
    std::atomic<bool> done{false};
    // halfOpen is complete before this thread starts and isn't changed while it runs, so it is
    // read without a lock.
    std::thread drip([&] {
        while (!done) {
            for (int fd : halfOpen) {
                ::send(fd, "X-Drip: 1\r\n", 11, MSG_NOSIGNAL);
            }
            // Each connection gets about five header lines a second. The pause also bounds how
            // long the join below waits once done is set.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    });

    std::mutex mutex;
    std::vector<double> latencies;
    std::atomic<int> failures{0};
    const auto begin = Clock::now();
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
        clients.emplace_back([&] {
            httplib::Client client("127.0.0.1", port);
            client.set_keep_alive(true);
            client.set_read_timeout(5);
            // Times are gathered per thread and merged under the mutex only at the end, so waiting
            // for the lock never falls inside a measured request.
            std::vector<double> mine;
            for (int i = 0; i < kRequestsPerClient; ++i) {
                const auto start = Clock::now();
                auto res = client.Get("/health");
                // Failed requests are timed too, so one that hits the 5 s read timeout shows up as
                // roughly 5000 ms in the maximum.
                mine.push_back(Ms(Clock::now() - start));
                if (!res || res->status != 200) {
                    ++failures;
                }
            }
            std::lock_guard<std::mutex> lock(mutex);
            latencies.insert(latencies.end(), mine.begin(), mine.end());
        });
    }
    for (auto& client : clients) {
        client.join();
    }
    const double seconds = Ms(Clock::now() - begin) / 1000.0;
    // Set only after the clients have finished, so the dripping lasts through the whole
    // measurement. The join has to come before the closes, or the thread could send on a closed
    // descriptor.
    done = true;
    drip.join();
    for (int fd : idle) {
        ::close(fd);
    }
    for (int fd : halfOpen) {
        ::close(fd);
    }
    // The server stops before its data directory is removed.
    embedded.Stop();
    fs::remove_all(dir);

    std::sort(latencies.begin(), latencies.end());
    // Needs the sorted vector. With 32 × 300 = 9600 samples, 0.50 picks index 4800 and 0.99 index
    // 9504; the min keeps a q of 1 inside the vector.
    auto at = [&](double q) {
        return latencies[std::min(latencies.size() - 1, static_cast<size_t>(q * latencies.size()))];
    };
    std::printf(
        "/health with %d keep-alive clients, %zu half-open and %zu idle connections:\n"
        "  %zu requests in %.2f s (%.0f/s), %d failed\n"
        "  p50 %.3f ms  p99 %.3f ms  max %.3f ms\n",
        kClients, halfOpen.size(), idle.size(), latencies.size(), seconds,
        latencies.size() / seconds, failures.load(), at(0.50), at(0.99), latencies.back());
    return failures == 0 ? 0 : 1;
}
