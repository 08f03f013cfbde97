// Destination pixels per second of the hottest 8-bit row kernels, in the tiled renderer's
// 64-column segments. The source is sampled nearest-neighbour from memory, so the figures are
// the kernel's own cost (options, conversion, weights, blend) plus one cheap sample per pixel.
#include "engine/image/PixelConverter.h"
#include "engine/image/RenderDestination.h"
#include "engine/image/tbaseImageData.h"
#include "engine/render/RowKernelKeys.h"
#include "engine/render/RowKernelSelection.h"
#include "engine/render/RowKernelTypes.h"
#include "engine/render/RowSource.h"

#include "engine/geometry/ImageParams.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

using namespace norv;
using namespace norv::QMRenderer;

constexpr int width = 1024, height = 64, segment = 64;

template <class Pixel> void sampleNearest(SamplerContext* s, double x, double y, void* out)
{
    const int ix = int(x + 0.5), iy = int(y + 0.5);
    if (x + 0.5 >= 0 && y + 0.5 >= 0 && ix < s->image->width() && iy < s->image->height())
        *static_cast<Pixel*>(out) = s->image->rowAs<Pixel>(iy)[ix];
    else
        std::memset(out, 0xFF, sizeof(Pixel));
}

void runKernel(benchmark::State& state, KernelKey key, int blendMode)
{
    const int sourceType = key.src == KernelFormat::U8 ? PixelType::Rgba8 : PixelType::Rgba16;
    tbaseImageData source(width, height, sourceType);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width * source.bytesPerPixel(); ++x)
            source.rowPointer(y)[x] = std::uint8_t((x * 7 + y * 13) % 251);
    tbaseImageData destination(width, height, PixelType::Rgba8), weights(width, height, PixelType::GrayFloat);
    std::memset(destination.rowPointer(0), 0xFF, std::size_t(width) * 4);
    RenderInImgData target(&destination, &weights);

    ImageParams params;
    params.fade = 0.25;
    std::vector<SamplerContext> samplers(1);
    SamplerContext& s = samplers[0];
    s.image = &source;
    s.sampleU8 = &sampleNearest<PixelRgba8>;
    s.sampleU16 = &sampleNearest<PixelRgba16>;
    s.params = &params;
    RowKernelContext context;
    context.samplers = &samplers;
    context.destination = &target;
    context.blendMode = blendMode;

    std::vector<SourceCoord> coords(width);
    for (int x = 0; x < width; ++x) coords[x] = {x + 0.25, 3.0, -1.0};
    const RowKernelFn kernel = rowKernelFor(canonicalKey(key));
    int row = 0;
    for (auto _ : state) {
        for (int x0 = 0; x0 < width; x0 += segment) kernel(0, row, x0, x0 + segment, coords.data(), &context);
        row = (row + 1) % height;
    }
    state.SetItemsProcessed(state.iterations() * width);
    state.SetLabel(kernelName(canonicalKey(key)));
}

KernelKey key(KernelFormat src, bool corr, bool bg, bool fade, WeightClass w)
{
    return {KernelFormat::U8, src, corr, false, bg, false, fade, w};
}

using F = KernelFormat;
using W = WeightClass;

// Previews and views: correction, no weights.
void BM_RowKernel_U8FromU8Corr(benchmark::State& s)
{
    runKernel(s, key(F::U8, true, false, false, W::W0), BlendMode::Overwrite);
}
// Image-list renders into 8-bit canvases: correction and fade.
void BM_RowKernel_U8FromU8CorrFade(benchmark::State& s)
{
    runKernel(s, key(F::U8, true, false, true, W::W0), BlendMode::Overwrite);
}
void BM_RowKernel_U8FromU8CorrOver(benchmark::State& s)
{
    runKernel(s, key(F::U8, true, false, false, W::W0), BlendMode::Over);
}
void BM_RowKernel_U8FromU16Corr(benchmark::State& s)
{
    runKernel(s, key(F::U16, true, false, false, W::W0), BlendMode::Overwrite);
}
// Reprojection, web tiles and cube faces: background only.
void BM_RowKernel_U8FromU8Bg(benchmark::State& s)
{
    runKernel(s, key(F::U8, false, true, false, W::W0), BlendMode::Overwrite);
}
// The blender's bands with weights.
void BM_RowKernel_U8FromU8CorrW1(benchmark::State& s)
{
    runKernel(s, key(F::U8, true, false, false, W::W1), BlendMode::Average);
}
void BM_RowKernel_U8FromU8W2(benchmark::State& s)
{
    runKernel(s, key(F::U8, false, false, false, W::W2), BlendMode::Average);
}

BENCHMARK(BM_RowKernel_U8FromU8Corr);
BENCHMARK(BM_RowKernel_U8FromU8CorrFade);
BENCHMARK(BM_RowKernel_U8FromU8CorrOver);
BENCHMARK(BM_RowKernel_U8FromU16Corr);
BENCHMARK(BM_RowKernel_U8FromU8Bg);
BENCHMARK(BM_RowKernel_U8FromU8CorrW1);
BENCHMARK(BM_RowKernel_U8FromU8W2);

} // namespace
