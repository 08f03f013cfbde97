#pragma once

// A private X server (Xvfb) for one test, found by the display number it reports once it accepts
// clients, and killed by its process id when the test ends. `display` stays empty when Xvfb could
// not start (scripts/setup installs it).

#include <csignal>
#include <string>
#include <vector>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace norv::testsupport {

class PrivateXServer
{
public:
    // `screen` is Xvfb's "WxHxD"; `dpi` 0 keeps Xvfb's own.
    explicit PrivateXServer(const std::string& screen = "64x64x24", int dpi = 0)
    {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        pid = fork();
        if (pid == 0) {
            close(fds[0]);
            const std::string fd = std::to_string(fds[1]);
            const std::string resolution = std::to_string(dpi);
            std::vector<const char*> args = {"Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-noreset",
                                             "-screen", "0", screen.c_str()};
            if (dpi > 0) {
                args.push_back("-dpi");
                args.push_back(resolution.c_str());
            }
            args.push_back(nullptr);
            execvp("Xvfb", const_cast<char* const*>(args.data()));
            _exit(127);
        }
        close(fds[1]);
        pollfd p{fds[0], POLLIN, 0};
        std::string number;
        char c;
        while (poll(&p, 1, 20000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        close(fds[0]);
        if (!number.empty())
            display = ":" + number;
    }
    ~PrivateXServer()
    {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
    PrivateXServer(const PrivateXServer&) = delete;
    PrivateXServer& operator=(const PrivateXServer&) = delete;

    std::string display;

private:
    pid_t pid = -1;
};

} // namespace norv::testsupport
