#include <iostream>
#include <string>
#include <vector>

#include "app/app_setup.h"
#include "engine/app_runner.h"
#include "platform/deployment.h"
#include "story/chat_message.h"

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv, argv + argc);
    auto options = engine::ParseCommandLine(args);
    if (!options) {
        std::cerr << "oru: " << options.error().message << "\n" << engine::UsageText("oru");
        return 2;
    }
    if (options->help) {
        std::cout << engine::UsageText("oru");
        return 0;
    }
    if (options->version) {
        std::cout << "oru " << ORU_VERSION << "\n";
        return 0;
    }
    auto deployment = oru::Deployment::Load(options->configPath);
    if (!deployment) {
        std::cerr << "oru: " << deployment.error().message << "\n";
        return 2;
    }
    oru::Deployment::Set(std::move(deployment.value()));
    // The chat's view templates name their component kinds.
    oru::RegisterChatComponents();
    return engine::RunApp(options.value(), oru::StartApp, oru::OpenPages);
}
