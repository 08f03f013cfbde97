/*
 * Builds image entries from files, derives their smaller copies and lends their pixels to the
 * samplers. A load first describes the file through ImageLoadRequest, then checks the reported
 * size, allocates a PanoImage and reads the pixels; loadStatus carries the outcome, with 0 for
 * success. From the loaded image come the working copy and, from that, the thumbnail, which
 * adoptWorkingCopy replaces together. Lists of entries share ownership through refCount, raised on
 * insertion and lowered on release. The samplers reach entries through the hooks that
 * installSourceImageSamplerHooks registers.
 */
#include "engine/project/ImageEntry.h"

#include "engine/host/HostCallbacks.h"
#include "engine/image/PixelTypes.h"
#include "engine/image/StreamImage.h"
#include "engine/io/ExifInfo.h"
#include "engine/io/ImageIoRegistry.h"
#include "engine/io/PathUtilities.h"
#include "engine/project/LoadReductions.h"
#include "engine/project/MessageTexts.h"
#include "engine/project/PanoImage.h"
#include "engine/render/RowSource.h"
#include "engine/sampler/SamplerContext.h"

#include "platform/files.h"
#include "platform/paths.h"

#include <QCoreApplication>
#include <QString>

#include <algorithm>
#include <filesystem>
#include <new>

