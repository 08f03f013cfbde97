#include "engine/host/HostCallbacks.h"

#include "engine/host/ConsoleHost.h"
#include "platform/cformat.h"

#include <atomic>
#include <mutex>
#include <thread>

namespace norv {

// Constant-initialised, so every engine call finds a table, even from static initialisers.
HostCallbacks* hostCallbacks = &consoleHostCallbacks;

namespace {

constexpr std::size_t logLimitBytes = 256 * 1024;
std::mutex logMutex;
std::string logText; // guarded by logMutex

void logLine(int forced, const char* format, std::va_list args)
{
    std::string line = platform::vformatC(format, args);
    {
        std::lock_guard lock(logMutex);
        logText += line;
        if (line.empty() || line.back() != '\n')
            logText += '\n';
        if (logText.size() > logLimitBytes) {
            // Drop the oldest lines, cutting at a line start.
            std::size_t cut = logText.size() - logLimitBytes;
            const std::size_t nl = logText.find('\n', cut);
            cut = nl == std::string::npos ? logText.size() : nl + 1;
            logText.erase(0, cut);
        }
    }
    if (hostCallbacks && hostCallbacks->reserved)
        hostCallbacks->reserved(line.c_str(), forced);
}

std::atomic<ProgressThreadTest> progressThreadTest{nullptr};
// The thread that ran static initialisation is the one that calls main.
std::atomic<std::thread::id> progressThreadId{std::this_thread::get_id()};

} // namespace

void logPrintf(const char* format, ...)
{
    std::va_list args;
    va_start(args, format);
    logLine(0, format, args);
    va_end(args);
}

void logPrintfAlways(const char* format, ...)
{
    std::va_list args;
    va_start(args, format);
    logLine(1, format, args);
    va_end(args);
}

std::string accumulatedLog()
{
    std::lock_guard lock(logMutex);
    return logText;
}

void setProgressThreadTest(ProgressThreadTest test)
{
    progressThreadTest.store(test);
}

void markProgressThread()
{
    progressThreadId.store(std::this_thread::get_id());
}

bool onProgressThread()
{
    if (const ProgressThreadTest test = progressThreadTest.load())
        return test();
    return progressThreadId.load() == std::this_thread::get_id();
}

} // namespace norv
