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
#include <dlfcn.h>

#include <cstdarg>

#include "engine/audio.h"
#include "engine/automation.h"
#include "engine/data_dir_lock.h"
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
#include "engine/ui.h"
#include "engine/wall_clock.h"
#include "engine/web.h"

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
            // The layout is made for an upright phone; a wide screen would
            // cut off its top and bottom.
            if (w > h) {
                return Error{"--size " + v.value() +
                             " is wider than tall: the screen is an upright phone's, its "
                             "height at least its width, like 540x960 or 1080x1920"};
            }
            options.width = w;
            options.height = h;
            options.sizeGiven = true;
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
           "           [--terminal] [--log] [--help] [--version]\n"
           "  --headless        run without a window on the virtual clock\n"
           "  --script FILE     run automation commands from FILE (default: standard input)\n"
           "  --data-dir DIR    keep the app's data in DIR (default: $XDG_DATA_HOME/oru);\n"
           "                    one copy of the app at a time uses a data folder\n"
           "  --assets-dir DIR  read packaged resources from DIR (default: assets beside the "
           "binary)\n"
           "  --config FILE     the deployment settings (default: $XDG_CONFIG_HOME/oru/"
           "deployment.json)\n"
           "  --size WxH        the phone's screen in pixels, upright (height at least the\n"
           "                    width); the layout is made for 1080x1920 and scales to the\n"
           "                    width. Default: in a window, the largest 9:16 size the\n"
           "                    display holds; headless, 540x960. A window too small for\n"
           "                    the screen shows it scaled down\n"
           "  --font NAME       draw all text in NAME, a font family (found through\n"
           "                    fontconfig) or a font file; $ORU_FONT does the same\n"
           "                    (default: WenQuanYi Micro Hei, which has the Chinese glyphs)\n"
           "  --clock YYYY-MM-DDTHH:MM[:SS]\n"
           "                    start the app's date and time of day at this local time; it\n"
           "                    moves on with the app's own time (default: the system clock)\n"
           "  --record FILE     write the run (its seed, clock, input and the services'\n"
           "                    answers) to FILE\n"
           "  --replay FILE     play a recorded run again, without the services; with no\n"
           "                    --data-dir it starts in a new empty data folder\n"
           "  --terminal        play in the terminal (also the default without a display)\n"
           "  --log             write the app log to standard error\n"
           "  --help            print this help\n"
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

// ALSA's own complaints (no card, no such device), from the sound library's
// attempt at opening the device, go to the app log instead of the terminal;
// the app says in its own words that it runs without sound.
extern "C" __attribute__((format(printf, 5, 6))) void AlsaComplaint(const char* file, int line,
                                                                    const char* function, int err,
                                                                    const char* fmt, ...) {
    char text[512];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    Log::Debug("Audio", std::string("ALSA ") + (file ? file : "") + ":" + std::to_string(line) +
                            " " + (function ? function : "") + ": " + text +
                            (err ? std::string(" (") + std::to_string(err) + ")" : ""));
}

// The sound library loads ALSA by itself when it needs it; loading it here
// first hands both the same library, so the handler set here is the one
// its messages reach. Without ALSA there is nothing to quieten.
void QuietenAlsa() {
    using Handler = void (*)(const char*, int, const char*, int, const char*, ...);
    static void* const library = dlopen("libasound.so.2", RTLD_NOW | RTLD_GLOBAL);
    if (!library) {
        return;
    }
    if (auto set =
            reinterpret_cast<int (*)(Handler)>(dlsym(library, "snd_lib_error_set_handler"))) {
        set(&AlsaComplaint);
    }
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
    // The mixer and curl, with the codec and protocol libraries they bring,
    // take longer to load than the rest of the start takes to reach its
    // first sound and request; a worker loads them meanwhile, mixer first,
    // so the frame thread finds them loaded (or waits only for what is left).
    Dispatcher::Instance().RunAsync([] {
        AudioDevice::LoadMixer();
        WebClient::LoadLibrary();
    });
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
    // A window is as large as the display holds, in the layout's own
    // proportions; a script's taps by pixel then need --size to mean the
    // same everywhere.
    if (!options.sizeGiven && !replayed && !options.headless && !options.terminal) {
        if (auto area = UsableDisplayArea()) {
            const PixelSize fit =
                FitWindow({static_cast<int>(kReferenceWidth), static_cast<int>(kReferenceHeight)},
                          {static_cast<int>(area->w), static_cast<int>(area->h)});
            options.width = fit.width;
            options.height = fit.height;
        }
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
    // Two copies on one folder would write over each other's settings and
    // database: the second stops, and brings the first one's window up.
    auto lock = DataDirLock::Acquire(resources.DataDir());
    if (!lock) {
        const bool raised =
            !options.headless && !options.terminal && RequestRaise(resources.DataDir());
        std::cerr << "oru: " << lock.error().message
                  << (raised ? "; its window is brought to the front\n"
                             : "; close it or give another --data-dir\n");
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
    // Stopped before the teardown takes the window away.
    std::unique_ptr<RaiseListener> raiseListener;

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
    QuietenAlsa();
    AudioDevice::SetNoDeviceNotice(
        [] { std::cerr << "oru: no sound device found; running without sound\n"; });
    // The device opens with the first sound, by when the mixer is loaded.
    AudioDevice::Instance().OpenOnFirstUse(display == DisplayMode::Window ? AudioMode::Default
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
        // A second copy started on this data folder asks for the window.
        auto listening = RaiseListener::Start(resources.DataDir());
        if (listening) {
            raiseListener = std::move(listening.value());
        } else {
            Log::Warning("App", listening.error().message);
        }
        // The window's events are read as the frame begins, so a click is
        // seen by the frame it arrived before, not the one after.
        engine.AddHook(FramePhase::Events, [listener = raiseListener.get()] {
            Graphics::Get()->PollEvents();
            if (listener && listener->TakeRaise()) {
                Graphics::Get()->RaiseWindow();
            }
        });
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
