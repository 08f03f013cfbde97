#pragma once

// Repeated frames that remove passers-by: where three or more blend groups cover the same place
// (the same view shot again, or a bracket once its exposures are matched), what most of them show
// there is the scene, and what only a minority shows (a person who walked through, a car that
// drove by) is left out of those groups altogether, as if the user had drawn an exclude mask on
// them. The choice is made once at a reduced working size; the blender's renderer then leaves the
// chosen pixels of each group empty at whatever level it renders, so the seams and the pyramid
// never see the passer-by and the bands of the frames that do not show it fill the place.
// Places covered by fewer than three groups are never touched.

#include "engine/blend/BlendPlan.h"
#include "engine/blend/BlendTypes.h"
#include "engine/blend/FmbBlendHDR.h"

#include <cstdint>
#include <vector>

namespace norv::QMRenderer {

// One group rendered at the working size: three linear channels a pixel, and whether it covers it.
struct StackLayer
{
    std::vector<float> rgb;
    std::vector<std::uint8_t> present;
};

struct StackConsensusStats
{
    std::int64_t stackedPixels = 0;   // working pixels covered by three groups or more
    std::int64_t excludedPixels = 0;  // group pixels left out, summed over the groups
    double threshold = 0.0;           // departure (log units, smoothed) above which a pixel is a minority's
};

// Per layer a map of width x height (1: the layer shows there what only a minority of the layers
// covering the place shows), or an empty vector for a layer with nothing left out. The layers are
// compared in the log of their channels after each layer's own gain against the per-pixel median
// is taken out (so a residual exposure difference is not a departure); a layer's departure at a
// pixel is its distance to the k-th nearest other layer, k the others it needs for a strict
// majority. The departure is smoothed over 3 x 3 pixels and measured against the noise of the
// whole stack (its median and median absolute deviation); a region that departs clearly is grown
// through its neighbours that depart a little, then by `grow` pixels, so the passer-by's soft
// edges go with it. A region is only left out where the layers that keep it still number at least
// two and more than those left out everywhere in it; places covered by fewer than three layers
// are never left out. Where two groups of agreeing layers are as large as each other (one person
// at two overlapping places in two of four frames), the layers whose region there is a clear
// minority elsewhere are the passer-by's, and the others, two at least and agreeing, the scene's.
std::vector<std::vector<std::uint8_t>> findMinorityPixels(const std::vector<StackLayer>& layers, int width,
                                                          int height, int grow = 2,
                                                          StackConsensusStats* stats = nullptr);

// The pixels every group leaves out, found over the groups' first exposure lists rendered by
// `workRenderer` at workWidth x workHeight; then a renderer that hands the blender every group
// with those pixels left empty.
class StackConsensus
{
public:
    // False when a render failed or was cancelled (status may be null). With fewer than three
    // groups nothing is rendered and nothing is left out.
    bool build(const std::vector<BlendGroup>& groups, LayerRenderer& workRenderer, int workWidth, int workHeight,
               const ProgressRange* status = nullptr);
    // Whether any group leaves anything out.
    bool active() const;
    // Whether group `group` leaves out the pixel at fractions u, v of the canvas.
    bool excluded(int group, float u, float v) const;

    int width = 0;
    int height = 0;
    std::vector<std::vector<std::uint8_t>> maps; // per group, empty when it keeps everything
    StackConsensusStats stats;
};

// Renders through `inner`, then empties the pixels of the rendered rows that the consensus leaves
// out of the group (half and float RGBA levels; an empty pixel has alpha 0). Footprints, the
// blend's level and the prefetch pass through.
class ConsensusLayerRenderer : public LayerRenderer
{
public:
    ConsensusLayerRenderer(LayerRenderer& inner, const StackConsensus& consensus, int canvasWidth, int canvasHeight)
        : inner(inner), consensus(consensus), levelWidth(canvasWidth), levelHeight(canvasHeight)
    {
    }

    IntRect footprint(int group, int list) override { return inner.footprint(group, list); }
    std::vector<IntRect> imageFootprints(int group, int list) override { return inner.imageFootprints(group, list); }
    bool render(int group, int list, RenderInStreamImage& destination, const IntRect& rect) override;
    void groupFinished(int group) override { inner.groupFinished(group); }
    void beginBlend(int level, int width, int height, int blendKind) override;

private:
    LayerRenderer& inner;
    const StackConsensus& consensus;
    int levelWidth;
    int levelHeight;
};

} // namespace norv::QMRenderer
