#pragma once

#include <cstddef>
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

// Replaces `path` with `bytes` so that a crash or a full disk never leaves a half-written file:
// the bytes go to a new file in the same folder, are flushed to the disk, and only then renamed
// over the old one. A symbolic link at `path` is kept and its target replaced. The new file keeps
// the permissions of the one it replaces; a file created anew gets `newFileMode` (before umask).
// On failure returns false, leaves the old file untouched and puts the reason into `error`
// (English, with the system's error text).
bool writeFileAtomically(const std::string& path, std::string_view bytes, unsigned newFileMode,
                         std::string* error = nullptr);

} // namespace platform
