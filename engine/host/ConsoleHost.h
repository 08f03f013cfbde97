#pragma once

#include "engine/host/HostCallbacks.h"

namespace norv {

// The console back-end of HostCallbacks, for the command-line batch mode and the tests, and the
// table installed before main runs. It never waits for anyone: messages and errors go to stderr,
// questions take their default answer (Yes), pickers are cancelled, and the slots that act on
// windows do what they do when there is no document window. Progress is kept as state; status
// texts of a progress run go to stderr.
extern HostCallbacks consoleHostCallbacks;

// Makes the console back-end the installed table.
void installConsoleHost();

// Ends the console back-end's progress run (the counterpart of the progressBegin slot, which the
// caller of a long task calls once the task is over). GUI thread.
void consoleProgressEnd();

// The console back-end's progress state, for the batch mode's summary and the tests.
struct ConsoleProgress
{
    bool running;
    bool cancellable;
    bool visible;
    double fraction; // the last fraction given; -1 before any
};
ConsoleProgress consoleProgress();

// How many errors and critical messages the console back-end has printed, so a caller that
// failed can tell whether the user has already been told why.
int consoleErrorCount();

// Debug lines of the log (those not forced) go to stderr too when on; off by default.
void setConsoleDebugLines(bool on);

// The slots as they act while no document window, picker or effect filter exists; both back-ends
// share them until those windows come.
namespace windowlessHost {
int noView();
void nothing();
bool no();
int noFormat();
void selectImage(int index, int follow, int field);
void* jpegEncode(const void* pixels, int width, int height, int* size);
void jpegRelease(void* encoded);
int scrollBar(MDIChildWin* window, int horizontal, int operation, int value);
void setCursor(MDIChildWin* window, int code);
bool effectFilterDescriptor(int menuId, EffectFilterParameters* out);
int effectFilterAction(int key);
void effectFilterInvoke(EffectFilterParameters* parameters);
// Flushes the C streams and ends the process.
void exitProcess(int code);
int pickNothing(std::u16string* path);
void locateNothing(const char16_t* missingPath, std::u16string* folder);
int askHdrMode();
} // namespace windowlessHost

} // namespace norv
