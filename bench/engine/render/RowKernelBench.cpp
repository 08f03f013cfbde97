// Destination pixels per second of the hottest row kernels of each destination format, in the
// tiled renderer's 64-column segments. The source is sampled nearest-neighbour from memory, so
// the figures are the kernel's own cost (options, conversion, weights, blend) plus one cheap
// sample per pixel.
#include "engine/image/PixelConverter.h"
#include "engine/image/RenderDestination.h"
#include "engine/image/tbaseImageData.h"
#include "engine/render/RowKernelKeys.h"
#include "engine/render/RowKernelSelection.h"
#include "engine/render/RowKernelTypes.h"
#include "engine/render/RowSource.h"
#include "lib/2D/HalfFloat.h"

#include "engine/geometry/ImageParams.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

using namespace norv;
using namespace norv::QMRenderer;

// The tiled renderer's segments are 64 columns; the band renderer passes whole rows.
constexpr int width = 1024, height = 64, tileSegment = 64;

template <class Pixel> void sampleNearest(SamplerContext* s, double x, double y, void* out)
{
    const int ix = int(x + 0.5), iy = int(y + 0.5);
    if (x + 0.5 >= 0 && y + 0.5 >= 0 && ix < s->image->width() && iy < s->image->height())
        *static_cast<Pixel*>(out) = s->image->rowAs<Pixel>(iy)[ix];
    else
        std::memset(out, 0xFF, sizeof(Pixel));
}

int pixelTypeOf(KernelFormat f)
{
    constexpr int types[] = {PixelType::Rgba8, PixelType::Rgba16, PixelType::RgbaHalf, PixelType::RgbaFloat};
    return types[int(f)];
}

// Integer sources get a byte pattern; linear ones opaque colours in [0, 1].
void fillSource(tbaseImageData& source, KernelFormat f)
{
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = source.rowPointer(y);
        for (int x = 0; x < width; ++x) {
            const float v = float((x * 7 + y * 13) % 251) / 250.0f;
            if (f == KernelFormat::Float) {
                reinterpret_cast<PixelRgbaFloat*>(row)[x] = {v, v * 0.5f, 1.0f - v, 1.0f};
            } else if (f == KernelFormat::Half) {
                PixelRgbaHalf& h = reinterpret_cast<PixelRgbaHalf*>(row)[x];
                floatToHalf(&h.b, v);
                floatToHalf(&h.g, v * 0.5f);
                floatToHalf(&h.r, 1.0f - v);
                h.a = 0x3C00;
            }
        }
        if (f == KernelFormat::U8 || f == KernelFormat::U16)
            for (int x = 0; x < width * source.bytesPerPixel(); ++x)
                row[x] = std::uint8_t((x * 7 + y * 13) % 251);
    }
}

