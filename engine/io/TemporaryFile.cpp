/*
 * Creates an empty, uniquely named file and ties its life to the object: the constructor tries
 * names until one is new, and the destructor deletes the file. The path is stored only after the
 * creation succeeded, so an object without a file has nothing to delete.
 */
#include "engine/io/TemporaryFile.h"

#include "engine/host/AppSettings.h"
#include "engine/host/HostCallbacks.h"
#include "platform/paths.h"
#include "platform/termination.h"

#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <filesystem>

namespace norv {

namespace {
// Shared by all threads of the process; the atomic step gives each attempt a number of its own,
// also after a name was taken.
std::atomic<std::uint64_t> nextNumber{0};
}

TemporaryFile::TemporaryFile(const char* prefix)
{
    const char16_t* folder = hostCallbacks->tempFolder ? hostCallbacks->tempFolder() : nullptr;
    if (!folder || !*folder) return;
    const std::string base = platform::toUtf8(folder);
    const std::uint64_t processId = appSettings.processId;
    for (int attempt = 0; attempt < 100; ++attempt) {
        char name[96];
        std::snprintf(name, sizeof name, "%s%" PRIx64 "_%" PRIx64 ".bmp", prefix, processId,
                      nextNumber.fetch_add(1));
        // No separator is added here, so the folder text has to end with one.
        const std::string candidate = base + name;
        const platform::FileCreation creation;
        if (!creation.allowed) return;
        // "x": fails when the name exists in any form, symbolic links included.
        if (std::FILE* f = std::fopen(candidate.c_str(), "wbx")) {
            std::fclose(f);
            filePath = candidate;
            platform::removeOnTermination(filePath);
            return;
        }
        // Only a taken name is worth another number; other errors end the search and leave the
        // object invalid.
        if (errno != EEXIST) return;
    }
}

TemporaryFile::~TemporaryFile()
{
    if (filePath.empty()) return;
    // The error code overload reports a failed removal without throwing, which a destructor must
    // not do. The path leaves the termination list only after the removal, so it stays listed
    // until then.
    std::error_code ignored;
    std::filesystem::remove(filePath, ignored);
    platform::keepOnTermination(filePath);
}

} // namespace norv
