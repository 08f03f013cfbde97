#pragma once

#include "engine/geometry/GeometryTypes.h"

namespace norv::QMRenderer {

// The row kernels of a render as the tiled renderer sees them: for one image and one destination
// row it hands over the source positions of a run of columns, and it reports when the rows above
// a band will not be written again. The row-kernel table of a render implements it. Called from
// every worker of the render at once, for different destination pixels; releaseRows is called
// under the renderer's band lock, strictly in band order.
class RenderRowSink
{
public:
    virtual ~RenderRowSink() = default;

    // Writes destination row `row`, columns x0..x1-1, from image `image` sampled at coords[0] ..
    // coords[x1 - x0 - 1]. A coordinate with x <= -1 or a negative z has no source pixel.
    virtual void renderRow(int image, int row, int x0, int x1, const SourceCoord* coords) = 0;

    // Whether releaseRows wants to be called.
    virtual bool releasesRows() const { return false; }
    // Every band above the one starting at `row`, and that band itself, is finished; sources
    // whose last sampled row lies above it may be freed.
    virtual void releaseRows(int row) { (void)row; }
};

} // namespace norv::QMRenderer
