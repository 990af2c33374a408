// Prints the app's start-up, frame and service figures beside the bare SDL2
// anchor (sdl_anchor) in one table, as medians of paired runs: each round
// starts the app and the anchor back to back, in alternating order, so the
// load of a shared machine falls on both alike.
//
//   perf_table [--runs N] [--day-runs N] [--no-window] [--no-services]
//
// The app runs its automation scripts from bench/scripts on the virtual
// clock; the window figures run under an Xvfb server of our own. Times are
// from fork to the first line the program prints (the app prints it when
// the main scene's first frame has run, the anchor when its first frame is
// presented); memory is the peak resident size that wait4 reports.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The defaults describe a run that never started: status -1 and NAN figures, which Median drops
// and Fixed prints as "n/a".
struct Run {
    int status = -1;
    double readySeconds = NAN;  // fork to the first line on standard output
    double maxRssMiB = NAN;
    std::vector<std::string> lines;
};

struct Setup {
    fs::path bin;
    fs::path scripts;
    fs::path work;
    std::string display;  // empty: no window runs
};

// Builds a child's environment from our own. An override replaces the inherited entry, and an
// empty one removes it: {"DISPLAY", ""} leaves the child with no DISPLAY at all instead of a blank
// one.
std::vector<std::string> Environment(const std::map<std::string, std::string>& overrides) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const std::string key = entry.substr(0, entry.find('='));
        if (!overrides.count(key)) {
            env.push_back(entry);
        }
    }
    for (const auto& [key, value] : overrides) {
        if (!value.empty()) {
            env.push_back(key + "=" + value);
        }
    }
    return env;
}

// Makes the null-terminated array that execve takes. The pointers lead into the given strings, so
// the vector must outlive the array and stay unchanged.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (auto& s : strings) {
        out.push_back(s.data());
    }
    out.push_back(nullptr);
    return out;
}

// Runs a program to its end; standard error goes to `errFile`.
Run Launch(std::vector<std::string> args, const std::map<std::string, std::string>& env,
           const fs::path& errFile, int timeoutSeconds = 900) {
    Run run;
    int out[2];
    // With O_CLOEXEC the child's original pipe ends vanish at exec, while the copy that dup2 puts
    // on descriptor 1 stays open. The pipe then ends when the program's own output does.
    if (pipe2(out, O_CLOEXEC) != 0) {
        return run;
    }
    // Both arrays are made before the fork, which keeps allocation out of the child and out of the
    // measured time.
    auto environment = Environment(env);
    auto argv = Pointers(args);
    auto envp = Pointers(environment);
    // Taken before the fork, so readySeconds includes process creation and loading.
    const auto began = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        const int devNull = open("/dev/null", O_RDONLY);
        const int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(devNull, 0);
        dup2(out[1], 1);
        // If the error file cannot be opened, standard error goes to /dev/null instead of into our
        // own output.
        dup2(err >= 0 ? err : devNull, 2);
        execve(argv[0], argv.data(), envp.data());
        // Reached only when execve fails. _exit skips the exit handlers and the stdio buffers
        // copied from the parent, which would otherwise be flushed twice; 127 is the shell's code
        // for a command that could not be run.
        _exit(127);
    }
    // While the parent held a write end, read would never report the end of the output.
    close(out[1]);
    std::string pending;
    char buffer[65536];
    const auto deadline = began + std::chrono::seconds(timeoutSeconds);
    bool killed = false;
    while (true) {
        pollfd p{out[0], POLLIN, 0};
        // Worked out anew each round, so the limit covers the whole run and not the pause between
        // two pieces of output.
        const int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
        if (left <= 0 || poll(&p, 1, left) == 0) {
            kill(pid, SIGKILL);
            killed = true;
            break;
        }
        // Zero means the last write end is closed, which normally happens when the program exits.
        const ssize_t n = read(out[0], buffer, sizeof buffer);
        if (n <= 0) {
            break;
        }
        pending.append(buffer, static_cast<size_t>(n));
        // The first newline sets the time; after that it is no longer NAN, so later output leaves
        // it alone. The value is the moment the line was read here.
        if (std::isnan(run.readySeconds) && pending.find('\n') != std::string::npos) {
            run.readySeconds = std::chrono::duration<double>(Clock::now() - began).count();
        }
    }
    close(out[0]);
    int status = 0;
    rusage usage{};
    // wait4 both reaps the child and reports the usage of that child, where getrusage for children
    // would mix in earlier runs.
    wait4(pid, &status, 0, &usage);
    // An exit code is kept as it is, a death by signal becomes 128 plus the signal (11 gives 139),
    // and a timeout gives -1. Callers treat anything but 0 as failed.
    run.status = killed ? -1 : WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // Linux reports ru_maxrss in KiB, so 81,920 becomes 80 MiB.
    run.maxRssMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;
    std::istringstream lines(pending);
    for (std::string line; std::getline(lines, line);) {
        run.lines.push_back(line);
    }
    return run;
}

