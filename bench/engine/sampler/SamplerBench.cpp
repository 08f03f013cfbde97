// Samples per second of every kind on 8-bit and float images, for each CPU variant this
// processor runs: BM_Sample/<kind>/<format>/<source>/<variant>.
#include "engine/image/PixelTypes.h"
#include "engine/image/tbaseImageData.h"
#include "engine/sampler/SamplerTable.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace norv;

constexpr int imageSide = 1024;
constexpr int samplesPerRow = 4096;

struct KindName
{
    int kind;
    const char* name;
};
constexpr KindName kinds[] = {
    {0, "Bilinear"},  {1, "Bicubic"},   {2, "BicubicAlpha"}, {3, "BicubicSharp"}, {4, "BicubicSoft"},
    {5, "Lanczos2"},  {6, "Lanczos3"},  {7, "Lanczos4"},     {8, "Lanczos8"},     {9, "Spline16"},
    {10, "Spline36"}, {11, "Spline64"}, {12, "Nearest"},     {101, "Gradient4"},  {102, "Gradient6"}};

std::unique_ptr<tbaseImageData> makeImage(int pixelType)
{
    auto image = std::make_unique<tbaseImageData>(imageSide, imageSide, pixelType);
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

// Positions as a render visits them: along a row, a little more than one source pixel apart,
// rows slowly drifting down, the whole image covered.
std::vector<double> scanPositions()
{
    std::vector<double> xy;
    for (int i = 0; i < samplesPerRow; ++i) {
        xy.push_back(std::fmod(i * 1.37 + 0.21, imageSide - 1.0));
        xy.push_back(std::fmod(i * 0.011 + (i / 700) * 3.7, imageSide - 1.0));
    }
    return xy;
}

void sampleImage(benchmark::State& state, tbaseImageData* image, int kind, int slot,
                 SamplerCpuVariant variant)
{
    image->samplerTable.kind = InterpolationKind(kind);
    image->samplerTable.fill(variant, false);
    const SampleFn fn = image->samplerTable.slots[slot];
    static const std::vector<double> xy = scanPositions();
    alignas(16) std::uint8_t out[16];
    for (auto _ : state) {
        for (int i = 0; i < samplesPerRow; ++i) {
            fn(&image->samplerTable, xy[2 * i], xy[2 * i + 1], out);
            benchmark::DoNotOptimize(out);
        }
    }
    state.SetItemsProcessed(state.iterations() * samplesPerRow);
}

const bool registered = [] {
    static std::unique_ptr<tbaseImageData> u8 = makeImage(PixelType::Rgba8);
    static std::unique_ptr<tbaseImageData> f32 = makeImage(PixelType::RgbaFloat);
    for (SamplerCpuVariant variant : {SamplerCpuVariant::FmaF16c, SamplerCpuVariant::Fma,
                                      SamplerCpuVariant::Sse2, SamplerCpuVariant::Generic}) {
        if (!samplerCpuVariantRuns(variant)) continue;
        for (const KindName& k : kinds)
            for (const auto& [image, slot, format] :
                 {std::tuple{u8.get(), 0, "U8"}, std::tuple{f32.get(), 3, "Float"}})
                benchmark::RegisterBenchmark((std::string("BM_Sample/") + k.name + "/" + format + "/Mem/" +
                                              samplerCpuVariantName(variant))
                                                 .c_str(),
                                             sampleImage, image, k.kind, slot, variant);
    }
    return true;
}();

} // namespace
