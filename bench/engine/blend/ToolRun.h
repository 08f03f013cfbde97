#pragma once

// Runs a peer tool of a benchmark as a child process: wall time, processor time (user + system),
// peak RSS and success. A tool that runs past its time limit is stopped and reported as failed,
// its wall time then being a lower bound.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace benchpeer {

struct ToolRun
{
    double seconds = 0;
    double cpuSeconds = 0;
    std::int64_t rssBytes = 0;
    bool ok = false;
    bool timedOut = false;
};

inline ToolRun runTool(std::vector<std::string> args, double timeLimitSeconds = 0)
{
    ToolRun run;
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::freopen("/dev/null", "w", stdout);
        ::execv(args[0].c_str(), argv.data());
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    if (timeLimitSeconds > 0) {
        while (::wait4(pid, &status, WNOHANG, &usage) == 0) {
            const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            if (elapsed > timeLimitSeconds) {
                ::kill(pid, SIGKILL);
                ::wait4(pid, &status, 0, &usage);
                run.timedOut = true;
                break;
            }
            ::usleep(20000);
        }
    } else {
        ::wait4(pid, &status, 0, &usage);
    }
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.cpuSeconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     1e-6 * double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
    run.rssBytes = std::int64_t(usage.ru_maxrss) * 1024;
    run.ok = !run.timedOut && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

} // namespace benchpeer
