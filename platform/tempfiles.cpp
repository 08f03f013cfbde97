/*
 * Creates, reads, writes and removes temporary files through raw descriptors. A created file is
 * registered with the termination handler and forgotten on removal; one merely opened is not
 * registered here. Transfers carry their own offset, so the descriptor's file position is neither
 * used nor moved.
 */
#include "platform/tempfiles.h"

#include "platform/termination.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

int createPrivateFile(const std::filesystem::path& file)
{
    // Held until the return, so the handler waits from before the open until the path is
    // registered.
    const FileCreation creation;
    if (!creation.allowed) {
        errno = EINTR;
        return -1;
    }
    int fd;
    do fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    while (fd < 0 && errno == EINTR);
    if (fd >= 0)
        removeOnTermination(file.string());
    return fd;
}

int openPrivateFile(const std::filesystem::path& file)
{
    int fd;
    do fd = ::open(file.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    return fd;
}

bool writeFileAt(int fd, std::uint64_t offset, const void* data, std::size_t size)
{
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, p, size, off_t(offset));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) { // no progress and no error: treat as a full disk
            errno = ENOSPC;
            return false;
        }
        // After 3 of 10 bytes written at offset 100, the next round writes 7 at 103.
        p += n;
        offset += std::uint64_t(n);
        size -= std::size_t(n);
    }
    return true;
}

std::int64_t readFileAt(int fd, std::uint64_t offset, void* data, std::size_t size)
{
    char* p = static_cast<char*>(data);
    std::int64_t total = 0;
    while (size > 0) {
        const ssize_t n = ::pread(fd, p, size, off_t(offset));
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        // End of file: 10 bytes asked at offset 95 of a 100-byte file give 5.
        if (n == 0) break;
        p += n;
        offset += std::uint64_t(n);
        size -= std::size_t(n);
        total += n;
    }
    return total;
}

void closeFile(int fd)
{
    if (fd >= 0) ::close(fd);
}

bool releaseFileRange(int fd, std::uint64_t offset, std::uint64_t size)
{
    // fallocate rejects a zero length with EINVAL.
    if (size == 0) return true;
    int r;
    do r = ::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, off_t(offset), off_t(size));
    while (r != 0 && errno == EINTR);
    return r == 0;
}

bool removeFile(const std::filesystem::path& file)
{
    // Forgotten first: after the unlink, this could drop the registration of a new file created
    // under the same name.
    keepOnTermination(file.string());
    return ::unlink(file.c_str()) == 0;
}

} // namespace platform
