#include "engine/app_runner.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>

#include <SDL_keycode.h>

#include "engine/audio.h"
#include "engine/automation.h"
#include "engine/dispatcher.h"
#include "engine/engine.h"
#include "engine/fonts.h"
#include "engine/log.h"
#include "engine/random_seeds.h"
#include "engine/render.h"
#include "engine/resources.h"
#include "engine/run_log.h"
#include "engine/sensors.h"
#include "engine/settings_store.h"
#include "engine/wall_clock.h"

namespace engine {

namespace {

// "YYYY-MM-DDTHH:MM" or "YYYY-MM-DDTHH:MM:SS", a local time that exists.
std::optional<WallClock::TimePoint> ParseLocalTime(const std::string& text) {
    static const std::regex kForm(R"((\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2})(?::(\d{2}))?)");
    std::smatch m;
    if (!std::regex_match(text, m, kForm)) {
        return std::nullopt;
    }
    auto field = [&m](size_t i) { return m[i].matched ? std::stoi(m[i].str()) : 0; };
    if (field(1) < 1970) {
        return std::nullopt;
    }
    return WallClock::Local(field(1), field(2), field(3), field(4), field(5), field(6));
}

}  // namespace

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
        } else if (a == "--terminal") {
            options.terminal = true;
        } else if (a == "--log") {
            options.log = true;
        } else if (a == "--help" || a == "-h") {
            options.help = true;
        } else if (a == "--version") {
            options.version = true;
        } else if (a == "--size") {
            auto v = value("--size");
            if (!v) {
                return v.error();
            }
            int w = 0, h = 0;
            char x = 0;
            std::istringstream in(v.value());
            if (!(in >> w >> x >> h) || x != 'x' || w < 16 || h < 16 || w > 8192 || h > 8192) {
                return Error{"--size takes WIDTHxHEIGHT, like 540x960"};
            }
            options.width = w;
            options.height = h;
        } else if (a == "--font") {
            auto v = value("--font");
            if (!v) {
                return v.error();
            }
            options.font = v.value();
        } else if (a == "--clock") {
            auto v = value("--clock");
            if (!v) {
                return v.error();
            }
            options.clockStart = ParseLocalTime(v.value());
            if (!options.clockStart) {
                return Error{
                    "--clock takes a local date and time that exists, "
                    "YYYY-MM-DDTHH:MM[:SS], like 2026-06-15T05:58"};
            }
        } else if (a == "--script" || a == "--data-dir" || a == "--assets-dir" || a == "--config" ||
                   a == "--record" || a == "--replay") {
            auto v = value(a.c_str());
            if (!v) {
                return v.error();
            }
            (a == "--script"       ? options.scriptPath
             : a == "--data-dir"   ? options.dataDir
             : a == "--assets-dir" ? options.assetsDir
             : a == "--record"     ? options.recordPath
             : a == "--replay"     ? options.replayPath
                                   : options.configPath) = v.value();
        } else {
            return Error{"unknown option '" + a + "'"};
        }
    }
    if (!options.recordPath.empty() && !options.replayPath.empty()) {
        return Error{"--record and --replay cannot go together"};
    }
    if (!options.replayPath.empty() && (options.terminal || !options.scriptPath.empty())) {
        return Error{"--replay plays the recorded input: it takes no --script or --terminal"};
    }
    return options;
}

std::string UsageText(const std::string& program) {
    return "usage: " + program +
           " [--headless] [--script FILE] [--data-dir DIR] [--assets-dir DIR]\n"
           "           [--config FILE] [--size WxH] [--font NAME] [--clock YYYY-MM-DDTHH:MM[:SS]]\n"
           "           [--record FILE | --replay FILE]\n"
           "           [--terminal] [--log]\n"
           "  --headless        run without a window on the virtual clock\n"
           "  --script FILE     run automation commands from FILE (default: standard input)\n"
           "  --data-dir DIR    keep the app's data in DIR (default: $XDG_DATA_HOME/oru)\n"
           "  --assets-dir DIR  read packaged resources from DIR (default: assets beside the "
           "binary)\n"
           "  --config FILE     the deployment settings (default: $XDG_CONFIG_HOME/oru/"
           "deployment.json)\n"
           "  --clock YYYY-MM-DDTHH:MM[:SS]\n"
           "                    start the app's date and time of day at this local time; it\n"
           "                    moves on with the app's own time (default: the system clock)\n"
           "  --record FILE     write the run (its seed, clock, input and the services'\n"
           "                    answers) to FILE\n"
           "  --replay FILE     play a recorded run again, without the services; with no\n"
           "                    --data-dir it starts in a new empty data folder\n"
           "  --terminal        play in the terminal (also the default without a display)\n"
           "  --log             write the app log to standard error\n"
           "  --version         print the version\n";
}

