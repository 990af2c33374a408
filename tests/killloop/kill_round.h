#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <random>
#include <string>
#include <thread>

// The seed of a kill loop: a fresh one, or ORU_KILL_LOOP_SEED to repeat a
// run; printed either way, so a failure can be replayed.
inline uint32_t KillLoopSeed(const std::string& loop) {
    uint32_t seed = std::random_device{}();
    if (const char* fixed = std::getenv("ORU_KILL_LOOP_SEED")) {
        seed = static_cast<uint32_t>(std::strtoul(fixed, nullptr, 10));
    }
    std::cout << loop << " seed " << seed << " (ORU_KILL_LOOP_SEED=" << seed << " repeats it)"
              << std::endl;
    return seed;
}

// One round of a kill loop. `runWriter` runs in a child process and tells of
// every write it finished by a record of type Ack on the pipe it is given;
// it never returns. The parent takes `acksBeforeKill` records, waits `delay`
// into the writes after them and kills the child; every record that reached
// the pipe, before or after the kill, goes to `onAck` in order. A child that
// stopped by itself fails the test.
template <typename Ack>
void KillRound(const std::function<void(int fd)>& runWriter, int acksBeforeKill,
               std::chrono::microseconds delay, const std::function<void(const Ack&)>& onAck) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(fds[0]);
        runWriter(fds[1]);
        _exit(0);
    }
    close(fds[1]);
    Ack ack{};
    bool childAlive = true;
    for (int i = 0; i < acksBeforeKill; ++i) {
        if (read(fds[0], &ack, sizeof ack) != static_cast<ssize_t>(sizeof ack)) {
            childAlive = false;
            break;
        }
        onAck(ack);
    }
    if (childAlive) {
        std::this_thread::sleep_for(delay);
    }
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        << "the writer stopped by itself with status " << status;
    // Records written before the kill are still in the pipe.
    while (read(fds[0], &ack, sizeof ack) == static_cast<ssize_t>(sizeof ack)) {
        onAck(ack);
    }
    close(fds[0]);
}
