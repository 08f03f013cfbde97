/*
 * Times the conversion of one 4096-pixel row between every pair of five pixel types, each pair
 * once with F16C and once without. The choice of path goes through the global norv::cpuHasF16c,
 * which each run saves, overrides before it builds its converter, and puts back at the end. The
 * source row is filled beforehand to suit its type.
 */
#include "engine/image/PixelConverter.h"
#include "platform/cpu.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int rowPixels = 4096;
// A type added here also needs a case in typeName and in sourceRow; without them its label is "?"
// and its source row stays all zero.
constexpr int types[] = {4, 4096, 8192, 0x100000, 0x400000};

const char* typeName(int type)
{
    switch (type) {
    case 4: return "U8";
    case 4096: return "U16";
    case 8192: return "S16";
    case 0x100000: return "F16";
    case 0x400000: return "F32";
    default: return "?";
    }
}

// A row with every byte pattern of a ramp: valid codes, ordinary halves and floats in 0..1.5.
std::vector<std::uint8_t> sourceRow(int type)
{
    std::vector<std::uint8_t> row(std::size_t(rowPixels) * norv::bytesPerPixel(type));
    for (int i = 0; i < rowPixels; ++i) {
        // Reaches 0.75 at pixel 2048 and passes 1 at pixel 2731, so the last third of the row is
        // above 1.
        const float v = float(i) / rowPixels * 1.5f;
        switch (type) {
        case 4: reinterpret_cast<norv::PixelRgba8*>(row.data())[i] = {std::uint8_t(i), std::uint8_t(i >> 4), std::uint8_t(255 - i), 0}; break;
        // The largest value, 4095 * 16 = 65520, still fits 16 bits, so this ramp does not wrap;
        // nor does the signed one, which ends at 32760.
        case 4096: reinterpret_cast<norv::PixelRgba16*>(row.data())[i] = {std::uint16_t(i * 16), std::uint16_t(i), 40000, 0}; break;
        case 8192: reinterpret_cast<norv::PixelRgba16Signed*>(row.data())[i] = {std::int16_t(i * 8), std::int16_t(i), 20000, 0}; break;
        case 0x100000: {
            const norv::PixelRgbaFloat f{v, v * 0.5f, 1.0f - v * 0.3f, 1.0f};
            norv::rgbaFloatToHalf(f, reinterpret_cast<norv::PixelRgbaHalf*>(row.data())[i]);
            break;
        }
        case 0x400000: reinterpret_cast<norv::PixelRgbaFloat*>(row.data())[i] = {v, v * 0.5f, 1.0f - v * 0.3f, 1.0f}; break;
        }
    }
    return row;
}

using norv::PixelRgba8;

// range(0), range(1): source and destination type; range(2): 1 for the F16C path.
void BM_ConvertRow(benchmark::State& state)
{
    const int src = int(state.range(0)), dst = int(state.range(1));
    const bool f16c = state.range(2) != 0;
    // Forcing the flag on here would run instructions the processor lacks. The return comes before
    // the flag is changed, so there is nothing to restore.
    if (f16c && !platform::cpuFeatures().f16c) {
        state.SkipWithError("processor has no F16C");
        return;
    }
    const std::uint8_t saved = norv::cpuHasF16c;
    // Set before the converter exists, so its construction, setWorkingSpace and every convertRow
    // see the same value.
    norv::cpuHasF16c = f16c;
    auto converter = std::make_unique<norv::PixelConverter>();
    converter->setWorkingSpace(1); // a matrix on every colour-managed pair
    const std::vector<std::uint8_t> in = sourceRow(src);
    std::vector<std::uint8_t> out(std::size_t(rowPixels) * norv::bytesPerPixel(dst));
    for (auto _ : state) {
        converter->convertRow(in.data(), src, out.data(), dst, 0, rowPixels, false);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    // Bytes count the source side only; compare pairs of different source types by items, which
    // are pixels.
    state.SetBytesProcessed(state.iterations() * rowPixels * std::int64_t(norv::bytesPerPixel(src)));
    state.SetItemsProcessed(state.iterations() * rowPixels);
    state.SetLabel(std::string(typeName(src)) + "->" + typeName(dst) + (f16c ? "/F16C" : "/table"));
    // The flag is shared by the whole process, so leaving it changed would force this path on
    // later benchmarks.
    norv::cpuHasF16c = saved;
}

void pairs(benchmark::internal::Benchmark* b)
{
    for (int s : types)
        for (int d : types)
            for (int path : {0, 1}) b->Args({s, d, path});
}
BENCHMARK(BM_ConvertRow)->Apply(pairs);

} // namespace
