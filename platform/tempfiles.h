#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

// Private temporary files: a folder only this user can enter, files created exclusively with
// owner-only access, never reached through a symbolic link. Every call sets errno on failure and
// never throws.
namespace platform {

// Creates `folder` with mode 0700 when it is missing (its parent must exist). An existing folder
// is accepted only when it is a real directory, not a symbolic link, owned by this user; group and
// other access are then removed from it. False when the folder cannot be made private.
bool makePrivateFolder(const std::filesystem::path& folder);

// Creates a new folder with mode 0700 and a unique name (`prefix` followed by random
// characters) in `parent`, never reusing an existing one. Returns its path with a trailing '/',
// or an empty path on failure.
std::filesystem::path makeUniquePrivateFolder(const std::filesystem::path& parent, const std::string& prefix);

// Creates a new file for reading and writing, mode 0600. Fails (EEXIST) when the name is taken,
// including by a symbolic link. Returns the descriptor, or -1.
int createPrivateFile(const std::filesystem::path& file);

// Opens an existing file for reading and writing without following a symbolic link; -1 on
// failure.
int openPrivateFile(const std::filesystem::path& file);

// Writes all `size` bytes at `offset`, going on after short writes and interruptions. False on
// failure; errno tells why (ENOSPC: the disk is full).
bool writeFileAt(int fd, std::uint64_t offset, const void* data, std::size_t size);

// Reads up to `size` bytes at `offset`; fewer only at the end of the file. Returns the count
// read, or -1 on failure.
std::int64_t readFileAt(int fd, std::uint64_t offset, void* data, std::size_t size);

void closeFile(int fd);

// Removes the name itself (a symbolic link is removed, not followed). False when it failed.
bool removeFile(const std::filesystem::path& file);

// The id of this process, and of the user it runs for.
std::uint64_t processId();
std::uint64_t userId();

// The system's text for an errno value, in English.
std::string errorText(int errorNumber);

} // namespace platform
