#pragma once

#include "engine/render/RowKernelTypes.h"
#include "engine/render/RowSource.h"

#include <cstdint>
#include <memory>
#include <vector>

// One render's row kernels: a kernel per source image, chosen once from the source's pixel type,
// the destination's pixel type, the render's options and its weight mode, and an optional
// callback that frees stream sources the render has passed.
namespace norv::QMRenderer {

// Row releases: for every context that samples a stream image of its own, delete that image
// when the kernels last sampled it above `row` (highestRow in 0..row-1) or its footprint ends
// above `row`; a context reopens a released stream the next time it is sampled. A context
// with kernel calls still running (through a RowKernelTable) is skipped, so an image is never
// freed under a sampling thread. Kind 1 serves image-list renders, kind 2 the blender's bands.
void releasePassedStreamImages(std::int32_t row, std::vector<SamplerContext>* samplers);
void releasePassedStreamImagesBlend(std::int32_t row, std::vector<SamplerContext>* samplers);

// Built on the render's thread after the sampler contexts and the RowKernelContext are filled,
// then only read by every worker of the render; destroyed before the context. While it exists
// the context counts the kernel calls that sample stream sources (see releasePassedStreamImages).
class RowKernelTable
{
public:
    // mode: a RowRenderMode (0..6; any other value leaves every slot null). releaseKind: 1 or
    // 2 install the release callbacks above, any other value none. The weight mode is the
    // context's when the destination has a weight plane (and, for weight mode 3, layers 1 and 2
    // with their weight planes), else 0. Pixel type 8192 counts as 4096 on both sides.
    RowKernelTable(std::vector<SamplerContext>* samplers, RenderDestination* destination, std::int32_t mode,
                   std::int32_t releaseKind, RowKernelContext* context);
    ~RowKernelTable();
    RowKernelTable(const RowKernelTable&) = delete;
    RowKernelTable& operator=(const RowKernelTable&) = delete;

    // One segment of destination row `row` through image `image`'s kernel; coords are indexed by
    // the column (biased back by xStart). Nothing happens for an image without a kernel: a
    // source or destination format without kernels is left out of the render, never called.
    void renderSegment(std::int32_t image, std::int32_t row, std::int32_t xStart, std::int32_t xEnd,
                       SourceCoord* coords) const
    {
        if (const RowKernelFn kernel = kernels[image]) kernel(image, row, xStart, xEnd, coords, context);
    }
    // Calls the release callback, when there is one.
    void release(std::int32_t row) const
    {
        if (releaseRows) releaseRows(row, samplers);
    }

    // The weight mode the kernels were selected with.
    std::int32_t weightMode() const { return weightMode_; }

    std::vector<SamplerContext>* samplers;
    RenderDestination* destination;
    std::vector<RowKernelFn> kernels; // one per sampler context; null where none was selected
    RowKernelContext* context;
    RowReleaseFn releaseRows = nullptr;

private:
    std::int32_t weightMode_ = 0;
    std::unique_ptr<StreamCallCount[]> streamCallsInFlight_;
};

} // namespace norv::QMRenderer
