// Throughput of the resizing operations in megapixels of output per second: area-average
// reduction and bicubic enlargement, in memory and on stream images four times the memory
// budget (so every pass swaps), and the in-memory resize through a cache file.
#include "bench/PeerThreads.h"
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
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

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
    state.SetItemsProcessed(state.iterations() * std::int64_t(destination.width()) * destination.height());
}
BENCHMARK_CAPTURE(BM_AreaAverageMemory, U8, PixelType::Rgba8)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_AreaAverageMemory, F16, PixelType::RgbaHalf)->UseRealTime()->Unit(benchmark::kMillisecond);

// The 8-bit reduction by four beside OpenCV's resize with INTER_AREA on the same pixels: one
// thread (both on the calling thread) and the pool's threads.
void BM_AreaAverage4_VsOpenCV(benchmark::State& state, bool oneThread)
{
    auto source = memorySource(PixelType::Rgba8);
    tbaseImageData destination(sourceWidth / 4, sourceHeight / 4, PixelType::Rgba8);
    // Row by row: a large image keeps its rows in separate blocks, so no one stride spans them.
    cv::Mat peerSource(sourceHeight, sourceWidth, CV_8UC4);
    for (int y = 0; y < sourceHeight; ++y)
        std::memcpy(peerSource.ptr(y), source->rowPointer(y), std::size_t(sourceWidth) * 4);
    cv::Mat peerDestination;
    const benchsupport::PeerThreads threads(oneThread);
    benchsupport::compareWithPeer(
        state, [&] { areaAverageImages(*source, destination, &defaultPixelConverter, nullptr, {}); },
        [&] {
            cv::resize(peerSource, peerDestination, cv::Size(sourceWidth / 4, sourceHeight / 4), 0, 0,
                       cv::INTER_AREA);
        },
        5, double(destination.width()) * destination.height());
    state.counters["threads"] = threads.threads;
}
BENCHMARK_CAPTURE(BM_AreaAverage4_VsOpenCV, U8_1thread, true)->Iterations(10)->UseRealTime();
BENCHMARK_CAPTURE(BM_AreaAverage4_VsOpenCV, U8, false)->Iterations(10)->UseRealTime();

// The reduced copies a multi-row load makes of each 2048 x 1536 view, on the calling thread: the
// working copy of about one megapixel and the 600-pixel analysis copy, both fractional factors.
void BM_AreaAverageLoadCopies(benchmark::State& state, int width, int height)
{
    tbaseImageData source(2048, 1536, PixelType::Rgba8);
    for (int y = 0; y < source.height(); ++y) fillRamp(source.rowPointer(y), source.width(), 4, y);
    tbaseImageData destination(width, height, PixelType::Rgba8);
    const benchsupport::PeerThreads threads(true);
    for (auto _ : state) areaAverageImages(source, destination, &defaultPixelConverter, nullptr, {});
    state.SetItemsProcessed(state.iterations() * std::int64_t(source.width()) * source.height());
}
BENCHMARK_CAPTURE(BM_AreaAverageLoadCopies, U8_working, 1155, 866)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_AreaAverageLoadCopies, U8_analysis, 600, 450)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_AreaAverageLoadCopies, U8_by4, 512, 384)->Unit(benchmark::kMillisecond);

void BM_AreaAverageStream(benchmark::State& state, int type)
{
    auto source = streamSource(type);
    QuarterBudget budget(type);
    StreamImage destination(sourceWidth / 4, sourceHeight / 4, PixelType::Rgba8, false);
    for (auto _ : state) QMRenderer::areaAverageInto(*source, destination, &defaultPixelConverter, nullptr, {});
    state.SetItemsProcessed(state.iterations() * std::int64_t(destination.width()) * destination.height());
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
