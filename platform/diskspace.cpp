#include "platform/diskspace.h"

#include <sys/statfs.h>
#include <sys/statvfs.h>

namespace platform {

std::optional<std::uint64_t> freeDiskSpace(const std::string& path)
{
    struct statvfs info{};
    if (path.empty() || ::statvfs(path.c_str(), &info) != 0) return std::nullopt;
    return std::uint64_t(info.f_bavail) * std::uint64_t(info.f_frsize);
}

bool isMemoryFileSystem(const std::string& path)
{
    // The magic numbers of <linux/magic.h>.
    constexpr unsigned long tmpfsMagic = 0x01021994, ramfsMagic = 0x858458f6;
    struct statfs info{};
    if (path.empty() || ::statfs(path.c_str(), &info) != 0) return false;
    const unsigned long type = static_cast<unsigned long>(info.f_type);
    return type == tmpfsMagic || type == ramfsMagic;
}

} // namespace platform
