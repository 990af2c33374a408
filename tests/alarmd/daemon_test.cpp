/*
 * Tests the alarm daemon from outside, through real processes, its socket and its command line,
 * along with the rules for its folders. The daemon tests share a fixture that gives each test a
 * fresh runtime and data folder and, by default, a fixed clock, so that expected ring times do not
 * depend on the day of the run. Well-formed requests go through the Daemon helper, while malformed
 * or unfinished ones are written to the socket by hand. The folder default tests call the
 * functions in this process and therefore have to restore the environment, whereas RunAlarmd gives
 * its changes to the child alone.
 */
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "daemon_fixture.h"
#include "paths.h"

namespace {

using alarmdtest::Daemon;
using alarmdtest::TempDir;
using json = nlohmann::json;

// The daemon's answer is compared with this text as a string, so the order of the keys and the
// spacing matter as much as the values.
const std::string kAlarm =
    R"({"create_date":1563615201207,"repeat":"1","desc":"","trigger_hour":8,"trigger_minutes":0,"isOn":true,"trigger_time":0})";
const std::string kAlarmMedia = R"({"media_id":"-1","type":1,"path":"place holder"})";
// Its create_date equals the fixture's default clock, 2026-12-24 11:00 in Berlin. Although isOn is
// false, the status test expects a next ring for it.
const std::string kReminder =
    R"({"create_date":1798106400000,"repeat":"1,2,3,4,5,6,7","desc":"多喝水","trigger_hour":9,"trigger_minutes":30,"isOn":false,"trigger_time":0})";
const std::string kReminderMedia = R"({"media_id":"2","type":2,"path":"1"})";

class DaemonTest : public ::testing::Test {
  protected:
    // Every call within a test names the same two folders, so a second daemon finds what the first
    // one stored. Passing std::nullopt selects the system clock.
    Daemon::Options Options(std::optional<int64_t> clock = 1798106400000) {
        Daemon::Options options;
        options.runtimeDir = _dir.path() / "run";
        options.dataDir = _dir.path() / "data";
        options.injectedClockMs = clock;
        return options;
    }

    // Belongs to the fixture object, so it outlives the daemons that the test bodies create as
    // locals.
    TempDir _dir;
};

// A raw line-oriented connection, for requests no client of ours would send.
class Line {
  public:
    explicit Line(const std::filesystem::path& runtime) {
        _fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, alarmd::SocketPath(runtime).c_str());
        // A failed connect leaves _fd at -1. Tests have to assert connected() before they send.
        if (::connect(_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(_fd);
            _fd = -1;
        }
    }
    ~Line() {
        if (_fd >= 0) {
            ::close(_fd);
        }
    }
    bool connected() const { return _fd >= 0; }
    void Send(const std::string& bytes) {
        size_t sent = 0;
        while (sent < bytes.size()) {
            // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE
            // that would end the test program. send may take fewer bytes than offered, hence the
            // loop.
            const ssize_t n = ::send(_fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) {
                // The failure is not reported here; it shows up as a null answer from Next().
                return;
            }
            sent += static_cast<size_t>(n);
        }
    }
    // The next answer line as JSON (null when the daemon closed instead).
    json Next() {
        // One recv may bring half a line or more than one, so bytes are collected until a newline
        // is there, and the rest stays in _pending for the next call.
        while (_pending.find('\n') == std::string::npos) {
            char buffer[4096];
            const ssize_t got = ::recv(_fd, buffer, sizeof buffer, 0);
            if (got <= 0) {
                return nullptr;
            }
            _pending.append(buffer, static_cast<size_t>(got));
        }
        const size_t end = _pending.find('\n');
        // Parsing without exceptions yields a discarded value for bad JSON, which fails the
        // callers' is_object() check.
        json answer = json::parse(_pending.substr(0, end), nullptr, false);
        _pending.erase(0, end + 1);
        return answer;
    }

