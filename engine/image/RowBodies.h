#pragma once

#include "engine/parallel/ThreadPool.h"

#include <atomic>
#include <cstdint>

namespace norv {
class tbaseImageData;

// The sampler-table slot of a pixel type's own format (SamplerSlot), -1 outside the computing
// formats. 8192 samples through the 16-bit kernels, whose interpolation is the same for its
// 0..32767 colours.
int samplerSlotOf(int pixelType);
} // namespace norv

// The per-row work of the image transforms: copies, quarter and half turns, and the sampling
// resize. Each body handles one row index of a parallel loop and writes only what that index
// owns, so the bodies take no lock; stream rows are pinned for the duration of the access under
// the calling thread's worker index and released before the body returns. Turns and copies move
// pixels as opaque units of 4, 8 or 16 bytes (copies: any size). The drivers guarantee sizes,
// pixel types and indices; the bodies check nothing.
namespace norv::QMRenderer {

class StreamImage;

// Row y of the source into row y of the destination (same width and pixel size).
void copyStreamRow(StreamImage& source, StreamImage& destination, int y);
void copyImageRow(const tbaseImageData& source, tbaseImageData& destination, int y);

// Quarter turns of source row y of a W x H image into an H x W destination of the same pixel
// type. 90 degrees (clockwise, row 0 at the top): D(H - 1 - y, x) = S(x, y). 270 degrees:
// D(y, W - 1 - x) = S(x, y). Every index writes one column of every destination row.
void rotateImageRow90(const tbaseImageData& source, tbaseImageData& destination, int y);
void rotateImageRow270(const tbaseImageData& source, tbaseImageData& destination, int y);
void rotateStreamRow90(StreamImage& source, StreamImage& destination, int y);
void rotateStreamRow270(StreamImage& source, StreamImage& destination, int y);

// Reverses the order of `width` pixels of `bytesPerPixel` bytes (4, 8 or 16) in place; false,
// changing nothing, for any other pixel size.
bool reversePixelRow(std::uint8_t* row, int width, int bytesPerPixel);

// Half turn in place, for y < H / 2: swaps pixel x of row y with pixel W - 1 - x of row
// H - 1 - y. The middle row of an odd height is the driver's.
void rotateImageRowPair180(tbaseImageData& image, int y);
void rotateStreamRowPair180(StreamImage& image, int y);

// What the rows of one sampling resize share. The source's sampler table is filled for the
// chosen interpolation kind before the loop.
struct StreamResampleJob
{
    StreamImage* source = nullptr;
    StreamImage* destination = nullptr;
    int destinationWidth = 0;
    double ratioX = 0.0; // (source width - 1) / (destination width - 1)
    double ratioY = 0.0;
};

// The pairs the resample body converts itself: equal formats (16-bit with either 16-bit
// layout), half to float and float to half. The others need their driver's converter.
bool canResampleStreamRow(int sourceType, int destinationType);
// Destination row y: pixel x is sampled at (x * ratioX, y * ratioY) through the source's
// unwrapped table entry for its format and stored in the destination's format.
void resampleStreamRow(const StreamResampleJob& job, int y);

// Progress of a loop measured by its driver's own count: reports done / total (done = total gives
// 1.0), whatever fraction the pool passes, and only on the progress thread and with a callback.
// `done` is raised by the driver's rows and must outlive the loop.
class CounterProgress
{
public:
    CounterProgress(ProgressFn callback, const std::atomic<int>& done, int total)
        : callback(std::move(callback)), done(&done), total(total)
    {
    }
    void operator()(double) const;

private:
    ProgressFn callback;
    const std::atomic<int>* done;
    int total;
};

} // namespace norv::QMRenderer
