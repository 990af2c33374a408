#include <gtest/gtest.h>

#include <poll.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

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

TEST_F(TerminalEndTest, SigtermEndsTheRunTheWayAClosedWindowDoes) {
    int in[2], out[2];
    ASSERT_EQ(pipe(in), 0);
    ASSERT_EQ(pipe(out), 0);
    const auto args = Args();
    const pid_t pid = fork();
    if (pid == 0) {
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
    // The first screen printed: the app is running and waits for a number.
    std::string printed;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (printed.find("开始") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
        pollfd ready{out[0], POLLIN, 0};
        if (poll(&ready, 1, 1000) > 0) {
            char buffer[4096];
            const ssize_t n = read(out[0], buffer, sizeof buffer);
            if (n <= 0) {
                break;
            }
            printed.append(buffer, static_cast<size_t>(n));
        }
    }
    EXPECT_NE(printed.find("[1] 开始"), std::string::npos) << printed;
    kill(pid, SIGTERM);
    ReadAll(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    close(in[1]);
    close(out[0]);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by the signal itself";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_NE(LastRecordedLine().find("\"end\""), std::string::npos) << LastRecordedLine();
}
