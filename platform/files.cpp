#include "platform/files.h"

#include "platform/termination.h"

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

// Follows symbolic links so that a user's linked settings file stays a link to their copy, but
// only a link of this user's to a file of theirs (or to none yet): a link someone else planted in
// a shared folder, or one to another's file, is replaced itself and its target left alone.
std::string resolveLinks(const std::string& path)
{
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
        return path;
    if (st.st_uid != ::geteuid())
        return path;
    struct stat target;
    if (::stat(path.c_str(), &target) == 0 && target.st_uid != ::geteuid())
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

void syncFolder(const std::string& folder)
{
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

// Creates a new file beside `target` with a random suffix and the given mode (before umask),
// never through a symbolic link; returns the descriptor and its name, or -1 with errno set.
// Registered for removal when a signal ends the process (platform/termination.h) until it is
// renamed into place or deleted; `handedToWriter` includes the writers' temporaries beside it.
int createTemporary(const std::string& target, mode_t mode, std::string& name, const std::string& suffix = {},
                    bool handedToWriter = false)
{
    static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = target + ".tmp-";
        for (int k = 0; k < 6; ++k)
            name += letters[random() % (sizeof letters - 1)];
        name += suffix;
        const FileCreation creation;
        if (!creation.allowed) {
            errno = EINTR;
            return -1;
        }
        const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0)
            removeOnTermination(name, handedToWriter);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

std::string folderOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
}

// True when the name `target` holds something a rename must not replace: anything but a regular
// file or a link (a link is replaced only as resolveLinks decided).
bool holdsNonRegular(const std::string& target, std::string* error)
{
    struct stat st;
    if (::lstat(target.c_str(), &st) != 0 || S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) return false;
    if (error) *error = target + " is not a regular file (a folder, a device, a FIFO or a socket); it is left as it is";
    return true;
}

struct Replaced
{
    bool replacing = false;
    unsigned mode = 0, user = 0, group = 0;
};

Replaced replacedFile(const std::string& target)
{
    Replaced r;
    struct stat old;
    r.replacing = ::stat(target.c_str(), &old) == 0;
    if (r.replacing)
        r.mode = old.st_mode & 07777, r.user = old.st_uid, r.group = old.st_gid;
    return r;
}

// Gives the new file `fd` (named `temp`) the replaced file's owner and mode, flushes it, closes
// it and renames it over `target`. On failure the new file is deleted and the reason set.
bool finishReplacement(int fd, const std::string& temp, const std::string& target, const Replaced& old,
                       std::string* error)
{
    int err = 0;
    std::string what;
    if (old.replacing) {
        // The owner only where the system allows it; the group at least, and the mode last,
        // since a change of owner clears the set-id bits.
        if (::fchown(fd, old.user, old.group) != 0)
            (void)!::fchown(fd, uid_t(-1), old.group);
        if (::fchmod(fd, mode_t(old.mode)) != 0)
            err = errno, what = "cannot set the permissions of " + temp;
    }
    if (err == 0 && ::fsync(fd) != 0)
        err = errno, what = "cannot flush " + temp;
    if (::close(fd) != 0 && err == 0)
        err = errno, what = "cannot close " + temp;
    // The folder is flushed before the rename (the new file's entry) and after it (the
    // replacement), so a crash finds either the old file or the whole new one.
    const std::string folder = folderOf(target);
    if (err == 0)
        syncFolder(folder);
    std::string refused;
    if (err == 0 && holdsNonRegular(target, &refused))
        err = EINVAL, what = refused;
    if (err == 0 && ::rename(temp.c_str(), target.c_str()) != 0)
        err = errno, what = "cannot rename " + temp + " to " + target;
    if (err != 0)
        ::unlink(temp.c_str());
    keepOnTermination(temp);
    if (err != 0) {
        if (!refused.empty() && error) *error = refused;
        else setError(error, what, err);
        return false;
    }
    syncFolder(folder); // failing here loses nothing already written
    return true;
}

} // namespace

std::string createTemporaryFile(const std::string& path, const std::string& suffix, unsigned mode,
                                std::string* error)
{
    const std::string target = resolveLinks(path);
    std::string name;
    const int fd = createTemporary(target, mode_t(mode), name, suffix, true);
    if (fd < 0) {
        setError(error, "cannot create a temporary file in " + folderOf(target), errno);
        return {};
    }
    ::close(fd);
    return name;
}

bool replaceWithFile(const std::string& written, const std::string& path, std::string* error)
{
    const int fd = ::open(written.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        setError(error, "cannot open " + written, errno);
        ::unlink(written.c_str());
        keepOnTermination(written);
        return false;
    }
    const std::string target = resolveLinks(path);
    return finishReplacement(fd, written, target, replacedFile(target), error);
}

