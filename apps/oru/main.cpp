#include <iostream>
#include <string>
#include <vector>

#include "app/app_setup.h"
#include "app/splash.h"
#include "app/terminal_view.h"
#include "engine/app_runner.h"
#include "engine/resources.h"
#include "engine/run_log.h"
#include "memory/album/memory_album.h"
#include "platform/deployment.h"
#include "platform/desktop_report_helper.h"
#include "remind/alarm_scene.h"
#include "remind/remind_scripts.h"
#include "services.h"
#include "story/chat_message.h"
#include "story/story_downloader.h"
#include "toolbox/call_show_script.h"
#include "toolbox/settings_script.h"
#include "toolbox/webview_script.h"
#include "wardrobe/charge_dialog.h"
#include "wardrobe/recharge_leftovers.h"
#include "wardrobe/wardrobe_root_panel_script.h"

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
    // The chat's, the toolbox's and the wardrobe's view templates name their component kinds.
    oru::RegisterChatComponents();
    oru::RegisterToolboxComponents();
    oru::RegisterWebviewComponents();
    oru::RegisterCallShowComponents();
    oru::RegisterMemoryComponents();
    oru::RegisterRemindComponents();
    oru::RegisterAlarmComponents();
    oru::RegisterWardrobeComponents();
    oru::RegisterChargeComponents();
    oru::RegisterRechargeLeftoverComponents();
    oru::InitScript::SetStoryDownloadStart([] { oru::StoryDownloader::get().start(); });
    // With no service addresses configured, the app runs the reference
    // services itself, on a free loopback port, so a first run has working
    // accounts, coins and cooling time with nothing else to start.
    services::EmbeddedServices embedded;
    auto setup = [&embedded]() -> engine::ErrorOr<void> {
        auto settings = oru::Deployment::Get();
        engine::RunLog& runLog = engine::RunLog::Instance();
        if (runLog.Replaying()) {
            // The recorded answers stand in for the services: the requests
            // go to the addresses they went to when recorded.
            if (!settings.HasAllHosts()) {
                settings.FillEmptyHosts(runLog.Meta("services"));
                oru::Deployment::Set(std::move(settings));
            }
            return oru::StartApp();
        }
        if (!settings.HasAllHosts()) {
            const auto& resources = engine::Resources::Instance();
            services::ServiceOptions serviceOptions;
            serviceOptions.dataDir = resources.DataDir() / "services";
            // The story package and the extra packs ship with the app.
            serviceOptions.packagedDir = resources.AssetsDir() / "services";
            const auto dataDir = serviceOptions.dataDir;
            if (embedded.Start(settings, std::move(serviceOptions)) < 0) {
                return engine::Error{"cannot start the embedded services in " + dataDir.string()};
            }
            settings.FillEmptyHosts(embedded.BaseUrl());
            runLog.SetMeta("services", embedded.BaseUrl());
            oru::Deployment::Set(std::move(settings));
        }
        return oru::StartApp();
    };
    const int status =
        engine::RunApp(options.value(), setup, oru::OpenPages, oru::DescribeForTerminal);
    // The analytics rows still queued get one last try while the embedded
    // services, which may be their host, still run.
    oru::FlushDesktopReports();
    embedded.Stop();
    return status;
}
