/*
 * Serves the engine's host calls without a window, by printing to stderr, giving fixed answers and
 * keeping progress as plain state. The engine reaches these functions through the
 * consoleHostCallbacks table once it is the installed one. The progress slots share one record
 * under progressMutex, while the cancel flag, the error count and the debug switch are atomics
 * that need no lock. A run starts with progressBegin and lasts until consoleProgressEnd; between
 * runs, status texts and fractions are dropped, but errors are still printed and counted.
 */
#include "engine/host/ConsoleHost.h"

#include "engine/host/AppSettings.h"
#include "engine/host/Folders.h"
#include "platform/console.h"
#include "platform/paths.h"

#include <atomic>
#include <cstdlib>
#include <cstdio>
#include <mutex>

namespace norv {
namespace {

std::u16string text(const char16_t* t)
{
    // Constructing a string from a null pointer is undefined, so null becomes an empty text here.
    return t ? std::u16string(t) : std::u16string();
}

void printMessage(const char16_t* title, const char16_t* message, const char* suffix = "")
{
    // The line is assembled first and written in one call. Title "Save", message "Overwrite?" and
    // suffix " [yes]" give "Save: Overwrite? [yes]"; an empty title drops the colon too.
    std::string line = platform::toUtf8(text(title));
    if (!line.empty())
        line += ": ";
    line += platform::toUtf8(text(message));
    line += suffix;
    line += '\n';
    platform::writeStderr(line);
}

std::atomic<int> errorCount{0};
std::atomic<bool> debugLines{false};

// Progress state: written on the progress thread, the cancel flag read from any thread.
std::mutex progressMutex;
ConsoleProgress progress{false, false, true, -1.0};
std::atomic<bool> cancelled{false};

// The plain C heap, as the image module's host memory functions use it; kept here so the host
// table depends on no engine folder.
void* alloc(std::uint32_t size)
{
    return std::malloc(size);
}

void* reallocDiscard(void* block, std::uint32_t size)
{
    // The old contents are not carried over, and the old block is gone even when the new
    // allocation returns null.
    std::free(block);
    return std::malloc(size);
}

void release(void* block)
{
    std::free(block);
}

int showCritical(const char16_t* message, const char16_t* title)
{
    printMessage(title, message);
    ++errorCount;
    return hostButtonOk;
}

int askYesNo(const char16_t* message, const char16_t* title)
{
    printMessage(title, message, " [yes]");
    return hostButtonYes;
}

void showStatus(const char16_t*) {}

void log(const char* line, int forced)
{
    if ((forced || debugLines.load(std::memory_order_relaxed)) && line) {
        std::string text = line;
        if (text.empty() || text.back() != '\n')
            text += '\n';
        platform::writeStderr(text);
    }
}

void progressBegin(int cancellable)
{
    std::lock_guard lock(progressMutex);
    cancelled = false;
    progress.fraction = -1.0;
    // A begin inside a running run restarts the fraction and clears the cancel flag, but keeps the
    // outer run's cancellable and visible settings.
    if (!progress.running) {
        progress.running = true;
        progress.cancellable = cancellable != 0;
        progress.visible = true;
    }
}

void progressReset()
{
    std::lock_guard lock(progressMutex);
    if (progress.running)
        progress.fraction = 0.0;
}

void progressStatus(const char16_t* status)
{
    // The state is copied under the lock and the text written after it, so slow output does not
    // hold up other progress calls.
    bool running;
    {
        std::lock_guard lock(progressMutex);
        running = progress.running;
    }
    if (running && status)
        platform::writeStderr("Status: " + platform::toUtf8(status) + "\n");
}

void progressFraction(double fraction)
{
    if (!onProgressThread())
        return;
    std::lock_guard lock(progressMutex);
    // Negative values are ignored because -1 marks a run without a fraction yet; while progress is
    // hidden, the last fraction stays.
    if (progress.running && progress.visible && fraction >= 0.0)
        progress.fraction = fraction;
}

bool isCancelled()
{
    return cancelled.load(std::memory_order_relaxed);
}

void showProgressWindow(int visible)
{
    std::lock_guard lock(progressMutex);
    if (progress.running)
        progress.visible = visible != 0;
}

bool isProgressWindowVisible()
{
    std::lock_guard lock(progressMutex);
    return progress.running && progress.visible;
}

void clearCancel()
{
    cancelled.store(false, std::memory_order_relaxed);
}

int progressError(const char16_t* message, const char16_t* title)
{
    // Unlike the window, errors are printed outside a progress run too: a batch run has no other
    // place to report them.
    printMessage(title, message);
    ++errorCount;
    return 0;
}

} // namespace

namespace windowlessHost {

int noView() { return 0; }
void nothing() {}
bool no() { return false; }
int noFormat() { return -1; }
void selectImage(int, int, int) {}
// Null is the only result, and size is left unwritten, so a caller must test the pointer before
// reading it.
void* jpegEncode(const void*, int, int, int*) { return nullptr; }
void jpegRelease(void*) {}
int scrollBar(MDIChildWin*, int, int, int) { return 0; }
void setCursor(MDIChildWin*, int) {}
bool effectFilterDescriptor(int, EffectFilterParameters*) { return false; }
int effectFilterAction(int) { return 0; }
void effectFilterInvoke(EffectFilterParameters*) {}

void exitProcess(int code)
{
    std::fflush(nullptr);
    std::exit(code);
}

int pickNothing(std::u16string* path)
{
    if (path)
        path->clear();
    return 0;
}

void locateNothing(const char16_t*, std::u16string* folder)
{
    if (folder)
        folder->clear();
}

// Without a window nobody can be asked: the answer is the one the HDR question offers by
// default, exposure fusion.
int askHdrMode() { return 1; }

} // namespace windowlessHost

using namespace windowlessHost;

// The entries are matched to the fields of HostCallbacks by position alone. Many slots share a
// signature, so two swapped entries can compile without an error.
HostCallbacks consoleHostCallbacks = {
    alloc,
    reallocDiscard,
    release,
    noView,
    nothing,
    nothing,
    nothing,
    nothing,
    nothing,
    showCritical,
    askYesNo,
    showStatus,
    nothing,
    no,
    no,
    nothing,
    selectImage,
    jpegEncode,
    jpegRelease,
    noFormat,
    noFormat,
    tempFolderText,
    scrollBar,
    setCursor,
    effectFilterDescriptor,
    effectFilterAction,
    effectFilterInvoke,
    exitProcess,
    pickNothing,
    pickNothing,
    locateNothing,
    log,
    nothing,
    nothing,
    askHdrMode,
    progressBegin,
    progressReset,
    progressStatus,
    progressFraction,
    isCancelled,
    showProgressWindow,
    isProgressWindowVisible,
    clearCancel,
    progressError,
    &appSettings,
};

void installConsoleHost()
{
    hostCallbacks = &consoleHostCallbacks;
}

void consoleProgressEnd()
{
    std::lock_guard lock(progressMutex);
    // The fraction outlives the run so that a summary can still read it: a run ended at 0.75
    // leaves {false, false, true, 0.75}.
    progress = ConsoleProgress{false, false, true, progress.fraction};
}

ConsoleProgress consoleProgress()
{
    std::lock_guard lock(progressMutex);
    return progress;
}

int consoleErrorCount()
{
    return errorCount.load();
}

void setConsoleDebugLines(bool on)
{
    debugLines.store(on);
}

} // namespace norv
