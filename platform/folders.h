#pragma once

#include <cstdint>
#include <string>

namespace platform {

// Folder names are UTF-8 and end with '/'; an empty result means the system does not tell.

// The folder of the running executable.
std::string executableFolder();
// The user's home folder ($HOME, else the password database).
std::string homeFolder();
// The per-user configuration folder: $XDG_CONFIG_HOME when it is absolute, else ~/.config/.
std::string userConfigFolder();
// The user's documents folder: XDG_DOCUMENTS_DIR of the user-dirs file, else ~/Documents/.
std::string userDocumentsFolder();

// Creates a folder and every missing parent (mode 0777 before umask, as a user expects of
// folders they chose). True when the path is a folder afterwards.
bool makeFolders(const std::string& path);

enum class PrivateFolder
{
    Ready,   // a folder owned by this user, mode 0700, not a symbolic link
    Foreign, // the name exists but is a link, not a folder, owned by someone else, or a shared
             // (sticky) folder such as /tmp
    Failed   // could not be created
};

// Creates `path` as a folder only this user can enter (its parent must exist), or checks an
// existing one and narrows its mode to 0700. A foreign entry is left alone.
PrivateFolder makePrivateFolder(const std::string& path);
enum class OutputFolder
{
    Missing, // nothing has the name
    Own,     // a real folder (not a link) of the effective user
    Foreign  // a link, something other than a folder, or another user's folder, whose owner could
             // change what is written into it afterwards
};

// What has the name `path` (its last component is not followed).
OutputFolder outputFolderKind(const std::string& path);
// Creates `path` as a folder (mode 0777 before umask; its parent must exist) or finds it. True
// when it is the effective user's own folder afterwards; `made` tells whether this call made it.
bool makeOutputFolder(const std::string& path, bool* made = nullptr);

// Creates a new private folder named `prefix` followed by six random characters; returns its
// path with a trailing '/', or empty on failure.
std::string makeUniquePrivateFolder(const std::string& prefix);

unsigned currentUserId();
std::uint64_t currentProcessId();

} // namespace platform
