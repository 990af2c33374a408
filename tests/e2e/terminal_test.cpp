#include <gtest/gtest.h>

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include "process.h"

namespace {

// `oru --terminal` on pipes, as in a script: plain lines, and every way of
// ending it finishes the run as a closed window does (the recording gets
// its end mark) with status 0.
class TerminalEndTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = std::filesystem::path(testing::TempDir()) /
              ("oru-terminal-" + std::to_string(getpid()) + "-" +
               testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    std::vector<std::string> Args() const {
        return {std::string(ORU_BIN_DIR) + "/oru", "--terminal", "--data-dir",
                (dir / "data").string(),           "--record",   (dir / "run.log").string()};
    }
    std::string LastRecordedLine() const {
        std::ifstream in(dir / "run.log");
        std::string line, last;
        while (std::getline(in, line)) {
            last = line;
        }
        return last;
    }
    std::filesystem::path dir;
};

}  // namespace

TEST_F(TerminalEndTest, TheEndOfInputEndsTheRunWithItsDataKept) {
    auto run = RunProcess(Args(), "");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out.find("\x1b["), std::string::npos) << "no terminal codes on a pipe";
    EXPECT_NE(LastRecordedLine().find("\"end\""), std::string::npos) << LastRecordedLine();
    EXPECT_TRUE(std::filesystem::exists(dir / "data" / "settings.db"));
}

namespace {

// One screen as the plain-line front end prints it.
struct PrintedScreen {
    std::vector<std::string> lines;
    std::vector<std::string> actions;

    std::string LastLine() const { return lines.empty() ? std::string() : lines.back(); }
    // The number to type for the action labelled `label`; 0 when none is.
    int NumberOf(std::string_view label) const {
        auto it = std::find(actions.begin(), actions.end(), label);
        return it == actions.end() ? 0 : static_cast<int>(it - actions.begin()) + 1;
    }
    int NumberStartingWith(std::string_view start) const {
        for (size_t i = 0; i < actions.size(); ++i) {
            if (actions[i].starts_with(start)) {
                return static_cast<int>(i) + 1;
            }
        }
        return 0;
    }
};

std::string Describe(const PrintedScreen& screen) {
    std::string text;
    for (const auto& line : screen.lines) {
        text += line + "\n";
    }
    for (size_t i = 0; i < screen.actions.size(); ++i) {
        text += "  [" + std::to_string(i + 1) + "] " + screen.actions[i] + "\n";
    }
    return text;
}

// `oru --terminal` on pipes with someone at the other end: each screen it
// prints is read whole, and an answer is typed by number. Every read is
// bounded by the deadline given at the start, so a run that stalls fails
// rather than hangs.
class TerminalSession {
  public:
    TerminalSession(const std::vector<std::string>& args, std::chrono::seconds budget)
        : _deadline(std::chrono::steady_clock::now() + budget) {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0) {
            return;
        }
        _pid = fork();
        if (_pid == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            for (int fd : {in[0], in[1], out[0], out[1]}) {
                close(fd);
            }
            std::vector<char*> argv;
            for (const auto& a : args) {
                argv.push_back(const_cast<char*>(a.c_str()));
            }
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        _in = in[1];
        _out = out[0];
    }
    ~TerminalSession() {
        if (_in >= 0) {
            close(_in);
        }
        if (_pid > 0) {
            // The end of input ends the run; one that does not is stopped.
            const auto stopBy = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            int status = 0;
            while (waitpid(_pid, &status, WNOHANG) == 0) {
                if (std::chrono::steady_clock::now() > stopBy) {
                    kill(_pid, SIGKILL);
                    waitpid(_pid, &status, 0);
                    break;
                }
                Read(100);
            }
        }
        if (_out >= 0) {
            close(_out);
        }
    }
    TerminalSession(const TerminalSession&) = delete;
    TerminalSession& operator=(const TerminalSession&) = delete;

    // The next screen printed after the last one read; none once the
    // deadline passes or the output ends.
    std::optional<PrintedScreen> NextScreen() {
        while (std::chrono::steady_clock::now() < _deadline) {
            if (auto screen = TakeScreen()) {
                return screen;
            }
            if (!Read(200)) {
                return std::nullopt;
            }
        }
        return std::nullopt;
    }

    void Type(int number) {
        const std::string line = std::to_string(number) + "\n";
        (void)!write(_in, line.data(), line.size());
    }

    const std::string& Printed() const { return _printed; }

    // Sends `signal`, reads to the end of the output and gives the run's
    // wait status.
    int EndWith(int signal) {
        kill(_pid, signal);
        while (Read(200)) {
            if (std::chrono::steady_clock::now() > _deadline) {
                kill(_pid, SIGKILL);
                break;
            }
        }
        int status = 0;
        waitpid(_pid, &status, 0);
        _pid = -1;
        return status;
    }

