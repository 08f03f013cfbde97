#include "plugins/tourgen/ExportPaths.h"

#include "platform/files.h"
#include "platform/paths.h"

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

bool isFileWritable(std::u16string_view path)
{
    const std::string p = platform::toUtf8(path);
    int fd = ::open(p.c_str(), O_RDWR | O_CLOEXEC);
    if (fd >= 0) {
        ::close(fd);
        return true;
    }
    if (errno != ENOENT) return false;
    fd = ::open(p.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    ::close(fd);
    ::unlink(p.c_str());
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

} // namespace tourgen
