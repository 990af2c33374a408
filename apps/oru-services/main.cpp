#include <pthread.h>
#include <signal.h>

#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

#include "services.h"

namespace {
bool IsLoopback(const std::string& host) {
    return host == "127.0.0.1" || host == "::1" || host == "localhost";
}
}  // namespace

int main(int argc, char** argv) {
    std::string host = "127.0.0.1";
    int port = 8470;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if ((a == "--host" || a == "--port") && i + 1 < argc) {
            const std::string v = argv[++i];
            if (a == "--host") {
                host = v;
            } else {
                port = std::atoi(v.c_str());
            }
        } else if (a == "--help" || a == "-h") {
            std::cout << "usage: oru-services [--host 127.0.0.1] [--port 8470]\n"
                         "  --port 0 picks a free port; the chosen address is printed.\n";
            return 0;
        } else {
            std::cerr << "oru-services: unknown option '" << a << "'\n";
            return 2;
        }
    }
    if (!IsLoopback(host)) {
        std::cerr << "oru-services: refusing to serve on " << host
                  << "; the reference services are for loopback only\n";
        return 2;
    }
    // INT and TERM end the server through a waiting thread rather than a
    // signal handler, so stopping runs as ordinary code.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    services::ReferenceServices server;
    const int bound = server.Bind(host, port);
    if (bound < 0) {
        std::cerr << "oru-services: cannot listen on " << host << ":" << port << "\n";
        return 1;
    }
    std::thread([&server, stopSignals] {
        int signal = 0;
        sigwait(&stopSignals, &signal);
        server.Stop();
    }).detach();
    std::cout << "oru-services listening on http://" << host << ":" << bound << std::endl;
    return server.Serve() ? 0 : 1;
}
