#include "bench/PeakMemory.h"
#include "engine/image/PixelTypes.h"
#include "engine/image/StreamImage.h"
#include "engine/parallel/WorkerIndexRegistry.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

using namespace norv;
using namespace norv::QMRenderer;

namespace {

constexpr std::int64_t budgetBytes = 64ll << 20;
constexpr std::int64_t blockBytes = 4ll << 20;
constexpr int rowWidth = 4096; // 16 KB rows of 8-bit RGBA

using benchsupport::peakResidentBytes;
using benchsupport::resetPeakResident;

// Photographic-looking bytes: no runs, so the swap code is as large as the pixels.
std::vector<std::uint8_t> noiseRow()
{
    std::vector<std::uint8_t> row(std::size_t(rowWidth) * 4);
    std::uint32_t s = 12345;
    for (auto& b : row) {
        s ^= s << 13, s ^= s >> 17, s ^= s << 5;
        b = std::uint8_t(s);
    }
    return row;
}

// Sequential passes over an image `ratio` times the budget: every block beyond the budget is
// written to its swap file and read back. Bytes/s is pixel bytes through lockRow.
void BM_StreamRows(benchmark::State& state, bool write)
{
    const int ratio = int(state.range(0));
    StreamImage::setLayoutBlockBytes(blockBytes);
    StreamImage::setMemoryBudget(budgetBytes);
    const int rows = int(budgetBytes * ratio / (rowWidth * 4));
    const std::vector<std::uint8_t> noise = noiseRow();
    resetPeakResident();
    const std::int64_t before = peakResidentBytes();
    {
        StreamImage image(rowWidth, rows, PixelType::Rgba8, false);
        const int index = currentWorkerIndex();
        for (int y = 0; y < rows; ++y) { // every block holds pixels before anything is timed
            RowPin row(image, y, false, index);
            std::memcpy(row.data(), noise.data(), noise.size());
        }
        std::vector<std::uint8_t> scratch(noise);
        for (auto _ : state) {
            for (int y = 0; y < rows; ++y) {
                RowPin row(image, y, !write, index);
                if (write)
                    std::memcpy(row.data(), noise.data(), noise.size());
                else
                    std::memcpy(scratch.data(), row.data(), scratch.size());
            }
            benchmark::ClobberMemory();
        }
        if (image.ioError) state.SkipWithError("swap transfer failed");
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t(rows) * rowWidth * 4);
    state.counters["budgetMB"] = double(budgetBytes >> 20);
    const std::int64_t peak = peakResidentBytes();
    state.counters["peakRssMB"] = double(peak) / double(1 << 20);
    // The process before the image (libraries, thread stacks, earlier benchmarks' leftovers):
    // peakRssMB minus this is what the image held.
    state.counters["beforeMB"] = double(before) / double(1 << 20);
    // What the image added to the process at its peak, as a share of the budget: the goal is
    // at most 1.1 (the budget plus a tenth) at any multiple of it.
    state.counters["peakOverBudget"] = double(peak - before) / double(budgetBytes);
    StreamImage::setLayoutBlockBytes(0);
    StreamImage::updateMemoryBudget();
}

void BM_StreamRows_Write(benchmark::State& state)
{
    BM_StreamRows(state, true);
}
void BM_StreamRows_Read(benchmark::State& state)
{
    BM_StreamRows(state, false);
}

// A pin on a resident row: the path every row of every pass takes.
void BM_StreamRows_PinResident(benchmark::State& state)
{
    StreamImage image(256, 256, PixelType::Rgba8);
    const int index = currentWorkerIndex();
    image.lockRow(0, true, index);
    image.unlockRow(0);
    int y = 0;
    for (auto _ : state) {
        std::uint8_t* p = image.lockRow(y, true, index);
        benchmark::DoNotOptimize(p);
        image.unlockRow(y, index);
        y = (y + 1) & 255;
    }
    state.SetItemsProcessed(state.iterations());
}

} // namespace

BENCHMARK(BM_StreamRows_Write)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StreamRows_Read)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StreamRows_PinResident);
