#pragma once

#include <string>

// Files a run must not leave behind when a signal ends it (Ctrl+C, a kill, a closed terminal):
// temporary copies and swap files in the private temporary folder, and outputs still being written
// under their temporary names. Every file is registered when it is created and forgotten when it
// is removed or renamed into place; the signal handler removes what is registered, then ends the
// process as the signal would have. Registering and forgetting are thread-safe; the handler does
// only what a signal handler may (unlink, open, getdents, close).
namespace platform {

// Installs the handler for SIGINT, SIGTERM and SIGHUP, and ignores SIGXFSZ and SIGPIPE (a write
// past the file-size limit then fails with EFBIG, one to a pipe nobody reads any more with EPIPE).
// Once per process, from the start-up.
void installTerminationCleanup();

// What the handler says before the process ends: called once, with the signal, on the handler's
// thread once every other thread has stopped. It may do only what a signal handler may (no
// allocation, no lock): write(2) to a descriptor, read the clock. Null: nothing is said.
using TerminationNote = void (*)(int signal);
void setTerminationNote(TerminationNote note);
// "SIGINT", "SIGTERM", "SIGHUP" (else "signal"); a constant, safe in a handler.
const char* terminationSignalName(int signal);

// Registers a file the handler removes. With `withWritersTemporaries`, also every file beside it
// whose name is its name followed by ".tmp-": the temporaries that writers make for a file
// handed to them (an image plug-in writes its own new file beside the name it was given). Paths
// longer than the registry holds (1023 bytes), or beyond its 65,536 files, are not registered.
void removeOnTermination(const std::string& path, bool withWritersTemporaries = false);
// Forgets a registered file (it was removed, or renamed into its final place).
void keepOnTermination(const std::string& path);
// Registers a folder the handler removes with everything in it (three levels deep at most): a
// result built beside its final place before it is swapped in. The folder must exist; the handler
// removes only that folder, not another one found under its name by then. keepOnTermination
// forgets it.
void removeFolderOnTermination(const std::string& path);

// Brackets creating a file and registering it. A signal that comes in between would otherwise
// miss the new file: the handler waits (a second at most) until every file being created is
// registered, and once the process is ending no new file is begun (false: do not create it).
bool beginFileCreation();
void endFileCreation();

// The same as a scope; `allowed` is false once the process is ending.
class FileCreation
{
public:
    FileCreation() : allowed(beginFileCreation()) {}
    ~FileCreation() { endFileCreation(); }
    FileCreation(const FileCreation&) = delete;
    FileCreation& operator=(const FileCreation&) = delete;
    const bool allowed;
};

} // namespace platform
