#include "engine/app_runner.h"

#include <fstream>
#include <iostream>

#include "engine/automation.h"
#include "engine/dispatcher.h"
#include "engine/engine.h"
#include "engine/log.h"
#include "engine/resources.h"
#include "engine/settings_store.h"

namespace engine {

ErrorOr<RunOptions> ParseCommandLine(const std::vector<std::string>& args) {
    RunOptions options;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto value = [&](const char* flag) -> ErrorOr<std::string> {
            if (i + 1 >= args.size()) {
                return Error{std::string(flag) + " needs a value"};
            }
            return args[++i];
        };
        if (a == "--headless") {
            options.headless = true;
        } else if (a == "--log") {
            options.log = true;
        } else if (a == "--help" || a == "-h") {
            options.help = true;
        } else if (a == "--version") {
            options.version = true;
        } else if (a == "--script" || a == "--data-dir" || a == "--assets-dir") {
            auto v = value(a.c_str());
            if (!v) {
                return v.error();
            }
            (a == "--script"     ? options.scriptPath
             : a == "--data-dir" ? options.dataDir
                                 : options.assetsDir) = v.value();
        } else {
            return Error{"unknown option '" + a + "'"};
        }
    }
    return options;
}

std::string UsageText(const std::string& program) {
    return "usage: " + program +
           " [--headless] [--script FILE] [--data-dir DIR] [--assets-dir DIR] [--log]\n"
           "  --headless        run without a window on the virtual clock\n"
           "  --script FILE     run automation commands from FILE (default: standard input)\n"
           "  --data-dir DIR    keep the app's data in DIR (default: $XDG_DATA_HOME/oru)\n"
           "  --assets-dir DIR  read packaged resources from DIR (default: assets beside the "
           "binary)\n"
           "  --log             write the app log to standard error\n"
           "  --version         print the version\n";
}

int RunApp(const RunOptions& options, const std::function<ErrorOr<void>()>& setup) {
    if (options.log) {
        Log::SetSink(Log::StderrSink());
    }
    Resources::Configure(options.assetsDir.empty() ? Resources::DefaultAssetsDir()
                                                   : std::filesystem::path(options.assetsDir),
                         options.dataDir.empty() ? Resources::DefaultDataDir()
                                                 : std::filesystem::path(options.dataDir));
    Resources& resources = Resources::Instance();
    if (auto made = resources.EnsureDataDir(); !made) {
        std::cerr << "oru: " << made.error().message << std::endl;
        return 1;
    }
    auto store = SettingsStore::Open((resources.DataDir() / "settings.db").string());
    if (!store) {
        std::cerr << "oru: settings store: " << store.error().message << std::endl;
        return 1;
    }
    SettingsStore::Install(std::move(store.value()));

    if (!options.headless) {
        std::cerr << "oru: this build has no window yet; running headless on the virtual clock. "
                     "Type automation commands (dump, tap NAME, wait SECONDS, quit).\n";
    }
    EngineConfig config;
    config.clock = ClockMode::Virtual;
    config.ioWaitMilliseconds = 16;
    Engine& engine = Engine::Reset(config);
    Dispatcher::Instance().RecordMainThread();

    if (auto ready = setup(); !ready) {
        std::cerr << "oru: " << ready.error().message << std::endl;
        return 1;
    }
    engine.RunFrame();

    Automation driver(std::cout, std::cerr);
    int status = 0;
    if (!options.scriptPath.empty()) {
        std::ifstream script(options.scriptPath);
        if (!script) {
            std::cerr << "oru: cannot open the script " << options.scriptPath << std::endl;
            return 1;
        }
        status = driver.Run(script, options.scriptPath);
    } else {
        status = driver.Run(std::cin, "stdin");
    }
    Engine::Shutdown();
    return status;
}

}  // namespace engine