void StartWallClockAt(WallClock::TimePoint start) {
    // The wall clock is read from any thread, the engine only from the main
    // one: its time is mirrored as each frame begins, before anything of the
    // frame looks at the hour.
    auto engineTime = std::make_shared<std::atomic<double>>(Engine::Get().Time());
    Engine::Get().AddHook(FramePhase::Events, [engineTime] { *engineTime = Engine::Get().Time(); });
    const double startTime = engineTime->load();
    WallClock::SetSource([start, startTime, engineTime] {
        // Rounded: frame times summed as doubles fall a hair short of whole
        // seconds, which would show the second before.
        return start + std::chrono::round<std::chrono::microseconds>(
                           std::chrono::duration<double>(engineTime->load() - startTime));
    });
}

namespace {

// The local zone's distance from UTC now, in seconds east.
int64_t LocalUtcOffset() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local.tm_gmtoff;
}

// A replay tells the hours in the zone of its recording, wherever it runs.
void UseZoneOffset(int64_t secondsEast) {
    const int64_t west = -secondsEast;
    const int64_t magnitude = west < 0 ? -west : west;
    char zone[40];
    std::snprintf(zone, sizeof zone, "REC%c%02lld:%02lld:%02lld", west < 0 ? '-' : '+',
                  static_cast<long long>(magnitude / 3600),
                  static_cast<long long>(magnitude / 60 % 60),
                  static_cast<long long>(magnitude % 60));
    setenv("TZ", zone, 1);
    tzset();
}

// A data folder of its own for a replay, removed when the replay ends.
struct ScratchFolder {
    std::filesystem::path path;
    ErrorOr<void> Make() {
        std::string pattern = (std::filesystem::temp_directory_path() / "oru-replay-XXXXXX");
        if (!mkdtemp(pattern.data())) {
            return Error{"cannot make a data folder for the replay"};
        }
        path = pattern;
        return {};
    }
    ~ScratchFolder() {
        if (!path.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(path, ec);
        }
    }
};

}  // namespace

