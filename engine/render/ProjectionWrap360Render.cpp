// The render entry points of ProjectionWrap360 (declared in engine/geometry/ProjectionWrap360.h).
// They live in the render layer because they build the sampler context, the row-kernel table and
// the destination of a render, which the geometry layer cannot see.
#include "engine/geometry/ProjectionWrap360.h"

#include "engine/image/BaseImage.h"
#include "engine/image/PixelConverter.h"
#include "engine/image/PixelTypes.h"
#include "engine/image/RenderDestination.h"
#include "engine/image/RenderInStreamImage.h"
#include "engine/image/StreamImage.h"
#include "engine/image/tbaseImageData.h"
#include "engine/render/RowKernelSink.h"
#include "engine/render/RowKernelTable.h"
#include "engine/render/RowKernelTypes.h"
#include "engine/sampler/SamplerContext.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace norv::QMRenderer {
namespace {

// Row kernels with correction, fade and opacity off and the background written where the
// panorama has no pixel.
constexpr std::int32_t backgroundOnlyMode = 5;

// The one sampler context of a view render, on the view's panorama; false when the view has no
// source that can be sampled.
bool makeViewSampler(const ProjectionWrap360& view, int kind, SamplerContext& context)
{
    if (!view.sourceImage) return false;
    if (view.sourceMode == 0) {
        auto* image = dynamic_cast<tbaseImageData*>(view.sourceImage);
        if (!image) return false;
        image->samplerTable.setKind(kind);
        context.image = image;
    } else if (view.sourceMode == 1) {
        auto* stream = dynamic_cast<StreamImage*>(view.sourceImage);
        if (!stream) return false;
        stream->samplerTable.setStreamKind(kind);
        context.streamSource = true;
        context.streamImage = stream;
        context.ownsStream = false; // the panorama belongs to the view's owner
    } else {
        return false;
    }
    context.imageChoice = 2;
    context.highestRow = -1;
    context.setKind(kind, view.fullCircle);
    return true;
}

int sourcePixelType(const ProjectionWrap360& view)
{
    return view.sourceImage ? view.sourceImage->pixelType() : PixelType::Rgba8;
}

// Every pixel of a fresh in-memory image set to the context's background of its format, so that
// a view kind that renders nothing leaves defined pixels.
void fillWithBackground(tbaseImageData& image, const RowKernelContext& context)
{
    const void* pixel = nullptr;
    switch (image.pixelType()) {
    case PixelType::Rgba8:
        pixel = &context.background8;
        break;
    case PixelType::Rgba16:
    case PixelType::Rgba16Signed:
        pixel = &context.background16;
        break;
    case PixelType::RgbaHalf:
        pixel = &context.backgroundHalf;
        break;
    case PixelType::RgbaFloat:
        pixel = &context.backgroundFloat;
        break;
    default:
        return;
    }
    const int bytes = image.bytesPerPixel();
    for (int y = 0; y < image.height(); ++y) {
        std::uint8_t* row = image.rowPointer(y);
        for (int x = 0; x < image.width(); ++x) std::memcpy(row + std::size_t(x) * bytes, pixel, bytes);
    }
}

struct ViewRender
{
    int interpolation = int(InterpolationKind::Bicubic);
    bool opaqueWhite = false; // else the empty pixel
    bool wrapFlag = false;
    IntRect rect;                      // rendered rectangle of the view
    int viewWidth = 0, viewHeight = 0; // size the view is prepared at
};

// Renders the rectangle of the view into the destination (whose pixel (0, 0) is the rectangle's
// top-left corner). False, rendering nothing, when the view has no usable source or the pixel
// types have no row kernel, and when the render was cancelled.
bool renderViewInto(ProjectionWrap360& view, RenderDestination& destination, const ViewRender& r,
                    tbaseImageData* fillTarget = nullptr)
{
    std::vector<SamplerContext> samplers(1);
    {
        SamplerContext source;
        if (!makeViewSampler(view, r.interpolation, source)) return false;
        samplers[0] = source; // the render samples through a copy
    }
    RowKernelContext context;
    context.samplers = &samplers;
    context.destination = &destination;
    context.xOffset = -r.rect.x0;
    context.rowOffset = -r.rect.y0;
    context.blendMode = BlendMode::Overwrite;
    context.weightMode = WeightMode::None;
    context.converter = &defaultPixelConverter;
    if (r.opaqueWhite) setRowKernelBackground(context, PixelRgba8{255, 255, 255, 0});

    RowKernelTable table(&samplers, &destination, backgroundOnlyMode, 0, &context);
    if (!table.kernels[0]) return false;
    if (fillTarget && !view.rendersOutputKind()) fillWithBackground(*fillTarget, context);
    RowKernelSink sink(table);
    view.prepareView(r.viewWidth, r.viewHeight, false, r.wrapFlag);
    return view.render(r.rect, sink, -1, false, nullptr, view.progress, view.progressRange);
}

// The rows of the whole view that the panorama covers (visibleRowRange), at the view's own size;
// the rest of the view stays outside the result. rows receives their count.
ViewRender visibleRowsRender(const ProjectionWrap360& view, int interpolation, bool wrapFlag, int& rows)
{
    int first = 0, last = 0;
    view.visibleRowRange(first, last, rows);
    ViewRender r;
    r.interpolation = interpolation;
    r.wrapFlag = wrapFlag;
    r.viewWidth = view.viewWidth();
    r.viewHeight = view.viewHeight();
    r.rect = {0, first, r.viewWidth, last + 1};
    return r;
}

StreamImage* renderIntoNewStream(ProjectionWrap360& view, int width, int height, int pixelType,
                                 const ViewRender& r)
{
    if (width <= 0 || height <= 0) return nullptr;
    auto image = std::make_unique<StreamImage>(width, height, pixelType, true, StreamImage::FillOpaqueBlack);
    RenderInStreamImage destination(image.get());
    if (!renderViewInto(view, destination, r)) return nullptr;
    return image.release();
}

} // namespace