  private:
    int _fd = -1;
    std::string _pending;
};

// Follows the alarm and a reminder through saving, replacing, editing and deleting, with the
// status list as the second view of what is stored.
TEST_F(DaemonTest, TheFiveMethodsRoundTripTheAppsRecords) {
    Daemon daemon(Options());
    ASSERT_TRUE(daemon.started()) << daemon.startOutput();

    // Before the first save the answer is a successful null, not an error; Result would throw on
    // an error.
    EXPECT_TRUE(daemon.Result("getAlarmClockSetting").is_null());
    EXPECT_EQ(daemon.Result("createAlarmClock", {kAlarm, kAlarmMedia}), true);
    EXPECT_EQ(daemon.Result("getAlarmClockSetting"), kAlarm);

    // A second alarm replaces the first, whatever its create_date; a record
    // without trigger_time comes back with it, as the app's serializer writes.
    const std::string second =
        R"({"create_date":42,"repeat":"1,7","desc":"","trigger_hour":7,"trigger_minutes":5,"isOn":false})";
    EXPECT_EQ(daemon.Result("createAlarmClock", {second, kAlarmMedia}), true);
    EXPECT_EQ(
        daemon.Result("getAlarmClockSetting"),
        R"({"create_date":42,"repeat":"1,7","desc":"","trigger_hour":7,"trigger_minutes":5,"isOn":false,"trigger_time":0})");

    EXPECT_EQ(daemon.Result("createRemind", {kReminder, kReminderMedia}), true);
    // The edit changes the text and the media but keeps the create_date, so it has to update the
    // stored reminder and not add a second one.
    std::string edited = kReminder;
    edited.replace(edited.find("多喝水"), std::string("多喝水").size(), "去跑步");
    EXPECT_EQ(daemon.Result("updateRemind", {edited, R"({"media_id":"3","type":2,"path":"1"})"}),
              true);
    auto scheduled = daemon.Status()["scheduled"];
    // The size is asserted first because the lines below index into the list. One alarm and one
    // reminder are expected, the alarm in front.
    ASSERT_EQ(scheduled.size(), 2u) << scheduled.dump();
    EXPECT_EQ(scheduled[0]["kind"], "alarm");
    EXPECT_EQ(scheduled[0]["create_date"], 42);
    EXPECT_EQ(scheduled[1]["create_date"], 1798106400000);
    EXPECT_EQ(scheduled[1]["desc"], "去跑步");
    // No request carried a title, so the daemon supplies it. Here it goes with media_id 3, while
    // the status test shows 喝水 with media_id 2.
    EXPECT_EQ(scheduled[1]["title"], "运动");

    // Deleting is matched by create_date alone and answers null; deleting a
    // reminder never touches the alarm.
    EXPECT_TRUE(daemon.Result("deleteRemind", {R"({"create_date":1798106400000,"desc":"other"})"})
                    .is_null());
    // 42 is the alarm's create_date. No reminder has it, so nothing is removed, the answer is
    // still null, and the alarm remains as the one entry.
    EXPECT_TRUE(daemon.Result("deleteRemind", {R"({"create_date":42})"}).is_null());
    scheduled = daemon.Status()["scheduled"];
    ASSERT_EQ(scheduled.size(), 1u) << scheduled.dump();
    EXPECT_EQ(scheduled[0]["kind"], "alarm");
}

TEST_F(DaemonTest, BadInputGetsAnErrorChangesNothingAndTheDaemonGoesOn) {
    Daemon daemon(Options());
    ASSERT_TRUE(daemon.started()) << daemon.startOutput();
    ASSERT_EQ(daemon.Result("createRemind", {kReminder, kReminderMedia}), true);
    // Taken after one good save, so that the comparison at the end would notice a changed, lost or
    // added record.
    const json before = daemon.Status()["scheduled"];

    auto request = [](const std::string& method, const json& args) {
        return json{{"method", method}, {"args", args}}.dump();
    };
    std::string changed = kReminder;
    // The 16 characters replaced are exactly "trigger_hour":9 with its quotes, so the hour turns
    // from a number into the text "9" and the rest of the record stays valid.
    changed.replace(changed.find("\"trigger_hour\":9"), 16, "\"trigger_hour\":\"9\"");
    // Each case is one raw line and a fragment its error must contain. Most lines are valid except
    // for one fault, so the fragment tells which check refused them. The last one, 1048576
    // characters long, comes right before the closing status request, which shows that the
    // connection recovers even from that.
    const struct {
        const char* name;
        std::string line;
        const char* error;  // part of the answer's error
    } cases[] = {
        {"not JSON", "{\"method\": \"createRemind\", ", "not JSON"},
        {"not an object", "[1,2]", "not a JSON object"},
        {"no method", R"({"args":[]})", "\"method\""},
        {"unknown method", request("dropTables", json::array()), "unknown method \"dropTables\""},
        {"number arguments", request("createRemind", {1, 2}), "array of strings"},
        {"too few arguments", request("createRemind", {kReminder}), "takes 2 argument"},
        {"record not JSON", request("updateRemind", {"{", kReminderMedia}), "not valid JSON"},
        {"hour as text", request("updateRemind", {changed, kReminderMedia}),
         "\"trigger_hour\" must be an integer"},
        {"hour out of range",
         request("updateRemind",
                 {R"({"create_date":1798106400000,"trigger_hour":24})", kReminderMedia}),
         "0..23"},
        {"day 8",
         request("updateRemind",
                 {R"({"create_date":1798106400000,"repeat":"1,8"})", kReminderMedia}),
         "week days"},
        {"no create_date", request("deleteRemind", {R"({"desc":"x"})"}), "create_date"},
        {"media type 3",
         request("updateRemind", {kReminder, R"({"media_id":"2","type":3,"path":"1"})"}),
         "\"type\""},
        {"test clock on a request", request("setClock", {"soon"}), "milliseconds"},
        {"a 1 MiB line", std::string(1 << 20, 'x'), "longer than"},
    };
    // All cases share one connection, so a daemon that hung up after an error would fail the next
    // case.
    Line line(_dir.path() / "run");
    ASSERT_TRUE(line.connected());
    for (const auto& c : cases) {
        line.Send(c.line + "\n");
        const json answer = line.Next();
        // Next() gives null when the daemon closed the connection, which is caught here under the
        // name of the case.
        ASSERT_TRUE(answer.is_object()) << c.name;
        // The default is true, so an answer without "ok" fails as well.
        EXPECT_EQ(answer.value("ok", true), false) << c.name;
        EXPECT_NE(answer.value("error", "").find(c.error), std::string::npos)
            << c.name << ": " << answer.dump();
    }
    // The same connection still answers, and nothing changed.
    line.Send(request("status", json::array()) + "\n");
    const json status = line.Next();
    EXPECT_EQ(status["result"]["scheduled"], before);
    // The same question over a new connection, through the regular client.
    EXPECT_EQ(daemon.Status()["scheduled"], before);
}

TEST_F(DaemonTest, AClientGoneInTheMiddleOfALineIsForgotten) {
    Daemon daemon(Options());
    ASSERT_TRUE(daemon.started()) << daemon.startOutput();
    {
        Line line(_dir.path() / "run");
        ASSERT_TRUE(line.connected());
        // The record is quoted as a JSON string, but the array, the object and the line are left
        // open. The end of the block then closes the socket, so the daemon gets a beginning and
        // never a newline.
        line.Send(R"({"method":"createRemind","args":[)" + json(kReminder).dump());
    }
    EXPECT_TRUE(daemon.Status()["scheduled"].empty());
    // The same reminder sent whole must still be accepted after the broken attempt.
    EXPECT_EQ(daemon.Result("createRemind", {kReminder, kReminderMedia}), true);
}

// SIGKILL leaves the daemon no chance to write anything on its way out, so whatever it has
// acknowledged must already be stored by then.
TEST_F(DaemonTest, AnAcknowledgedSaveSurvivesSigkill) {
    {
        Daemon daemon(Options());
        ASSERT_TRUE(daemon.started()) << daemon.startOutput();
        ASSERT_EQ(daemon.Result("createAlarmClock", {kAlarm, kAlarmMedia}), true);
        ASSERT_EQ(daemon.Result("createRemind", {kReminder, kReminderMedia}), true);
        // Returns once the lock is free, which the second daemon needs in order to start on the
        // same runtime folder.
        daemon.Kill();
    }
    Daemon again(Options());
    ASSERT_TRUE(again.started()) << again.startOutput();
    // Compared as whole text, so the record has to come back from the data folder unchanged.
    EXPECT_EQ(again.Result("getAlarmClockSetting"), kAlarm);
    const auto scheduled = again.Status()["scheduled"];
    ASSERT_EQ(scheduled.size(), 2u) << scheduled.dump();
    EXPECT_EQ(scheduled[1]["desc"], "多喝水");
}

TEST_F(DaemonTest, OneDaemonPerRuntimeFolder) {
    Daemon daemon(Options());
    ASSERT_TRUE(daemon.started()) << daemon.startOutput();
    // Tries a foreground and a detached start. The data folder differs from the first daemon's, so
    // the runtime folder alone decides that one is already running. RunAlarmd waits for the exit,
    // so a foreground start that succeeded would block the test here.
    for (const char* mode : {"", "--detach"}) {
        std::vector<std::string> args = {"--runtime-dir", (_dir.path() / "run").string(),
                                         "--data-dir", (_dir.path() / "other").string()};
        if (*mode) {
            args.push_back(mode);
        }
        const auto second = alarmdtest::RunAlarmd(args);
        // Finding a running daemon counts as success, not as an error.
        EXPECT_EQ(second.status, 0) << mode;
        EXPECT_NE(second.out.find("already running"), std::string::npos) << second.out;
    }
    // The first one still serves.
    EXPECT_EQ(daemon.Status()["pid"], daemon.pid());

    const auto stopped =
        alarmdtest::RunAlarmd({"stop", "--runtime-dir", (_dir.path() / "run").string()});
    EXPECT_EQ(stopped.status, 0) << stopped.out;
    // Wait for the daemon to be gone before asking again; until then it might still answer.
    alarmdtest::WaitForLockRelease(_dir.path() / "run");
    // Call is used because Result would throw on the transport error that is expected here.
    EXPECT_TRUE(daemon.Call("status").contains("transport"));
    const auto status =
        alarmdtest::RunAlarmd({"status", "--runtime-dir", (_dir.path() / "run").string()});
    EXPECT_NE(status.out.find("not running"), std::string::npos) << status.out;
}

// Checks the text meant for people, with times in the daemon's zone, which the fixture sets to
// Europe/Berlin by default.
TEST_F(DaemonTest, StatusListsTheNextRingInLocalTime) {
    Daemon daemon(Options());
    ASSERT_TRUE(daemon.started()) << daemon.startOutput();
    ASSERT_EQ(daemon.Result("createRemind", {kReminder, kReminderMedia}), true);
    const auto status =
        alarmdtest::RunAlarmd({"status", "--runtime-dir", (_dir.path() / "run").string()});
    EXPECT_EQ(status.status, 0);
    // Saved at 2026-12-24 11:00 Berlin: the every-day 09:30 rings next on the 25th.
    EXPECT_NE(status.out.find("reminder 1798106400000 喝水 \"多喝水\", days 1,2,3,4,5,6,7 09:30, "
                              "next: 2026-12-25 09:30 +0100 Fri"),
              std::string::npos)
        << status.out;
}

TEST_F(DaemonTest, TheTestClockIsRefusedOnTheSystemClock) {
    Daemon daemon(Options(std::nullopt));
    ASSERT_TRUE(daemon.started()) << daemon.startOutput();
    // "0" is a well-formed time, so the refusal can only be about the clock in use. The "soon"
    // case above covers the opposite: an injected clock and a bad value.
    const json answer = daemon.Call("setClock", {"0"});
    EXPECT_EQ(answer.value("ok", true), false);
    EXPECT_NE(answer.value("error", "").find("--injected-clock"), std::string::npos);
    EXPECT_EQ(daemon.Status()["clock"], "system");
}

TEST(RuntimeFolder, OnlyAPrivateFolderOfThisUserIsUsed) {
    TempDir dir;
    const auto fresh = dir.path() / "fresh";
    // The first call creates the folder with mode 0700, and the second one further down has to
    // accept it as it is.
    ASSERT_TRUE(alarmd::EnsurePrivateFolder(fresh).ok());
    struct stat info {};
    ASSERT_EQ(::stat(fresh.c_str(), &info), 0);
    // The mask drops the file type bits, which st_mode holds as well.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_TRUE(alarmd::EnsurePrivateFolder(fresh).ok());

    const auto open = dir.path() / "open";
    ASSERT_EQ(::mkdir(open.c_str(), 0700), 0);
    // chmod is not subject to the umask, so the folder has mode 0755 on every machine.
    ASSERT_EQ(::chmod(open.c_str(), 0755), 0);
    auto refused = alarmd::EnsurePrivateFolder(open);
    ASSERT_FALSE(refused.ok());
    // The message has to name the mode it found, so that the user can see what to change.
    EXPECT_NE(refused.error().message.find("0755"), std::string::npos) << refused.error().message;

    const auto link = dir.path() / "link";
    // The link leads to the folder accepted above, so a refusal can only be due to the link
    // itself.
    std::filesystem::create_directory_symlink(fresh, link);
    EXPECT_FALSE(alarmd::EnsurePrivateFolder(link).ok());

    // The daemon says why and does not start.
    const auto run = alarmdtest::RunAlarmd(
        {"--runtime-dir", open.string(), "--data-dir", (dir.path() / "data").string()});
    // Started without --detach, so this is the exit status of the daemon's own process. It is 1
    // for a refused folder, as opposed to 2 for wrong arguments.
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find("refused"), std::string::npos) << run.out;
}