// Drops NAN first, because comparisons with it are false and would break the sort. {3, 1, NAN, 2}
// gives 2, and {4, 1, 2, 3} gives the mean of the middle two, 2.5. With nothing left the result is
// NAN, so a figure without a good run stays unknown.
double Median(std::vector<double> values) {
    values.erase(
        std::remove_if(values.begin(), values.end(), [](double v) { return std::isnan(v); }),
        values.end());
    if (values.empty()) {
        return NAN;
    }
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The last JSON object the program printed, or null.
nlohmann::json LastJson(const Run& run) {
    for (auto it = run.lines.rbegin(); it != run.lines.rend(); ++it) {
        // With exceptions turned off, a line that is not JSON parses to a discarded value, which
        // is no object, so the search moves on to the line before it.
        auto parsed = nlohmann::json::parse(*it, nullptr, false);
        if (parsed.is_object()) {
            return parsed;
        }
    }
    return nullptr;
}

// A null document, a missing key and a value that is not a number all give NAN, so callers can
// pass on LastJson's result unchecked.
double Field(const nlohmann::json& j, const char* key) {
    return j.is_object() && j.contains(key) && j[key].is_number() ? j[key].get<double>() : NAN;
}

// The app with a script in a data folder; window runs get the Xvfb display.
Run RunApp(const Setup& s, const std::string& script, const fs::path& dataDir, bool window) {
    std::vector<std::string> args{(s.bin / "oru").string()};
    if (!window) {
        args.push_back("--headless");
    }
    for (const std::string& a : {std::string("--data-dir"), dataDir.string(),
                                 std::string("--script"), (s.scripts / script).string()}) {
        args.push_back(a);
    }
    const fs::path err = s.work / "oru-stderr.txt";
    // Headless runs lose DISPLAY altogether. The XDG folders point into the work folder, which
    // keeps a program that follows them away from the user's own files.
    Run run = Launch(args,
                     {{"DISPLAY", window ? s.display : ""},
                      {"XDG_CONFIG_HOME", (s.work / "config").string()},
                      {"XDG_DATA_HOME", (s.work / "xdg-data").string()}},
                     err);
    if (run.status != 0) {
        std::fprintf(stderr, "perf_table: oru %s (%s) ended with %d; see %s\n", script.c_str(),
                     window ? "window" : "headless", run.status, err.c_str());
    }
    return run;
}

// One frame is enough for the start-up figures; the CPU figures ask for more.
Run RunAnchor(const Setup& s, bool window, int frames = 1) {
    std::vector<std::string> args{(s.bin / "sdl_anchor").string(), "--frames",
                                  std::to_string(frames)};
    if (!window) {
        args.push_back("--headless");
    }
    const fs::path err = s.work / "anchor-stderr.txt";
    Run run = Launch(args, {{"DISPLAY", window ? s.display : ""}}, err);
    if (run.status != 0) {
        std::fprintf(stderr, "perf_table: sdl_anchor ended with %d; see %s\n", run.status,
                     err.c_str());
    }
    return run;
}

// A fresh copy of a prepared data folder, so every run starts the same.
fs::path FreshCopy(const fs::path& from, const fs::path& to) {
    // The old copy goes first, since fs::copy reports an error for files that already exist and a
    // previous run's changes must not carry over.
    fs::remove_all(to);
    fs::copy(from, to, fs::copy_options::recursive);
    return to;
}

// Owns the Xvfb process: the destructor ends it on each normal way out of main.
struct XServer {
    pid_t pid = -1;
    std::string display;
    bool Start() {
        int fds[2];
        if (pipe(fds) != 0 || access("/usr/bin/Xvfb", X_OK) != 0) {
            return false;
        }
        // The pipe is made without O_CLOEXEC because Xvfb has to inherit its write end. Given
        // -displayfd, the server picks a free display itself and writes the number and a newline
        // there once it is ready.
        pid = fork();
        if (pid == 0) {
            close(fds[0]);
            const int devNull = open("/dev/null", O_RDWR);
            dup2(devNull, 1);
            dup2(devNull, 2);
            const std::string fd = std::to_string(fds[1]);
            execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "800x1024x24",
                  "-nolisten", "tcp", static_cast<char*>(nullptr));
            _exit(127);
        }
        // Our copy of the write end must be closed, or the read below would wait forever if Xvfb
        // died without writing.
        close(fds[1]);
        std::string number;
        char c;
        // Blocks until the server is ready, so no client starts too early. Reading "99" and a
        // newline makes the display ":99".
        while (read(fds[0], &c, 1) == 1 && c != '\n') {
            number += c;
        }
        close(fds[0]);
        // No number means the server ended early; Stop() still has to reap it.
        if (number.empty()) {
            Stop();
            return false;
        }
        display = ":" + number;
        return true;
    }
    // Waits after the signal so that no zombie stays behind. Setting pid back to -1 makes a second
    // call harmless, as when the destructor runs after a failed Start().
    void Stop() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
            pid = -1;
        }
    }
    ~XServer() { Stop(); }
};

