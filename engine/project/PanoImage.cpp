/*
 * Allocates images in a working pixel type, fills them from a source file through the image
 * registry, and brings dropped pixels back from that file or from a temporary copy. The source
 * path runs from reloadPixels through loadFromSource to loadFromSourceInto, and only then come
 * colour conversion and orientation. The records in `files` steer this: the load result gives the
 * size to allocate, and a cache record says where to read and whether the destructor has a file to
 * delete. Constructors set the outline from the size before they take over another image's
 * placement.
 */
#include "engine/project/PanoImage.h"

#include "engine/image/ColourContext.h"
#include "engine/image/PixelConverter.h"
#include "engine/image/PixelTypes.h"
#include "engine/image/StreamImage.h"
#include "engine/io/CacheImageFiles.h"
#include "engine/io/ExifInfo.h"
#include "engine/io/ImageIoHost.h"
#include "engine/io/PathUtilities.h"

#include <stdexcept>

namespace norv {

namespace {

// Deletes the temporary copy a record names; source files are never touched.
void deleteCacheFile(CachedImageFile& cache)
{
    // Clearing the path after the deletion makes a second call on the same record do nothing.
    if (cache.isSourceFile || cache.path.empty()) return;
    deleteFile(cache.path);
    cache.path.clear();
}

void resetCacheRecord(CachedImageFile& cache)
{
    // Resets the record only and leaves the disk alone: the file named in the image copied from
    // still belongs to that image.
    cache.path.clear();
    cache.isSourceFile = true;
    cache.exifOrientation = 0;
    cache.width = cache.height = 0;
    cache.iccProfile.clear();
    cache.digest = 0;
}

} // namespace

int workingPixelType(int sourcePixelType, bool keepDepth)
{
    // Without keepDepth a deep file is reduced too: type 8192 gives Rgba16 with the flag and Rgba8
    // without it.
    if (!keepDepth) return PixelType::Rgba8;
    switch (sourcePixelType) {
    case 1024:
    case 2048:
    case 4096:
    case 8192:
    case 0x4000:
    case 0x8000:
    case 0x10000:
    case 0x20000:
    case 0x40000:
    case 0x80000:
    case 0x100000:
    case 0x400000:
    case 0x1000000:
    case 0x4000000:
        return PixelType::Rgba16;
    default:
        // 8-bit files, and the 12-byte float RGB codes, which keep an 8-bit working image.
        return PixelType::Rgba8;
    }
}

// BaseImage has to stay the first base class: bases are built in the order of their declaration,
// and SingleRowImage is handed the pixel data that BaseImage has just set up.
PanoImage::PanoImage(int width, int height, int pixelType)
    : BaseImage(width, height, pixelType), SingleRowImage(static_cast<tbaseImageData&>(*this)),
      histogram(this)
{
    setUnwarpedOutline(this->width(), this->height());
}

PanoImage::PanoImage(const SourceImageFile& fileInfo)
    : BaseImage(fileInfo.loadResult.width, fileInfo.loadResult.height,
                workingPixelType(fileInfo.sourcePixelType, fileInfo.keepDepth)),
      SingleRowImage(static_cast<tbaseImageData&>(*this)), histogram(this)
{
    setUnwarpedOutline(this->width(), this->height());
    files.source = fileInfo;
}

// The placement part and the histogram are bound to this object's own pixel data, not to the other
// image's.
PanoImage::PanoImage(const PanoImage& other)
    : BaseImage(other), SingleRowImage(static_cast<tbaseImageData&>(*this)), histogram(this)
{
    setUnwarpedOutline(this->width(), this->height());
    copyFileInfo(other);
}

PanoImage::PanoImage(const PanoImage& other, int pixelType, const PixelConverter* converter)
    : BaseImage(other.width(), other.height(), pixelType),
      SingleRowImage(static_cast<tbaseImageData&>(*this)), histogram(this)
{
    setUnwarpedOutline(this->width(), this->height());
    // Throwing here leaves nothing behind: the destructor body does not run for a half-built
    // object, but its bases and members are destroyed.
    if (!convertFrom(other, converter ? *converter : defaultPixelConverter))
        throw std::invalid_argument("PanoImage: no conversion between these pixel types");
    if (!other.profile.empty()) profile.copyFrom(other.profile);
    copyFileInfo(other);
}

PanoImage::~PanoImage()
{
    dropKeptPixels();
    deleteCacheFile(files.sourceCache);
    deleteCacheFile(files.warpedCache);
}

void PanoImage::copyFileInfo(const PanoImage& other)
{
    // Copying from itself would otherwise wipe this image's own cache records and lose track of
    // its temporary files.
    if (&other == this) return;
    files.source = other.files.source;
    resetCacheRecord(files.sourceCache);
    resetCacheRecord(files.warpedCache);
    copyPlacementFrom(other);
}

bool PanoImage::loadFromSource(const PixelConverter* converter, ExifInfo* exif, IccProfileBuffer* icc,
                               int* isFloat, bool auxiliaryLoad)
{
    return loadFromSourceInto(imageRowPointer, imageRowDone, this, converter, exif, icc, isFloat,
                              auxiliaryLoad);
}

bool PanoImage::loadFromSourceInto(IoRowPointerFn rowPointer, IoRowDoneFn rowDone, void* user,
                                   const PixelConverter* converter, ExifInfo* exif, IccProfileBuffer* icc,
                                   int* isFloat, bool auxiliaryLoad)
{
    SourceImageFile& source = files.source;
    // Tested before anything is touched, so loadStatus keeps its earlier value here, unlike after
    // a failed load.
    if (source.loadResult.width <= 0 || source.loadResult.height <= 0) return false;
    resize(source.loadResult.width, source.loadResult.height);
    if (isFloat) *isFloat = isFloatPixelType(pixelType()) ? 1 : 0;

    bool loaded = false;
    if (imageIoRegistry) {
        // Taken after the resize, so that the target describes the pixel memory the rows will go
        // to.
        LoadTarget target = loadTargetOf(*this);
        target.user = user;
        // The registry clears the result it is handed; the RAW settings in it must survive that.
        const RawDevelopSettings raw = source.loadResult.raw;
        const bool rawRecorded = source.loadResult.rawSettingsValid;
        loaded = imageIoRegistry->loadImage(
            source.path, rowPointer, rowDone, &target, source.loadResult, exif, rawRecorded ? &raw : nullptr,
            const_cast<PixelConverter*>(converter), false, source.rawEngine, icc, auxiliaryLoad);
        // The flag returns to its earlier value on success and on failure. The settings are put
        // back only on failure; after a successful load they stay as the registry left them.
        source.loadResult.rawSettingsValid = rawRecorded;
        if (rawRecorded && !loaded) source.loadResult.raw = raw;
    }
    // Without a registry `loaded` is still false, so that case also ends with status 2.
    if (!loaded) {
        source.loadStatus = 2;
        return false;
    }
    return true;
}

bool PanoImage::reloadPixels(CachedImageFile& cache, ColourContext* colour)
{
    // Held in memory from here on, where they may change.
    pixelsLeftInFile = false;
    // Both flags are reset before the outcome is known, so they are false after a failed reload
    // too.
    alphaHoldsBlendWeights = false;
    if (cache.isSourceFile) {
        if (files.source.loadResult.width <= 0 || files.source.loadResult.height <= 0) {
            resize(width(), height());
            return false;
        }
        // The old profile must go first, or a file without one would be converted with the profile
        // of earlier pixels.
        profile.clear();
        const bool loaded =
            loadFromSource(colour ? &colour->converter : nullptr, nullptr, &profile, nullptr, false);
        // A failed load leaves undefined pixels: nothing to convert or turn.
        if (!loaded) return false;
        if (colour) colour->convertToWorkingSpace(profile, *this);
        // Turned last, at the loaded size: EXIF values 5 to 8 exchange the axes, so a 6000 x 4000
        // file comes back as 4000 x 6000.
        if (cache.exifOrientation != 0) applyExifOrientation(*this, cache.exifOrientation);
        return true;
    }
    if (cache.width <= 0 || cache.height <= 0) {
        resize(width(), height());
        return false;
    }
    profile.clear();
    // The size comes from the cache record, not from the source's load result, because the copy
    // may hold pixels of another size. No orientation is applied on this path.
    resize(cache.width, cache.height);
    const bool loaded = loadBmpOrJpeg(*this, wideToUtf8(cache.path), false);
    // The recorded profile is set even when the load failed; only the conversion depends on
    // success.
    profile.copyFrom(cache.iccProfile);
    if (loaded && colour) colour->convertToWorkingSpace(profile, *this);
    return loaded;
}

std::unique_ptr<PanoImage> PanoImage::scaledCopy(int newWidth, int newHeight, ProgressFn progress,
                                                 const PixelConverter* converter, int type)
{
    auto result = std::make_unique<PanoImage>(newWidth, newHeight, type == 0 ? pixelType() : type);
    resampleInto(*result, converter, std::move(progress));
    result->profile.copyFrom(profile);
    return result;
}

} // namespace norv
