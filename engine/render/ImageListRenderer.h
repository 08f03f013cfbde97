#pragma once

#include "engine/geometry/ImageListRender.h"
#include "engine/render/RowKernelSink.h"
#include "engine/render/RowKernelTable.h"
#include "engine/render/RowKernelTypes.h"

#include <functional>
#include <vector>

namespace norv {

class ColourContext;
class RenderDestination;
class SamplerContext;

// The entry through which the program renders its source images into a panorama canvas: a
// list of sampler contexts (one per image, in render order) through the row kernels into a
// render destination. Called on the caller's thread; the tiles run on the pool. The list and
// the destination must not be changed by others during the call.

// A vector of sampler contexts as the mapping reads it. Each image's parameters are the ones its
// row kernel applies (the entry's, or the context's own; see rowImageParams), its size that of
// the open stream image of a stream source, else of the context's image ((0, 0) without one).
// Holds the vector by reference; used on the render's thread before and after the tiles run.
class SamplerRenderList : public RenderList
{
public:
    explicit SamplerRenderList(std::vector<SamplerContext>& contexts) : contexts_(contexts) {}

    int imageCount() const override;
    const ImageParams& imageParams(int image) const override;
    ImageSize imageSize(int image) const override;

    // Resets every highest sampled row to -100 and sets or clears the stream-source flag. A
    // context whose flag changes gets the sample functions of its new source.
    void beginListRender(bool streamSources) override;
    // Stored in the context's footprint (x0, y0, x1, y1).
    void setFootprintBox(int image, const IntRect& box) override;
    // Deletes the stream image of every context that owns one and clears pointer and owner flag.
    void releaseOwnedStreamImages() override;

private:
    std::vector<SamplerContext>& contexts_;
};

// Blending and placement of a list render: the defaults are those of renderImageList, an
// in-memory render takes the caller's.
struct ListRenderOptions
{
    std::int32_t blendMode = QMRenderer::BlendMode::Overwrite;
    std::int32_t weightMode = QMRenderer::WeightMode::None;
    std::int32_t xOffset = 0;   // added to every destination column
    std::int32_t rowOffset = 0; // added to every destination row
};

// The row kernels of one list render: their parameter block (blend and weight mode and offsets
// as given, the exposure-fusion parameters of the program's neutral post-processing settings,
// the ColourContext's converter or the default one, the default backgrounds: 8-bit 255 in every
// channel, 16-bit 0xFFFF, half and float (1, 1, 1, 0)), the table chosen for the destination's
// row mode (listRenderRowMode) and the sink through which the tiled renderer reaches it. Built
// on the render's stack; not copyable, since the table points into the block.
struct ListRenderKernels
{
    // releaseKind as for RowKernelTable: 1 frees stream sources the render has passed, 0 nothing.
    ListRenderKernels(std::vector<SamplerContext>& list, RenderDestination& destination,
                      ColourContext* colourContext, const ListRenderOptions& options,
                      std::int32_t releaseKind);
    ListRenderKernels(const ListRenderKernels&) = delete;
    ListRenderKernels& operator=(const ListRenderKernels&) = delete;

    std::int32_t rowMode;
    QMRenderer::RowKernelContext context;
    QMRenderer::RowKernelTable table;
    QMRenderer::RowKernelSink sink;
};

// Called once before the tiles of renderImageList run, after the kernels were chosen, with the
// image order (null when not asked for), the list, 0 and the ColourContext.
using SamplerListRenderHook =
    std::function<void(std::vector<ImageOrderRecord>*, std::vector<SamplerContext>&, int, ColourContext*)>;

// Renders the whole canvas (0, 0, outputSize) of the view from the list's images, sampled from
// stream copies (every context becomes a stream source), overwriting the destination's pixels
// where an image has a sample. Stream copies the render has passed are freed band by band (a
// context opens its copy again should it be sampled later), and every copy a context owns is
// deleted at the end. outArea (optional) receives the rectangle rendered ((-1, -1, -1, -1) when
// no image reaches the canvas); order (optional) one record per image sorted by footprint top
// row; each context's footprint receives its image's bounding box. colourContext may be null
// (the default converter). Nothing is reported for images that cannot be sampled; exceptions of
// the render (allocation) pass to the caller after the kernels are released. The tiles run on
// pool (null: poolMain).
void renderImageList(std::vector<SamplerContext>& list, RenderDestination& destination, ImageSize outputSize,
                     IntRect* outArea, std::vector<ImageOrderRecord>* order, const RenderView& view,
                     ProgressFn progress = {}, const QMRenderer::ProgressShare* range = nullptr,
                     ColourContext* colourContext = nullptr, const SamplerListRenderHook& hook = {},
                     ThreadPool* pool = nullptr);

// The same from the in-memory images (every context's stream-source flag is cleared), blended
// and placed as the caller says, without progress range, order or hook; it frees no stream
// image.
void renderImageListInMemory(std::vector<SamplerContext>& list, RenderDestination& destination,
                             ImageSize outputSize, IntRect* outArea, const RenderView& view,
                             ProgressFn progress = {}, ColourContext* colourContext = nullptr,
                             std::int32_t blendMode = QMRenderer::BlendMode::Overwrite,
                             std::int32_t weightMode = QMRenderer::WeightMode::None, std::int32_t xOffset = 0,
                             std::int32_t rowOffset = 0, ThreadPool* pool = nullptr);

} // namespace norv
