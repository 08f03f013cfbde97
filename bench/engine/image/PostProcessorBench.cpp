/*
 * Times post-processing in two parts: converting a row of float or half pixels to an integer type,
 * and recomputing the processor's state after a change of settings. Both build a Setup, which owns
 * the settings, the HDR mode and the processor that refers to them, for one of three amounts of
 * work.
 */
#include "engine/image/PixelConverter.h"
#include "engine/image/PostProcessor.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace norv;

constexpr int rowPixels = 4096;

// range(2): 0 neutral, 1 tone mapping only, 2 tone mapping and every adjustment group.
struct Setup
{
    explicit Setup(int kind) : hdrMode(kind == 0 ? 0 : 2)
    {
        if (kind == 2) {
            settings.contrast = 0.3f;
            settings.saturation = 1.2f;
            settings.vibrance = 1.3f;
            settings.temperature = 15.0f;
            settings.midtonesB = 20.0f;
            settings.curveRgb = {{0, 0}, {0.4f, 0.5f}, {1, 1}};
            settings.curveRed = {{0, 0.05f}, {1, 1}};
        }
        // The settings are filled in after the processor was constructed, so it must be brought up
        // to date here before a row is converted.
        processor->update();
    }
    PostProcessingSettings settings;
    int hdrMode;
    // The processor works from the addresses of the two members above, so they must be declared
    // before it, and a Setup must not be moved while its processor is in use.
    std::unique_ptr<PostProcessor> processor =
        std::make_unique<PostProcessor>(&settings, &hdrMode, &defaultPixelConverter);
};

const char* kindName(int kind)
{
    return kind == 0 ? "neutral" : (kind == 1 ? "tonemap" : "all");
}

// range(0), range(1): source (0x100000 or 0x400000) and destination (4, 4096, 8192) type.
void BM_PostProcessRow(benchmark::State& state)
{
    const int src = int(state.range(0)), dst = int(state.range(1)), kind = int(state.range(2));
    Setup setup(kind);
    std::vector<PixelRgbaFloat> floats(rowPixels);
    std::vector<PixelRgbaHalf> halves(rowPixels);
    for (int i = 0; i < rowPixels; ++i) {
        // Red climbs to about 2.05 and green repeats a ramp up to about 1.28, so the row holds
        // values both below and above 1. The half row gets the same values.
        floats[i] = {float(i) / 2000.0f, float(i % 512) / 400.0f, 0.4f, 1.0f};
        rgbaFloatToHalf(floats[i], halves[i]);
    }
    // One side needs the cast, since pointers to the two pixel types have no common type of their
    // own.
    const void* in = src == 0x100000 ? static_cast<const void*>(halves.data()) : floats.data();
    std::vector<std::uint8_t> out(std::size_t(rowPixels) * bytesPerPixel(dst));
    for (auto _ : state) {
        setup.processor->convertRow(in, src, out.data(), dst, 0, rowPixels, false);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * rowPixels * std::int64_t(bytesPerPixel(src)));
    state.SetItemsProcessed(state.iterations() * rowPixels);
    state.SetLabel(std::string(src == 0x100000 ? "F16" : "F32") + "->" +
                   (dst == 4 ? "U8" : (dst == 4096 ? "U16" : "S16")) + "/" + kindName(kind));
}
BENCHMARK(BM_PostProcessRow)->ArgsProduct({{0x100000, 0x400000}, {4, 4096, 8192}, {0, 1, 2}});

// The work of one slider change in a tool panel.
void BM_PostProcessorUpdate(benchmark::State& state)
{
    // The constructor has already updated once, so the loop times repeated updates with unchanged
    // settings.
    Setup setup(int(state.range(0)));
    for (auto _ : state) setup.processor->update();
    state.SetLabel(kindName(int(state.range(0))));
}
BENCHMARK(BM_PostProcessorUpdate)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

} // namespace