void runKernel(benchmark::State& state, KernelKey key, int blendMode, int segment = tileSegment)
{
    tbaseImageData source(width, height, pixelTypeOf(key.src));
    fillSource(source, key.src);
    tbaseImageData destination(width, height, pixelTypeOf(key.dst)),
        weights(width, height, PixelType::GrayFloat);
    // Empty pixels: transparency 255 in bytes, opacity 0 in float and half.
    for (int y = 0; y < height; ++y)
        std::memset(destination.rowPointer(y), key.dst == KernelFormat::U8 ? 0xFF : 0,
                    std::size_t(width) * destination.bytesPerPixel());
    RenderInImgData target(&destination, &weights);

    ImageParams params;
    params.fade = 0.25;
    std::vector<SamplerContext> samplers(1);
    SamplerContext& s = samplers[0];
    s.image = &source;
    s.sampleU8 = &sampleNearest<PixelRgba8>;
    s.sampleU16 = &sampleNearest<PixelRgba16>;
    s.sampleHalf = &sampleNearest<PixelRgbaHalf>;
    s.sampleFloat = &sampleNearest<PixelRgbaFloat>;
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

KernelKey key(KernelFormat src, bool corr, bool bg, bool fade, WeightClass w,
              KernelFormat dst = KernelFormat::U8)
{
    return {dst, src, corr, false, bg, false, fade, w};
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

// Float destinations: float bands, views and the HDR result.
void BM_RowKernel_FloatFromU8Corr(benchmark::State& s)
{
    runKernel(s, key(F::U8, true, false, false, W::W0, F::Float), BlendMode::Overwrite, int(s.range(0)));
}
void BM_RowKernel_FloatFromU8CorrFade(benchmark::State& s)
{
    runKernel(s, key(F::U8, true, false, true, W::W0, F::Float), BlendMode::Overwrite, int(s.range(0)));
}
void BM_RowKernel_FloatFromU8W2(benchmark::State& s)
{
    runKernel(s, key(F::U8, false, false, false, W::W2, F::Float), BlendMode::Average, int(s.range(0)));
}
void BM_RowKernel_FloatFromU16W2(benchmark::State& s)
{
    runKernel(s, key(F::U16, false, false, false, W::W2, F::Float), BlendMode::Average, int(s.range(0)));
}
void BM_RowKernel_FloatFromFloat(benchmark::State& s)
{
    runKernel(s, key(F::Float, false, false, false, W::W0, F::Float), BlendMode::Overwrite, int(s.range(0)));
}
void BM_RowKernel_FloatFromFloatBg(benchmark::State& s)
{
    runKernel(s, key(F::Float, false, true, false, W::W0, F::Float), BlendMode::Overwrite, int(s.range(0)));
}
void BM_RowKernel_FloatFromFloatCorrW1(benchmark::State& s)
{
    runKernel(s, key(F::Float, true, false, false, W::W1, F::Float), BlendMode::Average, int(s.range(0)));
}
void BM_RowKernel_FloatFromHalfCorr(benchmark::State& s)
{
    runKernel(s, key(F::Half, true, false, false, W::W0, F::Float), BlendMode::Overwrite, int(s.range(0)));
}
void BM_RowKernel_FloatFromHalfCorrW1(benchmark::State& s)
{
    runKernel(s, key(F::Half, true, false, false, W::W1, F::Float), BlendMode::Average, int(s.range(0)));
}
// Half destinations: the multi-row result, preview blends and seams.
void BM_RowKernel_HalfFromU8Corr(benchmark::State& s)
{
    runKernel(s, key(F::U8, true, false, false, W::W0, F::Half), BlendMode::Overwrite, int(s.range(0)));
}
void BM_RowKernel_HalfFromU8CorrFade(benchmark::State& s)
{
    runKernel(s, key(F::U8, true, false, true, W::W0, F::Half), BlendMode::Overwrite, int(s.range(0)));
}
void BM_RowKernel_HalfFromU8W2(benchmark::State& s)
{
    runKernel(s, key(F::U8, false, false, false, W::W2, F::Half), BlendMode::Average, int(s.range(0)));
}
void BM_RowKernel_HalfFromU8CorrW1(benchmark::State& s)
{
    runKernel(s, key(F::U8, true, false, false, W::W1, F::Half), BlendMode::Average, int(s.range(0)));
}
void BM_RowKernel_HalfFromU16Corr(benchmark::State& s)
{
    runKernel(s, key(F::U16, true, false, false, W::W0, F::Half), BlendMode::Overwrite, int(s.range(0)));
}
void BM_RowKernel_HalfFromHalfCorr(benchmark::State& s)
{
    runKernel(s, key(F::Half, true, false, false, W::W0, F::Half), BlendMode::Overwrite, int(s.range(0)));
}
void BM_RowKernel_HalfFromHalfBg(benchmark::State& s)
{
    runKernel(s, key(F::Half, false, true, false, W::W0, F::Half), BlendMode::Overwrite, int(s.range(0)));
}
void BM_RowKernel_HalfFromHalfCrossfade(benchmark::State& s)
{
    runKernel(s, key(F::Half, true, false, false, W::W0, F::Half), BlendMode::AlphaCrossfade,
              int(s.range(0)));
}

BENCHMARK(BM_RowKernel_FloatFromU8Corr)->Arg(tileSegment)->Arg(width);
BENCHMARK(BM_RowKernel_FloatFromU8CorrFade)->Arg(tileSegment)->Arg(width);
BENCHMARK(BM_RowKernel_FloatFromU8W2)->Arg(tileSegment)->Arg(width);
BENCHMARK(BM_RowKernel_FloatFromU16W2)->Arg(tileSegment)->Arg(width);
BENCHMARK(BM_RowKernel_FloatFromFloat)->Arg(tileSegment)->Arg(width);
BENCHMARK(BM_RowKernel_FloatFromFloatBg)->Arg(tileSegment)->Arg(width);
BENCHMARK(BM_RowKernel_FloatFromFloatCorrW1)->Arg(tileSegment)->Arg(width);
BENCHMARK(BM_RowKernel_FloatFromHalfCorr)->Arg(tileSegment)->Arg(width);
BENCHMARK(BM_RowKernel_FloatFromHalfCorrW1)->Arg(tileSegment)->Arg(width);
BENCHMARK(BM_RowKernel_HalfFromU8Corr)->Arg(tileSegment)->Arg(width);
BENCHMARK(BM_RowKernel_HalfFromU8CorrFade)->Arg(tileSegment)->Arg(width);
BENCHMARK(BM_RowKernel_HalfFromU8W2)->Arg(tileSegment)->Arg(width);
BENCHMARK(BM_RowKernel_HalfFromU8CorrW1)->Arg(tileSegment)->Arg(width);
BENCHMARK(BM_RowKernel_HalfFromU16Corr)->Arg(tileSegment)->Arg(width);
BENCHMARK(BM_RowKernel_HalfFromHalfCorr)->Arg(tileSegment)->Arg(width);
BENCHMARK(BM_RowKernel_HalfFromHalfBg)->Arg(tileSegment)->Arg(width);
BENCHMARK(BM_RowKernel_HalfFromHalfCrossfade)->Arg(tileSegment)->Arg(width);

} // namespace
