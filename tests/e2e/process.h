/*
 * Starts a program with fork and execv, feeds it a string and collects what it writes through
 * three pipes. The order matters: unused pipe ends are closed first, output is read to its end,
 * and only then is the child waited for.
 */
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

// Runs a program to its end with the given standard input, capturing its
// output streams and exit status.
struct ProcessResult {
    // Stays -1 when a pipe could not be made, and is also the result for a child ended by a
    // signal.
    int status = -1;
    std::string out;
    std::string err;
};

inline std::string ReadAll(int fd) {
    std::string data;
    char buffer[4096];
    ssize_t n;
    // read returns 0 once no process holds the write end any more.
    while ((n = read(fd, buffer, sizeof buffer)) > 0) {
        data.append(buffer, static_cast<size_t>(n));
    }
    return data;
}

inline ProcessResult RunProcess(const std::vector<std::string>& argv,
                                const std::string& input = "") {
    int in[2], out[2], err[2];
    if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) {
        return {};
    }
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        // The child must drop its copy of in[1] above all, or it would never see the end of its
        // own input.
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) {
            close(fd);
        }
        std::vector<char*> args;
        for (const auto& a : argv) {
            args.push_back(const_cast<char*>(a.c_str()));
        }
        args.push_back(nullptr);
        // execv does no PATH search, so argv[0] has to be a path; it returns only on failure.
        execv(args[0], args.data());
        // _exit skips the exit handlers and stream buffers copied from the test process.
        _exit(127);
    }
    // While the parent held out[1] or err[1], ReadAll would never reach the end.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    if (!input.empty()) {
        (void)!write(in[1], input.data(), input.size());
    }
    close(in[1]);
    // stderr is read after stdout; the programs under test write little to it.
    ProcessResult result;
    result.out = ReadAll(out[0]);
    result.err = ReadAll(err[0]);
    close(out[0]);
    close(err[0]);
    int status = 0;
    // Waiting before reading could hang, as a child blocks on a full pipe.
    waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}
