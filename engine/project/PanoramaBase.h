#pragma once

#include "engine/geometry/GeometryTypes.h"
#include "engine/image/PostProcessor.h"
#include "engine/image/RowBandImage.h"
#include "engine/imageops/ImageOperationList.h"
#include "engine/io/ImageIoHost.h"
#include "engine/project/GraphicOverlayList.h"
#include "engine/project/GridAlign.h"
#include "engine/project/ImageEntry.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace norv {

class ColourContext;
class HotspotList;
class RowBandImage;
namespace singlerow {
struct SingleRowPlacement;
}
class PanoImage;
struct GeoLocation;
struct PanoramaSettings;
struct ProjectCamera;
struct PtoProject;
namespace QMRenderer {
class StreamImage;
}

// The parameters of the last successful render.
struct OutputParameters
{
    std::int32_t resultCode = 0;
    PanoExtent extent{0.0, 0.0, 0.0, 0.0};
    double outputScale = 0.0;
    bool cylindrical = false;
    bool rendered = false;
    // Single-row renders: the roll and the crop corners (x, y of P0, P1, P2, P3 in strip pixels)
    // the output was rendered with.
    double roll = 0.0;
    double crop[8] = {};
};

// The document's state record, owned by the document; the panorama keeps a pointer to it.
struct ProjectState
{
    std::int32_t documentId = -1;
    std::int32_t saveFormatIndex = -1;    // -1: defaultFormatIndices chooses
    std::int32_t hdrSaveFormatIndex = -1; // -1: defaultFormatIndices chooses
    bool colourProfileAdopted = false;    // the document's profile came from a first image
    bool documentFlag = false;            // the document's own; the panorama leaves it alone
    bool modified = false;
    std::int32_t storedOption = 3;
    bool flags[4] = {}; // the second is set when a render starts
    OutputParameters outputParameters;
    bool legacySingleRowAligner = false;
    bool renderFlag = false;
    std::int32_t stage = 0; // 0 new, 1 loaded, 2 cached, 3 matched, 5 aligned, ..., 10, 12 rendered
    std::int32_t displayMode = 0;
    std::int32_t pipelineFlags = 1;
    // Set by the edit state when a tool changes what the saved output parameters describe.
    bool outputChanged = false;
    bool resultRendered = false; // set after a render
    bool optionsChanged = false; // the alignment options changed since the last alignment
    // Two option bytes of the document window that the project file carries for it.
    bool documentOptions[2] = {false, false};
    // Per-image choices of the image manager: 1 viewpoint correction, 2 selective alignment (the
    // images' optimizeFlags count), 4 selective exposure correction (their optionFlags count).
    std::int32_t selectiveFlags = 0;
    // Parameters changed after the alignment; the image manager's optimise button shows it.
    bool reoptimiseAdvised = false;
    // An imported panorama's straightening was turned into its picture and orientation.
    bool projectionApplied = false;
    // A tool that works on an aligned panorama lowers the stage to the one it works from (the
    // alignment panel to the aligned images, the crop to the unrendered panorama) while the
    // project still holds everything of the stage before: that stage, 0 when none is held.
    std::int32_t heldStage = 0;
    // Below it (the warped images of a single row, the aligned ones of a multi-row project) the
    // alignment is gone and no stage is held.
    static constexpr std::int32_t lowestHeldStage = 5;

    // The stage the project stands at for a save and the undo history: the held one while a tool
    // works below it, but never a result's stage once the result is gone.
    std::int32_t projectStage(bool hasResult) const
    {
        if (heldStage <= stage || stage < lowestHeldStage) return stage;
        return heldStage >= 12 && !hasResult ? std::max<std::int32_t>(stage, 10) : heldStage;
    }
};

// An entry of a graphics list: the picture and its camera.
void placeGraphicEntry(ImageEntry& entry);
std::shared_ptr<ImageEntry> copyGraphicEntry(const ImageEntry& entry);
using GraphicOverlay = GraphicOverlayOf<ImageEntry>;
using GraphicOverlayList = GraphicOverlayListOf<ImageEntry>;

// Runs body(i) for i in [0, count) on the workers, at most maxTasks tasks when maxTasks > 0
// (contiguous runs), and returns when all are done; the default hands the loop to poolMain.
using ImageLoop = std::function<void(int count, int maxTasks, const std::function<void(int)>& body)>;

