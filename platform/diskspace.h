#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace platform {

// Bytes an unprivileged user may still write on the file system holding `path` (UTF-8); empty
// when the file system cannot be queried.
std::optional<std::uint64_t> freeDiskSpace(const std::string& path);

// Whether the file system holding `path` keeps its files in memory (tmpfs, ramfs): inside a memory
// control group their pages are charged to the group that wrote them, so what a run writes there
// is memory it holds, not memory it gave up. False when it cannot be told.
bool isMemoryFileSystem(const std::string& path);

// Bytes of storage the files directly in `folder` take now (their allocated blocks, so a sparse
// file counts what it holds); 0 when the folder cannot be read.
std::uint64_t folderFileBytes(const std::string& folder);

} // namespace platform
