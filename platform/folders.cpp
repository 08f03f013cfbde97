/*
 * Finds the user's and the program's folders and creates or checks folders for private data and
 * output. The lookups build on each other: the documents folder is read from a file in the
 * configuration folder, which itself falls back to the home folder. The creating functions try
 * mkdir first and then inspect what has the name, so a folder that already exists passes the same
 * checks as a new one. No state is kept between calls.
 */
#include "platform/folders.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

// An empty name stays empty, so "not known" never turns into the root folder "/".
std::string withSlash(std::string folder)
{
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    return folder;
}

} // namespace

std::string executableFolder()
{
    std::string path(PATH_MAX, '\0');
    const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
    // readlink adds no terminator and cuts a long path silently, so a completely filled buffer
    // counts as failure.
    if (n <= 0 || std::size_t(n) >= path.size())
        return {};
    path.resize(std::size_t(n));
    return path.substr(0, path.rfind('/') + 1);
}

std::string homeFolder()
{
    if (const char* home = std::getenv("HOME"); home && *home == '/')
        return withSlash(home);
    struct passwd entry;
    struct passwd* found = nullptr;
    char buffer[4096];
    if (::getpwuid_r(::getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_dir &&
        found->pw_dir[0] == '/')
        return withSlash(found->pw_dir);
    return {};
}

std::string userConfigFolder()
{
    // The XDG rule: a relative value is invalid and ignored.
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config == '/')
        return withSlash(config);
    const std::string home = homeFolder();
    return home.empty() ? std::string() : home + ".config/";
}

std::string userDocumentsFolder()
{
    const std::string home = homeFolder();
    const std::string config = userConfigFolder();
    if (!config.empty()) {
        std::ifstream dirs(config + "user-dirs.dirs");
        std::string line;
        const std::string key = "XDG_DOCUMENTS_DIR=";
        while (std::getline(dirs, line)) {
            if (line.compare(0, key.size(), key) != 0)
                continue;
            std::string value = line.substr(key.size());
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
                value = value.substr(1, value.size() - 2);
            // With home "/home/u/", "$HOME/Docs" drops six characters and gives "/home/u/Docs"; a
            // bare "$HOME" drops five and gives the home folder.
            if (value.compare(0, 5, "$HOME") == 0 && !home.empty())
                value = home + value.substr(value.size() > 5 && value[5] == '/' ? 6 : 5);
            // A value that is still not absolute is passed over and the search goes on to later
            // lines.
            if (!value.empty() && value.front() == '/')
                return withSlash(value);
        }
    }
    return home.empty() ? std::string() : home + "Documents/";
}

bool makeFolders(const std::string& path)
{
    struct stat st;
    if (path.empty())
        return false;
    std::size_t pos = 0;
    while (pos != std::string::npos) {
        // Searching from pos + 1 skips a leading slash: "/a/b" makes "/a", then "/a/b" once no
        // slash is left.
        pos = path.find('/', pos + 1);
        const std::string part = path.substr(0, pos);
        if (part.empty() || (::mkdir(part.c_str(), 0777) != 0 && errno != EEXIST))
            return false;
    }
    // EEXIST is also what mkdir reports for a plain file, so only this check proves that a folder
    // is there.
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

PrivateFolder makePrivateFolder(const std::string& path)
{
    std::string name = path;
    // With a trailing slash lstat would follow a symbolic link; "/" itself is kept.
    while (name.size() > 1 && name.back() == '/')
        name.pop_back();
    if (::mkdir(name.c_str(), 0700) != 0 && errno != EEXIST)
        return PrivateFolder::Failed;
    struct stat st;
    if (::lstat(name.c_str(), &st) != 0)
        return PrivateFolder::Failed;
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
        return PrivateFolder::Foreign;
    // A sticky folder is shared by design (/tmp belongs to root, and so to a run as root): narrowing
    // it would lock every other user out of it.
    if (st.st_mode & S_ISVTX)
        return PrivateFolder::Foreign;
    if ((st.st_mode & 0777) != 0700 && ::chmod(name.c_str(), 0700) != 0)
        return PrivateFolder::Failed;
    return PrivateFolder::Ready;
}

OutputFolder outputFolderKind(const std::string& path)
{
    std::string name = path;
    while (name.size() > 1 && name.back() == '/')
        name.pop_back();
    struct stat st;
    // Only ENOENT means the name is free; any other error, such as a denied lookup, counts as
    // Foreign.
    if (::lstat(name.c_str(), &st) != 0)
        return errno == ENOENT ? OutputFolder::Missing : OutputFolder::Foreign;
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() ? OutputFolder::Own : OutputFolder::Foreign;
}

bool makeOutputFolder(const std::string& path, bool* made)
{
    std::string name = path;
    while (name.size() > 1 && name.back() == '/')
        name.pop_back();
    // A failed mkdir is not an error yet: for the user's existing folder `made` becomes false and
    // the result is still true.
    const bool created = ::mkdir(name.c_str(), 0777) == 0;
    if (made)
        *made = created;
    return outputFolderKind(name) == OutputFolder::Own;
}

std::string makeUniquePrivateFolder(const std::string& prefix)
{
    std::string name = prefix + "XXXXXX";
    // mkdtemp writes the chosen characters over the six X in place.
    if (!::mkdtemp(name.data()))
        return {};
    return name + '/';
}

unsigned currentUserId()
{
    return unsigned(::getuid());
}

std::uint64_t currentProcessId()
{
    return std::uint64_t(::getpid());
}

} // namespace platform