// The panorama of one document: the image list with its parameters, the links to the
// document's settings, geotag and state, the document's colour management, the result image,
// the hotspots and the inserted graphics. Abstract: the document creates a multi-row or a
// single-row panorama. Owned by the document; all operations run on the GUI thread, except the
// per-image bodies of a load and of caching, which run on the workers of imageLoop.
class alignas(64) PanoramaBase
{
public:
    // settings, geoLocation and state are the document's and must outlive the panorama.
    PanoramaBase(const std::u16string& name, int documentId, ProjectState* state, PanoramaSettings* settings,
                 GeoLocation* geoLocation);
    PanoramaBase(const PanoramaBase&) = delete;
    PanoramaBase& operator=(const PanoramaBase&) = delete;
    // Deletes the temporary cache files of the images (never a source file), releases the image
    // list and resets the settings.
    virtual ~PanoramaBase();

    // ---- The operations the kinds provide (slots 1 to 25) ----
    virtual bool cacheSourceImages() = 0;
    virtual bool invalidateMatching() = 0;
    virtual bool joinWithNextImage(int index) = 0;
    virtual bool invalidateExposure() = 0;
    virtual bool invalidateRenderColour() = 0;
    virtual bool invalidateRenderExtent() = 0;
    virtual void outputSize(int* width, int* height) = 0;
    virtual bool createResultImage() = 0;
    // The result as rows rendered on demand, for one pass that reads them top to bottom (a web
    // tile export), where the render needs no pass over the whole image; null where it does, and
    // the caller renders the result image instead. The rows are the result image's pixels. On
    // success the document is left as createResultImage leaves it, but without a result image,
    // so only that pass may follow; the rows read the working images, which must stay.
    virtual std::unique_ptr<RowBandImage> createResultRows() { return nullptr; }
    virtual void placeImagesInGrid() {}
    virtual void updateImageCorrection(int index) = 0;
    virtual float updateAllImageCorrections() = 0;
    virtual bool isImportedPanorama() { return false; }
    // The document canvas: the working images laid out as a strip by their single-row placement
    // (when the first holds pixels), else the result image, else (0, 0). Stores the size in
    // canvasSizeCache and refreshes the overview when it changed.
    virtual void canvasSize(int out[2]);
    virtual void autoCrop() = 0;
    // Finishes an image after loading (orientation, caches, colour conversion, working copy).
    // Runs on a worker during loadImages, one image per call; must leave a working image.
    virtual void prepareLoadedImage(ImageEntry* entry, bool applyExifOrientation, bool fromLoad) = 0;
    // Builds and loads the entry for one file of loadImages (ImageEntry's loading constructor),
    // on a worker, one file per call; a project may reduce the pixels as they are decoded.
    virtual std::unique_ptr<ImageEntry> loadImageEntry(const std::u16string& path,
                                                       const RawDevelopSettings* preset);
    // Loads the files in parallel and appends them in path order; false when any path gave no
    // image (one message unless quiet) or the stage is above 1. presets: one set of RAW
    // development values per path, or null. maxMegapixels > 0 limits single-row working images.
    virtual bool loadImages(const std::vector<std::u16string>& paths, bool applyExifOrientation,
                            const std::vector<RawDevelopSettings>* presets, int maxMegapixels, bool quiet);
    // Replaces the selected images in image order by the files; the number of paths used, or -1
    // (a size differs), -2 (a replacement failed to load), -3 (cancelled).
    virtual int replaceImages(std::vector<std::u16string>& paths);
    // Puts the replacement's pixels and file records into image `index`; 1, or -1 when the sizes
    // differ. Takes the replaced image's metadata into `replacement`.
    virtual int replaceImage(ImageEntry* replacement, int index, bool convertColour,
                             std::vector<int>* touchedOverlaps);
    virtual void reset();
    virtual bool updateFieldOfView(double first, double second) = 0;

