#pragma once

#include "engine/blend/BlendTypes.h"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace norv::QMRenderer {

class StreamImage;

// A rectangle of working pixels, half-open; x1 < x0 or y1 < y0 means none.
struct OverlapRect
{
    std::int32_t x0 = 0, y0 = 0, x1 = -1, y1 = -1;
};

// The seam of one blend group at the seam's working size (the output halved reductionCount
// times): 255 keeps what the earlier groups left, 0 shows this group. The blend reads it
// through a reduced copy per level, so every band gets its own transition width. Moved, never
// copied.
class BlendMask
{
public:
    BlendMask() = default;
    // Takes ownership of the mask (pixel type Gray8).
    BlendMask(StreamImage* mask, int reductionCount, bool wrap360);
    BlendMask(BlendMask&& other) noexcept;
    BlendMask& operator=(BlendMask&& other) noexcept;
    BlendMask(const BlendMask&) = delete;
    BlendMask& operator=(const BlendMask&) = delete;
    virtual ~BlendMask();

    // The mask pyramid for a blend of blendLevels levels; returns the level images minus one.
    // With `rows` (per mask level the rows [first, end) the blend reads), only the rows those
    // read through the reductions are made; the others stay empty.
    int buildPyramid(int blendLevels, const std::vector<std::pair<int, int>>* rows = nullptr);
    // The mask levels of a blend of blendLevels levels, and the one blend level `level` reads.
    int pyramidLevels(int blendLevels) const { return std::max(1, blendLevels - reductionCount + 1); }
    int maskLevelOf(int level, int blendLevels) const;
    // Weight of the pixel already blended (the earlier groups) at fractions u, v of blend level
    // `level`'s size. An empty pyramid keeps the earlier groups (1).
    float sample(float u, float v, int level) const;
    // sample() at u = (x0 + i) / levelWidth for i in 0..n-1, one row v: the same weights, with
    // the mask rows pinned once for the run.
    void sampleRow(int x0, int n, float levelWidth, float v, int level, float* out) const;

    StreamImage* mask = nullptr;
    OverlapRect region;
    int reductionCount = 1;
    bool wrap360 = false;
    StreamImageList levels;
};

// Bilinear sample of an 8-bit image at pixel coordinates; columns wrap for 360-degree masks.
std::uint8_t sampleGray8Bilinear(StreamImage& image, float x, float y, bool wrap360);

} // namespace norv::QMRenderer
