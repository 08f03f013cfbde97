/*
 * Keeps advisory flock locks that are tried and never waited for. Both kinds of hold go through
 * take, which opens the file, locks it and then confirms that the path still names it. The open
 * descriptor carries the hold, so closing it is what lets go.
 */
#include "platform/filelock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

InstanceLock::~InstanceLock()
{
    release();
}

bool InstanceLock::openFile(const std::string& path)
{
    // Keeping the descriptor lets flock convert the present hold; a second open of the file would
    // conflict with it.
    if (fd_ >= 0 && path == path_)
        return true;
    release();
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ < 0)
        return false;
    path_ = path;
    return true;
}

// Whether the file held is the one its name gives now: another instance may have removed the
// name (removeIfAlone) between this one's open and its lock.
bool InstanceLock::stillNamed() const
{
    struct stat held {}, named {};
    return ::fstat(fd_, &held) == 0 && ::lstat(path_.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
           held.st_ino == named.st_ino;
}

bool InstanceLock::take(const std::string& path, int operation)
{
    // A turn repeats only when the locked file has lost its name; the next one opens or creates
    // the file now there. The bound stops endless chasing.
    for (int attempt = 0; attempt < 8; ++attempt) {
        if (!openFile(path))
            return false;
        int r;
        do
            r = ::flock(fd_, operation | LOCK_NB);
        while (r != 0 && errno == EINTR);
        if (r != 0)
            return false;
        if (stillNamed())
            return true;
        release();
    }
    return false;
}

bool InstanceLock::tryExclusive(const std::string& path)
{
    return take(path, LOCK_EX);
}

bool InstanceLock::holdShared(const std::string& path)
{
    return take(path, LOCK_SH);
}

bool InstanceLock::removeIfAlone(const std::string& path)
{
    if (!tryExclusive(path))
        return false;
    const bool removed = ::unlink(path.c_str()) == 0;
    release();
    return removed;
}

void InstanceLock::release()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    path_.clear();
}

bool folderLockHeld(const std::string& folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    int r;
    do
        r = ::flock(fd, LOCK_EX | LOCK_NB);
    while (r != 0 && errno == EINTR);
    // Only EWOULDBLOCK proves a holder; other errors count as not held.
    const bool held = r != 0 && errno == EWOULDBLOCK;
    // Closing the descriptor releases the lock when it was taken.
    ::close(fd);
    return held;
}

} // namespace platform
