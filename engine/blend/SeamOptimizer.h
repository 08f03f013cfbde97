#pragma once

// Decides, for each pixel of a working-size canvas, which of two images a blend shows there:
// 255 the first image (everything blended so far), 0 the second. The cut runs along the
// middle of the overlap (a city-block distance seam); with `optimise` its stretches inside
// the overlap are re-routed where the two images agree in their fine detail.

#include "engine/blend/BlendMask.h"

#include <functional>
#include <memory>

namespace norv::QMRenderer {

class StreamImage;

// Codes of the mask between findOverlap and run: bit 6 the first image is present, bit 7 the
// second; run turns them into 255 (first image) and 0 (second image).
namespace SeamCode {
inline constexpr std::uint8_t none = 0;
inline constexpr std::uint8_t firstOnly = 64;
inline constexpr std::uint8_t secondOnly = 128;
inline constexpr std::uint8_t both = 192;
inline constexpr std::uint8_t first = 255;
inline constexpr std::uint8_t second = 0;
} // namespace SeamCode

class SeamOptimizer
{
public:
    SeamOptimizer(int width, int height, bool optimise, std::function<void(double)> progress);
    ~SeamOptimizer();

    // Writes the codes of `first` and `second` (one pixel type: 16-bit, half or float RGBA,
    // width x height) into the 8-bit `mask` and the overlap's bounding box, grown by one pixel
    // where room is left, into `rect` (x1 < x0 without overlap).
    void findOverlap(StreamImage& first, StreamImage& second, StreamImage& mask, OverlapRect& rect);

    // Turns the codes of `mask` into the seam inside `rect`. `wrap`: the canvas wraps round
    // horizontally. The four images feed the detail cost when `costImage` (0..254, 255 = no seam
    // here) is not given; with neither, the distance seam is kept. `mode` 1 (single-row blends):
    // no refinement, and paths avoid the left and right quarters.
    void run(StreamImage& mask, const OverlapRect& rect, int wrap, StreamImage* firstImage, StreamImage* secondImage,
             StreamImage* firstCoarse, StreamImage* secondCoarse, StreamImage* costImage, int reserved, int mode);

    // run in two halves, for a caller that builds the cost image meanwhile: the first needs only
    // the codes of `mask` (the distance seam and the contours to route); `routable` says whether
    // the second gets a cost image or the four images. Between the two, `mask` belongs to the
    // optimiser. One run at a time.
    void beginRun(StreamImage& mask, const OverlapRect& rect, int wrap, bool routable, int mode);
    void finishRun(StreamImage* firstImage, StreamImage* secondImage, StreamImage* firstCoarse,
                   StreamImage* secondCoarse, StreamImage* costImage);

    bool wrapActive() const { return wrapActiveValue; }

    const int width;
    const int height;
    const bool optimise;

private:
    void distanceSeam(StreamImage& mask, const OverlapRect& rect, StreamImage& d1, StreamImage& d2);
    // Routes the contours traced into `work` through the cost image.
    void route(const OverlapRect& rect, class SeamWork& work, StreamImage* costImage, StreamImage* images[4],
               StreamImage& d1, StreamImage& d2, int mode);

    bool wrapActiveValue = false;
    std::function<void(double)> progress;
    struct PendingRun;
    std::unique_ptr<PendingRun> pending; // between beginRun and finishRun
};

// City-block distance of every positive pixel of the float image `d` (4 bytes a pixel) inside
// `rect` to the nearest pixel of value 0 there; the rectangle's edges count as a distance of
// max(width, height) of the rectangle, except that with `wrap` the left and right edges join.
// Pixels outside `rect` are neither read nor written.
void cityBlockDistance(StreamImage& d, const OverlapRect& rect, bool wrap);

// Grows the pixels of `mask` at 192 or above inside `rect` by one pixel towards half of their
// eight neighbours, writing 255: a forward pass (left and the row above) and a backward pass
// (right and the row below, down to row 0), each seeing what the one before wrote.
void dilateSeamMask(StreamImage& mask, const OverlapRect& rect);

} // namespace norv::QMRenderer
