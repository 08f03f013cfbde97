// Throughput of the resizing operations in megapixels of output per second: area-average
// reduction and bicubic enlargement, in memory and on stream images four times the memory
// budget (so every pass swaps), and the in-memory resize through a cache file.
#include "engine/host/HostCallbacks.h"
#include "engine/imageops/AreaAverage.h"
#include "engine/imageops/ImageResample.h"
#include "engine/image/PixelConverter.h"
#include "engine/image/StreamImage.h"
#include "engine/imageops/StreamResample.h"
#include "engine/image/tbaseImageData.h"
#include "engine/parallel/WorkerIndexRegistry.h"
#include "engine/image/SamplerTable.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>

namespace {

using namespace norv;
using QMRenderer::RowPin;
using QMRenderer::StreamImage;

constexpr int sourceWidth = 4000;
constexpr int sourceHeight = 2000;

void fillRamp(std::uint8_t* row, int width, int bytesPerPixel, int y)
{
    for (int i = 0; i < width * bytesPerPixel; ++i) row[i] = std::uint8_t(i * 7 + y * 13);
    if (bytesPerPixel == 4)
        for (int x = 0; x < width; ++x) row[4 * x + 3] = 0; // opaque
}

std::unique_ptr<tbaseImageData> memorySource(int type)
{
    auto image = std::make_unique<tbaseImageData>(sourceWidth, sourceHeight, type);
    for (int y = 0; y < sourceHeight; ++y) fillRamp(image->rowPointer(y), sourceWidth, image->bytesPerPixel(), y);
    return image;
}

std::unique_ptr<StreamImage> streamSource(int type)
{
    auto image = std::make_unique<StreamImage>(sourceWidth, sourceHeight, type, false);
    for (int y = 0; y < sourceHeight; ++y) {
        RowPin row(*image, y, false, currentWorkerIndex());
        fillRamp(row.data(), sourceWidth, image->bytesPerPixel(), y);
    }
    return image;
}

// A budget of a quarter of the source, restored afterwards.
struct QuarterBudget
{
    explicit QuarterBudget(int type)
    {
        StreamImage::setMemoryBudget(std::int64_t(sourceWidth) * sourceHeight * bytesPerPixel(type) / 4);
    }
    ~QuarterBudget() { StreamImage::updateMemoryBudget(); }
};

void BM_AreaAverageMemory(benchmark::State& state, int type)
{
    auto source = memorySource(type);
    tbaseImageData destination(sourceWidth / 4, sourceHeight / 4, PixelType::Rgba8);
    for (auto _ : state) areaAverageImages(*source, destination, &defaultPixelConverter, nullptr, {});
    state.SetItemsProcessed(state.iterations() * std::int64_t(sourceWidth) * sourceHeight);
}
BENCHMARK_CAPTURE(BM_AreaAverageMemory, U8, PixelType::Rgba8)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_AreaAverageMemory, F16, PixelType::RgbaHalf)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_AreaAverageStream(benchmark::State& state, int type)
{
    auto source = streamSource(type);
    QuarterBudget budget(type);
    StreamImage destination(sourceWidth / 4, sourceHeight / 4, PixelType::Rgba8, false);
    for (auto _ : state) QMRenderer::areaAverageInto(*source, destination, &defaultPixelConverter, nullptr, {});
    state.SetItemsProcessed(state.iterations() * std::int64_t(sourceWidth) * sourceHeight);
}
BENCHMARK_CAPTURE(BM_AreaAverageStream, U8, PixelType::Rgba8)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_AreaAverageStream, F16, PixelType::RgbaHalf)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_ResampleBicubicStream(benchmark::State& state, int type)
{
    auto source = streamSource(type);
    QuarterBudget budget(type);
    // Twice the width and height: output pixels are what the samplers produce.
    StreamImage destination(2 * sourceWidth / 4, 2 * sourceHeight / 4, type, false);
    StreamImage quarter(sourceWidth / 4, sourceHeight / 4, type, false);
    QMRenderer::areaAverageInto(*source, quarter, &defaultPixelConverter, nullptr, {});
    for (auto _ : state)
        QMRenderer::resampleInto(quarter, destination, int(InterpolationKind::Bicubic), &defaultPixelConverter,
                                 nullptr, false, {});
    state.SetItemsProcessed(state.iterations() * std::int64_t(destination.width()) * destination.height());
}
BENCHMARK_CAPTURE(BM_ResampleBicubicStream, U8, PixelType::Rgba8)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ResampleBicubicStream, F32, PixelType::RgbaFloat)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_ResampleThroughFileMemory(benchmark::State& state, int type)
{
    auto source = memorySource(type);
    for (auto _ : state) {
        state.PauseTiming();
        tbaseImageData image(*source);
        state.ResumeTiming();
        resampleThroughFile(image, sourceWidth / 2, sourceHeight / 2, {});
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t(sourceWidth / 2) * (sourceHeight / 2));
}
BENCHMARK_CAPTURE(BM_ResampleThroughFileMemory, U8, PixelType::Rgba8)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
