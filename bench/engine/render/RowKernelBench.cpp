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

// Stands in for the real sampler: rounds to the nearest pixel and copies it. Outside the image it
// fills the pixel with 0xFF bytes, which means fully transparent in the integer formats.
template <class Pixel> void sampleNearest(SamplerContext* s, double x, double y, void* out)
{
    const int ix = int(x + 0.5), iy = int(y + 0.5);
    // The sign is tested on the unrounded sum because the cast truncates towards zero: x = -1.2
    // gives -0.7, which would become column 0 and pass as inside.
    if (x + 0.5 >= 0 && y + 0.5 >= 0 && ix < s->image->width() && iy < s->image->height())
        *static_cast<Pixel*>(out) = s->image->rowAs<Pixel>(iy)[ix];
    else
        std::memset(out, 0xFF, sizeof(Pixel));
}

// A varied, mostly opaque source: integer formats from a byte pattern, linear ones in [0, 1.2).
void fillSource(tbaseImageData& source, KernelFormat format)
{
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // The first channel goes up to 250 / 209, about 1.2, so linear sources also hold
            // values above 1 that an 8- or 16-bit destination cannot represent. Every 17th column
            // is half transparent.
            const float v[4] = {float((x * 7 + y * 13) % 251) / 209.0f, float((x * 3 + y) % 97) / 97.0f,
                                float((x + y * 5) % 31) / 31.0f, (x % 17) ? 1.0f : 0.5f};
            switch (format) {
            case KernelFormat::U8:
            case KernelFormat::U16:
                // Fills whole pixels byte by byte, alpha included, for 4- and 8-byte pixels alike.
                // The remainder never exceeds 250, so no alpha takes the all-ones value that marks
                // an empty pixel.
                for (int i = 0; i < source.bytesPerPixel(); ++i)
                    source.rowPointer(y)[x * source.bytesPerPixel() + i] =
                        std::uint8_t((x * 7 + y * 13 + i) % 251);
                break;
            case KernelFormat::Half: {
                PixelRgbaHalf& p = source.rowAs<PixelRgbaHalf>(y)[x];
                floatToHalf(&p.b, v[0]);
                floatToHalf(&p.g, v[1]);
                floatToHalf(&p.r, v[2]);
                floatToHalf(&p.a, v[3]);
                break;
            }
            case KernelFormat::Float:
                source.rowAs<PixelRgbaFloat>(y)[x] = {v[0], v[1], v[2], v[3]};
                break;
            }
        }
}