BaseImage* ProjectionWrap360::renderToImage()
{
    if (!sourceImage) return nullptr;
    int rows = 0;
    const ViewRender r = visibleRowsRender(*this, int(InterpolationKind::Bicubic), true, rows);
    auto image = std::make_unique<BaseImage>(r.viewWidth, rows, sourcePixelType(*this));
    RenderInImgData destination(image.get());
    if (!renderViewInto(*this, destination, r, image.get())) return nullptr;
    return image.release();
}

StreamImage* ProjectionWrap360::renderToStream(int interpolation)
{
    if (!sourceImage) return nullptr;
    int rows = 0;
    const ViewRender r = visibleRowsRender(*this, interpolation, false, rows);
    return renderIntoNewStream(*this, r.viewWidth, rows, sourcePixelType(*this), r);
}

StreamImage* ProjectionWrap360::renderToStreamRgba8(int interpolation, bool wrapFlag)
{
    const int w = viewWidth(), h = viewHeight();
    ViewRender r;
    r.interpolation = interpolation;
    r.opaqueWhite = true;
    r.wrapFlag = wrapFlag;
    r.rect = {0, 0, w, h};
    r.viewWidth = w;
    r.viewHeight = h;
    return renderIntoNewStream(*this, w, h, PixelType::Rgba8, r);
}

StreamImage* ProjectionWrap360::renderRegionRgba8(int interpolation, int width, int height, int x0, int y0)
{
    ViewRender r;
    r.interpolation = interpolation;
    r.opaqueWhite = true;
    // Sides beyond the int range are cut there; such a rectangle reaches past any view anyway.
    auto end = [](int start, int size) {
        return int(
            std::min<long long>(static_cast<long long>(start) + size, std::numeric_limits<int>::max()));
    };
    r.rect = {x0, y0, end(x0, width), end(y0, height)};
    r.viewWidth = viewWidth();
    r.viewHeight = viewHeight();
    return renderIntoNewStream(*this, width, height, PixelType::Rgba8, r);
}

} // namespace norv::QMRenderer
