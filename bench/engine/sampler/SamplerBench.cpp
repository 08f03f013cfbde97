// Samples per second of every kind on 8-bit and float images, in memory and as stream images
// (rows resident, so the difference is the cost of pinning), for each CPU variant this processor
// runs: BM_Sample/<kind>/<format>/<source>/<variant>.
#include "engine/image/PixelTypes.h"
#include "engine/image/StreamImage.h"
#include "engine/image/tbaseImageData.h"
#include "engine/parallel/WorkerIndexRegistry.h"
#include "engine/image/SamplerTable.h"
#include "engine/sampler/SamplerCpuVariant.h"

#include <benchmark/benchmark.h>

#include <algorithm>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace norv;

// Side of the square test images, and the modulus that keeps sample positions below imageSide - 1.
constexpr int imageSide = 1024;
// Positions sampled per benchmark iteration, not the width of an image row: x wraps after about
// 747 samples (1023 / 1.37).
constexpr int samplesPerRow = 4096;

struct KindName
{
    // Cast unchecked to InterpolationKind, so each number must match that enum.
    int kind;
    const char* name;
};
constexpr KindName kinds[] = {
    {0, "Bilinear"},  {1, "Bicubic"},   {2, "BicubicAlpha"}, {3, "BicubicSharp"}, {4, "BicubicSoft"},
    {5, "Lanczos2"},  {6, "Lanczos3"},  {7, "Lanczos4"},     {8, "Lanczos8"},     {9, "Spline16"},
    {10, "Spline36"}, {11, "Spline64"}, {12, "Nearest"},     {101, "Gradient4"},  {102, "Gradient6"}};

// Any type other than Rgba8 is filled as four floats per pixel, so pass only Rgba8 or RgbaFloat.
std::unique_ptr<tbaseImageData> makeImage(int pixelType)
{
    auto image = std::make_unique<tbaseImageData>(imageSide, imageSide, pixelType);
    // The fixed seed gives each run the same pixels, which keeps timings comparable.
    std::mt19937 random(5);
    std::uniform_real_distribution<float> value(0.0f, 1.0f);
    for (int y = 0; y < imageSide; ++y) {
        std::uint8_t* row = image->rowPointer(y);
        if (pixelType == PixelType::Rgba8) {
            for (int i = 0; i < imageSide * 4; ++i) row[i] = std::uint8_t(random());
        } else {
            auto* f = reinterpret_cast<float*>(row);
            for (int i = 0; i < imageSide * 4; ++i) f[i] = value(random);
        }
    }
    return image;
}

// A stream image with the same pixels; created on first use, after the engine has started.
QMRenderer::StreamImage* streamCopy(const tbaseImageData& image)
{
    // The caller takes ownership of the returned pointer.
    auto* stream = new QMRenderer::StreamImage(imageSide, imageSide, image.pixelType(), false);
    const std::size_t rowBytes = std::size_t(imageSide) * image.bytesPerPixel();
    for (int y = 0; y < imageSide; ++y) {
        // Each row is unlocked with the same worker index that locked it, so no pin outlives the
        // copy.
        std::memcpy(stream->lockRow(y, false, currentWorkerIndex()), image.rowPointer(y), rowBytes);
        stream->unlockRow(y, currentWorkerIndex());
    }
    return stream;
}

// Positions as a render visits them: along a row, a little more than one source pixel apart,
// rows slowly drifting down, the whole image covered.
std::vector<double> scanPositions()
{
    std::vector<double> xy;
    for (int i = 0; i < samplesPerRow; ++i) {
        xy.push_back(std::fmod(i * 1.37 + 0.21, imageSide - 1.0));
        // i / 700 is an integer division, so y jumps by 3.7 every 700 samples on top of the slow
        // drift: i = 1400 gives 15.4 + 7.4 = 22.8.
        xy.push_back(std::fmod(i * 0.011 + (i / 700) * 3.7, imageSide - 1.0));
    }
    return xy;
}