// Builds a source, destination and sampler for the key's formats, looks up the kernel once and
// then times it on one destination row per iteration. The segment must divide the width of 1024,
// or the last call would run past the end of the row.
void runKernel(benchmark::State& state, KernelKey key, int blendMode, int segment = tileSegment)
{
    tbaseImageData source(width, height, pixelTypeOfFormat(key.src));
    fillSource(source, key.src);
    tbaseImageData destination(width, height, pixelTypeOfFormat(key.dst)),
        weights(width, height, PixelType::GrayFloat);
    // Empty pixels: full transparency in the integer formats, opacity 0 in float and half.
    for (int y = 0; y < height; ++y)
        std::memset(destination.rowPointer(y), key.dst == KernelFormat::U8 || key.dst == KernelFormat::U16 ? 0xFF : 0,
                    std::size_t(width) * destination.bytesPerPixel());
    // The destination carries the weight plane as well, so kernels of the weighted classes find it
    // in the same place as the pixels.
    RenderInImgData target(&destination, &weights);

    ImageParams params;
    // Neither 0 nor 1, so kernels with the fade option have a real factor to apply.
    params.fade = 0.25;
    std::vector<SamplerContext> samplers(1);
    SamplerContext& s = samplers[0];
    s.image = &source;
    // All four formats get a function, so the set-up is the same for any key; each reads the
    // source as its own pixel type, and the kernel has to call the one that matches key.src.
    s.sampleU8 = &sampleNearest<PixelRgba8>;
    s.sampleU16 = &sampleNearest<PixelRgba16>;
    s.sampleHalf = &sampleNearest<PixelRgbaHalf>;
    s.sampleFloat = &sampleNearest<PixelRgbaFloat>;
    s.params = &params;
    // Holds addresses of locals, which therefore have to live until the timed loop has ended.
    RowKernelContext context;
    context.samplers = &samplers;
    context.destination = &target;
    // The blend mode travels in the context and is not part of the key, so two benchmarks with the
    // same key and different modes run the same kernel.
    context.blendMode = blendMode;

    std::vector<SourceCoord> coords(width);
    // One set of coordinates serves all rows: y stays at 3, so source row 3 is read each time and
    // stays in cache. x + 0.25 rounds back to x, so the sampler never leaves the image.
    for (int x = 0; x < width; ++x) coords[x] = {x + 0.25, 3.0, -1.0};
    // Looked up outside the loop, so selection is not timed. The label below uses the same
    // canonical key and so names the kernel that really ran.
    const RowKernelFn kernel = rowKernelFor(canonicalKey(key));
    int row = 0;
    for (auto _ : state) {
        // Segments of 64 make 16 calls for a row, a segment of 1024 makes one. The coordinates are
        // passed from the start of the row in each call.
        for (int x0 = 0; x0 < width; x0 += segment) kernel(0, row, x0, x0 + segment, coords.data(), &context);
        // Walks through the 64 rows and starts again at the top. From the 65th iteration on, a row
        // already holds an earlier result, which the blending modes then mix with.
        row = (row + 1) % height;
    }
    // An iteration is one row of 1024 pixels whatever the segment, so rates for different segments
    // compare directly.
    state.SetItemsProcessed(state.iterations() * width);
    state.SetLabel(kernelName(canonicalKey(key)));
}

// Builds a key for 8-bit, half and float destinations. The 15-bit option stays off, as it belongs
// to the 16-bit keys that key16 builds.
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
// Same key as BM_RowKernel_U8FromU8Corr, so the difference between the two is the cost of blending
// over the destination instead of replacing it.
void BM_RowKernel_U8FromU8CorrOver(benchmark::State& s)
{
    runKernel(s, key(F::U8, true, false, false, W::W0), BlendMode::Over);
}
// Differs from BM_RowKernel_U8FromU8Corr in the source format alone.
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
// The second weight class, without correction, so it is not directly comparable with the W1
// benchmark above, which corrects as well.
void BM_RowKernel_U8FromU8W2(benchmark::State& s)
{
    runKernel(s, key(F::U8, false, false, false, W::W2), BlendMode::Average);
}

// 8-bit views of the half-float (and float) result image.
void BM_RowKernel_U8FromHalfCorr(benchmark::State& s)
{
    runKernel(s, key(F::Half, true, false, false, W::W0), BlendMode::Overwrite);
}
// The same conversion without correction; set against the benchmark above, it shows what
// correction adds for half-float sources.
void BM_RowKernel_U8FromHalf(benchmark::State& s)
{
    runKernel(s, key(F::Half, false, false, false, W::W0), BlendMode::Overwrite);
}
// The counterpart of BM_RowKernel_U8FromHalfCorr for a float source, which needs no expansion from
// half.
void BM_RowKernel_U8FromFloatCorr(benchmark::State& s)
{
    runKernel(s, key(F::Float, true, false, false, W::W0), BlendMode::Overwrite);
}

// Like key, but for 16-bit destinations and with the 15-bit option as a parameter. Mind the order
// of the booleans: correction, 15 bit, background, fade.
KernelKey key16(KernelFormat src, bool corr, bool to15Bit, bool bg, bool fade, WeightClass w)
{
    return {KernelFormat::U16, src, corr, to15Bit, bg, false, fade, w};
}

