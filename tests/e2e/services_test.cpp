/*
 * Starts the services program as a child process, asks it over HTTP for its health and for an
 * unknown path, then ends it and checks that it exits cleanly. It forks by hand because RunProcess
 * waits for a program's end, while this one must keep running during the requests.
 */
#include <gtest/gtest.h>
#include <httplib.h>

#include <nlohmann/json.hpp>

#include "process.h"

TEST(ServicesProcess, AnswersHealthOnLoopbackAndRefusesOtherHosts) {
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const std::string program = std::string(ORU_BIN_DIR) + "/oru-services";
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        // Port 0 lets the system pick a free port, so the test must learn the number from the
        // output.
        execl(program.c_str(), program.c_str(), "--port", "0", nullptr);
        _exit(127);
    }
    close(out[1]);
    // The first line names the bound address.
    std::string line;
    char c;
    // Reading byte by byte stops right at the newline; it also ends if the child exits early.
    while (read(out[0], &c, 1) == 1 && c != '\n') {
        line.push_back(c);
    }
    // The port follows the last colon: a line ending in ":43210" gives 43210.
    const auto colon = line.rfind(':');
    ASSERT_NE(colon, std::string::npos) << line;
    const int port = std::stoi(line.substr(colon + 1));

    httplib::Client client("127.0.0.1", port);
    auto res = client.Get("/health");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(nlohmann::json::parse(res->body)["status"], "ok");
    EXPECT_EQ(client.Get("/nothing")->status, 404);

    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    close(out[0]);
    // WIFEXITED is false for a process killed by the signal, so SIGTERM has to be handled with a
    // normal exit.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    auto refused = RunProcess({program, "--host", "0.0.0.0", "--port", "0"});
    EXPECT_EQ(refused.status, 2);
}
