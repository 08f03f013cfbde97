#pragma once

// The one scratch file a target that feeds a reader of files writes each input to.

#include <cstdlib>
#include <string>

#include <unistd.h>

inline std::string fuzzScratchFile(const char* stem)
{
    std::string name = std::string("/tmp/") + stem + "-XXXXXX";
    const int fd = ::mkstemp(name.data());
    if (fd < 0) std::abort();
    ::close(fd);
    return name;
}

// A folder of the target's own for swap files: a shared folder such as /tmp is never the image
// system's.
inline std::string fuzzScratchFolder(const char* stem)
{
    std::string name = std::string("/tmp/") + stem + "-XXXXXX";
    if (!::mkdtemp(name.data())) std::abort();
    return name + "/";
}