// The final render's 16-bit (15-bit) levels: every source into disk blending and single layers.
void BM_RowKernel_U16FromU8CorrTo15BitFade(benchmark::State& s)
{
    runKernel(s, key16(F::U8, true, true, false, true, W::W0), BlendMode::Overwrite);
}
// This and the next two keep the options of the 8-bit case above and change the source format
// only, so the four figures compare the cost of reading each format.
void BM_RowKernel_U16FromU16CorrTo15BitFade(benchmark::State& s)
{
    runKernel(s, key16(F::U16, true, true, false, true, W::W0), BlendMode::Overwrite);
}
void BM_RowKernel_U16FromHalfCorrTo15BitFade(benchmark::State& s)
{
    runKernel(s, key16(F::Half, true, true, false, true, W::W0), BlendMode::Overwrite);
}
void BM_RowKernel_U16FromFloatCorrTo15BitFade(benchmark::State& s)
{
    runKernel(s, key16(F::Float, true, true, false, true, W::W0), BlendMode::Overwrite);
}
// Graphic overlays on 16-bit results, and reprojection into 16-bit canvases.
void BM_RowKernel_U16FromU8CorrOver(benchmark::State& s)
{
    runKernel(s, key16(F::U8, true, false, false, false, W::W0), BlendMode::Over);
}
// No correction and no 15-bit levels: what remains is sampling, the background option and widening
// 8 bits to 16.
void BM_RowKernel_U16FromU8Bg(benchmark::State& s)
{
    runKernel(s, key16(F::U8, false, false, true, false, W::W0), BlendMode::Overwrite);
}
// The blender's 16-bit bands with weights.
void BM_RowKernel_U16FromU8CorrTo15BitW1(benchmark::State& s)
{
    runKernel(s, key16(F::U8, true, true, false, false, W::W1), BlendMode::Average);
}
// 15-bit levels without correction, so the option is also measured on its own beside the W2
// weights.
void BM_RowKernel_U16FromHalfTo15BitW2(benchmark::State& s)
{
    runKernel(s, key16(F::Half, false, true, false, false, W::W2), BlendMode::Average);
}

// Registered without an argument, so these benchmarks use runKernel's default segment of 64
// columns.
BENCHMARK(BM_RowKernel_U8FromU8Corr);
BENCHMARK(BM_RowKernel_U8FromU8CorrFade);
BENCHMARK(BM_RowKernel_U8FromU8CorrOver);
BENCHMARK(BM_RowKernel_U8FromU16Corr);
BENCHMARK(BM_RowKernel_U8FromU8Bg);
BENCHMARK(BM_RowKernel_U8FromU8CorrW1);
BENCHMARK(BM_RowKernel_U8FromU8W2);
BENCHMARK(BM_RowKernel_U8FromHalfCorr);
BENCHMARK(BM_RowKernel_U8FromHalf);
BENCHMARK(BM_RowKernel_U8FromFloatCorr);
BENCHMARK(BM_RowKernel_U16FromU8CorrTo15BitFade);
BENCHMARK(BM_RowKernel_U16FromU16CorrTo15BitFade);
BENCHMARK(BM_RowKernel_U16FromHalfCorrTo15BitFade);
BENCHMARK(BM_RowKernel_U16FromFloatCorrTo15BitFade);
BENCHMARK(BM_RowKernel_U16FromU8CorrOver);
BENCHMARK(BM_RowKernel_U16FromU8Bg);
BENCHMARK(BM_RowKernel_U16FromU8CorrTo15BitW1);
BENCHMARK(BM_RowKernel_U16FromHalfTo15BitW2);

