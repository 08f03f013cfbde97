#pragma once

// Names and folders of the files of one web export, and the small file queries the export needs.
// Paths are UTF-16 with '/' as separator; folders end with '/'. Nothing here uses or changes the
// process's current folder.

#include "plugins/abi/AppletExportAbi.h"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tourgen {

// The text after the last '/', or the whole path without one.
std::u16string fileNameOfWidePath(std::u16string_view path);
// The text before the last '/' ("/" for a file in the root), or empty without one.
std::u16string folderOfWidePath(std::u16string_view path);
// Cuts the name at its last '.' when at most five characters follow it, then appends `suffix`.
std::u16string replaceExtension(std::u16string_view name, std::u16string_view suffix);
// The file name of a path (after the last '/').
std::u16string fileNameOfPath(std::u16string_view path);
// The folder of a path with a trailing '/', or empty for a bare name.
std::u16string folderOfPath(std::u16string_view path);

struct OutputNames
{
    std::u16string stem, pageName, paramName, skinName;
};
// stem = the file name of `base` cut at its last '.'; page stem + ".html", parameter file stem +
// extension, skin file stem + "_controls" + extension.
OutputNames splitOutputPath(std::u16string_view base, std::u16string_view extension);

// programFolder + "QuillmereViewer/quilloViewer.js".
std::u16string viewerScriptPath(std::u16string_view programFolder);
// folder + the parameter file's name without extension + "_tiles".
std::u16string tilesFolderPath(std::u16string_view folder, std::u16string_view paramName);
// The page's thumbnail in its tile folder, for the tiles' name stem `base`.
std::u16string tileThumbnailName(std::u16string_view base);

// The viewer's script and the tour's list of scenes beside every page of a folder (the list in
// either kind of parameter file).
inline constexpr char16_t viewerScriptName[] = u"quilloViewer.js";
std::u16string galleryFileName(bool json);
// The files one export of a page moves into the page's folder, in the order they go there, the
// page last; its tile folder beside them is tilesFolderPath's.
std::vector<std::u16string> pageFilesMoved(const OutputNames& names, bool json);

// A name the export of a page puts in place, relative to the page's folder.
struct PageFile
{
    std::u16string name;
    bool folder = false; // everything in it is the export's (the tile folder with its previews)
    bool viewer = false; // the viewer's own, which every page of the folder uses
};
// Every name the export of the page `stem` (without ".html") writes, for either kind of parameter
// file: the names the export itself takes, so that a caller checking its other files against
// them knows each one.
std::vector<PageFile> pageFilesWritten(std::u16string_view stem);

// Whether the file can be opened for reading and writing. A file that does not exist is created to
// find out and removed again, so a failed export leaves no empty page behind.
bool isFileWritable(std::u16string_view path);
// Size in bytes (saturated to the int32 range); 0 for a missing file.
std::int32_t fileSizeOf(std::u16string_view path);
// Sum of the sizes of the folder's plain files (links and subfolders excluded); 0 without it.
std::int64_t folderSize(std::u16string_view folder);

// Copies a file over `target` (atomically) and makes the copy writable for its owner; false when
// the source cannot be read or the target not written.
bool copyFileReplacing(std::u16string_view source, std::u16string_view target);

// What one export run has written into its data folder: exported name -> the file it came from.
using WrittenFiles = std::map<std::u16string, std::u16string>;

// The pictures and sounds one export puts into its data folder under names no file had, and
// their temporaries: while it is alive a signal removes them (through `hooks`, the program's
// clean-up; null registers nothing), and unless kept they go when it does, so a failed or killed
// export leaves none of them. One at a time in a process: the exports below report to it.
class PlacedFiles
{
public:
    explicit PlacedFiles(const AppletTerminationHooks* hooks);
    ~PlacedFiles();
    PlacedFiles(const PlacedFiles&) = delete;
    PlacedFiles& operator=(const PlacedFiles&) = delete;
    // The tour is in place: the files stay, and a later signal leaves them.
    void keep();

private:
    friend struct Placing;
    const AppletTerminationHooks* hooks_;
    std::vector<std::string> placed_;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> identities_; // device and inode as placed
    bool kept_ = false;
};

// Exports files a project names (a logo, a sound, hotspot pictures) into the data folder under
// their own name, or under the first numbered name ("pin-1.png") when the name is held by a file
// this run did not write with other bytes: a source photograph beside the page is never
// replaced. The same source twice goes out once. Only a regular file is read (a FIFO or a device
// would block or never end). Each returns the exported name, or empty when nothing went out.
//
// A picture goes out only when `convert` loads it as an image, and then re-encoded (PNG unless
// its name asks for JPEG), never its bytes as they are; ":"-paths name the program's built-in
// pictures. It gets the export's usual mode, or with `narrowToSource` (a logo) never a wider one
// than its source's.
std::u16string exportPicture(const std::u16string& source, std::u16string name,
                             bool (*convert)(const char16_t* source, const char16_t* target),
                             const std::u16string& dataFolder, WrittenFiles& written, bool narrowToSource);
// A sound goes out only when its bytes are a sound the viewer plays, in the container its
// extension names (SoundContainer.h), never readable by more people than its source.
std::u16string exportSound(const std::u16string& source, const std::u16string& dataFolder, WrittenFiles& written);
// A video goes out only when its bytes are an MP4 or WebM file, as its extension (.mp4, .webm)
// says, for the browser's own player; never readable by more people than its source.
std::u16string exportVideo(const std::u16string& source, const std::u16string& dataFolder, WrittenFiles& written);

} // namespace tourgen
