#pragma once

#include <cstdint>

namespace norv {
class ColourContext;
class tbaseImageData;
}

namespace norv::singlerow {

struct QuadPoint
{
    double x = 0.0;
    double y = 0.0;
    bool operator==(const QuadPoint&) const = default;
};

// Four corners: P0 top left, P1 top right, P2 bottom right, P3 bottom left.
using Quad = QuadPoint[4];

// Where the single-row pipeline has put one image in its strip, and the per-image photometric
// values it keeps beside it. Plain values: the render job copies the block whole from one image
// to another.
struct SingleRowPlacement
{
    double photometricValue = 0.0; // cleared when the aligner starts warping the image
    bool colourTableValid = false;
    std::uint8_t colourTable[256] = {}; // the image's current 8-bit correction
    bool exposureEstimated = false;
    std::int32_t stripX = 0;
    std::int32_t stripY = 0;
    std::int32_t overlap = 0;       // columns shared with the previous image (0 for the first)
    std::int32_t verticalShift = 0; // vertical offset against the previous image
    bool warped = false;
    bool detailsPrepared = false;
    bool overlapPending = false;
    Quad quad;     // warped outline in the image's own pixels
    Quad warpQuad; // the outline as the aligner made it, before trimming
    std::int32_t trimLeft = 0;
    std::int32_t trimRight = 0;
};

// The single-row part of every source image: a reference to the image it belongs to and its
// placement in the strip. Owned by that image; used by the thread that owns the image.
class SingleRowImage
{
public:
    explicit SingleRowImage(tbaseImageData& image) : owner(&image) {}
    SingleRowImage(const SingleRowImage&) = delete;
    SingleRowImage& operator=(const SingleRowImage&) = delete;
    virtual ~SingleRowImage() = default;

    // Zeroes the first photometric value and every placement value (strip position to trims);
    // the colour table and the estimate flag are left alone.
    void resetPlacement();
    // Copies the other image's whole block; the image reference stays this part's own.
    void copyPlacementFrom(const SingleRowImage& other) { placement = other.placement; }
    // quad = warpQuad = the image's own rectangle of width x height (an unwarped image).
    void setUnwarpedOutline(int width, int height);
    // Cuts n columns off the left (right) edge of the bent image where it overlaps its neighbour
    // by more than the blend needs; the outline follows and trimLeft (trimRight) records n. The
    // new width; nothing changes (the width is returned) when n is not within 1..width - 1.
    int applyTrimLeft(int n);
    int applyTrimRight(int n);
    // The left image of an overlap: unless reloadOnly, gives back the trimmed right columns
    // (outline from the warp outline); then reloads the image's right half from its warp cache,
    // so that the overlap holds its unaligned bent pixels again. False, pixels unchanged, when
    // the cache cannot be read or no longer has the image's untrimmed size.
    bool undoTrimRight(bool reloadOnly, ColourContext* colour);
    // The right image of an overlap: the same for the trimmed left columns and the left half.
    bool undoTrimLeft(bool reloadOnly, ColourContext* colour);

    tbaseImageData& placedImage() const { return *owner; }

    SingleRowPlacement placement;

private:
    tbaseImageData* owner;
};

inline void SingleRowImage::resetPlacement()
{
    SingleRowPlacement cleared;
    cleared.colourTableValid = placement.colourTableValid;
    cleared.exposureEstimated = placement.exposureEstimated;
    for (int i = 0; i < 256; ++i) cleared.colourTable[i] = placement.colourTable[i];
    placement = cleared;
}

inline void SingleRowImage::setUnwarpedOutline(int width, int height)
{
    const double w = width, h = height;
    const QuadPoint corners[4] = {{0, 0}, {w, 0}, {w, h}, {0, h}};
    for (int i = 0; i < 4; ++i) placement.quad[i] = placement.warpQuad[i] = corners[i];
}

} // namespace norv::singlerow
