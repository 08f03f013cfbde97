#pragma once

// The main window's project commands on a document: save, save as, importing images and the
// layer exports. Each takes the document (null: nothing happens). GUI thread.

#include <QString>
#include <QStringList>

class QuillmereQT;

namespace norv {
class PanoDocument;
}

// Whether the document's project path names a project file (one it was read from or written
// to): then saving writes without asking. A new document's path is its name, and a path that
// save-as-image proposed names no file yet.
bool hasProjectFile(const norv::PanoDocument& document);

// Writes the project to its file, or asks for a name first when it has none. False when nothing
// was saved (cancelled, or the write failed, which a box reports).
bool saveProjectCommand(QuillmereQT& main, norv::PanoDocument* document);
// Asks for a project name (a name without suffix gets ".qzp") and writes the project there. A
// panorama without images does nothing.
bool saveProjectAsCommand(QuillmereQT& main, norv::PanoDocument* document);

// Loads the files into the document's panorama (only before alignment), sorted, under the
// progress window; the first file's folder becomes the import folder. False when none loaded.
bool importImagesCommand(QuillmereQT& main, norv::PanoDocument* document, QStringList paths);
// Asks for image files (starting in the import folder) and imports them.
void importImagesFromDialog(QuillmereQT& main, norv::PanoDocument* document);

// The layer exports: 0 layered Photoshop, 1 numbered TIFF series, 2 multi-page TIFF. The size
// check, the file question, the export and a box on failure. False when nothing was written.
bool exportLayersCommand(QuillmereQT& main, norv::PanoDocument* document, int kind);
