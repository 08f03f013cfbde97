/*
 * Pushes text straight to the standard descriptors with write(2), keeping no buffer. Only
 * writeStderr consults the atomic sink pointer that routeStderr sets; the other writers bypass it.
 */
#include "platform/console.h"

#include <atomic>
#include <cerrno>
#include <unistd.h>

namespace platform {
namespace {

void writeAll(int fd, std::string_view text)
{
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        // After 3 of 10 bytes went out, 7 remain for the next turn.
        text.remove_prefix(std::size_t(n));
    }
}

std::atomic<TextSink> stderrSink{nullptr};

} // namespace

void routeStderr(TextSink sink)
{
    stderrSink.store(sink);
}

void writeStderrUnrouted(std::string_view text)
{
    writeAll(STDERR_FILENO, text);
}

void writeStdout(std::string_view text)
{
    writeAll(STDOUT_FILENO, text);
}

void writeStderr(std::string_view text)
{
    // Loaded once, so the pointer tested is the one called.
    if (const TextSink sink = stderrSink.load())
        sink(text);
    else
        writeAll(STDERR_FILENO, text);
}

bool stderrIsTerminal()
{
    return ::isatty(STDERR_FILENO) == 1;
}

} // namespace platform
