#pragma once

// The questions the main window's commands put to the user through dialogs that are not built
// yet: each is one replaceable function, filled with the toolkit's standard dialog, that the
// dialog's own window takes over. Tests replace them to answer without a person. GUI thread.

#include <QString>
#include <QStringList>

#include <functional>

class PanoImportDialog;
class QWidget;

namespace norv {
class PanoDocument;
class PanoramaBase;
}

// The image open dialog: the image files to import, starting in `folder`; empty when cancelled.
extern std::function<QStringList(QWidget* parent, const QString& folder)> askImagesToOpen;

// The project save-as question: the path chosen for the project, starting at `proposed`; empty
// when cancelled.
extern std::function<QString(QWidget* parent, const QString& proposed)> askProjectSavePath;

// What the save-as-image dialog returns: an LDR and an HDR file (either may be empty), the
// registry formats chosen for them, and whether the first image's camera data go along.
struct SaveImageChoice
{
    bool accepted = false;
    QString ldrPath;
    QString hdrPath;
    int ldrFormat = -1; // registry index; -1 chooses by the file's suffix
    int hdrFormat = -1;
    int ldrPixelFormat = 4;        // 4 8-bit, 4096 16-bit
    int hdrPixelFormat = 0x100000; // half float
    bool keepExif = true;
    int resolution = 300;
    // Colour-space codes: 0..10 the built-in output profiles, 11 keep the working space; -1 leaves
    // the choice to the settings.
    int ldrColourSpace = -1;
    int hdrColourSpace = -1;
};
// The save-as-image dialog, proposing `name` in `folder`, for the current document's result.
extern std::function<SaveImageChoice(QWidget* parent, const QString& folder, const QString& name)>
    askSaveImage;

// A file to export to (layers, TIFF series, multi-page TIFF, web page), with the export's title
// and filter; empty when cancelled.
extern std::function<QString(QWidget* parent, const QString& title, const QString& filter,
                             const QString& proposed)>
    askExportPath;

// The tool window's panels that the alignment and render commands open: the focal-length presets
// and the render panel (mode 2 and mode 5 of the document). Until the tool window exists they only
// enter the mode.
extern std::function<void(norv::PanoDocument* document)> showPresetsPanel;
extern std::function<void(norv::PanoDocument* document)> showRenderPanel;

// The control-point editor, opened by "Bearbeiten" after an incomplete alignment.
extern std::function<void(norv::PanoDocument* document)> openKeypointEditor;

// The rotate dialog: the angle in degrees, whether to crop to the inner rectangle, and whether it
// was accepted.
struct RotateChoice
{
    double degrees = 0.0;
    bool crop = false;
    bool accepted = false;
};
extern std::function<RotateChoice(QWidget* parent)> askRotation;

// The panorama import window over a freshly imported finished panorama without the program's own
// XMP data, where the user sets its projection and extent (modeless; the command has stitched the
// image with the default extent and entered the focal-length mode). Without that window the
// default extent stands.
extern std::function<void(QWidget* parent, norv::PanoDocument* document)> openPanoramaImportDialog;
// Gives a new panorama import window whose parent is the main window the main window's part: its
// menus locked while the window shows, and the step that follows closing it. Other parents give
// nothing.
void connectPanoImportToMainWindow(PanoImportDialog& dialog);

// The mask dialog on the document's images, starting at `firstImage`; true when it was accepted.
// It edits the entries' user masks; the command applies them to the pixels. Without the dialog
// nothing is edited.
extern std::function<bool(QWidget* parent, norv::PanoDocument* document, int firstImage)> openMaskDialog;

// The panorama properties window (read-only information on the document).
extern std::function<void(QWidget* parent, norv::PanoDocument* document)> showPanoramaProperties;

// The information window of image `index` of the panorama (modal).
extern std::function<void(QWidget* parent, norv::PanoramaBase* panorama, int index)> showImageInformation;

// What the perspective window is set up with: the panorama's pan width and tilt bounds (degrees),
// its projection and whether it closes the full circle.
struct PerspectiveSetup
{
    double panWidth = 0.0;
    double tiltStart = 0.0;
    double tiltEnd = 0.0;
    bool spherical = false;
    bool fullCircle = false;
};
// The perspective projection window on the rendered panorama (modal).
extern std::function<void(QWidget* parent, norv::PanoDocument* document, const PerspectiveSetup& setup)>
    openPerspectiveDialog;

// One round of the control-point editor on the pair (first, second; -1 none): whether it was
// accepted, whether the user changed control points, and whether the user asked for another pair
// (then `first`/`second` name it).
struct KeypointEditorRound
{
    bool accepted = false;
    bool changed = false;
    bool reopen = false;
    int first = -1;
    int second = -1;
};
// Runs the editor modally for one round.
extern std::function<KeypointEditorRound(QWidget* parent, norv::PanoDocument* document, int first, int second)>
    runKeypointEditor;

// Shows a file in the desktop's file manager: the file manager's own call with the file selected,
// else the folder opened.
extern std::function<void(const QString& path)> showFileInFileManager;

// The image open dialog for one finished panorama ("Panoramabild importieren...", one file);
// empty when cancelled.
extern std::function<QString(QWidget* parent, const QString& folder)> askPanoramaImageToOpen;
// The image open dialog for the files that replace the selected images, under `title`; empty
// when cancelled.
extern std::function<QStringList(QWidget* parent, const QString& folder, const QString& title)>
    askReplacementImages;

// The size dialog on the rendered panorama: the new size in pixels and the resolution.
struct SizeChoice
{
    bool accepted = false;
    int width = 0;
    int height = 0;
    int dpi = 0;
};
extern std::function<SizeChoice(QWidget* parent, int width, int height, int dpi)> askPanoramaSize;

// The poster print window on the rendered panorama (modal); it may throw.
extern std::function<void(QWidget* parent, norv::PanoDocument* document)> runPosterPrint;

// Puts back the toolkit's own dialogs (after a test replaced some).
void restoreDialogSeams();
