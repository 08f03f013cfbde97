#pragma once

// The out-of-core layer blender: the base group becomes a Laplacian pyramid of stream-image
// levels, and every later group is rendered, reduced, cut from the panorama so far by a seam at
// a reduced level, and blended in band by band through the mask carried to every level. Memory
// use does not grow with the panorama: every level is a stream image under the global budget.
// The single-row blender derives from it and drives the passes in its own order.

#include "engine/blend/BlendPlan.h"
#include "engine/blend/BlendTypes.h"
#include "engine/image/PixelTypes.h"

#include <cstdint>
#include <vector>

namespace norv::QMRenderer {

class LayerRenderer;

// One row of a one-level 16-bit signed pyramid finished as the collapse finishes such a level:
// colour back to 0..65534 and opaque. A render that makes its rows one at a time finishes them
// with the same pixels.
void finishSignedRow(PixelRgba16Signed* row, int width);

class DiskBlending : public Blender
{
public:
    ~DiskBlending() override;

    // Plans the geometry from scratch: seamLevel by the pixel count (1 up to 100 Mpx, 2 up to
    // 400 Mpx, else 3) and the levels; clears the lists and the status error flag.
    void prepare(const ProjectedExtent& extent, int width, int height, double imageFieldOfView = -1.0);
    // Bytes of the level images and seam images a run allocates, from the real level sizes and
    // the working type, plus a margin: what the swap folder's disk must hold.
    std::int64_t estimateMemory(int exposuresPerGroup) const override;
    // Blends the groups (group 0 the base) rendered by `renderer` at the output size. `result`
    // is set to null first and receives the finished image (owned by the caller) on success.
    // False when there is nothing to blend, when cancelled, or when a level image lost pixels to
    // a failed swap write (the status error flag is then set).
    bool run(StreamImage*& result, const std::vector<BlendGroup>& groups, LayerRenderer& renderer);

    // ---- Passes (the single-row blender calls them in its own order) ----

    // Widens a level-0 rectangle by the reach of the pyramid filters (2^levelCount - 2).
    void growByPyramidMargin(IntRect& rect) const;
    // Level 0 of `list` becomes a Laplacian pyramid inside `rect` (level 0); the last level
    // holds the reduced image.
    bool buildResultPyramid(StreamImageList& list, IntRect rect);
    // Renders the group into layer level 0 and makes the layer levels its Gaussian pyramid inside
    // L, the rendered footprint grown by the pyramid margin (empty when the group misses the
    // output). False when the render failed.
    bool renderLayerPyramid(LayerRenderer& renderer, int group, IntRect& L);
    // Level 0 of `list` becomes a Gaussian pyramid of `levels` levels inside `rect`.
    bool buildLayerPyramid(StreamImageList& list, int levels, IntRect rect);
    // Carries mask level `level` (inside `rect`, on that level) to every other level: hard
    // expansion to the finer levels, soft reduce to the coarser ones.
    bool buildMaskPyramid(StreamImageList& masks, IntRect rect, int level);
    // Blends every level of layerLevels into resultLevels through maskLevels, each layer level
    // turned into its band-pass form just before; layer levels (and, unless keepMasks, mask
    // levels) are discarded once blended.
    void blendLayer(IntRect rect, bool dither, bool keepMasks);
    // The same blend without the band-pass conversion; masks are kept.
    void blendLayerByRows(IntRect rect);
    // Collapses a Laplacian pyramid into its level 0: fillMode 2 fills empty pixels from their
    // surroundings; finishLast makes level 0 an ordinary opaque image (16-bit colour doubled).
    bool collapse(StreamImageList& list, bool smoothPoles, int fillMode, bool finishLast);
    // Pulls the pole rows of a full spherical panorama towards their row means; the radius (in
    // degrees) shrinks for the next finer level.
    void smoothPoleRows(StreamImage& level, double& radius) const;

    int seamLevel = 1;
    int levelCount = 1;
    double imageFieldOfView = -1.0;
    StreamImageList resultLevels;
    StreamImageList layerLevels;
    StreamImageList maskLevels;
    StreamImageList compareLevels;

protected:
    // Only blenders made for a purpose construct one: the layer output (geometry only) and the
    // single-row blender.
    DiskBlending(const BlendSettings* settings, ProgressRange* status);

private:
    void reportProgress(double v) const;
    // The status, or an empty one: the level operations report through it.
    const ProgressRange& progressRange() const;
    bool cancelled() const { return status && status->cancelled(); }
    bool clearLists();
};

// Copies the last levels of `source` into `destination` (level d + i into i, d the difference of
// the level counts) while sizes and types match; returns the rows of the last level copied.
int copyTrailingLevels(StreamImageList& destination, const StreamImageList& source);

} // namespace norv::QMRenderer
