#pragma once

#include "engine/geometry/GeometryTypes.h"
#include "engine/image/BaseImage.h"
#include "engine/image/Histogram.h"
#include "engine/image/IccProfileBuffer.h"
#include "engine/image/PixelTypes.h"
#include "engine/io/ImageIoRegistry.h"
#include "engine/parallel/ThreadPool.h"
#include "engine/project/singlerow/SingleRowImage.h"

#include <cstdint>
#include <memory>
#include <string>

namespace norv {

class ColourContext;
class ExifInfo;
namespace QMMatching {
struct GreyImage;
}
class ImageMask;
class PixelConverter;
namespace QMRenderer {
class StreamImage;
}

// The source file of an image and what its last probe or load found.
struct SourceImageFile
{
    std::u16string path;
    ImageLoadResult loadResult;
    int sourcePixelType = 0; // the pixel type the probe reported for the file
    int loadStatus = 0;      // 2 after a failed pixel load, 3 after a failed probe
    bool keepDepth = false;  // files deeper than 8 bits per channel get a 16-bit working image
    int rawEngine = 0;       // RAW decoding engine handed to the plug-in
};

// A file from which an image's pixels can be loaded again: the source file itself
// (isSourceFile, read with its EXIF orientation), or a temporary copy written by the project
// with the size and profile of the pixels it holds.
struct CachedImageFile
{
    std::u16string path;
    bool isSourceFile = true; // no temporary copy exists, so there is nothing to delete
    int exifOrientation = 0;  // 1 to 8, 0 none; applied after a reload from the source file
    int width = 0;
    int height = 0;
    IccProfileBuffer iccProfile;
    std::uint64_t digest = 0; // bmpDigest of the pixels a temporary copy was written from; 0 unknown
};

struct ImageFiles
{
    SourceImageFile source;
    CachedImageFile sourceCache; // where the source's pixels come back from
    CachedImageFile warpedCache; // the warped image of the single-row pipeline
};

// One source image held in memory: pixels and embedded profile, single-row placement, a
// histogram of its pixels and the record of its source file and cached copies. Every image entry
// of a project owns one, and every other in-memory image built from a file or another image is
// one. Its pixels may be dropped (release) and loaded again (reloadPixels). No lock of its own:
// one thread at a time, except that the sampler reloads under its global lock.
class PanoImage : public BaseImage, public singlerow::SingleRowImage
{
public:
    // Allocated pixels (contents undefined), no profile, default file records. Throws
    // std::bad_alloc as tbaseImageData.
    PanoImage(int width, int height, int pixelType);
    // The load result's size in the working pixel type for the file (workingPixelType), pixels
    // allocated but not loaded: loadFromSource comes next. Throws std::bad_alloc, also for a
    // size of 0.
    explicit PanoImage(const SourceImageFile& fileInfo);
    // Pixels and profile bytes, then copyFileInfo.
    PanoImage(const PanoImage& other);
    // The other's pixels converted into pixelType through `converter` (null: the program's
    // default), its profile bytes, then copyFileInfo. Throws std::bad_alloc; std::invalid_argument
    // when the pair of pixel types has no conversion.
    PanoImage(const PanoImage& other, int pixelType, const PixelConverter* converter);
    PanoImage& operator=(const PanoImage&) = delete;
    // Deletes the temporary copies the cache records name (never a source file).
    ~PanoImage() override;

    // The other's source record and single-row placement; both cache records become defaults,
    // since a cache file belongs to exactly one image. Pixels, profile and histogram stay.
    virtual void copyFileInfo(const PanoImage& other);

