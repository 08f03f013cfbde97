#include "platform/files.h"

#include <cerrno>
#include <cstdint>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <random>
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

// Creates a new file beside `target` with a random suffix and the given mode (before umask),
// never through a symbolic link; returns the descriptor and its name, or -1 with errno set.
int createTemporary(const std::string& target, mode_t mode, std::string& name)
{
    static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = target + ".tmp-";
        for (int k = 0; k < 6; ++k)
            name += letters[random() % (sizeof letters - 1)];
        const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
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

    // A new file gets newFileMode through open, which applies the umask; reading the umask
    // instead would mean setting it, which races with every other thread creating files.
    struct stat old;
    const bool replacing = ::stat(target.c_str(), &old) == 0;
    std::string temp;
    const int fd = createTemporary(target, replacing ? 0600 : mode_t(newFileMode), temp);
    if (fd < 0) {
        setError(error, "cannot create a temporary file in " + folder, errno);
        return false;
    }
    int err = 0;
    std::string what;
    if (replacing && ::fchmod(fd, old.st_mode & 07777) != 0) {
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
