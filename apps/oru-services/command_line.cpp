/*
 * Turns the program's arguments into a CommandLine and works out the default folders. Parsing goes
 * left to right and stops at the first error, and the host is checked once at the end. Folders not
 * given stay empty or unset in the result; the two default functions supply them separately, from
 * the environment and from the program's own location.
 */
#include "command_line.h"

#include <charconv>
#include <cstdlib>

#include "services.h"

namespace services {

const char kUsage[] =
    "usage: oru-services [--host 127.0.0.1] [--port N] [--data-dir DIR] [--config FILE]\n"
    "                    [--files DIR] [--packaged DIR] [--views-per-day N]\n"
    "  --port 0 picks a free port; the chosen address is printed.\n"
    "  --data-dir holds the database and res_list.json (default\n"
    "    $XDG_DATA_HOME/oru-services or ~/.local/share/oru-services).\n"
    "  --config is the deployment settings file shared with the app.\n"
    "  --files is the download host's folder (default <data dir>/files).\n"
    "  --packaged is what ships with the services: the story package and the\n"
    "    extra packs under files/, served when --files has no such file, and a\n"
    "    res_list.json used when the data dir has none (default the\n"
    "    assets/services folder beside this program; \"\" for none). A link\n"
    "    of a list that is a path (\"/extras/x.zip\") is answered with the\n"
    "    address the request came to in front.\n"
    "  --views-per-day is each user's daily reward-video allowance (default 5).\n";

namespace {

// Accepts the text only when all of it is a number in [min, max]. "80x" fails because from_chars
// stops before the end, and an empty or overflowing text fails through ec. On failure *out keeps
// its old value.
bool ParseInt(const std::string& text, int min, int max, int* out) {
    int value = 0;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc() || ptr != end || value < min || value > max) {
        return false;
    }
    *out = value;
    return true;
}

}  // namespace

engine::ErrorOr<CommandLine> ParseCommandLine(const std::vector<std::string>& args) {
    CommandLine line;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Parsing goes on after the help flag, so a later bad option still gives an error.
        if (a == "--help" || a == "-h") {
            line.help = true;
            continue;
        }
        // This list must match the branches below: the last branch takes whatever is left as
        // --views-per-day.
        const bool takesValue = a == "--host" || a == "--port" || a == "--data-dir" ||
                                a == "--config" || a == "--files" || a == "--packaged" ||
                                a == "--views-per-day";
        if (!takesValue) {
            return engine::Error{"unknown option '" + a + "'"};
        }
        if (i + 1 >= args.size()) {
            return engine::Error{"option " + a + " needs a value"};
        }
        // The next argument is taken as it stands, even if it looks like an option: "--data-dir
        // --help" sets the folder to "--help".
        const std::string& v = args[++i];
        if (a == "--host") {
            line.host = v;
        } else if (a == "--port") {
            if (!ParseInt(v, 0, 65535, &line.port)) {
                return engine::Error{"--port must be a number from 0 to 65535, not '" + v + "'"};
            }
        } else if (a == "--data-dir") {
            line.dataDir = v;
        } else if (a == "--config") {
            line.configPath = v;
        } else if (a == "--files") {
            line.filesDir = v;
        } else if (a == "--packaged") {
            // An empty value still sets the optional, which keeps "no packaged folder" apart from
            // "option not given".
            line.packagedDir = std::filesystem::path(v);
        } else if (!ParseInt(v, 0, 1000000, &line.viewsPerDay)) {
            return engine::Error{"--views-per-day must be a number from 0 up, not '" + v + "'"};
        }
    }
    // Checked after the loop, so it sees the last of several --host values and the default as
    // well.
    if (!IsLoopback(line.host)) {
        return engine::Error{"refusing to serve on " + line.host +
                             "; the reference services are for loopback only"};
    }
    return line;
}

std::filesystem::path DefaultDataDir() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    // An unset, empty or relative value is passed over, so the data folder does not depend on the
    // directory the program is started from.
    if (xdg != nullptr && xdg[0] == '/') {
        return std::filesystem::path(xdg) / "oru-services";
    }
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') {
        return std::filesystem::path(home) / ".local" / "share" / "oru-services";
    }
    return {};
}

std::filesystem::path DefaultPackagedDir(const char* argv0) {
    std::error_code ec;
    // The link names the running binary whatever argv[0] says; argv[0] is used only when the link
    // cannot be read. A binary at /opt/x/oru-services gives /opt/x/assets/services.
    auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || self.empty()) {
        self = std::filesystem::absolute(argv0 != nullptr ? argv0 : "", ec);
    }
    return self.parent_path() / "assets" / "services";
}

}  // namespace services
