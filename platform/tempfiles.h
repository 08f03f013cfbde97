#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

// Private temporary files (in a private folder, platform/folders.h): created exclusively with
// owner-only access, never reached through a symbolic link, read and written at positions. Every
// call sets errno on failure and never throws.
namespace platform {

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

// Gives the disk blocks under [offset, offset + size) back, the file's size unchanged: the range
// reads as zeros afterwards. False when the file system cannot (the range then keeps its blocks).
bool releaseFileRange(int fd, std::uint64_t offset, std::uint64_t size);

void closeFile(int fd);

// Removes the name itself (a symbolic link is removed, not followed). False when it failed.
bool removeFile(const std::filesystem::path& file);

} // namespace platform
