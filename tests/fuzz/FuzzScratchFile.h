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
