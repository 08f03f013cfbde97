#pragma once

// The binary interface between the program and its web export library "tourgen". One header for
// both sides: the program fills an AppletExportRecord and drives the export through the numbered
// commands of `export_applet`; tourgen reaches the program only through the record's callbacks.
//
// The record and every buffer it points to belong to the program. Texts are NUL-terminated UTF-16
// (char16_t: wchar_t is 32 bits on Linux); folders end with '/'. Every byte not named is written 0
// and never read. The blobs handed out by commands 2 and 4 belong to tourgen until commands 3 and
// 5 free them. Everything runs on the program's user-interface thread, one export at a time.

#include <cstddef>
#include <cstdint>
#include <string_view>

class QJsonObject;
struct AppletExportRecord;

extern "C" {

typedef void (*AppletSetProgressFn)(int value, int max);
typedef void (*AppletBeginProgressFn)(int cancelable);
typedef void (*AppletEndProgressFn)();
// Writes the tile folder and inserts the tile set description as member "image" of `node` (whose
// member "view" it reads). `folder` ends with '/'. `version` (null or empty: none) is the folder
// inside the tile folder that the tiles go to, and their addresses name it. Returns 1 when every
// tile was written, else 0.
typedef int (*AppletWriteTilesFn)(void* image, int mode, const char16_t* folder, const char16_t* prefix,
                                  const char16_t* name, const char16_t* version, QJsonObject* node, int outputWidth, int outputHeight,
                                  int isCylindrical, int tileLayout, int jpegQuality, double panSpan,
                                  double tiltMin, double tiltMax, int isSpherical, void* colourContext,
                                  void* postProcessor, int planetSize, int* viewWidths, int* viewHeights);
// Loads an image file and saves it under another name (format by the target's extension); false
// when the source has no pixels or the save fails.
typedef bool (*AppletConvertImageFileFn)(const char16_t* source, const char16_t* target);
typedef double (*AppletDpiScaleFn)();
typedef void (*AppletScaleWidgetFn)(void* widget, int move);
typedef void (*AppletGeoJsonFn)(void* document, QJsonObject* object, bool withPosition, bool withHeading);
typedef void (*AppletGeoFlagsFn)(void* document, bool* hasPosition, bool* hasHeading);
typedef void (*AppletGeotagDialogFn)(void* document, void* parent);
// Lets the user pick the initial view on a preview; non-zero when accepted, and then pan, tilt and
// hfov hold the chosen view (degrees).
typedef int (*AppletFieldOfViewDialogFn)(AppletExportRecord* record, double* pan, double* tilt, double* hfov,
                                         int viewWidth, int viewHeight, double minHfov, double maxHfov,
                                         void* colourContext, void* postProcessor);

// The program's clean-up when a signal ends the process (Ctrl+C, a kill), for what tourgen builds
// beside its final place: tourgen's own copy of the platform code has no signal handler. A folder
// registered with removeFolder goes with everything in it, a file registered with removeFile
// goes alone; keep forgets either. Between beginCreation (false: the process is ending, make
// nothing) and endCreation the handler waits, so a swap of renames is never cut half-way.
struct AppletTerminationHooks
{
    void (*removeFolder)(const char* path);
    void (*keep)(const char* path);
    bool (*beginCreation)();
    void (*endCreation)();
    void (*removeFile)(const char* path);
};

// Characters (NUL included) of the outputPath and resultPath buffers.
enum
{
    appletPathCapacity = 260
};

// Layout fixed for x86-64: 472 bytes, offsets asserted below.
struct AppletExportRecord
{
    void* image;        // the panorama, opaque to tourgen; first argument of writeTiles
    std::int32_t mode;  // 0 in-memory image, 1 stream image
    std::int32_t width; // panorama size in pixels
    std::int32_t height;
    std::uint8_t reserved20[4];
    AppletSetProgressFn setProgress;
    AppletBeginProgressFn beginProgress;
    AppletEndProgressFn endProgress;
    double tiltMin; // degrees
    double tiltMax;
    double reserved64;
    double panMin; // 0
    double panMax; // horizontal extent of the panorama, degrees
    std::uint8_t reserved88[24];
    std::int32_t isFull360;
    std::uint8_t reserved116[52];
    void* parentWidget;
    const AppletTerminationHooks* terminationHooks; // null: tourgen uses its own (in-process tests)
    char16_t* outputPath; // appletPathCapacity characters: suggested page path in, cleared by command 0
    // With silent set: the page title to use in place of the stored settings' one (null or empty
    // keeps it).
    const char16_t* pageTitle;
    // With silent set, for a scene of a tour: its title (the folder or project it was made from)
    // where the stored settings give it no short description; null or empty: none.
    const char16_t* sceneTitle;
    void* hotspotList;    // pair of begin and end pointers to the document's hotspots
    char16_t* resultPath; // appletPathCapacity characters: out
    std::uint8_t reserved224[8];
    const char16_t* programFolder; // ends with '/'
    std::int32_t isSpherical;      // 1 spherical project, 0 cylindrical
    std::uint8_t padding244[4];
    void* colourContext;
    void* postProcessor;
    std::uint8_t reserved264[8];
    const char16_t* userDataFolder;
    AppletFieldOfViewDialogFn fieldOfViewDialog;
    // The page names ("kueche.html", no folder) of every scene of the tour this export is one of,
    // in the tour's order, ending with a null; null for an export of its own. The tour's list of
    // scenes then holds exactly these.
    const char16_t* const* tourPages;
    std::uint8_t reserved296[24];
    double viewPan; // the project's initial view, degrees; viewHfov 0 when it holds none
    double viewTilt;
    double viewHfov;
    double viewMinHfov;
    double viewMaxHfov;
    AppletWriteTilesFn writeTiles;
    AppletConvertImageFileFn convertImageFile;
    AppletDpiScaleFn dpiScale;
    AppletScaleWidgetFn scaleWidget;
    AppletGeoJsonFn geoJson;
    AppletGeoFlagsFn geoFlags;
    AppletGeotagDialogFn geotagDialog;
    void* document;
    std::int32_t isFlatImage;
    std::int32_t pageWidthPx; // page fields: in and out
    std::int32_t pageHeightPx;
    std::int32_t pageWidthPercent;
    std::int32_t pageHeightVh;
    std::uint8_t pageRelativeSize;
    std::uint8_t padding445[3];
    std::int32_t pageFullWindow;
    std::uint8_t reserved452[8];
    std::int32_t jpegQuality;
    // 1: a silent export keeps the script actions a project carries (own JavaScript of the close
    // button and of context-menu items); 0 leaves them out and names them on stderr. An export
    // with its dialog always keeps them: the dialog shows them.
    std::uint8_t keepScriptActions;
    std::uint8_t reserved465[3];
    std::int32_t silent; // 1: set-up without the dialog and without the question to open the page
};

// The initial view as the project stores it (commands 4 and 7): 48 bytes, little-endian.
struct AppletViewBlob
{
    std::int64_t size; // always 48
    double HFov;
    double HFovMax;
    double HFovMin;
    double Pan;
    double Tilt;
};

// `export_applet`(command, record, io): the result is always 0; results travel through io.
typedef std::int64_t (*ExportAppletFn)(int command, AppletExportRecord* record, void** io);

} // extern "C"

