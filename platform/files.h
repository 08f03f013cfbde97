#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

namespace platform {

enum class ReadResult
{
    Ok,
    Missing,  // no such file (or a folder of that name does not exist)
    TooLarge, // larger than the caller's limit; nothing was read
    Failed    // exists but cannot be read (permissions, I/O error, not a regular file)
};

// Reads a whole file (UTF-8 path) into `bytes`, refusing files above `maxBytes`. On any result
// other than Ok, `bytes` is empty.
ReadResult readWholeFile(const std::string& path, std::size_t maxBytes, std::string& bytes);

// True when `path` (UTF-8) names a regular file this process can open for reading. Folders, FIFOs
// and devices answer false without blocking (a FIFO with no writer would block a plain open).
bool isReadableRegularFile(const std::string& path);

// Opens `path` (UTF-8) for reading only when it is a regular file: opened without blocking (a
// FIFO with no writer would hang a plain open, and a device is nobody's input), checked by fstat on
// the descriptor itself, then switched back to blocking reads. With `followLinks` false a symbolic
// link at the last component is refused too. Returns the descriptor (close-on-exec), or -1 with
// errno set (EINVAL for what is not a regular file, ELOOP for a refused link).
int openRegularFileForReading(const std::string& path, bool followLinks = true);

// Opens `relative` (UTF-8, '/'-separated) below the folder `folder` for reading, following no
// symbolic link below the folder: each component is opened with openat below the one before and
// O_NOFOLLOW, the file itself without blocking, and only a regular file is returned. For names a
// file from elsewhere gives (a tour's tiles), which must not lead out of its folder. A name that is
// absolute or has a ".." component is refused. Returns the descriptor (close-on-exec, blocking
// reads), or -1 with errno set (ELOOP for a link, EINVAL for a refused name or what is not a
// regular file).
int openRegularFileBelow(const std::string& folder, const std::string& relative);

// Opens `path` (UTF-8) for writing from its start, creating it with `newFileMode` (before umask)
// or emptying it, but never through a symbolic link and never anything but a regular file: for
// files written straight into a folder of the program's own making. Null (errno set) otherwise.
std::FILE* openRegularFileForWriting(const std::string& path, unsigned newFileMode = 0666);

// Replaces `path` with `bytes` so that a crash or a full disk never leaves a half-written file:
// the bytes go to a new file in the same folder, are flushed to the disk, and only then renamed
// over the old one. A symbolic link at `path` that belongs to this user and leads to a file of
// theirs (or to none) is kept and its target replaced; any other link is replaced itself, so a
// link planted in a shared folder never redirects the write. The new file keeps
// the permissions of the one it replaces; a file created anew gets `newFileMode` (before umask).
// On failure returns false, leaves the old file untouched and puts the reason into `error`
// (English, with the system's error text). Like AtomicFileWriter, never replaces what is not a
// regular file.
bool writeFileAtomically(const std::string& path, std::string_view bytes, unsigned newFileMode,
                         std::string* error = nullptr);

// Whether `path` names something a small output is written straight into, never replaced: a FIFO,
// the null device, or this process's own standard output or error (as /dev/stdout names them).
// Any other name that is not a regular file (a device, a socket) is nobody's output.
bool isWriteThroughTarget(const std::string& path);
// Writes `bytes` into such a target as it is: no temporary file, no rename. False with the reason
// in `error` when it cannot be opened, is no longer such a target, or the write fails.
// A FIFO that nothing reads yet is waited for; `waiting` (may be null) is called first, with the
// path, so the caller can say so.
bool writeThrough(const std::string& path, std::string_view bytes, std::string* error = nullptr,
                  void (*waiting)(const std::string& path) = nullptr);

// For writers that must be handed a file name: creates a new empty file beside `path` (beside its
// link's target as writeFileAtomically follows links) under a random name ending in `suffix`,
// with O_EXCL and never through a symbolic link, mode `mode` before umask. Returns its name, or
// an empty string with the reason in `error`. replaceWithFile() then puts the written file in
// the place of `path` as writeFileAtomically does (keeping a replaced file's mode and owner), or
// deletes it on failure.
std::string createTemporaryFile(const std::string& path, const std::string& suffix, unsigned mode,
                                std::string* error = nullptr);
bool replaceWithFile(const std::string& written, const std::string& path, std::string* error = nullptr);

// The same replacement for writers that stream their bytes: open() creates the new file beside
// the target (the target of a symbolic link at `path`, as above), the caller writes to descriptor(), and
// commit() gives it the old file's permissions (and owner, where allowed), flushes it to the disk,
// renames it over the target and flushes the folder. Destroying or discarding an uncommitted
// writer deletes the new file. One thread uses a writer at a time. Nothing but a regular file (or
// a link, as above) is ever renamed over: open() and commit() refuse a device, a FIFO or a socket
// at the name, which a rename would turn into a file of ours.
class AtomicFileWriter
{
public:
    AtomicFileWriter() = default;
    ~AtomicFileWriter();
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

    // False with the reason in `error` when no new file can be made.
    bool open(const std::string& path, unsigned newFileMode, std::string* error = nullptr);
    int descriptor() const { return fd; }
    // A stdio stream over a duplicate of the descriptor, for writers that need one; the caller
    // flushes and closes it before commit(). Null when it cannot be made.
    std::FILE* openStream();
    const std::string& temporaryPath() const { return temp; }
    // False with the reason in `error` when the bytes may not all be on the disk; the old file is
    // then untouched and the new one deleted.
    bool commit(std::string* error = nullptr);
    void discard();

private:
    int fd = -1;
    std::string target, temp;
    bool replacing = false;
    unsigned oldMode = 0, oldUser = 0, oldGroup = 0;
};

} // namespace platform
