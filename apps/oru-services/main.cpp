#include <pthread.h>
#include <signal.h>

#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "command_line.h"
#include "platform/deployment.h"
#include "services.h"

int main(int argc, char** argv) {
    auto parsed = services::ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    if (!parsed) {
        std::cerr << "oru-services: " << parsed.error().message << "\n" << services::kUsage;
        return 2;
    }
    const services::CommandLine& line = parsed.value();
    if (line.help) {
        std::cout << services::kUsage;
        return 0;
    }
    auto settings = oru::Deployment::Load(line.configPath);
    if (!settings) {
        // The message names the file and the key at fault, never a value.
        std::cerr << "oru-services: " << settings.error().message << "\n";
        return 2;
    }
    services::ServiceOptions options;
    options.dataDir = line.dataDir.empty() ? services::DefaultDataDir() : line.dataDir;
    if (options.dataDir.empty()) {
        std::cerr << "oru-services: no data dir; give --data-dir\n";
        return 2;
    }
    options.filesDir = line.filesDir;
    options.packagedDir = line.packagedDir ? *line.packagedDir
                                           : services::DefaultPackagedDir(argc > 0 ? argv[0] : "");
    options.viewsPerDay = line.viewsPerDay;
    options.logRequests = true;

    // INT and TERM end the server through a waiting thread rather than a
    // signal handler, so stopping runs as ordinary code.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    services::ReferenceServices server(settings.value(), options);
    std::string error;
    if (!server.Open(&error)) {
        std::cerr << "oru-services: " << error << "\n";
        return 1;
    }
    const int bound = server.Bind(line.host, line.port);
    if (bound < 0) {
        std::cerr << "oru-services: cannot listen on " << line.host << ":" << line.port << "\n";
        return 1;
    }
    std::thread([&server, stopSignals] {
        int signal = 0;
        sigwait(&stopSignals, &signal);
        // The server may not be accepting yet when the signal comes early.
        while (!server.IsRunning()) {
            std::this_thread::yield();
        }
        server.Stop();
    }).detach();
    std::cout << "oru-services listening on http://" << line.host << ":" << bound << " (data "
              << options.dataDir.string() << ")" << std::endl;
    return server.Serve() ? 0 : 1;
}