    // Loads the pixels from files.source through the program's image registry, in this image's
    // pixel type, at the load result's size. exif, icc and isFloat (1 when this image's type is
    // a float type) may be null. False, changing nothing, when the size is unknown; false with
    // loadStatus 2 when the load fails (the pixels are then undefined). Throws std::bad_alloc
    // when the pixels cannot be allocated.
    bool loadFromSource(const PixelConverter* converter, ExifInfo* exif, IccProfileBuffer* icc, int* isFloat,
                        bool auxiliaryLoad);
    // The same with the rows going to rowPointer and rowDone (`user` handed to both) in place of
    // this image's row table: they decide where each decoded row goes.
    bool loadFromSourceInto(IoRowPointerFn rowPointer, IoRowDoneFn rowDone, void* user,
                            const PixelConverter* converter, ExifInfo* exif, IccProfileBuffer* icc,
                            int* isFloat, bool auxiliaryLoad);
    // Brings dropped pixels back from `cache` (files.sourceCache or files.warpedCache): from the
    // source file with the recorded orientation, or from the temporary copy with the recorded
    // profile; converted to the working space of `colour` when given. False when the record has
    // no size or the load fails: the pixels are then allocated but undefined.
    bool reloadPixels(CachedImageFile& cache, ColourContext* colour);

    // A new image of width x height in pixelType (0: this image's type) resampled from this one
    // (resampleInto), with this image's profile and default file records.
    std::unique_ptr<PanoImage> scaledCopy(int width, int height, ProgressFn progress,
                                          const PixelConverter* converter, int pixelType);

    // Fills `destination` (allocated, its final size and type) from this image: area averaging
    // when it is smaller in both directions, else bicubic samples at corner-aligned positions.
    // Pixel types outside 4, 4096, 8192, 0x100000 and 0x400000 leave the destination as it was.
    // Leaves this image's sampler table at bicubic on the sampling path. `progress` is accepted
    // for the callers' sake and never called.
    void resampleInto(PanoImage& destination, const PixelConverter* converter, ProgressFn progress);
    // Area averaging into a smaller destination; false when the pair cannot be averaged.
    bool areaAverageInto(PanoImage& destination, const PixelConverter* converter, ProgressFn progress);

    // ---- Copies for the alignment pipelines: new images with default file records ----

    // An 8-bit copy of width x height: bilinear samples at ((x + 0.25) W / width, ...), on the
    // calling thread. Leaves this image's sampler table at bilinear.
    std::unique_ptr<PanoImage> sampledCopy(int width, int height);
    // Turns the image about its centre by `radians` (positive: clockwise on the screen), keeping
    // the whole turned picture (transparent corners) or, with crop, the inner rectangle; the
    // image then holds the result. Angle 0 changes nothing. False, with the image untouched, for
    // pixel types other than 8- and 16-bit, half and float RGBA. `progress` gets i / height every
    // fifth output row.
    bool rotateByAngle(bool crop, double radians, ProgressFn progress);
    // The rectangle (x0, y0) .. (x1, y1), corners inclusive and in either order, clipped to the
    // image, in this image's type with its profile; null when it lies entirely outside.
    std::unique_ptr<PanoImage> croppedCopy(const IntRect& rect);
    // An 8-bit copy reduced by averaging blocks of factor x factor pixels; null for a factor
    // below 1.
    std::unique_ptr<PanoImage> reducedCopy(int factor);
    // The block averages of the region x0 <= x < x1, y0 <= y < y1 with a brightness offset added
    // to every channel first; blocks outside the image stay empty (all bytes 255). Null for a
    // factor below 1.
    std::unique_ptr<PanoImage> reducedRegion(const IntRect& rect, int factor, int brightnessOffset);

    // Every pixel fully opaque (types 4, 4096, 0x100000, 0x400000; others unchanged). Nothing
    // without pixel memory.
    void makeOpaque();
    // One grey byte per pixel into `out` (width bytes per row, rowBytes apart), transparency
    // ignored: luma weights (0.299, 0.587, 0.114) or equal thirds. Half and float pixels go
    // through `converter` (null: the program's default) to 8 bits first. False, writing
    // nothing, for other pixel types or an image without pixels.
    bool writeGreyPixels(bool lumaWeights, const PixelConverter* converter, std::uint8_t* out,
                         std::ptrdiff_t rowBytes) const;
    // The grey image the keypoint detectors take, of this image's size, from writeGreyPixels;
    // for other pixel types its pixels stay 0. Owned by the caller; throws std::bad_alloc.
    std::unique_ptr<QMMatching::GreyImage> toGreyImage(bool lumaWeights,
                                                       const PixelConverter* converter) const;
    // Resizes `destination` (of this image's pixel type) to this image's size and copies every
    // row into it in parallel (copyRowsParallel).
    void copyPixelsTo(tbaseImageData& destination) const;

