#pragma once

#include <cstdint>

namespace norv {

class ThreadPool;
namespace QMRenderer {
class StreamImage;
}

// A rectangle of pixels, x1 and y1 exclusive.
struct BlurRect
{
    int x0 = 0;
    int y0 = 0;
    int x1 = 0;
    int y1 = 0;
};

// The alpha-aware 5 x 5 binomial blur (weights 1 4 6 4 1 in each direction), in place on the
// rectangle of a stream image of 8-bit, 16-bit, half-float or float RGBA pixels. Colours are the
// weighted mean over the present taps only; the opacity is the weighted mean over all 25 taps,
// empty ones counting 0. Columns wrap once around the image width, as in a full-circle
// panorama; rows repeat at the top and bottom edges. Any other pixel type is left alone and
// gives false. Both versions give bit-identical pixels.
//
// The banded version: horizontally filtered rows of a band go into a ring of about 32 MiB,
// rows in parallel, then the columns in parallel chunks of at least 16. Each image row is
// pinned only while a pass works on it. Throws std::bad_alloc when its buffers cannot be had.
// ringBytes sizes the ring (tests make it small to run many bands).
bool binomialBlurParallel(QMRenderer::StreamImage& image, BlurRect rect, ThreadPool& pool,
                          std::int64_t ringBytes = 33554432);
bool binomialBlurParallel(QMRenderer::StreamImage& image, BlurRect rect);
// The single-threaded version, on the calling thread.
bool binomialBlurSerial(QMRenderer::StreamImage& image, BlurRect rect);

} // namespace norv
