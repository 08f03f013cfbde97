#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace norv {

// Paths inside project files: what a save stores for an image or graphic and where an opening
// looks for it. Paths are UTF-8 with "/" separators; a stored "\" (files from other systems) is
// read as "/". Nothing here changes or reads the process's current folder.

// The path a project saved at `projectPath` stores for `filePath`: the bare file name when both
// files are in the same folder, else `filePath` unchanged. Folders are compared exactly, as the
// file system tells case apart.
std::string makeProjectRelativePath(std::string_view projectPath, std::string_view filePath);

// The folder part of a path (before its last "/"), empty when it has none.
std::string_view folderOf(std::string_view path);

// Where a stored name points for a project in `projectFolder`: a relative name (bare, or with
// folders or "..") is taken from the project folder; an absolute one as it stands. With a
// non-empty `searchFolder` the name's own folder is replaced by it, also when the file exists
// where the name says.
std::string resolveStoredPath(std::string_view stored, std::string_view projectFolder, std::string_view searchFolder);

// The first of `paths` that is not a readable regular file; empty when all of them are.
std::string firstMissingFile(const std::vector<std::string>& paths);

// True when `path` is a regular file this process can read (folders, FIFOs and devices are not).
bool fileExists(const std::string& path);

// Finds the files an opening refers to besides its images (inserted graphics, hotspot pictures)
// when they have moved: at their path, then in the opening's search folder, then in folders the
// user names through HostCallbacks::locateMovedFolder. A folder where the user found a file
// becomes the search folder. Once the user declines, it is not asked again during this opening,
// so a file with a thousand missing pictures does not open a thousand dialogs. One per opening,
// used on the GUI thread.
class MovedFileResolver
{
public:
    explicit MovedFileResolver(std::string searchFolder = {}) : search(std::move(searchFolder)) {}

    // The path where the file was found; empty when it was not.
    std::string resolve(std::string_view path);
    const std::string& searchFolder() const { return search; }

private:
    std::string search;
    bool userDeclined = false;
};

} // namespace norv
