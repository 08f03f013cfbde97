#include "engine/host/AppSettings.h"
#include "engine/host/HostCallbacks.h"
#include "engine/image/ColourContext.h"
#include "engine/image/PixelConverter.h"
#include "engine/image/StreamImage.h"
#include "engine/imageops/RotateMirror.h"
#include "engine/imageops/StreamResample.h"
#include "engine/io/CacheImageFiles.h"
#include "engine/io/ExifInfo.h"
#include "engine/io/ImageIoRegistry.h"
#include "engine/io/PathUtilities.h"
#include "engine/parallel/Stopwatch.h"
#include "engine/parallel/WorkerIndexRegistry.h"
#include "engine/project/GeoLocation.h"
#include "engine/project/MessageTexts.h"
#include "engine/project/PanoImage.h"
#include "engine/project/PanoramaBase.h"
#include "engine/project/PanoramaSettings.h"
#include "engine/project/ProjectCamera.h"
#include "engine/project/StageClock.h"
#include "platform/diskspace.h"
#include "platform/memory.h"
#include "platform/tempfiles.h"

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <limits>
#include <new>
#include <optional>

namespace norv {

namespace {

// Loads of formats whose reader is not reentrant are serialised by the registry; more tasks
// than this would only wait for each other.
constexpr int serialisedLoadTasks = 6;

bool formatLoadsInParallel(int formatIndex)
{
    std::uint8_t block[ioCapabilitySize] = {};
    if (!imageIoRegistry || !imageIoRegistry->queryFormatCapabilities(formatIndex, block)) return true;
    return block[offsetof(IORecord, reentrantLoad) - ioCapabilityOffset] != 0;
}

// Creates `path` (UTF-8) exclusively and writes the image into it as a bitmap. A name that is
// taken, even by a link, is never written through.
bool writePrivateBmp(const tbaseImageData& image, const std::string& path, std::uint64_t* digest = nullptr)
{
    const int fd = platform::createPrivateFile(std::filesystem::path(path));
    if (fd < 0) {
        if (onProgressThread())
            hostCallbacks->showCritical(
                shownText(QT_TRANSLATE_NOOP("norv", "Fehler beim Speichern! Datenträger "
                                                    "möglicherweise voll oder "
                                                    "schreibgeschützt."))
                    .c_str(),
                errorTitle().toStdU16String().c_str());
        return false;
    }
    platform::closeFile(fd);
    if (saveBmp(&image, path, true, digest)) return true;
    // A folder left without room for the file is a full temporary folder, the run's bound, not a
    // failed stitch: counted where the caller tells the two apart. The failed file is gone again
    // by now, so its room is what the folder has.
    const std::uint64_t bytes = std::uint64_t(image.width()) * std::uint64_t(image.height()) *
                                    std::uint64_t(std::max(image.bytesPerPixel(), 1)) +
                                (std::uint64_t(16) << 20);
    const std::string folder = std::filesystem::path(path).parent_path().string();
    if (const std::optional<std::uint64_t> free = platform::freeDiskSpace(folder); free && *free < bytes)
        QMRenderer::StreamImage::noteSwapSpaceRefused();
    return false;
}

// Gives `path` (UTF-8) the image's source cache file as a second name when that file holds the
// image's pixels as they are now (the digest it was written with is theirs: an image the warp
// left as it was, such as a flat document's), which spares a second write of the whole image.
// Each name is deleted by its own record, and a cache file is never rewritten in place, so the
// two records stay apart. Like a written file, a name that is taken is never used.
bool linkSameCache(const PanoImage& image, const std::string& path, std::uint64_t& digest)
{
    const CachedImageFile& source = image.files.sourceCache;
    if (source.isSourceFile || source.path.empty() || source.digest == 0 || image.placement.warped ||
        source.width != image.width() || source.height != image.height() || bmpDigest(&image, true) != source.digest)
        return false;
    std::error_code error;
    std::filesystem::create_hard_link(std::filesystem::path(wideToUtf8(source.path)), std::filesystem::path(path), error);
    if (error) return false;
    digest = source.digest;
    return true;
}

// Counts the cache files cacheWorkingImages names, for a name no earlier one had.
std::atomic<std::uint64_t> nextCacheNumber{0};

std::u16string tempFolderPath()
{
    const char16_t* folder = hostCallbacks->tempFolder ? hostCallbacks->tempFolder() : nullptr;
    return folder ? std::u16string(folder) : std::u16string();
}

void takeCacheRecord(CachedImageFile& record, const PanoImage& image, const std::u16string& path, bool isSource,
                     int orientation, std::uint64_t digest = 0)
{
    record.digest = digest;
    record.path = path;
    record.isSourceFile = isSource;
    record.exifOrientation = orientation;
    record.width = image.width();
    record.height = image.height();
    record.iccProfile = image.profile;
}

// The loads that may run at once under an address-space limit (ulimit -v) or a memory ceiling
// (--memory): each holds a whole decoded image (up to 8 bytes a pixel) and the copies made from
// it while it is prepared, outside the stream images' budget, and together they may take half of
// what the limit leaves or of the ceiling, the rest going to the stream images the stitch makes.
// maxTasks as the image loop takes it (0: one per worker); without a limit it stays.
int loadTasksWithinAddressSpace(int maxTasks, double pixels)
{
    const platform::AddressSpace space = platform::addressSpace();
    const std::uint64_t ceiling = platform::memoryCeiling();
    if ((space.limitBytes == 0 && ceiling == 0) || !(pixels > 0.0)) return maxTasks;
    const double perImage = pixels * 8.0 * 1.5;
    double room = ceiling > 0 ? double(ceiling) / 2.0 : std::numeric_limits<double>::max();
    if (space.limitBytes > 0)
        room = std::min(room, space.limitBytes > space.mappedBytes ? double(space.limitBytes - space.mappedBytes) / 2.0 : 0.0);
    const int fit = int(std::clamp(room / perImage, 1.0, 1024.0));
    const int all = maxTasks > 0 ? maxTasks : platform::processorCount();
    return std::min(all, fit);
}

std::u16string fileNamePart(const std::u16string& path)
{
    const std::size_t slash = path.find_last_of(u"/\\");
    return slash == std::u16string::npos ? path : path.substr(slash + 1);
}

} // namespace

void showLoadingStatus(const std::u16string& path)
{
    char16_t text[1024];
    const std::u16string format = shownText(QT_TRANSLATE_NOOP("norv", "Bild %ls laden..."));
    if (swprintfLocalized(text, 1024, format.c_str(), fileNamePart(path).c_str()) < 0)
        swprintfLocalized(text, 1024, format.c_str(), u"");
    hostCallbacks->progressStatus(text);
}

bool PanoramaBase::loadImages(const std::vector<std::u16string>& paths, bool applyExifOrientation,
                              const std::vector<RawDevelopSettings>* presets, int maxMegapixels, bool quiet)
{
    if (state->stage > 1) return false;
    hostCallbacks->progressFraction(0);
    const int n = int(paths.size());
    std::vector<std::unique_ptr<ImageEntry>> slots;
    slots.resize(std::size_t(n));
    const auto presetOf = [presets](int i) -> const RawDevelopSettings* {
        return presets && int(presets->size()) > i ? &(*presets)[std::size_t(i)] : nullptr;
    };

    int maxTasks = 0;
    double firstPixels = 0.0;
    if (n > 0) {
        ImageLoadRequest first(paths[0], presetOf(0), true, settings->fileVersion);
        if (first.run()) {
            const double pixels = double(first.result.width) * double(first.result.height);
            firstPixels = pixels;
            if (images.empty() && pixels > 0) {
                if (projectKind != 2 && maxMegapixels > 0) {
                    settings->maxMegapixels = std::uint8_t(std::min(maxMegapixels, 255));
                    const double limit = double(maxMegapixels) * 1e6;
                    settings->singleRowWorkingScale = limit > pixels ? 1.0 : 1.0 / std::sqrt(pixels / limit);
                } else if (projectKind == 2) {
                    settings->multiRowWorkingScale = std::min(1.0, std::sqrt(double(appSettings.previewSize) / pixels));
                }
            }
            if (first.result.formatIndex >= 0 && !formatLoadsInParallel(first.result.formatIndex))
                maxTasks = serialisedLoadTasks;
        }
    }
    maxTasks = loadTasksWithinAddressSpace(maxTasks, firstPixels);

    // The lowest index whose load failed; images above it are not loaded (they could not be
    // added), images below it still are.
    std::atomic<int> firstFailure{n};
    const auto noteFailure = [&](int i) {
        std::lock_guard lock(loadMutex);
        if (i < firstFailure.load()) firstFailure.store(i);
    };
    state->colourProfileAdopted = !images.empty();
    Stopwatch loadClock;
    StageClock stage("load");

    // Each image is prepared as soon as its file is loaded, so that only the images on the
    // workers hold all their decoded pixels at once: a run that renders what it loads reduces
    // nothing while loading, and 25 views of 67 MP would otherwise lie decoded side by side. The
    // preparation works in the document's working space, which a new project takes from its
    // first image's profile: that image is loaded first, on its own, so no worker ever waits for
    // another image (one blocked on the first image's profile could hold the only thread that
    // would load it).
    const auto load = [&](int i) {
        if (i > firstFailure.load()) return;
        const std::u16string& path = paths[std::size_t(i)];
        if (!isReadableFile(path)) {
            noteFailure(i);
            return;
        }
        auto entry = loadImageEntry(path, presetOf(i));
        if (entry->loadStatus != 0) noteFailure(i);
        slots[std::size_t(i)] = std::move(entry);
    };
    const bool firstAlone = !state->colourProfileAdopted && n > 0;
    if (firstAlone) {
        // On this thread, not as a loop of one: that loop's progress would say the whole load
        // was done after its first image, and the load's own progress then fall back to nothing.
        load(0);
        if (slots[0] && slots[0]->loadStatus == 0) {
            const IccProfileBuffer& profile = slots[0]->loadedImage->profile;
            colourContext->setProfile(profile.data(), int(profile.size()));
        }
    }
    state->colourProfileAdopted = true;
    // The first image took about one round of the loop's workers: the progress says so, rather
    // than a sixth of a load of six when half its time has gone.
    struct ProgressFromReset
    {
        double& from;
        ~ProgressFromReset() { from = 0.0; }
    } progressFromReset{imageLoopProgressFrom};
    if (firstAlone && n > 1) {
        const int workers = std::max(1, maxTasks > 0 ? maxTasks : platform::processorCount());
        imageLoopProgressFrom = 1.0 / (1.0 + std::ceil(double(n - 1) / workers));
        hostCallbacks->progressFraction(imageLoopProgressFrom);
    }
    imageLoop(n, maxTasks, [&](int i) {
        if (!(firstAlone && i == 0)) load(i);
        ImageEntry* entry = slots[std::size_t(i)].get();
        if (i < firstFailure.load() && entry && entry->loadStatus == 0)
            prepareLoadedImage(entry, applyExifOrientation, true);
    });
    logPrintf("load images: %.0f ms", loadClock.elapsedMs());

    const int failed = firstFailure.load();
    if (!quiet && failed < n) {
        const ImageEntry* entry = slots[std::size_t(failed)].get();
        // A path that is not a readable file made no entry: it was not found.
        reportLoadError(paths[std::size_t(failed)], entry ? entry->loadStatus : 1);
    }

    Stopwatch addClock;
    bool result = true;
    addLoadedEntries(slots, result);
    logPrintf("add images: %.0f ms", addClock.elapsedMs());
    stage.done();
    slots.clear();

    // The panels read the camera from the document's record; it follows the first image.
    if (documentCamera) documentCamera->readFromImage(images.empty() ? nullptr : images[0]);
    if (!images.empty() && images[0]->metadata.exif) {
        ProjectCamera camera;
        camera.readFromImage(images[0]);
        geoLocation->databaseMaker = camera.maker;
        geoLocation->databaseModel = camera.model;
        geoLocation->exifMake = camera.exifMake;
        geoLocation->exifModel = camera.exifModel;
        geoLocation->focalLength = camera.focalLength;
        geoLocation->focalLength35mm = camera.focalLength35;
        geoLocation->resolution = images[0]->metadata.resolution;
    }
    hostCallbacks->progressFraction(0);
    int size[2];
    canvasSize(size);
    state->stage = 1;
    state->modified = true;
    return result;
}

void PanoramaBase::addLoadedEntries(std::vector<std::unique_ptr<ImageEntry>>& slots, bool& result)
{
    for (std::unique_ptr<ImageEntry>& slot : slots) {
        if (!slot || !slot->workingImage || slot->loadStatus != 0) {
            result = false;
            return;
        }
        if (!geoLocation->positionSet && !geoLocation->directionSet && !geoLocation->altitudeSet &&
            slot->metadata.exif)
            geoLocation->readFromExif(*slot->metadata.exif);
        insertImageEntry(images, slot.release(), int(images.size()));
        int size[2];
        canvasSize(size);
    }
}

std::unique_ptr<ImageEntry> PanoramaBase::loadImageEntry(const std::u16string& path,
                                                         const RawDevelopSettings* preset)
{
    return std::make_unique<ImageEntry>(path, preset, settings->fileVersion, &colourContext->converter);
}

bool PanoramaBase::cachesPixelsOf(const PanoImage& image)
{
    const int rawIndex = hostCallbacks->rawFormatIndex ? hostCallbacks->rawFormatIndex() : -1;
    return rawIndex >= 0 && image.files.source.loadResult.formatIndex == rawIndex;
}

bool PanoramaBase::cacheRawOriginal(PanoImage* image, int orientation)
{
    if (!image) return false;
    bool result = true;
    std::u16string path;
    bool isSource = true;
    if (cachesPixelsOf(*image)) {
        char name[160];
        std::snprintf(name, sizeof name, "pan%" PRIx64 "_%d_%d_%" PRIxPTR "_%lld__ffs_%" PRIxPTR "%d.bmp",
                      appSettings.processId, state->documentId, currentWorkerIndex(), std::uintptr_t(this),
                      static_cast<long long>(nowMs()), std::uintptr_t(image), int(images.size()));
        path = tempFolderPath() + utf8ToWide(name);
        result = !tempFolderPath().empty() && writePrivateBmp(*image, wideToUtf8(path));
        isSource = false;
        orientation = 0;
    }
    takeCacheRecord(image->files.sourceCache, *image, path, isSource, orientation);
    return result;
}

bool PanoramaBase::cacheWorkingImages(const std::u16string& prefix, bool secondRecord)
{
    const std::u16string folder = tempFolderPath();
    if (folder.empty()) return false;
    std::atomic<bool> result{true};
    imageLoop(int(images.size()), 0, [&](int k) {
        PanoImage* working = images[std::size_t(k)]->workingImage.get();
        if (!working) {
            result = false;
            return;
        }
        // The file itself stands for pixels it gives as they are; nothing in memory to write.
        if (working->pixelsLeftInFile) {
            if (secondRecord) working->files.warpedCache = working->files.sourceCache;
            return;
        }
        // The images the history holds after they left the list keep their copies, which a later
        // pass must neither take nor replace: every copy is named once in the process.
        const std::u16string path = folder + fileNamePart(prefix) + utf8ToWide(std::to_string(k)) + u"_" +
                                    utf8ToWide(std::to_string(nextCacheNumber.fetch_add(1))) + u".bmp";
        // Only a source cache's digest is ever compared (by linkSameCache): a warp cache written
        // in full spends no time on one.
        std::uint64_t digest = 0;
        if (!(secondRecord && linkSameCache(*working, wideToUtf8(path), digest)) &&
            !writePrivateBmp(*working, wideToUtf8(path), secondRecord ? nullptr : &digest)) {
            result = false;
            return;
        }
        takeCacheRecord(secondRecord ? working->files.warpedCache : working->files.sourceCache, *working, path,
                        false, 0, digest);
    });
    return result;
}

bool PanoramaBase::rotateImages(int degrees, bool selectedOnly)
{
    if (state->stage >= 2) return false;
    hostCallbacks->progressStatus(shownText(QT_TRANSLATE_NOOP("norv", "Bild(er) drehen")).c_str());
    int size[2];
    // Checked before anything changes: masks of images that are not turned must survive.
    if (degrees != 90 && degrees != 180 && degrees != 270) {
        canvasSize(size);
        state->modified = true;
        return false;
    }
    std::vector<ImageEntry*> turned;
    for (ImageEntry* entry : images)
        if (!selectedOnly || entry->selected) turned.push_back(entry);
    const double total = 100.0 * double(turned.size());
    double done = 0.0;
    bool result = true;
    for (ImageEntry* entry : turned) {
        PanoImage* working = entry->workingImage.get();
        if (!working) {
            result = false;
            continue;
        }
        if (entry->mask.bitMask()) {
            // The mask was drawn on the upright image; it no longer fits.
            working->makeOpaque();
            entry->mask.setBitMask(nullptr);
        }
        auto progress = [&](double x) { hostCallbacks->progressFraction((100.0 * x + done) / total); };
        if (rotateImageByType(*working, degrees, progress)) {
            entry->edits.addRotation(degrees);
            if (entry->thumbnail) rotateImageByType(*entry->thumbnail, degrees, {});
        } else {
            result = false;
        }
        done += 100.0;
    }
    canvasSize(size);
    state->modified = true;
    return result;
}

bool PanoramaBase::resultEditFits(const ImageOperation& next) const
{
    if (!resultImage) return false;
    ImageOperationList replayed;
    replayed.assign(resultOperations);
    // As the edit will be kept: a resize after a resize takes its place.
    if (next.kind == ImageOperationKind::Resize)
        replayed.addResize(next.width, next.height);
    else
        replayed.append(next);
    const bool first = resultOperations.empty();
    return replayed.replayWorkFits(first ? resultImage->width() : resultEditBase[0],
                                   first ? resultImage->height() : resultEditBase[1]);
}

bool PanoramaBase::scaleResult(int width, int height)
{
    if (!resultImage || width <= 0 || height <= 0) return false;
    if (resultImage->width() == width && resultImage->height() == height) return true;
    ImageOperation resize;
    resize.kind = ImageOperationKind::Resize;
    resize.width = width;
    resize.height = height;
    if (!resultEditFits(resize)) return false;
    hostCallbacks->progressStatus(shownText(QT_TRANSLATE_NOOP("norv", "Skalieren")).c_str());
    std::unique_ptr<QMRenderer::StreamImage> scaled;
    try {
        scaled = std::make_unique<QMRenderer::StreamImage>(width, height, resultImage->pixelType());
    } catch (const std::bad_alloc&) {
        return false;
    }
    auto progress = [](double f) { hostCallbacks->progressFraction(f); };
    if (!QMRenderer::resampleInto(*resultImage, *scaled, 1, &defaultPixelConverter, nullptr, true, progress))
        return false;
    if (resultOperations.empty()) {
        resultEditBase[0] = resultImage->width();
        resultEditBase[1] = resultImage->height();
    }
    resultImage = std::move(scaled);
    resultOperations.addResize(width, height);
    int size[2];
    canvasSize(size);
    state->modified = true;
    return true;
}

} // namespace norv
