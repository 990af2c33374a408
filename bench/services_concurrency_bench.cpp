// The reference services' app-server routes under concurrent keep-alive
// clients: 1, 8, 32 and 128 clients, each a user of its own with an
// encrypted body as the app sends it. Two loads: "/1/api/me" alone (every
// request reads the user by its token) and the same with every tenth
// request a paid "/1/api/upgrade" (a durable write), each route's figures
// apart. Prints requests per second, p50, p99 and the longest answer, and
// the listen-queue overflows the kernel counted meanwhile (all of the
// host's sockets: run on a quiet machine). `--requests N` sets the requests per run (default
// 24,000),
// `--workers N` the server's worker threads (default: the server's own).
#include <httplib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "crypto.h"
#include "platform/deployment.h"
#include "services.h"
#include "store.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kClientCounts[] = {1, 8, 32, 128};
constexpr int kWriteEvery = 10;

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

struct ListenCounters {
    long long overflows = 0;
    long long drops = 0;
};

// TcpExt's ListenOverflows and ListenDrops from /proc/net/netstat: a line of
// names followed by a line of values.
ListenCounters ReadListenCounters() {
    std::ifstream in("/proc/net/netstat");
    std::string names;
    std::string values;
    ListenCounters counters;
    while (std::getline(in, names) && std::getline(in, values)) {
        if (names.rfind("TcpExt:", 0) != 0) {
            continue;
        }
        std::istringstream n(names);
        std::istringstream v(values);
        std::string name;
        std::string value;
        while (n >> name && v >> value) {
            if (name == "ListenOverflows") {
                counters.overflows = std::atoll(value.c_str());
            } else if (name == "ListenDrops") {
                counters.drops = std::atoll(value.c_str());
            }
        }
    }
    return counters;
}

struct Figures {
    size_t requests = 0;
    int failed = 0;
    double seconds = 0;
    double p50 = 0;
    double p99 = 0;
    double max = 0;
    ListenCounters listen;
};

// Answer times of one route in one run.
struct Route {
    std::vector<double> latencies;
    int failed = 0;

    Figures Sum(double seconds, ListenCounters listen) {
        Figures f;
        f.seconds = seconds;
        f.listen = listen;
        f.requests = latencies.size();
        f.failed = failed;
        if (latencies.empty()) {
            return f;
        }
        std::sort(latencies.begin(), latencies.end());
        auto at = [&](double q) {
            return latencies[std::min(
                latencies.size() - 1,
                static_cast<size_t>(q * static_cast<double>(latencies.size())))];
        };
        f.p50 = at(0.50);
        f.p99 = at(0.99);
        f.max = latencies.back();
        return f;
    }
};

class Bench {
  public:
    Bench(const oru::DeploymentSettings& settings, int port, services::Store& store)
        : _settings(settings), _port(port), _store(store) {}

    // Users for up to `count` clients, registered straight in the store: the
    // device login is not what is measured.
    bool AddUsers(int count) {
        for (int i = static_cast<int>(_tokens.size()); i < count; ++i) {
            const std::string did = services::crypto::Md5Hex("bench-device-" + std::to_string(i));
            const std::string token = services::crypto::RandomHex(16);
            if (!_store.Register(did, services::crypto::RandomHex(16), token, 0).ok()) {
                return false;
            }
            _tokens.push_back(token);
        }
        return true;
    }

    // The figures of "/1/api/me" and, when `writes`, of "/1/api/upgrade".
    std::pair<Figures, Figures> Run(int clients, int requests, bool writes) {
        const int run = ++_runs;
        std::barrier start(clients + 1);
        std::mutex mutex;
        Route reads;
        Route paid;
        const int each = std::max(1, requests / clients);
        std::vector<std::thread> threads;
        for (int c = 0; c < clients; ++c) {
            threads.emplace_back([&, c] {
                httplib::Client client("127.0.0.1", _port);
                client.set_keep_alive(true);
                // Headers and body go out in two writes; Nagle would hold the
                // body until the server's delayed ACK.
                client.set_tcp_nodelay(true);
                client.set_read_timeout(10);
                const std::string me = Body(_tokens[c], {});
                Route myReads;
                Route myPaid;
                myReads.latencies.reserve(each);
                start.arrive_and_wait();
                for (int i = 0; i < each; ++i) {
                    const bool write = writes && i % kWriteEvery == kWriteEvery - 1;
                    // The upgrade's body differs each time, as the app's "ts"
                    // makes it, so that none is a replay.
                    const std::string body =
                        write ? Body(_tokens[c],
                                     {{"exp", i}, {"ts", std::to_string(run * 1000000 + i)}})
                              : me;
                    const auto sent = Clock::now();
                    auto res = client.Post(write ? "/1/api/upgrade" : "/1/api/me", body,
                                           "application/json");
                    Route& route = write ? myPaid : myReads;
                    route.latencies.push_back(Ms(Clock::now() - sent));
                    if (!res || res->status != 200 ||
                        res->body.find("\"ret\":0") == std::string::npos) {
                        if (route.failed++ == 0) {
                            std::fprintf(stderr, "a failure: %s %d %s\n",
                                         write ? "/1/api/upgrade" : "/1/api/me",
                                         res ? res->status : -1,
                                         res ? res->body.substr(0, 200).c_str() : "no answer");
                        }
                    }
                }
                std::lock_guard lock(mutex);
                for (auto [from, to] : {std::pair{&myReads, &reads}, std::pair{&myPaid, &paid}}) {
                    to->latencies.insert(to->latencies.end(), from->latencies.begin(),
                                         from->latencies.end());
                    to->failed += from->failed;
                }
            });
        }
        const ListenCounters before = ReadListenCounters();
        start.arrive_and_wait();
        const auto begin = Clock::now();
        for (auto& thread : threads) {
            thread.join();
        }
        const double seconds = Ms(Clock::now() - begin) / 1000.0;
        const ListenCounters after = ReadListenCounters();
        const ListenCounters listen{after.overflows - before.overflows, after.drops - before.drops};
        return {reads.Sum(seconds, listen), paid.Sum(seconds, listen)};
    }