namespace norv {

namespace {

// The parameters every sampler context starts with.
ImageParams defaultSamplerParams;

// The cast is unchecked; a null image stays null, which the hooks can test for afterwards.
PanoImage* asPanoImage(tbaseImageData* image)
{
    // Every image an entry hands to the samplers is one of its own PanoImages.
    return static_cast<PanoImage*>(image);
}

// The warped copy of the single-row pipeline when one was written, else the source's.
CachedImageFile& reloadRecordOf(PanoImage& image)
{
    // An empty path means that no such file was written. The reference points into the image and
    // lives no longer than it does.
    return image.files.warpedCache.path.empty() ? image.files.sourceCache : image.files.warpedCache;
}

} // namespace

// Gives up only this entry's share of the EXIF data; entries copied from it hold their own pointer
// to the same object.
void EntryMetadata::reset()
{
    exif.reset();
    text.clear();
    resolution = 300.0;
    flag = 0;
    index = -1;
}

ImageLoadRequest::ImageLoadRequest()
{
    result.raw = RawDevelopSettings{1, 1, 1, 1.0f, 1, 1, 0};
}

// The preset is copied, so the caller's need not outlive the request. Without one, the values set
// by the default constructor are not passed to the registry, since run() goes by rawSettingsValid.
ImageLoadRequest::ImageLoadRequest(const std::u16string& path, const RawDevelopSettings* preset, bool keepDepth,
                                   int fileVersion)
    : ImageLoadRequest()
{
    this->path = path;
    this->keepDepth = keepDepth;
    this->fileVersion = fileVersion;
    if (preset) {
        result.raw = *preset;
        result.rawSettingsValid = true;
    }
}

// Fills result and pixelType with the file's description. A missing registry, a path that is no
// readable regular file and a refusal by the registry all end in status 3.
bool ImageLoadRequest::run()
{
    const RawDevelopSettings raw = result.raw;
    const bool rawValid = result.rawSettingsValid;
    // Only regular files are described: opening a FIFO would block the loading thread.
    const bool described = imageIoRegistry && isReadableFile(path) &&
                           imageIoRegistry->loadImage(path, nullptr, nullptr, nullptr, result, nullptr,
                                                      rawValid ? &raw : nullptr, nullptr, true, 0, nullptr, false);
    // The registry clears the result; the development values belong to the request.
    result.raw = raw;
    result.rawSettingsValid = rawValid;
    pixelType = result.pixelType;
    if (!described) status = 3;
    return described;
}

ImageEntry::ImageEntry() = default;

// Takes ownership of the pointer; the caller must not delete it.
ImageEntry::ImageEntry(PanoImage* loaded) : loadedImage(loaded) {}

namespace {

// Steps 2 to 6 of building an entry from a file, with the depth choice of the caller.
void loadEntryFromFile(ImageEntry& entry, const std::u16string& path, const RawDevelopSettings* preset,
                       bool keepDepth, int fileVersion, const PixelConverter* converter,
                       std::unique_ptr<LoadReductions> reductions = nullptr)
{
    ImageLoadRequest request(path, preset, keepDepth, fileVersion);
    if (!request.run()) {
        entry.loadStatus = 3;
        return;
    }
    SourceImageFile source;
    source.path = path;
    source.keepDepth = keepDepth;
    source.loadResult = request.result;
    source.sourcePixelType = request.pixelType;
    // Sizes the registry reports come from the file: a header that declares no pixels, or more
    // than memory can hold, is a failed load like any other.
    if (source.loadResult.width <= 0 || source.loadResult.height <= 0) {
        // Checked before the PanoImage is made, so a width or height of zero or less never reaches
        // an allocation.
        entry.loadStatus = 2;
        return;
    }
    try {
        entry.loadedImage = std::make_unique<PanoImage>(source);
    } catch (const std::bad_alloc&) {
        entry.loadStatus = 4;
        return;
    }
    // Cleared before the new ExifInfo is attached, so that nothing of an earlier picture remains
    // beside it.
    entry.metadata.reset();
    entry.metadata.exif = std::make_shared<ExifInfo>();
    PanoImage& image = *entry.loadedImage;
    bool loaded = false;
    try {
        if (reductions) {
            // The binding must come before the load, because the row callbacks receive this object
            // as their context and work on the bound image.
            reductions->bind(image, entry.metadata.exif.get());
            loaded = image.loadFromSourceInto(LoadReductions::rowPointer, LoadReductions::rowDone,
                                              reductions.get(), converter, entry.metadata.exif.get(),
                                              &image.profile, &entry.params.floatSource, false);
            // Once the reductions are complete, the full-size pixels are released and the entry
            // keeps the reductions instead.
            if (loaded && reductions->reduced()) {
                image.release();
                entry.loadReductions = std::move(reductions);
            } else if (loaded && reductions->spoiled()) {
                // The row-by-row pass gave no usable result, so the file is read again as a whole.
                // EXIF data and floatSource are null here because the first pass was already given
                // both.
                loaded = image.loadFromSource(converter, nullptr, &image.profile, nullptr, false);
            }
        } else {
            loaded = image.loadFromSource(converter, entry.metadata.exif.get(), &image.profile,
                                          &entry.params.floatSource, false);
        }
    } catch (const std::bad_alloc&) {
        // The file is fine; the memory for its pixels could not be had.
        image.files.source.loadStatus = 4;
    }
    // A failed load that left no status of its own counts as 2. If the second read runs out of
    // memory, loaded is still true from the first pass, yet the 4 set in the handler is what
    // arrives here.
    entry.loadStatus = loaded ? image.files.source.loadStatus : (image.files.source.loadStatus ? image.files.source.loadStatus : 2);
    // Where the tag and the pixels disagree, the pixels win: every reader of the tag (the turn,
    // the field across the frame, the panorama's up) then sees the picture as it is stored.
    if (loaded && entry.metadata.exif &&
        entry.metadata.exif->dropStaleOrientation(source.loadResult.width, source.loadResult.height))
        logPrintfAlways("%s: the EXIF Orientation tag turns the picture a quarter, but its pixels are stored upright "
                        "already (portrait): the tag is left aside",
                        wideToUtf8(std::filesystem::path(path).filename().u16string()).c_str());
    // A failed entry holds neither image nor reductions, so loadedImage may be used only after
    // loadStatus was found to be 0. The reference image dangles from here on.
    if (entry.loadStatus != 0) {
        entry.loadedImage.reset();
        entry.loadReductions.reset();
    }
}

} // namespace

// Keeps the file's depth. Failure to load is not thrown but left in loadStatus, which the caller
// has to check.
ImageEntry::ImageEntry(const std::u16string& path, const RawDevelopSettings* preset, int fileVersion,
                       const PixelConverter* converter)
{
    loadEntryFromFile(*this, path, preset, true, fileVersion, converter);
}

// Takes ownership of the reductions; they survive in the entry only if the load completed them.
ImageEntry::ImageEntry(const std::u16string& path, const RawDevelopSettings* preset, int fileVersion,
                       const PixelConverter* converter, std::unique_ptr<LoadReductions> reductions)
{
    loadEntryFromFile(*this, path, preset, true, fileVersion, converter, std::move(reductions));
}

ImageEntry::ImageEntry(const ImageEntry& other)
{
    copyContentFrom(other);
}

// Pixels are duplicated, so the two entries can be changed independently; the EXIF object is
// shared. refCount is left alone, as it counts the lists holding this very entry.
void ImageEntry::copyContentFrom(const ImageEntry& other)
{
    // Without this test, copying an entry onto itself would throw away its analysis copy and its
    // reductions below.
    if (&other == this) return;
    optimizeFlags = other.optimizeFlags;
    optionFlags = other.optionFlags;
    group = other.group;
    groupValue = other.groupValue;
    mask = other.mask;
    params = other.params;
    loadStatus = other.loadStatus;
    const auto copyOf = [](const std::unique_ptr<PanoImage>& image) {
        return image ? std::make_unique<PanoImage>(*image) : std::unique_ptr<PanoImage>();
    };
    loadedImage = copyOf(other.loadedImage);
    workingImage = copyOf(other.workingImage);
    thumbnail = copyOf(other.thumbnail);
    // These belong to the previous content and are not duplicated from the other entry.
    analysisCopy.reset();
    loadReductions.reset();
    loadedPixelsInWorking = false;
    keypoints.copyFrom(other.keypoints);
    metadata.exif = other.metadata.exif;
    metadata.text = other.metadata.text;
    metadata.resolution = other.metadata.resolution;
    metadata.flag = other.metadata.flag;
    metadata.index = other.metadata.index;
    storedValues[0] = other.storedValues[0];
    storedValues[1] = other.storedValues[1];
}

ImageEntry::~ImageEntry() = default;

// Choice 2 is the loaded image, 1 the working copy, and any other value the thumbnail. The pointer
// is borrowed and null while that image does not exist.
PanoImage* ImageEntry::image(int imageChoice) const
{
    if (imageChoice == 2) return loadedImage.get();
    if (imageChoice == 1) return workingImage.get();
    return thumbnail.get();
}

// Rounds to the nearest pixel and never gives 0: side 1001 at scale 0.5 becomes 501, side 10 at
// 0.01 becomes 1.
int ImageEntry::workingSide(int side, double scale)
{
    return std::max(1, int(double(side) * scale + 0.5));
}

// Half-float and float pictures get a half-float copy, all other types an 8-bit one. The result is
// the new thumbnail, not the working copy.
PanoImage* ImageEntry::makeWorkingCopy(double scale, const PixelConverter* converter)
{
    if (!loadedImage) return nullptr;
    const int type = canonicalPixelType(loadedImage->pixelType());
    const bool real = type == PixelType::RgbaHalf || type == PixelType::RgbFloat || type == PixelType::RgbaFloat ||
                      type == PixelType::GrayFloat;
    return adoptWorkingCopy(loadedImage->scaledCopy(workingSide(loadedImage->width(), scale),
                                                    workingSide(loadedImage->height(), scale), {}, converter,
                                                    real ? PixelType::RgbaHalf : PixelType::Rgba8),
                            converter);
}

PanoImage* ImageEntry::adoptWorkingCopy(std::unique_ptr<PanoImage> working, const PixelConverter* converter)
{
    if (!loadedImage || !working) return nullptr;
    // As scaledCopy tags its result.
    working->profile.copyFrom(loadedImage->profile);
    working->files.source = loadedImage->files.source;
    // The cleared records keep reloadRecordOf and workingPixelsInCache from taking another image's
    // cache file for these pixels.
    working->files.sourceCache = CachedImageFile{};
    working->files.warpedCache = CachedImageFile{};
    // Made before any member changes, so an exception here leaves the old working copy and
    // thumbnail in place.
    auto small = makeThumbnail(working.get(), converter);
    loadedPixelsInWorking = false;
    workingImage = std::move(working);
    thumbnail = std::move(small);
    return thumbnail.get();
}

// Fits the size into 128 x 128 with the proportions kept and enlarges nothing: 4000 x 3000 gives
// 128 x 96, 64 x 48 stays. For 5000 x 10 the division yields 0, which is raised to 1. The 64-bit
// products cannot overflow for int sides.
std::pair<int, int> thumbnailSize(int width, int height)
{
    constexpr std::int64_t side = 128;
    std::int64_t w = width, h = height;
    if (w > side || h > side) {
        if (w >= h) {
            h = std::min<std::int64_t>(side, h * side / w);
            w = side;
        } else {
            w = std::min<std::int64_t>(side, w * side / h);
            h = side;
        }
    }
    return {int(std::max<std::int64_t>(1, w)), int(std::max<std::int64_t>(1, h))};
}

std::unique_ptr<PanoImage> makeThumbnail(PanoImage* image, const PixelConverter* converter)
{
    if (!image) return nullptr;
    const auto [w, h] = thumbnailSize(image->width(), image->height());
    return image->scaledCopy(w, h, {}, converter, PixelType::Rgba8);
}

// Deletes without looking at refCount; releaseImageList does the counting.
void releaseImageEntry(ImageEntry* entry)
{
    delete entry;
}

bool workingPixelsInCache(const ImageEntry& entry)
{
    const PanoImage* working = entry.workingImage.get();
    return working && !working->files.sourceCache.path.empty() && working->files.warpedCache.path.empty();
}

// Needs the working pixels in memory. With a bit mask the alpha is rewritten from it; without one
// it is rewritten only if it still holds blend weights, so that ordinary alpha is kept.
void maskWorkingAlpha(ImageEntry& entry)
{
    PanoImage* image = entry.workingImage.get();
    if (!image || !image->hasMemory()) return;
    if (entry.mask.bitMask())
        entry.mask.applyToAlpha(*image);
    else if (image->alphaHoldsBlendWeights)
        writeTransparency(nullptr, *image, MaskRect{0, 0, image->width(), image->height()});
    image->alphaHoldsBlendWeights = false;
}

// The position is clamped: -5 inserts at the front, 99 in a list of three appends. The entry must
// not be null.
bool insertImageEntry(std::vector<ImageEntry*>& list, ImageEntry* entry, int position)
{
    const std::size_t at = std::min<std::size_t>(std::size_t(std::max(0, position)), list.size());
    list.insert(list.begin() + std::ptrdiff_t(at), entry);
    // Counted after the insertion, so a failed insertion leaves the count unchanged.
    entry->refCount.fetch_add(1);
    return true;
}

void releaseImageList(std::vector<ImageEntry*>& list)
{
    while (!list.empty()) {
        ImageEntry* entry = list.back();
        list.pop_back();
        // fetch_sub returns the count before the decrement. An entry in two lists goes from 2 to 1
        // at the first release and is deleted at the second, which sees 1.
        if (entry && entry->refCount.fetch_sub(1) <= 1) releaseImageEntry(entry);
    }
}

int indexOfEntry(const std::vector<ImageEntry*>& list, const ImageEntry* entry)
{
    for (std::size_t i = 0; i < list.size(); ++i)
        if (list[i] == entry) return int(i);
    return -1;
}

bool isReadableFile(const std::u16string& path)
{
    return platform::isReadableRegularFile(wideToUtf8(path));
}

void reportLoadError(const std::u16string& path, int status)
{
    // A file that is there but cannot be read (permissions, a folder) is no missing file.
    std::error_code ec;
    // The overload with an error code does not throw; when the check itself fails, status 1 stays.
    if (status == 1 && std::filesystem::exists(platform::toPath(path), ec)) status = 2;
    QString format;
    switch (status) {
    case 1:
        format = QCoreApplication::translate("norv", "Datei %ls nicht gefunden!");
        break;
    case 2:
        format = QCoreApplication::translate("norv", "Fehler beim Laden von %ls !");
        break;
    case 3:
        format = QCoreApplication::translate("norv", "Unbekanntes Bildformat in Datei %ls !");
        break;
    case 4:
        format = QCoreApplication::translate("norv", "Fehler beim Laden von %ls !") + QLatin1Char('\n') +
                 outOfMemoryText();
        break;
    default:
        // Status 0 and unknown codes show no message.
        return;
    }
    const std::u16string wideFormat = format.toStdU16String();
    char16_t text[1024];
    if (swprintfLocalized(text, 1024, wideFormat.c_str(), path.c_str()) < 0) {
        // A path too long for the message still gets one, without the path.
        swprintfLocalized(text, 1024, wideFormat.c_str(), u"");
    }
    hostCallbacks->progressError(text, errorTitle().toStdU16String().c_str());
}

// Returns null on failure, with the code in status and the message already shown to the user.
std::unique_ptr<ImageEntry> loadImageEntry(const std::u16string& path, bool keepDepth, bool applyOrientation,
                                           const PixelConverter* converter, int& status)
{
    status = 0;
    const auto fail = [&](int code) {
        status = code;
        reportLoadError(path, code);
        return nullptr;
    };
    if (!isReadableFile(path)) return fail(1);
    auto entry = std::make_unique<ImageEntry>();
    loadEntryFromFile(*entry, path, nullptr, keepDepth, 0, converter);
    if (entry->loadStatus != 0) return fail(entry->loadStatus);
    try {
        // EXIF orientation 1 is upright, so only higher values turn the pixels. The loader has
        // already dropped a tag that contradicts the stored size, which prevents a second turn.
        int orientation = 0;
        if (applyOrientation && entry->metadata.exif && entry->metadata.exif->orientation(orientation) &&
            orientation > 1)
            applyExifOrientation(*entry->loadedImage, orientation);
    } catch (const std::bad_alloc&) {
        return fail(2);
    }
    return entry;
}

void installSourceImageSamplerHooks()
{
    SamplerSourceHooks hooks;
    hooks.entryImage = [](ImageEntry* entry, int choice) -> tbaseImageData* {
        return entry ? entry->image(choice) : nullptr;
    };
    hooks.reloadPixels = [](ImageEntry*, tbaseImageData* image, ColourContext* colour) {
        PanoImage* pano = asPanoImage(image);
        return pano && pano->reloadPixels(reloadRecordOf(*pano), colour);
    };
    // The flag records what the alpha channel now contains; maskWorkingAlpha relies on it to
    // replace blend weights later.
    hooks.applyMask = [](ImageEntry* entry, tbaseImageData* image, bool maskMode) {
        if (!entry || !image) return;
        PanoImage* pano = asPanoImage(image);
        if (maskMode) {
            entry->mask.applyBlendWeights(*image);
            if (pano) pano->alphaHoldsBlendWeights = true;
        } else {
            entry->mask.applyToAlpha(*image);
            if (pano && entry->mask.bitMask()) pano->alphaHoldsBlendWeights = false;
        }
    };
    hooks.toStreamImage = [](ImageEntry* entry, tbaseImageData* image, bool maskMode,
                             ColourContext* colour) -> QMRenderer::StreamImage* {
        if (!entry || !image) return nullptr;
        return asPanoImage(image)->toStreamImage(&entry->mask, maskMode, colour);
    };
    hooks.defaultParams = &defaultSamplerParams;
    setSamplerSourceHooks(hooks);
    // Hands out the entry's own parameters, not a copy, so writes through the pointer change the
    // entry.
    QMRenderer::setRowEntryParamsHook(
        [](ImageEntry* entry) -> ImageParams* { return entry ? &entry->params : nullptr; });
}

// Looks at the first context only and returns -1 when it has no entry or no image with a size. For
// kind 512 the result is the image width in pixels instead of the entry's hfov.
double firstImageFieldOfView(const std::vector<SamplerContext>& contexts, int projectionKind)
{
    if (contexts.empty() || !contexts.front().entry) return -1.0;
    const SamplerContext& first = contexts.front();
    const PanoImage* image = first.entry->image(first.imageChoice);
    if (!image || image->width() <= 0 || image->height() <= 0) return -1.0;
    return projectionKind == 512 ? double(image->width()) : first.entry->params.hfov;
}

} // namespace norv