// Commands of export_applet.
enum AppletCommand : int
{
    appletCommandDialog = 0,
    appletCommandExport = 1,
    appletCommandPackSettings = 2,
    appletCommandFreeSettings = 3,
    appletCommandPackView = 4,
    appletCommandFreeView = 5,
    appletCommandUnpackSettings = 6,
    appletCommandUnpackView = 7,
    appletCommandWriteTourFormats = 8, // io points to an AppletTourFormatsRequest; the record may be null
    appletCommandEditTour = 9,         // io points to an AppletTourEditRequest; the record may be null
    appletCommandLeaveOutScenes = 10,  // io points to an AppletLeaveOutScenesRequest; the record may be null
    appletCommandTourFiles = 11,       // io points to an AppletTourFilesRequest; the record may be null
};

// What command 8 reads and answers: a tour this module has written (the scenes' pages in one
// folder) written again in the tour file formats of other viewers.
struct AppletTourFormatsRequest
{
    const char16_t* folder;            // the tour's folder, ending with '/'
    const char16_t* const* sceneStems; // the scenes' page names without ".html", the tour's start first
    std::int32_t sceneCount;
    std::int32_t formatCount;
    const char* const* formats; // "pannellum", "marzipano", "krpano"
    const char16_t* stem;       // the tour's name, from which the formats' files are named
    std::int32_t result;        // out: 0 every format written, 1 not
    char16_t message[1020];     // out: why not, or what the formats could not carry (NUL-terminated)
    // The tour's floor plan for the program's viewer: the picture's path (null or empty: none) and
    // the scenes' places, "SCENE:X,Y[,HEADING]" one a line. formatCount may be 0 with a plan.
    const char16_t* planImage;
    const char16_t* planSpots;
    // The host's clean-up on a signal, which the formats' staging folders register with (null:
    // tourgen uses its own, for in-process tests).
    const AppletTerminationHooks* terminationHooks;
};

