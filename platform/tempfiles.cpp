#include "platform/tempfiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace platform {

bool makePrivateFolder(const std::filesystem::path& folder)
{
    std::string name = folder.string();
    while (name.size() > 1 && name.back() == '/') name.pop_back();
    if (::mkdir(name.c_str(), 0700) != 0 && errno != EEXIST) return false;
    // Open without following a link and check what was opened, so a link or a foreign folder
    // planted under the name is refused rather than used.
    const int fd = ::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat info
    {
    };
    bool ok = ::fstat(fd, &info) == 0;
    if (ok && (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())) {
        errno = EACCES;
        ok = false;
    }
    if (ok && (info.st_mode & 077) != 0) ok = ::fchmod(fd, info.st_mode & 0700) == 0;
    const int savedErrno = errno;
    ::close(fd);
    errno = savedErrno;
    return ok;
}

std::filesystem::path makeUniquePrivateFolder(const std::filesystem::path& parent, const std::string& prefix)
{
    std::string pattern = (parent / (prefix + "XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) return {};
    return std::filesystem::path(pattern + "/");
}

int createPrivateFile(const std::filesystem::path& file)
{
    int fd;
    do fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    while (fd < 0 && errno == EINTR);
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

bool removeFile(const std::filesystem::path& file)
{
    return ::unlink(file.c_str()) == 0;
}

std::uint64_t processId()
{
    return std::uint64_t(::getpid());
}

std::uint64_t userId()
{
    return std::uint64_t(::geteuid());
}

std::string errorText(int errorNumber)
{
    char buffer[256];
    // GNU strerror_r returns the text, which may or may not be the buffer.
    const char* text = ::strerror_r(errorNumber, buffer, sizeof(buffer));
    return text ? std::string(text) : std::string();
}

} // namespace platform
