/*
 * Times two ways of weighting an image's alpha: by distance within a mask, and from the image
 * centre without one. Mask and images are made before the loop and reused, so the weighting alone
 * is timed.
 */
#include "engine/image/ImageMask.h"
#include "engine/image/PixelTypes.h"
#include "engine/image/tbaseImageData.h"

#include <benchmark/benchmark.h>

namespace {

using namespace norv;

// A source-image sized mask with a masked disc and a masked band, then the weights.
void BM_FeatherByDistance_U8(benchmark::State& state)
{
    const int width = int(state.range(0)), height = int(state.range(1));
    auto bits = std::make_unique<BitMask>(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const int dx = x - width / 3, dy = y - height / 2;
            // For 1500 x 1000 the disc has a radius of 250 around (500, 500), and the band covers
            // columns 1126 to 1199.
            if (dx * dx + dy * dy < height * height / 16 || (x > width * 3 / 4 && x < width * 4 / 5))
                bits->setBit(x, y);
        }
    ImageMask mask;
    mask.setBitMask(std::move(bits));
    tbaseImageData image(width, height, PixelType::Rgba8);
    for (auto _ : state) mask.applyBlendWeights(image);
    state.SetItemsProcessed(state.iterations() * std::int64_t(width) * height);
}

void BM_WeightFromCentre_Half(benchmark::State& state)
{
    tbaseImageData image(int(state.range(0)), int(state.range(1)), PixelType::RgbaHalf);
    for (auto _ : state) weightAlphaFromCentre(image);
    state.SetItemsProcessed(state.iterations() * std::int64_t(image.width()) * image.height());
}

BENCHMARK(BM_FeatherByDistance_U8)->Args({1500, 1000})->Args({6000, 4000})->Unit(benchmark::kMillisecond);
// An odd height has a middle row, while with 4000 rows the centre falls between two of them.
BENCHMARK(BM_WeightFromCentre_Half)->Args({6000, 4000})->Args({6000, 4001})->Unit(benchmark::kMillisecond);

} // namespace
