#pragma once

#include "engine/parallel/ThreadPool.h"

#include <memory>

namespace norv {

class tbaseImageData;
class PixelConverter;
class PostProcessor;

// Exact area averaging: every destination pixel is the coverage-weighted mean of the source
// pixels under its footprint (a box of source width / destination width by source height /
// destination height pixels whose edge pixels count with the part the box covers). Empty source
// pixels are left out, and a destination pixel stays empty unless more than half of its footprint
// is covered by non-empty ones. Colours are not weighted by opacity.
//
// Any pair of the computing pixel types 4, 4096, 8192, 0x100000 and 0x400000: between integer
// types the stored values are averaged as they are, from integer to half or float the source is
// linearised by `converter`, from half or float to integer the result is encoded by
// `postProcessor` when given, else by `converter`. A 8192 image crossing to another type keeps
// its colour range (0..32767 against 0..65535 of 4096).
//
// The destination has its final size and pixel type; every pixel of it is written. The work
// runs as column strips (at least 128 destination columns each, one per worker) on the image
// operation pool; the result does not depend on the number of workers. Progress, the fraction of
// source rows read, reaches `progress` only on the progress thread.

// False, writing nothing, for a pair outside those types, a destination wider or higher than the
// source, or a source without pixels under a destination with some. True without work for a
// destination without pixels.
bool areaAverageImages(const tbaseImageData& source, tbaseImageData& destination, const PixelConverter* converter,
                       const PostProcessor* postProcessor, ProgressFn progress);

// The in-memory reduction of source images: areaAverageImages with defaultPixelConverter and no
// post-processor.
bool downscaleAreaAverage(const tbaseImageData& source, tbaseImageData& destination, ProgressFn progress);

// areaAverageImages fed one source row at a time, top to bottom, on the calling thread: the same
// pixels as over an image of those rows, without that image ever being held whole (a loader
// reduces rows as a decoder makes them). One thread at a time; the destination belongs to it
// until the last row.
class AreaAverageRowFeed
{
public:
    // Into `destination` (allocated, its final size and type) from sourceWidth x sourceHeight
    // pixels of sourceType; the types and `converter` as for areaAverageImages.
    AreaAverageRowFeed(int sourceType, int sourceWidth, int sourceHeight, tbaseImageData& destination,
                       const PixelConverter* converter);
    ~AreaAverageRowFeed();
    AreaAverageRowFeed(const AreaAverageRowFeed&) = delete;
    AreaAverageRowFeed& operator=(const AreaAverageRowFeed&) = delete;

    // False for what areaAverageImages refuses: addRow then does nothing.
    bool valid() const { return feed != nullptr; }
    // The next source row, sourceWidth pixels of sourceType; rows past the last are ignored.
    void addRow(const void* row);
    // True once every source row went in: every destination pixel is then written.
    bool complete() const;

    struct Feed; // the sums of one pair of types

private:
    std::unique_ptr<Feed> feed;
};

namespace QMRenderer {
class StreamImage;
// The same on stream images: each strip reads every source row once, pinned one at a time, and
// writes its own columns of each destination row, so neither image has to be resident. False
// also when a swap transfer of either image failed.
bool areaAverageInto(StreamImage& source, StreamImage& destination, const PixelConverter* converter,
                     const PostProcessor* postProcessor, ProgressFn progress);
// From an in-memory source (read through its row table) into a stream image.
bool areaAverageMemoryInto(const tbaseImageData& source, StreamImage& destination, const PixelConverter* converter,
                           const PostProcessor* postProcessor, ProgressFn progress);
} // namespace QMRenderer

} // namespace norv
