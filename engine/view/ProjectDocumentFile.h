#pragma once

#include "engine/project/ProjectFileModel.h"

#include <cstdint>
#include <string>
#include <vector>

namespace norv {

class PanoDocument;
class PanoramaBase;

// Saving a document's project into a ".qzp" file and building a document from one. The file
// goes through the plain model of the codec (ProjectFile.h) both ways: a save gathers the whole
// model first and replaces the file atomically; an opening parses the whole file and checks every
// image path before it changes anything. A panorama reaches its document's state, settings and
// geotag through its own pointers, so these functions take the panorama. GUI thread; one opening
// at a time.

// What an opening reports besides its result.
struct ProjectOpening
{
    int contentLevel = 0;
    std::string missingFile; // ImageMissing: the first image file that is not there (UTF-8)
    std::string error;       // Damaged and the kind checks: what was wrong, in English
    std::vector<std::string> warnings; // what was left out of an opened project, in English
    bool outOfMemory = false; // Damaged: the memory the project needs could not be had
};

// The project kind the file's header names: 2 multi-row, 1 flat document, 0 single-row; -1 when
// the file is no project this program reads (0 for a project file too short to name its kind, whose
// opening reports the damage). The open action creates its document by it.
int projectKindOfFile(const std::string& path);

// The project of `panorama` as the file model a save at `projectPath` writes: header and
// settings, images (paths relative to the project's folder when they lie in it), the level's
// sections and the preview. False, with the reason, for a project the format cannot hold (an
// image without its loaded image; for an imported panorama, without its working image). A
// single-row save first keeps the ranges of the panorama's extent in the settings, as the file
// carries them there. `withPixels` false leaves out the preview and the masks: the undo history
// gathers the project after every edit and keeps no pixels. `withPairs` false leaves out the
// control-point pairs: the history gathers those itself, only where they changed.
bool gatherProjectModel(PanoramaBase& panorama, const std::string& projectPath, ProjectFileModel& model,
                        std::string* error = nullptr, bool withPixels = true, bool withPairs = true);

// Saves the project to `path` (UTF-8): gathered, serialised, then written beside the target and
// renamed over it. On false the old file is untouched and `error` says why. A saved project's
// document counts as unchanged.
bool saveProject(const std::string& path, PanoramaBase& panorama, std::string* error = nullptr);

// Builds the project of the file at `path` into `panorama`, which must be new (no images) and
// of the file's kind. `searchFolder`, when not empty, replaces the folder of every image. On any
// result but Ok and Cancelled nothing was loaded into the panorama or nothing of it is worth
// keeping: the caller discards it (and keeps it after Cancelled only when its stage is above 0).
ProjectOpenResult openProject(const std::string& path, PanoramaBase& panorama, const std::string& searchFolder,
                              ProjectOpening& out);

// Builds the project of the file at `path` on other photographs: `images` (UTF-8 paths, as many as
// the project has, in its order) take the places of its own, which need not exist, and get its
// positions, lens, exposure and render settings as they are stored (a rig's alignment used for a
// new set). ImageSizeChanged when a photograph's size differs from the one it replaces; a count
// that differs is Damaged, with the counts in `out.error`.
ProjectOpenResult openProjectOnImages(const std::string& path, PanoramaBase& panorama,
                                      const std::vector<std::string>& images, ProjectOpening& out);

// The same on a document record (the open action creates it of projectKindOfFile's kind).
bool saveProject(const std::u16string& path, PanoDocument* document, std::string* error = nullptr);
ProjectOpenResult openProject(const std::u16string& path, PanoDocument* document, const std::u16string& searchFolder,
                              ProjectOpening& out);

// The preview a save stores: the stitched panorama at most 280 x 56 pixels, JPEG-encoded by the
// host; empty when there is no canvas or the host cannot encode.
std::vector<std::uint8_t> writeProjectPreview(PanoramaBase& panorama);

} // namespace norv
