#include "platform/diskspace.h"

#include <sys/statvfs.h>

namespace platform {

std::optional<std::uint64_t> freeDiskSpace(const std::string& path)
{
    struct statvfs info{};
    if (path.empty() || ::statvfs(path.c_str(), &info) != 0) return std::nullopt;
    return std::uint64_t(info.f_bavail) * std::uint64_t(info.f_frsize);
}

} // namespace platform
