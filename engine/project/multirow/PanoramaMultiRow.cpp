#include "engine/project/multirow/PanoramaMultiRow.h"
#include "engine/project/MessageTexts.h"

#include "engine/blend/BlendPreviewStep.h"
#include "engine/host/AppSettings.h"
#include "engine/host/Folders.h"
#include "engine/host/HostCallbacks.h"
#include "engine/image/ColourContext.h"
#include "engine/image/StreamImage.h"
#include "engine/geometry/OrientationMatrices.h"
#include "engine/interchange/LensfunLens.h"
#include "engine/interchange/PtoFile.h"
#include "engine/io/ExifInfo.h"
#include "engine/io/PathUtilities.h"
#include "engine/matching/CornerDetector.h"
#include "engine/matching/DescriptorExtractor.h"
#include "engine/matching/GreyImage.h"
#include "engine/matching/GridMatchStream.h"
#include "engine/matching/HessianDetector.h"
#include "engine/matching/PairMatching.h"
#include "engine/parallel/Stopwatch.h"
#include "engine/project/StageClock.h"
#include "platform/memory.h"
#include "engine/parallel/ThreadPool.h"
#include "engine/project/EntrySet.h"
#include "engine/project/FisheyeCircle.h"
#include "engine/project/LoadReductions.h"
#include "engine/project/PanoImage.h"
#include "platform/cformat.h"
#include "engine/project/PanoramaOrientation.h"
#include "engine/project/PanoramaSettings.h"
#include "engine/project/ProjectCamera.h"
#include "engine/project/multirow/RegistrationAdapters.h"
#include "engine/registration/FeatureRegistration.h"
#include "engine/registration/LensDistortionFit.h"
#include "engine/registration/MetadataAlign.h"
#include "platform/diskspace.h"

#include <QCoreApplication>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <utility>

