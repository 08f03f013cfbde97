#include "engine/image/ColourManagement.h"

#include <benchmark/benchmark.h>

#include <QImage>

namespace {

using namespace norv;

// The profile self-test that runs on every embedded profile a document takes: 22 transforms
// over 4096 colours.
void BM_MatchBuiltInColourSpace(benchmark::State& state)
{
    IccProfile p = openRgbProfile(builtInProfileBytes[4].data(), std::size_t(builtInProfileBytes[4].size()));
    for (auto _ : state) {
        double error;
        benchmark::DoNotOptimize(matchBuiltInColourSpace(p, error));
    }
    closeProfile(p);
}
BENCHMARK(BM_MatchBuiltInColourSpace)->Unit(benchmark::kMillisecond);

// The display transform on a 4K screen image, all rows over poolMain (range 1) or one thread.
void BM_DisplayTransformQImage(benchmark::State& state)
{
    const bool parallel = state.range(0) != 0;
    QImage image(3840, 2160, QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) row[x] = qRgba(x & 255, y & 255, (x ^ y) & 255, 255);
    }
    IccTransform t = createTransform(builtInProfiles[7], builtInProfiles[0], iccFormatBgra8, true);
    for (auto _ : state) {
        transformQImageRect(t, image, 0, 0, image.width(), image.height(), parallel);
        benchmark::ClobberMemory();
    }
    deleteTransform(t);
    state.SetBytesProcessed(state.iterations() * std::int64_t(image.sizeInBytes()));
    state.SetLabel(parallel ? "poolMain" : "one thread");
}
BENCHMARK(BM_DisplayTransformQImage)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
