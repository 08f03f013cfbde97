#pragma once

#include <string>

namespace platform {

// An advisory lock on a file that the running instances of the program share: each holds it
// shared for as long as it runs, and only an instance that can take it exclusively knows that no
// other one is running. The lock ends with the process, also when it crashes, so a stale lock
// never blocks a later start. Not thread-safe; one object per lock file.
class InstanceLock
{
public:
    InstanceLock() = default;
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;
    ~InstanceLock();

    // Opens (creating it with mode 0600, never through a symbolic link) the lock file and takes
    // it exclusively when nobody else holds it. Returns whether it is held exclusively; false as
    // well when the file cannot be opened.
    bool tryExclusive(const std::string& path);
    // Turns the hold into a shared one, taking it when none is held. Never waits; returns false
    // when another instance holds the file exclusively at that moment or it cannot be opened.
    bool holdShared(const std::string& path);
    // Removes the lock file when this instance can take it exclusively (nobody else holds it),
    // while it holds it, then lets it go. An instance that opened the file before and takes it
    // after finds the name gone and takes the file that holds the name then (the holds above
    // check that the file they hold is still the one named), so no two holds miss each other.
    // Returns whether the file was removed.
    bool removeIfAlone(const std::string& path);
    void release();

private:
    bool openFile(const std::string& path);
    bool take(const std::string& path, int operation);
    bool stillNamed() const;

    int fd_ = -1;
    std::string path_;
};

// Whether another process holds a folder's own lock now (an exclusive advisory lock on the folder
// itself, as an export into the folder takes it for its length): true only when it is held; false
// when it is free, or the folder cannot be opened. Takes nothing: the lock is only tried.
bool folderLockHeld(const std::string& folder);

} // namespace platform
