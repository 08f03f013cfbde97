/*
 * Times blending a row of 4096 source pixels over as many destination pixels in 8-bit, 16-bit and
 * half-float RGBA. Each benchmark hands its blend function and a pixel maker to one shared
 * template, which builds both rows before the loop.
 */
#include "engine/image/Compositing.h"
#include "lib/2D/HalfFloat.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

using namespace norv;

constexpr int rowPixels = 4096;

// A row of sources with every kind of coverage over a row of destinations.
template <class Px, class MakePixel>
void compositeRow(benchmark::State& state, void (*blend)(const Px&, Px&), MakePixel make)
{
    std::vector<Px> src(rowPixels), dst(rowPixels);
    for (int i = 0; i < rowPixels; ++i) {
        src[i] = make(i);
        // The other index pairs unlike pixels: source pixel 1 lies over make(10), not over
        // make(1).
        dst[i] = make(i * 7 + 3);
    }
    for (auto _ : state) {
        // Blending overwrites the destination, so each round needs a fresh copy; making it is part
        // of the measured time.
        std::vector<Px> d = dst;
        for (int i = 0; i < rowPixels; ++i) blend(src[i], d[i]);
        benchmark::DoNotOptimize(d.data());
    }
    state.SetItemsProcessed(state.iterations() * rowPixels);
}

void BM_BlendOver_U8(benchmark::State& state)
{
    compositeRow<PixelRgba8>(state, blendOverRgba8, [](int i) {
        // The casts wrap at 256; as 11 is odd, alpha takes all 256 values in each run of 256
        // pixels.
        return PixelRgba8{std::uint8_t(i), std::uint8_t(i * 3), std::uint8_t(i * 5), std::uint8_t(i * 11)};
    });
}
void BM_BlendOver_U16(benchmark::State& state)
{
    compositeRow<PixelRgba16>(state, blendOverRgba16, [](int i) {
        return PixelRgba16{std::uint16_t(i * 13), std::uint16_t(i * 17), std::uint16_t(i * 19),
                           std::uint16_t(i * 2801)};
    });
}
void BM_BlendOver_Half(benchmark::State& state)
{
    compositeRow<PixelRgbaHalf>(state, blendOverRgbaHalf, [](int i) {
        PixelRgbaHalf p;
        floatToHalf(&p.b, float(i % 97) / 97.0f);
        floatToHalf(&p.g, float(i % 89) / 89.0f);
        floatToHalf(&p.r, float(i % 83) / 83.0f);
        // Runs from -0.05 to about 1.04, so coverage slightly outside 0 to 1 is blended too.
        floatToHalf(&p.a, float(i % 13) / 11.0f - 0.05f);
        return p;
    });
}

BENCHMARK(BM_BlendOver_U8);
BENCHMARK(BM_BlendOver_U16);
BENCHMARK(BM_BlendOver_Half);

} // namespace