// Float destinations: float bands, views and the HDR result.
void BM_RowKernel_FloatFromU8Corr(benchmark::State& s)
{
    // From here on the segment comes from the benchmark's argument, either 64 columns or the full
    // width.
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
// Same as the 8-bit W2 benchmark above except for the source format.
void BM_RowKernel_FloatFromU16W2(benchmark::State& s)
{
    runKernel(s, key(F::U16, false, false, false, W::W2, F::Float), BlendMode::Average, int(s.range(0)));
}
// No options and the same format on both sides, so this is close to the floor for float
// destinations: sampling, the call and the store.
void BM_RowKernel_FloatFromFloat(benchmark::State& s)
{
    runKernel(s, key(F::Float, false, false, false, W::W0, F::Float), BlendMode::Overwrite, int(s.range(0)));
}
// Adds the background option to the case above, so the difference is its cost.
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
// Set against BM_RowKernel_FloatFromHalfCorr, this shows the cost of W1 weights with averaging
// instead of overwriting.
void BM_RowKernel_FloatFromHalfCorrW1(benchmark::State& s)
{
    runKernel(s, key(F::Half, true, false, false, W::W1, F::Float), BlendMode::Average, int(s.range(0)));
}
// Half destinations: the multi-row result, preview blends and seams.
void BM_RowKernel_HalfFromU8Corr(benchmark::State& s)
{
    // The same options as BM_RowKernel_FloatFromU8Corr, so the gap between them is the price of
    // packing the result into half floats.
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
// Corrects and weights in one pass, while the W2 benchmark above weights uncorrected pixels.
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
// Same key as BM_RowKernel_HalfFromHalfCorr with a different blend mode, so the difference is the
// cost of the crossfade.
void BM_RowKernel_HalfFromHalfCrossfade(benchmark::State& s)
{
    runKernel(s, key(F::Half, true, false, false, W::W0, F::Half), BlendMode::AlphaCrossfade,
              int(s.range(0)));
}

// Runs twice, as 16 calls of 64 columns and as one call of 1024. Both do the same 1024 pixels, so
// a gap between the rates is the overhead of each call and of any set-up within it.
BENCHMARK(BM_RowKernel_FloatFromU8Corr)->Arg(tileSegment)->Arg(width);
BENCHMARK(BM_RowKernel_FloatFromU8CorrFade)->Arg(tileSegment)->Arg(width);
BENCHMARK(BM_RowKernel_FloatFromU8W2)->Arg(tileSegment)->Arg(width);
BENCHMARK(BM_RowKernel_FloatFromU16W2)->Arg(tileSegment)->Arg(width);
BENCHMARK(BM_RowKernel_FloatFromFloat)->Arg(tileSegment)->Arg(width);
BENCHMARK(BM_RowKernel_FloatFromFloatBg)->Arg(tileSegment)->Arg(width);
BENCHMARK(BM_RowKernel_FloatFromFloatCorrW1)->Arg(tileSegment)->Arg(width);
BENCHMARK(BM_RowKernel_FloatFromHalfCorr)->Arg(tileSegment)->Arg(width);
BENCHMARK(BM_RowKernel_FloatFromHalfCorrW1)->Arg(tileSegment)->Arg(width);
// The half destinations use the same two segments, so they can be read line by line against the
// float ones.
BENCHMARK(BM_RowKernel_HalfFromU8Corr)->Arg(tileSegment)->Arg(width);
BENCHMARK(BM_RowKernel_HalfFromU8CorrFade)->Arg(tileSegment)->Arg(width);
BENCHMARK(BM_RowKernel_HalfFromU8W2)->Arg(tileSegment)->Arg(width);
BENCHMARK(BM_RowKernel_HalfFromU8CorrW1)->Arg(tileSegment)->Arg(width);
BENCHMARK(BM_RowKernel_HalfFromU16Corr)->Arg(tileSegment)->Arg(width);
BENCHMARK(BM_RowKernel_HalfFromHalfCorr)->Arg(tileSegment)->Arg(width);
BENCHMARK(BM_RowKernel_HalfFromHalfBg)->Arg(tileSegment)->Arg(width);
BENCHMARK(BM_RowKernel_HalfFromHalfCrossfade)->Arg(tileSegment)->Arg(width);

} // namespace