  private:
    std::string Body(const std::string& token, const nlohmann::json& extra) const {
        nlohmann::json params{{"token", token},       {"appid", _settings.client_id},
                              {"version", "1.0.0"},   {"channel", "bench"},
                              {"xaid", "bench-xaid"}, {"brand", "bench"},
                              {"ts", "1715680800000"}};
        if (extra.is_object()) {
            params.update(extra);
        }
        auto cipher = services::crypto::AesEncrypt(params.dump(), _settings.business_secret,
                                                   services::crypto::AesMode::kCbc);
        return cipher ? services::crypto::HexEncode(*cipher) : std::string();
    }

    const oru::DeploymentSettings& _settings;
    int _port;
    services::Store& _store;
    std::vector<std::string> _tokens;
    int _runs = 0;
};

}  // namespace

int main(int argc, char** argv) {
    int requests = 24000;
    int workers = 0;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::string(argv[i]) == "--requests") {
            requests = std::max(1, std::atoi(argv[i + 1]));
        } else if (std::string(argv[i]) == "--workers") {
            workers = std::max(0, std::atoi(argv[i + 1]));
        }
    }
    namespace fs = std::filesystem;
    const fs::path dir =
        fs::temp_directory_path() / ("oru_services_concurrency_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    const auto settings = oru::DeploymentSettings::Development();
    services::ServiceOptions options;
    options.dataDir = dir;
    if (workers > 0) {
        options.http.workers = workers;
    }
    // Each request is 601 s after the one before, so that every claim is due
    // and no cooling time refuses it: each upgrade is a paid, written order.
    auto now = std::make_shared<std::atomic<int64_t>>(1715680800);
    options.clock = [now] { return now->fetch_add(601); };
    services::EmbeddedServices embedded;
    if (embedded.Start(settings, std::move(options)) < 0 || embedded.store() == nullptr) {
        std::fprintf(stderr, "cannot start the services\n");
        return 1;
    }
    Bench bench(settings, embedded.port(), *embedded.store());
    if (!bench.AddUsers(kClientCounts[std::size(kClientCounts) - 1])) {
        std::fprintf(stderr, "cannot register the users\n");
        return 1;
    }
    std::printf(
        "app-server routes, keep-alive clients, %d requests a run (listen: overflows/drops)\n",
        requests);
    std::printf("%-22s %7s %9s %9s %9s %9s %7s %9s\n", "load", "clients", "req/s", "p50 ms",
                "p99 ms", "max ms", "failed", "listen");
    int failures = 0;
    auto print = [&](const char* load, int clients, const Figures& f) {
        failures += f.failed;
        std::printf("%-22s %7d %9.0f %9.3f %9.3f %9.3f %7d %5lld/%lld\n", load, clients,
                    static_cast<double>(f.requests) / f.seconds, f.p50, f.p99, f.max, f.failed,
                    f.listen.overflows, f.listen.drops);
        std::fflush(stdout);
    };
    for (const int clients : kClientCounts) {
        print("/1/api/me", clients, bench.Run(clients, requests, false).first);
    }
    // The same clients, every tenth request a paid claim: the reads' figures
    // show whether writes hold them up.
    for (const int clients : kClientCounts) {
        const auto [reads, paid] = bench.Run(clients, requests, true);
        print("/1/api/me, mixed", clients, reads);
        print("/1/api/upgrade, mixed", clients, paid);
    }
    embedded.Stop();
    fs::remove_all(dir);
    return failures == 0 ? 0 : 1;
}