  private:
    static constexpr std::string_view kRule = "----------------------------------------\n";

    // False once the output has ended.
    bool Read(int milliseconds) {
        pollfd ready{_out, POLLIN, 0};
        if (poll(&ready, 1, milliseconds) <= 0) {
            return true;
        }
        char buffer[4096];
        const ssize_t n = read(_out, buffer, sizeof buffer);
        if (n <= 0) {
            return false;
        }
        _printed.append(buffer, static_cast<size_t>(n));
        return true;
    }

    // A screen runs from the rule to the prompt that ends its output.
    std::optional<PrintedScreen> TakeScreen() {
        const size_t start = _printed.find(kRule, _taken);
        if (start == std::string::npos) {
            return std::nullopt;
        }
        const size_t body = start + kRule.size();
        const size_t end = _printed.find("> ", body);
        if (end == std::string::npos) {
            return std::nullopt;
        }
        _taken = end + 2;
        PrintedScreen screen;
        size_t at = body;
        while (at < end) {
            const size_t eol = _printed.find('\n', at);
            if (eol == std::string::npos || eol > end) {
                break;
            }
            const std::string line = _printed.substr(at, eol - at);
            at = eol + 1;
            // "  [n] label": the numbers run from 1 in order.
            const std::string number = "  [" + std::to_string(screen.actions.size() + 1) + "] ";
            if (line.starts_with(number)) {
                screen.actions.push_back(line.substr(number.size()));
            } else {
                screen.lines.push_back(line);
            }
        }
        return screen;
    }

    std::chrono::steady_clock::time_point _deadline;
    pid_t _pid = -1;
    int _in = -1;
    int _out = -1;
    std::string _printed;
    size_t _taken = 0;
};

// The same run as above, driven through the first day.
class TerminalFirstDayTest : public TerminalEndTest {};

}  // namespace

TEST_F(TerminalEndTest, SigtermEndsTheRunTheWayAClosedWindowDoes) {
    TerminalSession session(Args(), std::chrono::seconds(60));
    // The first screen printed: the app is running and waits for a number.
    auto first = session.NextScreen();
    ASSERT_TRUE(first) << session.Printed();
    EXPECT_NE(first->NumberOf("开始"), 0) << session.Printed();
    const int status = session.EndWith(SIGTERM);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by the signal itself";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_NE(LastRecordedLine().find("\"end\""), std::string::npos) << LastRecordedLine();
}

// The first day as a person at the terminal lives it: tick the agreement,
// start, tap through the prologue and her first lines, until she asks the
// first question. Only the answers and what a finger can really reach are
// offered there, each by the words it shows, under her question; and the
// number typed for an answer gives that answer.
TEST_F(TerminalFirstDayTest, TheFirstQuestionOffersItsAnswersByTheirWordsUnderIt) {
    const std::string question = "欧露：以后我们就要一起生活啦，你愿意和我做朋友吗？";
    TerminalSession session(Args(), std::chrono::seconds(90));
    std::optional<PrintedScreen> asked;
    std::string seen;  // the screens on the way, for a failure's message
    // She asks in her bubble first; a tap on it brings the answers, still
    // under her question.
    bool bubbleTapped = false;
    while (auto screen = session.NextScreen()) {
        seen += Describe(*screen) + "--\n";
        if (bubbleTapped && screen->LastLine() == question) {
            asked = screen;
            break;
        }
        // What a person taps here: the tick, then start, then whatever
        // moves the story on. A screen with none of them is waited out.
        int number = screen->NumberOf("我已阅读并同意：勾选");
        if (number == 0) {
            number = screen->NumberOf("开始");
        }
        if (number == 0) {
            number = screen->NumberStartingWith("继续");
        }
        if (number != 0) {
            session.Type(number);
            bubbleTapped = screen->LastLine() == question;
        }
    }
    ASSERT_TRUE(asked) << "the question never showed; the screens were:\n" << seen;
    const std::vector<std::string> offered = {"当然愿意！", "先认识一下吧", "点一下 Pim（工具箱）"};
    EXPECT_EQ(asked->actions, offered) << Describe(*asked);

    const int yes = asked->NumberOf("当然愿意！");
    ASSERT_NE(yes, 0);
    session.Type(yes);
    const std::string reply = "欧露：太好啦！那从今天起，你就是我在这里的第一个好朋友！";
    bool replied = false;
    while (auto screen = session.NextScreen()) {
        if (screen->LastLine() == reply) {
            replied = true;
            break;
        }
    }
    EXPECT_TRUE(replied) << "her reply to the answer never showed:\n" << session.Printed();
}
