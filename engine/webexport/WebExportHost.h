#pragma once

// The program's side of the interactive web export: binds the web export library "tourgen" from
// the program folder, fills its export record, hands it the export settings and the initial view
// that the project keeps, runs its dialog and export steps, reports its results and stores what it
// hands back. The record's callbacks lead back here (tile writing, image conversion, geotag).
// GUI thread only (or the batch run's one thread); tourgen is not reentrant.

#include "plugins/abi/AppletExportAbi.h"

#include <string>
#include <vector>

namespace norv {

class ColourContext;
class PostProcessor;
class tbaseImageProperties;
struct GeoLocation;
struct PanoramaSettings;

// What the export needs of one document. The document owns everything it points to.
struct WebExportDocument
{
    PanoramaSettings* settings = nullptr; // keeps the two export blobs
    // The initial view the project stores (degrees); viewHfov 0 when it holds none.
    double viewPan = 0, viewTilt = 0, viewHfov = 0, viewMinHfov = 0, viewMaxHfov = 0;
    // The panorama's extent: tilt bounds (top first) and horizontal span, degrees.
    double tiltMin = -90, tiltMax = 90, panSpan = 360;
    bool full360 = true;
    bool spherical = true; // else cylindrical
    bool flatImage = false;
    std::u16string projectPath;   // empty for a project never saved
    std::u16string suggestedName; // the name suggested from the source images
    ColourContext* colourContext = nullptr;
    PostProcessor* postProcessor = nullptr;
    const GeoLocation* geotag = nullptr;
    void* hotspotList = nullptr;
    // A title given with a run without the dialog; empty keeps the stored settings' title.
    std::u16string pageTitle;
    // A scene's title for a run without the dialog (the folder or project it was made from); empty
    // keeps the stored settings' short description, as does one they give.
    std::u16string sceneTitle;
    // A silent export keeps the project's own script actions only when asked (a batch option).
    bool keepScriptActions = false;
    // The page names of every scene of the tour this panorama is a scene of (a run of several
    // scenes); empty for a page of its own. `tourPageList` holds them for the record.
    std::vector<std::u16string> tourPages;
    std::vector<const char16_t*> tourPageList;
};

// Hooks the user interface fills; each may stay empty (batch runs, tests).
struct WebExportUiHooks
{
    double (*dpiScale)() = nullptr;
    void (*scaleWidget)(void* widget, int move) = nullptr;
    void (*geotagDialog)(void* parent) = nullptr;
    AppletFieldOfViewDialogFn fieldOfViewDialog = nullptr;
    void* mainWindow = nullptr;
    // Closes the progress window tourgen began; the host callbacks can only hide it, and a hidden
    // window still counts as a task running.
    void (*endProgress)() = nullptr;
};
extern WebExportUiHooks webExportUiHooks;

// tourgen's entry, bound once from programFolder + "tourgen.so"; null (with the reason in error)
// when the module or its entry is missing. Later calls return the first result.
ExportAppletFn bindTourgen(std::string* error = nullptr);

// Writes the tour whose scenes' pages are `folder` + each of `sceneStems` + ".html" (the start
// first; written by the web export) again in each of the tour file formats `formats` names
// ("pannellum", "marzipano", "krpano"), under names made from `stem`. True when every format was
// written; `message` then lists what the formats could not carry (empty when nothing), else why
// not. False with the reason when tourgen is missing. `planImage` (empty: none) and `planSpots`
// ("SCENE:X,Y[,HEADING]" one a line) put a floor plan into the tour first; `formats` may then be
// empty.
bool writeTourFormats(const std::u16string& folder, const std::vector<std::u16string>& sceneStems,
                      const std::vector<std::string>& formats, const std::u16string& stem, std::u16string& message,
                      const std::u16string& planImage = {}, const std::u16string& planSpots = {});

// Takes the scenes of a tour of several that its run could not make (`missingStems`, their pages'
// names without ".html") out of the pages it made in `folder` (`madeStems`): every door to them and
// their entries in the tour's list, the files rewritten in place, the tiles untouched. True when no
// page made leads to them any more; else false with the reason in `message` (tourgen missing too).
bool leaveOutTourScenes(const std::u16string& folder, const std::vector<std::u16string>& madeStems,
                        const std::vector<std::u16string>& missingStems, std::u16string& message);

// A name writeTourFormats or a page's export puts in place, relative to the tour's folder; `folder`
// for a folder the writer fills, `viewer` for the viewer's own file, which every page beside it uses.
struct TourFormatFile
{
    std::u16string name;
    bool folder = false;
    bool viewer = false;
};

// The names writeTourFormats puts in place for `formats` and `stem` (with the floor plan's when
// `withPlan`), as tourgen's writers name them. False with the reason in `error` when tourgen is
// missing: nothing is then written either.
bool tourFormatFiles(const std::vector<std::string>& formats, const std::u16string& stem, bool withPlan,
                     std::vector<TourFormatFile>& files, std::string* error = nullptr);

// The names the interactive export of the page `stem` + ".html" puts in its folder (its
// parameters and controls in either kind of file, the viewer's files, the tile folder with its
// previews), as tourgen's writer names them. False with the reason when tourgen is missing: no
// page is then written.
bool tourPageFiles(const std::u16string& stem, std::vector<TourFormatFile>& files, std::string* error = nullptr);

// A tour file, by its name: another viewer's configuration (".json"), "data.js" or XML file
// (".xml"), or a scene's page of the program's own tour (".html"), which the window opens in
// tourgen's tour window rather than as a project.
bool isTourFile(const std::string& path);
// Opens the tour file `path` in tourgen's tour window over `parentWidget` (a QWidget, or null),
// which tells the user itself what it cannot read. False when the file is no tour or tourgen is
// missing (logged).
bool editTour(const std::u16string& path, void* parentWidget);

// The menu command: exports the document's finished panorama (mode 1, a stream image) through
// tourgen's dialog. Returns 2 at once without an image, else tourgen's result (0 exported or
// cancelled, 1 or 2 write problems, 5 viewer files missing; -1 tourgen missing), after showing
// the program's message for a failure. After a run that returned 0 the project holds tourgen's
// two blobs; after a written page the settings and the project's view and path follow it.
int saveAsInteractivePanorama(tbaseImageProperties* image, WebExportDocument& document);

// Prepares an export for a panorama still to be rendered: fills the program-wide record (no
// image; the given size), proposes the output path (explicitOutputPath wins when not empty) and
// runs tourgen's dialog step (skipped when silent). Returns the chosen path ("" after a cancel,
// or when tourgen is missing).
std::u16string configureInteractiveExport(WebExportDocument& document, int width, int height, bool silent,
                                          const std::u16string& explicitOutputPath);

// Runs the prepared export for the rendered image (mode 0 in-memory, 1 stream image): 0 written,
// 1 or 2 write problems, 5 viewer files missing, -1 tourgen missing. On 0 the project's settings
// blob is replaced (and its view blob dropped). Unless quiet, failures are shown to the user.
int runInteractiveExport(tbaseImageProperties* image, WebExportDocument& document, int mode, bool quiet);

// The program's message for a result of tourgen's export: none for a finished export or a page
// tourgen has already reported as not writable.
std::u16string webExportFailureText(int result);

// The message for a tile that could not be written: the file and the cause its error number
// (errno; 0 when no system call failed) gives. Only a full disk or quota is called full.
std::u16string webExportTileFailureText(const std::string& path, int error);

// The record's callbacks (exposed for tests).
int appletWriteTiles(void* image, int mode, const char16_t* folder, const char16_t* prefix,
                     const char16_t* name, const char16_t* version, QJsonObject* node, int outputWidth, int outputHeight,
                     int isCylindrical, int tileLayout, int jpegQuality, double panSpan, double tiltMin,
                     double tiltMax, int isSpherical, void* colourContext, void* postProcessor,
                     int planetSize, int* viewWidths, int* viewHeights);
// Re-encodes the picture a file shows into `target` (the format its extension names): the
// pixels in sRGB, none of the source's metadata. Refuses a file wider or higher than
// maxPublishedPictureSide by its header, before reading a pixel (":" resources are the program's).
inline constexpr int maxPublishedPictureSide = 4096;
bool appletConvertImageFile(const char16_t* source, const char16_t* target);
void appletGeoJson(void* document, QJsonObject* object, bool withPosition, bool withHeading);
void appletGeoFlags(void* document, bool* hasPosition, bool* hasHeading);

} // namespace norv