void sampleImage(benchmark::State& state, tbaseImageData* image, bool stream, int kind, int slot,
                 SamplerCpuVariant variant)
{
    // One copy per pixel format, kept for all later kinds and variants. It holds the pixels of the
    // first image passed for that format, so a different image with the same slot would not be
    // picked up.
    static std::unique_ptr<QMRenderer::StreamImage> streams[2];
    SamplerTable* table = &image->samplerTable;
    if (stream) {
        std::unique_ptr<QMRenderer::StreamImage>& copy = streams[slot == 0 ? 0 : 1];
        if (!copy) copy.reset(streamCopy(*image));
        table = &copy->samplerTable;
    }
    // The table belongs to the image and still holds the previous benchmark's setup. Set the kind
    // before filling, and read the slot only afterwards, or the wrong sampler is timed.
    table->kind = InterpolationKind(kind);
    table->fill(variant, stream);
    const SampleFn fn = table->slots[slot];
    static const std::vector<double> xy = scanPositions();
    // Room for one pixel of four floats, the larger of the two formats.
    alignas(16) std::uint8_t out[16];
    for (auto _ : state) {
        for (int i = 0; i < samplesPerRow; ++i) {
            fn(table, xy[2 * i], xy[2 * i + 1], out);
            benchmark::DoNotOptimize(out);
        }
    }
    // Counts samples, so the reported items per second are samples per second.
    state.SetItemsProcessed(state.iterations() * samplesPerRow);
}

// The same positions through the row call, in runs of 64 as the row kernels ask for them (the
// 8-bit slot only: the row kernels take runs of 8-bit sources).
void sampleImageRows(benchmark::State& state, tbaseImageData* image, bool stream, int kind, SamplerCpuVariant variant)
{
    static std::unique_ptr<QMRenderer::StreamImage> copy;
    SamplerTable* table = &image->samplerTable;
    if (stream) {
        if (!copy) copy.reset(streamCopy(*image));
        table = &copy->samplerTable;
    }
    table->kind = InterpolationKind(kind);
    table->fill(variant, stream);
    const SampleRowFn fn = table->rowSlots[0];
    // Triplets of x, y and 0, matching the step of 3 doubles passed to the row call.
    static const std::vector<double> xyz = [] {
        const std::vector<double> xy = scanPositions();
        std::vector<double> out;
        for (int i = 0; i < samplesPerRow; ++i) out.insert(out.end(), {xy[2 * i], xy[2 * i + 1], 0.0});
        return out;
    }();
    constexpr int run = 64;
    std::vector<std::uint8_t> out(run * 4);
    for (auto _ : state) {
        for (int i = 0; i < samplesPerRow; i += run) {
            // The min shortens the last run if samplesPerRow stops being a multiple of 64; at 4096
            // there are 64 full runs. Each run overwrites the same output buffer.
            fn(table, xyz.data() + 3 * i, 3, std::min(run, samplesPerRow - i), out.data());
            benchmark::DoNotOptimize(out.data());
        }
    }
    state.SetItemsProcessed(state.iterations() * samplesPerRow);
}

// Registration happens while this constant is initialized, before main runs the benchmarks. The
// images are static because the benchmarks keep raw pointers to them.
const bool registered = [] {
    static std::unique_ptr<tbaseImageData> u8 = makeImage(PixelType::Rgba8);
    static std::unique_ptr<tbaseImageData> f32 = makeImage(PixelType::RgbaFloat);
    for (SamplerCpuVariant variant : {SamplerCpuVariant::FmaF16c, SamplerCpuVariant::Fma,
                                      SamplerCpuVariant::Sse2, SamplerCpuVariant::Generic}) {
        if (!samplerCpuVariantRuns(variant)) continue;
        // 15 kinds, two formats and two sources make 60 benchmarks per variant.
        for (const KindName& k : kinds)
            for (const auto& [image, slot, format] :
                 {std::tuple{u8.get(), 0, "U8"}, std::tuple{f32.get(), 3, "Float"}})
                for (bool stream : {false, true})
                    benchmark::RegisterBenchmark((std::string("BM_Sample/") + k.name + "/" + format +
                                                  (stream ? "/Stream/" : "/Mem/") +
                                                  samplerCpuVariantName(variant))
                                                     .c_str(),
                                                 sampleImage, image, stream, k.kind, slot, variant);
    }
    // A separate image, so the row benchmarks do not share a sampler table with the single-sample
    // ones.
    static std::unique_ptr<tbaseImageData> rowsU8 = makeImage(PixelType::Rgba8);
    for (SamplerCpuVariant variant : {SamplerCpuVariant::FmaF16c, SamplerCpuVariant::Sse2}) {
        if (!samplerCpuVariantRuns(variant)) continue;
        // The literal kind 1 below must agree with the Bicubic in the name.
        for (bool stream : {false, true})
            benchmark::RegisterBenchmark((std::string("BM_SampleRow/Bicubic/U8") + (stream ? "/Stream/" : "/Mem/") +
                                          samplerCpuVariantName(variant))
                                             .c_str(),
                                         sampleImageRows, rowsU8.get(), stream, 1, variant);
    }
    return true;
}();

} // namespace
