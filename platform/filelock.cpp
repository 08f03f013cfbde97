#include "platform/filelock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace platform {

InstanceLock::~InstanceLock()
{
    release();
}

bool InstanceLock::openFile(const std::string& path)
{
    if (fd_ >= 0 && path == path_)
        return true;
    release();
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ < 0)
        return false;
    path_ = path;
    return true;
}

bool InstanceLock::tryExclusive(const std::string& path)
{
    if (!openFile(path))
        return false;
    int r;
    do
        r = ::flock(fd_, LOCK_EX | LOCK_NB);
    while (r != 0 && errno == EINTR);
    return r == 0;
}

bool InstanceLock::holdShared(const std::string& path)
{
    if (!openFile(path))
        return false;
    int r;
    do
        r = ::flock(fd_, LOCK_SH | LOCK_NB);
    while (r != 0 && errno == EINTR);
    return r == 0;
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
    const bool held = r != 0 && errno == EWOULDBLOCK;
    // Closing the descriptor releases the lock when it was taken.
    ::close(fd);
    return held;
}

} // namespace platform
