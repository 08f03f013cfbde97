// JPEG decode and encode through the general image plug-in's own code paths, in megapixels per
// second: a full-size load into 8-bit rows, a load fitted into a preview box (the library's scaled
// decode does most of the reduction), and the in-memory encode of command 16.

#include "bench/plugins/common/PhotoLikePixels.h"
#include "plugins/abi/ImageIoAbi.h"
#include "plugins/common/Formats.h"
#include "plugins/common/PluginSupport.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr int width = 3000, height = 2000;

// Compresses one width x height page and returns the JPEG bytes, or an empty vector when the
// encoder reports failure.
std::vector<std::uint8_t> encode(std::vector<std::uint8_t>& pixels)
{
    IORecord r{};
    r.memoryBuffer = pixels.data();
    // These two fields go in as the page size, but after the call maxWidth holds the length of the
    // JPEG in bytes, and memoryBuffer points to the JPEG instead of the pixels.
    r.maxWidth = width;
    r.maxHeight = height;
    if (!norv::common::encodeJpegInMemory(r)) return {};
    const auto* bytes = static_cast<const std::uint8_t*>(r.memoryBuffer);
    // The copy has to come before freeJpegMemory, which releases the buffer that bytes points
    // into.
    std::vector<std::uint8_t> jpeg(bytes, bytes + r.maxWidth);
    norv::common::freeJpegMemory(r);
    return jpeg;
}

struct Target
{
    int w, h;
    std::vector<std::uint8_t> rows;
};

extern "C" void* rowPointer(void* user, int row, int)
{
    auto* t = static_cast<Target*>(user);
    // Rows are packed at four bytes a pixel, so in the 400-wide box row 2 starts at byte 3,200. A
    // row outside the target gives null rather than an address beyond the vector.
    return row >= 0 && row < t->h ? t->rows.data() + std::size_t(row) * t->w * 4 : nullptr;
}

void decode(benchmark::State& state, int boxW, int boxH)
{
    std::vector<std::uint8_t> pixels = benchsupport::photoLikePixels(width, height);
    const std::vector<std::uint8_t> jpeg = encode(pixels);
    // Allocated once at the full size of the box, outside the timed loop, so each load overwrites
    // the same memory.
    Target target{boxW, boxH, std::vector<std::uint8_t>(std::size_t(boxW) * boxH * 4)};
    for (auto _ : state) {
        // The input and the record are built anew for each pass, so no load depends on what the
        // one before left in them.
        norv::common::MemoryInput in(jpeg.data(), jpeg.size());
        IORecord r{};
        r.requestedFormat = IoPixelType::Rgba8;
        r.maxWidth = boxW;
        r.maxHeight = boxH;
        r.loadRowPointer = rowPointer;
        r.loadRowUser = &target;
        if (!norv::common::loadJpeg(r, in)) {
            state.SkipWithError("decode failed");
            break;
        }
        benchmark::DoNotOptimize(target.rows.data());
    }
    // The rate counts source pixels, 6 million per load, whatever the box. The preview figure is
    // therefore comparable with the full-size one, although far fewer pixels are delivered.
    state.SetItemsProcessed(state.iterations() * std::int64_t(width) * height);
    state.counters["Mpx/s"] =
        benchmark::Counter(double(state.iterations()) * width * height / 1e6, benchmark::Counter::kIsRate);
}

void BM_JpegDecode_Full(benchmark::State& state)
{
    decode(state, width, height);
}
BENCHMARK(BM_JpegDecode_Full)->Unit(benchmark::kMillisecond);

void BM_JpegDecode_FitPreview(benchmark::State& state)
{
    decode(state, 400, 400);
}
BENCHMARK(BM_JpegDecode_FitPreview)->Unit(benchmark::kMillisecond);

void BM_JpegEncode(benchmark::State& state)
{
    std::vector<std::uint8_t> pixels = benchsupport::photoLikePixels(width, height);
    for (auto _ : state) {
        // The measured time includes copying the JPEG into the vector and freeing the encoder's
        // buffer, as encode does both.
        const std::vector<std::uint8_t> jpeg = encode(pixels);
        benchmark::DoNotOptimize(jpeg.data());
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t(width) * height);
    state.counters["Mpx/s"] =
        benchmark::Counter(double(state.iterations()) * width * height / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_JpegEncode)->Unit(benchmark::kMillisecond);

} // namespace
