#pragma once

#include "engine/HostCallbacks.h"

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

} // namespace norv
