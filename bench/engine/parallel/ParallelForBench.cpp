#include "engine/parallel/ThreadPool.h"

#include "bench/PeerRatio.h"

#include <benchmark/benchmark.h>

namespace {

using norv::LoopSchedule;
using norv::ThreadPool;

// The cost of the loop itself: an empty body, so items/s is indices through the machinery and
// tasks/s what one queued task costs (queueing, a wake-up, the owner's wait).
void runEmptyLoops(benchmark::State& state, LoopSchedule schedule, int maxTasks)
{
    const int count = static_cast<int>(state.range(0));
    ThreadPool& pool = norv::poolMain;
    const auto body = [](int i) { benchmark::DoNotOptimize(i); };
    for (auto _ : state) ThreadPool::parallelFor(pool, 0, count, body, schedule, {}, maxTasks);

    const int tasks =
        maxTasks == 1
            ? 0
            : norv::LoopPlan::make(0, count, schedule, maxTasks, 0, 0, pool.threadCount()).taskCount();
    state.SetItemsProcessed(state.iterations() * count);
    state.counters["tasks"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * tasks, benchmark::Counter::kIsRate);
}

void BM_ParallelFor_Chunks(benchmark::State& state)
{
    runEmptyLoops(state, LoopSchedule::Chunks, 0);
}
void BM_ParallelFor_Strides(benchmark::State& state)
{
    runEmptyLoops(state, LoopSchedule::Strides, 0);
}
void BM_ParallelFor_Indices(benchmark::State& state)
{
    runEmptyLoops(state, LoopSchedule::Indices, 0);
}
void BM_ParallelFor_Inline(benchmark::State& state)
{
    runEmptyLoops(state, LoopSchedule::Chunks, 1);
}

BENCHMARK(BM_ParallelFor_Chunks)->Arg(64)->Arg(4096)->Arg(1 << 20)->UseRealTime();
BENCHMARK(BM_ParallelFor_Strides)->Arg(64)->Arg(4096)->Arg(1 << 20)->UseRealTime();
BENCHMARK(BM_ParallelFor_Indices)->Arg(64)->Arg(4096)->UseRealTime();
BENCHMARK(BM_ParallelFor_Inline)->Arg(64)->Arg(4096)->UseRealTime();

// Many short row loops one after the other, as an image pass of small images makes them: each
// loop must end as soon as its last task does, not at the waiter's next time slice.
void BM_ParallelFor_ShortRowLoops(benchmark::State& state)
{
    constexpr int rows = 64;
    float rowData[rows] = {};
    const auto body = [&](int row) {
        float v = rowData[row];
        for (int x = 0; x < 256; ++x) v = v * 0.999f + 1.0f;
        rowData[row] = v;
    };
    for (auto _ : state) ThreadPool::parallelFor(norv::poolMain, 0, rows, body, LoopSchedule::Chunks);
    benchmark::DoNotOptimize(rowData);
    state.SetItemsProcessed(state.iterations() * rows);
}
BENCHMARK(BM_ParallelFor_ShortRowLoops)->UseRealTime();

} // namespace

// The same empty loops beside OpenMP's parallel for on as many threads (its idle threads spin
// for a while before they sleep, as ours do).
namespace peer {

void ompLoop(int count, int threads, bool dynamic)
{
    if (dynamic) {
#pragma omp parallel for num_threads(threads) schedule(dynamic, 1)
        for (int i = 0; i < count; ++i) benchmark::DoNotOptimize(i);
    } else {
#pragma omp parallel for num_threads(threads) schedule(static)
        for (int i = 0; i < count; ++i) benchmark::DoNotOptimize(i);
    }
}

void compare(benchmark::State& state, LoopSchedule schedule)
{
    const int count = static_cast<int>(state.range(0));
    ThreadPool& pool = norv::poolMain;
    const int threads = pool.threadCount();
    const auto body = [](int i) { benchmark::DoNotOptimize(i); };
    benchsupport::compareWithPeer(
        state, [&] { ThreadPool::parallelFor(pool, 0, count, body, schedule); },
        [&] { ompLoop(count, threads, schedule == LoopSchedule::Indices); }, 200);
    state.counters["threads"] = threads;
}

void BM_ParallelFor_Chunks_VsOpenMP(benchmark::State& state)
{
    compare(state, LoopSchedule::Chunks);
}
void BM_ParallelFor_Indices_VsOpenMP(benchmark::State& state)
{
    compare(state, LoopSchedule::Indices);
}
BENCHMARK(BM_ParallelFor_Chunks_VsOpenMP)->Arg(64)->Arg(1 << 20)->Iterations(10)->UseRealTime();
BENCHMARK(BM_ParallelFor_Indices_VsOpenMP)->Arg(4096)->Iterations(10)->UseRealTime();

} // namespace peer
