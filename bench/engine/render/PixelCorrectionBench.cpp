// Corrected pixels per second of the per-pixel photometric corrections, by source format and
// variant, with and without vignetting: BM_Correct/<source>To<destination>/<variant>/<vignetting>.
// BM_BicubicSample/U8 measures the sample a correction follows in a render, on the same
// machine in the same run, for comparison.
#include "engine/image/PixelConverter.h"
#include "engine/image/PixelTypes.h"
#include "engine/image/SamplerTable.h"
#include "engine/image/tbaseImageData.h"
#include "engine/photometric/ColourCorrection.h"
#include "engine/render/PixelCorrection.h"
#include "engine/sampler/SamplerCpuVariant.h"
#include "lib/2D/HalfFloat.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace norv;
using namespace norv::QMRenderer;

// Must stay a multiple of 64, because the run benchmark below steps through the pixels in whole
// runs of 64: 4096 makes 64 runs.
constexpr int pixelCount = 4096;

template <class P> std::vector<P> sourcePixels()
{
    // A fixed seed, so that each run of the program corrects the same pixels and figures can be
    // compared.
    std::mt19937 random(3);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::vector<P> pixels(pixelCount);
    for (P& p : pixels) {
        if constexpr (std::is_same_v<P, PixelRgba8>) {
            // The casts keep the low bits of each 32-bit draw, which spreads the values over the
            // whole channel range. Alpha 0 means opaque in the integer formats.
            p = {std::uint8_t(random()), std::uint8_t(random()), std::uint8_t(random()), 0};
        } else if constexpr (std::is_same_v<P, PixelRgba16>) {
            p = {std::uint16_t(random()), std::uint16_t(random()), std::uint16_t(random()), 0};
        } else {
            // The remaining source format is half float: colours are drawn from [0, 1) and alpha
            // is 1, which is opaque here, the reverse of the integer formats.
            floatToHalf(&p.b, unit(random));
            floatToHalf(&p.g, unit(random));
            floatToHalf(&p.r, unit(random));
            floatToHalf(&p.a, 1.0f);
        }
    }
    return pixels;
}

// Returns one of two corrections that differ in vignetting alone, so the difference between a
// benchmark's two variants is the cost of vignetting. The references stay valid for the whole
// program.
const ColourCorrection& correctionWith(bool vignetting)
{
    static ColourCorrection corrections[2];
    // The initialiser of a function-local static runs once, on the first call, so later calls only
    // pick an entry.
    static const bool built = [] {
        for (int i = 0; i < 2; ++i) {
            corrections[i].vignettingEnabled = i == 1;
            // Exposure and white balance both differ from neutral, so the correction has real work
            // to do even in the variant without vignetting.
            corrections[i].exposure = 1.3f;
            corrections[i].whiteBalanceEnabled = true;
            corrections[i].cameraWhiteBalance[0] = 1.2f;
            // Has to follow the settings above, since the tables are derived from them; a setting
            // changed later would need another rebuild.
            corrections[i].rebuildTables();
        }
        return true;
    }();
    (void)built;
    return corrections[vignetting ? 1 : 0];
}

// Times one correction over all source pixels, one call per pixel. Fn is either a correction
// function itself or a lambda that adapts one to the common form (correction, source, destination,
// radius).
template <class Src, class Dst, class Fn>
void runCorrection(benchmark::State& state, bool vignetting, Fn correct)
{
    const PixelCorrection c = pixelCorrectionOf(correctionWith(vignetting));
    // Static in each instantiation: the pixels are drawn once, outside the timed loop, and reused
    // when the library calls the function again with more iterations.
    static const std::vector<Src> pixels = sourcePixels<Src>();
    std::vector<float> radius(pixelCount);
    // Radii climb evenly from 0 to 4095 / 4096, so vignetting is evaluated across its range and
    // not at one repeated value.
    for (int i = 0; i < pixelCount; ++i) radius[i] = float(i) / pixelCount;
    Dst out{};
    for (auto _ : state) {
        for (int i = 0; i < pixelCount; ++i) {
            correct(c, pixels[i], out, radius[i]);
            // Forces each result to be produced. Without it the compiler could drop all but the
            // last write to out, or the whole loop.
            benchmark::DoNotOptimize(out);
        }
    }
    // Makes the library report pixels per second, whatever number of iterations it chose.
    state.SetItemsProcessed(state.iterations() * pixelCount);
}