    // ---- Render and output (slots 9 and 20 to 22); the base renders nothing ----
    // Renders the panorama and streams its rows into `writer` (save command) through `record`,
    // whose size, pixel types and row callbacks it fills; the writer's result goes to
    // *writerResult (0 when nothing was written). exportInteractive, when set, gets the rendered
    // image afterwards. True when the render succeeded.
    virtual bool renderAndSave(IoEntryFn writer, IORecord* record, std::int64_t* writerResult,
                               std::function<void(QMRenderer::StreamImage*)> exportInteractive, bool quiet);
    // The layer output, a protocol: beginLayerOutput once, renderLayer for any placed indices
    // (each discards the previous layer), endLayerOutput once. beginLayerOutput reports the layer
    // size (that of the result image) through width and height when given; both fill `record`,
    // when given, with the layer: pixel types, size, row user, row getter and row release.
    virtual void beginLayerOutput(IORecord* record, int* width, int* height, int outputType, bool invertAlpha);
    // renderLayer is false when the layer could not be rendered.
    virtual bool renderLayer(int placedIndex, IORecord* record);
    virtual void endLayerOutput();

    // ---- Operations of the base ----
    // Output projection: multi-row 2 (cylindrical) or 4; flat documents 512; single-row 4 when
    // spherical, else 2.
    int projectionCode() const;
    // The panorama description a saved result image of width x height carries: the program's
    // extent property and, with withGPano, the Photo Sphere fields photo sites and viewers show a
    // panorama by. Empty when the result is no panorama: a flat document, or one view's frame (the
    // fused shots of one exposure series). Every save of the result asks here, so the window, the
    // render panel and the batch mode agree.
    std::string resultXmpPacket(bool withGPano, int width, int height);
    // The image-format indices proposed for saving an image of pixelType and its HDR version.
    void defaultFormatIndices(int pixelType, int* saveIndex, int* hdrIndex) const;
    // Loads every image again from its source file; only at stage 1 (else false).
    bool reloadAllImages();
    // The source files of the images (loaded or working copy), in list order.
    std::vector<std::u16string> sourceFiles() const;
    // The source file that writing `output` would replace (the same file by device and inode,
    // whatever the spelling or link leads there), or empty: an output must never be one of the
    // files the project is made from.
    std::u16string sourceFileAt(const std::u16string& output) const;
    // Turns the working images (all, or the selected ones) by 90, 180 or 270 degrees and records
    // the turn in their edits; only below stage 2. Any other angle changes nothing and gives
    // false. Masks of the turned images are dropped (they no longer fit).
    bool rotateImages(int degrees, bool selectedOnly);
    // Resamples the result image to width x height and records the resize; false without a
    // result, for a size below 1 or too large to hold, or when !resultEditFits.
    bool scaleResult(int width, int height);
    // Whether the result's edits with `next` after them can still be replayed when the project
    // is opened again (the replay's bound, see ImageOperationList::replayWorkFits): an edit the
    // replay would refuse is refused when it is made, never after the project was saved.
    bool resultEditFits(const ImageOperation& next) const;
    // The size of the result before its first recorded edit (the replay's start); set by the
    // first edit of a result and when a project's edits are replayed.
    int resultEditBase[2] = {0, 0};
    // Temporary disk space a render needs and the free space where the temporary files go, in
    // MB; `location` receives the temporary folder (UTF-8).
    void estimateTempDiskUse(int* neededMb, int* freeMb, std::string* location);
    // Writes every working image to prefix + index + ".bmp" in the private temporary folder,
    // created exclusively, into the first (or with secondRecord the second) cache record.
    bool cacheWorkingImages(const std::u16string& prefix, bool secondRecord);
    // For RAW images: writes the image to a new private temporary BMP and records it in the first
    // cache record; for other images records the source file itself with `orientation`.
    bool cacheRawOriginal(PanoImage* image, int orientation);
    // True when cacheRawOriginal writes the image's pixels to a temporary copy (a RAW file).
    static bool cachesPixelsOf(const PanoImage& image);
    // Sets the entry's photometric correction from the settings and returns its combined
    // exposure; -1 for null.
    float applySingleRowColourSettings(ImageEntry* entry);
    // Position of the n-th image (from 0) of `group`, -1 when there is none.
    int findNthInGroup(int group, int n) const;
    // After a render: a first image without a resolution of its own (0 or the 72 dpi default)
    // takes its EXIF resolution, and the document's camera record takes the first image's.
    void takeResultResolution();

