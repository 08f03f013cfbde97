#include "plugins/tourgen/StagedTour.h"

#include "plugins/tourgen/ExportPaths.h"

#include "platform/paths.h"
#include "platform/termination.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <string_view>
#include <utility>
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

// Removes the entry `name` of the folder `parent` (an emptied folder), but only while that name
// still stands for the folder held as `fd`: a link or another folder put in its place stays as it
// is, and so does whatever it leads to.
void removeHeldName(int parent, const std::string& name, int fd)
{
    struct stat held, named;
    if (::fstat(fd, &held) == 0 && ::fstatat(parent, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        held.st_dev == named.st_dev && held.st_ino == named.st_ino)
        ::unlinkat(parent, name.c_str(), AT_REMOVEDIR); // only ever an empty folder, never a link's target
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

// The file inside a staging folder that tells a later export the folder is one an export made:
// its name alone, or its owner, could be anyone's folder renamed by another user of the page's
// folder. It names the folder's own device and inode, so in any other folder it means nothing,
// and the tiles' name stem, for the clean-up of a stage a killed export left. A version folder of
// the tiles carries one of its own, with the tiles' stem and the export's number.
constexpr char stageTokenName[] = ".quillmere-stage";
constexpr char versionTokenName[] = ".quillmere-version";

std::string tokenHead(const char* kind, const struct stat& folder)
{
    return std::string("quillmere ") + kind + " " + std::to_string(folder.st_dev) + " " +
           std::to_string(folder.st_ino) + "\n";
}

bool writeToken(int fd, const char* name, const char* kind, const std::string& body)
{
    struct stat folder;
    if (::fstat(fd, &folder) != 0) return false;
    const std::string token = tokenHead(kind, folder) + body;
    const Descriptor file(::openat(fd, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    return file.fd >= 0 && ::write(file.fd, token.data(), token.size()) == ssize_t(token.size());
}

// What follows the head of the token `name` of the folder held as `fd` (without its closing line
// end), read through the descriptor; nothing when the folder holds no token of its own (a file of
// this user's, not a link, naming this very folder).
std::optional<std::string> readToken(int fd, const char* name, const char* kind)
{
    struct stat folder, file;
    const Descriptor token(::openat(fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (token.fd < 0 || ::fstat(fd, &folder) != 0 || ::fstat(token.fd, &file) != 0 || !S_ISREG(file.st_mode) ||
        file.st_uid != ::geteuid() || file.st_size > 4096)
        return std::nullopt;
    char text[4097];
    const ssize_t n = ::read(token.fd, text, sizeof text);
    if (n <= 0) return std::nullopt;
    const std::string_view read(text, std::size_t(n));
    const std::string head = tokenHead(kind, folder);
    if (read.size() <= head.size() || !startsWith(read, head) || read.back() != '\n') return std::nullopt;
    return std::string(read.substr(head.size(), read.size() - head.size() - 1));
}

bool writeStageToken(int fd, const std::string& tileBase)
{
    return writeToken(fd, stageTokenName, "stage", tileBase + "\n");
}

// The tiles' name stem from a staging folder's token.
std::optional<std::string> stageTokenBase(int fd)
{
    return readToken(fd, stageTokenName, "stage");
}

// The number of the export whose version of the tiles of `base` the folder `fd` is; nothing for
// any other folder.
std::optional<long> versionNumber(int fd, const std::string& base)
{
    const std::optional<std::string> body = readToken(fd, versionTokenName, "tiles");
    if (!body || !startsWith(*body, base + "\n")) return std::nullopt;
    const std::string number = body->substr(base.size() + 1);
    if (number.empty() || number.size() > 12 || number.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    return std::stol(number);
}

// Removes the tile files of `base` from the folder `fd` (regular files under the names the tile
// export writes; a link goes itself), except `kept`.
void removeTileFiles(int fd, const std::string& base, const std::string& kept = {})
{
    for (const std::string& file : entriesOf(fd)) {
        struct stat f;
        if (file != kept && isTourTileName(file, base) && ::fstatat(fd, file.c_str(), &f, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(f.st_mode))
            ::unlinkat(fd, file.c_str(), 0);
    }
}

// Removes an earlier export's version folder `name` of the tile folder `parent` (held as `fd`):
// its tile files, then its token, then the folder once nothing else is in it. Whatever else
// someone put in it stays, and the folder with it.
void removeVersion(int parent, const std::string& name, int fd, const std::string& base)
{
    removeTileFiles(fd, base);
    const std::vector<std::string> left = entriesOf(fd);
    if (left.size() != 1 || left.front() != versionTokenName) return;
    ::unlinkat(fd, versionTokenName, 0);
    removeHeldName(parent, name, fd);
}

// The version folders of `base` in the tile folder `fd` by their export's number.
std::vector<std::pair<long, std::string>> versionsIn(int fd, const std::string& base)
{
    std::vector<std::pair<long, std::string>> versions;
    for (const std::string& name : entriesOf(fd)) {
        const Descriptor sub(::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (sub.fd < 0) continue;
        if (const std::optional<long> number = versionNumber(sub.fd, base)) versions.emplace_back(*number, name);
    }
    return versions;
}

// Removes what a staging folder held as `fd` holds, then its name in `parent`. `ownTiles` says the
// tile folder in it is this run's making and goes whole; otherwise (the old tiles swapped out of
// the page, or whatever a killed export left) only the tour's tile files of `base` go from any
// folder in it, and a folder with something else in it stays, and the stage with it: the run
// removes only what an export made. The token goes last, so a stage half removed is still known.
void removeStage(int parent, const std::string& name, int fd, const std::string& base, bool ownTiles)
{
    bool kept = false;
    for (const std::string& entry : entriesOf(fd)) {
        if (entry == stageTokenName) continue;
        struct stat st;
        if (::fstatat(fd, entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        const bool tilesName = entry.size() > 6 && entry.substr(entry.size() - 6) == "_tiles";
        if (!S_ISDIR(st.st_mode)) {
            // The staged page and its files (a link goes itself, never what it leads to); under
            // the tiles' name, what the swap brought in from the page's folder.
            if (ownTiles || !tilesName) ::unlinkat(fd, entry.c_str(), 0);
            else kept = true;
            continue;
        }
        const Descriptor sub(::openat(fd, entry.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (sub.fd < 0) {
            kept = true;
            continue;
        }
        if (ownTiles) {
            emptyFolder(sub.fd);
        } else {
            removeTileFiles(sub.fd, base);
            for (const auto& [number, version] : versionsIn(sub.fd, base)) {
                const Descriptor held(
                    ::openat(sub.fd, version.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
                if (held.fd >= 0) removeVersion(sub.fd, version, held.fd, base);
            }
        }
        if (!entriesOf(sub.fd).empty()) kept = true;
        else removeHeldName(fd, entry, sub.fd);
    }
    if (kept) return;
    ::unlinkat(fd, stageTokenName, 0);
    if (entriesOf(fd).empty()) removeHeldName(parent, name, fd);
}

// A killed export leaves its staging folder (a whole tour's tiles) behind: the next export of the
// page takes away those that hold an export's token. The page folder is locked, so none of them
// is in use.
void removeStaleStages(int folder, const std::string& prefix)
{
    for (const std::string& name : entriesOf(folder)) {
        if (name.size() != prefix.size() + 6 || !startsWith(name, prefix)) continue;
        const Descriptor stale(::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (stale.fd < 0) continue;
        if (const std::optional<std::string> base = stageTokenBase(stale.fd))
            removeStage(folder, name, stale.fd, *base, false);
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

// Whether the new tile folder `made` lets no one reach what is in it who could not reach the same
// in the old one (`old`): each class of users gets no permission there that it lacked before. A
// private folder of the user's that someone renamed to the tiles' name would otherwise take the
// tour's tiles, which nobody but the user could then see.
bool newFolderShowsNoMore(const struct stat& made, const struct stat& old)
{
    const unsigned newMode = made.st_mode & 0777, oldMode = old.st_mode & 0777;
    const unsigned oldOthers = oldMode & 07;
    // The new folder's group, when it is not the old one's, was among the others there.
    const unsigned oldGroup = made.st_gid == old.st_gid ? (oldMode >> 3) & 07 : oldOthers;
    return made.st_uid == old.st_uid && (((newMode >> 3) & 07) & ~oldGroup) == 0 && ((newMode & 07) & ~oldOthers) == 0;
}

std::string thumbnailName(const std::string& base)
{
    return platform::toUtf8(tileThumbnailName(platform::fromUtf8(base)));
}

// Whether the page's tile folder held as `old` may take this export's version: a folder of this
// user's, no folder or link under the thumbnail's name (the one name of it the export replaces),
// and, when it holds what no export made, no narrower a folder than the staged one (`made`).
StagedTour::Swap judgeOldTiles(int old, const struct stat& made, const std::string& base)
{
    struct stat st, thumb;
    if (::fstat(old, &st) != 0 || st.st_uid != ::geteuid()) return StagedTour::Swap::Failed;
    if (::fstatat(old, thumbnailName(base).c_str(), &thumb, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(thumb.st_mode))
        return StagedTour::Swap::ForeignTileName;
    std::vector<std::string> versions;
    for (const auto& [number, name] : versionsIn(old, base)) versions.push_back(name);
    bool foreign = false;
    for (const std::string& name : entriesOf(old))
        foreign = foreign || (!isTourTileName(name, base) &&
                              std::find(versions.begin(), versions.end(), name) == versions.end());
    return foreign && !newFolderShowsNoMore(made, st) ? StagedTour::Swap::PrivateEntries : StagedTour::Swap::Done;
}

// After a swap: the versions of earlier exports in the tile folder `fd` go but the newest of them
// (the one the page before this names), and the tiles of the time before versions once a version
// stands between them and the new one. The thumbnail in the folder itself is the new export's.
void removeEarlierVersions(int fd, const std::string& base, const std::string& current)
{
    std::vector<std::pair<long, std::string>> versions = versionsIn(fd, base);
    std::erase_if(versions, [&](const auto& v) { return v.second == current; });
    if (versions.empty()) return;
    std::sort(versions.begin(), versions.end());
    versions.pop_back();
    for (const auto& [number, name] : versions) {
        const Descriptor held(::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (held.fd >= 0) removeVersion(fd, name, held.fd, base);
    }
    removeTileFiles(fd, base, thumbnailName(base));
}

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

} // namespace

StagedTour::~StagedTour()
{
    if (!stageName_.empty()) {
        if (stageFd_ >= 0) removeStage(lock_, stageName_, stageFd_, tileBase_, !holdsOldTiles_);
        hooks_->keep((platform::toUtf8(pageFolder_) + stageName_).c_str());
    }
    if (stageFd_ >= 0) ::close(stageFd_);
    if (lock_ >= 0) ::close(lock_);
}

StagedTour::Start StagedTour::begin(const std::u16string& pageFolder, const std::u16string& stem,
                                    const std::u16string& tileBase, const AppletTerminationHooks* hooks)
{
    pageFolder_ = pageFolder;
    tileBase_ = platform::toUtf8(tileBase);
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
        via.st_dev != made.st_dev || via.st_ino != made.st_ino || ::access(own.c_str(), W_OK) != 0 ||
        !writeStageToken(stageFd_, tileBase_) || !makeVersionFolder()) {
        if (stageFd_ >= 0) ::close(stageFd_);
        stageFd_ = -1;
        return Start::Failed;
    }
    stage_ = platform::fromUtf8(own) + u"/";
    return Start::Ready;
}

bool StagedTour::makeVersionFolder()
{
    const std::string tiles = tileBase_ + "_tiles";
    // The number goes on from the versions the page's tile folder holds; the letters make the
    // name one that no browser has in its cache, whatever was removed before.
    long number = 1;
    const Descriptor current(::openat(lock_, tiles.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (current.fd >= 0)
        for (const auto& [earlier, name] : versionsIn(current.fd, tileBase_)) number = std::max(number, earlier + 1);
    const std::string version = "v" + std::to_string(number) + "-" + randomSuffix();
    // The tile folder and its version get the usual mode of a new folder.
    if (::mkdirat(stageFd_, tiles.c_str(), 0777) != 0) return false;
    const Descriptor staged(::openat(stageFd_, tiles.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (staged.fd < 0 || ::mkdirat(staged.fd, version.c_str(), 0777) != 0) return false;
    const Descriptor made(::openat(staged.fd, version.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (made.fd < 0 ||
        !writeToken(made.fd, versionTokenName, "tiles", tileBase_ + "\n" + std::to_string(number) + "\n"))
        return false;
    version_ = platform::fromUtf8(version);
    return true;
}

StagedTour::Swap StagedTour::swapIn(const std::u16string& tilesName, const std::vector<std::u16string>& files)
{
    if (stageFd_ < 0) return Swap::Failed;
    // A signal now waits for the renames: it would otherwise find the old thumbnail in the
    // staging folder and the new page not yet in place.
    const Creation creation(*hooks_);
    if (!creation.allowed) return Swap::Failed;
    const int from = stageFd_, to = lock_;
    struct stat stageInfo;
    if (::fstat(from, &stageInfo) != 0 || stageInfo.st_uid != ::geteuid()) return Swap::Failed;
    const std::string tiles = platform::toUtf8(tilesName), version = platform::toUtf8(version_);
    const std::string thumb = thumbnailName(tileBase_);
    struct stat staged;
    const bool hasTiles = ::fstatat(from, tiles.c_str(), &staged, AT_SYMLINK_NOFOLLOW) == 0;
    // The staged tiles, held: whatever the page folder's other users rename, the version and the
    // thumbnail are taken from this folder.
    const Descriptor newTiles(hasTiles ? ::openat(from, tiles.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)
                                       : -1);
    // The page's tile folder, held from the first look: the version goes into the folder judged.
    Descriptor current(-1);
    struct stat versionInfo{}, newThumb{};
    bool wholeFolder = false, thumbMoved = false, thumbExchanged = false;
    if (hasTiles) {
        // Only a folder of this user's goes in: a link put in the staged folder's place would
        // otherwise stand in the page's folder as its tiles.
        if (!S_ISDIR(staged.st_mode) || staged.st_uid != ::geteuid() || newTiles.fd < 0) return Swap::Failed;
        if (::fstatat(newTiles.fd, version.c_str(), &versionInfo, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISDIR(versionInfo.st_mode))
            return Swap::Failed;
        // Every page of the folder names the thumbnail by the tile folder itself: a second name of
        // the version's own.
        const bool thumbMade = ::linkat(newTiles.fd, (version + "/" + thumb).c_str(), newTiles.fd, thumb.c_str(), 0) == 0 &&
                               ::fstatat(newTiles.fd, thumb.c_str(), &newThumb, AT_SYMLINK_NOFOLLOW) == 0;
        current.fd = ::openat(to, tiles.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (current.fd < 0) {
            struct stat there;
            if (::fstatat(to, tiles.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0) return Swap::Failed;
            if (::renameat2(from, tiles.c_str(), to, tiles.c_str(), RENAME_NOREPLACE) != 0) return Swap::Failed;
            wholeFolder = true;
        } else {
            const Swap verdict = judgeOldTiles(current.fd, staged, tileBase_);
            if (verdict != Swap::Done) return verdict;
            if (::renameat2(newTiles.fd, version.c_str(), current.fd, version.c_str(), RENAME_NOREPLACE) != 0)
                return Swap::Failed;
            if (thumbMade) {
                if (::renameat2(newTiles.fd, thumb.c_str(), current.fd, thumb.c_str(), RENAME_NOREPLACE) == 0) {
                    thumbMoved = true;
                } else if (errno == EEXIST &&
                           ::renameat2(newTiles.fd, thumb.c_str(), current.fd, thumb.c_str(), RENAME_EXCHANGE) == 0) {
                    thumbExchanged = true;
                    // What came out is the page's old thumbnail; anything else someone put at its
                    // name meanwhile goes back, and the swap with it.
                    struct stat old;
                    holdsOldTiles_ = true;
                    if (::fstatat(newTiles.fd, thumb.c_str(), &old, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(old.st_mode)) {
                        ::renameat2(newTiles.fd, thumb.c_str(), current.fd, thumb.c_str(), RENAME_EXCHANGE);
                        thumbExchanged = false;
                    }
                }
            }
        }
    }
    // Takes the version and the thumbnail out of the page's tile folder while their names still
    // stand for them.
    const auto takeBack = [&] {
        struct stat there;
        if (wholeFolder) {
            if (::fstatat(to, tiles.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(there, staged))
                ::renameat(to, tiles.c_str(), from, tiles.c_str());
            return;
        }
        if (current.fd < 0) return;
        if (thumbExchanged)
            ::renameat2(newTiles.fd, thumb.c_str(), current.fd, thumb.c_str(), RENAME_EXCHANGE);
        else if (thumbMoved && ::fstatat(current.fd, thumb.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
                 sameFile(there, newThumb))
            ::unlinkat(current.fd, thumb.c_str(), 0);
        if (::fstatat(current.fd, version.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(there, versionInfo))
            ::renameat(current.fd, version.c_str(), newTiles.fd, version.c_str());
    };
    if (hasTiles && !wholeFolder && !thumbMoved && !thumbExchanged && newThumb.st_ino != 0) {
        // The thumbnail's name holds what is not the old thumbnail: nothing of the new tour stays.
        takeBack();
        return Swap::ForeignTileName;
    }
    // The files moved in under names nothing had before, as they were moved: a failure takes
    // them out again while their names still stand for them.
    std::vector<std::pair<std::string, struct stat>> added;
    for (const std::u16string& file : files) {
        const std::string name = platform::toUtf8(file);
        struct stat st, there;
        if (name.empty() || ::fstatat(from, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        const bool fresh = ::fstatat(to, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0;
        if (::renameat(from, name.c_str(), to, name.c_str()) == 0) {
            if (fresh) added.emplace_back(name, st);
            continue;
        }
        // Files moved over older ones stay (each is whole); the version goes so the old page
        // keeps its own, and the thumbnail goes back.
        for (const auto& [movedName, moved] : added)
            if (::fstatat(to, movedName.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(there, moved))
                ::unlinkat(to, movedName.c_str(), 0);
        takeBack();
        return Swap::Failed;
    }
    if (current.fd >= 0) removeEarlierVersions(current.fd, tileBase_, version);
    return Swap::Done;
}

} // namespace tourgen