// TcpExt ListenOverflows of this network namespace (every listener in it).
std::optional<long long> ListenOverflows() {
    std::ifstream in("/proc/net/netstat");
    std::string names, values;
    // The file comes in pairs of lines, the names and then the values, each starting with the same
    // prefix.
    while (std::getline(in, names) && std::getline(in, values)) {
        if (names.rfind("TcpExt:", 0) != 0) {
            continue;
        }
        std::istringstream n(names), v(values);
        std::string name, value;
        // Steps through both lines together. The prefix is the first word of each, so names and
        // values stay aligned.
        while (n >> name && v >> value) {
            if (name == "ListenOverflows") {
                return std::stoll(value);
            }
        }
    }
    // Without the counter the table shows "n/a" and "?" instead of claiming zero overflows.
    return std::nullopt;
}

// Cells hold finished text, units included; Print only measures and pads them.
struct Row {
    std::string measure;
    std::string oru;
    std::string anchor;
    std::string ratio;
    std::string target;
    std::string met;
};

std::string Fixed(double v, const char* unit, int digits = 1) {
    if (std::isnan(v)) {
        return "n/a";
    }
    char text[64];
    std::snprintf(text, sizeof text, "%.*f%s", digits, v, unit);
    return text;
}

// Needs both figures and a positive divisor: 0.9 over 0.3 gives "3.0×", anything unusable a dash.
std::string Ratio(double a, double b) {
    return std::isnan(a) || std::isnan(b) || b <= 0 ? "–" : Fixed(a / b, "×", 1);
}

// An unknown figure shows "?", so a measurement that failed does not read as a missed target.
std::string Met(bool known, bool ok) {
    return known ? (ok ? "yes" : "NO") : "?";
}

// Display width of a cell: the table's only wide text is the "≤" and "×" signs.
size_t Width(const std::string& s) {
    size_t n = 0;
    for (unsigned char c : s) {
        // Counts the bytes that start a UTF-8 character and skips the continuation bytes, whose
        // top bits are 10. "≤ 5×" is 7 bytes long but 4 columns wide.
        n += (c & 0xC0) != 0x80;
    }
    return n;
}

