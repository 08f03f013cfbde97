#pragma once

#include <string>

namespace norv {

// A temporary file of this process in the program's private temporary folder
// (HostCallbacks::tempFolder): a name no other file has, "<prefix><process id>_<number>.bmp" in
// lower-case hexadecimal, created exclusively (an existing name, or a link planted under it, is
// never opened) and removed when the object goes, on every path. Owned by one thread.
class TemporaryFile
{
public:
    explicit TemporaryFile(const char* prefix);
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile();

    // False when no file could be created; path() is then empty.
    bool valid() const { return !filePath.empty(); }
    const std::string& path() const { return filePath; }

private:
    std::string filePath;
};

} // namespace norv