// What command 9 reads and answers: a tour file of another viewer, or a scene's page of a tour
// this module wrote, opened for editing in this module's tour window, which reports its own
// failures to the user.
struct AppletTourEditRequest
{
    const char16_t* path; // the tour's file: a configuration (.json), a data.js, an XML file or a page (.html)
    void* parentWidget;   // the window the tour window opens over (a QWidget), or null
    std::int32_t result;  // out: 0 the tour was opened, 1 the file is no tour this module reads
    std::int32_t reserved;
};

// What command 10 reads and answers: the scenes of a tour of several that its run could not make,
// taken out of the pages this module wrote for the scenes it did make (every door to them, their
// entries in the tour's list), each file rewritten under a temporary name and renamed in place; the
// scenes' tiles are not touched.
struct AppletLeaveOutScenesRequest
{
    const char16_t* folder;              // the tour's folder, ending with '/'
    const char16_t* const* madeStems;    // the pages made, without ".html"
    std::int32_t madeCount;
    std::int32_t missingCount;
    const char16_t* const* missingStems; // the pages not made, without ".html"
    std::int32_t result;                 // out: 0 no page made leads to them any more, 1 not
    std::int32_t reserved;
    char16_t message[508];               // out: why not (NUL-terminated)
};

// What command 11 reads and answers: the names command 8 puts in place for the formats and the
// tour's name, and those command 1 puts in place for a page of that name, so that a caller checks
// its other files against the very names the writers take.
struct AppletTourFilesRequest
{
    const char* const* formats; // as command 8 takes them
    std::int32_t formatCount;
    std::int32_t withPlan; // 1: the floor plan's files too
    const char16_t* stem;
    // Called once for each name, relative to the tour's folder, with the AppletTourFileKind bits
    // that apply to it.
    void (*name)(void* user, const char16_t* name, std::int32_t kind);
    void* user;
    std::int32_t withPage; // 1: the files of the page `stem` + ".html" too, for either parameter file
    std::int32_t reserved;
};

// What a name of command 11 is.
enum AppletTourFileKind : std::int32_t
{
    appletTourFileFolder = 1, // a folder the writer fills: every name in it is the export's
    appletTourFileViewer = 2, // the viewer's own file, which every page of the folder uses
};

// Results of command 1.
enum AppletExportResult : std::int64_t
{
    appletExportDone = 0,
    appletExportPageNotWritable = 1, // the page, or its tile folder, cannot be used: tourgen said which
    appletExportWriteFailed = 2,
    appletExportViewerMissing = 5,
};

