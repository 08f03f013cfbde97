/*
 * Works out which name a project stores for a file and where to look for that file when the
 * project is opened. Names are first brought to "/" separators, so the helpers that split a path
 * look for that character alone. Storing and resolving a name is pure string work; only fileExists
 * and what builds on it ask the file system. MovedFileResolver remembers the last folder that
 * worked and whether the user declined, so later files profit from earlier answers.
 */
#include "engine/project/ProjectPaths.h"

#include "engine/host/HostCallbacks.h"
#include "platform/files.h"
#include "platform/paths.h"

#include <algorithm>

namespace norv {

namespace {

std::string withSlashes(std::string_view path)
{
    std::string s(path);
    std::replace(s.begin(), s.end(), '\\', '/');
    return s;
}

// The result is a view into the argument, so the string behind it must outlive it.
std::string_view fileNameOf(std::string_view path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string joined(std::string_view folder, std::string_view name)
{
    std::string s(folder);
    // An empty folder adds no slash; otherwise a bare name would turn into an absolute path.
    if (!s.empty() && s.back() != '/') s += '/';
    s += name;
    return s;
}

} // namespace

std::string_view folderOf(std::string_view path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

std::string makeProjectRelativePath(std::string_view projectPath, std::string_view filePath)
{
    const std::string project = withSlashes(projectPath);
    const std::string file = withSlashes(filePath);
    // Both sides are compared after the slash conversion, so "D:\pano\a.jpg" beside a project in
    // "D:/pano" is stored as "a.jpg". The copy is needed because the name is a view into a local
    // string.
    if (folderOf(project) == folderOf(file)) return std::string(fileNameOf(file));
    return file;
}

std::string resolveStoredPath(std::string_view stored, std::string_view projectFolder, std::string_view searchFolder)
{
    const std::string path = withSlashes(stored);
    // Tested before the absolute case, so a search folder overrides absolute names as well:
    // "/old/a.jpg" with "/new" gives "/new/a.jpg". Without one, "../raw/a.jpg" in "/p" gives
    // "/p/../raw/a.jpg", with the ".." left in place.
    if (!searchFolder.empty()) return joined(searchFolder, fileNameOf(path));
    if (!path.empty() && path.front() == '/') return path;
    return joined(projectFolder, path);
}

std::string firstMissingFile(const std::vector<std::string>& paths)
{
    for (const std::string& p : paths)
        if (!fileExists(p)) return p;
    return {};
}

bool fileExists(const std::string& path) { return platform::isReadableRegularFile(path); }

std::string MovedFileResolver::resolve(std::string_view stored)
{
    const std::string path = withSlashes(stored);
    if (fileExists(path)) return path;
    const std::string_view name = fileNameOf(path);
    if (!search.empty()) {
        const std::string candidate = joined(search, name);
        if (fileExists(candidate)) return candidate;
    }
    // The host is shown the path that failed last: first the stored one, then the file name in the
    // folder just chosen. The loop asks again until the file is found or the host returns no
    // folder.
    std::string candidate = path;
    while (!userDeclined) {
        std::u16string folder;
        hostCallbacks->locateMovedFolder(platform::fromUtf8(candidate).c_str(), &folder);
        if (folder.empty()) {
            userDeclined = true;
            break;
        }
        const std::string chosen = platform::toUtf8(folder);
        candidate = joined(chosen, name);
        if (fileExists(candidate)) {
            // Only a folder that held the file is remembered, so a wrong choice does not replace a
            // search folder that worked before.
            search = chosen;
            return candidate;
        }
    }
    return {};
}

} // namespace norv
