/*
 * Renders a list of sampler contexts into a destination by joining two sides. SamplerRenderList
 * shows the contexts to the geometry code as images with parameters and sizes, and
 * ListRenderKernels gives it a sink that runs the row kernels on the same contexts. Both entry
 * points first set the stream flag on the contexts, then build the kernels, then hand both to the
 * tiled renderer. That order matters because the choice of kernels depends on the flag.
 */
#include "engine/render/ImageListRenderer.h"

#include "engine/geometry/ImageParams.h"
#include "engine/image/ColourContext.h"
#include "engine/image/PixelConverter.h"
#include "engine/image/ProgramObjects.h"
#include "engine/image/RenderDestination.h"
#include "engine/image/StreamImage.h"
#include "engine/image/tbaseImageData.h"
#include "engine/render/RowSource.h"
#include "engine/sampler/SamplerContext.h"

namespace norv {

int SamplerRenderList::imageCount() const
{
    return static_cast<int>(contexts_.size());
}

const ImageParams& SamplerRenderList::imageParams(int image) const
{
    // The mapping must place the image with the parameters whose correction and fade its
    // kernel applies. A context with none at all renders with neutral ones.
    static const ImageParams neutral;
    const ImageParams* p = QMRenderer::rowImageParams(contexts_[image]);
    return p ? *p : neutral;
}

ImageSize SamplerRenderList::imageSize(int image) const
{
    const SamplerContext& s = contexts_[image];
    if (const tbaseImageProperties* g = QMRenderer::rowImageGeometry(s)) return {g->width(), g->height()};
    return {};
}

void SamplerRenderList::beginListRender(bool streamSources)
{
    for (SamplerContext& s : contexts_) {
        // Done before the flag test, so that contexts already in the right mode also start the
        // render with a fresh row mark.
        s.highestRow = -100;
        if (s.streamSource == streamSources) continue;
        // The sample functions were chosen for the old source; without a new choice the
        // kernels would keep sampling it.
        s.streamSource = streamSources;
        s.setKind(s.kind, s.wrap);
    }
}

void SamplerRenderList::setFootprintBox(int image, const IntRect& box)
{
    int* f = contexts_[image].footprint;
    f[0] = box.x0;
    f[1] = box.y0;
    f[2] = box.x1;
    f[3] = box.y1;
}

void SamplerRenderList::releaseOwnedStreamImages()
{
    for (SamplerContext& s : contexts_) {
        if (!s.ownsStream) continue;
        // exchange leaves null in the context before the image is deleted, so the context does not
        // keep a pointer to a freed image.
        QMRenderer::deleteStreamImage(s.streamImage.exchange(nullptr));
        s.ownsStream = false;
    }
}

namespace {

// The block keeps pointers to the list, the destination and the converter, so these must outlive
// the kernels that use it.
QMRenderer::RowKernelContext listRenderContext(std::vector<SamplerContext>& list,
                                               RenderDestination& destination, ColourContext* colourContext,
                                               const ListRenderOptions& options)
{
    QMRenderer::RowKernelContext c;
    c.samplers = &list;
    c.destination = &destination;
    c.xOffset = options.xOffset;
    c.rowOffset = options.rowOffset;
    c.blendMode = options.blendMode;
    c.weightMode = options.weightMode;
    // A list render weighs exposures with the program's neutral look, never a document's.
    c.fusion = QMRenderer::fusionParametersOf(programObjects().neutralRenderSettings);
    c.converter = colourContext ? &colourContext->converter : &defaultPixelConverter;
    // The backgrounds are the context's defaults: white and fully transparent in every format.
    return c;
}

} // namespace

// The initialisers depend on the order in which the struct declares its members: table needs
// rowMode and the address of the finished context, and sink needs table. Reordering the
// declarations would hand over members that are not yet initialised.
ListRenderKernels::ListRenderKernels(std::vector<SamplerContext>& list, RenderDestination& destination,
                                     ColourContext* colourContext, const ListRenderOptions& options,
                                     std::int32_t releaseKind)
    : rowMode(listRenderRowMode(destination.bytesPerPixel())),
      context(listRenderContext(list, destination, colourContext, options)),
      table(&list, &destination, rowMode, releaseKind, &context), sink(table)
{
}

void renderImageList(std::vector<SamplerContext>& list, RenderDestination& destination, ImageSize outputSize,
                     IntRect* outArea, std::vector<ImageOrderRecord>* order, const RenderView& view,
                     ProgressFn progress, const QMRenderer::ProgressShare* range,
                     ColourContext* colourContext, const SamplerListRenderHook& hook, ThreadPool* pool)
{
    SamplerRenderList entries(list);
    // The kernels are chosen by the sampled image's pixel type, which follows the flag.
    entries.beginListRender(true);
    ListRenderKernels kernels(list, destination, colourContext, ListRenderOptions{}, 1);
    // An empty hook is left empty here. Wrapping it regardless would end in a call to an empty
    // std::function, which throws.
    ListRenderHook geometryHook;
    if (hook)
        geometryHook = [&](std::vector<ImageOrderRecord>* o, RenderList&) {
            hook(o, list, 0, colourContext);
        };
    // The first argument selects the overload that takes a RenderList, so this is not a recursive
    // call. The lambda's references stay valid because the hook runs within it.
    renderImageList(entries, kernels.sink, outputSize, outArea, order, view, std::move(progress), range,
                    geometryHook, pool);
}

void renderImageListInMemory(std::vector<SamplerContext>& list, RenderDestination& destination,
                             ImageSize outputSize, IntRect* outArea, const RenderView& view,
                             ProgressFn progress, ColourContext* colourContext, std::int32_t blendMode,
                             std::int32_t weightMode, std::int32_t xOffset, std::int32_t rowOffset,
                             ThreadPool* pool)
{
    SamplerRenderList entries(list);
    entries.beginListRender(false);
    // Release kind 0, because this render samples the in-memory images and has no stream copies to
    // free as rows pass.
    ListRenderKernels kernels(list, destination, colourContext, {blendMode, weightMode, xOffset, rowOffset},
                              0);
    renderImageListInMemory(entries, kernels.sink, outputSize, outArea, view, std::move(progress), pool);
}

} // namespace norv