static_assert(sizeof(void*) == 8, "the interface is defined for 64-bit processes");
static_assert(sizeof(AppletExportRecord) == 472);
static_assert(sizeof(AppletTourFormatsRequest) == 2112);
static_assert(offsetof(AppletTourFormatsRequest, terminationHooks) == 2104);
static_assert(offsetof(AppletTourFormatsRequest, result) == 40);
static_assert(sizeof(AppletTourEditRequest) == 24);
static_assert(sizeof(AppletLeaveOutScenesRequest) == 1056);
static_assert(offsetof(AppletLeaveOutScenesRequest, result) == 32);
static_assert(sizeof(AppletTourFilesRequest) == 48);
static_assert(offsetof(AppletTourFilesRequest, withPage) == 40);
static_assert(offsetof(AppletTourFilesRequest, name) == 24);
static_assert(offsetof(AppletTourEditRequest, result) == 16);
static_assert(offsetof(AppletExportRecord, image) == 0);
static_assert(offsetof(AppletExportRecord, mode) == 8);
static_assert(offsetof(AppletExportRecord, width) == 12);
static_assert(offsetof(AppletExportRecord, height) == 16);
static_assert(offsetof(AppletExportRecord, setProgress) == 24);
static_assert(offsetof(AppletExportRecord, beginProgress) == 32);
static_assert(offsetof(AppletExportRecord, endProgress) == 40);
static_assert(offsetof(AppletExportRecord, tiltMin) == 48);
static_assert(offsetof(AppletExportRecord, tiltMax) == 56);
static_assert(offsetof(AppletExportRecord, panMin) == 72);
static_assert(offsetof(AppletExportRecord, panMax) == 80);
static_assert(offsetof(AppletExportRecord, isFull360) == 112);
static_assert(offsetof(AppletExportRecord, parentWidget) == 168);
static_assert(offsetof(AppletExportRecord, terminationHooks) == 176);
static_assert(offsetof(AppletExportRecord, outputPath) == 184);
static_assert(offsetof(AppletExportRecord, pageTitle) == 192);
static_assert(offsetof(AppletExportRecord, sceneTitle) == 200);
static_assert(offsetof(AppletExportRecord, hotspotList) == 208);
static_assert(offsetof(AppletExportRecord, resultPath) == 216);
static_assert(offsetof(AppletExportRecord, programFolder) == 232);
static_assert(offsetof(AppletExportRecord, isSpherical) == 240);
static_assert(offsetof(AppletExportRecord, colourContext) == 248);
static_assert(offsetof(AppletExportRecord, postProcessor) == 256);
static_assert(offsetof(AppletExportRecord, userDataFolder) == 272);
static_assert(offsetof(AppletExportRecord, fieldOfViewDialog) == 280);
static_assert(offsetof(AppletExportRecord, tourPages) == 288);
static_assert(offsetof(AppletExportRecord, viewPan) == 320);
static_assert(offsetof(AppletExportRecord, viewTilt) == 328);
static_assert(offsetof(AppletExportRecord, viewHfov) == 336);
static_assert(offsetof(AppletExportRecord, viewMinHfov) == 344);
static_assert(offsetof(AppletExportRecord, viewMaxHfov) == 352);
static_assert(offsetof(AppletExportRecord, writeTiles) == 360);
static_assert(offsetof(AppletExportRecord, convertImageFile) == 368);
static_assert(offsetof(AppletExportRecord, dpiScale) == 376);
static_assert(offsetof(AppletExportRecord, scaleWidget) == 384);
static_assert(offsetof(AppletExportRecord, geoJson) == 392);
static_assert(offsetof(AppletExportRecord, geoFlags) == 400);
static_assert(offsetof(AppletExportRecord, geotagDialog) == 408);
static_assert(offsetof(AppletExportRecord, document) == 416);
static_assert(offsetof(AppletExportRecord, isFlatImage) == 424);
static_assert(offsetof(AppletExportRecord, pageWidthPx) == 428);
static_assert(offsetof(AppletExportRecord, pageHeightPx) == 432);
static_assert(offsetof(AppletExportRecord, pageWidthPercent) == 436);
static_assert(offsetof(AppletExportRecord, pageHeightVh) == 440);
static_assert(offsetof(AppletExportRecord, pageRelativeSize) == 444);
static_assert(offsetof(AppletExportRecord, pageFullWindow) == 448);
static_assert(offsetof(AppletExportRecord, jpegQuality) == 460);
static_assert(offsetof(AppletExportRecord, keepScriptActions) == 464);
static_assert(offsetof(AppletExportRecord, silent) == 468);
static_assert(sizeof(AppletViewBlob) == 48);
static_assert(offsetof(AppletViewBlob, HFov) == 8);
static_assert(offsetof(AppletViewBlob, HFovMax) == 16);
static_assert(offsetof(AppletViewBlob, HFovMin) == 24);
static_assert(offsetof(AppletViewBlob, Pan) == 32);
static_assert(offsetof(AppletViewBlob, Tilt) == 40);

// The names the viewer's own files take in every tour's folder: its script "quilloViewer.js" and
// the tour's list of scenes "quilloViewerGallery.js" (".json" alike). A page or scene of such a
// name would write its parameters over one of them, so neither side lets one have it. `stem` is
// the page's name without its extension; case does not matter (a web server may ignore it).
inline bool isReservedTourStem(std::u16string_view stem)
{
    const auto same = [stem](std::u16string_view name) {
        if (stem.size() != name.size()) return false;
        for (std::size_t i = 0; i < stem.size(); ++i) {
            const char16_t a = stem[i] >= u'A' && stem[i] <= u'Z' ? char16_t(stem[i] + 32) : stem[i];
            const char16_t b = name[i] >= u'A' && name[i] <= u'Z' ? char16_t(name[i] + 32) : name[i];
            if (a != b) return false;
        }
        return true;
    };
    return same(u"quilloviewer") || same(u"quilloviewergallery");
}