void bicubicSample(benchmark::State& state)
{
    static tbaseImageData image(1024, 1024, PixelType::Rgba8);
    std::mt19937 random(5);
    // A row is 1024 pixels of 4 bytes, hence 4096 bytes, with alpha as random as the colours. The
    // seed is fixed, so refilling the static image on a later call gives the same contents.
    for (int y = 0; y < 1024; ++y)
        for (int i = 0; i < 4096; ++i) image.rowPointer(y)[i] = std::uint8_t(random());
    SamplerTable* table = &image.samplerTable;
    // The kind is set before fill, which chooses the sampling functions for it.
    table->kind = InterpolationKind(1); // bicubic
    // Takes the FMA and F16C functions where the processor runs them, otherwise the SSE2 ones, so
    // figures from different machines may come from different code.
    table->fill(samplerCpuVariantRuns(SamplerCpuVariant::FmaF16c) ? SamplerCpuVariant::FmaF16c
                                                                  : SamplerCpuVariant::Sse2,
                false);
    // Read after fill, and held in a local so that the loop times the sample and not the table
    // lookup.
    const SampleFn fn = table->slots[0];
    std::vector<double> xy;
    for (int i = 0; i < pixelCount; ++i) {
        // Steps of 1.37 pixels vary the fractional position from sample to sample and wrap after
        // about 747 of them: 747 * 1.37 + 0.21 is 1023.6, which becomes 0.6. The positions are
        // computed ahead so that fmod is not timed.
        xy.push_back(std::fmod(i * 1.37 + 0.21, 1023.0));
        // y drifts slowly, as along a slightly tilted row, with a jump of 3.7 at each 700 samples
        // (integer division). The last sample, i = 4095, lies at 45.045 + 5 * 3.7, about 63.5, so
        // only the top rows of the image are read.
        xy.push_back(std::fmod(i * 0.011 + (i / 700) * 3.7, 1023.0));
    }
    alignas(16) std::uint8_t out[16];
    for (auto _ : state) {
        for (int i = 0; i < pixelCount; ++i) {
            fn(table, xy[2 * i], xy[2 * i + 1], out);
            benchmark::DoNotOptimize(out);
        }
    }
    state.SetItemsProcessed(state.iterations() * pixelCount);
}