namespace norv {

namespace {

// One side of an image reduced to the analysis scale.
int analysedSide(int side, double scale)
{
    return std::max(1, int(std::lround(side * scale)));
}

// A copy kept from the load stands for the reloaded pixels only while the loaded image, its size
// and its reload record are those it was taken from.
bool analysisRecordFits(const AnalysisCopy& copy, const PanoImage& loaded)
{
    const CachedImageFile& record = loaded.files.sourceCache;
    return copy.of == &loaded && copy.loadedWidth == loaded.width() && copy.loadedHeight == loaded.height() &&
           copy.cachePath == record.path && copy.cacheIsSource == record.isSourceFile &&
           copy.cacheOrientation == record.exifOrientation && copy.cacheWidth == record.width &&
           copy.cacheHeight == record.height;
}

// ... and while it has the size asked for now.
bool analysisCopyFits(const AnalysisCopy& copy, const PanoImage& loaded, int width, int height)
{
    return copy.image && copy.image->width() == width && copy.image->height() == height &&
           analysisRecordFits(copy, loaded);
}

// Where the working image holds the loaded pixels in place of a copy, it must still be of the
// loaded image's size and type.
bool workingStandsForLoaded(const AnalysisCopy& copy, const ImageEntry& entry)
{
    const PanoImage* working = entry.workingImage.get();
    const PanoImage& loaded = *entry.loadedImage;
    return !copy.image && entry.loadedPixelsInWorking && working && working->hasMemory() &&
           working->width() == loaded.width() && working->height() == loaded.height() &&
           working->pixelType() == loaded.pixelType() && analysisRecordFits(copy, loaded);
}

// What the preview blends: the placed images' working copies, as the panorama holds them when a
// step runs (the job is stopped before the panorama changes). Exposure series are not grouped
// in the preview, as in the render's plan.
QMRenderer::PreviewProject previewProjectOf(PanoramaMultiRow& panorama)
{
    QMRenderer::PreviewProject project;
    project.renderList = [&panorama] { return panorama.placedImages; };
    project.hdrMode = [&panorama] { return int(panorama.settings->hdrMode); };
    project.postProcessing = [&panorama] { return panorama.settings->postProcessing; };
    project.planImages = [&panorama] { return panorama.placedBrackets().images; };
    project.brackets = [&panorama] { return panorama.placedBrackets().series; };
    project.overlaps = [&panorama] { return panorama.placedOverlapTest(); };
    project.imageFieldOfView = [&panorama] {
        return panorama.placedImages.empty() || !panorama.placedImages.front() ? 0.0
                                                                                : panorama.placedImages.front()->params.hfov;
    };
    project.postProcessor = &panorama.postProcessor;
    return project;
}

// Every panorama gets its own number for its temporary file names: addresses repeat between
// documents, so they cannot keep two projects' caches apart.
std::uint64_t nextPanoramaSerial()
{
    static std::atomic<std::uint64_t> serial{0};
    return ++serial;
}

// Lowers the weight of the entry's keypoints on sky; nothing while its working pixels are away.
void weighSkyKeypoints(const AlignmentPresets& presets, ImageEntry& entry)
{
    const PanoImage* working = entry.workingImage.get();
    const PanoImage* loaded = entry.loadedImage.get();
    if (!working || !working->hasMemory() || working->pixelType() != 4 || !loaded) return;
    QMMatching::PixelView view;
    view.rows = working->pixelStorage().rows;
    view.width = working->width();
    view.height = working->height();
    view.pixelBytes = 4;
    QMMatching::downweightSkyKeypoints(presets, entry.keypoints, loaded->width(), loaded->height(), view);
}

// Releases the entry's working pixels when its cache file can give them back; whether it did.
bool parkPixelsOf(ImageEntry& entry)
{
    PanoImage* working = entry.workingImage.get();
    if (!workingPixelsInCache(entry) || !working->hasMemory()) return false;
    working->release();
    return true;
}

// A run that renders what it loads reads the working pixels of a view that are its file's
// decoded pixels only in the view's analysis, its exposure copy and its seams: its file stands
// for them in between, as a cache file would (each of those readers takes them back for itself
// and parks them again), so a load of ten thousand views holds the pixels of none. Only a file
// that is itself the loaded pixels' record qualifies: a temporary copy (a RAW development) is
// the loaded image's own, to be deleted with it.
void leaveWorkingPixelsInFile(ImageEntry& entry)
{
    PanoImage* working = entry.workingImage.get();
    const PanoImage* loaded = entry.loadedImage.get();
    if (!working || !loaded || !working->hasMemory() || !loaded->files.sourceCache.isSourceFile ||
        loaded->files.source.path.empty())
        return;
    working->files.sourceCache = loaded->files.sourceCache;
    working->files.sourceCache.path = loaded->files.source.path;
    working->release();
    working->pixelsLeftInFile = true;
}

bool workingHasPixels(const ImageEntry* entry)
{
    return entry && entry->workingImage && entry->workingImage->hasMemory();
}

double wrapDegrees(double a, double period)
{
    a = std::fmod(a, period);
    return a < 0.0 ? a + period : a;
}

// The name the user knows an image by: its file name, else its position.
std::string imageName(const ImageEntry* entry, int index)
{
    const PanoImage* image = entry->loadedImage ? entry->loadedImage.get() : entry->workingImage.get();
    if (image && !image->files.source.path.empty()) {
        const std::string path = wideToUtf8(image->files.source.path);
        const std::size_t slash = path.find_last_of('/');
        return slash == std::string::npos ? path : path.substr(slash + 1);
    }
    char text[32];
    std::snprintf(text, sizeof text, "Bild %d", index + 1);
    return text;
}

void status(const char16_t* text)
{
    if (hostCallbacks->progressStatus) hostCallbacks->progressStatus(text);
}

bool cancelled()
{
    return hostCallbacks->isCancelled && hostCallbacks->isCancelled();
}

} // namespace

PanoramaMultiRow::PanoramaMultiRow(const std::u16string& name, int documentId, ProjectState* state,
                                   PanoramaSettings* settings, GeoLocation* geoLocation, FinishCallback finishCallback)
    : PanoramaBase(name, documentId, state, settings, geoLocation)
{
    presets = &settings->alignmentPresets;
    matchGraph.partnersPerImage = 6;
    previewStep = std::make_unique<QMRenderer::BlendPreviewStep>(previewProjectOf(*this));
    previewJob = std::make_unique<QMRenderer::PreviewBlendJob>(*previewStep, &busy, std::move(finishCallback));
    projectKind = 2;
    presets->setQuality(settings->quality);
    presetsChanged = false;
    gridAlign.placedList = &placedImages;
}

PanoramaMultiRow::~PanoramaMultiRow()
{
    if (previewJob) previewJob->cancelAndWait();
    placedImages.clear();
}

// ---- Slots ----

bool PanoramaMultiRow::cacheSourceImages()
{
    for (ImageEntry* entry : images) {
        if (!entry->workingImage) continue;
        deleteTemporaryCaches(entry->workingImage.get());
    }
    if (serial == 0) serial = nextPanoramaSerial();
    char prefix[96];
    std::snprintf(prefix, sizeof prefix, "pan%llx_%d_%llx_oi_", (unsigned long long)appSettings.processId,
                  state->documentId, (unsigned long long)serial);
    const bool written = cacheWorkingImages(utf8ToWide(prefix), false);
    state->stage = 2;
    return written;
}

void PanoramaMultiRow::dropResult(bool keepTone)
{
    resultImage.reset();
    if (keepTone) {
        settings->postProcessing.resetMasterCurve();
        settings->postProcessing.resetRedCurve();
        settings->postProcessing.resetGreenCurve();
        settings->postProcessing.resetBlueCurve();
    } else {
        settings->postProcessing.reset();
    }
    settings->exportViewBlob.clear();
}

bool PanoramaMultiRow::reloadPixelsOf(ImageEntry* entry)
{
    PanoImage* image = entry->workingImage.get();
    if (!image || image->hasMemory()) return true;
    return image->reloadPixels(image->files.sourceCache, colourContext.get());
}

bool PanoramaMultiRow::reloadParkedPixels()
{
    if (!workingPixelsParked) return true;
    workingPixelsParked = false;
    return reloadAllSourcePixels();
}

bool PanoramaMultiRow::reloadWorkingImages()
{
    if (images.empty() || workingHasPixels(images[0])) return true;
    const bool reloaded = reloadAllSourcePixels();
    int size[2];
    canvasSize(size);
    return reloaded;
}

bool PanoramaMultiRow::invalidateMatching()
{
    if (state->stage < 3) return true;
    dropResult(false);
    const bool reloaded = reloadWorkingImages();
    for (ImageEntry* entry : images) entry->params.reset();
    blendPlan.invalidate();
    state->stage = 2;
    return reloaded;
}

bool PanoramaMultiRow::lowerStageTo(int stage)
{
    dropResult(true);
    const bool reloaded = reloadWorkingImages();
    state->stage = stage;
    return reloaded;
}

bool PanoramaMultiRow::invalidateExposure()
{
    return state->stage < 5 || lowerStageTo(5);
}

bool PanoramaMultiRow::invalidateRenderColour()
{
    if (state->stage < 10) return true;
    const bool reloaded = lowerStageTo(10);
    updateAllImageCorrections();
    if (hostCallbacks->refreshOverview) hostCallbacks->refreshOverview();
    return reloaded;
}

bool PanoramaMultiRow::invalidateRenderExtent()
{
    if (state->stage < 10) return true;
    const bool reloaded = lowerStageTo(10);
    autoCrop();
    return reloaded;
}

void PanoramaMultiRow::placeImagesInGrid()
{
    if (images.empty()) return;
    double f = state->stage < 3 ? settings->configuredFocalLength : settings->focalLength;
    if (!(f > 0.0)) f = 40.0;
    const ImageEntry* first = images[std::size_t(std::clamp(gridAlign.firstImage, 0, int(images.size()) - 1))];
    const PanoImage* working = first->workingImage.get();
    if (!working) return;
    const double w = working->width(), h = working->height();
    double sensorW = settings->sensorWidth, sensorH = settings->sensorHeight;
    if (!(sensorW > 0.0) || !(sensorH > 0.0)) sensorW = 36.0, sensorH = 24.0;
    double p = f / std::max(std::hypot(sensorW, sensorH), 1.0) * std::hypot(w, h);
    if (!(p > 0.0)) p = 1.0;
    const bool equidistant = settings->lensMode == 3 || settings->lensMode == 4;
    const double hfov = equidistant ? w / p * radToDeg : 2.0 * std::atan(w / (2.0 * p)) * radToDeg;
    const double vfov = equidistant ? h / p * radToDeg : 2.0 * std::atan(h / (2.0 * p)) * radToDeg;
    gridAlign.layout(images, &placedImages, hfov, vfov, true);
}

void PanoramaMultiRow::updateImageCorrection(int index)
{
    if (index == -1 || index == -2) {
        updateAllImageCorrections();
        return;
    }
    if (index < 0 || index >= int(placedImages.size())) return;
    ImageEntry* entry = placedImages[std::size_t(index)];
    if (!entry->workingImage || !entry->params.colourCorrection) return;
    ColourCorrection& c = *entry->params.colourCorrection;
    c.whiteBalanceEnabled = settings->whiteBalanceAuto && settings->whiteBalanceActive;
    c.correctionStrength = settings->exposureMatching ? float(settings->matchingStrength) : 0.0f;
    double global = std::pow(2.0, -0.0125 * settings->overallBrightness);
    if (settings->autoCorrection) {
        const double p = settings->correctionPercent * 0.01;
        global *= settings->autoGain * p + (1.0 - p);
    }
    c.globalExposure = float(global);
    c.blackPoint = settings->autoBlackPoint;
    c.whitePoint = settings->autoWhitePoint;
    for (int k = 0; k < 3; ++k)
        c.userWhiteBalance[k] = settings->whiteBalance[k] > 0.0 ? float(1.0 / settings->whiteBalance[k]) : 1.0f;
    c.rebuildTables();
}

float PanoramaMultiRow::updateAllImageCorrections()
{
    float last = 1.0f;
    for (int i = 0; i < int(placedImages.size()); ++i) {
        ImageEntry* entry = placedImages[std::size_t(i)];
        if (!entry->params.colourCorrection || !entry->workingImage) continue;
        updateImageCorrection(i);
        last = float(1.0 - entry->params.colourCorrection->correctionStrength);
    }
    return last;
}

void PanoramaMultiRow::prepareLoadedImage(ImageEntry* entry, bool applyOrientation, bool fromLoad)
{
    if (!entry || !entry->loadedImage) return;
    std::unique_ptr<LoadReductions> reduced = std::move(entry->loadReductions);
    if (entry->metadata.exif && entry->metadata.exif->tagList().empty()) entry->metadata.exif.reset();
    PanoImage* loaded = entry->loadedImage.get();
    const PixelConverter* converter = colourContext ? &colourContext->converter : nullptr;
    int code = 0;
    const bool turn = applyOrientation && entry->metadata.exif && entry->metadata.exif->orientation(code) &&
                      code >= 2 && code <= 8;
    if (reduced) {
        // The copies stand for the loaded pixels only where every step below would leave those
        // pixels as decoded and reduce them as the load did; otherwise the file is read again.
        const std::array<int, 4> sides = loadSidesOf(loaded->width(), loaded->height());
        const bool hold =
            fromLoad && !turn && !keepLoadedPixelsForRender && !cachesPixelsOf(*loaded) &&
            !(colourContext && colourContext->convertsPixels(loaded->profile, loaded->pixelType())) &&
            reduced->working->width() == sides[0] && reduced->working->height() == sides[1] &&
            reduced->analysis->width() == sides[2] && reduced->analysis->height() == sides[3];
        if (!hold) {
            reduced.reset();
            if (!loaded->loadFromSource(converter, nullptr, &loaded->profile, nullptr, false)) {
                loaded->release();
                entry->loadStatus = 2;
                return;
            }
        }
    }
    if (turn) {
        const ExifOrientationSteps steps = norv::applyExifOrientation(*loaded, code);
        if (steps.rotationDegrees) entry->edits.addRotation(steps.rotationDegrees);
        if (steps.mirror) entry->edits.toggleMirror();
    } else if (code < 1 || code > 8) {
        code = 0;
    }
    cacheRawOriginal(loaded, code);
    // Without pixels (reduced) only the profile changes: the check above ruled out a conversion.
    if (fromLoad && colourContext) colourContext->convertToWorkingSpace(loaded->profile, *loaded);
    if (reduced)
        entry->adoptWorkingCopy(std::move(reduced->working), converter);
    else
        entry->makeWorkingCopy(settings->multiRowWorkingScale, converter);
    // At their own size and integer type the working pixels are the loaded rows copied (see
    // PanoImage::resampleInto): the analysis reduces them as it would the reloaded file, and the
    // render decodes the file again, which for an image this small costs little beside keeping
    // a second copy of every view from the load to the render.
    const PanoImage* working = entry->workingImage.get();
    const int type = loaded->pixelType();
    entry->loadedPixelsInWorking = fromLoad && keepLoadedPixelsForRender && !reduced && loaded->hasMemory() &&
                                   working && working->hasMemory() &&
                                   (type == PixelType::Rgba8 || type == PixelType::Rgba16) &&
                                   working->pixelType() == type && working->width() == loaded->width() &&
                                   working->height() == loaded->height();
    if (fromLoad) keepAnalysisCopy(*entry, reduced ? std::move(reduced->analysis) : nullptr);
    if (fromLoad && keepLoadedPixelsForRender && !entry->loadedPixelsInWorking) loaded->keepPixelsForStream();
    loaded->release();
    if (entry->loadedPixelsInWorking) leaveWorkingPixelsInFile(*entry);
}

std::array<int, 4> PanoramaMultiRow::loadSidesOf(int width, int height) const
{
    const double workingScale = settings->multiRowWorkingScale;
    const int size = analysisWorkingSize();
    const int longest = std::max(width, height);
    const double scale = longest > size ? double(size) / double(longest) : 1.0;
    return {ImageEntry::workingSide(width, workingScale), ImageEntry::workingSide(height, workingScale),
            analysedSide(width, scale), analysedSide(height, scale)};
}

std::unique_ptr<LoadReductionPlan> PanoramaMultiRow::makeLoadPlan(const std::vector<std::u16string>& paths,
                                                                  bool applyOrientation)
{
    if (paths.empty() || keepLoadedPixelsForRender || !imageIoRegistry) return nullptr;
    // Which file profiles the document will take without converting the pixels. Before the first
    // images of a project, the document takes the first file's profile: read it from the file's
    // header now (RAW files are loaded whole anyway).
    std::function<bool(const IccProfileBuffer&)> keepsProfile;
    if (!images.empty()) {
        ColourContext* colour = colourContext.get();
        keepsProfile = [colour](const IccProfileBuffer& profile) {
            return !colour || !colour->convertsPixels(profile, PixelType::Rgba8);
        };
    } else {
        ImageLoadRequest first(paths[0], nullptr, true, settings->fileVersion);
        if (!first.run() || first.result.formatIndex == imageIoRegistry->rawIndex) return nullptr;
        auto profile = std::make_shared<IccProfileBuffer>();
        ImageLoadResult header;
        if (!imageIoRegistry->loadImage(paths[0], nullptr, nullptr, nullptr, header, nullptr, nullptr,
                                        nullptr, false, 0, profile.get(), false))
            return nullptr;
        keepsProfile = [profile](const IccProfileBuffer& fileProfile) {
            if (profile->empty() || fileProfile.empty()) return profile->empty() == fileProfile.empty();
            return profile->size() == fileProfile.size() &&
                   std::memcmp(profile->data(), fileProfile.data(), std::size_t(profile->size())) == 0;
        };
    }
    auto plan = std::make_unique<LoadReductionPlan>();
    // Read at each load: the working scale is set from the first file after the plan is made.
    plan->sides = [this](int width, int height) { return loadSidesOf(width, height); };
    plan->keepsPixels = [keepsProfile, applyOrientation](const PanoImage& image, const ExifInfo* exif) {
        // Integer files only: float files reach integer pixels through the converter's working
        // space, which the document sets only after the loads.
        switch (image.files.source.sourcePixelType) {
        case IoPixelType::Rgb8:
        case IoPixelType::Rgba8:
        case IoPixelType::Gray8:
        case IoPixelType::Rgb16:
        case IoPixelType::Rgba16:
        case IoPixelType::Gray16:
            break;
        default:
            return false;
        }
        int code = 0;
        if (applyOrientation && exif && exif->orientation(code) && code >= 2 && code <= 8) return false;
        return !cachesPixelsOf(image) && keepsProfile(image.profile);
    };
    return plan;
}

std::unique_ptr<ImageEntry> PanoramaMultiRow::loadImageEntry(const std::u16string& path,
                                                             const RawDevelopSettings* preset)
{
    if (!loadPlan) return PanoramaBase::loadImageEntry(path, preset);
    return std::make_unique<ImageEntry>(path, preset, settings->fileVersion, &colourContext->converter,
                                        std::make_unique<LoadReductions>(*loadPlan));
}

int PanoramaMultiRow::analysisWorkingSize() const
{
    return presets->detectorKind == 0 ? presets->hessianWorkingSize : presets->cornerWorkingSize;
}

void PanoramaMultiRow::keepAnalysisCopy(ImageEntry& entry, std::unique_ptr<PanoImage> reduced)
{
    entry.analysisCopy.reset();
    PanoImage& loaded = *entry.loadedImage;
    if (!loaded.hasMemory() && !reduced) return;
    // The size the analysis reduces this image to when no image of the project is larger; for
    // images of one size, the usual case, the analysis then takes this copy instead of a reload.
    const std::array<int, 4> sides = loadSidesOf(loaded.width(), loaded.height());
    const bool scaled = std::max(loaded.width(), loaded.height()) > analysisWorkingSize();
    auto copy = std::make_unique<AnalysisCopy>();
    try {
        if (entry.loadedPixelsInWorking) {
            // No copy: the analysis reduces the working image.
        } else if (reduced) {
            // As scaledCopy tags its result.
            reduced->profile.copyFrom(loaded.profile);
            copy->image = std::move(reduced);
        } else if (scaled) {
            copy->image = loaded.scaledCopy(sides[2], sides[3], {},
                                            colourContext ? &colourContext->converter : nullptr, 0);
        } else {
            copy->image = std::make_unique<PanoImage>(loaded);
        }
    } catch (const std::bad_alloc&) {
        return; // the analysis reloads the file instead
    }
    copy->of = &loaded;
    copy->loadedWidth = loaded.width();
    copy->loadedHeight = loaded.height();
    const CachedImageFile& record = loaded.files.sourceCache;
    copy->cachePath = record.path;
    copy->cacheIsSource = record.isSourceFile;
    copy->cacheOrientation = record.exifOrientation;
    copy->cacheWidth = record.width;
    copy->cacheHeight = record.height;
    entry.analysisCopy = std::move(copy);
}

bool PanoramaMultiRow::loadImages(const std::vector<std::u16string>& paths, bool applyOrientation,
                                  const std::vector<RawDevelopSettings>* rawPresets, int, bool quiet)
{
    applyExifOrientation = applyOrientation;
    if (state->stage <= 1) loadPlan = makeLoadPlan(paths, applyOrientation);
    const bool result = PanoramaBase::loadImages(paths, applyOrientation, rawPresets, -1, quiet);
    loadPlan.reset();
    return result;
}

void PanoramaMultiRow::dropAnalysisCopies()
{
    for (ImageEntry* entry : images) entry->analysisCopy.reset();
}

int PanoramaMultiRow::replaceImage(ImageEntry* replacement, int index, bool convertColour,
                                   std::vector<int>* touchedOverlaps)
{
    // The kept analysis copy shows the old pixels.
    if (index >= 0 && index < int(images.size())) images[std::size_t(index)]->analysisCopy.reset();
    return PanoramaBase::replaceImage(replacement, index, convertColour, touchedOverlaps);
}

void PanoramaMultiRow::reset()
{
    if (previewJob) previewJob->cancelAndWait();
    blendPlan.invalidate();
    PanoramaBase::reset();
    presets->setQuality(settings->quality);
    placedImages.clear();
    presetsChanged = false;
    std::lock_guard<std::mutex> lock(bracketRecord.mutex);
    bracketRecord.seriesCount = 0;
    bracketRecord.seriesSize = 1;
    bracketRecord.series.clear();
    bracketRecord.stackViews.clear();
}

// ---- Smaller operations ----

void PanoramaMultiRow::setAlignmentQuality(int quality)
{
    settings->quality = quality;
    // Kept until the next analysis: a second change that leaves the sizes as they now are must
    // not hide the first, whose keypoints are still the ones held.
    if (presets->setQuality(quality)) presetsChanged = true;
}

void PanoramaMultiRow::chooseAnchorImage()
{
    bool anchored = false;
    const auto placedSet = entrySet(placedImages);
    for (ImageEntry* entry : images) {
        const bool placed = placedSet.count(entry) > 0;
        if (placed && !anchored) {
            entry->optimizeFlags &= ~7;
            anchored = true;
        } else {
            entry->optimizeFlags |= 7;
        }
    }
}

void PanoramaMultiRow::releaseImagePixels(int index)
{
    if (index < 0 || index >= int(images.size())) return;
    PanoImage* image = images[std::size_t(index)]->loadedImage.get();
    if (image && image->hasMemory()) image->release();
}

bool PanoramaMultiRow::reloadImagePixels(int index)
{
    if (index < 0 || index >= int(images.size())) return true;
    PanoImage* image = images[std::size_t(index)]->loadedImage.get();
    if (!image || image->hasMemory()) return true;
    return image->reloadPixels(image->files.sourceCache, colourContext.get());
}

bool PanoramaMultiRow::reloadAllSourcePixels()
{
    const int n = int(images.size());
    std::vector<char> failed(std::size_t(n), 0);
    ThreadPool::parallelFor(poolMain, 0, n, [&](int i) {
        if (!reloadPixelsOf(images[std::size_t(i)])) failed[std::size_t(i)] = 1;
    }, LoopSchedule::Indices);
    std::vector<int> unreloaded;
    for (int i = 0; i < n; ++i)
        if (failed[std::size_t(i)]) unreloaded.push_back(i);
    return reportUnreloadedImages(unreloaded);
}

bool PanoramaMultiRow::reportUnreloadedImages(const std::vector<int>& indices)
{
    // Each image that could not be read back is named once; the others carry on.
    std::string names;
    for (int i : indices) names += (names.empty() ? "" : ", ") + imageName(images[std::size_t(i)], i);
    if (names.empty()) return true;
    const std::u16string text =
        shownText(QT_TRANSLATE_NOOP("norv",
                                    "Die Bilddaten folgender Bilder konnten nicht wieder geladen werden: ")) +
        utf8ToWide(names);
    if (hostCallbacks->progressError)
        hostCallbacks->progressError(text.c_str(), errorTitle().toStdU16String().c_str());
    return false;
}

bool PanoramaMultiRow::outputPixelSize(int* width, int* height, PanoExtent& e, double scale,
                                       ProjectionKind projection) const
{
    *width = *height = 0;
    double circumference = 10.0;
    if (!placedImages.empty()) {
        const ImageEntry* first = placedImages.front();
        const PanoImage* loaded = first->loadedImage ? first->loadedImage.get() : first->workingImage.get();
        if (loaded)
            circumference = 2.0 * pi * first->params.focalLengthPixels({loaded->width(), loaded->height()});
    }
    const double range = e.panMax - e.panMin;
    // A pan range that is not positive has no width, and sizes beyond what an int holds cannot
    // be allocated: both give no size rather than a wrapped one.
    if (!(range > 0.0) || !(scale > 0.0) || !std::isfinite(circumference)) return false;
    double w = circumference * scale * range / 360.0;
    if (range == 360.0) {
        w = std::trunc(w);
        if (std::fmod(w, 2.0) != 0.0) w += 1.0;
    }
    const double wInt = std::floor(w + 0.5);
    double h;
    if (projection == ProjectionKind::Spherical) {
        h = (e.tiltMax - e.tiltMin) * wInt / range;
    } else if (projection == ProjectionKind::Cylindrical) {
        e.tiltMin = std::clamp(e.tiltMin, -70.0, 65.0);
        e.tiltMax = std::clamp(e.tiltMax, -65.0, 70.0);
        h = (std::tan(e.tiltMax * degToRad) - std::tan(e.tiltMin * degToRad)) * wInt / (range * degToRad);
    } else {
        return false;
    }
    h = std::round(h);
    constexpr double limit = 2147483647.0;
    if (!(wInt >= 1.0) || !(h >= 1.0) || wInt > limit || h > limit) return false;
    *width = int(wInt);
    *height = int(h);
    return true;
}

// ---- Alignment pipeline ----

void PanoramaMultiRow::reportProgress(double x) const
{
    if (hostCallbacks->progressFraction) hostCallbacks->progressFraction(progressRange.at(x));
}

int PanoramaMultiRow::finishAlignment(int result)
{
    // Whatever ended the alignment, the document goes on with its pixels.
    if (!reloadParkedPixels() && result == alignOk) result = alignReloadFailed;
    alignmentResult = result;
    resetSingleBracket();
    busy = false;
    int size[2];
    canvasSize(size);
    if (hostCallbacks->refreshOverview) hostCallbacks->refreshOverview();
    if (result != alignOk && result != alignCancelled && !alignmentMessage.empty() && hostCallbacks->progressError)
        hostCallbacks->progressError(utf8ToWide(alignmentMessage).c_str(),
                                     errorTitle().toStdU16String().c_str());
    return result;
}

namespace {

// Why the working copies could not be written, as far as the temporary folder tells: a folder
// that cannot be written at all is the user's setting to mend, a full disk is another.
std::string cacheFailureText()
{
    const char16_t* text = hostCallbacks->tempFolder ? hostCallbacks->tempFolder() : nullptr;
    const std::string folder = text ? wideToUtf8(text) : std::string();
    const std::optional<std::uint64_t> free = folder.empty() ? std::nullopt : platform::freeDiskSpace(folder);
    if (free && *free < (std::uint64_t(16) << 20)) return temporarySpaceAdvice().toStdString();
    if (folder.empty() || checkFolderWritable(utf8ToWide(folder)) != 0)
        return QCoreApplication::translate("norv",
                                           "Lesen/Schreiben in den temporären Ordner\n %1 nicht möglich!\n "
                                           "Bitte prüfen oder anderen Ordner auswählen!")
            .arg(QString::fromStdString(folder))
            .toStdString();
    return QCoreApplication::translate("norv",
                                       "Die Arbeitskopien der Bilder konnten nicht im temporären Ordner %1 "
                                       "gespeichert werden.")
        .arg(QString::fromStdString(folder))
        .toStdString();
}

} // namespace

int PanoramaMultiRow::align(bool checkResult, bool removeOutliers, bool refine, bool incremental)
{
    if (previewJob) previewJob->cancelAndWait();
    renderQuality.reset();
    alignmentMessage.clear();
    guessedFieldNote.clear();
    guessedFieldDeg = 0.0;
    unclearPairsNote.clear();
    givenFieldNote.clear();
    nearFarNote.clear();
    exifOrientationContradicted = false;
    unconnectedImages.clear();
    gridPlacedImages.clear();
    alignmentResult = alignOk;
    // Nothing to align: return before any step touches the (empty) lists.
    if (images.empty()) {
        alignmentMessage =
            shownUtf8(QT_TRANSLATE_NOOP("norv", "Es sind keine Bilder zum Ausrichten vorhanden."));
        alignmentResult = alignNoImages;
        return alignNoImages;
    }
    busy = true;
    if (state->stage < 2) {
        // A cache that could not be written (a full disk) would make every later reload fail:
        // stop here and say so.
        if (!cacheSourceImages()) {
            state->stage = std::min(state->stage, 1);
            alignmentMessage = cacheFailureText();
            return finishAlignment(alignCacheFailed);
        }
        // The circle is found in the pixels: those a load left in their files come back first
        // (the analysis parks them again).
        if (settings->lensMode == 4) {
            if (!reloadAllSourcePixels()) return finishAlignment(alignReloadFailed);
            detectFisheyeCircles(images);
        } else if (settings->lensMode == 3) {
            resetFisheyeCircles(images);
        }
    }
    // A caller that renders straight after aligning (keepLoadedPixelsForRender) reads nothing
    // of a view between its analysis and the exposure stage but its keypoints and then the pairs:
    // the working pixels wait in their cache files meanwhile (the analysis parks each view's once
    // it is done with them), and the keypoints go once the pairs are made unless the refinement
    // reads them again. Both grow with the views and were most of what the analysis, matching
    // and registration held.
    const bool lean = keepLoadedPixelsForRender;
    // Only a fit of the pairs matched here is second-guessed: control points the user edited are
    // his own, and a fit of them stands as it comes out.
    const bool matchedHere = state->stage < 3 || std::exchange(pairsMatchedByAlignment, false);
    // Keypoints that go once the pairs are made need not all be held at once: a grid's rows are
    // analysed and matched in one pass.
    progressRange = {0.0, 0.7, 1.0};
    if (!(state->stage < 3 && lean && !refine && analyseAndMatchInGridOrder())) {
        progressRange = {0.0, 0.25, 1.0};
        if (state->stage < 3 || presetsChanged) analyseImages(lean);
        // The detectors free most of the keypoints they make, in small pieces between those they
        // keep: freed pages go back before matching and registration add their own peaks.
        platform::releaseFreeHeapMemoryWhenWorthIt();
        if (cancelled()) return finishAlignment(alignCancelled);
        progressRange = {0.25, 0.7, 1.0};
        if (state->stage < 3) matchImages(lean);
    }
    if (lean && !refine)
        for (ImageEntry* entry : images) entry->keypoints.clear();
    platform::releaseFreeHeapMemoryWhenWorthIt();
    if (cancelled()) return finishAlignment(alignCancelled);
    if (state->stage < 5) {
        progressRange = {0.7, 0.85, 1.0};
        status(shownText(QT_TRANSLATE_NOOP("norv", "Bilder ausrichten...")).c_str());
        StageClock stage("registration");
        recogniseBrackets();
        answerHdrQuestion();
        matchGraph.buildComponents();
        const bool nothingMatched = matchGraph.components.empty() || matchGraph.components.front().pairs.empty();
        if (nothingMatched && !placeAllFromGrid()) {
            alignmentMessage =
                shownUtf8(QT_TRANSLATE_NOOP("norv", "Zwischen den Bildern wurden keine gemeinsamen "
                                                    "Merkmale gefunden: sie überlappen nicht oder zu "
                                                    "wenig."));
            unconnectedImages.resize(images.size());
            for (int i = 0; i < int(images.size()); ++i) unconnectedImages[std::size_t(i)] = i;
            return finishAlignment(alignNoMatches);
        }
        if (!nothingMatched) {
            // A free focal length is guarded: a fit that ran away is tried again from other starts.
            const bool guarded = matchedHere && !incremental && settings->focalMode == 0 && !settings->fixedLens;
            // Retries start from the pairs as matching left them; a set too large to hold them
            // twice is only judged.
            std::vector<std::unique_ptr<ImagePair>> matched;
            if (guarded && images.size() <= maxRetriedImages)
                for (const auto& pair : matchGraph.pairs) matched.push_back(std::make_unique<ImagePair>(*pair));
            startFocalOverride = 0.0;
            // The first fit keeps the field of view the camera measured and bends the lens by its
            // low terms alone, as a single row must: whether the set's geometry tells more is known
            // only once it is placed.
            if (guarded) {
                std::vector<FocalBounds> camera;
                focalBounds(camera, false);
                holdStartFocal = true;
                fitLensTerms = oneViewOnly ? std::uint8_t(0) : QMRegistration::lensTermsLowOrder;
            }
            fitPlacedImages(checkResult, removeOutliers, refine, incremental);
            holdStartFocal = false;
            if (guarded) {
                orientAfterAlignment();
                // Refitted as the first fit was: the camera's field held.
                holdStartFocal = true;
                dropPairsThatShareNoField(matched, checkResult, removeOutliers, refine);
                holdStartFocal = false;
                const bool settled = settleFieldOfView(matched, checkResult, removeOutliers, refine);
                holdStartFocal = false;
                fitLensTerms = QMRegistration::lensTermsAll;
                if (!settled) {
                    state->stage = std::min(state->stage, 3);
                    return finishAlignment(alignImplausible);
                }
            }
            noteDoubtfulPairs();
            // Images that did not join the panorama: name them, and render nothing from this.
            const auto placedSet = entrySet(placedImages);
            for (int i = 0; i < int(images.size()); ++i)
                if (!placedSet.count(images[std::size_t(i)])) unconnectedImages.push_back(i);
            if (!unconnectedImages.empty()) {
                const std::string names = imageNames(unconnectedImages);
                alignmentMessage =
                    shownUtf8(QT_TRANSLATE_NOOP("norv", "Folgende Bilder überlappen nicht oder zu wenig "
                                                        "mit den übrigen und konnten nicht ausgerichtet "
                                                        "werden: ")) +
                    names;
                state->stage = std::min(state->stage, 3);
                return finishAlignment(alignNotConnected);
            }
            if (!guarded) orientAfterAlignment();
            if (matchedHere && settings->focalMode == 2) warnOfGivenField();
        }
    }
    if (cancelled()) return finishAlignment(alignCancelled);
    progressRange = {0.85, 1.0, 1.0};
    if (state->stage < 10) {
        // The exposure reads each parked view back for its reduced copy alone and parks it
        // again, and the render takes the views back a group at a time: the working pixels of a
        // large set are never all resident (ten thousand small views are two gigabytes).
        workingPixelsParked = false;
        StageClock stage("exposure");
        if (!matchExposure(settings->vignettingMode == 1)) return finishAlignment(alignReloadFailed);
    }
    // Only the estimate that follows the lens's lookup starts from its vignetting.
    vignettingFromLens = false;
    return finishAlignment(alignOk);
}

void PanoramaMultiRow::noteDoubtfulPairs()
{
    // A pair whose consensus may be a thing that moved is a doubt only where nothing else checks
    // how it is placed: a pair on a loop of the matched pairs is held by the loop's other pairs,
    // which a wrong turn of its own would not let close. A bridge of the graph is placed by its
    // points alone.
    const int n = int(images.size());
    std::vector<const ImagePair*> used;
    for (const auto& pair : matchGraph.pairs)
        if (!pair->points.empty() && pair->imageA >= 0 && pair->imageA < n && pair->imageB >= 0 && pair->imageB < n)
            used.push_back(pair.get());
    const auto connectedWithout = [&](const ImagePair* skipped) {
        std::vector<int> parent(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) parent[std::size_t(i)] = i;
        const auto root = [&](int i) {
            while (parent[std::size_t(i)] != i) i = parent[std::size_t(i)] = parent[std::size_t(parent[std::size_t(i)])];
            return i;
        };
        for (const ImagePair* p : used)
            if (p != skipped) parent[std::size_t(root(p->imageA))] = root(p->imageB);
        return root(skipped->imageA) == root(skipped->imageB);
    };
    std::vector<const ImagePair*> doubtful;
    for (const ImagePair* pair : used) {
        if (pair->consensus.kind != ImagePair::Consensus::unclear || connectedWithout(pair)) continue;
        logPrintfAlways("alignment: warning: %s",
                        consensusDoubt(*pair, platform::formatC("%d and %d", pair->imageA + 1, pair->imageB + 1)).c_str());
        doubtful.push_back(pair);
    }
    if (doubtful.empty()) return;
    // A large set can hold hundreds of such pairs: the warning stays one line, with the count and
    // the most bunched (the least reach), which are the first to look at.
    constexpr std::size_t named = 3;
    std::stable_sort(doubtful.begin(), doubtful.end(), [](const ImagePair* a, const ImagePair* b) {
        return a->consensus.takenReach < b->consensus.takenReach;
    });
    std::string list;
    for (std::size_t k = 0; k < std::min(doubtful.size(), named); ++k)
        list += (list.empty() ? "" : "; ") + imageNames({doubtful[k]->imageA, doubtful[k]->imageB});
    const std::string which = doubtful.size() <= named
                                  ? "the images " + list
                                  : std::to_string(doubtful.size()) + " pairs of images (the most bunched: " + list + ")";
    unclearPairsNote = platform::formatC(
        "%s: their matches agree only on a small part of their overlap, perhaps on a person or a car that moved "
        "between the shots rather than on the scene; check how they are placed",
        which.c_str());
}

void PanoramaMultiRow::fitPlacedImages(bool checkResult, bool removeOutliers, bool refine, bool incremental)
{
    collectPlacedImages(!incremental);
    if (!incremental) startFromKnownLens();
    optimize(checkResult, removeOutliers, incremental);
    if (!refine) return;
    const ControlPointSet* set = largestComponent();
    const bool goodFit = set && set->pairCount() > 0 && set->rms <= 1.5;
    if ((settings->lensMode == 3 || settings->lensMode == 4) && !matchGraph.pairs.empty()) {
        std::vector<ImagePair*> added;
        const Progress pump = [](double) {
            if (hostCallbacks->progressFraction) hostCallbacks->progressFraction(-1.0);
        };
        if (addOverlapPairs(added, pump) > 0) {
            matchGraph.buildComponents();
            collectPlacedImages(false);
            optimize(false, removeOutliers, incremental);
        }
    }
    if (goodFit) {
        std::vector<ImagePair*> all;
        for (auto& p : matchGraph.pairs) all.push_back(p.get());
        refinePairs(false, all, nullptr);
        optimize(false, removeOutliers, true);
    }
}

PanoramaMultiRow::FitVerdict PanoramaMultiRow::judgeFit(double measuredHfov)
{
    FitVerdict verdict;
    const ControlPointSet* set = largestComponent();
    const ImageEntry* first = images.empty() ? nullptr : images.front();
    if (!set || set->pairs.empty() || !first || !first->loadedImage || placedImages.empty()) {
        verdict.reason = shownUtf8(QT_TRANSLATE_NOOP("norv", "kein Bildpaar hält"));
        return verdict;
    }
    verdict.rms = set->rms;
    const double width = first->loadedImage->width();
    verdict.startHfov = QMRegistration::fieldOfViewFromFocal(width, lastStartFocalPixels, settings->lensMode);
    verdict.hfov = first->params.hfov;
    // Every image as it ends, turned by its roll from the panorama's vertical; a view near the
    // zenith or nadir has no roll to speak of and counts the less.
    double s = 0.0, c = 0.0;
    for (const ImageEntry* entry : placedImages) {
        const double w = std::cos(entry->params.pitch * degToRad);
        s += w * std::sin(entry->params.roll * degToRad);
        c += w * std::cos(entry->params.roll * degToRad);
    }
    verdict.roll = std::atan2(s, c) * radToDeg;
    // Frames whose stale tag turned them a quarter stand a quarter from the panorama's vertical.
    if (exifOrientationContradicted)
        verdict.roll = std::fabs(verdict.roll - 90.0) < std::fabs(verdict.roll + 90.0) ? verdict.roll - 90.0
                                                                                      : verdict.roll + 90.0;
    // A fit that ends at the band's edge was held there: it ran away.
    const auto inBand = [&](double start, double low, double high) {
        const double ratio = verdict.hfov / start;
        return ratio >= low * 1.05 && ratio <= high * 0.95;
    };
    char text[400];
    text[0] = 0;
    if (!inBand(verdict.startHfov, fitBandLow, fitBandHigh))
        std::snprintf(text, sizeof text, shownUtf8(QT_TRANSLATE_NOOP("norv", "das Blickfeld lief von %.1f° nach %.1f°")).c_str(), verdict.startHfov,
                      verdict.hfov);
    else if (measuredHfov > 0.0 && !inBand(measuredHfov, measuredBandLow, 1.0 / measuredBandLow))
        std::snprintf(text, sizeof text, shownUtf8(QT_TRANSLATE_NOOP("norv", "das Blickfeld endet bei %.1f°, weit von den %.1f° der Kamera")).c_str(),
                      verdict.hfov, measuredHfov);
    else if (std::fabs(verdict.roll) > fitMaxRoll)
        std::snprintf(text, sizeof text, shownUtf8(QT_TRANSLATE_NOOP("norv", "das Panorama steht um %.0f° gegen die Senkrechte der Bilder gedreht")).c_str(), verdict.roll);
    else if (!(verdict.rms <= fitMaxRms))
        std::snprintf(text, sizeof text, shownUtf8(QT_TRANSLATE_NOOP("norv", "die Kontrollpunkte liegen %.1f Pixel daneben")).c_str(), verdict.rms);
    // Near and far things that ask for different turns are no reason to doubt the fit: they are
    // said as a warning (settleLayers), and the seams take the near ones.
    std::string worstPair;
    verdict.layerGap = layerDisagreement(&worstPair, &verdict.layerPairs);
    verdict.layerPair = worstPair;
    verdict.layersDisagree = verdict.layerGap > fitMaxLayerGap;
    verdict.reason = text;
    verdict.sound = verdict.reason.empty();
    return verdict;
}

std::vector<RayMatch> PanoramaMultiRow::rayMatchesOf(const ImagePair& pair, std::vector<double>* rowsA,
                                                     bool bareLens) const
{
    std::vector<RayMatch> out;
    const int n = int(images.size());
    if (pair.imageA < 0 || pair.imageA >= n || pair.imageB < 0 || pair.imageB >= n) return out;
    ImageParams a = images[std::size_t(pair.imageA)]->params;
    ImageParams b = images[std::size_t(pair.imageB)]->params;
    if (bareLens) {
        a.distortion.reset();
        b.distortion.reset();
    }
    const ImageSize sa{pair.sizeA[0], pair.sizeA[1]}, sb{pair.sizeB[0], pair.sizeB[1]};
    // A point's distance from its frame's centre, in half short sides.
    const auto radius = [](const ImageSize& size, double dx, double dy) {
        return std::hypot(dx, dy) / std::max(1.0, 0.5 * std::min(size.width, size.height));
    };
    for (const ControlPoint& p : pair.points) {
        const double xa = p.xA - 0.5 * (sa.width - 1), ya = p.yA - 0.5 * (sa.height - 1);
        const double xb = p.xB - 0.5 * (sb.width - 1), yb = p.yB - 0.5 * (sb.height - 1);
        Vec4 ra = a.pixelToRay(sa, xa, ya);
        Vec4 rb = b.pixelToRay(sb, xb, yb);
        ra.normalize3();
        rb.normalize3();
        RayMatch m;
        m.a = {ra.x, ra.y, ra.z};
        m.b = {rb.x, rb.y, rb.z};
        if (bareLens) {
            // A lens not yet fitted bends a point by a few pixels towards the corners and hardly
            // at all near the centre: the tolerance grows with the radius's square.
            const double r = std::max(radius(sa, xa, ya), radius(sb, xb, yb));
            m.scale = 1.0 + r * r;
        }
        if (!std::isfinite(ra.x + ra.y + ra.z + rb.x + rb.y + rb.z)) continue;
        out.push_back(m);
        if (rowsA) rowsA->push_back(p.yA);
    }
    return out;
}

double PanoramaMultiRow::layerDisagreement(std::string* worstPair, std::vector<std::string>* over)
{
    const ControlPointSet* set = largestComponent();
    if (!set) return 0.0;
    double worst = 0.0;
    for (const ImagePair* pair : set->pairs) {
        if (!pair) continue;
        std::vector<double> rows;
        const std::vector<RayMatch> rays = rayMatchesOf(*pair, &rows);
        // Per half: the small turn that carries B's rays onto A's.
        std::array<double, 3> w[2];
        bool solved = true;
        for (int h = 0; h < 2 && solved; ++h) {
            std::vector<char> half(rays.size(), 0);
            for (std::size_t i = 0; i < rays.size(); ++i) half[i] = (rows[i] < 0.5 * pair->sizeA[1] ? 0 : 1) == h;
            solved = smallTurn(rays, half, identityRotation(), w[h], 8);
        }
        if (!solved) continue;
        const double d = std::sqrt(std::pow(w[0][0] - w[1][0], 2) + std::pow(w[0][1] - w[1][1], 2) +
                                   std::pow(w[0][2] - w[1][2], 2)) *
                         radToDeg;
        if (over && d > fitMaxLayerGap)
            over->push_back(platform::formatC("%s, %.1f°", imageNames({pair->imageA, pair->imageB}).c_str(), d));
        if (d > worst) {
            worst = d;
            if (worstPair) *worstPair = imageNames({pair->imageA, pair->imageB});
        }
    }
    return worst;
}

PanoramaMultiRow::LayerSplit PanoramaMultiRow::coherentLayers(const std::vector<std::unique_ptr<ImagePair>>& pairs,
                                                              bool bareLens, bool layersAgree) const
{
    // Each pair's layer, the largest set one rotation holds, and the next largest of the rest.
    struct Layers
    {
        std::vector<char> first, second;
        int firstCount = 0, secondCount = 0;
        double firstRow = 0.0, secondRow = 0.0; // mean rows in image A
        double firstRms = 0.0, secondRms = 0.0; // radians
        bool byScatter = false;                 // the far layer told by its scatter
    };
    LayerSplit split;
    const int n = int(images.size());
    std::vector<std::optional<Layers>> found(pairs.size());
    for (std::size_t k = 0; k < pairs.size(); ++k) {
        const ImagePair& pair = *pairs[k];
        if (pair.imageA < 0 || pair.imageA >= n || pair.sizeA[0] <= 0 || int(pair.points.size()) < minLayerPoints)
            continue;
        const std::vector<RayMatch> rays = rayMatchesOf(pair, nullptr, bareLens);
        const double focal = images[std::size_t(pair.imageA)]->params.focalLengthPixels({pair.sizeA[0], pair.sizeA[1]});
        if (rays.size() != pair.points.size() || !(focal > 0.0)) continue;
        const RotationConsensus c = rotationConsensus(rays, layerTolerancePixels / focal);
        split.total += int(rays.size());
        split.held += c.count;
        Layers l;
        l.first = c.inlier;
        l.firstCount = c.count;
        l.firstRms = c.rms;
        l.second.assign(rays.size(), 0);
        if (layersAgree) {
            std::vector<RayMatch> rest;
            std::vector<std::size_t> at;
            for (std::size_t i = 0; i < rays.size(); ++i)
                if (!c.inlier[i]) {
                    rest.push_back(rays[i]);
                    at.push_back(i);
                }
            const RotationConsensus c2 = rotationConsensus(rest, layerTolerancePixels / focal);
            for (std::size_t i = 0; i < rest.size(); ++i)
                if (c2.inlier[i]) l.second[at[i]] = 1;
            l.secondCount = c2.count;
            l.secondRms = c2.rms;
        }
        for (std::size_t i = 0; i < rays.size(); ++i) {
            if (l.first[i]) l.firstRow += pair.points[i].yA;
            if (l.second[i]) l.secondRow += pair.points[i].yA;
        }
        l.firstRow /= std::max(1, l.firstCount);
        l.secondRow /= std::max(1, l.secondCount);
        // Through a fitted lens the far layer is the tight one: a rotation holds it to the
        // matches' noise, while a near one seen from two places holds only as far as its depth
        // is even. Where the next layer is clearly tighter, it is the far one, if the smaller.
        if (layersAgree && !bareLens && l.secondCount >= minLayerPoints) {
            if (l.secondRms < tighterLayerRatio * l.firstRms) {
                std::swap(l.first, l.second);
                std::swap(l.firstCount, l.secondCount);
                std::swap(l.firstRow, l.secondRow);
                std::swap(l.firstRms, l.secondRms);
            }
            l.byScatter = l.firstRms < tighterLayerRatio * l.secondRms;
        }
        found[k] = std::move(l);
    }
    // Where a pair's two layers are alike in size, the larger may be the near one. The pairs
    // whose far layer stands out by its size say on which side of the near one it lies in their
    // frames (above a kerb, below an awning), and the others take the layer on that side: the
    // set's near things stand on one side of its far ones, whichever that is.
    const auto distinct = [](const Layers& l) { return l.secondCount >= minLayerPoints; };
    const auto clear = [&](const Layers& l) {
        return !distinct(l) || l.byScatter || l.firstCount >= 1.5 * l.secondCount;
    };
    int above = 0, below = 0; // pairs whose clear far layer lies above or below their near one
    // Through a fitted lens a few points left beside a clear layer tell the side too.
    const bool fitted = layersAgree && !bareLens;
    for (const auto& l : found)
        if (l && (distinct(*l) || (fitted && l->secondCount >= minSidePoints)) && clear(*l))
            ++(l->firstRow < l->secondRow ? above : below);
    const int side = above > below && above >= 2 * below ? -1 : below > above && below >= 2 * above ? 1 : 0;
    // Pairs that tell opposite sides with no clear majority: some pair holds its near layer, and
    // nothing here tells which.
    split.sidesDisagree = fitted && side == 0 && above > 0 && below > 0;
    for (std::size_t k = 0; k < pairs.size(); ++k) {
        auto kept = std::make_unique<ImagePair>(*pairs[k]);
        if (found[k]) {
            Layers& l = *found[k];
            // Through a fitted lens the side the pairs tell holds for every pair: a near layer
            // seen from two places a few centimetres apart can be the larger, and even the
            // tighter, its turn off by their distance over its own.
            const bool bySide =
                side != 0 && distinct(l) && (l.secondRow - l.firstRow) * side > 0.0 && (!clear(l) || fitted);
            if (bySide) {
                std::swap(l.first, l.second);
                std::swap(l.firstCount, l.secondCount);
                std::swap(l.firstRow, l.secondRow);
            }
            const int total = int(kept->points.size());
            const double least =
                bySide || l.byScatter ? double(minLayerPoints) : std::max(double(minLayerPoints), minLayerShare * total);
            if (l.firstCount >= least && l.firstCount < total) {
                kept->points.clear();
                for (std::size_t i = 0; i < l.first.size(); ++i)
                    if (l.first[i]) kept->points.push_back(pairs[k]->points[i]);
                split.removed += total - l.firstCount;
            }
        }
        split.pairs.push_back(std::move(kept));
    }
    return split;
}

void PanoramaMultiRow::warnOfGivenField()
{
    // A row fits nearly any field with its turns shrunk or stretched to match, at a residual
    // that says little; a wrong field spoils the one rotation of every pair at every depth.
    const LayerSplit layers = coherentLayers(matchGraph.pairs);
    if (layers.total == 0 || layers.share() >= coherentShare) return;
    const double hfov = placedImages.empty() ? images.front()->params.hfov : placedImages.front()->params.hfov;
    givenFieldNote = platform::formatC("with the given field of view, %.1f degrees, one rotation a pair holds %d of %d "
                                       "control points: the focal length given may be wrong (or near things were "
                                       "taken by a moving camera)",
                                       hfov, layers.held, layers.total);
    logPrintfAlways("alignment: %s", givenFieldNote.c_str());
}

bool PanoramaMultiRow::framesShareField(int a, int b) const
{
    const int n = int(images.size());
    if (a < 0 || a >= n || b < 0 || b >= n) return true;
    Vec4 axis[2];
    double reach[2] = {0.0, 0.0};
    const ImageEntry* entries[2] = {images[std::size_t(a)], images[std::size_t(b)]};
    for (int k = 0; k < 2; ++k) {
        if (!entries[k]->loadedImage) return true;
        const ImageSize size{entries[k]->loadedImage->width(), entries[k]->loadedImage->height()};
        const ImageParams& p = entries[k]->params;
        // Frames of a pinhole camera only: a fisheye's corners may lie outside its circle, and a
        // stored panorama or a flat scan has no one axis.
        if (p.projection != ProjectionKind::Rectilinear || p.isFisheyeLens()) return true;
        axis[k] = p.centreRay(size);
        Vec4 corners[4];
        p.cornerRays(size, 0.5 * size.width, 0.5 * size.height, corners);
        for (Vec4& c : corners) {
            c.normalize3();
            const double cosine = std::clamp(c.x * axis[k].x + c.y * axis[k].y + c.z * axis[k].z, -1.0, 1.0);
            reach[k] = std::max(reach[k], std::acos(cosine));
        }
    }
    const double cosine =
        std::clamp(axis[0].x * axis[1].x + axis[0].y * axis[1].y + axis[0].z * axis[1].z, -1.0, 1.0);
    const double apart = std::acos(cosine);
    return !std::isfinite(apart + reach[0] + reach[1]) || apart <= reach[0] + reach[1];
}

int PanoramaMultiRow::dropPairsThatShareNoField(std::vector<std::unique_ptr<ImagePair>>& matched, bool checkResult,
                                                bool removeOutliers, bool refine)
{
    int dropped = 0;
    for (std::size_t round = 0; round < matched.size() && !oneViewOnly && !cancelled(); ++round) {
        const auto placed = entrySet(placedImages);
        const auto isPlaced = [&](int i) { return i >= 0 && i < int(images.size()) && placed.count(images[std::size_t(i)]); };
        const auto apart = std::find_if(matched.begin(), matched.end(), [&](const std::unique_ptr<ImagePair>& p) {
            return isPlaced(p->imageA) && isPlaced(p->imageB) && !framesShareField(p->imageA, p->imageB);
        });
        if (apart == matched.end()) break;
        // The loop the pair closes: the fitted pairs that lead from its one image to its other.
        const int n = int(images.size());
        std::vector<std::vector<std::pair<int, const ImagePair*>>> links(static_cast<std::size_t>(n));
        if (const ControlPointSet* set = largestComponent())
            for (const ImagePair* p : set->pairs)
                if (p && !p->points.empty() && p->imageA >= 0 && p->imageA < n && p->imageB >= 0 && p->imageB < n &&
                    framesShareField(p->imageA, p->imageB)) {
                    links[std::size_t(p->imageA)].push_back({p->imageB, p});
                    links[std::size_t(p->imageB)].push_back({p->imageA, p});
                }
        std::vector<const ImagePair*> via(std::size_t(n), nullptr);
        std::vector<char> reached(std::size_t(n), 0);
        std::vector<int> queue{(*apart)->imageA};
        reached[std::size_t((*apart)->imageA)] = 1;
        for (std::size_t q = 0; q < queue.size(); ++q)
            for (const auto& [next, p] : links[std::size_t(queue[q])])
                if (!reached[std::size_t(next)]) {
                    reached[std::size_t(next)] = 1;
                    via[std::size_t(next)] = p;
                    queue.push_back(next);
                }
        const auto span = [](int a, int b) { return std::abs(a - b); };
        int falseA = (*apart)->imageA, falseB = (*apart)->imageB;
        std::size_t falsePoints = (*apart)->points.size();
        for (int at = (*apart)->imageB; reached[std::size_t(at)] && via[std::size_t(at)];) {
            const ImagePair* p = via[std::size_t(at)];
            const int s = span(p->imageA, p->imageB), kept = span(falseA, falseB);
            if (s > kept || (s == kept && p->points.size() < falsePoints)) {
                falseA = p->imageA;
                falseB = p->imageB;
                falsePoints = p->points.size();
            }
            at = p->imageA == at ? p->imageB : p->imageA;
        }
        const int apartA = (*apart)->imageA + 1, apartB = (*apart)->imageB + 1;
        std::erase_if(matched, [&](const std::unique_ptr<ImagePair>& p) {
            return (p->imageA == falseA && p->imageB == falseB) || (p->imageA == falseB && p->imageB == falseA);
        });
        ++dropped;
        if (falseA + 1 == apartA && falseB + 1 == apartB)
            logPrintfAlways("alignment: the matches of the images %d and %d left out: with the turns the other pairs "
                            "give, their frames share no field (a texture that repeats, not an overlap)",
                            apartA, apartB);
        else
            logPrintfAlways("alignment: the matches of the images %d and %d left out: they close a loop with the "
                            "pairs that place the images %d and %d so far apart that their frames share no field (a "
                            "texture that repeats, not an overlap)",
                            falseA + 1, falseB + 1, apartA, apartB);
        restartFromMatched(matched);
        fitPlacedImages(checkResult, removeOutliers, refine, false);
        orientAfterAlignment();
    }
    return dropped;
}

bool PanoramaMultiRow::rowsCross() const
{
    if (placedImages.size() < 3 || !placedImages.front()->loadedImage) return false;
    const PanoImage& first = *placedImages.front()->loadedImage;
    const double hfov = placedImages.front()->params.hfov;
    const double focal = QMRegistration::focalFromFieldOfView(first.width(), hfov, settings->lensMode);
    const double vfov = QMRegistration::fieldOfViewFromFocal(first.height(), focal, settings->lensMode);
    // Views stand apart in pitch by a good part of a frame's height.
    double low = 90.0, high = -90.0;
    for (const ImageEntry* entry : placedImages) {
        low = std::min(low, entry->params.pitch);
        high = std::max(high, entry->params.pitch);
    }
    return high - low > 0.4 * vfov;
}

bool PanoramaMultiRow::turnCloses() const
{
    if (placedImages.size() < 3) return false;
    std::vector<double> yaws;
    for (const ImageEntry* entry : placedImages) yaws.push_back(wrapDegrees(entry->params.yaw, 360.0));
    // No gap between neighbouring yaws as wide as a frame.
    std::sort(yaws.begin(), yaws.end());
    double gap = yaws.front() + 360.0 - yaws.back();
    for (std::size_t i = 1; i < yaws.size(); ++i) gap = std::max(gap, yaws[i] - yaws[i - 1]);
    return gap < 0.9 * placedImages.front()->params.hfov;
}

namespace {

// Whether two splits keep the same points of every pair.
bool sameLayers(const PanoramaMultiRow::LayerSplit& x, const PanoramaMultiRow::LayerSplit& y)
{
    if (x.pairs.size() != y.pairs.size()) return false;
    for (std::size_t i = 0; i < x.pairs.size(); ++i) {
        const std::vector<ControlPoint>& p = x.pairs[i]->points;
        const std::vector<ControlPoint>& q = y.pairs[i]->points;
        if (p.size() != q.size()) return false;
        for (std::size_t j = 0; j < p.size(); ++j)
            if (p[j].xA != q[j].xA || p[j].yA != q[j].yA || p[j].xB != q[j].xB || p[j].yB != q[j].yB) return false;
    }
    return true;
}

} // namespace

// The fit's policy, in one place (docs/METHODS.md, "What the fit holds"): what a photograph
// measured is held, the geometry frees only what it determines, and every doubt short of a
// panorama that cannot close is a warning, never a refusal.
//
//   field measured (EXIF, databases, a script, -f)  held; freed where rows cross or the turn closes
//                                                   and the free fit is clearly better, or where
//                                                   the held fit cannot close (the EXIF is said wrong)
//   field guessed                                   fitted freely from the guess and other starts;
//                                                   said as a guess where the geometry cannot tell
//   lens on a single row or pair                    the quadratic and cubic terms, only where the
//                                                   overlaps ask for them; a known lens as it is
//   lens where rows cross                           every term
//   near and far layers ask for different turns     each pair placed by its far layer, the near one
//                                                   left to the seams: a warning naming the pairs
//   no start closes the fit                         refused (exit 3)
bool PanoramaMultiRow::settleFieldOfView(const std::vector<std::unique_ptr<ImagePair>>& matched, bool checkResult,
                                         bool removeOutliers, bool refine)
{
    exifFocalDisproved = false;
    if (oneViewOnly) {
        const FitVerdict held = judgeFit();
        logPrintfAlways("alignment: shots of one view, the field of view held at its start, %.2f degrees (%.2f pixels)",
                        held.hfov, held.rms);
        if (!(held.rms <= fitMaxRms)) {
            alignmentMessage =
                QCoreApplication::translate("norv", "Die Ausrichtung ergibt kein glaubwürdiges Panorama (%1).")
                    .arg(QString::fromStdString(held.reason))
                    .toStdString();
            return false;
        }
        return true;
    }
    const bool crossing = rowsCross();
    const bool determined = crossing || turnCloses();
    const std::uint8_t lensTerms = crossing ? QMRegistration::lensTermsAll : QMRegistration::lensTermsLowOrder;
    // The pairs every later fit starts from: as matching left them, or their far layer alone.
    LayerSplit farLayer;
    const std::vector<std::unique_ptr<ImagePair>>* source = &matched;
    const auto fitAgain = [&](bool hold, std::uint8_t terms) {
        restartFromMatched(*source);
        holdStartFocal = hold;
        fitLensTerms = terms;
        fitPlacedImages(checkResult, removeOutliers, refine, false);
        holdStartFocal = false;
        orientAfterAlignment();
    };
    const bool refit = crossing && !matched.empty();
    if (!startFocalMeasured) {
        // A guess holds nothing: the free fit, with the whole lens where rows cross, and the
        // retries from other starts when it ran away.
        const double guess = judgeFit().startHfov;
        if (!matched.empty()) fitAgain(false, lensTerms);
        if (!keepSoundFit(matched, checkResult, removeOutliers, refine, 0.0, false)) return false;
        settleLayers(matched, farLayer, source, fitAgain, lensTerms);
        if (!determined) {
            guessedFieldDeg = images.front()->params.hfov;
            guessedFieldNote =
                platform::formatC("the field of view, %.1f degrees, rests on a guess of %.1f: the EXIF gives no focal "
                                  "length with a sensor size, and a single row or pair cannot measure it",
                                  guessedFieldDeg, guess);
            logPrintfAlways("alignment: %s", guessedFieldNote.c_str());
        }
        return true;
    }
    if (refit) fitAgain(true, QMRegistration::lensTermsAll);
    FitVerdict held = judgeFit();
    const double camera = held.startHfov;
    const bool cannotClose = !held.sound || held.rms > heldCannotCloseRms;
    if (cannotClose && !matched.empty()) {
        // The held field cannot close the panorama: the free fit and its retries decide, far from
        // the camera's field if need be, when they clearly do better.
        logPrintfAlways("alignment: with the camera's %.2f degrees held, %s; fitting the field of view freely", camera,
                        held.reason.empty() ? platform::formatC("the control points lie %.2f pixels off", held.rms).c_str()
                                            : held.reason.c_str());
        FitSnapshot heldFit = snapshotFit();
        heldFit.rms = held.rms;
        fitAgain(false, lensTerms);
        if (keepSoundFit(matched, checkResult, removeOutliers, refine, 0.0, true)) {
            const FitVerdict free = judgeFit();
            if (!held.sound || free.rms <= held.rms * disprovingRmsRatio) {
                if (std::fabs(free.hfov / camera - 1.0) > 2.0 * startFocalPrecision + 0.01) {
                    logPrintfAlways("alignment: the images say %.1f°, the EXIF %.1f°: the EXIF was taken as wrong",
                                    free.hfov, camera);
                    exifFocalDisproved = true;
                }
                settleLayers(matched, farLayer, source, fitAgain, lensTerms);
                return true;
            }
        }
        if (!held.sound) return false;
        alignmentMessage.clear();
        restoreFit(heldFit);
        logPrintfAlways("alignment: the camera's field of view held, %.2f degrees (%.2f pixels): no free fit does "
                        "clearly better",
                        held.hfov, held.rms);
    }
    if (!cannotClose && !matched.empty()) {
        // A wrong field closes a row too, its turns shrunk or stretched to match and the lens
        // bent, but spoils the one rotation of every pair at every depth; near things spoil only
        // their own layer, at any field. One free fit from the camera's start tells them apart:
        // where it gives one rotation back to most points, the EXIF was wrong.
        const LayerSplit layers = coherentLayers(matched);
        if (layers.share() < coherentShare) {
            FitSnapshot heldFit = snapshotFit();
            heldFit.rms = held.rms;
            fitAgain(false, lensTerms);
            // A free fit that ran away from a field half or twice the truth is tried again from
            // other starts.
            const bool freeFound = keepSoundFit(matched, checkResult, removeOutliers, refine, 0.0, false);
            const FitVerdict free = judgeFit();
            const LayerSplit freeLayers = coherentLayers(matched);
            logPrintf("alignment: with %.2f degrees free one rotation a pair holds %d of %d (%.2f pixels), held %d of %d "
                      "(%.2f pixels)",
                      free.hfov, freeLayers.held, freeLayers.total, free.rms, layers.held, layers.total, held.rms);
            if (freeFound && free.rms < held.rms && freeLayers.share() >= minFreedShare &&
                double(freeLayers.left()) * layers.total <= disprovingLeftRatio * layers.left() * freeLayers.total) {
                logPrintfAlways("alignment: with the camera's %.2f degrees one rotation a pair holds %d of %d control "
                                "points, with %.2f degrees %d of %d (%.2f pixels)",
                                camera, layers.held, layers.total, free.hfov, freeLayers.held, freeLayers.total,
                                free.rms);
                logPrintfAlways("alignment: the images say %.1f°, the EXIF %.1f°: the EXIF was taken as wrong", free.hfov,
                                camera);
                exifFocalDisproved = true;
                settleLayers(matched, farLayer, source, fitAgain, lensTerms);
                return true;
            }
            alignmentMessage.clear();
            restoreFit(heldFit);
        }
    }
    const bool layered = settleLayers(matched, farLayer, source, fitAgain, lensTerms);
    held = judgeFit();
    if (!crossing && !layered && !lensFromCalibration && !source->empty()) {
        // The lens's low terms are fitted only as far as the overlaps ask for them: a lens
        // without distortion keeps none, where a row would bend it to its matches' noise.
        FitSnapshot withTerms = snapshotFit();
        withTerms.rms = held.rms;
        fitAgain(true, 0);
        const FitVerdict bare = judgeFit();
        if (bare.sound && !(held.rms < bare.rms * freedRmsRatio)) {
            logPrintfAlways("alignment: the camera's field of view held, %.2f degrees (%.2f pixels), and no lens "
                            "distortion: fitting it would leave %.2f pixels",
                            bare.hfov, bare.rms, held.rms);
            held = bare;
        } else {
            restoreFit(withTerms);
        }
    }
    // Near things seen from a camera that moved fit better with every turn and the field shrunk
    // together: under parallax a lower residual tells nothing of the field, which stays held.
    if (!determined || source->empty() || layered) {
        logPrintfAlways("alignment: the camera's field of view held, %.2f degrees (%.2f pixels): %s", held.hfov,
                        held.rms,
                        determined ? "near and far things keep the residual from telling a free field"
                                   : "a single row or pair does not tell the field apart from the lens");
        return true;
    }
    // Rows that cross, or a closed turn, measure the field: a free one replaces the camera's only
    // where it clearly fits better.
    FitSnapshot heldFit = snapshotFit();
    heldFit.rms = held.rms;
    fitAgain(false, lensTerms);
    const FitVerdict free = judgeFit(camera);
    if (free.sound && free.rms < held.rms * freedRmsRatio && free.rms < held.rms - freedRmsMargin) {
        logPrintfAlways("alignment: the field of view freed, %.2f degrees against the camera's %.2f (%.2f pixels "
                        "against %.2f held)",
                        free.hfov, camera, free.rms, held.rms);
        return true;
    }
    restoreFit(heldFit);
    logPrintfAlways("alignment: the camera's field of view held, %.2f degrees (%.2f pixels; free, %.2f degrees "
                    "and %.2f pixels)",
                    held.hfov, held.rms, free.hfov, free.rms);
    return true;
}

bool PanoramaMultiRow::settleLayers(const std::vector<std::unique_ptr<ImagePair>>& matched, LayerSplit& farLayer,
                                    const std::vector<std::unique_ptr<ImagePair>>*& source,
                                    const std::function<void(bool, std::uint8_t)>& fitAgain, std::uint8_t lensTerms)
{
    if (matched.empty()) return false;
    FitVerdict held = judgeFit();
    LayerSplit layers = coherentLayers(matched);
    if (!(layers.share() < coherentShare || held.layersDisagree)) return false;
    const bool hold = startFocalMeasured;
    // Near things seen from a camera that moved: each pair's far layer alone agrees with one
    // rotation, and the near one is left to the seams. The fit with every point stays where no
    // far layer does better.
    FitSnapshot allPoints = snapshotFit();
    allPoints.rms = held.rms;
    const std::vector<std::string> layerPairsBefore = held.layerPairs;
    if (layers.removed > 0) {
        farLayer = std::move(layers);
        source = &farLayer.pairs;
        fitAgain(hold, lensTerms);
        held = judgeFit();
        logPrintfAlways("alignment: %d of %d control points that no one rotation holds with the rest of their pair left "
                        "to the seams (near things, the camera moved): %.2f degrees, %.2f pixels",
                        farLayer.removed, farLayer.total, held.hfov, held.rms);
    }
    if ((!held.sound || held.layersDisagree || farLayer.removed > 0) && !lensFromCalibration) {
        // The lens the fit bent to hold both layers can leave a pair's far one too few points, or
        // let a near one pass for it. Each pair's layer is seeded with the lens left out (the
        // tolerance growing towards the corners, where a lens bends most), the lens is fitted on
        // those points alone, and the layers are looked for again through the fitted lens at
        // the matches' noise, until they stay.
        LayerSplit next = coherentLayers(matched, true, true);
        for (int round = 0; round < 4 && next.removed > 0; ++round) {
            if (round > 0 && sameLayers(next, farLayer)) break;
            farLayer = std::move(next);
            source = &farLayer.pairs;
            fitAgain(hold, lensTerms);
            held = judgeFit();
            logPrintfAlways("alignment: %s %d of %d control points left to the seams: %.2f degrees, %.2f pixels",
                            round == 0 ? "with the lens left out," : "through the lens fitted on the rest,",
                            farLayer.removed, farLayer.total, held.hfov, held.rms);
            next = coherentLayers(matched, false, true);
        }
    }
    if (source != &matched && !(held.sound && held.rms < allPoints.rms)) {
        // No far layer places the set soundly, or closer than every point did (pairs that took
        // their near layer for the far one): every point stays, as the first fit had them.
        restoreFit(allPoints);
        source = &matched;
        held = judgeFit();
    }
    // Every pair whose halves disagree, before or after, is named: the user looks at each.
    std::vector<std::string> named = layerPairsBefore;
    for (const std::string& p : held.layerPairs)
        if (std::find(named.begin(), named.end(), p) == named.end()) named.push_back(p);
    std::string pairs;
    for (const std::string& p : named) pairs += (pairs.empty() ? "" : "; ") + p;
    // Pairs whose halves agree yet left a layer of their own to the seams are named by its points.
    if (source != &matched)
        for (std::size_t k = 0; k < matched.size() && k < farLayer.pairs.size(); ++k) {
            const int total = int(matched[k]->points.size()), kept = int(farLayer.pairs[k]->points.size());
            const std::string both = imageNames({matched[k]->imageA, matched[k]->imageB});
            const bool already = std::any_of(named.begin(), named.end(),
                                             [&](const std::string& p) { return p.rfind(both + ",", 0) == 0; });
            if (total - kept >= minLayerPoints && !already)
                named.push_back(platform::formatC("%s, %d of %d points", both.c_str(), total - kept, total));
        }
    // A few points one rotation leaves out beside a pair's halves that agree are mismatches or a
    // thing that moved, not a near layer: nothing to say.
    if (named.empty()) return false;
    pairs.clear();
    for (const std::string& p : named) pairs += (pairs.empty() ? "" : "; ") + p;
    const std::string where = "the images " + pairs;
    nearFarNote = platform::formatC(
        "near and far things ask for different turns (%s: the camera moved between the shots, or something in them "
        "did)%s; where a seam shows a "
        "step there, try --refine-overlaps, a mask over the near things, or shots turned about the lens",
        where.c_str(), source != &matched ? "; each pair is placed by its far layer and the near one is left to the seams" : "");
    if (farLayer.sidesDisagree && source != &matched)
        nearFarNote += "; the pairs show the far things on different sides of the near ones, so some pair may be "
                       "placed by its near layer";
    logPrintfAlways("alignment: warning: %s", nearFarNote.c_str());
    return true;
}

bool PanoramaMultiRow::keepSoundFit(const std::vector<std::unique_ptr<ImagePair>>& matched, bool checkResult,
                                    bool removeOutliers, bool refine, double measured, bool everyStart)
{
    const FitVerdict verdict = judgeFit(measured);
    if ((verdict.sound && !everyStart) || images.empty() || !images.front()->loadedImage) return true;
    if (!verdict.sound)
        logPrintfAlways("alignment: %s%s", verdict.reason.c_str(),
                        matched.empty() ? "" : "; fitting again from other fields of view");
    const double width = images.front()->loadedImage->width();
    std::optional<FitSnapshot> best;
    if (verdict.sound) {
        best = snapshotFit();
        best->rms = verdict.rms;
    }
    std::vector<double> tried{verdict.startHfov};
    // Near the start first, then a spread over the fields of view lenses have.
    std::vector<double> starts{verdict.startHfov * 0.7, verdict.startHfov * 1.4};
    for (const double h : {20.0, 35.0, 50.0, 65.0, 80.0}) starts.push_back(h);
    // The reason that decides is the first fit's, from where the camera or the guess started it.
    const std::string decisive = verdict.reason;
    for (const double start : starts) {
        if (cancelled() || matched.empty()) break;
        if (!(start > 1.0 && start < 170.0)) continue;
        if (std::any_of(tried.begin(), tried.end(), [&](double t) { return std::fabs(start / t - 1.0) < 0.15; }))
            continue;
        tried.push_back(start);
        restartFromMatched(matched);
        startFocalOverride = QMRegistration::focalFromFieldOfView(width, start, settings->lensMode);
        fitPlacedImages(checkResult, removeOutliers, refine, false);
        orientAfterAlignment();
        const FitVerdict v = judgeFit(measured);
        logPrintfAlways("alignment from %.1f degrees: %.2f degrees, roll %.1f, %.2f pixels%s%s", start, v.hfov, v.roll,
                        v.rms, v.sound ? "" : ": ", v.reason.c_str());
        if (!v.sound) continue;
        if (best && !(v.rms < best->rms)) continue;
        best = snapshotFit();
        best->rms = v.rms;
    }
    startFocalOverride = 0.0;
    if (!best) {
        // Where the camera measured the field, giving it again changes nothing.
        alignmentMessage =
            (startFocalMeasured
                 ? QCoreApplication::translate("norv", "Die Ausrichtung ergibt kein glaubwürdiges Panorama (%1).")
                 : QCoreApplication::translate("norv", "Die Ausrichtung ergibt kein glaubwürdiges Panorama "
                                                       "(%1); bitte die Brennweite angeben."))
                .arg(QString::fromStdString(decisive))
                .toStdString();
        return false;
    }
    restoreFit(*best);
    return true;
}

PanoramaMultiRow::FitSnapshot PanoramaMultiRow::snapshotFit() const
{
    FitSnapshot kept;
    for (const ImageEntry* entry : images) kept.params.push_back(entry->params);
    for (const auto& pair : matchGraph.pairs) kept.pairs.push_back(std::make_unique<ImagePair>(*pair));
    kept.placed = placedImages;
    kept.focalLength = settings->focalLength;
    return kept;
}

void PanoramaMultiRow::restoreFit(FitSnapshot& kept)
{
    for (std::size_t i = 0; i < images.size(); ++i) images[i]->params = kept.params[i];
    matchGraph.pairs = std::move(kept.pairs);
    matchGraph.buildComponents();
    placedImages = kept.placed;
    settings->focalLength = kept.focalLength;
}

void PanoramaMultiRow::restartFromMatched(const std::vector<std::unique_ptr<ImagePair>>& matched)
{
    matchGraph.pairs.clear();
    for (const auto& pair : matched) matchGraph.pairs.push_back(std::make_unique<ImagePair>(*pair));
    matchGraph.buildComponents();
}

void PanoramaMultiRow::orientPlacedImages(bool keepUpright)
{
    // The orientation sees the grid only through this view of it.
    OrientationGrid grid;
    grid.gridEnabled = gridAlign.enabled;
    grid.yawCentre = gridAlign.centreYaw;
    grid.rollOffset = gridAlign.roll;
    grid.placedByMetadata = gridAlign.placedByMetadata;
    grid.useMetadata = gridAlign.useMetadata();
    grid.centreGridYaw = [this](std::vector<ImageEntry*>&) { gridAlign.recentre(); };
    grid.levelByGrid = [this](std::vector<ImageEntry*>& placed) { return gridAlign.levelByRows(placed); };
    int groupState = 0;
    if (oneViewOnly && !placedImagesAreOneBracket() && placedImages.size() > 1) {
        // One view shot by hand: the first frame is oriented alone, the others keep their small
        // turns from it; levelled as a row, their scatter would be taken for the row's direction.
        alignToFirstImage(placedImages);
        std::vector<ImageEntry*> first{placedImages.front()}, others(placedImages.begin() + 1, placedImages.end());
        orientPanorama(first, hasExifOrientation(), grid, settings->multiRowCylindrical, keepUpright, groupState,
                       colourContext.get());
        const ImageParams& p = first.front()->params;
        norv::rotateImages(others, rotationMatrixYawPitchRoll(Vec4(), p.yaw * degToRad, p.pitch * degToRad, p.roll * degToRad));
        return;
    }
    if (placedImagesAreOneBracket()) {
        // One view: nothing to level by, only to centre; the other shots keep its angles.
        std::vector<ImageEntry*> first{placedImages.front()};
        orientPanorama(first, hasExifOrientation(), grid, settings->multiRowCylindrical, keepUpright, groupState,
                       colourContext.get());
        for (ImageEntry* entry : placedImages) {
            entry->params.yaw = first.front()->params.yaw;
            entry->params.pitch = first.front()->params.pitch;
            entry->params.roll = first.front()->params.roll;
        }
        return;
    }
    orientPanorama(placedImages, hasExifOrientation(), grid, settings->multiRowCylindrical, keepUpright, groupState,
                   colourContext.get());
}

void PanoramaMultiRow::orientAfterAlignment()
{
    // Where the frames' own placing says they were shot the other way up than their tag, the
    // images win: the panorama is levelled by the row they make, and the log says so once.
    const bool contradicted = orientationTagContradicted();
    if (contradicted && !exifOrientationContradicted)
        logPrintfAlways("alignment: the EXIF Orientation tag turns the images on their side against the row they were "
                        "shot in (they were stored upright already): the images' own vertical is taken");
    exifOrientationContradicted = contradicted;
    orientPlacedImages(settings->s8);
    state->flags[3] = true;
    state->outputParameters.rendered = false;
    state->renderFlag = false;
    blendPlan.invalidate();
}

int PanoramaMultiRow::reoptimize(int type)
{
    renderQuality.reset();
    progressRange.divisor = 1.0;
    if (type == 2) {
        state->stage = 2;
        settings->focalMode = settings->savedFocalMode;
        return align(true, true, true, false);
    }
    if (previewJob) previewJob->cancelAndWait();
    alignmentMessage.clear();
    if (state->stage < 5) {
        progressRange = {0.0, 0.66, 1.0};
        status(shownText(QT_TRANSLATE_NOOP("norv", "Ausrichtung optimieren...")).c_str());
        state->flags[0] = false;
        if (type == 0) {
            optimizeStepwise(false);
        } else {
            std::vector<ImagePair*> added;
            const Progress host = [](double x) {
                if (hostCallbacks->progressFraction) hostCallbacks->progressFraction(x);
            };
            if (addOverlapPairs(added, host) > 0) {
                matchGraph.buildComponents();
                collectPlacedImages(false);
            }
            optimizeStepwise(true);
            matchGraph.buildComponents();
            const ControlPointSet* set = largestComponent();
            const bool goodFit = set && set->pairCount() > 0 && set->rms < 1.5;
            if (!matchGraph.pairs.empty()) {
                std::vector<ImagePair*> all;
                for (auto& p : matchGraph.pairs) all.push_back(p.get());
                std::vector<std::uint8_t> results(all.size(), 0);
                if (goodFit) refinePairs(true, all, results.data());
                for (std::size_t k = 0; k < all.size(); ++k)
                    if (!results[k]) rematchPair(*all[k], {});
            }
            optimizeStepwise(true);
        }
        orientAfterAlignment();
    }
    progressRange = {0.66, 1.0, 1.0};
    if (state->stage < 10) matchExposure(settings->vignettingMode == 1);
    resetSingleBracket();
    int size[2];
    canvasSize(size);
    if (hostCallbacks->refreshOverview) hostCallbacks->refreshOverview();
    return 1;
}

int PanoramaMultiRow::analyseImages(bool parkWorkingPixels)
{
    return analyseImagesInRuns(parkWorkingPixels, 0, {});
}

int PanoramaMultiRow::analyseImagesInRuns(bool parkWorkingPixels, int run,
                                          const std::function<void(int analysed)>& afterRun)
{
    if (previewJob) previewJob->cancelAndWait();
    const bool ownBusy = !busy;
    busy = true;
    Stopwatch watch;
    status(shownText(QT_TRANSLATE_NOOP("norv", "Bilder analysieren...")).c_str());
    reportProgress(0.0);
    // Each image is reduced on its own to the analysis size, as its load already reduced its kept
    // copy: one factor for all would shrink the small images of a project that mixes sizes to a
    // few dozen pixels beside a camera-size one, and they would find nothing to match.
    const int size = analysisWorkingSize();
    const auto scaleOf = [size](const PanoImage& loaded) {
        const int longest = std::max(loaded.width(), loaded.height());
        return longest > size ? double(size) / double(longest) : 1.0;
    };
    analysisScale = 1.0;
    for (const ImageEntry* entry : images)
        if (entry->loadedImage) analysisScale = std::min(analysisScale, scaleOf(*entry->loadedImage));
    const bool clearLists = presetsChanged;
    const int n = int(images.size());
    std::vector<char> unreadable(std::size_t(n), 0), parked(std::size_t(n), 0);
    const auto analyseOne = [&](int i) {
        ImageEntry* entry = images[std::size_t(i)];
        if (clearLists) entry->keypoints.clear();
        // Used at most once: a later analysis (other presets) reloads the file.
        const std::unique_ptr<AnalysisCopy> kept = std::move(entry->analysisCopy);
        if (entry->keypoints.size() > 0 || !entry->loadedImage) return;
        PanoImage& loaded = *entry->loadedImage;
        // Working pixels that stand for the loaded ones and were left in their file come back
        // for this analysis alone (it parks them again once the sky test has read them).
        if (!loaded.hasMemory() && kept && !kept->image && entry->loadedPixelsInWorking && !workingHasPixels(entry) &&
            workingPixelsInCache(*entry) && !reloadPixelsOf(entry)) {
            unreadable[std::size_t(i)] = 1;
            return;
        }
        const double scale = scaleOf(loaded);
        const int w = scale < 1.0 ? analysedSide(loaded.width(), scale) : loaded.width();
        const int h = scale < 1.0 ? analysedSide(loaded.height(), scale) : loaded.height();
        std::unique_ptr<PanoImage> scaled;
        PanoImage* analysed = &loaded;
        bool reloaded = false;
        if (!loaded.hasMemory() && kept && analysisCopyFits(*kept, loaded, w, h)) {
            analysed = kept->image.get();
        } else if (!loaded.hasMemory() && kept && workingStandsForLoaded(*kept, *entry)) {
            // The reduction a reload would make, of the same pixels.
            PanoImage& working = *entry->workingImage;
            analysed = &working;
            if (scale < 1.0) {
                scaled = working.scaledCopy(w, h, {}, colourContext ? &colourContext->converter : nullptr, 0);
                analysed = scaled.get();
            }
        } else {
            reloaded = !loaded.hasMemory();
            if (reloaded && !loaded.reloadPixels(loaded.files.sourceCache, colourContext.get())) {
                // Undefined pixels would give meaningless keypoints: skip the image, say so below.
                loaded.release();
                unreadable[std::size_t(i)] = 1;
                return;
            }
            if (scale < 1.0) {
                scaled = loaded.scaledCopy(w, h, {}, colourContext ? &colourContext->converter : nullptr, 0);
                analysed = scaled.get();
            }
        }
        const QMMatching::ImageRegion region{0, 0, analysed->width(), analysed->height()};
        if (presets->detectorKind == 1)
            detectCornerKeypoints(entry->keypoints, *analysed, 1.0);
        else
            detectHessianKeypoints(entry->keypoints, *analysed, 1.0, region, entry->params, &entry->mask);
        if (analysed != &loaded)
            QMMatching::keypointsToFullImage(entry->keypoints, analysed->width(), analysed->height(),
                                             loaded.width(), loaded.height());
        scaled.reset();
        if (reloaded) loaded.release();
        if (parkWorkingPixels) {
            // The sky test is the last reader of the pixels before the exposure stage.
            weighSkyKeypoints(*presets, *entry);
            parked[std::size_t(i)] = parkPixelsOf(*entry) ? 1 : 0;
        }
    };
    // The analysis's progress, a long step on a job of many views: an image being analysed
    // counts half, so the fraction moves from the first round of images on rather than only
    // once the first of them is done.
    std::atomic<int> started{0}, finished{0};
    const ProgressFn progress = [&](double) {
        reportProgress(std::min(1.0, double(started.load() + finished.load()) / (2.0 * n)));
    };
    // One task per image, taken as workers come free: images differ in their keypoints, and a
    // fixed share per worker left the last one describing alone at the end.
    const int step = run > 0 ? run : std::max(n, 1);
    for (int first = 0; first < n; first += step) {
        const int last = std::min(n, first + step);
        {
            StageClock stage("analysis");
            ThreadPool::parallelFor(poolMain, first, last, [&](int i) {
                started.fetch_add(1);
                analyseOne(i);
                finished.fetch_add(1);
            }, LoopSchedule::Indices, progress);
        }
        if (afterRun) afterRun(last);
    }
    if (std::find(parked.begin(), parked.end(), 1) != parked.end()) workingPixelsParked = true;
    logPrintf("total descriptor time: %.0f ms\n", watch.elapsedMs());
    std::string names;
    for (int i = 0; i < n; ++i)
        if (unreadable[std::size_t(i)]) names += (names.empty() ? "" : ", ") + imageName(images[std::size_t(i)], i);
    if (!names.empty() && hostCallbacks->progressError) {
        const std::u16string text =
            shownText(QT_TRANSLATE_NOOP("norv", "Folgende Bilder konnten nicht wieder geladen "
                                                "werden und werden nicht analysiert: ")) +
            utf8ToWide(names);
        hostCallbacks->progressError(text.c_str(), errorTitle().toStdU16String().c_str());
    }
    presetsChanged = false;
    if (ownBusy) busy = false;
    return 1;
}

void PanoramaMultiRow::detectHessianKeypoints(QMMatching::KeypointList& list, PanoImage& image, double scale,
                                              const QMMatching::ImageRegion& region, const ImageParams& params,
                                              const ImageMask* mask)
{
    auto grey = image.toGreyImage(false, colourContext ? &colourContext->converter : nullptr);
    QMMatching::HessianKeypointDetector detector(*grey, *presets, {});
    detector.collectKeypoints(list, region);
    const double circle[3] = {params.circleCentreX, params.circleCentreY, params.circleRadius};
    list.keepInsideImageCircle(circle, image.width(), image.height());
    QMMatching::maskKeypoints(list, mask ? mask->bitMask() : nullptr, image.width(), image.height(),
                              !settings->maskControlPoints);
    detector.thinByGrid(list, *presets);
    QMMatching::DescriptorExtractor extractor(detector.scalePyramid());
    extractor.compute(list, {});
    detector.centreOnGreyPixels(list);
    if (scale < 1.0)
        for (int k = 0; k < list.size(); ++k) {
            list[k].x = float(list[k].x / scale);
            list[k].y = float(list[k].y / scale);
        }
}

void PanoramaMultiRow::detectCornerKeypoints(QMMatching::KeypointList& list, PanoImage& image, double scale)
{
    auto grey = image.toGreyImage(true, colourContext ? &colourContext->converter : nullptr);
    QMMatching::PyramidCornerDetector detector(presets->cornerFeatureCount);
    detector.detect(*grey, list, scale);
}

std::vector<std::vector<int>> PanoramaMultiRow::gridPartners() const
{
    // A grid that holds every view pairs only neighbours: their keypoints are all each view is
    // matched against, so the search grows with the views, not with their square.
    const int n = int(images.size());
    std::vector<std::vector<int>> partners;
    if (gridAlign.enabled && gridAlign.firstImage == 0 && gridAlign.gridImageCount(n) == n) {
        const GridCells cells(gridAlign, n);
        partners.resize(std::size_t(n));
        for (int i = 0; i < n; ++i) {
            int around[8];
            cells.neighboursWrapped(i, around);
            for (int j : around)
                if (j >= 0 && std::find(partners[std::size_t(i)].begin(), partners[std::size_t(i)].end(), j) ==
                                  partners[std::size_t(i)].end())
                    partners[std::size_t(i)].push_back(j);
        }
    }
    return partners;
}

int PanoramaMultiRow::matchImages(bool parkWorkingPixels)
{
    if (previewJob) previewJob->cancelAndWait();
    const bool ownBusy = !busy;
    busy = true;
    StageClock matchingStage("matching");
    status(shownText(QT_TRANSLATE_NOOP("norv", "Bilder ausrichten...")).c_str());
    std::vector<QMMatching::KeypointList*> lists;
    for (ImageEntry* entry : images) lists.push_back(&entry->keypoints);
    // Each image weighs only its own keypoints; one whose pixels an analysis parked was weighed
    // there.
    ThreadPool::parallelFor(poolMain, 0, int(images.size()), [&](int i) {
        weighSkyKeypoints(*presets, *images[std::size_t(i)]);
    }, LoopSchedule::Indices);
    if (parkWorkingPixels) {
        for (ImageEntry* entry : images)
            if (parkPixelsOf(*entry)) workingPixelsParked = true;
        platform::releaseFreeHeapMemoryWhenWorthIt();
    }
    const double mid = progressRange.start + (progressRange.end - progressRange.start) * 0.5;
    const ProgressFn host = [](double x) {
        if (hostCallbacks->progressFraction) hostCallbacks->progressFraction(x);
    };
    const std::vector<std::vector<int>> partners = gridPartners();
    QMMatching::matchImagePairs(*presets, lists, {}, {progressRange.start, mid, progressRange.divisor}, host, poolMain,
                                partners.empty() ? nullptr : &partners);
    matchingStage.done();
    StageClock graphStage("match graph");
    const std::vector<MatchImageInfo> infos = matchImageInfos(images);
    PairGridRule rule;
    const PairGridRule* grid = nullptr;
    if (gridAlign.enabled) {
        rule = pairGridRule(gridAlign, int(images.size()));
        grid = &rule;
    }
    matchGraph.matchPairs(infos, grid, presets->maxPointsPerPair, settings->lensMode == 3 || settings->lensMode == 4,
                          *presets, {mid, progressRange.end, progressRange.divisor}, host);
    // The pairs hold their matches now; the keypoints go on (the registration reads their
    // descriptors) without the slots.
    QMMatching::releaseMatchSlots(lists);
    state->stage = 3;
    if (ownBusy) busy = false;
    return 1;
}

bool PanoramaMultiRow::analyseAndMatchInGridOrder()
{
    // The binary descriptors of the corner detector are matched through one index of all
    // images, which no grid narrows.
    if (!matchInGridOrder || presets->detectorKind == 1) return false;
    const std::vector<std::vector<int>> partners = gridPartners();
    if (partners.empty()) return false;
    if (previewJob) previewJob->cancelAndWait();
    const bool ownBusy = !busy;
    busy = true;
    const int n = int(images.size());
    // The sizes and lenses the pairs are made with are the loaded images', known before their
    // analysis.
    const std::vector<MatchImageInfo> infos = matchImageInfos(images);
    const PairGridRule rule = pairGridRule(gridAlign, n);
    GridMatchStream stream(matchGraph, *presets, infos, &rule, partners, presets->maxPointsPerPair,
                           settings->lensMode == 3 || settings->lensMode == 4);
    // A row at a time (a few dozen images at least, so that every worker has some): a view's
    // neighbours lie in its own row and the rows on either side. A long row (a sequence of
    // shots is one) is taken in parts.
    const int run = std::clamp(GridCells(gridAlign, n).columns(), 16, 128);
    int weighed = 0;
    std::vector<int> done;
    const auto release = [&] {
        for (int i : done) images[std::size_t(i)]->keypoints.clear();
        done.clear();
        platform::releaseFreeHeapMemoryWhenWorthIt();
    };
    analyseImagesInRuns(true, run, [&](int analysed) {
        {
            StageClock stage("matching");
            // As matchImages starts: the sky weights (an image analysed before, whose keypoints
            // are kept, has them from now), then the working pixels parked.
            for (; weighed < analysed; ++weighed) {
                ImageEntry& entry = *images[std::size_t(weighed)];
                weighSkyKeypoints(*presets, entry);
                if (parkPixelsOf(entry)) workingPixelsParked = true;
            }
            stream.match(analysed, poolMain);
        }
        StageClock stage("match graph");
        stream.pair(poolMain, done);
        release();
    });
    {
        StageClock stage("match graph");
        stream.finish(poolMain, done);
        release();
    }
    state->stage = 3;
    if (ownBusy) busy = false;
    return true;
}

ControlPointSet* PanoramaMultiRow::largestComponent()
{
    return matchGraph.components.empty() ? nullptr : &matchGraph.components.front();
}

void PanoramaMultiRow::collectPlacedImages(bool resetParameters)
{
    if (resetParameters)
        for (ImageEntry* entry : images) {
            ImageParams& p = entry->params;
            p.yaw = p.pitch = p.roll = 0.0;
            if (!settings->fixedLens) p.hfov = 45.0;
            p.vyaw = p.vpitch = p.vx = p.vy = p.vz = 0.0;
            if (!settings->fixedLens && p.distortion && entry->loadedImage)
                resetLensDistortion(*entry, entry->loadedImage->width(), entry->loadedImage->height());
        }
    placedImages.clear();
    const ControlPointSet* set = largestComponent();
    std::vector<char> added(images.size(), 0);
    auto add = [this, &added](int index) {
        if (index < 0 || index >= int(images.size()) || added[std::size_t(index)]) return;
        added[std::size_t(index)] = 1;
        placedImages.push_back(images[std::size_t(index)]);
    };
    if (set && !set->pairs.empty()) {
        for (const ImagePair* pair : set->pairs) {
            add(pair->imageA);
            add(pair->imageB);
        }
    } else if (!images.empty()) {
        placedImages.push_back(images.front());
    }
}

double PanoramaMultiRow::focalBounds(std::vector<FocalBounds>& list, bool keepCurrent)
{
    double sensorW = settings->sensorWidth, sensorH = settings->sensorHeight;
    switch (settings->sensorFormat) {
    case 0:
    case 1: sensorW = 36.0, sensorH = 24.0; break;
    case 2: sensorW = 30.2, sensorH = 10.0; break;
    case 3: sensorW = 30.2, sensorH = 16.7; break;
    case 4: sensorW = 25.2, sensorH = 16.7; break;
    case 5:
        sensorW = std::isfinite(sensorW) ? std::clamp(sensorW, 2.0, 100.0) : 36.0;
        sensorH = std::isfinite(sensorH) ? std::clamp(sensorH, 2.0, 100.0) : 24.0;
        break;
    default: break;
    }
    settings->sensorWidth = sensorW;
    settings->sensorHeight = sensorH;
    double f = appSettings.defaultFocalLength > 0.0 ? appSettings.defaultFocalLength : 40.0;
    if (images.size() >= 100) f *= 2.0;
    if (settings->focalMode != 0) f = settings->configuredFocalLength;
    double lower = 3.7, upper = -1.0;
    if (keepCurrent) {
        f = settings->focalLength;
    } else if (settings->focalMode == 0) {
        f = exifStartFocal(f, sensorW, sensorH);
        if (startFocalOverride > 0.0 && !images.empty() && images.front()->loadedImage)
            f = startFocalOverride /
                std::hypot(double(images.front()->loadedImage->width()), double(images.front()->loadedImage->height())) *
                std::hypot(sensorW, sensorH);
    } else if (settings->focalMode == 1) {
        f = std::clamp(f, 3.7, 2500.0);
        const double h = settings->focalPercent * f * 0.01;
        lower = std::max(f - h, 3.7);
        upper = std::min(f + h, 2500.0);
    } else if (settings->focalMode == 2) {
        f = std::clamp(f, 3.7, 2500.0);
        lower = upper = f;
    }
    double diagonal = 1.0;
    if (!images.empty()) {
        const PanoImage* loaded = images.front()->loadedImage.get();
        if (loaded) diagonal = std::hypot(double(loaded->width()), double(loaded->height()));
    }
    const double perMm = diagonal / std::max(std::hypot(sensorW, sensorH), 1e-9);
    if (!keepCurrent && settings->focalMode == 0 && f > 0.0 && !images.empty() && images.front()->loadedImage) {
        // A free field of view stays within a band about its start: left unbounded, a fit can
        // shrink it to a few degrees, where the lens model bends the images into a strip that
        // matches as well (seen on compact cameras' barrel distortion).
        const double width = images.front()->loadedImage->width();
        const double start = QMRegistration::fieldOfViewFromFocal(width, f * perMm, settings->lensMode);
        const double widest = std::min(start * fitBandHigh, settings->lensMode == 3 || settings->lensMode == 4 ? 360.0 : 170.0);
        lower = std::max(lower, QMRegistration::focalFromFieldOfView(width, widest, settings->lensMode) / perMm);
        upper = QMRegistration::focalFromFieldOfView(width, start * fitBandLow, settings->lensMode) / perMm;
    }
    if (holdStartFocal && (startFocalMeasured || oneViewOnly) && !keepCurrent && settings->focalMode == 0 && f > 0.0) {
        lower = f * (1.0 - startFocalPrecision);
        upper = f * (1.0 + startFocalPrecision);
    }
    FocalBounds b;
    b.lensMode = settings->lensMode;
    b.focalLength = f > 0.0 ? f * perMm : f;
    b.lowerBound = lower > 0.0 ? lower * perMm : lower;
    b.upperBound = upper > 0.0 ? upper * perMm : upper;
    b.pixelsPerMm = perMm;
    b.optimiseLens = !settings->fixedLens;
    // A lens lensfun (or the script) calibrated is measured as the field is: a held fit keeps it.
    b.lensTerms = holdStartFocal && lensFromCalibration && !calibratingLens ? std::uint8_t(0) : fitLensTerms;
    // A calibration is of the polynomial about the frame's centre, the model lensfun has.
    if (calibratingLens) b.lensTerms &= std::uint8_t(0x0F);
    b.lensWithHeldFocal = holdStartFocal;
    list.push_back(b);
    return perMm;
}

double PanoramaMultiRow::exifStartFocal(double default35, double sensorW, double sensorH)
{
    const ImageEntry* first = images.empty() ? nullptr : images.front();
    const PanoImage* loaded = first ? first->loadedImage.get() : nullptr;
    startFocalMeasured = false;
    if (!loaded) return default35;
    int code = 0;
    const bool turned = applyExifOrientation && first->metadata.exif && first->metadata.exif->orientation(code) &&
                        code >= 5 && code <= 8;
    const CameraFocal camera = cameraFocalFromExif(first->metadata.exif.get(), loaded->width(), loaded->height(),
                                                   turned, default35);
    startFocalMeasured = camera.source != FocalSource::Default;
    startFocalPrecision = camera.precision;
    if (camera.explanation != startFocalExplanation) {
        startFocalExplanation = camera.explanation;
        logPrintfAlways("%s", camera.explanation.c_str());
    }
    // In millimetres on the settings' film, which the caller turns back into the same pixels.
    return camera.pixels / std::hypot(double(loaded->width()), double(loaded->height())) * std::hypot(sensorW, sensorH);
}

void PanoramaMultiRow::startFromKnownLens()
{
    // Only a lens the fit moves starts from its calibration: a fixed lens keeps the user's, and
    // the fisheyes and the old model have no polynomial of this form.
    vignettingFromLens = false;
    lensFromCalibration = false;
    if (settings->fixedLens || !(settings->lensMode == 1 || settings->lensMode == 2) || images.empty()) return;
    const ImageEntry* first = images.front();
    if (!first->loadedImage || (first->params.distortion && first->params.distortion->oldModel)) return;
    // A document opened from a script starts from the script's lens, a calibration of these very
    // images, as it would from the lens lensfun knows for the camera.
    std::array<double, 8> scriptLens{};
    if (openedScript && openedScript->images.size() == images.size() &&
        programLensOfScriptImage(openedScript->images.front(), scriptLens, nullptr) &&
        std::any_of(scriptLens.begin(), scriptLens.end(), [](double v) { return v != 0.0; })) {
        const PtoImage& line = openedScript->images.front();
        const std::string explanation =
            platform::formatC("lens from the script: a %.6g, b %.6g, c %.6g, d %.6g, e %.6g (the start of the fit)",
                              line.value("a"), line.value("b"), line.value("c"), line.value("d"), line.value("e"));
        if (explanation != lensStartExplanation) {
            lensStartExplanation = explanation;
            logPrintfAlways("%s", explanation.c_str());
        }
        lensFromCalibration = true;
        const double portrait[2] = {scriptLens[4], scriptLens[5]}, landscape[2] = {scriptLens[6], scriptLens[7]};
        for (ImageEntry* entry : images)
            if (entry->loadedImage)
                entry->params.distortion = QMRegistration::makeLensDistortion(
                    scriptLens[0], scriptLens[1], scriptLens[2], scriptLens[3], portrait, landscape, settings->lensMode,
                    false, entry->loadedImage->width(), entry->loadedImage->height());
        return;
    }
    const LensStart lens =
        lensfunLensStart(first->metadata.exif.get(), first->loadedImage->width(), first->loadedImage->height());
    if (lens.explanation != lensStartExplanation) {
        lensStartExplanation = lens.explanation;
        logPrintfAlways("%s", lens.explanation.c_str());
    }
    const bool vignetting = lens.hasVignetting && settings->vignettingMode == 1 && !settings->fixedVignetting;
    vignettingFromLens = vignetting;
    lensFromCalibration = lens.hasDistortion;
    for (ImageEntry* entry : images) {
        if (lens.hasDistortion)
            setLensDistortion(*entry, lens.distortion[0], lens.distortion[1], lens.distortion[2], lens.distortion[3],
                              settings->lensMode, false);
        if (vignetting && entry->params.colourCorrection) {
            ColourCorrection& c = *entry->params.colourCorrection;
            for (int k = 0; k < 3; ++k) c.vignetting[k] = float(lens.vignetting[std::size_t(k)]);
            c.rebuildTables();
        }
    }
}

int PanoramaMultiRow::optimize(bool checkResult, bool removeOutliers, bool incremental)
{
    state->flags[0] = false;
    matchGraph.buildComponents();
    std::vector<FocalBounds> bounds;
    const double perMm = focalBounds(bounds, false);
    lastStartFocalPixels = bounds.front().focalLength;
    lensTermsOfLastFit = bounds.front().optimiseLens ? bounds.front().lensTerms : std::uint8_t(0);
    lastFitCalibratedLens = calibratingLens;
    if (!((state->pipelineFlags & 2) && (incremental || gridAlign.enabled))) chooseAnchorImage();
    ControlPointSet* set = largestComponent();
    if (placedImagesAreOneBracket()) {
        placeOneBracket(bounds.front());
    } else if (set && set->pairCount() > 0) {
        runFeatureRegistration(*this, bounds, *set, checkResult, settings->quality >= 2 || incremental,
                               removeOutliers, incremental, false);
        matchGraph.buildComponents();
        collectPlacedImages(false);
        placeRemainingImages();
    }
    if (!placedImages.empty() && placedImages.front()->loadedImage) {
        const PanoImage& loaded = *placedImages.front()->loadedImage;
        settings->focalLength = placedImages.front()->params.focalLengthPixels({loaded.width(), loaded.height()}) / perMm;
    }
    normalizeOrientations();
    state->stage = 5;
    return 1;
}

void PanoramaMultiRow::optimizeStepwise(bool removeOutliers)
{
    state->flags[0] = false;
    matchGraph.buildComponents();
    std::vector<FocalBounds> bounds;
    const double perMm = focalBounds(bounds, true);
    lensTermsOfLastFit = bounds.front().optimiseLens ? bounds.front().lensTerms : std::uint8_t(0);
    lastFitCalibratedLens = calibratingLens;
    if (!(state->pipelineFlags & 2)) chooseAnchorImage();
    ControlPointSet* set = largestComponent();
    if (set && set->pairCount() > 0) {
        runFeatureRegistration(*this, bounds, *set, false, true, removeOutliers, true, true);
        matchGraph.buildComponents();
        collectPlacedImages(false);
        placeRemainingImages();
    }
    ImageEntry* first = images.empty() ? nullptr : images.front();
    if (!placedImages.empty() && indexOfEntry(images, placedImages.front()) >= 0) first = placedImages.front();
    if (first && first->loadedImage)
        settings->focalLength =
            first->params.focalLengthPixels({first->loadedImage->width(), first->loadedImage->height()}) / perMm;
    normalizeOrientations();
    state->stage = 5;
}

void PanoramaMultiRow::normalizeOrientations()
{
    for (ImageEntry* entry : images) {
        ImageParams& p = entry->params;
        // Angles already in their ranges stay as they are to the bit: the way through radians
        // would move them by a rounding every time (an opened project saved again unchanged would
        // not keep its bytes).
        if (p.pitch >= -90.0 && p.pitch <= 90.0 && p.yaw >= 0.0 && p.yaw < 360.0 && p.roll >= 0.0 && p.roll < 360.0)
            continue;
        double y = p.yaw * degToRad, t = p.pitch * degToRad, r = p.roll * degToRad;
        t = std::fmod(t + pi, twoPi);
        if (t < 0.0) t += twoPi;
        t -= pi;
        if (t < -halfPi) {
            t = -pi - t;
            y -= pi;
            r += pi;
        }
        if (t > halfPi) {
            t = pi - t;
            y -= pi;
            r += pi;
        }
        p.yaw = wrapDegrees(y * radToDeg, 360.0);
        p.pitch = t * radToDeg;
        p.roll = wrapDegrees(r * radToDeg, 360.0);
        if (p.yaw >= 360.0) p.yaw = 0.0;
        if (p.roll >= 360.0) p.roll = 0.0;
    }
}

void PanoramaMultiRow::resetSingleBracket()
{
    int count = 0, size = 0;
    {
        std::lock_guard<std::mutex> lock(bracketRecord.mutex);
        count = bracketRecord.seriesCount;
        size = bracketRecord.seriesSize;
    }
    if (count != 1 || settings->hdrMode == 0 || placedImages.size() < 2 || size != int(placedImages.size())) return;
    // Without a configured focal length the one the alignment used stays.
    const bool configured = settings->configuredFocalLength > 0.0;
    if (configured) settings->focalLength = settings->configuredFocalLength;
    for (ImageEntry* entry : placedImages) {
        if (entry->params.distortion) entry->params.distortion->reset();
        if (entry->params.colourCorrection) {
            for (float& v : entry->params.colourCorrection->vignetting) v = 0.0f;
            entry->params.colourCorrection->rebuildTables();
        }
        if (configured && entry->loadedImage) {
            std::vector<FocalBounds> unused;
            const double perMm = focalBounds(unused, false);
            const double f = settings->configuredFocalLength * perMm;
            entry->params.hfov = QMRegistration::fieldOfViewFromFocal(entry->loadedImage->width(), f, settings->lensMode);
        }
    }
}

bool PanoramaMultiRow::hasExifOrientation() const
{
    if (!applyExifOrientation || placedImages.empty() || exifOrientationContradicted) return false;
    const auto& exif = placedImages.front()->metadata.exif;
    int value = 0;
    return exif && exif->orientation(value);
}

bool PanoramaMultiRow::orientationTagContradicted() const
{
    if (!applyExifOrientation || oneViewOnly || placedImages.size() < 3) return false;
    const ImageEntry* first = placedImages.front();
    int tag = 0;
    if (!first->metadata.exif || !first->metadata.exif->orientation(tag) || tag < 5 || tag > 8) return false;
    // A camera turned on its side stores the sensor's rows as they lie, landscape, and says the
    // quarter turn in the tag; a picture stored portrait with such a tag was turned upright
    // already by a tool that left the tag behind.
    bool storedPortrait = true;
    std::vector<Vec4> centres, across;
    for (const ImageEntry* entry : placedImages) {
        if (!entry->loadedImage) return false;
        const ImageSize size{entry->loadedImage->width(), entry->loadedImage->height()};
        storedPortrait = storedPortrait && size.width > size.height;
        Vec4 c = entry->params.pixelToRay(size, 0.0, 0.0), r = entry->params.pixelToRay(size, 0.1 * size.width, 0.0);
        c.normalize3();
        r.normalize3();
        Vec4 x(r.x - c.x, r.y - c.y, r.z - c.z, 0.0);
        x.normalize3();
        centres.push_back(c);
        across.push_back(x);
    }
    // The axis the camera turned about between the shots: square to the great circle through the
    // frames' centres. A row shot as the tag says turns about each frame's vertical; one that
    // turns about the frames' horizontal axis was shot with the frames the other way up.
    const auto cross = [](const Vec4& a, const Vec4& b) {
        return Vec4(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x, 0.0);
    };
    // Each frame against the first: linear in the frames, as a grid of thousands needs.
    Vec4 axis;
    double span = 0.0;
    for (std::size_t j = 1; j < centres.size(); ++j) {
        Vec4 n = cross(centres[0], centres[j]);
        const double dot = centres[0].x * centres[j].x + centres[0].y * centres[j].y + centres[0].z * centres[j].z;
        span = std::max(span, std::acos(std::clamp(dot, -1.0, 1.0)) * radToDeg);
        if (axis.x * n.x + axis.y * n.y + axis.z * n.z < 0.0) n = Vec4(-n.x, -n.y, -n.z, 0.0);
        axis = Vec4(axis.x + n.x, axis.y + n.y, axis.z + n.z, 0.0);
    }
    axis.normalize3();
    double along = 0.0;
    for (const Vec4& x : across) along += std::fabs(x.x * axis.x + x.y * axis.y + x.z * axis.z);
    along /= double(across.size());
    const double frame = first->params.hfov;
    return along > 0.85 && span > 1.2 * frame && (storedPortrait || span > 120.0);
}


std::string PanoramaMultiRow::imageNames(const std::vector<int>& indices) const
{
    std::string names;
    for (int i : indices)
        if (i >= 0 && i < int(images.size())) names += (names.empty() ? "" : ", ") + imageName(images[std::size_t(i)], i);
    return names;
}

bool PanoramaMultiRow::placeAllFromGrid()
{
    const int n = int(images.size());
    if (!gridAlign.enabled || gridAlign.useMetadata() || n == 0 || gridAlign.firstImage != 0 ||
        gridAlign.gridImageCount(n) != n)
        return false;
    // The field of view the registration would have started from: the one the user or the
    // camera gave, which nothing here can disprove.
    std::vector<FocalBounds> bounds;
    const double perMm = focalBounds(bounds, false);
    const PanoImage* first = images.front()->loadedImage.get();
    const double f = bounds.empty() ? 0.0 : bounds.front().focalLength;
    if (!first || !(f > 0.0)) return false;
    const double hfov = QMRegistration::fieldOfViewFromFocal(first->width(), f, settings->lensMode);
    const double vfov = QMRegistration::fieldOfViewFromFocal(first->height(), f, settings->lensMode);
    gridAlign.layout(images, &placedImages, hfov, vfov, false);
    if (int(placedImages.size()) != n) return false;
    settings->focalLength = f / perMm;
    gridPlacedImages.resize(std::size_t(n));
    for (int i = 0; i < n; ++i) gridPlacedImages[std::size_t(i)] = i;
    chooseAnchorImage();
    logPrintfAlways("grid: no frame matched; all %d placed from the grid's own steps (%.4f degrees across, %.4f "
                    "degrees down)",
                    n, gridAlign.horizontalStepFor(hfov, n), gridAlign.verticalStepFor(vfov));
    normalizeOrientations();
    orientAfterAlignment();
    state->stage = 5;
    return true;
}

void PanoramaMultiRow::placeRemainingImages()
{
    if (gridAlign.useMetadata()) {
        if (placeByMetadata(*this)) {
            normalizeOrientations();
            chooseAnchorImage();
            return;
        }
    }
    if (!gridAlign.enabled) return;
    gridPlacedImages.clear();
    const ControlPointSet* set = largestComponent();
    if (!set) return;
    const int n = int(images.size());
    std::vector<char> paired(images.size(), 0);
    for (const ImagePair* pair : set->pairs)
        for (int i : {pair->imageA, pair->imageB})
            if (i >= 0 && i < n) paired[std::size_t(i)] = 1;
    ImageEntry* anchor = nullptr;
    for (int i = std::max(gridAlign.firstImage, 0); i < n && !anchor; ++i)
        if (paired[std::size_t(i)] && gridAlign.isGridImage(i, n)) anchor = images[std::size_t(i)];
    if (!anchor) return;
    normalizeOrientations();
    orientPlacedImages(true);
    chooseAnchorImage();
    const auto placedSet = entrySet(placedImages);
    for (int i = 0; i < n; ++i)
        if (gridAlign.isGridImage(i, n) && !placedSet.count(images[std::size_t(i)])) {
            placedImages.push_back(images[std::size_t(i)]);
            gridPlacedImages.push_back(i);
        }
    const GridAlign::UnmatchedPlacement placed = gridAlign.placeUnmatched(images, *set, anchor);
    if (placed.fromNeighbours + placed.fromStep > 0)
        logPrintfAlways("grid: %d frames without matches placed from matched neighbours, %d from the grid's "
                        "steps (%.4f degrees across, %.4f degrees down)",
                        placed.fromNeighbours, placed.fromStep, gridAlign.estimatedHorizontalStep,
                        gridAlign.estimatedVerticalStep);
}

void stopPreviewJob(PanoramaBase* panorama)
{
    if (auto* multi = dynamic_cast<PanoramaMultiRow*>(panorama); multi && multi->previewJob)
        multi->previewJob->cancelAndWait();
}

} // namespace norv