TEST(RuntimeFolder, DefaultsFollowTheXdgFolders) {
    // Put back as found, for the tests that run after.
    struct Saved {
        // An optional keeps a variable that was not set apart from one set to an empty string, so
        // the destructor knows whether to set or unset it.
        std::map<std::string, std::optional<std::string>> values;
        Saved() {
            for (const char* name : {"XDG_RUNTIME_DIR", "XDG_DATA_HOME", "HOME"}) {
                const char* value = std::getenv(name);
                values[name] = value ? std::optional<std::string>(value) : std::nullopt;
            }
        }
        ~Saved() {
            for (const auto& [name, value] : values) {
                if (value) {
                    ::setenv(name.c_str(), value->c_str(), 1);
                } else {
                    ::unsetenv(name.c_str());
                }
            }
        }
    } saved;
    ::setenv("XDG_RUNTIME_DIR", "/run/user/1234", 1);
    // std::nullopt asks for the default folder. It comes from XDG_RUNTIME_DIR and, once that is
    // unset, from /tmp with the user id in the name, so that users do not share one.
    EXPECT_EQ(alarmd::RuntimeFolder(std::nullopt), "/run/user/1234/oru-alarmd");
    ::unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(alarmd::RuntimeFolder(std::nullopt), "/tmp/oru-alarmd-" + std::to_string(::getuid()));
    ::setenv("XDG_DATA_HOME", "/home/u/data", 1);
    EXPECT_EQ(alarmd::DataFolder(std::nullopt), "/home/u/data/oru-alarmd");
    ::unsetenv("XDG_DATA_HOME");
    ::setenv("HOME", "/home/u", 1);
    // Without XDG_DATA_HOME the folder is built from HOME, which is set to a fixed value so that
    // the result does not depend on who runs the test.
    EXPECT_EQ(alarmd::DataFolder(std::nullopt), "/home/u/.local/share/oru-alarmd");
}

