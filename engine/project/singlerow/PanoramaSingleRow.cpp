/*
 * Loads the images of a single-row panorama, works out the angles the panorama covers and puts it
 * back to an earlier stage of the run when something it depends on changes. An image comes in
 * through loadImageEntry and prepareLoadedImage, which either hold its pixels or leave them in the
 * picture's file until holdPicture reads them. After that state->stage tells how far the run has
 * come: the invalidate methods do nothing below their own stage, and otherwise bring pixels back
 * from the source or warped caches and set the stage back. An imported panorama takes its own
 * path, with a given pan range and an orientation matrix in place of a focal length.
 */
#include "engine/project/singlerow/PanoramaSingleRow.h"

#include "engine/host/AppSettings.h"
#include "engine/host/HostCallbacks.h"
#include "engine/image/ColourContext.h"
#include "engine/image/StreamImage.h"
#include "engine/io/ExifInfo.h"
#include "engine/io/ImageIoHost.h"
#include "engine/io/ImageIoRegistry.h"
#include "engine/geometry/OrientationMatrices.h"
#include "engine/io/PathUtilities.h"
#include "engine/project/PanoramaOrientation.h"
#include "engine/project/LoadReductions.h"
#include "engine/project/ImageEntry.h"
#include "engine/project/PanoImage.h"
#include "engine/project/PanoramaSettings.h"
#include "engine/project/singlerow/OverlapAlign.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>

