#pragma once

#include <functional>

class QuillmereQT;

// What a caller that drives the window program itself adds to its start-up.
struct StartupDriver
{
    // Called once the main window exists, before it is shown and before the command line is
    // handled. A caller that sets it answers every window the program opens, so modal windows
    // come up even on the offscreen platform.
    std::function<void(QuillmereQT&)> windowCreated;
};

// The whole window program: the application object, settings, command line, main window and
// event loop; returns the program's exit code. main() is this and nothing else.
int runQuillmere(int argc, char** argv, const StartupDriver& driver = {});
