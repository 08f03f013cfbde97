#pragma once

#include <mutex>
#include <string>

namespace norv::webtiles {

// The first tile of an export that could not be written and why (the system's error number of
// the failed create or write, 0 when no system call failed), so the export's failure can name the
// file and its cause instead of guessing at one. Tiles are written from any worker.
class TileWriteFailure
{
public:
    void note(const std::string& path, int error)
    {
        std::lock_guard lock(mutex_);
        if (!path_.empty()) return;
        path_ = path;
        error_ = error;
    }
    std::string path() const
    {
        std::lock_guard lock(mutex_);
        return path_;
    }
    int error() const
    {
        std::lock_guard lock(mutex_);
        return error_;
    }
    // The rows to tile could not be read, and the user was told why when it happened.
    void noteSourceUnreadable()
    {
        std::lock_guard lock(mutex_);
        sourceUnreadable_ = true;
    }
    bool sourceUnreadable() const
    {
        std::lock_guard lock(mutex_);
        return sourceUnreadable_;
    }

private:
    mutable std::mutex mutex_;
    std::string path_;
    int error_ = 0;
    bool sourceUnreadable_ = false;
};

} // namespace norv::webtiles