ReadResult readWholeFile(const std::string& path, std::size_t maxBytes, std::string& bytes)
{
    bytes.clear();
    // Opened without blocking: a FIFO with no writer would otherwise hang the open itself,
    // before the regular-file check below could refuse it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT || errno == ENOTDIR ? ReadResult::Missing : ReadResult::Failed;
    struct stat st;
    const int flags = ::fcntl(fd, F_GETFL);
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || flags < 0 ||
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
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

std::FILE* openRegularFileForWriting(const std::string& path, unsigned newFileMode)
{
    // Once a signal is ending the process no file is begun: its handler is emptying the folders
    // of unfinished outputs, and a file made behind it would be left.
    const FileCreation creation;
    if (!creation.allowed) {
        errno = EINTR;
        return nullptr;
    }
    // Non-blocking so that a FIFO in the file's place cannot hang the open; O_TRUNC waits until
    // the file is known to be a regular one.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode_t(newFileMode));
    if (fd < 0)
        return nullptr;
    struct stat info;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        errno = EINVAL;
        return nullptr;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (::ftruncate(fd, 0) != 0 || flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        const int err = errno;
        ::close(fd);
        errno = err;
        return nullptr;
    }
    std::FILE* stream = ::fdopen(fd, "wb");
    if (!stream) {
        const int err = errno;
        ::close(fd);
        errno = err;
    }
    return stream;
}

bool isReadableRegularFile(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat info;
    const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    ::close(fd);
    return regular;
}

namespace {

// A descriptor opened without blocking, kept only when it is a regular file and then switched to
// blocking reads; else closed, -1 with errno EINVAL.
int keepRegularFile(int fd)
{
    if (fd < 0) return -1;
    struct stat info;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

} // namespace

int openRegularFileForReading(const std::string& path, bool followLinks)
{
    return keepRegularFile(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | (followLinks ? 0 : O_NOFOLLOW)));
}

int openRegularFileBelow(const std::string& folder, const std::string& relative)
{
    if (relative.empty() || relative.front() == '/') {
        errno = EINVAL;
        return -1;
    }
    int at = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (at < 0) return -1;
    std::size_t from = 0;
    while (true) {
        const std::size_t slash = relative.find('/', from);
        const std::string part =
            relative.substr(from, slash == std::string::npos ? std::string::npos : slash - from);
        if (part == "..") {
            ::close(at);
            errno = EINVAL;
            return -1;
        }
        if (slash == std::string::npos) break;
        from = slash + 1;
        if (part.empty() || part == ".") continue;
        const int next = ::openat(at, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int saved = errno;
        ::close(at);
        if (next < 0) {
            errno = saved;
            return -1;
        }
        at = next;
    }
    const int fd = ::openat(at, relative.c_str() + from, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    const int saved = errno;
    ::close(at);
    errno = saved;
    return keepRegularFile(fd);
}

namespace {

bool sameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A FIFO, the null device, or the descriptor 1 or 2 of this process, as `st` describes it.
bool isWriteThrough(const struct stat& st)
{
    if (S_ISFIFO(st.st_mode))
        return true;
    struct stat null;
    if (S_ISCHR(st.st_mode) && ::stat("/dev/null", &null) == 0 && S_ISCHR(null.st_mode) && st.st_rdev == null.st_rdev)
        return true;
    for (const int standard : {1, 2}) {
        struct stat own;
        if (::fstat(standard, &own) == 0 && sameFile(own, st))
            return true;
    }
    return false;
}

} // namespace

bool isWriteThroughTarget(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode) && isWriteThrough(st);
}

bool writeThrough(const std::string& path, std::string_view bytes, std::string* error,
                  void (*waiting)(const std::string& path))
{
    // No O_CREAT and no O_TRUNC: what is written into is there already and stays what it is.
    // Tried without blocking first: a FIFO without a reader fails so, and the wait is said.
    int fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0 && errno == ENXIO) {
        if (waiting) waiting(path);
        fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    } else if (fd >= 0) {
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    }
    if (fd < 0) {
        setError(error, "cannot open " + path, errno);
        return false;
    }
    struct stat st;
    bool ok = ::fstat(fd, &st) == 0 && !S_ISREG(st.st_mode) && isWriteThrough(st);
    if (!ok && error)
        *error = path + " is no longer a FIFO, the null device or the run's own output";
    if (ok && !writeAll(fd, bytes)) {
        setError(error, "cannot write " + path, errno);
        ok = false;
    }
    ::close(fd);
    return ok;
}

bool writeFileAtomically(const std::string& path, std::string_view bytes, unsigned newFileMode,
                         std::string* error)
{
    AtomicFileWriter writer;
    if (!writer.open(path, newFileMode, error))
        return false;
    if (!writeAll(writer.descriptor(), bytes)) {
        setError(error, "cannot write " + writer.temporaryPath(), errno);
        return false;
    }
    return writer.commit(error);
}

AtomicFileWriter::~AtomicFileWriter()
{
    discard();
}

bool AtomicFileWriter::open(const std::string& path, unsigned newFileMode, std::string* error)
{
    discard();
    target = resolveLinks(path);
    if (holdsNonRegular(target, error))
        return false;
    // A new file gets newFileMode through open, which applies the umask; reading the umask
    // instead would mean setting it, which races with every other thread creating files.
    const Replaced old = replacedFile(target);
    replacing = old.replacing;
    oldMode = old.mode, oldUser = old.user, oldGroup = old.group;
    fd = createTemporary(target, replacing ? 0600 : mode_t(newFileMode), temp);
    if (fd < 0) {
        setError(error, "cannot create a temporary file in " + folderOf(target), errno);
        temp.clear();
        return false;
    }
    return true;
}

std::FILE* AtomicFileWriter::openStream()
{
    if (fd < 0)
        return nullptr;
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0)
        return nullptr;
    std::FILE* stream = ::fdopen(copy, "w+b");
    if (!stream)
        ::close(copy);
    return stream;
}

bool AtomicFileWriter::commit(std::string* error)
{
    if (temp.empty() || fd < 0)
        return false;
    Replaced old;
    old.replacing = replacing;
    old.mode = oldMode, old.user = oldUser, old.group = oldGroup;
    const bool done = finishReplacement(fd, temp, target, old, error);
    fd = -1;
    temp.clear();
    return done;
}

void AtomicFileWriter::discard()
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
    if (!temp.empty()) {
        ::unlink(temp.c_str());
        keepOnTermination(temp);
    }
    temp.clear();
}

} // namespace platform
