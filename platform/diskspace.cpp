/*
 * Asks the kernel about storage: free space, a folder's allocated bytes and the file system type.
 * Nothing is cached, and a failed query yields an empty, zero or false result.
 */
#include "platform/diskspace.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>

namespace platform {

std::optional<std::uint64_t> freeDiskSpace(const std::string& path)
{
    struct statvfs info{};
    if (path.empty() || ::statvfs(path.c_str(), &info) != 0) return std::nullopt;
    // f_bavail counts units of f_frsize, not f_bsize: 1000 units of 4096 give 4,096,000 bytes.
    return std::uint64_t(info.f_bavail) * std::uint64_t(info.f_frsize);
}

std::uint64_t folderFileBytes(const std::string& folder)
{
    DIR* dir = folder.empty() ? nullptr : ::opendir(folder.c_str());
    if (!dir) return 0;
    std::uint64_t bytes = 0;
    while (const dirent* entry = ::readdir(dir)) {
        struct stat info{};
        // Links are not followed and subfolders add nothing. st_blocks counts 512-byte units, so 8
        // blocks add 4096 bytes whatever the file's length.
        if (::fstatat(::dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode))
            bytes += std::uint64_t(info.st_blocks) * 512;
    }
    ::closedir(dir);
    return bytes;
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
