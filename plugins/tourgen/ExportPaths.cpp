#include "plugins/tourgen/ExportPaths.h"

#include "platform/files.h"
#include "platform/paths.h"
#include "plugins/tourgen/SoundContainer.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace tourgen {

namespace fs = std::filesystem;

std::u16string fileNameOfWidePath(std::u16string_view path)
{
    const std::size_t slash = path.rfind(u'/');
    return std::u16string(slash == std::u16string_view::npos ? path : path.substr(slash + 1));
}

std::u16string folderOfWidePath(std::u16string_view path)
{
    const std::size_t slash = path.rfind(u'/');
    if (slash == std::u16string_view::npos) return {};
    return std::u16string(slash == 0 ? path.substr(0, 1) : path.substr(0, slash));
}

std::u16string replaceExtension(std::u16string_view name, std::u16string_view suffix)
{
    std::u16string result(name);
    const std::size_t dot = result.rfind(u'.');
    if (dot != std::u16string::npos && result.size() - dot - 1 <= 5) result.resize(dot);
    return result + std::u16string(suffix);
}

std::u16string fileNameOfPath(std::u16string_view path)
{
    return fileNameOfWidePath(path);
}

std::u16string folderOfPath(std::u16string_view path)
{
    std::u16string folder = folderOfWidePath(path);
    if (!folder.empty() && folder.back() != u'/') folder += u'/';
    return folder;
}

OutputNames splitOutputPath(std::u16string_view base, std::u16string_view extension)
{
    OutputNames names;
    names.stem = fileNameOfPath(base);
    const std::size_t dot = names.stem.rfind(u'.');
    if (dot != std::u16string::npos) names.stem.resize(dot);
    names.pageName = names.stem + u".html";
    names.paramName = names.stem + std::u16string(extension);
    names.skinName = names.stem + u"_controls" + std::u16string(extension);
    return names;
}

std::u16string viewerScriptPath(std::u16string_view programFolder)
{
    return std::u16string(programFolder) + u"QuillmereViewer/quilloViewer.js";
}

std::u16string tilesFolderPath(std::u16string_view folder, std::u16string_view paramName)
{
    std::u16string f = folderOfWidePath(folder);
    if (!f.empty() && f.back() != u'/') f += u'/';
    return f + replaceExtension(fileNameOfWidePath(paramName), u"") + u"_tiles";
}

std::u16string tileThumbnailName(std::u16string_view base)
{
    return std::u16string(base) + u"_thumb.jpg";
}

std::u16string galleryFileName(bool json)
{
    return json ? u"quilloViewerGallery.json" : u"quilloViewerGallery.js";
}

std::vector<std::u16string> pageFilesMoved(const OutputNames& names, bool json)
{
    return {viewerScriptName, names.paramName, names.skinName, galleryFileName(json), names.pageName};
}

std::vector<PageFile> pageFilesWritten(std::u16string_view stem)
{
    std::vector<PageFile> files;
    const auto add = [&](PageFile file) {
        for (const PageFile& known : files)
            if (known.name == file.name) return;
        files.push_back(std::move(file));
    };
    for (const bool json : {false, true}) {
        const OutputNames names = splitOutputPath(std::u16string(stem) + u".html", json ? u".json" : u".js");
        for (const std::u16string& name : pageFilesMoved(names, json))
            add({name, false, name == viewerScriptName || name == galleryFileName(json)});
        const std::u16string tiles = tilesFolderPath(u"", names.paramName);
        add({tiles, true, false});
        // The one name in the tile folder the export replaces by name, not with a version of its
        // own: what stands there that is no file of the export's keeps the page from being written.
        add({tiles + u"/" + tileThumbnailName(replaceExtension(names.paramName, u"")), false, false});
    }
    return files;
}

