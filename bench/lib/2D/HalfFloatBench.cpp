/*
 * Times the conversion between 32-bit and 16-bit floats in both directions, first four values at a
 * time with the code path forced, then in whole rows beside OpenCV. The path hangs on the
 * process-wide flag norv::cpuHasF16c, which the four-value benchmarks save, set through selectPath
 * and put back at the end. The row comparison leaves the flag alone and passes the name of the
 * path it finds to compareWithPeer, so it relies on the others having restored it.
 */
#include "lib/2D/HalfFloat.h"
#include "platform/cpu.h"

#include "bench/PeerRatio.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>

#include <cstdint>
#include <vector>

namespace {

constexpr int rowPixels = 4096; // four channels each

// range(0): 1 uses the F16C instructions, 0 the lookup tables.
bool selectPath(benchmark::State& state)
{
    const bool f16c = state.range(0) != 0;
    // Tested before the flag is changed, so a caller that gets false can return without restoring
    // anything.
    if (f16c && !platform::cpuFeatures().f16c) {
        state.SkipWithError("processor has no F16C");
        return false;
    }
    norv::cpuHasF16c = f16c ? 1 : 0;
    state.SetLabel(f16c ? "F16C" : "table");
    return true;
}

void BM_FloatRowToHalf(benchmark::State& state)
{
    const std::uint8_t saved = norv::cpuHasF16c;
    if (!selectPath(state))
        return;
    std::vector<float> src(rowPixels * 4);
    for (std::size_t i = 0; i < src.size(); ++i)
        src[i] = float(i % 1000) * 0.37f - 100.0f;
    std::vector<std::uint16_t> dst(src.size());
    for (auto _ : state) {
        for (int p = 0; p < rowPixels; ++p)
            norv::floatToHalfX4(&src[p * 4], &dst[p * 4]);
        benchmark::DoNotOptimize(dst.data());
    }
    // Counts the bytes read, not those written: four floats are 16 bytes a pixel, 65,536 bytes per
    // pass.
    state.SetBytesProcessed(state.iterations() * rowPixels * 16);
    norv::cpuHasF16c = saved;
}

void BM_HalfRowToFloat(benchmark::State& state)
{
    const std::uint8_t saved = norv::cpuHasF16c;
    if (!selectPath(state))
        return;
    std::vector<std::uint16_t> src(rowPixels * 4);
    // The product wraps at 65,536: i = 9 gives 71,271 - 65,536 = 5,735. Because 7919 is odd, the
    // 16,384 inputs are all different bit patterns.
    for (std::size_t i = 0; i < src.size(); ++i)
        src[i] = std::uint16_t(i * 7919);
    std::vector<float> dst(src.size());
    for (auto _ : state) {
        for (int p = 0; p < rowPixels; ++p)
            norv::halfToFloatX4(&src[p * 4], &dst[p * 4]);
        benchmark::DoNotOptimize(dst.data());
    }
    state.SetBytesProcessed(state.iterations() * rowPixels * 8);
    norv::cpuHasF16c = saved;
}

// Whole rows through the row functions, beside OpenCV's convertFp16 on the same values (one
// thread; the peer rounds to nearest where ours truncates, which costs the same).
void BM_HalfRows_VsOpenCV(benchmark::State& state, bool toHalf)
{
    std::vector<float> values(rowPixels * 4);
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = float(i % 1000) * 0.37f - 100.0f;
    std::vector<std::uint16_t> halves(values.size());
    // Filled before timing, so the half-to-float direction has real input for both sides; halfMat
    // below wraps this same storage without a copy.
    norv::floatToHalfRow(values.data(), halves.data(), values.size());
    std::vector<float> back(values.size());
    const cv::Mat floats(1, int(values.size()), CV_32F, values.data());
    const cv::Mat halfMat(1, int(halves.size()), CV_16S, halves.data());
    cv::Mat peerOut;
    const int previousThreads = cv::getNumThreads();
    cv::setNumThreads(1);
    benchsupport::compareWithPeer(
        state,
        [&] {
            if (toHalf)
                norv::floatToHalfRow(values.data(), halves.data(), values.size());
            else
                norv::halfToFloatRow(halves.data(), back.data(), halves.size());
        },
        [&] { cv::convertFp16(toHalf ? floats : halfMat, peerOut); }, 200, double(values.size()), 1,
        norv::cpuHasF16c ? "F16C" : "table");
    cv::setNumThreads(previousThreads);
}

} // namespace

BENCHMARK(BM_FloatRowToHalf)->Arg(0)->Arg(1);
BENCHMARK(BM_HalfRowToFloat)->Arg(0)->Arg(1);
BENCHMARK_CAPTURE(BM_HalfRows_VsOpenCV, FloatToHalf, true)->Iterations(50);
BENCHMARK_CAPTURE(BM_HalfRows_VsOpenCV, HalfToFloat, false)->Iterations(50);
