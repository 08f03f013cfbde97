#pragma once

// The main window's output commands on a document's rendered panorama: save as image and the
// interactive web export. GUI thread.

#include <QString>

class QuillmereQT;

namespace norv {
class ImageIoRegistry;
class PanoDocument;
} // namespace norv

// The registry format that writes files with the path's suffix (JPEG, TIFF, PNG, Photoshop,
// BMP), or -1.
int writerForSuffix(const norv::ImageIoRegistry& registry, const QString& path);

// Saves the rendered panorama as an LDR and/or HDR image file through the save dialog, with the
// first image's camera data (and the geotag), the program's XMP packet and the chosen resolution;
// the project path follows the saved file (its name with ".qzp"). False when nothing was saved.
bool saveAsImageCommand(QuillmereQT& main, norv::PanoDocument* document);

// Exports the rendered panorama as an interactive web page through the web export's dialog,
// shown over the main window. Returns the export's result (2 without a rendered panorama, -1
// without the web export library).
int webExportCommand(QuillmereQT& main, norv::PanoDocument* document);