bool isFileWritable(std::u16string_view path)
{
    const std::string p = platform::toUtf8(path);
    int fd = ::open(p.c_str(), O_RDWR | O_CLOEXEC);
    if (fd >= 0) {
        ::close(fd);
        return true;
    }
    if (errno != ENOENT) return false;
    fd = ::open(p.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    // Removed again only while the name is still the file just made: in a folder others write,
    // someone may have put theirs in its place.
    struct stat made, named;
    if (::fstat(fd, &made) == 0 && ::lstat(p.c_str(), &named) == 0 && made.st_dev == named.st_dev &&
        made.st_ino == named.st_ino)
        ::unlink(p.c_str());
    ::close(fd);
    return true;
}

std::int32_t fileSizeOf(std::u16string_view path)
{
    struct stat st;
    if (::stat(platform::toUtf8(path).c_str(), &st) != 0) return 0;
    return static_cast<std::int32_t>(
        std::min<std::int64_t>(st.st_size, std::numeric_limits<std::int32_t>::max()));
}

std::int64_t folderSize(std::u16string_view folder)
{
    std::error_code ec;
    std::int64_t total = 0;
    for (fs::directory_iterator it(platform::toPath(folder), ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code statError;
        if (it->symlink_status(statError).type() == fs::file_type::regular) {
            const std::uintmax_t size = it->file_size(statError);
            if (!statError) total += static_cast<std::int64_t>(size);
        }
    }
    return total;
}

bool copyFileReplacing(std::u16string_view source, std::u16string_view target)
{
    std::string bytes;
    // Logos, sounds and the viewer script; a bound keeps a mistaken choice from filling memory.
    if (platform::readWholeFile(platform::toUtf8(source), std::size_t(1) << 31, bytes) !=
        platform::ReadResult::Ok)
        return false;
    const std::string t = platform::toUtf8(target);
    if (!platform::writeFileAtomically(t, bytes, 0644)) return false;
    struct stat st;
    if (::stat(t.c_str(), &st) == 0 && !(st.st_mode & S_IWUSR)) ::chmod(t.c_str(), st.st_mode | S_IWUSR);
    return true;
}

namespace {

PlacedFiles* currentPlacement = nullptr;

} // namespace

// What an export's file placement tells the current PlacedFiles, if any.
struct Placing
{
    // Between begin and end a signal waits: a file is made and registered, or renamed and its
    // registration moved, as one step. `allowed` false: the process is ending, make nothing.
    Placing() : hooks(currentPlacement ? currentPlacement->hooks_ : nullptr), allowed(!hooks || hooks->beginCreation()) {}
    ~Placing()
    {
        if (hooks) hooks->endCreation();
    }
    Placing(const Placing&) = delete;
    Placing& operator=(const Placing&) = delete;
    void temporary(const std::string& path) const
    {
        if (hooks && !path.empty()) hooks->removeFile(path.c_str());
    }
    void temporaryGone(const std::string& path) const
    {
        if (hooks) hooks->keep(path.c_str());
    }
    void placed(const std::string& path) const
    {
        if (!currentPlacement) return;
        struct stat st{};
        ::lstat(path.c_str(), &st);
        currentPlacement->placed_.push_back(path);
        currentPlacement->identities_.emplace_back(std::uint64_t(st.st_dev), std::uint64_t(st.st_ino));
        if (hooks) hooks->removeFile(path.c_str());
    }
    const AppletTerminationHooks* hooks;
    const bool allowed;
};

PlacedFiles::PlacedFiles(const AppletTerminationHooks* hooks) : hooks_(hooks)
{
    currentPlacement = this;
}

PlacedFiles::~PlacedFiles()
{
    if (currentPlacement == this) currentPlacement = nullptr;
    for (std::size_t i = 0; i < placed_.size(); ++i) {
        const std::string& path = placed_[i];
        // Only while the name still stands for the file this run placed there.
        struct stat st;
        if (!kept_ && ::lstat(path.c_str(), &st) == 0 &&
            std::pair{std::uint64_t(st.st_dev), std::uint64_t(st.st_ino)} == identities_[i])
            ::unlink(path.c_str());
        if (hooks_) hooks_->keep(path.c_str());
    }
}

void PlacedFiles::keep()
{
    kept_ = true;
}

namespace {

std::u16string withNumber(const std::u16string& name, int k)
{
    if (k == 0) return name;
    const std::size_t dot = name.rfind(u'.');
    std::u16string n = u"-";
    for (const char c : std::to_string(k)) n += char16_t(c);
    return dot == std::u16string::npos || dot == 0 ? name + n : name.substr(0, dot) + n + name.substr(dot);
}

bool sameBytes(const std::string& a, const std::string& b)
{
    std::string x, y;
    constexpr std::size_t limit = std::size_t(1) << 28;
    return platform::readWholeFile(a, limit, x) == platform::ReadResult::Ok &&
           platform::readWholeFile(b, limit, y) == platform::ReadResult::Ok && x == y;
}

// The mode a copy of `source` gets: the export's usual 0644, narrowed to the source's own bits,
// so a private file never comes out readable by others. False when the source is no regular
// file (checked without opening it: a FIFO would block the open).
bool copyModeOf(const std::string& source, unsigned& mode)
{
    struct stat st;
    if (::stat(source.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    mode = unsigned(st.st_mode) & 0644u;
    return true;
}

std::u16string lowerExtension(const std::u16string& name)
{
    const std::size_t dot = name.rfind(u'.');
    if (dot == std::u16string::npos) return {};
    std::u16string e = name.substr(dot);
    for (char16_t& c : e)
        if (c >= u'A' && c <= u'Z') c = char16_t(c - u'A' + u'a');
    return e;
}

// Puts the written `temporary` under `name` or the first free numbered name; deletes it when
// none is found.
std::u16string placeUnderFreeName(const std::string& temporary, const std::u16string& dataFolder,
                                  const std::u16string& name, const std::u16string& source, WrittenFiles& written)
{
    const std::string folder = platform::toUtf8(dataFolder);
    for (int k = 0; k < 1000; ++k) {
        const std::u16string candidate = withNumber(name, k);
        const std::string target = folder + platform::toUtf8(candidate);
        struct stat st;
        const bool taken = ::lstat(target.c_str(), &st) == 0;
        // Another file of this run has the name; a file of other bytes is someone's. One of the
        // same bytes (the same file from an earlier export) may be replaced by itself.
        if (written.count(candidate) || (taken && (!S_ISREG(st.st_mode) || !sameBytes(target, temporary)))) continue;
        const Placing placing;
        const bool moved = placing.allowed && platform::replaceWithFile(temporary, target);
        if (!moved) ::unlink(temporary.c_str());
        placing.temporaryGone(temporary);
        if (!moved) return {};
        // A name no file had goes again with the export; a file of the same bytes stays.
        if (!taken) placing.placed(target);
        written[candidate] = source;
        return candidate;
    }
    ::unlink(temporary.c_str());
    Placing().temporaryGone(temporary);
    return {};
}

// A new empty file beside `path` for a picture or sound to be written into, registered with the
// export's clean-up; empty when none can be made.
std::string placementTemporary(const std::string& path, const std::string& suffix, unsigned mode)
{
    const Placing placing;
    if (!placing.allowed) return {};
    const std::string temporary = platform::createTemporaryFile(path, suffix, mode);
    placing.temporary(temporary);
    return temporary;
}

// Removes a temporary that is not placed.
void dropTemporary(const std::string& temporary)
{
    ::unlink(temporary.c_str());
    Placing().temporaryGone(temporary);
}

const std::u16string* alreadyWritten(const WrittenFiles& written, const std::u16string& source)
{
    for (const auto& [exported, from] : written)
        if (from == source) return &exported;
    return nullptr;
}

} // namespace

std::u16string exportPicture(const std::u16string& source, std::u16string name,
                             bool (*convert)(const char16_t* source, const char16_t* target),
                             const std::u16string& dataFolder, WrittenFiles& written, bool narrowToSource)
{
    if (name.empty() || source.empty() || !convert) return {};
    // The encoders at hand write these; anything else goes out as PNG.
    const std::u16string extension = lowerExtension(name);
    if (extension != u".png" && extension != u".jpg" && extension != u".jpeg")
        name = name.substr(0, name.size() - extension.size()) + u".png";
    if (const std::u16string* done = alreadyWritten(written, source)) return *done;

    unsigned mode = 0644;
    if (source[0] != u':' && !copyModeOf(platform::toUtf8(source), mode)) return {};
    if (!narrowToSource) mode = 0644;
    const std::string suffix = platform::toUtf8(lowerExtension(name));
    const std::string temporary = placementTemporary(platform::toUtf8(dataFolder + name), suffix, mode);
    if (temporary.empty()) return {};
    if (!convert(source.c_str(), platform::fromUtf8(temporary).c_str())) {
        dropTemporary(temporary);
        return {};
    }
    return placeUnderFreeName(temporary, dataFolder, name, source, written);
}

namespace {

// Copies a file whose bytes `accepts` takes into the data folder under its own or a free name.
template <class Accepts>
std::u16string exportMediaFile(const std::u16string& source, const std::u16string& dataFolder, WrittenFiles& written,
                               Accepts accepts)
{
    const std::u16string name = fileNameOfPath(source);
    if (name.empty() || name == u"." || name == u"..") return {};
    if (const std::u16string* done = alreadyWritten(written, source)) return *done;
    unsigned mode = 0;
    std::string bytes;
    const std::string from = platform::toUtf8(source);
    if (!copyModeOf(from, mode) ||
        platform::readWholeFile(from, std::size_t(1) << 31, bytes) != platform::ReadResult::Ok || !accepts(bytes))
        return {};
    const std::string temporary =
        placementTemporary(platform::toUtf8(dataFolder + name), platform::toUtf8(lowerExtension(name)), mode);
    if (temporary.empty()) return {};
    if (!platform::writeFileAtomically(temporary, bytes, mode)) {
        dropTemporary(temporary);
        return {};
    }
    return placeUnderFreeName(temporary, dataFolder, name, source, written);
}

} // namespace

std::u16string exportSound(const std::u16string& source, const std::u16string& dataFolder, WrittenFiles& written)
{
    const SoundContainer container = soundContainerOfExtension(lowerExtension(fileNameOfPath(source)));
    if (container == SoundContainer::None) return {};
    return exportMediaFile(source, dataFolder, written,
                           [&](const std::string& bytes) { return isSoundContainer(bytes, container); });
}

std::u16string exportVideo(const std::u16string& source, const std::u16string& dataFolder, WrittenFiles& written)
{
    const std::u16string extension = lowerExtension(fileNameOfPath(source));
    // An MP4 file opens with a box of type "ftyp"; a WebM file with the EBML magic number.
    const auto mp4 = [](const std::string& b) { return b.size() >= 12 && b.compare(4, 4, "ftyp") == 0; };
    const auto webm = [](const std::string& b) { return b.size() >= 4 && b.compare(0, 4, "\x1a\x45\xdf\xa3") == 0; };
    if (extension == u".mp4") return exportMediaFile(source, dataFolder, written, mp4);
    if (extension == u".webm") return exportMediaFile(source, dataFolder, written, webm);
    return {};
}

} // namespace tourgen