    // An out-of-core copy for the samplers: the pixels (reloaded from files.sourceCache when
    // dropped, brought to the recorded size, and dropped again afterwards) with the mask in the
    // alpha (blend weights or the mask alone; no mask and no blend weights: the alpha as it is).
    // The caller owns the result. Null when dropped pixels cannot be reloaded. Throws
    // std::bad_alloc.
    QMRenderer::StreamImage* toStreamImage(const ImageMask* mask, bool blendWeights, ColourContext* colour);
    // Keeps a copy of the pixels as they are now in a stream image for the next toStreamImage,
    // which then takes it instead of decoding the source file again (once: a later call reloads).
    // Only for a caller that changes neither the pixels' source nor the working space before
    // that call. The copies of all images together stay within a share of the image system's
    // budget: false, keeping nothing, when this one would not fit or the image has no pixels.
    bool keepPixelsForStream();
    // Drops the kept copy, if any.
    void dropKeptPixels();
    bool hasKeptPixels() const { return keptPixels != nullptr; }

    Histogram histogram; // bound to this image's pixels; never copied
    ImageFiles files;
    // The pixels are what the source file gives, as it gives them, and stay there: the image has
    // no memory, and files.sourceCache is the file itself. Never copied.
    bool pixelsLeftInFile = false;
    // Blend weights, not the mask, are in the alpha: a window's preview samples the working
    // images with their weights there. Pixels loaded afresh hold none.
    bool alphaHoldsBlendWeights = false;

private:
    // Takes the kept copy when it still has this image's size and type; null otherwise.
    std::unique_ptr<QMRenderer::StreamImage> takeKeptPixels();

    std::unique_ptr<QMRenderer::StreamImage> keptPixels; // never copied
};

// The working pixel type of an image loaded from a file: 4096 for files deeper than 8 bits per
// channel when keepDepth is set (16-bit colour and grey, half and float RGBA, float grey), else 4.
int workingPixelType(int sourcePixelType, bool keepDepth);

// The average of one block of size x size pixels at (x, y) of an 8-bit (4) or 16-bit image
// (8-byte pixels) into an 8-bit pixel, clipped to the image; fully transparent pixels do not
// count. A nonzero brightness offset is added to every channel first (clamped). A block without
// counted pixels gives all bytes 255.
void blockAverageRgba8(const tbaseImageData& image, int x, int y, int size, PixelRgba8* out,
                       int brightnessOffset);
void blockAverageRgba16(const tbaseImageData& image, int x, int y, int size, PixelRgba8* out,
                        int brightnessOffset);

// Replaces the image's pixels (types 4 and 4096, or any 8-byte type read as 16-bit) by their
// relief: left and top neighbours minus right and bottom plus mid-grey, a quarter mixed with the
// pixel. Fully transparent pixels stay as they are.
void embossImage(PanoImage& image);

// Copies rows 0 .. rowCount - 1 of `source` into `destination` (same width and pixel type) on
// the image operation pool (poolMain unless a test installs another), in contiguous chunks.
void copyRowsParallel(const tbaseImageData& source, tbaseImageData& destination, int rowCount,
                      ProgressFn progress);

// Where a turned image goes: the output size and the output positions of the source's corners
// (top-left, top-right, bottom-right, bottom-left).
struct RotationFrame
{
    int width = 1;
    int height = 1;
    int corners[4][2] = {};
};
// The frame of an image of width x height turned by `radians`, whole or cropped to the inner
// rectangle.
RotationFrame rotationFrame(int width, int height, double radians, bool crop);
// Fills the frame from `image` by bilinear inverse mapping and makes the image the result. False
// for pixel types the samplers do not read (the image is untouched).
bool rotateImageIntoFrame(PanoImage& image, const RotationFrame& frame, const ProgressFn& progress);

} // namespace norv
