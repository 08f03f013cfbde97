#pragma once

#include <cstdint>
#include <string>

class MDIChildWin; // a document window of the user interface; opaque to the engine

namespace norv {

struct AppSettings;

// The parameter block of an effect filter as the filter hands it out and takes it back: the
// filter's key, the size of its parameter bytes and their address.
struct EffectFilterParameters
{
    std::uint32_t key;
    std::uint32_t size;
    const void* bytes;
};
static_assert(sizeof(EffectFilterParameters) == 16);

// Return codes of the message-box slots, as the engine compares them.
inline constexpr int hostButtonOk = 0x400;
inline constexpr int hostButtonYes = 0x4000;
inline constexpr int hostButtonNo = 0x10000;

// The engine's only way to the user: one table of calls into the user interface. Texts are
// UTF-16 and zero-terminated; a null text counts as empty. Slots 3 to 34, 36, 37 and 40 to 43
// touch the user interface and are called on the GUI thread only; slot 38 may be called from any
// thread and acts on the progress thread only; slots 39 and 42 are safe from any thread; slots 0
// to 2 are thread-safe. The order of the slots never changes.
//
// Two back-ends fill it: the console one (stderr, non-interactive: questions take their default,
// pickers are cancelled), installed before main runs, and the Qt one, which main installs.
struct HostCallbacks
{
    void* (*alloc)(std::uint32_t size);                                    // 0
    void* (*reallocDiscard)(void* block, std::uint32_t size);              // 1
    void (*free)(void* block);                                             // 2
    int (*refreshView)();                                                  // 3
    void (*updateMainWindow)();                                            // 4
    void (*updateActions)();                                               // 5
    void (*refreshOverview)();                                             // 6
    void (*updateDocumentTitle)();                                         // 7
    void (*repaintImportDialog)();                                         // 8
    int (*showCritical)(const char16_t* text, const char16_t* title);      // 9: returns hostButtonOk
    int (*askYesNo)(const char16_t* text, const char16_t* title);          // 10: hostButtonYes or No
    void (*showStatus)(const char16_t* text);                              // 11
    void (*updateToolWindow)();                                            // 12
    bool (*isToolWindowVisible)();                                         // 13
    bool (*isImportDialogVisible)();                                       // 14
    void (*refreshImportDialog)();                                         // 15
    void (*selectImage)(int index, int follow, int field);                 // 16
    void* (*jpegEncode)(const void* pixels, int width, int height, int* size); // 17: null on failure
    void (*jpegRelease)(void* encoded);                                    // 18
    int (*rawFormatIndex)();                                               // 19: -1 without one
    int (*jpegFormatIndex)();                                              // 20: -1 without one
    const char16_t* (*tempFolder)();                                       // 21: ends with '/'
    int (*scrollBar)(MDIChildWin* window, int horizontal, int operation, int value); // 22
    void (*setCursor)(MDIChildWin* window, int code);                      // 23
    bool (*effectFilterDescriptor)(int menuId, EffectFilterParameters* out); // 24
    int (*effectFilterAction)(int key);                                    // 25
    void (*effectFilterInvoke)(EffectFilterParameters* parameters);        // 26
    void (*exit)(int code);                                                // 27: does not return
    int (*pickHotspotBitmap)(std::u16string* path);                        // 28: nonzero when chosen
    int (*pickBitmap)(std::u16string* path);                               // 29: nonzero when chosen
    void (*locateMovedFolder)(const char16_t* missingPath, std::u16string* folder); // 30: empty: none
    void (*reserved)(const char* text, int forced);                        // 31: the engine log
    void (*zoomIn)();                                                      // 32
    void (*zoomOut)();                                                     // 33
    int (*askHdrMode)();                                                   // 34
    void (*progressBegin)(int cancellable);                                // 35
    void (*progressReset)();                                               // 36
    void (*progressStatus)(const char16_t* text);                          // 37
    void (*progressFraction)(double fraction);                             // 38: negative: no value
    bool (*isCancelled)();                                                 // 39
    void (*showProgressWindow)(int visible);                               // 40
    bool (*isProgressWindowVisible)();                                     // 41
    void (*clearCancel)();                                                 // 42
    int (*progressError)(const char16_t* text, const char16_t* title);     // 43: returns 0
    AppSettings* settings;                                                 // 44
};
static_assert(sizeof(HostCallbacks) == 45 * sizeof(void*));

// The installed table; never null. Set once by main before the engine starts.
extern HostCallbacks* hostCallbacks;

// Hands a printf-style line (formatted in the C locale) to the log slot: logPrintf for
// diagnostics such as timings, logPrintfAlways for lines the log must keep. Any thread.
void logPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void logPrintfAlways(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The log lines handed to logPrintf and logPrintfAlways so far (the newest 256 KiB), for the
// developer console. Any thread.
std::string accumulatedLog();

// Progress reaches the user only from the thread that reports progress (the GUI thread, which
// starts the worker pools); calls from other threads are ignored. By default that is the thread
// that last called markProgressThread (the one that ran static initialisation until then); the
// worker pools install their own test instead.
using ProgressThreadTest = bool (*)();
void setProgressThreadTest(ProgressThreadTest test);
void markProgressThread();
bool onProgressThread();

} // namespace norv
