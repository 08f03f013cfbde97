#pragma once

// Shared services of the output and input commands: the proposed name of an output file, the two
// size warnings before a large panorama is saved or exported, and the pickers of bitmap and mask
// files that remember their folder. GUI thread.

#include <QString>

#include <cstdint>
#include <string>

class QWidget;

namespace norv {
class PanoramaBase;
}

// The first image's file name without its folder and suffix, plus "_pano" (IMG_0815.JPG gives
// IMG_0815_pano); empty for a panorama without images.
QString suggestOutputFileName(const norv::PanoramaBase& panorama);

// Where the project is to go: its own file once it was saved (a path with a folder), else the
// path that the last saved image or web page proposed, else the document's name.
QString proposedProjectPath(const norv::PanoramaBase& panorama);

// The folder an image output's dialog starts in: the remembered one (the import folder when the
// settings use it for outputs, else the folder of the last saved image), or, while none is
// remembered yet, the folder of the saved project, so that a first output lands beside it.
QString proposedOutputFolder(const norv::PanoramaBase& panorama);
// The name (without folder and ending) proposed for a project's outputs, the image and the web
// page alike: the project's name once it is saved, else the first image's with "_pano" when the
// settings say so.
QString proposedOutputName(const norv::PanoramaBase& panorama);

// Whether a result image of width x height and `bytesPerPixel` (with alpha) exceeds what some
// formats hold: above 1999 MiB of pixels without alpha, or a side above 30000.
bool exceedsFormatSizeLimits(std::int64_t width, std::int64_t height, int bytesPerPixel);

// The notice that not every format can hold the panorama, with its do-not-show-again box, while
// the setting asks for it; a tick turns it off for good.
void warnFormatSizeLimits(QWidget* parent);

// The estimated size of a layered PSD (psd true) or multi-page TIFF of the panorama, in bytes.
double estimatedExportBytes(const norv::PanoramaBase& panorama, bool psd);
// Warns (and returns false) when that estimate passes 2 GiB; the export then does not start.
bool warnExportFileSize(const norv::PanoramaBase* panorama, bool psd);

// The three file pickers: hotspot bitmaps and overlay bitmaps (host slots 28 and 29, over the
// main window) and mask files. Each starts in its remembered folder and on a choice writes the
// path and remembers its folder; false when cancelled (path and folder unchanged).
bool pickHotspotBitmapFile(std::u16string* path);
bool pickBitmapFile(std::u16string* path);
bool loadMaskFile(QWidget* parent, std::u16string* path);