namespace norv::singlerow {

namespace {

constexpr double degreesPerRadian = 180.0 / std::numbers::pi;

double distance(const QuadPoint& a, const QuadPoint& b)
{
    return std::hypot(b.x - a.x, b.y - a.y);
}

// False for a null entry, for one without a working image and for a working image that has a size
// but no memory.
bool hasPixels(const ImageEntry* entry)
{
    return entry && entry->workingImage && entry->workingImage->hasMemory();
}

// Every panorama gets its own number for its temporary file names: addresses repeat between
// documents and processes, so they cannot keep two projects' caches apart.
std::uint64_t nextPanoramaSerial()
{
    static std::atomic<std::uint64_t> serial{0};
    // The increment comes before the return, so the first number is 1 and 0 stays free to mean
    // "none drawn yet" in instanceSerial.
    return ++serial;
}

// Colour balance and the four tone curves back to neutral; the tone values stay.
void resetBalanceAndCurves(PostProcessingSettings& post)
{
    post.lightsR = post.lightsG = post.lightsB = 0;
    post.midtonesR = post.midtonesG = post.midtonesB = 0;
    post.shadowsR = post.shadowsG = post.shadowsB = 0;
    post.balanceActive = false;
    post.resetMasterCurve();
    post.resetRedCurve();
    post.resetGreenCurve();
    post.resetBlueCurve();
}

} // namespace

// The user sizes count for film type 5 only; unlisted types get 36 x 24. They come by value, so a
// caller may pass the same variables as input and output, as normaliseFilmSize does.
void normalisedFilmSize(int filmType, double userWidth, double userHeight, double& width, double& height)
{
    // Keeps a side within 2 to 100: 1.5 becomes 2 and 140 becomes 100. NaN is tested by itself
    // because it fails the comparison with 2.0 and std::min would hand it on.
    const auto clampUser = [](double v) { return std::isnan(v) || v < 2.0 ? 2.0 : std::min(v, 100.0); };
    switch (filmType) {
    case 2: width = 30.2, height = 10.0; break;
    case 3: width = 30.2, height = 16.7; break;
    case 4: width = 25.2, height = 16.7; break;
    case 5:
        width = clampUser(userWidth);
        height = clampUser(userHeight);
        break;
    default: width = 36.0, height = 24.0; break;
    }
}

PanoramaSingleRow::PanoramaSingleRow(const std::u16string& name, int documentId, ProjectState* state,
                                     PanoramaSettings* settings, GeoLocation* geoLocation)
    : PanoramaBase(name, documentId, state, settings, geoLocation)
{
    projectKind = 0;
}

PanoramaSingleRow::~PanoramaSingleRow()
{
    // Only the overlaps and the parked list are let go here; the base class destructor runs after
    // this body.
    releaseOverlaps();
    // The parked list holds its own references (mode 9 shows one image while the rest wait).
    releaseImageList(parkedImages);
}

void PanoramaSingleRow::releaseOverlaps()
{
    overlaps.clear();
}

void PanoramaSingleRow::normaliseFilmSize()
{
    normalisedFilmSize(settings->sensorFormat, settings->sensorWidth, settings->sensorHeight, settings->sensorWidth,
                       settings->sensorHeight);
}

// Writes the working images to their cache files and moves the stage on. The stage moves whether
// or not the writing succeeded, so the return value is the only sign of failure here.
bool PanoramaSingleRow::cacheSourceImages()
{
    char prefix[96];
    // Process, document and panorama number together keep the names apart: process 0x1a2b,
    // document 3 and serial 1 give "pan1a2b_3_1_oi_". The longest possible prefix stays well below
    // the 96 bytes.
    std::snprintf(prefix, sizeof prefix, "pan%llx_%d_%llx_oi_", (unsigned long long)appSettings.processId,
                  state->documentId, (unsigned long long)instanceSerial());
    const bool written = cacheWorkingImages(utf8ToWide(prefix), false);
    state->stage = StageSourceCached;
    return written;
}

// The number is drawn at the first call and kept, so every name built from it later belongs to the
// same panorama.
std::uint64_t PanoramaSingleRow::instanceSerial()
{
    if (serial == 0) serial = nextPanoramaSerial();
    return serial;
}

// An image counts as deep when its pixels take other than four bytes, the size of 8-bit RGBA.
// Entries without a working image are passed over.
int PanoramaSingleRow::countDeepImages() const
{
    int count = 0;
    for (const ImageEntry* entry : images)
        if (entry && entry->workingImage && entry->workingImage->bytesPerPixel() != 4) ++count;
    return count;
}

namespace {

// The sides makeThumbnail gives an image of width x height, twice (the load's two copies).
std::array<int, 4> thumbnailSides(int width, int height)
{
    const auto [w, h] = thumbnailSize(width, height);
    return {w, h, w, h};
}

// Orientation 1 is the upright one in EXIF, so only 2 to 8 ask for a turn or a mirror. Missing
// EXIF data or a missing tag counts as upright.
bool turnedByExif(const ExifInfo* exif)
{
    int code = 0;
    return exif && exif->orientation(code) && code >= 2 && code <= 8;
}

} // namespace

// Tries to take in the picture without decoding it: the entry gets the size, the EXIF data, the
// colour profile and a blank thumbnail. At each point where that turns out not to fit, the base
// class loads the picture from the start and what was built here is dropped.
std::unique_ptr<ImageEntry> PanoramaSingleRow::loadImageEntry(const std::u16string& path,
                                                              const RawDevelopSettings* preset)
{
    // Leaving the pixels in the file is tried for the first image of a project of kind 1 only,
    // since a non-empty list goes straight to the ordinary load.
    if (!pictureStaysInFile || projectKind != 1 || imported || !images.empty() || !imageIoRegistry)
        return PanoramaBase::loadImageEntry(path, preset);
    // Nothing of the picture is decoded here, only what its file says beside the pixels: the
    // run that leaves it in its file never shows the thumbnail, and even a reduced decode is a
    // serial pass over the whole entropy-coded stream before the tiles can start. A render reads
    // the pixels from the file; holdPicture makes the thumbnail when the pixels are held. A
    // picture that would not stand as decoded is loaded whole.
    ImageLoadRequest request(path, preset, true, settings->fileVersion);
    // The request gives size and pixel type. Anything whose working type is not 8-bit RGBA would
    // need converting, so it cannot stay as it lies in the file.
    if (!request.run() || request.result.width <= 0 || request.result.height <= 0 ||
        workingPixelType(request.pixelType, true) != PixelType::Rgba8)
        return PanoramaBase::loadImageEntry(path, preset);
    SourceImageFile source;
    source.path = path;
    source.keepDepth = true;
    source.loadResult = request.result;
    source.sourcePixelType = request.pixelType;
    const int w = source.loadResult.width, h = source.loadResult.height;
    auto loaded = std::make_unique<PanoImage>(1, 1, PixelType::Rgba8);
    // The 1 x 1 image gives up its memory and then takes over the properties of a w x h one. The
    // result reports the picture's full size while holding no pixels, and prepareLoadedImage reads
    // that size.
    loaded->release();
    tbaseImageProperties shape(w, h, PixelType::Rgba8, tbaseImageProperties::kindMemory);
    loaded->tbaseImageProperties::swap(shape);
    // Set before cachesPixelsOf is asked, so that the image it looks at already names its file.
    loaded->files.source = source;
    if (cachesPixelsOf(*loaded)) return PanoramaBase::loadImageEntry(path, preset);
    const std::array<int, 4> sides = thumbnailSides(w, h);
    auto entry = std::make_unique<ImageEntry>();
    entry->metadata.reset();
    entry->metadata.exif = std::make_shared<ExifInfo>();
    auto thumbnail = std::make_unique<PanoImage>(sides[0], sides[1], PixelType::Rgba8);
    // The thumbnail is cleared to zero because no pixels exist to fill it; holdPicture replaces it
    // once they do.
    for (int y = 0; y < sides[1]; ++y)
        if (void* row = imageRowPointer(thumbnail.get(), y, 0)) std::memset(row, 0, std::size_t(sides[0]) * 4);
    // The reader gets copies of the load result and the raw settings, so the source description
    // stored with the image keeps what the request reported.
    ImageLoadResult result = source.loadResult;
    const RawDevelopSettings raw = source.loadResult.raw;
    // Without rows to fill, every reader stops after the EXIF and the colour profile.
    const bool read = imageIoRegistry->loadImage(path, nullptr, nullptr, nullptr, result,
                                                 entry->metadata.exif.get(),
                                                 source.loadResult.rawSettingsValid ? &raw : nullptr,
                                                 &colourContext->converter, false, 0, &loaded->profile, false);
    // The orientation is known only after the EXIF data has been read, so this test cannot join
    // the earlier ones. A picture that needs turning has to be held in memory.
    if (!read || turnedByExif(entry->metadata.exif.get())) return PanoramaBase::loadImageEntry(path, preset);
    entry->loadedImage = std::move(loaded);
    // The presence of loadReductions is what tells prepareLoadedImage that the loaded image has no
    // pixels yet. Its working member carries the blank thumbnail there.
    auto reduced = std::make_unique<LoadReductions>(LoadReductionPlan{});
    reduced->working = std::move(thumbnail);
    entry->loadReductions = std::move(reduced);
    return entry;
}

// True while the working image has its size and type but its pixels have not been read from the
// file.
bool PanoramaSingleRow::pictureInFile(const ImageEntry& entry)
{
    return entry.workingImage && entry.workingImage->pixelsLeftInFile;
}

// Makes sure the working image has its pixels, reading them from the file if they were left there.
// Returns true at once when they were not left in the file, and false when there is no working
// image or the read fails.
bool PanoramaSingleRow::holdPicture(ImageEntry& entry)
{
    PanoImage* working = entry.workingImage.get();
    if (!working) return false;
    if (!working->pixelsLeftInFile) return true;
    const int w = working->width(), h = working->height();
    // The size must come back as it was, because outline and placement were set up for it. On
    // failure the half-read pixels are dropped and pixelsLeftInFile stays set, so pictureInFile
    // keeps answering yes.
    if (!working->reloadPixels(working->files.sourceCache, colourContext.get()) || working->width() != w ||
        working->height() != h) {
        working->release();
        return false;
    }
    working->pixelsLeftInFile = false;
    entry.thumbnail = makeThumbnail(working, colourContext ? &colourContext->converter : nullptr);
    // Before the caches are made the pixels may still change (edits, a mask): their cache must
    // then be a copy of its own, which cacheSourceImages writes.
    if (state->stage < StageSourceCached) {
        working->files.sourceCache = CachedImageFile{};
        working->files.warpedCache = CachedImageFile{};
    }
    return true;
}

// Turns the loaded image into the working image and its thumbnail. There are three ways: the
// pixels stay in the file, an imported image is taken over as it is, or a copy at the working
// scale is made, with the EXIF orientation applied last if asked for. An entry without a loaded
// image is left alone.
void PanoramaSingleRow::prepareLoadedImage(ImageEntry* entry, bool applyExifOrientation, bool toWorkingSpace)
{
    if (!entry || !entry->loadedImage) return;
    // EXIF data without a single tag is dropped, so the later null tests also cover a file that
    // had none.
    if (entry->metadata.exif && entry->metadata.exif->tagList().empty()) entry->metadata.exif.reset();
    PanoImage* loaded = entry->loadedImage.get();
    const PixelConverter* converter = colourContext ? &colourContext->converter : nullptr;
    // Moved out of the entry first, so the entry no longer holds the reductions on whichever path
    // the method ends.
    std::unique_ptr<LoadReductions> reduced = std::move(entry->loadReductions);
    if (reduced) {
        // The thumbnail stands for the loaded pixels only where every step below would leave
        // them as decoded and the working copy would be they; otherwise the file is read whole.
        const double scale = settings->singleRowWorkingScale;
        // Rounds to the nearest pixel and never below one: 3001 at scale 0.5 gives 1501, and 1 at
        // scale 0.2 gives 1 instead of 0.
        const auto side = [scale](int s) { return std::max(1, int(double(s) * scale + 0.5)); };
        const std::array<int, 4> sides = thumbnailSides(loaded->width(), loaded->height());
        const bool stays = toWorkingSpace && !imported && projectKind == 1 && reduced->working &&
                           !(applyExifOrientation && turnedByExif(entry->metadata.exif.get())) &&
                           !cachesPixelsOf(*loaded) && loaded->pixelType() == PixelType::Rgba8 &&
                           !(colourContext && colourContext->convertsPixels(loaded->profile, loaded->pixelType())) &&
                           side(loaded->width()) == loaded->width() && side(loaded->height()) == loaded->height() &&
                           reduced->working->width() == sides[0] && reduced->working->height() == sides[1];
        // Dropping the reductions sends the rest of the method down the ordinary path, which needs
        // real pixels; they are read here. If that fails the entry gets load status 2 and its
        // working image and thumbnail are not touched.
        if (!stays) {
            reduced.reset();
            if (!loaded->loadFromSource(converter, nullptr, &loaded->profile, nullptr, false)) {
                loaded->release();
                entry->loadStatus = 2;
                return;
            }
        }
    }
    // Comes before the working image is made, so the copy takes over both the converted pixels and
    // the profile that goes with them.
    if (toWorkingSpace && colourContext) colourContext->convertToWorkingSpace(loaded->profile, *loaded);
    cacheRawOriginal(loaded, 0);
    entry->workingImage.reset();
    entry->thumbnail.reset();
    if (reduced) {
        // The working image is the file's pixels, left in the file: of their size and type, with
        // the file as its source cache, and no memory.
        auto working = std::make_unique<PanoImage>(1, 1, loaded->pixelType());
        // As in loadImageEntry, releasing the memory and swapping in the properties gives an image
        // of full size without pixels.
        working->release();
        tbaseImageProperties shape(loaded->width(), loaded->height(), loaded->pixelType(),
                                   tbaseImageProperties::kindMemory);
        working->tbaseImageProperties::swap(shape);
        working->profile.copyFrom(loaded->profile);
        working->files.source = loaded->files.source;
        working->files.sourceCache = loaded->files.sourceCache;
        working->files.warpedCache = CachedImageFile{};
        // Marks the image for holdPicture, which clears the flag once the pixels are in memory.
        working->pixelsLeftInFile = true;
        working->setUnwarpedOutline(working->width(), working->height());
        entry->workingImage = std::move(working);
        entry->thumbnail = std::move(reduced->working);
        return;
    }
    // An imported panorama is neither scaled nor copied. The raw pointer loaded still points to
    // the same object, but entry->loadedImage is null from here on.
    if (imported) {
        entry->workingImage = std::move(entry->loadedImage);
    } else {
        const double scale = settings->singleRowWorkingScale;
        const auto side = [scale](int s) { return std::max(1, int(double(s) * scale + 0.5)); };
        const int w = side(loaded->width()), h = side(loaded->height());
        std::unique_ptr<PanoImage> working;
        // Read before the swap below, which exchanges the data of the two images.
        const int type = loaded->pixelType();
        if (w == loaded->width() && h == loaded->height() && loaded->hasMemory() &&
            (type == PixelType::Rgba8 || type == PixelType::Rgba16)) {
            // At the loaded size a working copy of integer pixels is the same rows (see
            // PanoImage::resampleInto), and the loaded pixels are released right after: they
            // move over instead, which spares a second image of their size and its first touch.
            working = std::make_unique<PanoImage>(1, 1, type);
            working->swapData(*loaded);
            loaded->release();
            // The loaded image gets its size and type back after the release, so it still
            // describes the picture although its pixels have moved.
            tbaseImageProperties shape(w, h, type, tbaseImageProperties::kindMemory);
            loaded->tbaseImageProperties::swap(shape);
            working->profile.copyFrom(loaded->profile);
        } else {
            working = loaded->scaledCopy(w, h, {}, converter, type);
        }
        working->files.source = loaded->files.source;
        // The working copy starts with empty cache records instead of the loaded image's;
        // cacheSourceImages has the working images written later.
        working->files.sourceCache = CachedImageFile{};
        working->files.warpedCache = CachedImageFile{};
        entry->workingImage = std::move(working);
        loaded->release();
    }
    PanoImage* working = entry->workingImage.get();
    int orientation = 0;
    if (applyExifOrientation && entry->metadata.exif && entry->metadata.exif->orientation(orientation) &&
        orientation >= 2 && orientation <= 8) {
        const ExifOrientationSteps steps = norv::applyExifOrientation(*working, orientation);
        // The turn already made to the pixels is also noted in the edits, rotation before
        // mirroring, so the record agrees with what the image shows.
        if (steps.rotationDegrees) entry->edits.addRotation(steps.rotationDegrees);
        if (steps.mirror) entry->edits.toggleMirror();
    }
    // Outline and thumbnail come after the orientation, because codes 5 to 8 exchange width and
    // height.
    working->setUnwarpedOutline(working->width(), working->height());
    entry->thumbnail = makeThumbnail(working, converter);
}

// Undoes the full circle before the base class resets. With fullCircle set, the last list entry is
// an extra one and goes away; a lone image is kept.
void PanoramaSingleRow::reset()
{
    if (settings->fullCircle) {
        settings->fullCircle = false;
        if (images.size() > 1) {
            ImageEntry* copy = images.back();
            images.pop_back();
            // fetch_sub returns the count before the subtraction, so 1 means that this list held
            // the last reference.
            if (copy->refCount.fetch_sub(1) <= 1) releaseImageEntry(copy);
        }
    }
    PanoramaBase::reset();
}

// Computes the pan and tilt range of the canvas, or of the crop quad in mode 5, and stores it in
// extent. Each return of false in this method leaves extent as it was. The second argument is not
// used.
bool PanoramaSingleRow::updateFieldOfView(double first, double)
{
    const int mode = int(first);
    int size[2];
    canvasSize(size);
    if (imported) return importedFieldOfView(mode);
    if (state->stage <= 4) return false;
    double width = size[0], height = size[1];
    // From this stage on the canvas is counted in output pixels, while the focal length below is
    // in working pixels. With a working scale of 0.5 and an output scale of 1, a canvas 8000 wide
    // counts as 4000.
    if (state->stage > 11 && settings->outputScale > 0) {
        width *= settings->singleRowWorkingScale / settings->outputScale;
        height *= settings->singleRowWorkingScale / settings->outputScale;
    }
    // Corner 0 to corner 1 is the crop's width and corner 0 to corner 3 its height. These lengths
    // replace the canvas size, including the scaling done above.
    if (mode == 5) {
        width = distance(cropQuad[1], cropQuad[0]);
        height = distance(cropQuad[3], cropQuad[0]);
    }
    double sumH = 0, sumW = 0;
    int n = 0;
    for (const ImageEntry* entry : images) {
        if (!entry->workingImage) continue;
        const PanoImage& image = *entry->workingImage;
        sumH += image.height();
        // Columns trimmed at the seams are added back, so the focal length in pixels does not
        // change when an image is trimmed.
        sumW += image.width() + image.placement.trimLeft + image.placement.trimRight;
        ++n;
    }
    if (n == 0) return false;
    const double meanH = sumH / n, meanW = sumW / n;
    if (meanH == 0 || meanW == 0) return false;
    const double diagonal =
        std::max(std::sqrt(settings->sensorWidth * settings->sensorWidth + settings->sensorHeight * settings->sensorHeight),
                 1.0);
    // The focal length in pixels comes from the two diagonals, so it is the same for upright and
    // sideways pictures. With 50 mm on 36 x 24 film and images of 3000 x 2000, the diagonals are
    // 43.27 and 3605.55 and f is about 4167; a canvas 9000 wide then spans about 123.8 degrees.
    double f = settings->focalLength / diagonal * std::sqrt(meanH * meanH + meanW * meanW);
    if (f == 0 || std::isnan(f)) f = 1;
    if (f < 0) return false;
    PanoExtent e;
    e.panMin = 0;
    e.panMax = width / f * degreesPerRadian;
    // A full circle fixes the pan range, so f is derived from the width instead and the tilt
    // follows that scale.
    if (settings->fullCircle) {
        e.panMax = 360;
        f = width / (2 * std::numbers::pi);
    }
    // The horizon is the share of the height that lies on the negative tilt side. In the spherical
    // case, 40 degrees of height and a horizon of 0.25 give -10 to 30.
    const double t = settings->horizon;
    if (settings->spherical) {
        const double v = height / f * degreesPerRadian;
        e.tiltMin = -v * t;
        e.tiltMax = v * (1 - t);
    } else {
        // A cylinder is flat in the vertical direction, so heights turn into angles through the
        // arc tangent. With f 4167, height 2000 and horizon 0.5 this gives about 13.5 degrees to
        // either side.
        e.tiltMin = -std::atan(height * t / f) * degreesPerRadian;
        e.tiltMax = std::atan(height * (1 - t) / f) * degreesPerRadian;
    }
    extent = e;
    return true;
}

// Works without a focal length: the known pan range divided by the width gives the angle per
// pixel, and the tilt follows from that. It reads canvasSizeCache, so callers call canvasSize
// first.
bool PanoramaSingleRow::importedFieldOfView(int mode)
{
    double w = canvasSizeCache[0], h = canvasSizeCache[1];
    const double height = h;
    PanoExtent e = extent;
    if (mode == 5) {
        w = distance(cropQuad[1], cropQuad[0]);
        h = distance(cropQuad[3], cropQuad[0]);
    } else {
        e.panMax = settings->fullCircle ? 360.0 : importedPanRange;
    }
    // A canvas or crop without extent has no angle per pixel.
    if (!(w > 0) || !(h > 0)) return false;
    // Starts from the imported horizon each time, so the shift for a crop in mode 5 does not add
    // up over repeated calls.
    settings->horizon = importedHorizon;
    // Radians per pixel: 180 degrees over 6000 pixels give about 0.000524, so 2000 pixels of
    // height in a spherical picture span 60 degrees.
    const double r = (e.panMax - e.panMin) / (w * degreesPerRadian);
    if (mode == 5) {
        e.panMax = r * w * degreesPerRadian;
        // Expresses the horizon as a share of the crop's height. On a canvas 1000 high with the
        // horizon at 0.5, a crop 600 high whose top edge lies at 100 gives (500 - 100) / 600,
        // about 0.667.
        settings->horizon = (height * importedHorizon - (cropQuad[0].y + cropQuad[1].y) / 2) / h;
    }
    const double t = settings->horizon;
    if (settings->spherical) {
        const double v = r * h * degreesPerRadian;
        // A sphere ends at its poles, so the tilt stops at 90 degrees either way.
        e.tiltMin = std::max(-v * t, -90.0);
        e.tiltMax = std::min(v * (1 - t), 90.0);
    } else {
        e.tiltMin = -std::atan(h * t * r) * degreesPerRadian;
        e.tiltMax = std::atan((1 - t) * h * r) * degreesPerRadian;
    }
    extent = e;
    return true;
}

// Takes over the range and horizon of a finished panorama. The fields must be set before
// importedFieldOfView runs, since it reads them; from 359.9999 degrees the picture counts as a
// full circle, which leaves room for rounding.
void PanoramaSingleRow::setImportedPanorama(double panRange, double horizon)
{
    imported = true;
    importedHorizon = horizon;
    importedPanRange = panRange;
    settings->fullCircle = panRange >= 359.9999;
    extent.panMin = 0;
    int size[2];
    canvasSize(size);
    importedFieldOfView(0);
}

// Brings the warped pixels back after they were released. The first image's memory stands for the
// whole row, so nothing is read when it has pixels. An image that fails makes the result false but
// does not keep the others from loading.
bool PanoramaSingleRow::reloadWarpedImages(bool withPendingMarks)
{
    if (images.empty() || hasPixels(images[0])) return true;
    bool result = true;
    for (std::size_t i = 0; i < images.size(); ++i) {
        PanoImage* image = images[i]->workingImage.get();
        if (!image) {
            result = false;
            continue;
        }
        SingleRowPlacement& p = image->placement;
        p.detailsPrepared = false;
        CachedImageFile& cache = image->files.warpedCache;
        int w = cache.isSourceFile ? image->files.source.loadResult.width : cache.width;
        int h = cache.isSourceFile ? image->files.source.loadResult.height : cache.height;
        if (w < 1 || h < 1) {
            image->resize(image->width(), image->height());
            result = false;
            continue;
        }
        // Orientations 5 to 8 lay the picture on its side: a 6000 x 4000 source file yields an
        // image of 4000 x 6000, and only then can the sizes be compared.
        if (cache.isSourceFile && cache.exifOrientation >= 5 && cache.exifOrientation <= 8) std::swap(w, h);
        if (w != image->width() || h != image->height()) {
            // Trimmed at a seam: the overlaps grow back by exactly the trimmed columns. The last
            // image has no next image to give its right trim to.
            for (int k = 0; k < 4; ++k) p.quad[k] = p.warpQuad[k];
            // An image's overlap is the one with the image before it. If a cache 3000 wide was
            // trimmed by 40 on the left and 60 on the right, this image's overlap grows by 40 and
            // the next image's by 60.
            p.overlap += p.trimLeft;
            if (i + 1 < images.size() && images[i + 1]->workingImage)
                images[i + 1]->workingImage->placement.overlap += p.trimRight;
            p.trimLeft = p.trimRight = 0;
        }
        image->profile.clear();
        if (!image->reloadPixels(cache, colourContext.get())) result = false;
        // The first image has no image before it, so it has no overlap to mark.
        if (withPendingMarks && i > 0) p.overlapPending = true;
    }
    // Freshly read pixels do not show the imported picture's turn, so recentreImported has to
    // apply it again.
    importedPixelsOriented = false;
    return result;
}

// Goes back to the cached source images and forgets everything that matching produced: placements,
// parameters, overlaps and warped files. The stage is set back even if an image could not be read,
// which the result reports.
bool PanoramaSingleRow::invalidateMatching()
{
    if (state->stage < StageAlignerStarted) return true;
    resultImage.reset();
    int size[2];
    canvasSize(size);
    settings->postProcessing.reset();
    bool result = true;
    for (ImageEntry* entry : images) {
        PanoImage* image = entry->workingImage.get();
        if (!image) continue;
        const SingleRowPlacement& p = image->placement;
        // An image that was neither warped nor trimmed and is still in memory keeps its pixels,
        // which saves reading it again. Projects of kind 1 reload in any case.
        const bool untouched = !p.warped && p.trimLeft <= 0 && p.trimRight <= 0 && image->hasMemory();
        if (!untouched || projectKind == 1)
            if (!image->reloadPixels(image->files.sourceCache, colourContext.get())) result = false;
    }
    importedPixelsOriented = false;
    for (ImageEntry* entry : images) {
        entry->selected = false;
        entry->params.reset();
        if (PanoImage* image = entry->workingImage.get()) {
            image->resetPlacement();
            image->placement.colourTableValid = false;
            for (int k = 0; k < 4; ++k) image->placement.quad[k] = image->placement.warpQuad[k] = QuadPoint{};
        }
    }
    releaseOverlaps();
    for (ImageEntry* entry : images) {
        PanoImage* image = entry->workingImage.get();
        if (!image) continue;
        CachedImageFile& warped = image->files.warpedCache;
        // The warped cache can be the picture's source file itself, which must not be deleted.
        // Only a cache file of its own is removed.
        if (!warped.isSourceFile && !warped.path.empty()) {
            std::remove(wideToUtf8(warped.path).c_str());
            warped.path.clear();
        }
    }
    state->stage = StageSourceCached;
    return result;
}

// Goes back to the warped images and marks their colour tables as no longer valid. Geometry and
// overlaps stay, so the reload does not mark the overlaps as pending.
bool PanoramaSingleRow::invalidateExposure()
{
    if (state->stage < StageWarped) return true;
    resultImage.reset();
    resetBalanceAndCurves(settings->postProcessing);
    bool result = true;
    if (!images.empty() && !hasPixels(images[0])) {
        result = reloadWarpedImages(false);
        int size[2];
        canvasSize(size);
    }
    for (ImageEntry* entry : images)
        if (entry->workingImage) entry->workingImage->placement.colourTableValid = false;
    state->stage = StageWarped;
    return result;
}

// Shared by the two render invalidations. Unlike invalidateExposure it has reloaded overlaps
// marked as pending, and the field of view mode matters for an imported panorama only.
bool PanoramaSingleRow::reloadForRender(int fieldOfViewMode)
{
    resultImage.reset();
    resetBalanceAndCurves(settings->postProcessing);
    bool result = true;
    if (!images.empty() && !hasPixels(images[0])) result = reloadWarpedImages(true);
    if (imported) recentreImported(fieldOfViewMode);
    return result;
}

void PanoramaSingleRow::recentreImported(int fieldOfViewMode)
{
    if (images.empty()) {
        updateFieldOfView(fieldOfViewMode, 0);
        return;
    }
    // The imported picture is shown with its middle straight ahead: its orientation turned by
    // half its pan range gives the angles it is seen under.
    const double half = (extent.panMax - extent.panMin) * std::numbers::pi / 360.0;
    Matrix4 orientation;
    std::copy(std::begin(importedOrientation), std::end(importedOrientation), orientation.begin());
    Matrix4 m;
    multiplyMatrix4(rotationMatrixYawPitchRoll(Vec4(0, 0, 0, 1), half, 0, 0), m, orientation);
    // Reads the angles back out of the combined matrix. Rounding can push the element slightly
    // past 1, where asin would return NaN, hence the clamp.
    double yaw = std::atan2(m[2], m[10]), pitch = std::asin(std::clamp(-m[6], -1.0, 1.0)), roll = std::atan2(m[4], m[5]);
    normalizeOrientationRadians(yaw, pitch, roll);
    ImageEntry& first = *images[0];
    const double degrees = 180.0 / std::numbers::pi;
    first.params.yaw = yaw * degrees;
    first.params.pitch = pitch * degrees;
    first.params.roll = roll * degrees;
    updateFieldOfView(fieldOfViewMode, 0);
    // A turned picture is rendered again, upright and centred, over the panorama's extent.
    const double halfDegrees = half * degrees;
    // Compares angles around the circle, so 180 and -180 count as equal: their difference of 360
    // wraps to 0.
    const auto off = [](double a, double b) {
        double d = std::fmod(std::fabs(a - b), 360.0);
        return std::min(d, 360.0 - d) > 1e-9;
    };
    // Pixels that show the turn already are not turned a second time.
    const bool turned = off(first.params.yaw, halfDegrees) || off(first.params.pitch, 0) || off(first.params.roll, 0);
    if (turned && !(importedPixelsOriented && hasPixels(&first)))
        reprojectImage(first, extent, settings->spherical ? ProjectionKind::Spherical : ProjectionKind::Cylindrical);
    importedPixelsOriented = true;
    // The pixels now show the turn, so the parameters go back to upright and centred; left as they
    // were, the next reprojection would apply the turn twice.
    first.params.yaw = halfDegrees;
    first.params.pitch = first.params.roll = 0.0;
}

// The resting position is a yaw of half the pan range with no pitch or roll; anything else is a
// turn not yet worked into the pixels.
bool PanoramaSingleRow::importedPictureTurned() const
{
    if (!imported || images.empty()) return false;
    const ImageParams& a = images[0]->params;
    return a.yaw != (extent.panMax - extent.panMin) / 2 || a.pitch != 0 || a.roll != 0;
}

// Makes the user-visible turn permanent: first the pixels, then the stored orientation, then the
// parameters. The parameters are cleared last because both earlier steps read them.
bool PanoramaSingleRow::applyImportedTurn()
{
    if (!importedPictureTurned()) return false;
    ImageEntry& first = *images[0];
    const double half = (extent.panMax - extent.panMin) / 2;
    ImageParams& a = first.params;
    reprojectImage(first, extent, settings->spherical ? ProjectionKind::Spherical : ProjectionKind::Cylindrical);
    const double radians = std::numbers::pi / 180.0;
    Matrix4 orientation;
    std::copy(std::begin(importedOrientation), std::end(importedOrientation), orientation.begin());
    multiplyMatrix4(
        rotationMatrixYawPitchRoll(Vec4(0, 0, 0, 1), (a.yaw - half) * radians, a.pitch * radians, a.roll * radians),
        orientation, orientation);
    std::copy(orientation.begin(), orientation.end(), std::begin(importedOrientation));
    a.yaw = half;
    a.pitch = a.roll = 0.0;
    importedPixelsOriented = true;
    state->projectionApplied = true;
    return true;
}

// Keeps the field of view on the whole canvas (mode 0) and brings the image corrections up to date
// before the host redraws its overview. That callback is optional.
bool PanoramaSingleRow::invalidateRenderColour()
{
    if (state->stage < StageReadyToRender) return true;
    const bool result = reloadForRender(0);
    int size[2];
    canvasSize(size);
    updateAllImageCorrections();
    if (hostCallbacks->refreshOverview) hostCallbacks->refreshOverview();
    state->stage = StageReadyToRender;
    return result;
}

// Takes the field of view from the crop quad (mode 5) for an imported panorama. The stage is set
// back before autoCrop runs, so the crop is found for a panorama that is ready to render.
bool PanoramaSingleRow::invalidateRenderExtent()
{
    if (state->stage < StageReadyToRender) return true;
    const bool result = reloadForRender(5);
    state->stage = StageReadyToRender;
    autoCrop();
    return result;
}

// Gives both images the columns back that were trimmed at their common seam and marks the overlap
// for new work. Returns false when there is no such pair, and true without any change when the
// overlap is pending already.
bool PanoramaSingleRow::joinWithNextImage(int index)
{
    if (index < 0 || index >= int(images.size()) - 1) return false;
    PanoImage* a = images[std::size_t(index)]->workingImage.get();
    PanoImage* b = images[std::size_t(index) + 1]->workingImage.get();
    if (!a || !b) return false;
    if (b->placement.overlapPending) return true;
    // Read before the trims are undone below, because the overlap has to grow by exactly these
    // columns: 300 with trims of 60 and 40 becomes 400.
    const int trimmedB = b->placement.trimLeft, trimmedA = a->placement.trimRight;
    a->undoTrimRight(false, colourContext.get());
    b->undoTrimLeft(false, colourContext.get());
    b->placement.overlap += trimmedA + trimmedB;
    b->placement.detailsPrepared = false;
    b->placement.overlapPending = true;
    return true;
}

} // namespace norv::singlerow
