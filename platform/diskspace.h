#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace platform {

// Bytes an unprivileged user may still write on the file system holding `path` (UTF-8); empty
// when the file system cannot be queried.
std::optional<std::uint64_t> freeDiskSpace(const std::string& path);

} // namespace platform
