#include "engine/image/PixelStorage.h"
#include "platform/memory.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

using norv::PixelStorage;

namespace {

// A thousand views of 256 x 192 in 8-bit RGBA, as the large growth rigs hold their working
// pixels: what writing them whole costs in memory the process holds, and in memory it draws
// from the system for them (as the reload of parked pixels does, after the alignment gave the
// parked pixels back). On a machine that zeroes or backs every page it hands out lazily, the
// second is mostly page faults; on a virtual machine whose host takes freed pages back at once,
// mostly the host's. Processor seconds are the whole process's, beside wall time.
constexpr int views = 1000;
constexpr int viewWidth = 256;
constexpr int viewHeight = 192;

void writeAll(std::vector<PixelStorage>& pixels, int threads, bool allocate)
{
    std::atomic<int> next{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&] {
            for (int i; (i = next.fetch_add(1)) < views;) {
                PixelStorage& view = pixels[std::size_t(i)];
                if (allocate) view.allocate(viewWidth, viewHeight, 4);
                for (int y = 0; y < viewHeight; ++y) std::memset(view.rows[y], y & 0xFF, std::size_t(view.stride));
            }
        });
    for (std::thread& worker : workers) worker.join();
}

// range(0): threads; range(1): 1 = pixels drawn afresh from the system each time.
void BM_ViewPixelsWritten(benchmark::State& state)
{
    platform::serveLargeBuffersFromHeap();
    const int threads = int(state.range(0));
    const bool fresh = state.range(1) != 0;
    std::vector<PixelStorage> pixels(views);
    if (!fresh) writeAll(pixels, threads, true);
    for (auto _ : state) {
        writeAll(pixels, threads, fresh);
        if (fresh) {
            state.PauseTiming();
            for (PixelStorage& view : pixels) view.release();
            platform::releaseFreeHeapMemory();
            state.ResumeTiming();
        }
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * views * viewWidth * viewHeight * 4);
    state.counters["views"] = benchmark::Counter(double(views), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ViewPixelsWritten)
    ->ArgNames({"threads", "fresh"})
    ->ArgsProduct({{1, 8}, {0, 1}})
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