// The initialiser does the work: it runs during static initialisation, before main starts the
// benchmarks, and registers them under names put together at run time.
const bool registered = [] {
    benchmark::RegisterBenchmark("BM_BicubicSample/U8", bicubicSample);
    // The lambdas capture v by value because they run long after this loop has ended. A resulting
    // name is BM_Correct/U8ToU8/Plain/NoVignetting.
    for (bool v : {false, true}) {
        const std::string tail = v ? "/Vignetting" : "/NoVignetting";
        benchmark::RegisterBenchmark(("BM_Correct/U8ToU8/Plain" + tail).c_str(), [v](benchmark::State& s) {
            runCorrection<PixelRgba8, PixelRgba8>(s, v, correctU8ToU8);
        });
        // The layers of a multi-band blend: 8-bit views into linear float pixels.
        benchmark::RegisterBenchmark(("BM_Correct/U8ToF32/Plain" + tail).c_str(), [v](benchmark::State& s) {
            // This correction also takes a pixel converter, so a lambda supplies the default one
            // and leaves runCorrection the four arguments it passes.
            runCorrection<PixelRgba8, PixelRgbaFloat>(
                s, v, [](const PixelCorrection& c, const PixelRgba8& src, PixelRgbaFloat& dst, float r) {
                    correctU8ToF32(c, defaultPixelConverter, src, dst, r);
                });
        });
        benchmark::RegisterBenchmark(
            ("BM_Correct/U8ToU16/Normalized" + tail).c_str(), [v](benchmark::State& s) {
                // The function already has the common form and is passed as it is.
                runCorrection<PixelRgba8, PixelRgba16>(s, v, correctNormalizedU8ToU16);
            });
        benchmark::RegisterBenchmark(
            ("BM_Correct/U16ToU8/Normalized" + tail).c_str(), [v](benchmark::State& s) {
                runCorrection<PixelRgba16, PixelRgba8>(s, v, correctNormalizedU16ToU8);
            });
        benchmark::RegisterBenchmark(
            ("BM_Correct/U16ToU16/Normalized" + tail).c_str(), [v](benchmark::State& s) {
                runCorrection<PixelRgba16, PixelRgba16>(s, v, correctNormalizedU16ToU16);
            });
        benchmark::RegisterBenchmark(
            ("BM_Correct/HalfToHalf/Normalized" + tail).c_str(), [v](benchmark::State& s) {
                runCorrection<PixelRgbaHalf, PixelRgbaHalf>(s, v, correctNormalizedHalfToHalf);
            });
        benchmark::RegisterBenchmark(
            ("BM_Correct/HalfToU8/Normalized" + tail).c_str(), [v](benchmark::State& s) {
                runCorrection<PixelRgbaHalf, PixelRgba8>(
                    s, v, [](const PixelCorrection& c, const PixelRgbaHalf& src, PixelRgba8& dst, float r) {
                        correctNormalizedHalfToU8(c, defaultPixelConverter, src, dst, r);
                    });
            });
        // The same correction as the row kernels take it while vignetting is on: runs of 64.
        benchmark::RegisterBenchmark(("BM_Correct/U8ToF32/Normalized" + tail).c_str(), [v](benchmark::State& s) {
            runCorrection<PixelRgba8, PixelRgbaFloat>(
                s, v, [](const PixelCorrection& c, const PixelRgba8& src, PixelRgbaFloat& dst, float r) {
                    correctNormalizedU8ToF32(c, defaultPixelConverter, src, dst, r);
                });
        });
        // Corrects the same pixels at the same radii as BM_Correct/U8ToF32/Normalized, but 64 to a
        // call, so the two figures show what working in runs gains. It has its own loop because
        // runCorrection hands over single pixels.
        benchmark::RegisterBenchmark(("BM_CorrectRun/U8ToF32/Normalized" + tail).c_str(), [v](benchmark::State& s) {
            const PixelCorrection c = pixelCorrectionOf(correctionWith(v));
            static const std::vector<PixelRgba8> pixels = sourcePixels<PixelRgba8>();
            std::vector<float> radius(pixelCount);
            for (int i = 0; i < pixelCount; ++i) radius[i] = float(i) / pixelCount;
            std::vector<PixelRgbaFloat> out(64);
            for (auto _ : s) {
                // 64 runs, the last starting at 4032. Each overwrites the same output buffer,
                // which keeps the destination in cache.
                for (int i = 0; i < pixelCount; i += 64) {
                    correctRunU8ToF32<CorrectionVariant::Normalized>(c, defaultPixelConverter, pixels.data() + i,
                                                                     radius.data() + i, 64, out.data());
                    // Once for each run and not for each pixel, so the work inside a run can still
                    // be vectorised.
                    benchmark::DoNotOptimize(out.data());
                }
            }
            s.SetItemsProcessed(s.iterations() * pixelCount);
        });
        // One call fills three destinations from one source pixel. The rate counts source pixels,
        // so a third of the time per item is the cost of one output.
        benchmark::RegisterBenchmark(("BM_Correct/U8ToU8/Triple" + tail).c_str(), [v](benchmark::State& s) {
            runCorrection<PixelRgba8, PixelRgba8>(
                s, v, [](const PixelCorrection& c, const PixelRgba8& src, PixelRgba8& dst, float r) {
                    // dst is kept alive by runCorrection, while the extra results are local to
                    // this lambda and need their own guard below.
                    PixelRgba8 e1, e2;
                    correctTripleU8ToU8(c, src, dst, e1, e2, r);
                    benchmark::DoNotOptimize(e2);
                });
        });
    }
    return true;
}();

} // namespace
