#include "plugins/tourgen/StagedTour.h"

#include "platform/paths.h"
#include "platform/termination.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string_view>
#include <vector>

namespace tourgen {

namespace {

// This module's own clean-up, for a caller that gives none (the tests that link the module's
// code into themselves share the program's).
const AppletTerminationHooks ownHooks{
    [](const char* path) { platform::removeFolderOnTermination(path); },
    [](const char* path) { platform::keepOnTermination(path); }, &platform::beginFileCreation,
    &platform::endFileCreation, [](const char* path) { platform::removeOnTermination(path, true); }};

// Brackets the making or the swap of the staging folder for the signal handler.
struct Creation
{
    explicit Creation(const AppletTerminationHooks& h) : hooks(h), allowed(h.beginCreation()) {}
    ~Creation() { hooks.endCreation(); }
    Creation(const Creation&) = delete;
    Creation& operator=(const Creation&) = delete;
    const AppletTerminationHooks& hooks;
    const bool allowed;
};

// Closes a descriptor at the end of a scope.
struct Descriptor
{
    int fd = -1;
    explicit Descriptor(int d) : fd(d) {}
    ~Descriptor()
    {
        if (fd >= 0) ::close(fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
};

bool startsWith(std::string_view text, std::string_view head) { return text.substr(0, head.size()) == head; }

// The names in the folder `fd` (without "." and "..").
std::vector<std::string> entriesOf(int fd)
{
    std::vector<std::string> names;
    const int scan = ::dup(fd);
    if (scan < 0) return names;
    DIR* dir = ::fdopendir(scan);
    if (!dir) {
        ::close(scan);
        return names;
    }
    // The copy shares its place in the listing with `fd`, which an earlier listing left at the end.
    ::rewinddir(dir);
    while (const dirent* e = ::readdir(dir)) {
        const std::string_view name = e->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    ::closedir(dir);
    return names;
}

// Removes everything inside the folder `fd`, through its descriptor and never through a link.
void emptyFolder(int fd)
{
    for (const std::string& name : entriesOf(fd)) {
        if (::unlinkat(fd, name.c_str(), 0) == 0) continue;
        const Descriptor sub(::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (sub.fd < 0) continue;
        emptyFolder(sub.fd);
        ::unlinkat(fd, name.c_str(), AT_REMOVEDIR);
    }
}

// Empties the folder held as `fd` and removes its entry `name` from the folder `parent`, but only
// while that name still stands for the same folder: a link or another folder put in its place
// stays as it is, and so does whatever it leads to.
void removeHeldFolder(int parent, const std::string& name, int fd)
{
    emptyFolder(fd);
    struct stat held, named;
    if (::fstat(fd, &held) == 0 && ::fstatat(parent, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        held.st_dev == named.st_dev && held.st_ino == named.st_ino)
        ::unlinkat(parent, name.c_str(), AT_REMOVEDIR); // only ever an empty folder, never a link's target
}

// A killed export leaves its staging folder (a whole tour's tiles) behind: the next export of the
// page takes those of this user's away. The page folder is locked, so none of them is in use.
void removeStaleStages(int folder, const std::string& prefix)
{
    for (const std::string& name : entriesOf(folder)) {
        if (name.size() != prefix.size() + 6 || !startsWith(name, prefix)) continue;
        const Descriptor stale(::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat st;
        if (stale.fd >= 0 && ::fstat(stale.fd, &st) == 0 && st.st_uid == ::geteuid())
            removeHeldFolder(folder, name, stale.fd);
    }
}

std::string randomSuffix()
{
    static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device random;
    std::string suffix;
    for (int k = 0; k < 6; ++k) suffix += letters[random() % (sizeof letters - 1)];
    return suffix;
}

// The names the tile export writes for `base` (its tiles, thumbnail, preview, planet and views):
// the only names of an old tile folder that the new one replaces.
bool isTourTileName(std::string_view name, const std::string& base)
{
    if (!startsWith(name, base + "_")) return false;
    const std::string_view rest = name.substr(base.size());
    for (const std::string_view extra :
         {"_thumb.jpg", "_preview.jpg", "_planet.jpg", "_rect.jpg", "_rect2.jpg", "_rect3.jpg"})
        if (rest == extra) return true;
    return startsWith(rest, "_t_") && rest.size() > 4 && rest.substr(rest.size() - 4) == ".jpg";
}

// Moves what the user kept in the old tile folder (now `from`) into the new one (`to`), unless the
// new one has that name.
void carryOverForeignEntries(int from, int to, const std::string& base)
{
    const int scan = ::dup(from);
    if (scan < 0) return;
    DIR* dir = ::fdopendir(scan);
    if (!dir) {
        ::close(scan);
        return;
    }
    while (const dirent* e = ::readdir(dir)) {
        const std::string_view name = e->d_name;
        if (name == "." || name == ".." || isTourTileName(name, base)) continue;
        ::renameat2(from, e->d_name, to, e->d_name, RENAME_NOREPLACE);
    }
    ::closedir(dir);
}

// Whether the old tile folder holds something other than a file under a name of the tour's tiles
// (a folder, a link): the user's, which the new tiles would take the place of.
bool holdsForeignTileName(int folder, const std::string& base)
{
    const int scan = ::dup(folder);
    if (scan < 0) return false;
    DIR* dir = ::fdopendir(scan);
    if (!dir) {
        ::close(scan);
        return false;
    }
    bool found = false;
    while (const dirent* e = ::readdir(dir)) {
        struct stat st;
        if (isTourTileName(e->d_name, base) && ::fstatat(folder, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            !S_ISREG(st.st_mode))
            found = true;
    }
    ::closedir(dir);
    return found;
}

} // namespace

StagedTour::~StagedTour()
{
    if (!stageName_.empty()) {
        if (stageFd_ >= 0) removeHeldFolder(lock_, stageName_, stageFd_);
        hooks_->keep((platform::toUtf8(pageFolder_) + stageName_).c_str());
    }
    if (stageFd_ >= 0) ::close(stageFd_);
    if (lock_ >= 0) ::close(lock_);
}

StagedTour::Start StagedTour::begin(const std::u16string& pageFolder, const std::u16string& stem,
                                    const AppletTerminationHooks* hooks)
{
    pageFolder_ = pageFolder;
    hooks_ = hooks ? hooks : &ownHooks;
    const std::string folder = platform::toUtf8(pageFolder);
    // The lock lives on the folder itself (no lock file is left behind) and goes with the
    // process, however it ends.
    lock_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (lock_ < 0) return Start::Failed;
    if (::flock(lock_, LOCK_EX | LOCK_NB) != 0) return errno == EWOULDBLOCK ? Start::Busy : Start::Failed;
    const std::string prefix = "." + platform::toUtf8(stem) + ".new-";
    removeStaleStages(lock_, prefix);
    const Creation creation(*hooks_);
    if (!creation.allowed) return Start::Failed;
    // Made private, and held by its descriptor from here on: the page folder may be shared with
    // others who can rename what is in it. The tiles folder inside gets the usual mode of a new
    // folder.
    for (int attempt = 0; attempt < 100 && stageName_.empty(); ++attempt) {
        const std::string name = prefix + randomSuffix();
        if (::mkdirat(lock_, name.c_str(), 0700) == 0) stageName_ = name;
        else if (errno != EEXIST) return Start::Failed;
    }
    if (stageName_.empty()) return Start::Failed;
    hooks_->removeFolder((folder + stageName_).c_str());
    stageFd_ = ::openat(lock_, stageName_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // Still the folder just made (this user's, private, empty), and reachable through its
    // descriptor; otherwise something else took its name in between, and it is not used.
    struct stat made, via;
    const std::string own = "/proc/self/fd/" + std::to_string(stageFd_);
    if (stageFd_ < 0 || ::fstat(stageFd_, &made) != 0 || !S_ISDIR(made.st_mode) || made.st_uid != ::geteuid() ||
        (made.st_mode & 0777) != 0700 || !entriesOf(stageFd_).empty() || ::stat(own.c_str(), &via) != 0 ||
        via.st_dev != made.st_dev || via.st_ino != made.st_ino || ::access(own.c_str(), W_OK) != 0) {
        if (stageFd_ >= 0) ::close(stageFd_);
        stageFd_ = -1;
        return Start::Failed;
    }
    stage_ = platform::fromUtf8(own) + u"/";
    return Start::Ready;
}

StagedTour::Swap StagedTour::swapIn(const std::u16string& tilesName, const std::u16string& tileBase,
                                    const std::vector<std::u16string>& files)
{
    if (stageFd_ < 0) return Swap::Failed;
    // A signal now waits for the renames: it would otherwise find the old tiles in the staging
    // folder and the new page not yet in place.
    const Creation creation(*hooks_);
    if (!creation.allowed) return Swap::Failed;
    const int from = stageFd_, to = lock_;
    struct stat stageInfo;
    if (::fstat(from, &stageInfo) != 0 || stageInfo.st_uid != ::geteuid()) return Swap::Failed;
    const std::string tiles = platform::toUtf8(tilesName);
    bool exchanged = false;
    struct stat staged;
    const bool hasTiles = ::fstatat(from, tiles.c_str(), &staged, AT_SYMLINK_NOFOLLOW) == 0;
    if (hasTiles) {
        // Only a folder of this user's goes in: a link put in the staged folder's place would
        // otherwise stand in the page's folder as its tiles, and the old tiles go with the stage.
        if (!S_ISDIR(staged.st_mode) || staged.st_uid != ::geteuid()) return Swap::Failed;
        const Descriptor current(::openat(to, tiles.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (current.fd >= 0 && holdsForeignTileName(current.fd, platform::toUtf8(tileBase)))
            return Swap::ForeignTileName;
        if (::renameat2(from, tiles.c_str(), to, tiles.c_str(), RENAME_EXCHANGE) == 0) {
            exchanged = true;
            const Descriptor oldTiles(::openat(from, tiles.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            const Descriptor newTiles(::openat(to, tiles.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (oldTiles.fd >= 0 && newTiles.fd >= 0)
                carryOverForeignEntries(oldTiles.fd, newTiles.fd, platform::toUtf8(tileBase));
        } else if (errno != ENOENT ||
                   ::renameat2(from, tiles.c_str(), to, tiles.c_str(), RENAME_NOREPLACE) != 0) {
            return Swap::Failed;
        }
    }
    for (const std::u16string& file : files) {
        const std::string name = platform::toUtf8(file);
        struct stat st;
        if (name.empty() || ::fstatat(from, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (::renameat(from, name.c_str(), to, name.c_str()) == 0) continue;
        // Files moved so far stay (each is whole); the tiles go back so the old page finds its own.
        if (exchanged) ::renameat2(from, tiles.c_str(), to, tiles.c_str(), RENAME_EXCHANGE);
        else if (hasTiles) ::renameat(to, tiles.c_str(), from, tiles.c_str());
        return Swap::Failed;
    }
    return Swap::Done;
}

} // namespace tourgen
