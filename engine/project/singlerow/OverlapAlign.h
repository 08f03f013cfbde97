#pragma once

#include "engine/photometric/SingleRowExposure.h"

#include <cstdint>

namespace norv {
class PanoImage;
}

namespace norv::singlerow {

// One pair of neighbouring images of the strip (image `left` and left + 1) and the band in
// which their colours are faded into each other. The tile search of the detail alignment is not
// part of it yet: a pair's offsets are all zero.
class OverlapAlign
{
public:
    OverlapAlign(int left, bool antiGhost = false) : left(left), antiGhost(antiGhost) {}
    virtual ~OverlapAlign() = default;

    // Records the right image's overlap and vertical shift the pair was made for; a pair whose
    // right image has moved since is made again.
    void reset(int overlap, int shift)
    {
        resetOverlap = overlap;
        resetShift = shift;
        blendX0 = 0;
        blendX1 = overlap;
    }
    // Resamples the pair by its detail offsets; without offsets nothing moves.
    bool applyOffsets() { return true; }
    // Fades the left image's colours into the right image's across the blend band (columns
    // blendX0..blendX1 of the overlap), writing the blended colour into both images wherever
    // both hold a pixel, so that either image gives the same colour there. False when the
    // images' pixel types differ, one has no pixels or the band lies outside the overlap.
    bool blendOverlap(PanoImage& leftImage, PanoImage& rightImage);

    // Counts the levels of both images' part of the overlap (before the blend mixes them), for
    // the exposure matching; false when the images do not overlap.
    bool measureOverlap(PanoImage& leftImage, PanoImage& rightImage);

    int left;
    bool antiGhost;
    OverlapHistograms histograms; // valid when measured is set
    bool measured = false;
    std::int32_t resetOverlap = 0;
    std::int32_t resetShift = 0;
    std::int32_t blendX0 = 0; // the blend band in overlap columns, [blendX0, blendX1)
    std::int32_t blendX1 = 0;
};

// The weight of the left image at column k of a band of `width` columns: 1 at the left edge,
// 0 at the right edge, a smooth quadratic step between (two half parabolas meeting in the
// middle), so the fade has no kink at either end.
double bandWeight(int k, int width);

} // namespace norv::singlerow
