/*
 * Keeps what the panorama project kinds have in common: the image list, the canvas layout, the
 * reset and reload of a project, and the estimates and defaults needed before saving. Most methods
 * work on the shared image list together with the state and settings records, which are passed in
 * and must outlive the object. The layout is recomputed from the working images on request and
 * written back into them, so code that changes the list calls for the canvas size again
 * afterwards. The rendering methods here produce no output.
 */
#include "engine/project/PanoramaBase.h"

#include "engine/blend/DiskBlending.h"
#include "engine/host/HostCallbacks.h"
#include "engine/host/SettingsFile.h"
#include "engine/image/ColourContext.h"
#include "engine/image/StreamImage.h"
#include "engine/io/ExifInfo.h"
#include "engine/io/ImageIoRegistry.h"
#include "engine/io/XmpMetadata.h"
#include "engine/io/PathUtilities.h"
#include "engine/parallel/ThreadPool.h"
#include "engine/project/GeoLocation.h"
#include "engine/project/Hotspot.h"
#include "engine/project/PanoImage.h"
#include "engine/project/PanoramaSettings.h"
#include "platform/diskspace.h"
#include "platform/files.h"
#include "platform/tempfiles.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

namespace norv {

void placeGraphicEntry(ImageEntry& entry)
{
    entry.params.yaw = GraphicCamera::yaw;
    entry.params.pitch = GraphicCamera::pitch;
    entry.params.roll = GraphicCamera::roll;
    entry.params.hfov = GraphicCamera::fieldOfView;
}

std::shared_ptr<ImageEntry> copyGraphicEntry(const ImageEntry& entry)
{
    return std::make_shared<ImageEntry>(entry);
}

// Removes the files behind the two cache records but leaves any record marked as a source file
// alone, so a user's picture is not deleted. Clearing the path makes a second call on the same
// image do nothing, which the destructor's two passes depend on.
void deleteTemporaryCaches(PanoImage* image)
{
    if (!image) return;
    for (CachedImageFile* record : {&image->files.sourceCache, &image->files.warpedCache}) {
        if (record->isSourceFile || record->path.empty()) continue;
        platform::removeFile(std::filesystem::path(wideToUtf8(record->path)));
        record->path.clear();
    }
}

namespace {

// The start value is read through the pointer when a loop begins, not when this function is built,
// so it can be changed between loops. With a start of 0.4, a loop that is half done reports 0.4 +
// 0.6 * 0.5 = 0.7.
ImageLoop poolImageLoop(const double* progressFrom)
{
    return [progressFrom](int count, int maxTasks, const std::function<void(int)>& body) {
        const double from = *progressFrom;
        auto progress = [from](double fraction) { hostCallbacks->progressFraction(from + (1.0 - from) * fraction); };
        ThreadPool::parallelFor(poolMain, 0, count, body, LoopSchedule::Indices, progress, maxTasks);
    };
}

} // namespace

// The image loop keeps the address of a member, so the object must stay where it was constructed.
// The colour context has to be declared before the post processor in the class, because its
// converter is dereferenced in the latter's initialiser. State and settings must not be null; the
// geo location may be.
PanoramaBase::PanoramaBase(const std::u16string& name, int documentId, ProjectState* state,
                           PanoramaSettings* settings, GeoLocation* geoLocation)
    : state(state), settings(settings), geoLocation(geoLocation), colourContext(std::make_unique<ColourContext>()),
      postProcessor(&settings->postProcessing, &settings->hdrMode, &colourContext->converter),
      imageLoop(poolImageLoop(&imageLoopProgressFrom))
{
    postProcessor.update();
    projectName = name;
    state->documentId = documentId;
    graphics = std::make_unique<GraphicOverlayList>();
    hotspots = std::make_unique<HotspotList>();
    initHotspotShapes(*hotspots);
    gridAlign.imageList = &images;
}

PanoramaBase::~PanoramaBase()
{
    // Removing a cache file drops its pages from the file cache, which takes a while for a
    // large image: the files go on the pool, several at once.
    try {
        ThreadPool::parallelFor(
            poolMain, 0, int(images.size()),
            [&](int i) {
                if (ImageEntry* entry = images[std::size_t(i)])
                    deleteTemporaryCaches(entry->workingImage.get());
            },
            LoopSchedule::Indices);
    } catch (...) {
        // What is left is removed below, one file after another.
    }
    for (ImageEntry* entry : images)
        if (entry) deleteTemporaryCaches(entry->workingImage.get());
    // Comes after the cache removal, because the paths of the files to delete are stored in the
    // images released here.
    releaseImageList(images);
    resultImage.reset();
    resultOperations.clear();
    hotspots.reset();
    secondHotspots.reset();
    settings->reset();
    graphics.reset();
}

// More than a getter: it also stores each working image's strip position and may call the host.
// Without usable pixels for the first image the size comes from the result image, or is 0 x 0 when
// there is none.
void PanoramaBase::canvasSize(int out[2])
{
    int width = 0, height = 0;
    if (!images.empty() && images[0]->workingImage &&
        (images[0]->workingImage->hasMemory() || images[0]->workingImage->pixelsLeftInFile)) {
        // The working images side by side as the single-row pipeline places them; each image
        // keeps its strip position.
        std::vector<int> xs(images.size(), 0), ys(images.size(), 0);
        int running = 0;
        for (std::size_t i = 0; i < images.size(); ++i) {
            const PanoImage* image = images[i]->workingImage.get();
            if (!image) continue;
            if (i == 0) {
                running = image->width();
                continue;
            }
            // Two images 1000 wide with an overlap of 200 put the second at x = 800 and make the
            // strip 1800 wide.
            xs[i] = running - image->placement.overlap;
            running = xs[i] + image->width();
            int y = ys[i - 1] + image->placement.verticalShift;
            // The top of the strip stays at zero. A second image shifted by -30 moves the first
            // one down to y = 30 and takes y = 0 itself.
            if (y < 0) {
                for (std::size_t k = 0; k < i; ++k) ys[k] -= y;
                y = 0;
            }
            ys[i] = y;
        }
        width = running;
        for (std::size_t i = 0; i < images.size(); ++i)
            if (PanoImage* image = images[i]->workingImage.get()) {
                height = std::max(height, ys[i] + image->height());
                image->placement.stripX = xs[i];
                image->placement.stripY = ys[i];
            }
    } else if (resultImage) {
        width = resultImage->width();
        height = resultImage->height();
    }
    out[0] = width;
    out[1] = height;
    // The cache is updated before the callback, so a call back into this method with an unchanged
    // layout does not notify again.
    if (width != canvasSizeCache[0] || height != canvasSizeCache[1]) {
        canvasSizeCache[0] = width;
        canvasSizeCache[1] = height;
        if (hostCallbacks->refreshOverview) hostCallbacks->refreshOverview();
    }
}

// The images stay loaded; their parameters, cache files and matching are dropped and the project
// goes back to stage 1, the only one in which a reload is accepted. Imported panoramas are left
// untouched.
void PanoramaBase::reset()
{
    if (isImportedPanorama()) return;
    for (ImageEntry* entry : images) entry->params.reset();
    invalidateMatching();
    for (ImageEntry* entry : images) deleteTemporaryCaches(entry->workingImage.get());
    hotspots->clear();
    gridAlign.reset();
    resultOperations.clear();
    extent = PanoExtent{0.0, 0.0, 0.0, 0.0};
    settings->reset();
    state->storedOption = 3;
    std::fill(std::begin(state->flags), std::end(state->flags), false);
    state->renderFlag = false;
    state->stage = 1;
    state->displayMode = 0;
    state->pipelineFlags = 1;
    state->outputParameters = OutputParameters{};
    // Called for its side effects on strip positions and the cached size; the returned size is not
    // used.
    int size[2];
    canvasSize(size);
    if (hostCallbacks->refreshOverview) hostCallbacks->refreshOverview();
}

// The two settings point in opposite directions: a non-zero cylindrical flag gives 2 for kind 2,
// while the spherical flag gives 4 for the remaining kinds.
int PanoramaBase::projectionCode() const
{
    if (projectKind == 2) return settings->multiRowCylindrical != 0 ? 2 : 4;
    if (projectKind == 1) return 512;
    return settings->spherical ? 4 : 2;
}

std::string PanoramaBase::resultXmpPacket(bool withGPano, int width, int height)
{
    return panoramaXmpPacket(withGPano, width, height, resultImageExtent());
}

std::string PanoramaBase::panoramaXmpPacket(bool withGPano, int width, int height, const PanoExtent& covered)
{
    // An empty packet tells the caller that this project does not render a panorama.
    if (!rendersPanorama()) return {};
    const double heading = geoLocation && geoLocation->directionSet ? geoLocation->direction : 0.0;
    return makePanoramaXmpPacket(withGPano, projectionCode(), width, height, covered, heading);
}

// An index already stored in the state wins over everything else, and -1 stands for no known
// format. Either output pointer may be null.
void PanoramaBase::defaultFormatIndices(int pixelType, int* saveIndex, int* hdrIndex) const
{
    const ImageIoRegistry* registry = imageIoRegistry;
    const auto known = [registry](int which) { return registry ? which : -1; };
    int save = state->saveFormatIndex;
    if (save == -1) {
        save = images.empty() || !images[0]->workingImage
                   ? -1
                   : images[0]->workingImage->files.source.loadResult.formatIndex;
        const bool keeps = registry && save >= 0 &&
                           (save == registry->tiffIndex || save == registry->bigTiffIndex ||
                            save == registry->jpegIndex || save == registry->photoshopIndex ||
                            save == registry->psbIndex);
        // A source format outside the list above is not carried over: 8-bit pixels fall back to
        // JPEG, deeper ones to TIFF.
        if (!keeps)
            save = registry ? (pixelType == PixelType::Rgba8 ? registry->jpegIndex : registry->tiffIndex) : -1;
        // A program setting from 1 to 5 overrides the format derived from the first image; other
        // values keep it.
        switch (programSettings.exportFormats.ldrOutputFormat) {
        case 1: save = known(registry ? registry->jpegIndex : -1); break;
        case 2: save = known(registry ? registry->tiffIndex : -1); break;
        case 3: save = known(registry ? registry->photoshopIndex : -1); break;
        case 4: save = known(registry ? registry->pngIndex : -1); break;
        case 5: save = known(registry ? registry->bmpIndex : -1); break;
        default: break;
        }
    }
    int hdr = state->hdrSaveFormatIndex;
    if (hdr == -1 && registry) {
        const int choice = programSettings.exportFormats.hdrOutputFormat;
        hdr = choice == 0 ? registry->tiffIndex
                          : choice == 2 ? registry->hdrReservedIndex[1] : registry->hdrReservedIndex[0];
    }
    if (saveIndex) *saveIndex = save;
    if (hdrIndex) *hdrIndex = hdr;
}

std::vector<std::u16string> PanoramaBase::sourceFiles() const
{
    std::vector<std::u16string> files;
    for (const ImageEntry* entry : images) {
        // The loaded image takes precedence over the working image, so an entry adds at most one
        // path.
        const PanoImage* image = !entry ? nullptr : entry->loadedImage ? entry->loadedImage.get() : entry->workingImage.get();
        if (image && !image->files.source.path.empty()) files.push_back(image->files.source.path);
    }
    return files;
}

std::u16string PanoramaBase::sourceFileAt(const std::u16string& output) const
{
    return sameFileAmong(output, sourceFiles());
}

bool PanoramaBase::reloadAllImages()
{
    if (state->stage != 1) return false;
    hostCallbacks->progressFraction(0);
    // The paths are copied out first, since releasing the list ends the records that hold them.
    // Entries without a working image are not loaded again.
    std::vector<std::u16string> paths;
    for (ImageEntry* entry : images)
        if (entry->workingImage) paths.push_back(entry->workingImage->files.source.path);
    releaseImageList(images);
    loadImages(paths, programSettings.enabled.exifAutoRotate, nullptr, settings->maxMegapixels, false);
    hostCallbacks->progressFraction(0);
    int size[2];
    canvasSize(size);
    state->stage = 1;
    state->modified = true;
    return true;
}

namespace {

// The out-of-core blender as the render would set it up, for its geometry only.
class EstimatingBlender : public QMRenderer::DiskBlending
{
public:
    explicit EstimatingBlender(const QMRenderer::BlendSettings* settings) : DiskBlending(settings, nullptr) {}
};

} // namespace

// Kind 1 describes its frame in pixels, with the full canvas width even when the blended width is
// smaller; the other kinds use the project's extent.
std::int64_t PanoramaBase::blenderTempEstimate(int width, int height, int canvasWidth)
{
    if (width <= 0 || height <= 0) return 0;
    QMRenderer::ProjectedExtent frame;
    if (projectKind == 1) {
        frame.kind = 512;
        frame.extent = PanoExtent{0.0, double(canvasWidth), 0.0, double(height)};
    } else {
        frame.kind = projectionCode();
        frame.extent = extent;
    }
    const QMRenderer::BlendSettings settings; // the render's defaults
    EstimatingBlender blender(&settings);
    blender.prepare(frame, width, height);
    return blender.estimateMemory(1);
}

void PanoramaBase::estimateTempDiskUse(int* neededMb, int* freeMb, std::string* location)
{
    std::int64_t input = 0;
    for (const ImageEntry* entry : images)
        if (const PanoImage* image = entry->workingImage.get())
            input += std::int64_t(image->bytesPerPixel()) * image->width() * image->height();
    int size[2];
    canvasSize(size);
    // Widened to 64 bits before multiplying, as a very wide canvas times 60 would not fit an int.
    // A canvas 10000 wide is estimated at 6000.
    const std::int64_t estimate = blenderTempEstimate(int(std::int64_t(size[0]) * 60 / 100), size[1], size[0]);
    // The inputs count 3.6 times. Four images of 6000 x 4000 at 4 bytes are 384000000 bytes, which
    // makes 1318 MB before the blender's part is added.
    const std::int64_t needed = (input * 3 + input * 6 / 10 + estimate) / 1048576;
    const char16_t* folder = hostCallbacks->tempFolder ? hostCallbacks->tempFolder() : nullptr;
    const std::string where = folder ? wideToUtf8(folder) : std::string();
    const std::optional<std::uint64_t> free = where.empty() ? std::nullopt : platform::freeDiskSpace(where);
    if (neededMb) *neededMb = int(std::min<std::int64_t>(needed, INT32_MAX));
    // Zero can also mean that the folder or its free space could not be determined.
    if (freeMb) *freeMb = free ? int(std::min<std::uint64_t>(*free / 1048576, INT32_MAX)) : 0;
    if (location) *location = where;
}

// Transfers the project settings to one image and returns its combined brightness factor, or -1
// for a null entry. The entry's own exposure and brightness are read but not changed.
float PanoramaBase::applySingleRowColourSettings(ImageEntry* entry)
{
    if (!entry) return -1.0f;
    if (!entry->params.colourCorrection) entry->params.colourCorrection = std::make_unique<ColourCorrection>();
    ColourCorrection& c = *entry->params.colourCorrection;
    const PanoramaSettings& s = *settings;
    c.whiteBalanceEnabled = s.whiteBalanceAuto && s.whiteBalanceActive;
    c.correctionStrength = s.exposureMatching ? float(s.matchingStrength) : 0.0f;
    double m = 1.0;
    if (s.autoCorrection) {
        const double p = s.correctionPercent / 100.0;
        // Blends the gain with 1 by the percentage: a gain of 1.5 at 40 percent gives 0.6 + 0.6 =
        // 1.2.
        m = s.autoGain * p + (1.0 - p);
    }
    // Each 80 units are one stop: 80 halves the factor, -80 doubles it.
    c.globalExposure = float(m * std::exp2(-0.0125 * s.overallBrightness));
    c.blackPoint = s.autoBlackPoint;
    c.whitePoint = s.autoWhitePoint;
    // A gain that is not positive (a zeroed settings record) leaves its channel alone.
    for (int k = 0; k < 3; ++k)
        c.userWhiteBalance[k] = s.whiteBalance[k] > 0.0 ? float(1.0 / s.whiteBalance[k]) : 1.0f;
    c.rebuildTables();
    // The strength fades the exposure towards 1: exposure 1.4 at strength 0.5 counts as 1.2, and
    // at strength 0 it has no effect.
    return float((c.correctionStrength * c.exposure + 1.0f - c.correctionStrength) * c.brightness *
                 c.globalExposure);
}

int PanoramaBase::findNthInGroup(int group, int n) const
{
    int seen = 0;
    // n counts from zero, and only members of the group advance the counter. For groups 1, 2, 1
    // the call (1, 1) returns index 2 and (1, 2) returns -1.
    for (std::size_t i = 0; i < images.size(); ++i)
        if (images[i]->group == group && seen++ == n) return int(i);
    return -1;
}

bool PanoramaBase::renderAndSave(IoEntryFn, IORecord*, std::int64_t* writerResult,
                                 std::function<void(QMRenderer::StreamImage*)>, bool)
{
    // Set even though nothing is rendered, so the caller does not read an uninitialised result.
    if (writerResult) *writerResult = 0;
    return false;
}

void PanoramaBase::beginLayerOutput(IORecord*, int* width, int* height, int, bool)
{
    if (width) *width = 0;
    if (height) *height = 0;
}

bool PanoramaBase::renderLayer(int, IORecord*)
{
    return false;
}

void PanoramaBase::endLayerOutput() {}

void PanoramaBase::takeResultResolution()
{
    if (images.empty() || !images.front()) return;
    ImageEntry& first = *images.front();
    double dpi = 0.0;
    // A resolution of 72 is treated like a missing one: with 300 in the EXIF data it becomes 300,
    // while 240 stays. The value is replaced only if the EXIF read succeeds.
    if (first.metadata.exif && (first.metadata.resolution <= 0 || first.metadata.resolution == 72) &&
        first.metadata.exif->xResolution(dpi))
        first.metadata.resolution = dpi;
    if (geoLocation) geoLocation->resolution = first.metadata.resolution;
}

} // namespace norv