int RunApp(const RunOptions& givenOptions, const std::function<ErrorOr<void>()>& setup,
           std::function<std::vector<std::string>()> pages,
           std::function<TerminalView()> terminal) {
    RunOptions options = givenOptions;
    if (options.log) {
        Log::SetSink(Log::StderrSink());
    }
    std::ifstream script;
    if (!options.scriptPath.empty()) {
        script.open(options.scriptPath);
        if (!script) {
            std::cerr << "oru: cannot open the script " << options.scriptPath << std::endl;
            return 1;
        }
    }
    RunLog& runLog = RunLog::Instance();
    std::optional<RunHeader> replayed;
    ScratchFolder scratch;
    if (!options.replayPath.empty()) {
        auto header = runLog.StartReplay(options.replayPath);
        if (!header) {
            std::cerr << "oru: " << header.error().message << std::endl;
            return 1;
        }
        replayed = std::move(header.value());
        options.width = replayed->width;
        options.height = replayed->height;
        if (options.dataDir.empty()) {
            if (auto made = scratch.Make(); !made) {
                std::cerr << "oru: " << made.error().message << std::endl;
                return 1;
            }
            options.dataDir = scratch.path.string();
        }
        RandomSeeds::SetRunSeed(replayed->seed);
        UseZoneOffset(replayed->utcOffsetSeconds);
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

    if (!options.font.empty()) {
        Fonts::Instance().SetFont(options.font);
    }
    // A script runs on the virtual clock, window or not, so it behaves the
    // same everywhere; only an interactive window follows the wall clock.
    const bool interactive =
        !replayed && options.scriptPath.empty() && (!options.headless || options.terminal);
    EngineConfig config;
    config.clock = interactive ? ClockMode::Real : ClockMode::Virtual;
    config.ioWaitMilliseconds = 16;
    config.screenWidth = options.width;
    config.screenHeight = options.height;
    Engine& engine = Engine::Reset(config);
    Dispatcher::Instance().RecordMainThread();
    // A recorded or replayed run's wall clock moves with the engine's time
    // from the run's start, so the hours it shows are the same on every
    // replay.
    if (replayed) {
        StartWallClockAt(
            WallClock::TimePoint(std::chrono::milliseconds(replayed->wallClockMillis)));
    } else if (!options.recordPath.empty()) {
        RunHeader header;
        header.seed = RandomSeeds::RunSeed();
        header.wallClockMillis =
            std::chrono::duration_cast<std::chrono::milliseconds>(
                options.clockStart.value_or(WallClock::Now()).time_since_epoch())
                .count();
        header.utcOffsetSeconds = LocalUtcOffset();
        header.realClock = interactive;
        header.width = options.width;
        header.height = options.height;
        if (auto started = runLog.StartRecording(options.recordPath, header); !started) {
            std::cerr << "oru: " << started.error().message << std::endl;
            return 1;
        }
        StartWallClockAt(WallClock::TimePoint(std::chrono::milliseconds(header.wallClockMillis)));
    } else if (options.clockStart) {
        StartWallClockAt(*options.clockStart);
    }
    // Every way out takes the scenes down while the services they use live.
    struct Teardown {
        ~Teardown() {
            RunLog::Instance().Finish();
            Graphics::Stop();
            Engine::Shutdown();
            AudioDevice::Instance().Abandon();
            WallClock::ResetForTests();
        }
    } teardown;

    DisplayMode display =
        options.headless || options.terminal ? DisplayMode::Offscreen : DisplayMode::Window;
    bool toTerminal = options.terminal && interactive && terminal;
    // With no display to show it, a window is not asked for at all: the
    // video layer would settle for a driver that shows nothing, and the app
    // would run on unseen, deaf to the keyboard. An explicit video driver
    // is the user's word that there is one.
    const auto hasDisplay = [] {
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"}) {
            const char* value = std::getenv(name);
            if (value && *value) {
                return true;
            }
        }
        return false;
    };
    if (display == DisplayMode::Window && !hasDisplay()) {
        toTerminal = interactive && terminal != nullptr;
        if (!toTerminal) {
            std::cerr << "oru: no display; running headless\n";
        }
        display = DisplayMode::Offscreen;
    }
    if (auto started = Graphics::Start(display, "Oru"); !started) {
        if (display == DisplayMode::Window) {
            // Without a display an interactive start plays in the terminal.
            toTerminal = interactive && terminal != nullptr;
            std::cerr << "oru: " << started.error().message
                      << (toTerminal ? "; playing in the terminal\n" : "; running headless\n");
            display = DisplayMode::Offscreen;
            started = Graphics::Start(display);
        }
        if (!started) {
            std::cerr << "oru: " << started.error().message << std::endl;
            return 1;
        }
    }
    // Headless runs make no sound; a window plays through the sound card.
    AudioDevice::Instance().Open(display == DisplayMode::Window ? AudioMode::Default
                                                                : AudioMode::Silent);
    if (display == DisplayMode::Window) {
        // The arrow keys stand in for moving the phone.
        Graphics::Get()->SetKeyListener([](int key) {
            Accelerometer& motion = Accelerometer::Instance();
            if (key == SDLK_LEFT) {
                motion.Shake(-1);
            } else if (key == SDLK_RIGHT) {
                motion.Shake(1);
            } else if (key == SDLK_DOWN) {
                motion.TurnUpsideDown();
            } else if (key == SDLK_UP) {
                motion.TurnUpright();
            }
        });
        // The window's events are read as the frame begins, so a click is
        // seen by the frame it arrived before, not the one after.
        engine.AddHook(FramePhase::Events, [] { Graphics::Get()->PollEvents(); });
        // Every frame is drawn and shown; headless frames are drawn on demand.
        engine.AddHook(FramePhase::Render, [] {
            Graphics::Get()->Render();
            Graphics::Get()->Present();
        });
    }

    if (auto ready = setup(); !ready) {
        std::cerr << "oru: " << ready.error().message << std::endl;
        return 1;
    }
    engine.RunFrame();

    if (display == DisplayMode::Window && interactive) {
        const auto frame = std::chrono::duration<double>(config.frameSeconds);
        while (!engine.QuitRequested()) {
            const auto start = std::chrono::steady_clock::now();
            engine.RunFrame();
            std::this_thread::sleep_until(start + frame);
        }
        return engine.ExitCode();
    }

    if (replayed) {
        int status = 0;
        if (!runLog.Commands().empty()) {
            Automation driver(std::cout, std::cerr);
            if (pages) {
                driver.SetPagesProvider(std::move(pages));
            }
            driver.SetScreenshotHandler(
                [](const std::string& path) { return Graphics::Get()->SaveScreenshot(path); });
            status = driver.RunRecorded(runLog.Commands());
        } else {
            // A run from the window: its frames, at their pace when shown.
            const auto frame = std::chrono::duration<double>(config.frameSeconds);
            while (!engine.QuitRequested() && engine.FrameCount() < runLog.EndFrame()) {
                const auto start = std::chrono::steady_clock::now();
                engine.RunFrame();
                if (display == DisplayMode::Window) {
                    std::this_thread::sleep_until(start + frame);
                }
            }
            status = engine.ExitCode();
        }
        return runLog.HasDiverged() ? 3 : status;
    }

    if (toTerminal) {
        return TerminalFrontEnd::RunOnStandardStreams(std::move(terminal));
    }

    Automation driver(std::cout, std::cerr);
    if (pages) {
        driver.SetPagesProvider(std::move(pages));
    }
    driver.SetScreenshotHandler(
        [](const std::string& path) { return Graphics::Get()->SaveScreenshot(path); });
    if (script.is_open()) {
        return driver.Run(script, options.scriptPath);
    }
    return driver.Run(std::cin, "stdin");
}

}  // namespace engine
