// View pixels per second of a rectilinear view of an 8-bit equirectangular panorama: the exact
// mapping of the render entry points against the previews' 8-pixel grid with seam detection.
// The view looks across the panorama's seam, so the grid's exact fallback is part of the figure.
#include "engine/geometry/ProjectionWrap360.h"
#include "engine/image/BaseImage.h"
#include "engine/image/PixelTypes.h"
#include "engine/image/RenderDestination.h"
#include "engine/image/StreamImage.h"
#include "engine/render/RowKernelSink.h"
#include "engine/render/RowKernelTable.h"
#include "engine/sampler/SamplerContext.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>

namespace {

using namespace norv;
using namespace norv::QMRenderer;

// The value 0 is the interpolation kind, passed to the render call and to the sampler alike, so
// both benchmarks sample bilinearly.
constexpr int viewWidth = 1024, viewHeight = 768, bilinear = 0;

// One panorama shared by both benchmarks, built on first use. Each of them calls makeView before
// its loop, so filling 4000 x 2000 pixels (32 MB) is not timed.
BaseImage& panorama()
{
    static BaseImage image = [] {
        BaseImage p(4000, 2000, PixelType::Rgba8);
        for (int y = 0; y < p.height(); ++y)
            for (int x = 0; x < p.width(); ++x)
                p.rowAs<PixelRgba8>(y)[x] = {std::uint8_t(x), std::uint8_t(y), std::uint8_t(x ^ y), 0};
        return p;
    }();
    return image;
}

std::unique_ptr<ProjectionWrap360> makeView()
{
    // The full sphere in radians: pan from 0 to two pi and tilt from minus to plus half pi. The
    // seam therefore lies at pan 0.
    const double extent[4] = {0.0, twoPi, -halfPi, halfPi};
    auto view = std::make_unique<ProjectionWrap360>(&panorama(), 0, nullptr, extent, 4);
    view->setOutputSize(viewWidth, viewHeight);
    // A view 70 degrees wide around pan 5 reaches from about -30 to 40 degrees in its middle, and
    // so crosses the seam at 0.
    view->setView(5, 10, 0, 70);
    return view;
}

void BM_ViewRender_Exact(benchmark::State& state)
{
    auto view = makeView();
    for (auto _ : state) {
        // The call hands over a new image, released at the end of each iteration, so creating and
        // freeing the canvas is part of this figure.
        std::unique_ptr<StreamImage> out(view->renderToStreamRgba8(bilinear, false));
        benchmark::DoNotOptimize(out.get());
    }
    state.SetItemsProcessed(state.iterations() * viewWidth * viewHeight);
}
BENCHMARK(BM_ViewRender_Exact)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ViewRender_TileGrid(benchmark::State& state)
{
    auto view = makeView();
    // One canvas for all iterations, unlike the exact benchmark, which gets a new one each time.
    BaseImage out(viewWidth, viewHeight, PixelType::Rgba8);
    RenderInImgData destination(&out);
    std::vector<SamplerContext> samplers(1);
    panorama().samplerTable.setKind(bilinear);
    samplers[0].image = &panorama();
    samplers[0].setKind(bilinear, true);
    // The context, table and sink refer to one another and to the samplers and destination by
    // address, so all of them are set up here and outlive the loop.
    RowKernelContext context;
    context.samplers = &samplers;
    context.destination = &destination;
    RowKernelTable table(&samplers, &destination, 5, 0, &context);
    RowKernelSink sink(table);
    for (auto _ : state) view->renderView(sink, viewWidth, viewHeight, true, false);
    state.SetItemsProcessed(state.iterations() * viewWidth * viewHeight);
}
BENCHMARK(BM_ViewRender_TileGrid)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
