#include "platform/files.h"

#include <cerrno>
#include <cstdint>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

void setError(std::string* error, const std::string& what, int err)
{
    if (error)
        *error = what + ": " + std::strerror(err);
}

// Follows symbolic links so that a user's linked settings file stays a link to their copy.
std::string resolveLinks(const std::string& path)
{
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
        return path;
    char* real = ::realpath(path.c_str(), nullptr);
    if (!real) {
        // A dangling link: write where it points, resolved relative to the link's folder.
        char target[PATH_MAX];
        const ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
        if (n <= 0)
            return path;
        std::string t(target, std::size_t(n));
        if (t.front() == '/')
            return t;
        const std::size_t slash = path.rfind('/');
        return slash == std::string::npos ? t : path.substr(0, slash + 1) + t;
    }
    std::string resolved(real);
    std::free(real);
    return resolved;
}

bool writeAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes.remove_prefix(std::size_t(n));
    }
    return true;
}

} // namespace

ReadResult readWholeFile(const std::string& path, std::size_t maxBytes, std::string& bytes)
{
    bytes.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT || errno == ENOTDIR ? ReadResult::Missing : ReadResult::Failed;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return ReadResult::Failed;
    }
    if (std::uint64_t(st.st_size) > maxBytes) {
        ::close(fd);
        return ReadResult::TooLarge;
    }
    // The size is a hint only: the file may grow or shrink while it is read.
    bytes.reserve(std::size_t(st.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ::close(fd);
            bytes.clear();
            return ReadResult::Failed;
        }
        if (n == 0)
            break;
        if (bytes.size() + std::size_t(n) > maxBytes) {
            ::close(fd);
            bytes.clear();
            return ReadResult::TooLarge;
        }
        bytes.append(buffer, std::size_t(n));
    }
    ::close(fd);
    return ReadResult::Ok;
}

bool writeFileAtomically(const std::string& path, std::string_view bytes, unsigned newFileMode,
                         std::string* error)
{
    const std::string target = resolveLinks(path);
    const std::size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string(".") : target.substr(0, slash + 1);
    std::string temp = target + ".tmp-XXXXXX";

    mode_t mode;
    struct stat old;
    if (::stat(target.c_str(), &old) == 0) {
        mode = old.st_mode & 07777;
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = mode_t(newFileMode) & ~mask;
    }

    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        setError(error, "cannot create a temporary file in " + folder, errno);
        return false;
    }
    int err = 0;
    std::string what;
    if (::fchmod(fd, mode) != 0) {
        err = errno, what = "cannot set the permissions of " + temp;
    } else if (!writeAll(fd, bytes)) {
        err = errno, what = "cannot write " + temp;
    } else if (::fsync(fd) != 0) {
        err = errno, what = "cannot flush " + temp;
    }
    if (::close(fd) != 0 && err == 0)
        err = errno, what = "cannot close " + temp;
    if (err == 0 && ::rename(temp.c_str(), target.c_str()) != 0)
        err = errno, what = "cannot rename " + temp + " to " + target;
    if (err != 0) {
        ::unlink(temp.c_str());
        setError(error, what, err);
        return false;
    }
    // Make the rename itself durable; failing here loses nothing already written.
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

} // namespace platform