    int projectKind = 0; // 0 single-row, 1 flat document, 2 multi-row
    std::u16string projectName;
    // Where the last saved image or web page proposes the project file to go (its path with
    // ".qzp"); only a project save names the document.
    std::u16string outputProjectPath;
    // The Hugin project (PtoProject) this document was opened from, or null: a save as a script
    // keeps what the script had that the document does not hold (its links, optimisation
    // variables, stacks, lens coefficients).
    std::shared_ptr<const PtoProject> openedScript;
    // The extent and output scale are the opened script's canvas and crop: a batch render without
    // a new alignment renders them as the script says instead of cropping to the covered area.
    bool scriptCanvas = false;
    ProjectState* state;
    PanoramaSettings* settings;
    GeoLocation* geoLocation;
    // The document's camera record (may be null): a load refills it from the first image.
    ProjectCamera* documentCamera = nullptr;
    std::unique_ptr<ColourContext> colourContext;
    PostProcessor postProcessor;
    ImageOperationList resultOperations;
    std::unique_ptr<QMRenderer::StreamImage> resultImage;
    PanoExtent extent{0.0, 0.0, 0.0, 0.0}; // of the rendered result; zero until a render
    std::vector<ImageEntry*> images; // one reference each
    std::mutex loadMutex;            // guards the first-failure bookkeeping of a load
    std::unique_ptr<HotspotList> hotspots;
    std::unique_ptr<HotspotList> secondHotspots;
    std::unique_ptr<GraphicOverlayList> graphics;
    int canvasSizeCache[2] = {0, 0};
    // The grid shooting pattern and the metadata placement; points at `images`.
    MetadataOrGridAlign gridAlign;

    // The loop the per-image bodies of loads and caching run in; tests install their own.
    ImageLoop imageLoop;
    // The share of the work done before the next loop begins: its progress fills the rest (a load
    // whose first image was read alone).
    double imageLoopProgressFrom = 0.0;
    // For a caller that renders straight after loading and aligning, changing neither the files
    // nor the working space in between (the batch pipeline): a multi-row load keeps each image's
    // pixels for the render's first read (PanoImage::keepPixelsForStream), so no file is decoded
    // twice.
    bool keepLoadedPixelsForRender = false;
    // For a caller that writes the result image once, to a file of 8-bit rows, and reads it for
    // nothing else (the batch writing a TIFF or PNG): where the render can, createResultImage
    // gives the result in those rows, converted as the save converts half rows (the document's
    // converter and post-processor, not yet the output profile), so a render larger than memory
    // never holds its half-float result whole.
    bool resultForEightBitFile = false;

protected:
    // The description of a render of width x height over `covered` (degrees), for the result
    // image and for a render written straight into a file alike; empty when it is no panorama.
    std::string panoramaXmpPacket(bool withGPano, int width, int height, const PanoExtent& covered);
    // False when a render of the current layout gives one view's frame rather than a panorama.
    virtual bool rendersPanorama() { return true; }
    // The extent the kept result image was rendered over.
    virtual PanoExtent resultImageExtent() const { return extent; }
    // Temporary bytes the out-of-core blender needs for an output of width x height (a share of
    // the canvas of canvasWidth x height), over the panorama's extent and projection; flat
    // projects (kind 1) over the canvas itself. 0 for an empty size.
    virtual std::int64_t blenderTempEstimate(int width, int height, int canvasWidth);
    // The single-row parts of replacing images, nothing in the base. Image `index` got new
    // working pixels at a stage where the others are already bent: bend it the same way.
    virtual void bendReplacedImage(int index) { (void)index; }
    // Gives the replaced image back the strip placement it had (saved before the replacement).
    virtual void restoreReplacedPlacement(int index, const singlerow::SingleRowPlacement& saved);
    // Blends the overlaps the replaced images touch again (the overlap indices, each once).
    virtual void reblendTouchedOverlaps(const std::vector<int>& touched) { (void)touched; }

private:
    void addLoadedEntries(std::vector<std::unique_ptr<ImageEntry>>& slots, bool& result);
};

// Deletes the temporary files an image's cache records name (never a source file) and clears
// their paths. Deleting a file that is already gone is not reported.
void deleteTemporaryCaches(PanoImage* image);

// Reorders `paths` so that they follow the capture times of the panorama's selected images;
// leaves them as they are when any date is missing or unreadable.
void matchReplacementsByDate(const PanoramaBase& panorama, std::vector<std::u16string>& paths);

// "Bild %ls laden..." with the file name of `path` in the progress status line.
void showLoadingStatus(const std::u16string& path);

// Milliseconds since the epoch of an EXIF date "yyyy:MM:dd HH:mm:ss" read as UTC; false when the
// text does not hold such a date.
bool parseExifDateTime(const std::string& text, std::int64_t& milliseconds);

} // namespace norv