TEST(CommandLine, InstallWritesAnAutostartEntryForThisProgram) {
    TempDir config;
    // XDG_CONFIG_HOME points to a temporary folder, so the autostart entry does not end up in the
    // real configuration of the user.
    const auto result = alarmdtest::RunAlarmd({"--install"}, {{"XDG_CONFIG_HOME", config.path()}});
    ASSERT_EQ(result.status, 0) << result.out;
    std::ifstream file(config.path() / "autostart" / "oru-alarmd.desktop");
    std::stringstream text;
    text << file.rdbuf();
    // The entry is expected to hold the resolved path, so symbolic links in the build folder's
    // path are resolved here too.
    const auto program =
        std::filesystem::canonical(std::filesystem::path(ORU_BIN_DIR) / "oru-alarmd");
    EXPECT_NE(text.str().find("[Desktop Entry]\nType=Application\n"), std::string::npos);
    // The newlines on both sides make this match a complete line, with the path in quotes and
    // nothing after it.
    EXPECT_NE(text.str().find("\nExec=\"" + program.string() + "\"\n"), std::string::npos)
        << text.str();
}

TEST(CommandLine, HelpNamesEveryOptionAndWrongArgumentsAreRefused) {
    const auto help = alarmdtest::RunAlarmd({"--help"});
    EXPECT_EQ(help.status, 0);
    for (const char* option : {"status", "stop", "--install", "--help", "--runtime-dir",
                               "--data-dir", "--detach", "--injected-clock", "--json"}) {
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
    }
    // In order: an unknown option, an option without its value, a value that is no number, an
    // option that does not go with the command, and two commands at once. Each has to be refused
    // with status 2 and the usage text before any daemon starts.
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"--frobnicate"},
                                               {"--runtime-dir"},
                                               {"--injected-clock", "noon"},
                                               {"status", "--detach"},
                                               {"status", "stop"}}) {
        const auto refused = alarmdtest::RunAlarmd(args);
        EXPECT_EQ(refused.status, 2) << args[0];
        EXPECT_NE(refused.out.find("Usage:"), std::string::npos);
    }
}

}  // namespace
