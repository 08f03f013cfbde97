#pragma once

// The main window's commands that bring a finished panorama in or act on input image files and
// on the finished panorama image: import a panorama image, print, replace image files, show an
// image in the file manager, masks, scale, perspective and properties. Each checks its
// preconditions first and then does nothing; GUI thread.

class QString;
class QuillmereQT;

namespace norv {
class PanoDocument;
}

// Imports one finished panorama image into the current document (empty, stage 1 or below), which
// becomes a single-row project. With the program's own XMP data the image is stitched with the
// stored extent and the render mode entered; without, it is stitched with the default extent (180
// degrees, horizon in the middle), the focal-length mode entered and the import window opened. A
// cancelled file dialog turns the task back to multi-row. True when an image was imported.
bool importPanoramaCommand(QuillmereQT& main, bool fromProjectTypeDialog);

// The poster print window on the rendered panorama; a failure inside it is reported in a box.
// False when there was nothing to print.
bool printPanoramaCommand(QuillmereQT& main, norv::PanoDocument* document);

// Replaces the selected images by files from the open dialog; a rendered result is dropped after
// asking. Returns the engine's result (the number of files used, -1 a size differs, -2 a file is
// no image, -3 cancelled), or 0 when nothing was tried. The two failures are reported in a box.
int replaceImagesCommand(QuillmereQT& main, norv::PanoDocument* document);

// Shows the current image's source file in the desktop's file manager. False without one.
bool showImageFileCommand(norv::PanoDocument* document);

// The mask dialog on the document's images. A rendered or matched panorama is dropped after
// asking and stitched again when the dialog closes; on OK each image's alpha takes its mask, and
// an image whose mask was removed becomes opaque again. False when the dialog did not open.
bool inputImageMaskCommand(QuillmereQT& main, norv::PanoDocument* document);

// Scales the rendered panorama through the size dialog; the chosen resolution becomes the
// document's, the first image's and the default for new documents. True when it was scaled.
bool scalePanoramaCommand(QuillmereQT& main, norv::PanoDocument* document);
// Why an edit of the result is refused: its replay at the next opening would exceed its bound.
QString resultEditRefusedText();

// The perspective projection window on the rendered panorama. False when it did not open.
bool perspectiveProjectionCommand(QuillmereQT& main, norv::PanoDocument* document);

// "Originale wiederherstellen": every image loaded again from its file, before the alignment
// only (stage 1); the view fits the height and the image manager follows.
bool restoreOriginalsCommand(QuillmereQT& main, norv::PanoDocument* document);

// The panorama properties window (from stage 9).
bool panoramaPropertiesCommand(QuillmereQT& main, norv::PanoDocument* document);

// "Eigenschaften aktuelles Bild": the information on the image manager's current image (when the
// manager shows; `fromToolBar` skips it) or the document's current image; from stage 9, when no
// image is picked that way, the panorama's properties instead.
bool imagePropertiesCommand(QuillmereQT& main, norv::PanoDocument* document, bool fromToolBar);