void Print(const std::vector<Row>& rows) {
    const std::vector<std::string> head{"measure", "Oru", "anchor", "ratio", "target", "met?"};
    std::vector<size_t> widths(head.size());
    auto cells = [](const Row& r) {
        return std::vector<std::string>{r.measure, r.oru, r.anchor, r.ratio, r.target, r.met};
    };
    for (size_t i = 0; i < head.size(); ++i) {
        widths[i] = Width(head[i]);
    }
    // Column widths have to be final before the first line is printed, so the rows are gone
    // through twice.
    for (const Row& r : rows) {
        auto c = cells(r);
        for (size_t i = 0; i < c.size(); ++i) {
            widths[i] = std::max(widths[i], Width(c[i]));
        }
    }
    auto line = [&](const std::vector<std::string>& c) {
        std::string out = "|";
        for (size_t i = 0; i < c.size(); ++i) {
            // Padding is worked out by hand, as a printf field width counts bytes and would put
            // cells with "≤" or "×" out of line.
            out += " " + c[i] + std::string(widths[i] - Width(c[i]), ' ') + " |";
        }
        std::printf("%s\n", out.c_str());
    };
    line(head);
    std::string rule = "|";
    for (size_t w : widths) {
        // The extra two cover the blank that line() puts on each side of a cell.
        rule += std::string(w + 2, '-') + "|";
    }
    std::printf("%s\n", rule.c_str());
    for (const Row& r : rows) {
        line(cells(r));
    }
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 5;
    int dayRuns = 1;
    bool withWindow = true;
    bool withServices = true;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--runs" && i + 1 < argc) {
            // Zero, negative numbers and text that is not a number all become 1, so there is at
            // least one round. An option without its value falls through to the usage text.
            runs = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--day-runs" && i + 1 < argc) {
            dayRuns = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--no-window") {
            withWindow = false;
        } else if (a == "--no-services") {
            withServices = false;
        } else {
            // Asking for help is a success on standard output; a wrong argument goes to standard
            // error with status 2.
            std::fprintf(a == "--help" ? stdout : stderr,
                         "usage: perf_table [--runs N] [--day-runs N] [--no-window] "
                         "[--no-services]\n"
                         "  --runs N      paired rounds for start-up and CPU per frame (5)\n"
                         "  --day-runs N  runs of the scripted first day, each way (1)\n");
            return a == "--help" ? 0 : 2;
        }
    }

    Setup s;
    // The app, the anchor and the services benchmark are looked for beside this program, whatever
    // the current folder is.
    s.bin = fs::canonical("/proc/self/exe").parent_path();
    s.scripts = ORU_BENCH_SCRIPTS;
    std::string pattern = (fs::temp_directory_path() / "oru-perf-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
        std::perror("perf_table: mkdtemp");
        return 1;
    }
    s.work = pattern;
    // Declared before the X server, so it is destroyed after it: the server stops first, then the
    // folder goes. The error code keeps the destructor from throwing.
    struct Cleanup {
        fs::path dir;
        ~Cleanup() {
            std::error_code ec;
            fs::remove_all(dir, ec);
        }
    } cleanup{s.work};

    XServer x;
    if (withWindow) {
        if (x.Start()) {
            s.display = x.display;
        } else {
            std::fprintf(stderr, "perf_table: no Xvfb; the window figures are left out\n");
        }
    }
    // Follows the display and not the option, so a failed Xvfb and --no-window skip the same rows.
    const bool window = !s.display.empty();

    std::fprintf(stderr, "perf_table: preparing a returning user's data folder\n");
    const fs::path returning = s.work / "returning";
    // The start-up, idle and typing runs all copy this folder, so without it there is nothing to
    // measure.
    if (RunApp(s, "prepare_returning.oru", returning, false).status != 0) {
        return 1;
    }

    // Start-up, paired with the anchor; the order alternates each round.
    struct Pair {
        std::vector<double> oruTime, oruMem, anchorTime, anchorMem;
    };
    auto startups = [&](bool inWindow) {
        Pair p;
        for (int round = 0; round < runs; ++round) {
            std::fprintf(stderr, "perf_table: start-up %s, round %d of %d\n",
                         inWindow ? "in a window" : "headless", round + 1, runs);
            auto app = [&] {
                // The copy is an argument, so it is finished before Launch starts its clock.
                Run r = RunApp(s, "startup.oru", FreshCopy(returning, s.work / "run"), inWindow);
                // A run can print its first line and fail later. Its time is then dropped, but the
                // slot stays filled with NAN.
                p.oruTime.push_back(r.status == 0 ? r.readySeconds : NAN);
                p.oruMem.push_back(r.status == 0 ? r.maxRssMiB : NAN);
            };
            auto anchor = [&] {
                Run r = RunAnchor(s, inWindow);
                p.anchorTime.push_back(r.status == 0 ? r.readySeconds : NAN);
                p.anchorMem.push_back(r.status == 0 ? r.maxRssMiB : NAN);
            };
            // Even rounds run the app first and odd ones the anchor, so neither always profits
            // from what the other has just warmed up.
            if (round % 2) {
                anchor();
                app();
            } else {
                app();
                anchor();
            }
        }
        return p;
    };

    std::vector<Row> rows;
    // The time target is relative to the anchor: with an anchor median of 0.100 s and a factor of
    // 5 the app may take 0.500 s. The memory target is a fixed size, so it can be judged even when
    // the anchor failed.
    auto startupRows = [&](const Pair& p, const char* where, double timesAnchor, double mib) {
        const double ot = Median(p.oruTime), at = Median(p.anchorTime);
        const double om = Median(p.oruMem), am = Median(p.anchorMem);
        rows.push_back({std::string("Returning launch ") + where + ", to main scene",
                        Fixed(ot, " s", 3), Fixed(at, " s", 3), Ratio(ot, at),
                        "≤ " + Fixed(timesAnchor, "×", 0) + " anchor",
                        Met(!std::isnan(ot) && !std::isnan(at), ot <= timesAnchor * at)});
        rows.push_back({std::string("Returning launch ") + where + ", peak memory",
                        Fixed(om, " MiB"), Fixed(am, " MiB"), Ratio(om, am),
                        "≤ " + Fixed(mib, " MiB", 0), Met(!std::isnan(om), om <= mib)});
    };
    startupRows(startups(false), "headless", 5, 80);
    if (window) {
        startupRows(startups(true), "in a window", 3, 150);
    }

    if (window) {
        // CPU per frame in the window: the idle main scene, and Oru typing.
        std::vector<double> idle, typing, anchorCpu;
        for (int round = 0; round < runs; ++round) {
            std::fprintf(stderr, "perf_table: CPU per frame in a window, round %d of %d\n",
                         round + 1, runs);
            idle.push_back(
                Field(LastJson(RunApp(s, "idle.oru", FreshCopy(returning, s.work / "run"), true)),
                      "cpu_ms_per_frame"));
            typing.push_back(
                Field(LastJson(RunApp(s, "typing.oru", FreshCopy(returning, s.work / "run"), true)),
                      "cpu_ms_per_frame"));
            // Runs 301 frames instead of one, so the anchor's figure is spread over many frames.
            anchorCpu.push_back(Field(LastJson(RunAnchor(s, true, 301)), "cpu_ms_per_frame"));
        }
        const double i = Median(idle), t = Median(typing), a = Median(anchorCpu);
        rows.push_back({"CPU per frame, window, idle main scene", Fixed(i, " ms", 2),
                        Fixed(a, " ms", 2), Ratio(i, a), "≤ 0.5 ms",
                        Met(!std::isnan(i), i <= 0.5)});
        rows.push_back({"CPU per frame, window, Oru typing", Fixed(t, " ms", 2), Fixed(a, " ms", 2),
                        Ratio(t, a), "≤ 2 ms", Met(!std::isnan(t), t <= 2.0)});
    }

    // The longest frame of a first day once the main scene is up.
    constexpr double kBudgetMs = 1000.0 / 60.0;
    for (bool inWindow : {false, true}) {
        if (inWindow && !window) {
            continue;
        }
        std::vector<double> longest, peak;
        std::string where;
        for (int round = 0; round < dayRuns; ++round) {
            std::fprintf(stderr, "perf_table: first day %s, run %d of %d\n",
                         inWindow ? "in a window" : "headless", round + 1, dayRuns);
            // A first day has to begin without data, so the folder is deleted rather than copied
            // from the prepared one.
            fs::remove_all(s.work / "day");
            Run r = RunApp(s, "first_day.oru", s.work / "day", inWindow);
            // Output of a failed run is ignored; the null becomes NAN in Field and drops out of
            // the median.
            const nlohmann::json j = r.status == 0 ? LastJson(r) : nullptr;
            longest.push_back(Field(j, "longest_frame_ms"));
            peak.push_back(r.status == 0 ? r.maxRssMiB : NAN);
            if (j.is_object()) {
                where = " (frame " + std::to_string(j.value("longest_frame", 0)) + ")";
            }
        }
        const double l = Median(longest), m = Median(peak);
        const char* name = inWindow ? "window" : "headless";
        // Here the anchor column holds the time of one frame at 60 per second, about 16.7 ms, and
        // the ratio is taken against it: a longest frame of 25 ms shows as 1.5×.
        rows.push_back({std::string("Longest frame, first day, ") + name, Fixed(l, " ms") + where,
                        Fixed(kBudgetMs, " ms"), Ratio(l, kBudgetMs), "≤ 16.7 ms",
                        Met(!std::isnan(l), l <= kBudgetMs)});
        rows.push_back(
            {std::string("Peak memory, first day, ") + name, Fixed(m, " MiB"), "–", "–", "–", "–"});
    }

    std::vector<std::string> serviceLines;
    if (withServices) {
        std::fprintf(stderr, "perf_table: the services under concurrent load\n");
        // The counter only grows, so the difference between the two readings belongs to the time
        // of the load.
        const auto before = ListenOverflows();
        Run r = Launch({(s.bin / "services_concurrency_bench").string()}, {},
                       s.work / "services-stderr.txt");
        const auto after = ListenOverflows();
        serviceLines = r.lines;
        // Joined into one text so that the pattern can tie the route to the start of a line.
        std::string all;
        for (const auto& l : r.lines) {
            all += l + "\n";
        }
        // The row of 32 clients asking "/1/api/me": route, clients, req/s,
        // p50, p99 and max in ms.
        std::smatch m;
        // Group 1 is only the line start. From "/1/api/me 32 8000 3.5 4.8 12.0" group 2 takes the
        // rate 8000, group 4 the p99 of 4.8 and group 5 the maximum of 12.0; the p50 in group 3
        // goes unused.
        const bool found = std::regex_search(
            all, m, std::regex(R"((^|\n)/1/api/me +32 +([\d.]+) +([\d.]+) +([\d.]+) +([\d.]+))"));
        const double rate = found ? std::stod(m[2]) : NAN;
        const double p99 = found ? std::stod(m[4]) : NAN;
        const double max = found ? std::stod(m[5]) : NAN;
        // Real differences are not negative, so -1 can stand for "could not be read".
        const long long overflows = before && after ? *after - *before : -1;
        rows.push_back({"Services, 32 clients, requests", Fixed(rate, "/s", 0), "–", "–", "–",
                        r.status == 0 ? "–" : "failed"});
        rows.push_back({"Services, 32 clients, p99", Fixed(p99, " ms", 2), "–", "–", "≤ 5 ms",
                        Met(!std::isnan(p99), p99 <= 5)});
        rows.push_back({"Services, 32 clients, longest", Fixed(max, " ms", 2), "–", "–", "≤ 50 ms",
                        Met(!std::isnan(max), max <= 50)});
        rows.push_back({"Services, listen-queue overflows",
                        overflows < 0 ? "n/a" : std::to_string(overflows), "–", "–", "0",
                        Met(overflows >= 0, overflows == 0)});
    }

    // The table goes to standard output and the progress notes to standard error, so redirecting
    // the output saves the results alone.
    std::printf("\nMedians of %d paired runs (first day: %d run%s), %u cores%s:\n\n", runs, dayRuns,
                dayRuns == 1 ? "" : "s",
                std::max(1u, static_cast<unsigned>(sysconf(_SC_NPROCESSORS_ONLN))),
                window ? ", window under Xvfb" : ", no window");
    Print(rows);
    // Empty when the services were left out or printed nothing; the heading is then dropped too.
    if (!serviceLines.empty()) {
        std::printf("\nservices_concurrency_bench:\n");
        for (const auto& l : serviceLines) {
            std::printf("  %s\n", l.c_str());
        }
    }
    // A missed target shows only as "NO" in the table and does not change the exit status.
    return 0;
}
